// Tokens of a text: maximal runs of characters without the Unicode
// White_Space property, ordered by their UTF-8 bytes.
#pragma once

#include <absl/container/inlined_vector.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace vantomir::fuzz {

// A list of tokens or item values; short lists live in place, so that
// scoring a pair of names allocates little.
template <class Token>
using TokenList = absl::InlinedVector<Token, 24>;

using Tokens = TokenList<std::string_view>;

// Three-way order of two tokens.  Most tokens already differ in their first
// byte, which is compared here without a library call.  (Tokens are never
// empty.)
inline int compare_tokens(std::string_view a, std::string_view b) {
  const auto x = static_cast<std::uint8_t>(a.front());
  const auto y = static_cast<std::uint8_t>(b.front());
  if (x != y) return x < y ? -1 : 1;
  return a.compare(b);
}
inline int compare_tokens(std::uint64_t a, std::uint64_t b) { return (a > b) - (a < b); }

// The tokens of `text` in text order, as views into it.
Tokens split_tokens(std::string_view text);

// Byte-wise order (the order of code points); equal tokens are identical,
// so the sort need not be stable.
void sort_tokens(Tokens& tokens);
// Sorted tokens become the sorted token set.
void remove_duplicates(Tokens& sorted);

// Tokens joined by single spaces.
std::string join_tokens(std::span<const std::string_view> tokens);

// The sorted tokens of `text`, joined by single spaces.
std::string tokens_sort_key(std::string_view text);

// Two sorted sets split into what both hold and what only one holds, each
// part sorted.  (Also used for sets of item values.)
template <class Token>
struct SetSplit {
  TokenList<Token> intersection;
  TokenList<Token> diff_ab;
  TokenList<Token> diff_ba;
};

template <class Token>
SetSplit<Token> split_sorted_sets(std::span<const Token> set_a, std::span<const Token> set_b) {
  SetSplit<Token> split;
  std::size_t i = 0, j = 0;
  while (i < set_a.size() && j < set_b.size()) {
    const int order = compare_tokens(set_a[i], set_b[j]);
    if (order == 0) {
      split.intersection.push_back(set_a[i]);
      ++i;
      ++j;
    } else if (order < 0) {
      split.diff_ab.push_back(set_a[i++]);
    } else {
      split.diff_ba.push_back(set_b[j++]);
    }
  }
  split.diff_ab.insert(split.diff_ab.end(), set_a.begin() + i, set_a.end());
  split.diff_ba.insert(split.diff_ba.end(), set_b.begin() + j, set_b.end());
  return split;
}

using TokenSplit = SetSplit<std::string_view>;

// The split of two texts' token sets.
TokenSplit tokens_to_set_intersection_diff(std::string_view a, std::string_view b);

// `text` and the tokens `diff` joined: `text` alone when `diff` is empty,
// the joined tokens alone when `text` is empty, else both with one space.
std::string build_token_set_strings_borrow(std::string_view text,
                                           std::span<const std::string_view> diff);

}  // namespace vantomir::fuzz
