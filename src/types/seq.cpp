#include "types/seq.hpp"

#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vantomir::types {

using frame::Error;
using frame::Ok;
using frame::Ref;

bool is_ascii(std::span<const std::uint8_t> data) {
  const std::uint8_t* p = data.data();
  std::size_t n = data.size();
#if defined(__SSE2__)
  while (n >= 32) {
    const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
    if (_mm_movemask_epi8(_mm_or_si128(lo, hi)) != 0) return false;
    p += 32;
    n -= 32;
  }
#endif
  std::uint8_t any = 0;
  for (std::size_t i = 0; i < n; ++i) any |= p[i];
  return any < 0x80;
}

namespace {

// Raises the interpreter's own UnicodeEncodeError for a string holding lone
// surrogates, exactly as asking for its UTF-8 would.
Error surrogate_error(PyObject* text) {
  Py_ssize_t ignored = 0;
  if (PyUnicode_AsUTF8AndSize(text, &ignored) != nullptr) {
    PyErr_SetString(PyExc_UnicodeEncodeError, "surrogates not allowed");
  }
  return Error::pending();
}

// Copies the characters into `out`; false when one is a lone surrogate.
template <class Unit>
bool copy_code_points(const Unit* data, std::size_t length, std::uint32_t* out) {
  std::uint32_t surrogates = 0;
  for (std::size_t i = 0; i < length; ++i) {
    const std::uint32_t c = data[i];
    out[i] = c;
    surrogates |= static_cast<std::uint32_t>(c - 0xD800u < 0x800u);  // branch-free: vectorises
  }
  return surrogates == 0;
}

// Whether `item == -1`; a comparison that raises counts as unequal, so the
// item keeps its hash.
bool item_equals_minus_one(PyObject* item) {
  Ref minus_one = Ref::steal(PyLong_FromLong(-1));
  if (!minus_one) {
    PyErr_Clear();
    return false;
  }
  const int equal = PyObject_RichCompareBool(item, minus_one.get(), Py_EQ);
  if (equal < 0) PyErr_Clear();
  return equal == 1;
}

// The value of one item of an iterable; false with an exception set.
bool item_value(PyObject* item, std::uint64_t& out) {
  if (PyUnicode_Check(item)) {
    // Strings always have their UTF-8 taken, so lone surrogates raise.
    Py_ssize_t size = 0;
    if (PyUnicode_AsUTF8AndSize(item, &size) == nullptr) return false;
    if (PyUnicode_GET_LENGTH(item) == 1) {
      out = PyUnicode_READ_CHAR(item, 0);
      return true;
    }
  } else if (PyLong_Check(item)) {
    const unsigned long long value = PyLong_AsUnsignedLongLong(item);
    if (!(value == static_cast<unsigned long long>(-1) && PyErr_Occurred())) {
      out = value;
      return true;
    }
    PyErr_Clear();
  } else if (PyIndex_Check(item)) {
    std::uint64_t value = 0;
    if (frame::read_u64(item, value)) {
      out = value;
      return true;
    }
    PyErr_Clear();
  }
  const Py_hash_t hash = PyObject_Hash(item);
  if (hash == -1 && PyErr_Occurred()) return false;
  out = static_cast<std::uint64_t>(hash);
  // CPython hashes -1 to -2, so -1 and -2 would compare equal; an item
  // equal to -1 takes -1, which no hash ever is. Only items hashing to -2
  // can equal -1, so the comparison runs for those alone.
  if (hash == -2 && item_equals_minus_one(item)) out = static_cast<std::uint64_t>(-1);
  return true;
}

Status extract_items(PyObject* object, std::vector<std::uint64_t>& items) {
  if (PyList_CheckExact(object) || PyTuple_CheckExact(object)) {
    // Indexing re-reads the size each step, as a list iterator does, since
    // hashing an item may run code that changes the list.
    const bool list = PyList_CheckExact(object);
    items.reserve(static_cast<std::size_t>(Py_SIZE(object)));
    for (Py_ssize_t i = 0; i < Py_SIZE(object); ++i) {
      Ref item = Ref::borrow(list ? PyList_GET_ITEM(object, i) : PyTuple_GET_ITEM(object, i));
      std::uint64_t value = 0;
      if (!item_value(item.get(), value)) return Error::pending();
      items.push_back(value);
    }
    return Ok{};
  }
  Ref iterator = Ref::steal(PyObject_GetIter(object));
  if (!iterator) {
    PyErr_Clear();
    return Error::type(frame::kExpectedSequence);
  }
  const Py_ssize_t hint = PyObject_LengthHint(object, 0);
  if (hint < 0) return Error::pending();
  items.reserve(static_cast<std::size_t>(hint));
  while (true) {
    Ref item = Ref::steal(PyIter_Next(iterator.get()));
    if (!item) {
      if (PyErr_Occurred()) return Error::pending();
      return Ok{};
    }
    std::uint64_t value = 0;
    if (!item_value(item.get(), value)) return Error::pending();
    items.push_back(value);
  }
}

}  // namespace

