// The token ratios, written once for two kinds of token:
//
//  - TextTokens: the words of a text (runs without White_Space), ordered by
//    their bytes, joined by single spaces and compared as text;
//  - ValueTokens: the elements of a sequence of items, each one token,
//    ordered by value, joined without separator and compared element by
//    element.  A text or byte string facing a sequence of items is taken as
//    the sequence of its elements, so lists of items are never reduced to an
//    empty text (which would make any two lists alike).
//
// A kind's List holds sorted tokens (duplicates kept) or a sorted set.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fuzz/indel_score.hpp"
#include "fuzz/partial_ratio.hpp"
#include "fuzz/score.hpp"
#include "fuzz/text.hpp"
#include "fuzz/tokens.hpp"

namespace vantomir::fuzz {

struct TextTokens {
  using Input = std::string_view;
  using Token = std::string_view;
  using List = Tokens;
  using Joined = std::string;

  static List sorted(Input text) {
    List tokens = split_tokens(text);
    sort_tokens(tokens);
    return tokens;
  }
  static Joined join(std::span<const Token> tokens) { return join_tokens(tokens); }
  static Joined join_after(const Joined& text, std::span<const Token> diff) {
    return build_token_set_strings_borrow(text, diff);
  }
  static double ratio(const Joined& a, const Joined& b,
                      std::optional<double> cutoff = std::nullopt) {
    return indel_score_100(a, b, cutoff);
  }
  static double partial(const Joined& a, const Joined& b) { return partial_ratio_str(a, b); }
  // The ratio of `prefix` against a text that starts with it: their LCS is
  // the prefix itself.  Lengths count characters, which for ASCII text are
  // its bytes; other text goes to the kernel.
  static double prefix_ratio(const Joined& prefix, const Joined& whole) {
    if (!is_ascii(whole)) return ratio(prefix, whole);
    return score_from_distance(whole.size() - prefix.size(), prefix.size() + whole.size());
  }
};

struct ValueTokens {
  using Input = std::span<const std::uint64_t>;
  using Token = std::uint64_t;
  using List = std::vector<std::uint64_t>;
  using Joined = std::vector<std::uint64_t>;

  static List sorted(Input values) {
    List tokens(values.begin(), values.end());
    std::sort(tokens.begin(), tokens.end());
    return tokens;
  }
  static Joined join(std::span<const Token> tokens) { return Joined(tokens.begin(), tokens.end()); }
  static Joined join_after(const Joined& text, std::span<const Token> diff) {
    Joined out(text);
    out.insert(out.end(), diff.begin(), diff.end());
    return out;
  }
  static double ratio(const Joined& a, const Joined& b,
                      std::optional<double> cutoff = std::nullopt) {
    return 100.0 *
           indel_normalized_sim(std::span<const Token>(a), std::span<const Token>(b), cutoff);
  }
  static double partial(const Joined& a, const Joined& b) {
    return partial_ratio_score(std::span<const Token>(a), std::span<const Token>(b));
  }
  static double prefix_ratio(const Joined& prefix, const Joined& whole) {
    return score_from_distance(whole.size() - prefix.size(), prefix.size() + whole.size());
  }
};

template <class K>
using SplitOf = SetSplit<typename K::Token>;

template <class K>
typename K::List token_set_of(typename K::List sorted) {
  sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
  return sorted;
}

template <class K>
SplitOf<K> split_sorted(const typename K::List& sorted_a, const typename K::List& sorted_b) {
  const typename K::List set_a = token_set_of<K>(sorted_a);
  const typename K::List set_b = token_set_of<K>(sorted_b);
  return split_sorted_sets<typename K::Token>(set_a, set_b);
}

template <class K>
SplitOf<K> split_inputs(typename K::Input a, typename K::Input b) {
  return split_sorted<K>(K::sorted(a), K::sorted(b));
}

// The token set score; with `no_token_rule`, two inputs without tokens
// score 0 (otherwise they are two empty texts and score 100).  A comparison
// may be pruned to 0 below `floor`, a score the caller takes the larger of.
template <class K>
double token_set_score(const SplitOf<K>& split, bool no_token_rule,
                       std::optional<double> floor = std::nullopt) {
  const bool shared = !split.intersection.empty();
  if (!shared && split.diff_ab.empty() && split.diff_ba.empty()) return no_token_rule ? 0.0 : 100.0;
  // With nothing left over on one side, the shared part is that side's
  // combined string.
  if (shared && (split.diff_ab.empty() || split.diff_ba.empty())) return 100.0;
  const typename K::Joined sect = K::join(split.intersection);
  const typename K::Joined combined_ab = K::join_after(sect, split.diff_ab);
  const typename K::Joined combined_ba = K::join_after(sect, split.diff_ba);
  if (!shared) return K::ratio(combined_ab, combined_ba, floor);
  const double with_ab = K::prefix_ratio(sect, combined_ab);
  const double with_ba = K::prefix_ratio(sect, combined_ba);
  const double known = std::max(with_ab, with_ba);
  const double across = K::ratio(combined_ab, combined_ba, floor ? std::max(known, *floor) : known);
  return std::max(across, known);
}

// 100 with a shared token, 0 without any token, else the partial ratio of
// the two sides' leftover tokens.
template <class K>
double partial_token_set_score(const SplitOf<K>& split) {
  if (!split.intersection.empty()) return 100.0;
  if (split.diff_ab.empty() && split.diff_ba.empty()) return 0.0;
  return K::partial(K::join(split.diff_ab), K::join(split.diff_ba));
}

template <class K>
double token_sort_ratio(typename K::Input a, typename K::Input b) {
  return K::ratio(K::join(K::sorted(a)), K::join(K::sorted(b)));
}

template <class K>
double token_set_ratio(typename K::Input a, typename K::Input b) {
  return token_set_score<K>(split_inputs<K>(a, b), true);
}

template <class K>
double token_ratio(typename K::Input a, typename K::Input b) {
  const typename K::List sorted_a = K::sorted(a);
  const typename K::List sorted_b = K::sorted(b);
  const double sort = K::ratio(K::join(sorted_a), K::join(sorted_b));
  if (sort == 100.0) return sort;
  return std::max(sort, token_set_score<K>(split_sorted<K>(sorted_a, sorted_b), false, sort));
}

template <class K>
double partial_token_sort_ratio(typename K::Input a, typename K::Input b) {
  return K::partial(K::join(K::sorted(a)), K::join(K::sorted(b)));
}

template <class K>
double partial_token_set_ratio(typename K::Input a, typename K::Input b) {
  return partial_token_set_score<K>(split_inputs<K>(a, b));
}

template <class K>
double partial_token_ratio(typename K::Input a, typename K::Input b) {
  const typename K::List sorted_a = K::sorted(a);
  const typename K::List sorted_b = K::sorted(b);
  const double set = partial_token_set_score<K>(split_sorted<K>(sorted_a, sorted_b));
  if (set == 100.0) return set;
  return std::max(K::partial(K::join(sorted_a), K::join(sorted_b)), set);
}

// The text form of the set score of the partial token scorers.
inline double partial_token_set_score(std::string_view a, std::string_view b) {
  return partial_token_set_ratio<TextTokens>(a, b);
}

}  // namespace vantomir::fuzz
