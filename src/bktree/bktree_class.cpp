// BKTree: a Burkhard–Keller tree of texts for removing near-duplicates,
// as a Python class.  The tree itself is algorithms::BkTree; this file binds
// its methods, applies the borrow rule (methods that change the tree borrow
// it exclusively, readers shared) and pickles it as its list of texts.
#include <Python.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <new>
#include <string_view>
#include <vector>

#include "algorithms/bk_tree.hpp"
#include "bktree/bktree.hpp"
#include "frame/binding.hpp"
#include "frame/borrow.hpp"
#include "frame/convert.hpp"
#include "frame/fixed_string.hpp"
#include "frame/guard.hpp"
#include "frame/heap_type.hpp"
#include "frame/method.hpp"
#include "frame/ref.hpp"
#include "frame/signature.hpp"
#include "parallel/interrupt.hpp"

namespace vantomir::bktree {
namespace {

using frame::Error;
using frame::FixedString;
using frame::Object;
using frame::Ref;
using frame::Result;

constexpr std::string_view kName = "BKTree";

struct TreeState {
  frame::BorrowFlag borrow;
  algorithms::BkTree tree;
};

struct TreeObject {
  PyObject_HEAD TreeState state;
};

TreeState& state_of(PyObject* self) { return reinterpret_cast<TreeObject*>(self)->state; }

// The class, as method.hpp wants it: the instance's plain value.
struct TreeClass {
  static TreeState& value_of(PyObject* self) { return state_of(self); }
};

frame::ClassSlot& tree_class();

// A str's UTF-8 text; otherwise a TypeError naming `param`.
bool text_of(PyObject* object, std::string_view param, std::string_view& out) {
  if (frame::read_text(object, out)) return true;
  frame::rewrap_argument_error(param);
  return false;
}

Result<Ref> none() { return Ref::borrow(Py_None); }

// --- methods -------------------------------------------------------------------

Result<Ref> insert(TreeState& self, frame::Text item) {
  auto guard = VANTOMIR_TRY(self.borrow.exclusive(kName));
  self.tree.insert(item.utf8);
  return none();
}

Result<Ref> dedupe(TreeState& self, Object items, std::uint64_t threshold) {
  auto guard = VANTOMIR_TRY(self.borrow.exclusive(kName));
  // A sequence (list, tuple, or any class with item access), but not a str,
  // whose characters would otherwise pass for texts of their own.
  if (PyUnicode_Check(items.ptr) || !PySequence_Check(items.ptr)) {
    PyErr_Format(PyExc_TypeError, "expected a sequence of str, got %.200s",
                 Py_TYPE(items.ptr)->tp_name);
    frame::rewrap_argument_error("items");
    return Error::pending();
  }
  // Every element is read and checked before the tree changes, so a bad
  // element (or a failing sequence) leaves the tree as it was.  The list
  // keeps the texts alive while their UTF-8 is viewed.
  Ref list = Ref::steal(PySequence_List(items.ptr));
  if (!list) {
    frame::rewrap_argument_error("items");
    return Error::pending();
  }
  const Py_ssize_t count = PyList_GET_SIZE(list.get());
  std::vector<std::string_view> texts(static_cast<std::size_t>(count));
  for (Py_ssize_t i = 0; i < count; ++i) {
    if (!text_of(PyList_GET_ITEM(list.get(), i), "items", texts[static_cast<std::size_t>(i)])) {
      return Error::pending();
    }
  }
  Ref kept = Ref::steal(PyList_New(0));
  if (!kept) return Error::pending();
  // The tree changes as the items are taken in; a failure or an interruption
  // part-way undoes what this call added.
  const std::size_t before = self.tree.size();
  try {
    for (Py_ssize_t i = 0; i < count; ++i) {
      const std::string_view text = texts[static_cast<std::size_t>(i)];
      const std::uint64_t evaluations = self.tree.distance_evaluations();
      const bool added = self.tree.insert_unless_within(text, threshold);
      const std::uint64_t work = (self.tree.distance_evaluations() - evaluations + 1) *
                                 (text.size() / 8 + 1);
      if (parallel::stop_requested(work)) break;
      if (!added) continue;
      if (PyList_Append(kept.get(), PyList_GET_ITEM(list.get(), i)) < 0) {
        self.tree.truncate(before);
        return Error::pending();
      }
    }
  } catch (...) {
    self.tree.truncate(before);
    throw;
  }
  if (parallel::stop_requested(0)) {
    self.tree.truncate(before);
    return Error::pending();  // the frame raises the interruption
  }
  return kept;
}

// The texts within `max_distance` of `query` as (distance, text) pairs,
// nearest first and, at one distance, in the order they were added.
Result<Ref> find(TreeState& self, frame::Text query, std::uint64_t max_distance) {
  auto guard = VANTOMIR_TRY(self.borrow.shared(kName));
  struct Match {
    std::uint64_t distance;
    std::size_t position;
    std::string_view text;
  };
  std::vector<Match> matches;
  self.tree.for_each_within(query.utf8, max_distance,
                            [&](std::string_view text, std::uint64_t d, std::size_t position) {
                              matches.push_back(Match{d, position, text});
                            });
  std::sort(matches.begin(), matches.end(), [](const Match& x, const Match& y) {
    return x.distance != y.distance ? x.distance < y.distance : x.position < y.position;
  });
  Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(matches.size())));
  if (!list) return Error::pending();
  for (std::size_t k = 0; k < matches.size(); ++k) {
    const Match& match = matches[k];
    Ref distance = Ref::steal(PyLong_FromUnsignedLongLong(match.distance));
    if (!distance) return Error::pending();
    Ref text = Ref::steal(PyUnicode_DecodeUTF8(
        match.text.data(), static_cast<Py_ssize_t>(match.text.size()), nullptr));
    if (!text) return Error::pending();
    Ref pair = Ref::steal(PyTuple_Pack(2, distance.get(), text.get()));
    if (!pair) return Error::pending();
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(k), pair.release());
  }
  return list;
}

