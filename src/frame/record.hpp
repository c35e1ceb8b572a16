// Value records: classes whose instances hold one plain C++ struct and whose
// Python protocol follows from a short description of it.
//
//   struct MatchingBlockRecord {
//     using Value = MatchingBlock;                       // the plain struct
//     static constexpr FixedString signature{"MatchingBlock(a, b, size)"};
//     static constexpr FixedString module{"vantomir"};   // "" for a bare type name
//     static constexpr std::tuple fields{&Value::a, &Value::b, &Value::size};
//     static constexpr bool indexable = false;           // x[i], iter(x) over the fields
//   };
//   using MatchingBlockClass = RecordClass<MatchingBlockRecord>;
//
// The constructor's parameters are the fields, in order, with the names,
// defaults and text signature of `signature`; the field types choose the
// converters.  Each field is an attribute of the same name, readable and
// writable (a value is converted before the field is touched, and a failed
// conversion is reported as "argument '{name}': {message}"); deleting one
// raises AttributeError.  `__reduce__` rebuilds the record through the
// constructor.  The repr is "Name(field=value, ...)".  Equality holds
// between two records of the class whose fields are equal (a double field
// compares as a double, so NaN equals nothing); against anything else it is
// NotImplemented, and the class is unhashable.
//
// A description may replace parts of that:
//   static std::string repr(const Value&);              another repr text
//   static int equals(const Value&, PyObject* other);   1, 0, or -1 with an error set;
//                                                       asked for any right operand
//   static bool equal_values(const Value&, const Value&);  equality between two records
//   static Py_hash_t hash(const Value&);                makes the class hashable
//   static std::vector<PyMethodDef> methods();          further methods (see method.hpp)
//
// A record that is more than its attributes (a list with lengths, say) builds
// itself from its constructor's arguments and names its attributes apart:
//   static constexpr FixedString attributes{"src_len, dest_len"};  one per field
//   static Result<Value> construct(Object ops, std::uint64_t src_len, ...);
//                                    parameters as for module functions
//   static Result<Ref> reduce_arguments(const Value&);  the constructor arguments
//   static Status check_field(const Value&, std::size_t index, const F& field);
//                                    refuses a converted attribute value that the
//                                    record's other contents rule out (the record
//                                    then stays as it was)
// and may take part in the mapping protocol:
//   static Py_ssize_t length(const Value&);
//   static Result<Ref> item(const Value&, PyObject* key);
//   static Status assign_item(Value&, PyObject* key, PyObject* value);  value null: del
//   static Result<Ref> iterate(const Value&);           an iterator
// The protocol hooks may run Python code while converting a key or building
// objects, and that code may change the record: they read the value only
// after converting the key, and index it afresh after each allocation.
#pragma once

#include <Python.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "frame/convert.hpp"
#include "frame/error.hpp"
#include "frame/fixed_string.hpp"
#include "frame/function.hpp"
#include "frame/guard.hpp"
#include "frame/heap_type.hpp"
#include "frame/method.hpp"
#include "frame/number_text.hpp"
#include "frame/ref.hpp"
#include "frame/signature.hpp"

namespace vantomir::frame {

namespace record_detail {

template <class M>
struct MemberTraits;
template <class C, class T>
struct MemberTraits<T C::*> {
  using Type = T;
};

inline void append_repr(std::string& out, double value) { out += shortest_decimal(value); }
inline void append_repr(std::string& out, std::uint64_t value) { out += std::to_string(value); }
inline void append_repr(std::string& out, const std::string& value) {
  out += '\'';
  out += value;
  out += '\'';
}

}  // namespace record_detail

template <class Desc>
class RecordClass {
 public:
  using Value = typename Desc::Value;
  static constexpr Signature signature = parse_signature(Desc::signature.view());
  static constexpr std::size_t kFields = std::tuple_size_v<decltype(Desc::fields)>;
  static constexpr bool custom_construct = requires { &Desc::construct; };
  // The attributes, as a parameter list: the constructor's unless the
  // description names them apart.
  static constexpr auto attribute_text = [] {
    if constexpr (requires { Desc::attributes; }) {
      return FixedString{"_("} + Desc::attributes + ")";
    } else {
      return Desc::signature;
    }
  }();
  static constexpr Signature attribute_signature = parse_signature(attribute_text.view());

