// UTF-8 text as the ratio routines compare it: byte by byte when every byte
// is ASCII, otherwise code point by code point.
#pragma once

#include <unicode/utf8.h>

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "types/seq.hpp"

namespace vantomir::fuzz {

inline std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

inline bool is_ascii(std::string_view text) { return types::is_ascii(bytes_of(text)); }

// The code points of UTF-8 text; an ill-formed sequence reads as U+FFFD, so
// raw bytes are safe here too.
inline std::vector<std::uint32_t> code_points(std::string_view text) {
  std::vector<std::uint32_t> out;
  out.reserve(text.size());
  const auto* data = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  for (std::int32_t i = 0; i < length;) {
    UChar32 c;
    U8_NEXT(data, i, length, c);
    out.push_back(c < 0 ? 0xFFFDu : static_cast<std::uint32_t>(c));
  }
  return out;
}

// Calls f with both texts as element spans of one width: bytes when both are
// ASCII, code points otherwise.
template <class F>
decltype(auto) with_text_elements(std::string_view a, std::string_view b, F&& f) {
  if (is_ascii(a) && is_ascii(b)) return f(bytes_of(a), bytes_of(b));
  const std::vector<std::uint32_t> wide_a = code_points(a);
  const std::vector<std::uint32_t> wide_b = code_points(b);
  return f(std::span<const std::uint32_t>(wide_a), std::span<const std::uint32_t>(wide_b));
}

}  // namespace vantomir::fuzz
