// The module's entry point and the registration list.
#include <Python.h>

#include <atomic>
#include <cstdint>

#include "affine_gap/affine_gap.hpp"
#include "bktree/bktree.hpp"
#include "distance/metrics.hpp"
#include "distance/score_alignment.hpp"
#include "editops/functions.hpp"
#include "editops/records.hpp"
#include "frame/error.hpp"
#include "frame/function.hpp"
#include "frame/heap_type.hpp"
#include "frame/twin.hpp"
#include "fuzz/functions.hpp"
#include "hybrid/functions.hpp"
#include "join/multi_joiner.hpp"
#include "ngram/ngram.hpp"
#include "phonetic/phonetic.hpp"
#include "process/functions.hpp"
#include "search/bm25_classes.hpp"
#include "search/term_key.hpp"
#include "utils/default_process.hpp"

namespace vantomir {
namespace {

using frame::Error;
using frame::Ok;
using frame::Status;

// The interpreter that holds the module, and the module while it lives (a
// borrowed reference: the interpreter owns it).  When that interpreter
// frees the module (a sub-interpreter that imported it first, then ended),
// both are released, so that another interpreter may import it.
std::atomic<std::int64_t> owner_interpreter{-1};
PyObject* module_cell = nullptr;

void release_owner(void*) {
  module_cell = nullptr;
  owner_interpreter.store(-1);
}

// No per-module state; a size of 0 (not -1) makes a re-import call this
// entry again, so the cached module and the interpreter check below apply.
PyModuleDef module_def = {PyModuleDef_HEAD_INIT, "_vantomir", "", 0, nullptr,
                          nullptr,               nullptr,     nullptr, &release_owner};

template <class Slots>
Status add_classes(PyObject* module, const Slots& slots) {
  for (frame::ClassSlot* slot : slots) {
    if (Status status = frame::add_class(module, *slot); !status) return status;
  }
  return Ok{};
}

template <class Defs>
Status add_functions(PyObject* module, const Defs& defs) {
  for (PyMethodDef* def : defs) {
    if (Status status = frame::add_function(module, def); !status) return status;
  }
  return Ok{};
}

// Everything the module holds, in its fixed order.
Status register_all(PyObject* module) {
  // The record classes.
  if (Status s = add_classes(module, editops::record_classes()); !s) return s;
  if (Status s = frame::add_class(module, distance::score_alignment_class()); !s) return s;
  if (Status s = frame::add_function(module, utils::default_process_function()); !s) return s;
  if (Status s = add_functions(module, process::extract_functions()); !s) return s;
  if (Status s = frame::add_function(module, process::cdist_function()); !s) return s;
  // The package's entries into the batch routines (private names).
  if (Status s = frame::add_function(module, process::extract_plain_function()); !s) return s;
  if (Status s = frame::add_function(module, process::cdist_into_function()); !s) return s;
  if (Status s = frame::add_function(module, process::metric_into_function()); !s) return s;
  if (Status s = add_functions(module, process::thread_functions()); !s) return s;
  for (frame::ClassSlot* slot : search::bm25_classes()) {
    if (Status s = frame::add_class(module, *slot); !s) return s;
  }
  if (Status s = frame::add_class(module, hybrid::hybrid_search_index_class()); !s) return s;
  if (Status s = frame::add_function(module, hybrid::cosine_similarity_matrix_function()); !s) {
    return s;
  }
  if (Status s = frame::add_function(module, hybrid::cosine_similarity_into_function()); !s) {
    return s;
  }
  if (Status s = frame::add_class(module, join::multi_joiner_class()); !s) return s;
  // The fuzzy ratios.
  if (Status s = add_functions(module, fuzz::ratio_functions()); !s) return s;
  if (Status s = add_functions(module, fuzz::token_functions()); !s) return s;
  if (Status s = add_functions(module, fuzz::wratio_functions()); !s) return s;
  // The metric group: per metric its four kinds, followed for levenshtein,
  // hamming, indel and lcs_seq by its `_editops` and `_opcodes` functions.
  if (Status s = add_functions(module, distance::levenshtein_functions()); !s) return s;
  if (Status s = add_functions(module, editops::levenshtein_script_functions()); !s) return s;
  if (Status s = add_functions(module, distance::hamming_functions()); !s) return s;
  if (Status s = add_functions(module, editops::hamming_script_functions()); !s) return s;
  if (Status s = add_functions(module, distance::indel_functions()); !s) return s;
  if (Status s = add_functions(module, editops::indel_script_functions()); !s) return s;
  if (Status s = add_functions(module, distance::jaro_functions()); !s) return s;
  if (Status s = add_functions(module, distance::jaro_winkler_functions()); !s) return s;
  if (Status s = add_functions(module, distance::lcs_seq_functions()); !s) return s;
  if (Status s = add_functions(module, editops::lcs_seq_script_functions()); !s) return s;
  if (Status s = add_functions(module, distance::osa_functions()); !s) return s;
  if (Status s = add_functions(module, distance::damerau_levenshtein_functions()); !s) return s;
  if (Status s = add_functions(module, distance::prefix_functions()); !s) return s;
  if (Status s = add_functions(module, distance::postfix_functions()); !s) return s;
  // The groups that add themselves.
  if (Status s = phonetic::register_phonetic(module); !s) return s;
  if (Status s = affine_gap::register_affine_gap(module); !s) return s;
  if (Status s = ngram::register_ngram(module); !s) return s;
  if (Status s = bktree::register_bktree(module); !s) return s;
  // The package's documented names for the functions above (a private name).
  if (Status s = frame::add_function(module, frame::documented_twin_function()); !s) return s;
  return Ok{};
}

PyObject* initialise() {
  const std::int64_t id = PyInterpreterState_GetID(PyInterpreterState_Get());
  if (id == -1) {
    if (!PyErr_Occurred()) {
      PyErr_SetString(PyExc_SystemError, "attempted to fetch exception but none was set");
    }
    return nullptr;
  }
  std::int64_t expected = -1;
  if (!owner_interpreter.compare_exchange_strong(expected, id) && expected != id) {
    PyErr_SetString(PyExc_ImportError,
                    "_vantomir does not support sub-interpreters: it is already loaded in "
                    "another interpreter of this process");
    return nullptr;
  }
  if (module_cell != nullptr) return Py_NewRef(module_cell);
  search::term_key();  // the term hash's secret key, drawn at import

  frame::Ref module = frame::Ref::steal(PyModule_Create(&module_def));
  if (!module) {
    owner_interpreter.store(-1);
    return nullptr;
  }
  if (Status status = register_all(module.get()); !status) {
    frame::raise(status.error());
    return nullptr;  // freeing the module releases the owner mark
  }
  module_cell = module.get();
  return module.release();
}

}  // namespace
}  // namespace vantomir

PyMODINIT_FUNC PyInit__vantomir(void) { return vantomir::initialise(); }
