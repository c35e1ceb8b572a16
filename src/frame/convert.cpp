/*
 * Reads Python arguments into plain C++ values, turns Error values into pending Python exceptions,
 * and wraps argument TypeErrors with the parameter's name. Each reader returns false with an
 * exception set, and the numeric readers tell failure by their sentinel result together with
 * PyErr_Occurred, because the sentinel is also a valid value. After a converter fails, the caller
 * runs rewrap_argument_error so the message names the argument, and raise maps an Error kind to
 * its exception type.
 */
#include "frame/convert.hpp"

#include <string>

namespace vantomir::frame {

// An int is read directly; anything else goes through __index__, so floats are refused while
// objects with __index__ pass. Negative or too-large values raise OverflowError.
bool read_u64(PyObject* object, std::uint64_t& out) {
  if (PyLong_Check(object)) {
    out = PyLong_AsUnsignedLongLong(object);
    // UINT64_MAX is a valid result, so failure is that value with an exception pending.
    return !(out == static_cast<std::uint64_t>(-1) && PyErr_Occurred());
  }
  Ref index = Ref::steal(PyNumber_Index(object));
  if (!index) return false;
  out = PyLong_AsUnsignedLongLong(index.get());
  return !(out == static_cast<std::uint64_t>(-1) && PyErr_Occurred());
}

// PyNumber_Index hands an int back as a new reference to itself, so ints need no separate path
// here.
bool read_i64(PyObject* object, std::int64_t& out) {
  Ref index = Ref::steal(PyNumber_Index(object));
  if (!index) return false;
  out = PyLong_AsLongLong(index.get());
  return !(out == -1 && PyErr_Occurred());
}

// -1.0 is a valid result, so failure is told only by a pending exception.
bool read_double(PyObject* object, double& out) {
  out = PyFloat_AsDouble(object);
  return !(out == -1.0 && PyErr_Occurred());
}

// Only True and False pass; ints such as 0 or 1 are refused rather than judged by truthiness.
bool read_bool(PyObject* object, bool& out) {
  if (!PyBool_Check(object)) {
    PyErr_Format(PyExc_TypeError, "'%.200s' object cannot be converted to 'bool'",
                 Py_TYPE(object)->tp_name);
    return false;
  }
  out = object == Py_True;
  return true;
}

bool read_weights(PyObject* object, Weights& out) {
  if (!PyTuple_Check(object)) {
    PyErr_Format(PyExc_TypeError, "'%.200s' object cannot be converted to 'tuple'",
                 Py_TYPE(object)->tp_name);
    return false;
  }
  const Py_ssize_t size = PyTuple_GET_SIZE(object);
  // A wrong length is a TypeError: a 2-tuple gives "expected tuple of length 3, but got tuple of
  // length 2".
  if (size != 3) {
    PyErr_Format(PyExc_TypeError, "expected tuple of length 3, but got tuple of length %zd", size);
    return false;
  }
  // The first element that fails stops the read, with earlier elements of out already written.
  for (Py_ssize_t i = 0; i < 3; ++i) {
    if (!read_u64(PyTuple_GET_ITEM(object, i), out[static_cast<std::size_t>(i)])) return false;
  }
  return true;
}

// The view points into the str object's cached UTF-8 buffer, so it is valid only while the object
// lives; a str with lone surrogates cannot be encoded and returns false.
bool read_text(PyObject* object, std::string_view& out) {
  if (!PyUnicode_Check(object)) {
    PyErr_Format(PyExc_TypeError, "'%.200s' object cannot be converted to 'str'",
                 Py_TYPE(object)->tp_name);
    return false;
  }
  Py_ssize_t size = 0;
  const char* utf8 = PyUnicode_AsUTF8AndSize(object, &size);
  if (utf8 == nullptr) return false;
  out = std::string_view(utf8, static_cast<std::size_t>(size));
  return true;
}

void rewrap_argument_error(std::string_view name) {
  // Exceptions other than TypeError are left pending unchanged.
  if (!PyErr_ExceptionMatches(PyExc_TypeError)) return;
  PyObject *type, *value, *traceback;
  PyErr_Fetch(&type, &value, &traceback);
  // Normalizing makes the fetched value an exception instance, which str() and the cause link
  // below need.
  PyErr_NormalizeException(&type, &value, &traceback);
  Ref cause = Ref::steal(value);
  Ref type_ref = Ref::steal(type);
  // The traceback is attached to the instance so the chained cause still shows where it was
  // raised.
  if (traceback) {
    PyException_SetTraceback(cause.get(), traceback);
    Py_DECREF(traceback);
  }
  Ref text = Ref::steal(PyObject_Str(cause.get()));
  if (!text) return;
  const std::string name_text(name);
  Ref wrapped = Ref::steal(PyUnicode_FromFormat("argument '%s': %U", name_text.c_str(), text.get()));
  if (!wrapped) return;
  // Calling TypeError with the new text builds the replacement; PyException_SetCause takes over
  // the reference it is given, hence release().
  Ref error = Ref::steal(PyObject_CallOneArg(PyExc_TypeError, wrapped.get()));
  if (!error) return;
  PyException_SetCause(error.get(), cause.release());
  PyErr_SetObject(PyExc_TypeError, error.get());
}

void raise(const Error& error) {
  PyObject* type = nullptr;
  switch (error.kind) {
    // A pending kind keeps the exception already set; if none is set, a SystemError is raised so a
    // null return always comes with an exception.
    case ErrorKind::pending:
      if (!PyErr_Occurred()) {
        PyErr_SetString(PyExc_SystemError, "attempted to fetch exception but none was set");
      }
      return;
    case ErrorKind::type_error: type = PyExc_TypeError; break;
    case ErrorKind::value_error: type = PyExc_ValueError; break;
    case ErrorKind::index_error: type = PyExc_IndexError; break;
    case ErrorKind::key_error: type = PyExc_KeyError; break;
    case ErrorKind::overflow_error: type = PyExc_OverflowError; break;
    case ErrorKind::runtime_error: type = PyExc_RuntimeError; break;
    // The message is not used; the interpreter's own MemoryError is raised.
    case ErrorKind::memory_error: PyErr_NoMemory(); return;
    case ErrorKind::import_error: type = PyExc_ImportError; break;
    case ErrorKind::system_error: type = PyExc_SystemError; break;
  }
  PyErr_SetString(type, error.message.c_str());
}

PyObject* to_python(const std::string& utf8) {
  // Invalid UTF-8 bytes become U+FFFD rather than failing the conversion.
  return PyUnicode_DecodeUTF8(utf8.data(), static_cast<Py_ssize_t>(utf8.size()), "replace");
}

}  // namespace vantomir::frame