  static_assert(attribute_signature.count == kFields, "one attribute name per field");
  static_assert(custom_construct || signature.count == kFields,
                "one constructor parameter per field");
  static_assert(std::is_nothrow_move_constructible_v<Value>);

  // The class, created on first use.
  static ClassSlot& slot() {
    static auto getset = make_getset(std::make_index_sequence<kFields>{});
    static std::vector<PyMethodDef> methods = make_methods();
    static std::vector<PyType_Slot> slots = make_slots(getset.data(), methods.data());
    static ClassSlot instance{
        PyType_Spec{full_name.data(), static_cast<int>(sizeof(Object)), 0,
                    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE, slots.data()},
        &construct};
    return instance;
  }

  // A new instance holding `value`.
  static Result<Ref> make(Value value) {
    auto type = slot().type();
    if (!type) return std::move(type).error();
    auto* tp = reinterpret_cast<PyTypeObject*>(*type);
    PyObject* object = tp->tp_alloc(tp, 0);
    if (object == nullptr) return Error::pending();
    new (&as_object(object)->value) Value(std::move(value));
    return Ref::steal(object);
  }

  static bool is_instance(PyObject* object) {
    PyTypeObject* type = slot().existing();
    return type != nullptr && Py_TYPE(object) == type;
  }

  static Value& value_of(PyObject* self) { return as_object(self)->value; }

  // The body of __reduce__: (class, (field, ...)), so that unpickling and
  // copying go through the constructor.
  static Result<Ref> reduce(const Value& value) {
    Ref args;
    if constexpr (requires { Desc::reduce_arguments(value); }) {
      auto made = Desc::reduce_arguments(value);
      if (!made) return std::move(made).error();
      args = std::move(made).value();
    } else {
      args = Ref::steal(fields_tuple(value, std::make_index_sequence<kFields>{}));
      if (!args) return Error::pending();
    }
    auto type = slot().type();
    if (!type) return std::move(type).error();
    Ref pair = Ref::steal(PyTuple_Pack(2, *type, args.get()));
    if (!pair) return Error::pending();
    return pair;
  }

 private:
  struct Object {
    PyObject_HEAD Value value;
  };

  static Object* as_object(PyObject* self) { return reinterpret_cast<Object*>(self); }

  template <std::size_t I>
  static constexpr auto member = std::get<I>(Desc::fields);
  template <std::size_t I>
  using FieldType =
      typename record_detail::MemberTraits<std::remove_cv_t<decltype(member<I>)>>::Type;
  template <std::size_t I>
  static constexpr std::string_view field_name = attribute_signature.params[I].name;
  template <std::size_t I>
  static constexpr auto field_c_name = [] {
    std::array<char, field_name<I>.size() + 1> out{};
    for (std::size_t i = 0; i < field_name<I>.size(); ++i) out[i] = field_name<I>[i];
    return out;
  }();

  static constexpr auto bare_name = function_detail::NameOf<Desc::signature>::value;
  static constexpr auto full_name = [] {
    constexpr std::size_t prefix = Desc::module.size() == 0 ? 0 : Desc::module.size() + 1;
    std::array<char, prefix + bare_name.size()> out{};
    std::size_t n = 0;
    for (std::size_t i = 0; i < Desc::module.size(); ++i) out[n++] = Desc::module.data[i];
    if (prefix != 0) out[n++] = '.';
    for (std::size_t i = 0; bare_name[i] != '\0'; ++i) out[n++] = bare_name[i];
    return out;
  }();
  static constexpr auto doc = Desc::signature + "\n--\n\n";

  static constexpr bool indexable = [] {
    if constexpr (requires { Desc::indexable; }) {
      return static_cast<bool>(Desc::indexable);
    } else {
      return false;
    }
  }();