Result<Ref> values_list(const algorithms::BkTree& tree) {
  Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(tree.size())));
  if (!list) return Error::pending();
  Py_ssize_t at = 0;
  bool failed = false;
  tree.for_each_depth_first([&](std::string_view text) {
    PyObject* item =
        PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), nullptr);
    if (item == nullptr) {
      failed = true;
      return false;
    }
    PyList_SET_ITEM(list.get(), at++, item);
    return true;
  });
  if (failed) return Error::pending();
  return list;
}

Result<Ref> all_values(TreeState& self) {
  auto guard = VANTOMIR_TRY(self.borrow.shared(kName));
  return values_list(self.tree);
}

Result<Ref> get_state(TreeState& self) {
  auto guard = VANTOMIR_TRY(self.borrow.shared(kName));
  return values_list(self.tree);
}

// The new tree is built aside and replaces the old one only once every item
// has been read and taken in.
Result<Ref> set_state(TreeState& self, Object state) {
  auto guard = VANTOMIR_TRY(self.borrow.exclusive(kName));
  algorithms::BkTree fresh;
  Ref iterator = Ref::steal(PyObject_GetIter(state.ptr));
  if (!iterator) return Error::pending();
  while (Ref item = Ref::steal(PyIter_Next(iterator.get()))) {
    std::string_view text;
    if (!text_of(item.get(), "state", text)) return Error::pending();
    fresh.insert(text);
    if (parallel::stop_requested(text.size() + 1)) return Error::pending();
  }
  if (PyErr_Occurred()) return Error::pending();
  self.tree.swap(fresh);
  return none();
}

