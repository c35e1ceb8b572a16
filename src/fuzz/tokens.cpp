/*
 * Splits a text into tokens at White_Space characters, orders them by their bytes, removes
 * duplicates, joins them with single spaces, and splits two token sets into their shared and
 * one-sided parts. split_tokens returns views into the text, so the text must outlive every Tokens
 * list and split built from it. remove_duplicates only drops adjacent equal tokens, so sort_tokens
 * must run first. ASCII bytes are classified by a table; a byte from 0x80 starts a character that
 * ICU decodes.
 */
#include "fuzz/tokens.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <cstdint>

namespace vantomir::fuzz {
namespace {

enum ByteClass : std::uint8_t { kWord, kSpace, kMultiByte };

// Tab, line feed, vertical tab, form feed, carriage return and space are the
// ASCII members of White_Space (the separators U+001C..U+001F are not);
// bytes from 0x80 start or continue longer characters, which ICU classifies.
constexpr auto kByteClass = [] {
  // Value-initialised to kWord, so every byte not marked below, including other control
  // characters, counts as part of a word.
  std::array<ByteClass, 256> table{};
  for (int c = 0x09; c <= 0x0D; ++c) table[c] = kSpace;
  table[' '] = kSpace;
  for (int c = 0x80; c < 256; ++c) table[c] = kMultiByte;
  return table;
}();

}  // namespace

Tokens split_tokens(std::string_view text) {
  Tokens tokens;
  const auto* data = reinterpret_cast<const std::uint8_t*>(text.data());
  // U8_NEXT works on int32_t offsets.
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t start = -1;  // start of the token being read, or -1
  for (std::int32_t i = 0; i < length;) {
    const std::int32_t at = i;
    bool space;
    // Single-byte classes advance i by one byte; multi-byte characters advance i by the whole
    // character, while `at` keeps where it began.
    const ByteClass kind = kByteClass[data[i]];
    if (kind != kMultiByte) {
      space = kind == kSpace;
      ++i;
    } else {
      UChar32 c;
      U8_NEXT(data, i, length, c);
      // U8_NEXT moves i past the sequence and gives a negative c for ill-formed bytes, which then
      // count as word characters.
      space = c >= 0 && u_isUWhiteSpace(c);
    }
    if (space) {
      // The token ends before the separator's first byte; for "ab  c" the space at 2 emits "ab",
      // the one at 3 emits nothing.
      if (start >= 0) tokens.push_back(text.substr(start, at - start));
      start = -1;
    } else if (start < 0) {
      start = at;
    }
  }
  // A token that runs to the end of the text has no separator to emit it.
  if (start >= 0) tokens.push_back(text.substr(start));
  return tokens;
}

void sort_tokens(Tokens& tokens) {
  std::sort(tokens.begin(), tokens.end(),
            [](std::string_view a, std::string_view b) { return compare_tokens(a, b) < 0; });
}

void remove_duplicates(Tokens& sorted) {
  sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
}

std::string join_tokens(std::span<const std::string_view> tokens) {
  // n tokens need n - 1 spaces; an empty list gives 0 instead of underflowing.
  std::size_t size = tokens.empty() ? 0 : tokens.size() - 1;
  for (const std::string_view token : tokens) size += token.size();
  std::string out;
  out.reserve(size);
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    if (i > 0) out += ' ';
    out += tokens[i];
  }
  return out;
}

std::string tokens_sort_key(std::string_view text) {
  Tokens tokens = split_tokens(text);
  sort_tokens(tokens);
  return join_tokens(tokens);
}

TokenSplit tokens_to_set_intersection_diff(std::string_view a, std::string_view b) {
  Tokens set_a = split_tokens(a);
  sort_tokens(set_a);
  remove_duplicates(set_a);
  Tokens set_b = split_tokens(b);
  sort_tokens(set_b);
  remove_duplicates(set_b);
  return split_sorted_sets<std::string_view>(set_a, set_b);
}

std::string build_token_set_strings_borrow(std::string_view text,
                                           std::span<const std::string_view> diff) {
  // For text "a b" and diff {"c"} this gives "a b c"; empty text gives "c" with no leading space.
  if (diff.empty()) return std::string(text);
  if (text.empty()) return join_tokens(diff);
  std::string out(text);
  out += ' ';
  out += join_tokens(diff);
  return out;
}

}  // namespace vantomir::fuzz
