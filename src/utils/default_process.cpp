/*
 * Implements the Python-level default_process. None gives an empty str, and any object that is
 * neither bytes nor str raises TypeError. Pure ASCII input goes through the byte-table routine
 * into a one-byte string. All other input is read one code point per unit and goes through the
 * shared code-point routine into a string built from 4-byte data.
 */
#include "utils/default_process.hpp"

#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "frame/function.hpp"
#include "types/seq.hpp"
#include "utils/text_process.hpp"

namespace vantomir::utils {
namespace {

using frame::Error;
using frame::Object;
using frame::OptionalObject;
using frame::Ref;
using frame::Result;

// ASCII text: the result is written straight into the new string.
Result<Ref> process_ascii(std::span<const std::uint8_t> text) {
  // Reused on each call from the same thread so its capacity survives between calls; each call
  // replaces its contents.
  thread_local std::string processed;
  default_process_ascii(text, processed);
  // A maximum character of 127 gives one byte per character, so the memcpy below fills it exactly;
  // every mapped byte is a lowered letter, digit or space, all below 0x80.
  Ref out = Ref::steal(PyUnicode_New(static_cast<Py_ssize_t>(processed.size()), 127));
  if (!out) return Error::pending();
  std::memcpy(PyUnicode_DATA(out.get()), processed.data(), processed.size());
  return out;
}

template <class Unit>
Result<Ref> process_general(const Unit* text, std::size_t length) {
  std::vector<std::uint32_t> code_points;
  default_process_code_points(std::span<const Unit>(text, length), code_points);
  Ref out = Ref::steal(PyUnicode_FromKindAndData(PyUnicode_4BYTE_KIND, code_points.data(),
                                                 static_cast<Py_ssize_t>(code_points.size())));
  if (!out) return Error::pending();
  return out;
}

Result<Ref> default_process(Object s, OptionalObject /*processor: accepted, never called*/) {
  if (s.ptr == Py_None) {
    Ref empty = Ref::steal(PyUnicode_New(0, 0));
    if (!empty) return Error::pending();
    return empty;
  }
  if (PyBytes_Check(s.ptr)) {
    const std::span<const std::uint8_t> data(
        reinterpret_cast<const std::uint8_t*>(PyBytes_AS_STRING(s.ptr)),
        static_cast<std::size_t>(PyBytes_GET_SIZE(s.ptr)));
    if (types::is_ascii(data)) return process_ascii(data);
    // Each byte is taken as one code point, so byte 0xE9 becomes U+00E9.
    return process_general(data.data(), data.size());  // Latin-1
  }
  if (!PyUnicode_Check(s.ptr)) {
    PyErr_Format(PyExc_TypeError, "'%.200s' object cannot be converted to 'str'",
                 Py_TYPE(s.ptr)->tp_name);
    return Error::pending();
  }
  if (PyUnicode_READY(s.ptr) < 0) return Error::pending();
  const auto length = static_cast<std::size_t>(PyUnicode_GET_LENGTH(s.ptr));
  const void* data = PyUnicode_DATA(s.ptr);
  switch (PyUnicode_KIND(s.ptr)) {
    case PyUnicode_1BYTE_KIND:
      // A one-byte string that is not ASCII holds characters 0x80 to 0xFF, which need the
      // code-point routine.
      if (PyUnicode_IS_ASCII(s.ptr)) {
        return process_ascii({static_cast<const std::uint8_t*>(data), length});
      }
      return process_general(static_cast<const std::uint8_t*>(data), length);
    case PyUnicode_2BYTE_KIND:
    default: {
      // Lone surrogates cannot be processed: raise what the interpreter
      // raises when asked for the text's UTF-8.
      Py_ssize_t size = 0;
      // Only the failure of this call matters; the UTF-8 it returns is not used.
      if (PyUnicode_AsUTF8AndSize(s.ptr, &size) == nullptr) return Error::pending();
      // The default label also receives 4-byte text, so the kind is tested again here.
      if (PyUnicode_KIND(s.ptr) == PyUnicode_2BYTE_KIND) {
        return process_general(static_cast<const std::uint16_t*>(data), length);
      }
      return process_general(static_cast<const std::uint32_t*>(data), length);
    }
  }
}

constexpr frame::FixedString kSignature{"default_process(s, *, processor=None)"};

}  // namespace

PyMethodDef* default_process_function() {
  return frame::function_def<kSignature, &default_process>();
}

}  // namespace vantomir::utils