  // --- construction ------------------------------------------------------

  template <std::size_t... I>
  static bool convert_fields(PyObject* const* slots, Value& value, std::index_sequence<I...>) {
    return (convert_field<I>(slots[I], value) && ...);
  }

  template <std::size_t I>
  static bool convert_field(PyObject* arg, Value& value) {
    if (Converter<FieldType<I>>::convert(arg, attribute_signature.params[I], value.*member<I>)) {
      return true;
    }
    rewrap_argument_error(field_name<I>);
    return false;
  }

  // The description's own construction from the bound arguments.
  static Result<Value> construct_custom(PyObject* const* slots) {
    using Traits = BodyTraits<decltype(&Desc::construct)>;
    using Params = typename Traits::Params;
    static_assert(Traits::arity == signature.count, "construct takes the constructor's parameters");
    static_assert(
        function_detail::defaults_fit<signature, Params>(std::make_index_sequence<Traits::arity>{}),
        "a default in the signature does not suit construct's parameter type");
    Params values{};
    if (!function_detail::convert_all(signature, slots, values,
                                      std::make_index_sequence<Traits::arity>{})) {
      return Error::pending();
    }
    return std::apply(&Desc::construct, std::move(values));
  }

  static PyObject* construct(PyObject*, PyObject* const* args, std::size_t nargsf,
                             PyObject* kwnames) {
    return guarded<PyObject*>(nullptr, [&]() -> PyObject* {
      PyObject* slots[signature.count > 0 ? signature.count : 1];
      if (!bind_arguments(signature, args, PyVectorcall_NARGS(nargsf), kwnames, slots)) {
        return nullptr;
      }
      Value value{};
      if constexpr (custom_construct) {
        auto built = construct_custom(slots);
        if (!built) {
          raise(built.error());
          return nullptr;
        }
        value = std::move(built).value();
      } else {
        if (!convert_fields(slots, value, std::make_index_sequence<kFields>{})) return nullptr;
      }
      if (parallel::stop_requested(0)) return nullptr;
      auto made = make(std::move(value));
      if (!made) {
        raise(made.error());
        return nullptr;
      }
      return std::move(made).value().release();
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

  // --- attributes ----------------------------------------------------------

  template <std::size_t I>
  static PyObject* field_to_python(const Value& value) {
    return to_python(value.*member<I>);
  }

  template <std::size_t I>
  static PyObject* get(PyObject* self, void*) {
    return guarded<PyObject*>(nullptr, [self] { return field_to_python<I>(value_of(self)); });
  }

  template <std::size_t I>
  static int set(PyObject* self, PyObject* arg, void*) {
    return guarded<int>(-1, [&] { return set_field<I>(self, arg); });
  }

  template <std::size_t I>
  static int set_field(PyObject* self, PyObject* arg) {
    if (arg == nullptr) {
      PyErr_SetString(PyExc_AttributeError, "can't delete attribute");
      return -1;
    }
    FieldType<I> converted{};
    if (!Converter<FieldType<I>>::convert(arg, attribute_signature.params[I], converted)) {
      rewrap_argument_error(field_name<I>);
      return -1;
    }
    if constexpr (requires { Desc::check_field(value_of(self), I, converted); }) {
      Status status = Desc::check_field(value_of(self), I, converted);
      if (!status) {
        raise(status.error());
        return -1;
      }
    }
    value_of(self).*member<I> = std::move(converted);
    return 0;
  }

  template <std::size_t... I>
  static std::array<PyGetSetDef, kFields + 1> make_getset(std::index_sequence<I...>) {
    return {PyGetSetDef{field_c_name<I>.data(), &get<I>, &set<I>, nullptr, nullptr}...,
            PyGetSetDef{nullptr, nullptr, nullptr, nullptr, nullptr}};
  }

  // --- protocol --------------------------------------------------------------

  template <std::size_t... I>
  static PyObject* fields_tuple(const Value& value, std::index_sequence<I...>) {
    Ref items[] = {Ref::steal(field_to_python<I>(value))...};
    for (const Ref& item : items) {
      if (!item) return nullptr;
    }
    return PyTuple_Pack(kFields, items[I].get()...);
  }

  static PyObject* repr(PyObject* self) {
    return guarded<PyObject*>(nullptr, [self] { return repr_text(self); });
  }

  static PyObject* repr_text(PyObject* self) {
    const Value& value = value_of(self);
    std::string text;
    if constexpr (requires { Desc::repr(value); }) {
      text = Desc::repr(value);
    } else {
      text = bare_name.data();
      text += '(';
      append_fields(text, value, std::make_index_sequence<kFields>{});
      text += ')';
    }
    return to_python(text);
  }

  template <std::size_t... I>
  static void append_fields(std::string& text, const Value& value, std::index_sequence<I...>) {
    ((text += (I == 0 ? "" : ", "), text += field_name<I>, text += '=',
      record_detail::append_repr(text, value.*member<I>)),
     ...);
  }

  template <std::size_t... I>
  static bool fields_equal(const Value& a, const Value& b, std::index_sequence<I...>) {
    return ((a.*member<I> == b.*member<I>)&&...);
  }

  // 1, 0, -1 with an error set, or 2 for NotImplemented.
  static int equals(PyObject* self, PyObject* other) {
    if constexpr (requires { Desc::equals(value_of(self), other); }) {
      return Desc::equals(value_of(self), other);
    } else {
      if (!is_instance(self) || !is_instance(other)) return 2;
      if constexpr (requires { Desc::equal_values(value_of(self), value_of(other)); }) {
        return Desc::equal_values(value_of(self), value_of(other));
      } else {
        return fields_equal(value_of(self), value_of(other), std::make_index_sequence<kFields>{});
      }
    }
  }

  static PyObject* richcompare(PyObject* self, PyObject* other, int op) {
    return guarded<PyObject*>(nullptr, [&] { return compare(self, other, op); });
  }

  static PyObject* compare(PyObject* self, PyObject* other, int op) {
    if (op == Py_EQ) {
      // The interpreter may hand the record over as the right operand.
      PyObject* record = is_instance(self) ? self : other;
      const int equal = equals(record, record == self ? other : self);
      if (equal < 0) return nullptr;
      if (equal == 2) Py_RETURN_NOTIMPLEMENTED;
      return PyBool_FromLong(equal);
    }
    if (op == Py_NE) {
      if constexpr (!requires { Desc::equals(value_of(self), other); }) {
        if (!is_instance(self) || !is_instance(other)) Py_RETURN_NOTIMPLEMENTED;
      }
      Ref equal = Ref::steal(PyObject_RichCompare(self, other, Py_EQ));
      if (!equal) return nullptr;
      const int truth = PyObject_IsTrue(equal.get());
      if (truth < 0) return nullptr;
      return PyBool_FromLong(!truth);
    }
    Py_RETURN_NOTIMPLEMENTED;
  }

  template <std::size_t... I>
  static PyObject* field_at(const Value& value, std::size_t index, std::index_sequence<I...>) {
    using Getter = PyObject* (*)(const Value&);
    static constexpr Getter getters[] = {&field_to_python<I>...};
    return getters[index](value);
  }

  static PyObject* subscript(PyObject* self, PyObject* key) {
    return guarded<PyObject*>(nullptr, [&] { return field_at_key(self, key); });
  }

  static PyObject* field_at_key(PyObject* self, PyObject* key) {
    std::int64_t index = 0;
    if (!read_i64(key, index)) {
      rewrap_argument_error("idx");
      return nullptr;
    }
    if (index < 0) index += static_cast<std::int64_t>(kFields);
    if (index < 0 || index >= static_cast<std::int64_t>(kFields)) {
      PyErr_SetString(PyExc_IndexError, "index out of range");
      return nullptr;
    }
    return field_at(value_of(self), static_cast<std::size_t>(index),
                    std::make_index_sequence<kFields>{});
  }

  static PyObject* iter(PyObject* self) {
    return guarded<PyObject*>(nullptr, [self] { return iterate_fields(self); });
  }

  static PyObject* iterate_fields(PyObject* self) {
    Ref fields = Ref::steal(fields_tuple(value_of(self), std::make_index_sequence<kFields>{}));
    if (!fields) return nullptr;
    Ref list = Ref::steal(PySequence_List(fields.get()));
    if (!list) return nullptr;
    return PyObject_GetIter(list.get());
  }

  static Py_hash_t hash(PyObject* self) {
    return guarded<Py_hash_t>(-1, [self] { return Desc::hash(value_of(self)); });
  }

  // --- the description's mapping protocol ---------------------------------

  static Py_ssize_t length(PyObject* self) {
    return guarded<Py_ssize_t>(-1, [self] { return Desc::length(value_of(self)); });
  }

  static PyObject* item(PyObject* self, PyObject* key) {
    return function_detail::run_body([&] { return Desc::item(value_of(self), key); });
  }

  static int assign_item(PyObject* self, PyObject* key, PyObject* value) {
    return guarded<int>(-1, [&] {
      Status status = Desc::assign_item(value_of(self), key, value);
      if (status) return 0;
      raise(status.error());
      return -1;
    });
  }

  static PyObject* iterate(PyObject* self) {
    return function_detail::run_body([&] { return Desc::iterate(value_of(self)); });
  }

  static std::vector<PyMethodDef> make_methods() {
    static constexpr FixedString kReduce{"__reduce__()"};
    std::vector<PyMethodDef> methods{method_def<RecordClass, kReduce, &reduce>()};
    if constexpr (requires { Desc::methods(); }) {
      for (const PyMethodDef& def : Desc::methods()) methods.push_back(def);
    }
    methods.push_back(PyMethodDef{nullptr, nullptr, 0, nullptr});
    return methods;
  }

  static std::vector<PyType_Slot> make_slots(PyGetSetDef* getset, PyMethodDef* methods) {
    auto slot_of = [](int id, auto function) {
      return PyType_Slot{id, reinterpret_cast<void*>(function)};
    };
    std::vector<PyType_Slot> slots{
        PyType_Slot{Py_tp_doc, const_cast<char*>(doc.c_str())},
        slot_of(Py_tp_new, &tp_new),
        slot_of(Py_tp_dealloc, &dealloc),
        slot_of(Py_tp_repr, &repr),
        slot_of(Py_tp_richcompare, &richcompare),
        PyType_Slot{Py_tp_getset, getset},
        PyType_Slot{Py_tp_methods, methods},
    };
    if constexpr (requires(const Value& value) { Desc::hash(value); }) {
      slots.push_back(slot_of(Py_tp_hash, &hash));
    } else {
      // The interpreter's own marker for "unhashable", which also sets
      // __hash__ to None.
      slots.push_back(slot_of(Py_tp_hash, &PyObject_HashNotImplemented));
    }
    if constexpr (indexable) {
      slots.push_back(slot_of(Py_mp_subscript, &subscript));
      slots.push_back(slot_of(Py_tp_iter, &iter));
    }
    if constexpr (requires(const Value& value) { Desc::length(value); }) {
      slots.push_back(slot_of(Py_mp_length, &length));
    }
    if constexpr (requires(const Value& value, PyObject* key) { Desc::item(value, key); }) {
      slots.push_back(slot_of(Py_mp_subscript, &item));
    }
    if constexpr (requires(Value& value, PyObject* key) { Desc::assign_item(value, key, key); }) {
      slots.push_back(slot_of(Py_mp_ass_subscript, &assign_item));
    }
    if constexpr (requires(const Value& value) { Desc::iterate(value); }) {
      slots.push_back(slot_of(Py_tp_iter, &iterate));
    }
    slots.push_back(PyType_Slot{0, nullptr});
    return slots;
  }
};

}  // namespace vantomir::frame
