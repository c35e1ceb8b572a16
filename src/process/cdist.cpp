// cdist: the scores of every query against every choice, as one flat
// row-major list.  Inputs are read and converted under the interpreter
// lock; the whole matrix is computed without it, on the pool from 1000
// cells.
#include <Python.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "frame/buffer.hpp"
#include "frame/function.hpp"
#include "frame/gil.hpp"
#include "process/choice_score.hpp"
#include "process/elements.hpp"
#include "process/functions.hpp"
#include "process/processing.hpp"
#include "process/score_matrix.hpp"
#include "process/score_output.hpp"

namespace vantomir::process {
namespace {

using frame::Error;
using frame::FixedString;
using frame::Object;
using frame::OptionalObject;
using frame::Ref;
using frame::Result;

// The elements of one side, with what keeps their views valid: the
// (processed) objects and the converted general sequences.
struct Side {
  std::vector<Element> elements;
  std::vector<Ref> held;
  std::deque<types::Seq> store;
  ProcessedSide processed;  // default_process's results, when it runs natively
};

// default_process, recognised: elements are viewed in place and processed
// natively once the lock is released; one it refuses raises its error, as
// any processor's error does.
frame::Status read_side_for_default_process(PyObject* list, PyObject* processor, Side& side) {
  const Py_ssize_t size = PyList_GET_SIZE(list);
  side.elements.reserve(static_cast<std::size_t>(size));
  for (Py_ssize_t i = 0; i < size; ++i) {
    PyObject* raw = PyList_GET_ITEM(list, i);
    const ProcessorLook look = look_for_default_process(raw);
    if (look.refused) {
      Ref refused = Ref::steal(PyObject_CallOneArg(processor, raw));
      if (!refused) return Error::pending();
      return Error::type("default_process accepted an element it refuses natively");
    }
    side.elements.push_back(look.element);
  }
  side.held.push_back(Ref::borrow(list));
  return frame::Ok{};
}

// `list` is a list of our own: the processor cannot change it.
frame::Status read_side(PyObject* list, PyObject* processor, Side& side) {
  const Py_ssize_t size = PyList_GET_SIZE(list);
  side.elements.reserve(static_cast<std::size_t>(size));
  side.held.reserve(static_cast<std::size_t>(size));
  for (Py_ssize_t i = 0; i < size; ++i) {
    PyObject* raw = PyList_GET_ITEM(list, i);
    // A missing value scores 0.0 without the processor, as in the scorers.
    if (types::is_none(raw)) {
      side.elements.push_back(Element::of_kind(ElementKind::missing));
      continue;
    }
    Ref object = Ref::borrow(raw);
    if (processor != nullptr) {
      object = Ref::steal(PyObject_CallOneArg(processor, raw));
      if (!object) return Error::pending();
    }
    Element element = look_at(object.get(), Unreadable::score_zero, processor == nullptr);
    if (element.kind == ElementKind::general) {
      types::Seq& seq = side.store.emplace_back();
      const bool readable = VANTOMIR_TRY(convert_general(object.get(), seq));
      if (readable) {
        element = Element::of_seq(seq);
      } else {
        side.store.pop_back();
        element = Element::of_kind(ElementKind::missing);
      }
    }
    side.elements.push_back(element);
    side.held.push_back(std::move(object));
  }
  return frame::Ok{};
}

// Float objects for the matrix: scores repeat a lot (small fractions), so
// recent values are shared through a small direct-mapped table instead of
// allocating one object per cell.
class FloatCache {
 public:
  FloatCache() = default;
  FloatCache(const FloatCache&) = delete;
  FloatCache& operator=(const FloatCache&) = delete;
  ~FloatCache() {
    for (Slot& slot : slots_) Py_XDECREF(slot.object);
  }

  // A new reference, or null with an exception set.
  PyObject* get(double value) {
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    Slot& slot = slots_[(bits * 0x9E3779B97F4A7C15ull) >> (64 - kBits)];
    if (slot.object == nullptr || slot.bits != bits) {
      PyObject* created = PyFloat_FromDouble(value);
      if (created == nullptr) return nullptr;
      Py_XDECREF(slot.object);
      slot.object = created;
      slot.bits = bits;
    }
    return Py_NewRef(slot.object);
  }

 private:
  static constexpr unsigned kBits = 12;
  struct Slot {
    std::uint64_t bits = 0;
    PyObject* object = nullptr;
  };
  Slot slots_[std::size_t{1} << kBits];
};

Result<Ref> to_float_list(const double* scores, std::size_t count) {
  Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(count)));
  if (!list) return Error::pending();
  FloatCache cache;
  for (std::size_t k = 0; k < count; ++k) {
    PyObject* value = cache.get(scores[k]);
    if (value == nullptr) return Error::pending();
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(k), value);
  }
  return list;
}

// Both inputs read whole, then every element processed and converted.
struct Sides {
  Side queries;
  Side choices;
};

frame::Status read_sides(PyObject* queries, PyObject* choices, PyObject* processor,
                         Sides& sides) {
  // Both inputs are read whole before any element is processed.
  Ref query_list = Ref::steal(PySequence_List(queries));
  if (!query_list) return Error::pending();
  Ref choice_list = Ref::steal(PySequence_List(choices));
  if (!choice_list) return Error::pending();
  if (is_default_process(processor)) {
    VANTOMIR_TRY(read_side_for_default_process(query_list.get(), processor, sides.queries));
    VANTOMIR_TRY(read_side_for_default_process(choice_list.get(), processor, sides.choices));
    return frame::Ok{};
  }
  VANTOMIR_TRY(read_side(query_list.get(), processor, sides.queries));
  VANTOMIR_TRY(read_side(choice_list.get(), processor, sides.choices));
  return frame::Ok{};
}

