#include "utils/default_process.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <cstdint>
#include <span>
#include <vector>

#include "frame/function.hpp"
#include "types/seq.hpp"

namespace vantomir::utils {
namespace {

using frame::Error;
using frame::Object;
using frame::OptionalObject;
using frame::Ref;
using frame::Result;

bool ascii_alnum(std::uint8_t c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

std::uint8_t ascii_lower(std::uint8_t c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; }

// Characters kept as they are: letters and numbers (Alphabetic, or a general
// category Nd, Nl or No).
bool keeps(UChar32 c) {
  if (c < 0x80) return ascii_alnum(static_cast<std::uint8_t>(c));
  return u_hasBinaryProperty(c, UCHAR_ALPHABETIC) ||
         (U_GET_GC_MASK(c) & (U_GC_ND_MASK | U_GC_NL_MASK | U_GC_NO_MASK)) != 0;
}

// ASCII text: only the kept span between the first and last alphanumeric
// character is mapped, straight into the result string.
Result<Ref> process_ascii(std::span<const std::uint8_t> text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && !ascii_alnum(text[begin])) ++begin;
  while (end > begin && !ascii_alnum(text[end - 1])) --end;
  Ref out = Ref::steal(PyUnicode_New(static_cast<Py_ssize_t>(end - begin), 127));
  if (!out) return Error::pending();
  auto* data = static_cast<std::uint8_t*>(PyUnicode_DATA(out.get()));
  for (std::size_t i = begin; i < end; ++i) {
    const std::uint8_t c = text[i];
    data[i - begin] = ascii_alnum(c) ? ascii_lower(c) : ' ';
  }
  return out;
}

template <class Unit>
Result<Ref> process_general(const Unit* text, std::size_t length) {
  icu::UnicodeString mapped;
  mapped.getBuffer(static_cast<int32_t>(length / 4 + 16));
  mapped.releaseBuffer(0);
  for (std::size_t i = 0; i < length; ++i) {
    const auto c = static_cast<UChar32>(text[i]);
    mapped.append(keeps(c) ? c : UChar32{' '});
  }
  mapped.toLower(icu::Locale::getRoot());

  std::vector<Py_UCS4> code_points;
  code_points.reserve(static_cast<std::size_t>(mapped.length()));
  for (int32_t i = 0; i < mapped.length();) {
    const UChar32 c = mapped.char32At(i);
    code_points.push_back(static_cast<Py_UCS4>(c));
    i += U16_LENGTH(c);
  }
  std::size_t begin = 0;
  std::size_t end = code_points.size();
  while (begin < end && u_isUWhiteSpace(static_cast<UChar32>(code_points[begin]))) ++begin;
  while (end > begin && u_isUWhiteSpace(static_cast<UChar32>(code_points[end - 1]))) --end;
  Ref out = Ref::steal(PyUnicode_FromKindAndData(PyUnicode_4BYTE_KIND, code_points.data() + begin,
                                                 static_cast<Py_ssize_t>(end - begin)));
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
      if (PyUnicode_IS_ASCII(s.ptr)) {
        return process_ascii({static_cast<const std::uint8_t*>(data), length});
      }
      return process_general(static_cast<const Py_UCS1*>(data), length);
    case PyUnicode_2BYTE_KIND:
    default: {
      // Lone surrogates cannot be processed: raise what the interpreter
      // raises when asked for the text's UTF-8.
      Py_ssize_t size = 0;
      if (PyUnicode_AsUTF8AndSize(s.ptr, &size) == nullptr) return Error::pending();
      if (PyUnicode_KIND(s.ptr) == PyUnicode_2BYTE_KIND) {
        return process_general(static_cast<const Py_UCS2*>(data), length);
      }
      return process_general(static_cast<const Py_UCS4*>(data), length);
    }
  }
}

constexpr frame::FixedString kSignature{"default_process(s, *, processor=None)"};

}  // namespace

PyMethodDef* default_process_function() {
  return frame::function_def<kSignature, &default_process>();
}

}  // namespace vantomir::utils
