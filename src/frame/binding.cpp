// Binding errors follow the wording of the interpreter's own messages.
#include "frame/binding.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace vantomir::frame {
namespace {

// Every message starts with the callee's name followed by "()", so a signature named f yields
// "f()".
std::string function_label(const Signature& sig) { return std::string(sig.name) + "()"; }

// 'a' / 'a' and 'b' / 'a', 'b', and 'c'
std::string quoted_list(const std::vector<std::string_view>& names) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) {
      // The separator is a bare " and " only when there are exactly two names; otherwise the last
      // gap gets ", and " (i + 1 == size) and the others ", ".
      if (names.size() == 2) {
        out += " and ";
      } else {
        out += i + 1 == names.size() ? ", and " : ", ";
      }
    }
    out += '\'';
    out += names[i];
    out += '\'';
  }
  return out;
}

// Only ASCII str keywords are compared, by their one-byte data, so a non-ASCII or non-str keyword
// matches no parameter and ends in the unexpected-keyword error.
bool keyword_matches(PyObject* keyword, std::string_view name) {
  if (!PyUnicode_Check(keyword) || !PyUnicode_IS_ASCII(keyword)) return false;
  const auto length = static_cast<std::size_t>(PyUnicode_GET_LENGTH(keyword));
  return length == name.size() &&
         std::string_view(static_cast<const char*>(PyUnicode_DATA(keyword)), length) == name;
}

// Sets a TypeError and returns false, so each error path below is one return statement.
bool fail(const std::string& message) {
  PyErr_SetString(PyExc_TypeError, message.c_str());
  return false;
}

}  // namespace

// Errors are checked in this order: too many positionals; then, per keyword in order, an
// unexpected or duplicate one (first found wins); then all positional-only names passed by
// keyword; then missing arguments.
bool bind_arguments_slow(const Signature& sig, PyObject* const* args, Py_ssize_t nargs,
                         PyObject* kwnames, PyObject** slots) {
  const auto n = static_cast<std::size_t>(nargs);
  // With 2 of 3 positional parameters required and 4 arguments given, the message reads "f() takes
  // from 2 to 3 positional arguments but 4 were given".
  if (n > sig.positional) {
    std::string message = function_label(sig) + " takes ";
    if (sig.required_positional < sig.positional) {
      message += "from " + std::to_string(sig.required_positional) + " to ";
    }
    message += std::to_string(sig.positional) + " positional arguments but " + std::to_string(n) +
               (n == 1 ? " was" : " were") + " given";
    return fail(message);
  }
  // Every slot past the positionals is set to null, so null later marks a parameter that nothing
  // reached; the duplicate and missing checks rely on it.
  for (std::size_t i = 0; i < sig.count; ++i) slots[i] = i < n ? args[i] : nullptr;

  std::vector<std::string_view> positional_by_keyword;
  // Keyword values follow the nargs positionals in args, in kwnames order, hence args[nargs + k]
  // below.
  const Py_ssize_t nkw = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
  for (Py_ssize_t k = 0; k < nkw; ++k) {
    PyObject* keyword = PyTuple_GET_ITEM(kwnames, k);
    // sig.count serves as the not-found marker.
    std::size_t index = sig.count;
    for (std::size_t i = 0; i < sig.count; ++i) {
      if (keyword_matches(keyword, sig.params[i].name)) {
        index = i;
        break;
      }
    }
    // Positional-only names given by keyword are collected rather than failing at once, so one
    // message lists them all; their values are not stored.
    if (index < sig.positional_only) {
      positional_by_keyword.push_back(sig.params[index].name);
      continue;
    }
    if (index == sig.count) {
      PyErr_Format(PyExc_TypeError, "%s got an unexpected keyword argument '%S'",
                   function_label(sig).c_str(), keyword);
      return false;
    }
    // A filled slot was set by a positional argument or an earlier keyword.
    if (slots[index] != nullptr) {
      return fail(function_label(sig) + " got multiple values for argument '" +
                  std::string(sig.params[index].name) + "'");
    }
    slots[index] = args[nargs + k];
  }
  if (!positional_by_keyword.empty()) {
    return fail(function_label(sig) +
                " got some positional-only arguments passed as keyword arguments: " +
                quoted_list(positional_by_keyword));
  }

  // Missing positional arguments are reported before missing keyword-only ones, each kind as one
  // message: two missing positionals a and b give "f() missing 2 required positional arguments:
  // 'a' and 'b'".
  for (const bool keyword_only : {false, true}) {
    std::vector<std::string_view> missing;
    for (std::size_t i = 0; i < sig.count; ++i) {
      const Param& p = sig.params[i];
      if (p.keyword_only == keyword_only && p.required() && slots[i] == nullptr) {
        missing.push_back(p.name);
      }
    }
    if (!missing.empty()) {
      return fail(function_label(sig) + " missing " + std::to_string(missing.size()) +
                  " required " + (keyword_only ? "keyword" : "positional") +
                  (missing.size() == 1 ? " argument: " : " arguments: ") + quoted_list(missing));
    }
  }
  return true;
}

}  // namespace vantomir::frame
