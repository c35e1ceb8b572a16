// Holder classes: classes whose instances own one plain C++ value that a
// constructor body builds from the call's arguments, and whose methods and
// properties are plain functions of that value.
//
//   struct IndexHolder {
//     using Value = Index;                                   // the plain value
//     static constexpr FixedString signature{"Index(corpus, k1=1.5)"};
//     static constexpr FixedString doc{"An index."};         // "" for none
//     static Result<Value> construct(TextList corpus, double k1);
//     static std::vector<PyMethodDef> methods();             // see method.hpp
//     static std::vector<PyGetSetDef> properties();          // see property<> below
//   };
//   using IndexClass = HolderClass<IndexHolder>;
//
// The constructor binds and converts its arguments like a module function
// (the body's parameter types choose the converters).  The class cannot be
// subclassed.  Without a `__reduce__` among its methods an instance cannot be
// pickled: the interpreter refuses objects with native state it cannot see.
#pragma once

#include <Python.h>

#include <array>
#include <cstddef>
#include <new>
#include <stdexcept>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "frame/binding.hpp"
#include "frame/convert.hpp"
#include "frame/error.hpp"
#include "frame/fixed_string.hpp"
#include "frame/function.hpp"
#include "frame/guard.hpp"
#include "frame/heap_type.hpp"
#include "frame/method.hpp"
#include "frame/ref.hpp"
#include "frame/signature.hpp"

namespace vantomir::frame {

template <class Desc>
class HolderClass {
 public:
  using Value = typename Desc::Value;
  using Construct = decltype(&Desc::construct);
  using Traits = BodyTraits<Construct>;
  using Params = typename Traits::Params;
  static constexpr Signature signature = parse_signature(Desc::signature.view());

  static_assert(std::is_same_v<typename Traits::Value, Value>, "construct returns the value");
  static_assert(Traits::arity == signature.count,
                "the constructor takes one parameter per parameter of the signature");
  static_assert(
      function_detail::defaults_fit<signature, Params>(std::make_index_sequence<Traits::arity>{}),
      "a default in the signature does not suit the constructor's parameter type");
  static_assert(std::is_nothrow_move_constructible_v<Value>);

  // The class, created on first use.
  static ClassSlot& slot() {
    static std::vector<PyMethodDef> methods = make_methods();
    static std::vector<PyGetSetDef> properties = make_properties();
    static std::vector<PyType_Slot> slots = make_slots(methods.data(), properties.data());
    static ClassSlot instance{
        PyType_Spec{name.data(), static_cast<int>(sizeof(Object)), 0,
                    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE, slots.data()},
        &construct};
    return instance;
  }

  static Value& value_of(PyObject* self) { return as_object(self)->value; }

  // The class object itself, for `__reduce__` bodies.
  static Result<PyObject*> type() { return slot().type(); }

  // A read-only property computed by `Body(const Value&) -> Result<R>`.
  template <auto Body>
  static PyGetSetDef property(const char* property_name, const char* property_doc) {
    return PyGetSetDef{property_name, &get<Body>, nullptr, property_doc, nullptr};
  }

 private:
  struct Object {
    PyObject_HEAD Value value;
  };

  static Object* as_object(PyObject* self) { return reinterpret_cast<Object*>(self); }

  static constexpr auto name = function_detail::NameOf<Desc::signature>::value;
  static constexpr auto doc = Desc::signature + "\n--\n\n" + Desc::doc;

  static PyObject* construct(PyObject* type, PyObject* const* args, std::size_t nargsf,
                             PyObject* kwnames) {
    return guarded<PyObject*>(nullptr, [&]() -> PyObject* {
      PyObject* slots[signature.count > 0 ? signature.count : 1];
      if (!bind_arguments(signature, args, PyVectorcall_NARGS(nargsf), kwnames, slots)) {
        return nullptr;
      }
      Params values{};
      if (!function_detail::convert_all(signature, slots, values,
                                        std::make_index_sequence<Traits::arity>{})) {
        return nullptr;
      }
      auto built = std::apply(&Desc::construct, std::move(values));
      if (!built) {
        raise(built.error());
        return nullptr;
      }
      // The constructor's work may have been interrupted: no instance then.
      if (parallel::stop_requested(0)) return nullptr;
      auto* tp = reinterpret_cast<PyTypeObject*>(type);
      PyObject* object = tp->tp_alloc(tp, 0);
      if (object == nullptr) return nullptr;
      new (&as_object(object)->value) Value(std::move(built).value());
      return object;
    });
  }

  // The tuple-and-dict form of a call, laid out as a vector call.
  static PyObject* tp_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    return construct_from_tuple(&construct, type, args, kwargs);
  }

  static void dealloc(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    as_object(self)->value.~Value();
    type->tp_free(self);
    Py_DECREF(type);
  }

  template <auto Body>
  static PyObject* get(PyObject* self, void*) {
    return function_detail::run_body([self] { return Body(value_of(self)); });
  }

  static std::vector<PyMethodDef> make_methods() {
    std::vector<PyMethodDef> methods;
    if constexpr (requires { Desc::methods(); }) methods = Desc::methods();
    methods.push_back(PyMethodDef{nullptr, nullptr, 0, nullptr});
    return methods;
  }

  static std::vector<PyGetSetDef> make_properties() {
    std::vector<PyGetSetDef> properties;
    if constexpr (requires { Desc::properties(); }) properties = Desc::properties();
    properties.push_back(PyGetSetDef{nullptr, nullptr, nullptr, nullptr, nullptr});
    return properties;
  }

  static std::vector<PyType_Slot> make_slots(PyMethodDef* methods, PyGetSetDef* properties) {
    auto slot_of = [](int id, auto function) {
      return PyType_Slot{id, reinterpret_cast<void*>(function)};
    };
    return {
        PyType_Slot{Py_tp_doc, const_cast<char*>(doc.c_str())},
        slot_of(Py_tp_new, &tp_new),
        slot_of(Py_tp_dealloc, &dealloc),
        PyType_Slot{Py_tp_methods, methods},
        PyType_Slot{Py_tp_getset, properties},
        PyType_Slot{0, nullptr},
    };
  }
};

}  // namespace vantomir::frame
