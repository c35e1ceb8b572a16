// Binding of fast-call arguments to the parameters of a Signature.
#pragma once

#include <Python.h>

#include "frame/signature.hpp"

namespace vantomir::frame {

// The general case: keywords, optional positionals, and every binding error
// with its message.  Returns false with a TypeError set.
bool bind_arguments_slow(const Signature& sig, PyObject* const* args, Py_ssize_t nargs,
                         PyObject* kwnames, PyObject** slots);

// Fills slots[0 .. sig.count) with borrowed arguments (null where absent).
inline bool bind_arguments(const Signature& sig, PyObject* const* args, Py_ssize_t nargs,
                           PyObject* kwnames, PyObject** slots) {
  const auto n = static_cast<std::size_t>(nargs);
  if (kwnames == nullptr && n == sig.count && n == sig.positional) {
    for (std::size_t i = 0; i < n; ++i) slots[i] = args[i];
    return true;
  }
  if (kwnames == nullptr && n >= sig.required_positional && n <= sig.positional) {
    bool complete = true;
    for (std::size_t i = 0; i < sig.count; ++i) {
      slots[i] = i < n ? args[i] : nullptr;
      if (i >= n && sig.params[i].required()) complete = false;
    }
    if (complete) return true;
  }
  return bind_arguments_slow(sig, args, nargs, kwnames, slots);
}

}  // namespace vantomir::frame