Result<Ref> reduce(TreeState& self) {
  auto guard = VANTOMIR_TRY(self.borrow.shared(kName));
  Ref values = VANTOMIR_TRY(values_list(self.tree));
  auto type = tree_class().type();
  if (!type) return std::move(type).error();
  Ref no_args = Ref::steal(PyTuple_New(0));
  if (!no_args) return Error::pending();
  Ref triple = Ref::steal(PyTuple_Pack(3, *type, no_args.get(), values.get()));
  if (!triple) return Error::pending();
  return triple;
}

// --- the type --------------------------------------------------------------------

constexpr frame::Signature kConstructor = frame::parse_signature("BKTree()");

PyObject* make(PyTypeObject* type) {
  PyObject* object = type->tp_alloc(type, 0);
  if (object == nullptr) return nullptr;
  new (&state_of(object)) TreeState();
  return object;
}

PyObject* construct(PyObject* type, PyObject* const* args, std::size_t nargsf, PyObject* kwnames) {
  return frame::guarded<PyObject*>(nullptr, [&]() -> PyObject* {
    PyObject* slots[1];
    if (!frame::bind_arguments(kConstructor, args, PyVectorcall_NARGS(nargsf), kwnames, slots)) {
      return nullptr;
    }
    return make(reinterpret_cast<PyTypeObject*>(type));
  });
}

// The tuple-and-dict form of a call (BKTree.__new__(BKTree, ...)), bound
// like the vector call so that both give the same messages.
PyObject* tp_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return frame::construct_from_tuple(&construct, type, args, kwargs);
}

void dealloc(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  state_of(self).~TreeState();
  type->tp_free(self);
  Py_DECREF(type);
}

constexpr FixedString kAllValuesDoc{"Collect all values in the tree via DFS."};
constexpr FixedString kFindDoc{
    "The texts of the tree within `max_distance` of `query` (unit-cost\n"
    "Levenshtein distance of their UTF-8 bytes), as a list of (distance, text)\n"
    "pairs, nearest first; texts at one distance in the order they were added.\n\n"
    ">>> tree = BKTree()\n"
    ">>> tree.dedupe(['apple', 'apply', 'banana'], 0)\n"
    "['apple', 'apply', 'banana']\n"
    ">>> tree.find('appel', 2)\n"
    "[(2, 'apple'), (2, 'apply')]"};
constexpr FixedString kReduceDoc{
    "Pickle support: serialise as (cls, args, state) — pickle calls cls(), then "
    "__setstate__(state)."};

frame::ClassSlot& tree_class() {
  static PyMethodDef methods[] = {
      frame::method_def<TreeClass, FixedString("insert(item)"), &insert>(),
      frame::method_def<TreeClass, FixedString("dedupe(items, threshold)"), &dedupe>(),
      frame::method_def<TreeClass, FixedString("all_values()"), &all_values, kAllValuesDoc>(),
      frame::method_def<TreeClass, FixedString("find(query, max_distance)"), &find, kFindDoc>(),
      frame::method_def<TreeClass, FixedString("__getstate__()"), &get_state>(),
      frame::method_def<TreeClass, FixedString("__setstate__(state)"), &set_state>(),
      frame::method_def<TreeClass, FixedString("__reduce__()"), &reduce, kReduceDoc>(),
      PyMethodDef{nullptr, nullptr, 0, nullptr},
  };
  static PyType_Slot slots[] = {
      {Py_tp_doc, const_cast<char*>("BKTree()\n--\n\n")},
      {Py_tp_new, reinterpret_cast<void*>(&tp_new)},
      {Py_tp_dealloc, reinterpret_cast<void*>(&dealloc)},
      {Py_tp_methods, methods},
      {0, nullptr},
  };
  static frame::ClassSlot slot{PyType_Spec{"BKTree", static_cast<int>(sizeof(TreeObject)), 0,
                                           Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE, slots},
                               &construct};
  return slot;
}

}  // namespace

frame::Status register_bktree(PyObject* module) { return frame::add_class(module, tree_class()); }

}  // namespace vantomir::bktree