// Runs default_process (when it was recognised) on both sides, without
// the lock.
void process_sides(Sides& sides) {
  sides.queries.processed.process_all(sides.queries.elements);
  sides.choices.processed.process_all(sides.choices.elements);
}

double effective_cutoff(std::optional<double> score_cutoff) {
  return score_cutoff && !std::isnan(*score_cutoff) ? std::max(*score_cutoff, 0.0) : 0.0;
}

Result<Ref> cdist(Object queries, Object choices, std::string_view scorer_name, Object,
                  OptionalObject processor, std::optional<double> score_cutoff) {
  const ScorerType type = scorer_type_from_name(scorer_name);
  Sides sides;
  VANTOMIR_TRY(read_sides(queries.ptr, choices.ptr, processor.ptr, sides));
  const std::size_t n = sides.queries.elements.size();
  const std::size_t m = sides.choices.elements.size();
  std::size_t cells = 0;
  if (__builtin_mul_overflow(n, m, &cells)) return Error{frame::ErrorKind::memory_error, {}};
  // Every cell is written below.
  const std::unique_ptr<double[]> scores = std::make_unique_for_overwrite<double[]>(cells);
  {
    const frame::ReleaseGil unlocked;
    process_sides(sides);
    fill_score_matrix(type, sides.queries.elements, sides.choices.elements,
                      effective_cutoff(score_cutoff), ScoreOutput{scores.get()});
  }
  Ref list = VANTOMIR_TRY(to_float_list(scores.get(), cells));
  Ref result = Ref::steal(Py_BuildValue("(Onn)", list.get(), static_cast<Py_ssize_t>(n),
                                        static_cast<Py_ssize_t>(m)));
  if (!result) return Error::pending();
  return result;
}

// The output buffer, checked: a C-contiguous writable buffer of `cells`
// numbers of a type the matrix can store.
Result<ScoreOutput> output_of(frame::HeldBuffer& buffer, PyObject* out, std::size_t cells,
                              double multiplier) {
  VANTOMIR_TRY(buffer.acquire(out, PyBUF_WRITABLE | PyBUF_FORMAT | PyBUF_C_CONTIGUOUS));
  const Py_buffer& view = buffer.view();
  const std::optional<CellType> type =
      cell_type_of_format(buffer.format(), static_cast<std::size_t>(view.itemsize));
  if (!type) {
    return Error::value("out: unsupported element format '" + std::string(buffer.format()) + "'");
  }
  if (view.itemsize <= 0 ||
      static_cast<std::size_t>(view.len) / static_cast<std::size_t>(view.itemsize) != cells) {
    return Error::value("out: expected a buffer of " + std::to_string(cells) + " elements, got " +
                        std::to_string(view.len / std::max<Py_ssize_t>(view.itemsize, 1)));
  }
  return ScoreOutput{view.buf, *type, multiplier};
}

Result<Ref> cdist_into(Object out, Object queries, Object choices, std::string_view scorer_name,
                       OptionalObject processor, std::optional<double> score_cutoff,
                       double score_multiplier, bool pairwise) {
  const ScorerType type = scorer_type_from_name(scorer_name);
  Sides sides;
  VANTOMIR_TRY(read_sides(queries.ptr, choices.ptr, processor.ptr, sides));
  const std::size_t n = sides.queries.elements.size();
  const std::size_t m = sides.choices.elements.size();
  std::size_t cells = 0;
  if (pairwise) {
    if (n != m) return Error::value("Length of queries and choices must be the same!");
    cells = n;
  } else if (__builtin_mul_overflow(n, m, &cells)) {
    return Error{frame::ErrorKind::memory_error, {}};
  }
  frame::HeldBuffer buffer;
  const ScoreOutput output = VANTOMIR_TRY(output_of(buffer, out.ptr, cells, score_multiplier));
  {
    const frame::ReleaseGil unlocked;
    process_sides(sides);
    if (pairwise) {
      fill_score_pairs(type, sides.queries.elements, sides.choices.elements,
                       effective_cutoff(score_cutoff), output);
    } else {
      fill_score_matrix(type, sides.queries.elements, sides.choices.elements,
                        effective_cutoff(score_cutoff), output);
    }
  }
  return Ref::borrow(Py_None);
}

}  // namespace

PyMethodDef* cdist_function() {
  return frame::function_def<
      FixedString("cdist(queries, choices, scorer_name, _scorer_obj, processor=None, "
                  "score_cutoff=None)"),
      &cdist,
      FixedString("Compute a full N×M score matrix between two lists of strings. The result is "
                  "a flat sequence of N·M floats in row-major order (queries × choices). The "
                  "work is parallel over query rows, so it scales with the number of processor "
                  "cores.")>();
}

PyMethodDef* cdist_into_function() {
  return frame::function_def<
      FixedString("_cdist_into(out, queries, choices, scorer_name, *, processor=None, "
                  "score_cutoff=None, score_multiplier=1.0, pairwise=False)"),
      &cdist_into,
      FixedString("Fill `out`, a writable C-contiguous buffer of numbers (a numpy array), with "
                  "the scores of cdist: N*M cells in row-major order, or with pairwise=True the "
                  "N scores of queries[i] against choices[i]. Each score is multiplied by "
                  "score_multiplier; integer cells hold the nearest integer, saturated.")>();
}

}  // namespace vantomir::process