Status extract_single(PyObject* object, Seq& out) {
  if (PyUnicode_Check(object)) {
    if (PyUnicode_READY(object) < 0) return Error::pending();
    const auto length = static_cast<std::size_t>(PyUnicode_GET_LENGTH(object));
    const void* data = PyUnicode_DATA(object);
    out.size_ = length;
    if (PyUnicode_IS_ASCII(object)) {
      // The ASCII flag is the interpreter's own record that every character
      // is below 0x80; the character data is then the UTF-8 text.
      out.form_ = Seq::Form::bytes;
      out.storage_ = Seq::Storage::narrow;
      out.narrow_ = static_cast<const std::uint8_t*>(data);
      return Ok{};
    }
    out.form_ = Seq::Form::code_points;
    if (PyUnicode_KIND(object) == PyUnicode_1BYTE_KIND) {
      // Characters below 256 are their own code points: view them in place.
      out.storage_ = Seq::Storage::narrow;
      out.narrow_ = static_cast<const std::uint8_t*>(data);
      return Ok{};
    }
    out.storage_ = Seq::Storage::wide;
    std::uint32_t* target = out.inline_code_points_;
    if (length > Seq::kInlineCodePoints) {
      out.code_points_ = std::make_unique_for_overwrite<std::uint32_t[]>(length);
      target = out.code_points_.get();
    }
    out.wide_ = target;
    const bool scalar =
        PyUnicode_KIND(object) == PyUnicode_2BYTE_KIND
            ? copy_code_points(static_cast<const Py_UCS2*>(data), length, target)
            : copy_code_points(static_cast<const Py_UCS4*>(data), length, target);
    if (!scalar) {
      out.code_points_.reset();
      out.size_ = 0;
      return surrogate_error(object);
    }
    return Ok{};
  }
  if (PyBytes_Check(object)) {
    out.form_ = Seq::Form::bytes;
    out.storage_ = Seq::Storage::narrow;
    out.narrow_ = reinterpret_cast<const std::uint8_t*>(PyBytes_AS_STRING(object));
    out.size_ = static_cast<std::size_t>(PyBytes_GET_SIZE(object));
    return Ok{};
  }
  out.form_ = Seq::Form::items;
  out.storage_ = Seq::Storage::items;
  Status status = extract_items(object, out.items_);
  if (!status) {
    std::vector<std::uint64_t>().swap(out.items_);
    return status;
  }
  out.size_ = out.items_.size();
  return Ok{};
}

bool is_none(PyObject* object) {
  if (object == Py_None) return true;
  // The common inputs are decided without raising and clearing an error.
  if (PyUnicode_CheckExact(object)) {
    return PyUnicode_GET_LENGTH(object) == 4 && PyUnicode_IS_ASCII(object) &&
           std::memcmp(PyUnicode_DATA(object), "<NA>", 4) == 0;
  }
  if (PyFloat_CheckExact(object)) return std::isnan(PyFloat_AS_DOUBLE(object));
  if (PyBytes_CheckExact(object) || PyLong_CheckExact(object) || PyList_CheckExact(object) ||
      PyTuple_CheckExact(object) || PyDict_CheckExact(object) || PyByteArray_CheckExact(object) ||
      PyAnySet_CheckExact(object)) {
    // No NaN, and their str() always starts with a bracket, a quote or a digit.
    return false;
  }
  const double value = PyFloat_AsDouble(object);
  if (!(value == -1.0 && PyErr_Occurred())) return std::isnan(value);
  PyErr_Clear();
  Ref text = Ref::steal(PyObject_Str(object));
  if (!text) {
    PyErr_Clear();
    return false;
  }
  Py_ssize_t size = 0;
  const char* utf8 = PyUnicode_AsUTF8AndSize(text.get(), &size);
  if (utf8 == nullptr) {
    PyErr_Clear();
    return false;
  }
  return size == 4 && std::memcmp(utf8, "<NA>", 4) == 0;
}

