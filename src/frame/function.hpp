// Module functions: one text signature and one plain body make the fast-call
// entry, its binder, its converters and its docstring.
//
//   inline constexpr FixedString kSig{"indel_distance(s1, s2, *, processor=None, score_cutoff=None)"};
//   Result<std::uint64_t> indel_distance(Object, Object, OptionalObject, std::optional<std::uint64_t>);
//   PyMethodDef* def = function_def<kSig, indel_distance>();
//
// The body's parameter types choose the converters, in signature order.
#pragma once

#include <Python.h>

#include <cstddef>
#include <new>
#include <stdexcept>
#include <tuple>
#include <type_traits>
#include <utility>

#include "frame/binding.hpp"
#include "frame/convert.hpp"
#include "frame/error.hpp"
#include "frame/fixed_string.hpp"
#include "frame/guard.hpp"
#include "frame/signature.hpp"

namespace vantomir::frame {

template <class F>
struct BodyTraits;

template <class R, class... Args>
struct BodyTraits<Result<R> (*)(Args...)> {
  using Value = R;
  using Params = std::tuple<std::remove_cvref_t<Args>...>;
  static constexpr std::size_t arity = sizeof...(Args);
};

namespace function_detail {

template <const Signature& Sig, class Params, std::size_t... I>
constexpr bool defaults_fit(std::index_sequence<I...>) {
  return (accepts_default<std::tuple_element_t<I, Params>>(Sig.params[I].fallback) && ...);
}

template <std::size_t I, class Params>
bool convert_one(const Signature& sig, PyObject* const* slots, Params& values) {
  using T = std::tuple_element_t<I, Params>;
  if (Converter<T>::convert(slots[I], sig.params[I], std::get<I>(values))) return true;
  rewrap_argument_error(sig.params[I].name);
  return false;
}

template <class Params, std::size_t... I>
bool convert_all([[maybe_unused]] const Signature& sig, [[maybe_unused]] PyObject* const* slots,
                 [[maybe_unused]] Params& values, std::index_sequence<I...>) {
  return (convert_one<I>(sig, slots, values) && ...);
}

// Turns a body's result into a new reference, or its error into the
// pending Python exception.
template <class R>
PyObject* finish(Result<R>&& result) {
  if (!result) {
    raise(result.error());
    return nullptr;
  }
  return to_python(std::move(result).value());
}

// Runs a body at the boundary (see guard.hpp) and finishes its result.
template <class Call>
PyObject* run_body(Call&& call) {
  return guarded<PyObject*>(nullptr, [&] { return finish(call()); });
}

// Binds and converts the arguments of a call, then runs `body` with them,
// all at the boundary: a conversion that throws is reported like a body
// that throws.
template <const Signature& Sig, class Params, class Body>
PyObject* bind_and_run(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, Body&& body) {
  return guarded<PyObject*>(nullptr, [&]() -> PyObject* {
    PyObject* slots[Sig.count > 0 ? Sig.count : 1];
    if (!bind_arguments(Sig, args, nargs, kwnames, slots)) return nullptr;
    Params values{};
    if (!convert_all(Sig, slots, values,
                     std::make_index_sequence<std::tuple_size_v<Params>>{})) {
      return nullptr;
    }
    return finish(body(std::move(values)));
  });
}

template <FixedString Text>
struct NameOf {
  static constexpr auto value = [] {
    constexpr std::size_t length = signature_detail::find(Text.view(), '(');
    std::array<char, length + 1> out{};
    for (std::size_t i = 0; i < length; ++i) out[i] = Text.data[i];
    return out;
  }();
};

}  // namespace function_detail

// `Doc`, when given, follows the text signature in the docstring.
template <FixedString Text, auto Body, FixedString Doc = FixedString("")>
struct Function {
  static constexpr Signature signature = parse_signature(Text.view());
  static constexpr auto doc = Text + "\n--\n\n" + Doc;
  using Traits = BodyTraits<decltype(Body)>;
  using Params = typename Traits::Params;

  static_assert(Traits::arity == signature.count,
                "the body takes one parameter per parameter of the signature");
  static_assert(function_detail::defaults_fit<signature, Params>(
                    std::make_index_sequence<Traits::arity>{}),
                "a default in the signature does not suit the body's parameter type");

  static PyObject* call(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return function_detail::bind_and_run<signature, Params>(
        args, nargs, kwnames, [](Params&& values) { return std::apply(Body, std::move(values)); });
  }

  static inline PyMethodDef def{function_detail::NameOf<Text>::value.data(),
                                reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&call)),
                                METH_FASTCALL | METH_KEYWORDS, doc.c_str()};
};

template <FixedString Text, auto Body, FixedString Doc = FixedString("")>
PyMethodDef* function_def() {
  return &Function<Text, Body, Doc>::def;
}

// Adds a built-in function bound to the module, so that its __module__ is
// the module's name.
Status add_function(PyObject* module, PyMethodDef* def);

}  // namespace vantomir::frame
