// A string literal usable as a template argument, with compile-time
// concatenation, so that a function's text signature can be assembled from
// pieces (metric prefix, kind, parameter list) and still be one constant.
#pragma once

#include <cstddef>
#include <string_view>

namespace vantomir::frame {

template <std::size_t N>
struct FixedString {
  char data[N]{};

  constexpr FixedString() = default;
  constexpr FixedString(const char (&text)[N]) {
    for (std::size_t i = 0; i < N; ++i) data[i] = text[i];
  }
  constexpr std::string_view view() const { return {data, N - 1}; }
  constexpr const char* c_str() const { return data; }
  static constexpr std::size_t size() { return N - 1; }
};

template <std::size_t A, std::size_t B>
constexpr FixedString<A + B - 1> operator+(const FixedString<A>& a, const FixedString<B>& b) {
  FixedString<A + B - 1> out;
  for (std::size_t i = 0; i + 1 < A; ++i) out.data[i] = a.data[i];
  for (std::size_t i = 0; i < B; ++i) out.data[A - 1 + i] = b.data[i];
  return out;
}

template <std::size_t A, std::size_t B>
constexpr FixedString<A + B - 1> operator+(const FixedString<A>& a, const char (&b)[B]) {
  return a + FixedString<B>(b);
}

}  // namespace vantomir::frame
