// Methods of our classes: like module functions, one text signature and one
// plain body make the entry, its binder and its docstring.  The body's first
// parameter is the instance's plain value (`const Value&` for a method that
// only reads it, `Value&` for one that changes it); the others are converted
// from the bound arguments by their C++ types.
//
//   inline constexpr FixedString kSig{"remove_subsequence(other)"};
//   Result<Ref> remove_subsequence(const Editops& self, Object other);
//   PyMethodDef def = method_def<EditopsClass, kSig, remove_subsequence>();
//
// A docstring text may follow the signature: method_def<Class, kSig, body, kDoc>().
#pragma once

#include <Python.h>

#include <array>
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
#include "frame/function.hpp"
#include "frame/signature.hpp"

namespace vantomir::frame {

template <class F>
struct MethodTraits;

template <class R, class Self, class... Args>
struct MethodTraits<Result<R> (*)(Self, Args...)> {
  using Value = R;
  using Receiver = Self;
  using Params = std::tuple<std::remove_cvref_t<Args>...>;
  static constexpr std::size_t arity = sizeof...(Args);
};

namespace method_detail {

// "name(a, b)" -> "name($self, a, b)\n--\n\n" followed by `Doc`, the
// interpreter's form of a method's text signature and docstring.
template <FixedString Text, FixedString Doc>
struct DocOf {
  static constexpr std::size_t open = signature_detail::find(Text.view(), '(');
  static constexpr bool no_params = Text.data[open + 1] == ')';
  static constexpr std::string_view self = no_params ? "$self" : "$self, ";
  static constexpr std::string_view tail = "\n--\n\n";
  static constexpr auto value = [] {
    std::array<char, Text.size() + self.size() + tail.size() + Doc.size() + 1> out{};
    std::size_t n = 0;
    for (std::size_t i = 0; i <= open; ++i) out[n++] = Text.data[i];
    for (const char c : self) out[n++] = c;
    for (std::size_t i = open + 1; i < Text.size(); ++i) out[n++] = Text.data[i];
    for (const char c : tail) out[n++] = c;
    for (std::size_t i = 0; i < Doc.size(); ++i) out[n++] = Doc.data[i];
    return out;
  }();
};

}  // namespace method_detail

template <class Class, FixedString Text, auto Body, FixedString Doc = FixedString<1>{}>
struct Method {
  static constexpr Signature signature = parse_signature(Text.view());
  using Traits = MethodTraits<decltype(Body)>;
  using Params = typename Traits::Params;

  static_assert(Traits::arity == signature.count,
                "the body takes the instance and one parameter per parameter of the signature");
  static_assert(
      function_detail::defaults_fit<signature, Params>(std::make_index_sequence<Traits::arity>{}),
      "a default in the signature does not suit the body's parameter type");

  static PyObject* call(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                        PyObject* kwnames) {
    return function_detail::bind_and_run<signature, Params>(
        args, nargs, kwnames, [self](Params&& values) {
          return std::apply(
              [self](auto&&... converted) {
                return Body(Class::value_of(self), std::forward<decltype(converted)>(converted)...);
              },
              std::move(values));
        });
  }

  static PyMethodDef def() {
    return {function_detail::NameOf<Text>::value.data(),
            reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&call)),
            METH_FASTCALL | METH_KEYWORDS, method_detail::DocOf<Text, Doc>::value.data()};
  }
};

template <class Class, FixedString Text, auto Body, FixedString Doc = FixedString<1>{}>
PyMethodDef method_def() {
  return Method<Class, Text, Body, Doc>::def();
}

}  // namespace vantomir::frame
