#include "process/elements.hpp"

#include <cstring>

namespace vantomir::process {

namespace {

Element unreadable_element(Unreadable unreadable) {
  return Element::of_kind(unreadable == Unreadable::skip ? ElementKind::skipped
                                                          : ElementKind::missing);
}

Element bytes_element(const char* data, Py_ssize_t size) {
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(data),
                                            static_cast<std::size_t>(size));
  return Element::of_bytes(bytes, types::is_ascii(bytes));
}

}  // namespace

Element look_at(PyObject* object, Unreadable unreadable, bool test_missing) {
  // Plain ASCII text and bytes are decided without a call.
  if (PyUnicode_CheckExact(object) && PyUnicode_IS_ASCII(object)) {
    const Py_ssize_t length = PyUnicode_GET_LENGTH(object);
    const void* data = PyUnicode_DATA(object);
    if (test_missing && length == 4 && std::memcmp(data, "<NA>", 4) == 0) {
      return Element::of_kind(ElementKind::missing);
    }
    return Element::of_bytes({static_cast<const std::uint8_t*>(data), static_cast<std::size_t>(length)},
                             true);
  }
  if (PyBytes_CheckExact(object)) {
    return bytes_element(PyBytes_AS_STRING(object), PyBytes_GET_SIZE(object));
  }
  if (object == Py_None) return unreadable_element(unreadable);
  if (test_missing && types::is_none(object)) return Element::of_kind(ElementKind::missing);
  if (PyUnicode_Check(object) && PyUnicode_IS_ASCII(object)) {
    return Element::of_bytes({static_cast<const std::uint8_t*>(PyUnicode_DATA(object)),
                              static_cast<std::size_t>(PyUnicode_GET_LENGTH(object))},
                             true);
  }
  if (PyBytes_Check(object)) {
    return bytes_element(PyBytes_AS_STRING(object), PyBytes_GET_SIZE(object));
  }
  return Element::of_kind(ElementKind::general);
}

// A conversion that raised (a str with lone surrogates, an item whose
// __hash__ raises) fails the call as it fails the scorer called alone;
// only an object no scorer reads at all is left out.
frame::Result<bool> convert_general(PyObject* object, types::Seq& out) {
  if (types::Status status = types::extract_single(object, out); status) return true;
  if (PyErr_Occurred()) return frame::Error::pending();
  return false;
}

}  // namespace vantomir::process