Status get_processed_args(PyObject* s1, PyObject* s2, PyObject* processor, Processed& out) {
  if (processor == nullptr) {
    out.first = s1;
    out.second = s2;
    return Ok{};
  }
  out.owned_first = Ref::steal(PyObject_CallOneArg(processor, s1));
  if (!out.owned_first) return Error::pending();
  out.owned_second = Ref::steal(PyObject_CallOneArg(processor, s2));
  if (!out.owned_second) return Error::pending();
  out.first = out.owned_first.get();
  out.second = out.owned_second.get();
  return Ok{};
}

std::vector<std::uint64_t> Seq::to_u64() const {
  return visit([](auto elements) {
    return std::vector<std::uint64_t>(elements.begin(), elements.end());
  });
}

namespace {

void append_utf8(std::string& out, std::uint32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Length of the valid UTF-8 sequence starting at p (0 if invalid).
std::size_t valid_utf8_length(const std::uint8_t* p, std::size_t n) {
  const std::uint8_t b0 = p[0];
  if (b0 < 0x80) return 1;
  auto cont = [&](std::size_t i) { return i < n && (p[i] & 0xC0) == 0x80; };
  if (b0 >= 0xC2 && b0 <= 0xDF) return cont(1) ? 2 : 0;
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    if (!cont(1) || !cont(2)) return 0;
    if (b0 == 0xE0 && p[1] < 0xA0) return 0;  // overlong
    if (b0 == 0xED && p[1] >= 0xA0) return 0;  // surrogate
    return 3;
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    if (!cont(1) || !cont(2) || !cont(3)) return 0;
    if (b0 == 0xF0 && p[1] < 0x90) return 0;
    if (b0 == 0xF4 && p[1] >= 0x90) return 0;
    return 4;
  }
  return 0;
}

// Length of the maximal prefix of an invalid sequence, replaced by one
// U+FFFD (the substitution practice of the Unicode standard).
std::size_t invalid_utf8_length(const std::uint8_t* p, std::size_t n) {
  const std::uint8_t b0 = p[0];
  std::size_t expected = 0;
  std::uint8_t lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    expected = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    expected = 3;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    expected = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 1;
  }
  std::size_t i = 1;
  if (i < n && p[i] >= lo && p[i] <= hi) {
    ++i;
    while (i < expected && i < n && (p[i] & 0xC0) == 0x80) ++i;
  }
  return i;
}

}  // namespace

std::string Seq::to_string_lossy() const {
  std::string out;
  switch (form_) {
    case Form::bytes: {
      const std::span<const std::uint8_t> data(narrow_, size_);
      if (is_ascii(data)) return std::string(data.begin(), data.end());
      out.reserve(data.size());
      std::size_t i = 0;
      while (i < data.size()) {
        const std::size_t valid = valid_utf8_length(data.data() + i, data.size() - i);
        if (valid != 0) {
          out.append(reinterpret_cast<const char*>(data.data() + i), valid);
          i += valid;
        } else {
          out += "\xEF\xBF\xBD";
          i += invalid_utf8_length(data.data() + i, data.size() - i);
        }
      }
      return out;
    }
    case Form::code_points:
      out.reserve(size_);
      visit([&](auto code_points) {
        for (const std::uint32_t c : code_points) {
          if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) continue;
          append_utf8(out, c);
        }
      });
      return out;
    case Form::items:
      break;
  }
  return out;
}

}  // namespace vantomir::types
