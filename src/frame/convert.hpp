// Conversions between Python objects and the plain values that function
// bodies take and return.
//
// A body declares what it wants by the C++ type of each parameter; the
// converter for that type reads the bound argument (or the parameter's
// default from the signature).  Failures leave a Python exception set; the
// caller rewraps a TypeError with the parameter's name.
#pragma once

#include <Python.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "frame/error.hpp"
#include "frame/ref.hpp"
#include "frame/signature.hpp"

namespace vantomir::frame {

// Any object, borrowed for the call.  A parameter with default None that was
// not passed holds Py_None.
struct Object {
  PyObject* ptr = nullptr;
};

// An object or nothing: absent and None both give a null pointer.
struct OptionalObject {
  PyObject* ptr = nullptr;
  explicit operator bool() const { return ptr != nullptr; }
};

using Weights = std::array<std::uint64_t, 3>;

// A parameter with the default "...": omitted, None and a value are three
// different requests (an omitted `limit` means the function's own default,
// None means no limit).
template <class T>
struct Omittable {
  bool omitted = true;
  std::optional<T> value;  // empty for None
};

// Readers shared by the converters and by plain conversions elsewhere.  Each
// returns false with a Python exception set.
bool read_u64(PyObject* object, std::uint64_t& out);
bool read_i64(PyObject* object, std::int64_t& out);
bool read_double(PyObject* object, double& out);
bool read_bool(PyObject* object, bool& out);
bool read_weights(PyObject* object, Weights& out);
bool read_text(PyObject* object, std::string_view& out);

template <class T>
struct Converter;

template <>
struct Converter<Object> {
  static bool convert(PyObject* arg, const Param&, Object& out) {
    out.ptr = arg ? arg : Py_None;
    return true;
  }
};

template <>
struct Converter<OptionalObject> {
  static bool convert(PyObject* arg, const Param&, OptionalObject& out) {
    out.ptr = arg == Py_None ? nullptr : arg;
    return true;
  }
};

template <class T>
struct Converter<std::optional<T>> {
  static bool convert(PyObject* arg, const Param& param, std::optional<T>& out) {
    if (arg == nullptr || arg == Py_None) {
      out.reset();
      return true;
    }
    T value{};
    if (!Converter<T>::convert(arg, param, value)) return false;
    out = value;
    return true;
  }
};

// Plain values with a default in the signature: a number or a boolean.
template <class T>
  requires std::is_same_v<T, std::uint64_t> || std::is_same_v<T, std::int64_t> ||
           std::is_same_v<T, double> || std::is_same_v<T, bool>
struct Converter<T> {
  static bool convert(PyObject* arg, const Param& param, T& out) {
    if (arg == nullptr) {
      if constexpr (std::is_same_v<T, bool>) {
        out = param.fallback.flag;
      } else {
        out = static_cast<T>(param.fallback.number);
      }
      return true;
    }
    if constexpr (std::is_same_v<T, bool>) {
      return read_bool(arg, out);
    } else if constexpr (std::is_same_v<T, double>) {
      return read_double(arg, out);
    } else if constexpr (std::is_same_v<T, std::int64_t>) {
      return read_i64(arg, out);
    } else {
      return read_u64(arg, out);
    }
  }
};

template <class T>
struct Converter<Omittable<T>> {
  static bool convert(PyObject* arg, const Param& param, Omittable<T>& out) {
    out.omitted = arg == nullptr;
    out.value.reset();
    if (arg == nullptr || arg == Py_None) return true;
    T value{};
    if (!Converter<T>::convert(arg, param, value)) return false;
    out.value = value;
    return true;
  }
};

// A str argument as its UTF-8 text, borrowed for the call.
template <>
struct Converter<std::string_view> {
  static bool convert(PyObject* arg, const Param&, std::string_view& out) {
    return read_text(arg, out);
  }
};

template <>
struct Converter<Weights> {
  static bool convert(PyObject* arg, const Param&, Weights& out) { return read_weights(arg, out); }
};

// Which defaults a converter can supply, checked against the signature at
// compile time.
template <class T>
inline constexpr bool is_omittable = false;
template <class T>
inline constexpr bool is_omittable<Omittable<T>> = true;

template <class T>
constexpr bool accepts_default(const Default& d) {
  using Kind = Default::Kind;
  if (d.kind == Kind::required) return true;
  if (d.kind == Kind::omitted || is_omittable<T>) return d.kind == Kind::omitted && is_omittable<T>;
  if constexpr (std::is_same_v<T, Object> || std::is_same_v<T, OptionalObject>) {
    return d.kind == Kind::none;
  } else if constexpr (std::is_same_v<T, bool>) {
    return d.kind == Kind::boolean;
  } else if constexpr (std::is_same_v<T, double>) {
    return d.kind == Kind::number;
  } else if constexpr (std::is_same_v<T, std::uint64_t>) {
    return d.kind == Kind::number && d.integral && d.number >= 0;
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    return d.kind == Kind::number && d.integral;
  } else {
    return d.kind == Kind::none;  // optionals and weights
  }
}

// Replaces a pending TypeError by "argument '{name}': {message}" caused by
// the original; other exceptions are left as they are.
void rewrap_argument_error(std::string_view name);

// Sets the Python exception an Error stands for.
void raise(const Error& error);

// Results of bodies, as new references.
inline PyObject* to_python(std::uint64_t value) { return PyLong_FromUnsignedLongLong(value); }
inline PyObject* to_python(std::int64_t value) { return PyLong_FromLongLong(value); }
inline PyObject* to_python(double value) { return PyFloat_FromDouble(value); }
inline PyObject* to_python(bool value) { return PyBool_FromLong(value); }
inline PyObject* to_python(Ref&& value) { return value.release(); }
PyObject* to_python(const std::string& utf8);

}  // namespace vantomir::frame
