#include "search/lexicon.hpp"

#include <algorithm>
#include <numeric>

#include "algorithms/common.hpp"
#include "algorithms/osa.hpp"
#include "search/tokenise.hpp"

namespace vantomir::search {

namespace {

using tokenise_detail::decode_code_points;

// One bit per character class: a character of one term absent from the
// other sets a bit the other lacks, and each edit adds or removes at most
// one character (a swap none), so more differing bits than edits rules a
// pair out.
std::uint64_t signature(std::span<const std::uint32_t> points) {
  std::uint64_t bits = 0;
  for (const std::uint32_t c : points) {
    bits |= std::uint64_t{1} << ((c * 0x9E3779B1u) >> 26);
  }
  return bits;
}

// One bit per class of neighbouring pairs of characters, the term padded
// with a mark at either end ("ab" has the pairs ^a, ab, b$).  An edit
// breaks at most three pairs of either term (a swap of b and c in abcd
// breaks ab, bc and cd) and makes as many, so more than three differing
// bits per edit rule a pair out; unlike the characters' signature, this one
// sees their order.
std::uint64_t pair_signature(std::span<const std::uint32_t> points) {
  constexpr std::uint32_t kStart = 0x110000;  // past the last code point
  constexpr std::uint32_t kEnd = 0x110001;
  std::uint64_t bits = 0;
  std::uint32_t previous = kStart;
  const auto mark = [&](std::uint32_t next) {
    const std::uint64_t key = (std::uint64_t{previous} << 21 | next) * 0x9E3779B97F4A7C15ull;
    bits |= std::uint64_t{1} << (key >> 58);
    previous = next;
  };
  for (const std::uint32_t c : points) mark(c);
  mark(kEnd);
  return bits;
}

}  // namespace

Lexicon::Lexicon(const Vocabulary& vocabulary, std::span<const std::uint64_t> frequencies) {
  const std::size_t count = vocabulary.size();
  std::vector<std::vector<std::uint32_t>> decoded(count);
  std::size_t longest = 0;
  for (std::uint32_t t = 0; t < count; ++t) {
    decode_code_points(vocabulary.term(t), decoded[t]);
    longest = std::max(longest, decoded[t].size());
  }
  ids_.resize(count);
  std::iota(ids_.begin(), ids_.end(), 0u);
  std::stable_sort(ids_.begin(), ids_.end(), [&](std::uint32_t a, std::uint32_t b) {
    return decoded[a].size() < decoded[b].size();
  });
  // by_length_[l]: the first term of length l or more, for l up to longest + 1.
  by_length_.assign(longest + 2, count);
  for (std::size_t i = count; i-- > 0;) by_length_[decoded[ids_[i]].size()] = i;
  for (std::size_t l = longest; l-- > 0;) by_length_[l] = std::min(by_length_[l], by_length_[l + 1]);
  most_frequent_by_length_.assign(longest + 1, 0);
  for (std::uint32_t t = 0; t < count; ++t) {
    std::uint64_t& most = most_frequent_by_length_[decoded[t].size()];
    most = std::max(most, frequencies[t]);
  }
  starts_.reserve(count + 1);
  signatures_.reserve(count);
  pair_signatures_.reserve(count);
  for (const std::uint32_t t : ids_) {
    starts_.push_back(points_.size());
    points_.insert(points_.end(), decoded[t].begin(), decoded[t].end());
    signatures_.push_back(signature(decoded[t]));
    pair_signatures_.push_back(pair_signature(decoded[t]));
  }
  starts_.push_back(points_.size());
  // The signatures again, sliced by bit: per class of characters, which
  // terms hold it, 64 terms to a word.
  blocks_ = (count + 63) / 64;
  slices_.assign(64 * blocks_, 0);
  for (std::size_t i = 0; i < count; ++i) {
    for (std::uint64_t bits = signatures_[i]; bits != 0; bits &= bits - 1) {
      const auto bit = static_cast<std::size_t>(__builtin_ctzll(bits));
      slices_[bit * blocks_ + i / 64] |= std::uint64_t{1} << (i % 64);
      ++holders_[bit];
    }
  }
}

namespace {

// The query term's pattern masks, built once per term: bit i of mask(c) is
// set when the term's i-th character is c.
class QueryMasks {
 public:
  explicit QueryMasks(std::span<const std::uint32_t> term) {
    for (std::size_t i = 0; i < term.size(); ++i) {
      const std::uint64_t bit = std::uint64_t{1} << i;
      const std::uint32_t c = term[i];
      if (c < 128) {
        ascii_[c] |= bit;
        continue;
      }
      bool found = false;
      for (auto& [key, mask] : other_) {
        if (key == c) {
          mask |= bit;
          found = true;
        }
      }
      if (!found) other_.emplace_back(c, bit);
    }
  }
  std::uint64_t operator()(std::uint32_t c) const {
    if (c < 128) return ascii_[c];
    for (const auto& [key, mask] : other_) {
      if (key == c) return mask;
    }
    return 0;
  }

 private:
  std::uint64_t ascii_[128] = {};
  std::vector<std::pair<std::uint32_t, std::uint64_t>> other_;
};

// Optimal string alignment distance of the term behind `masks` (m
// characters, 1 to 64) and `text`, or budget + 1 once it cannot end within
// the budget: the bit-parallel recurrence of Myers and Hyyro with Hyyro's
// term for swaps of neighbours (see algorithms/osa.hpp), one word per text
// character.
std::size_t bounded_distance(const QueryMasks& masks, std::size_t m,
                             std::span<const std::uint32_t> text, std::size_t budget) {
  std::uint64_t vp = ~std::uint64_t{0};
  std::uint64_t vn = 0;
  std::uint64_t d0 = ~std::uint64_t{0};  // no swap ends in the first column
  std::uint64_t pm_prev = 0;
  std::size_t score = m;
  const std::uint64_t last = std::uint64_t{1} << (m - 1);
  const std::size_t n = text.size();
  for (std::size_t j = 0; j < n; ++j) {
    const std::uint64_t pm = masks(text[j]);
    const std::uint64_t tr = ((~d0 & pm) << 1) & pm_prev;
    d0 = (((pm & vp) + vp) ^ vp) | pm | vn | tr;
    std::uint64_t hp = vn | ~(d0 | vp);
    const std::uint64_t hn = d0 & vp;
    score += (hp & last) != 0;
    score -= (hn & last) != 0;
    hp = (hp << 1) | 1;
    vp = (hn << 1) | ~(d0 | hp);
    vn = hp & d0;
    pm_prev = pm;
    // Each remaining character lowers the score by one at most.
    if (score > budget + (n - 1 - j)) return budget + 1;
  }
  return score;
}

// A population count without the library call a build for every x86-64
// makes of one.
inline unsigned bit_count(std::uint64_t x) {
  x -= (x >> 1) & 0x5555555555555555ull;
  x = (x & 0x3333333333333333ull) + ((x >> 2) & 0x3333333333333333ull);
  x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Full;
  return static_cast<unsigned>((x * 0x0101010101010101ull) >> 56);
}

// Clears the lowest `steps` set bits.
inline std::uint64_t clear_lowest(std::uint64_t bits, std::size_t steps) {
  for (std::size_t step = 0; step < steps; ++step) bits &= bits - 1;
  return bits;
}

}  // namespace

template <std::size_t Lost, class Visit>
void Lexicon::scan(std::size_t begin, std::size_t end, std::span<const std::uint32_t> query_bits,
                   std::size_t gained, std::uint64_t query_signature, Visit&& visit) const {
  if (begin >= end) return;
  const std::size_t first = begin / 64;
  const std::size_t last = (end - 1) / 64;
  for (std::size_t block = first; block <= last; ++block) {
    std::uint64_t range = ~std::uint64_t{0};
    if (block == first) range &= ~std::uint64_t{0} << (begin % 64);
    if (block == last && end % 64 != 0) range &= (std::uint64_t{1} << (end % 64)) - 1;
    // absent[k]: the terms lacking more than k of the query's classes, 64
    // at a time.
    std::uint64_t absent[Lost + 1] = {};
    for (const std::uint32_t bit : query_bits) {
      const std::uint64_t lacking = ~slices_[bit * blocks_ + block];
      for (std::size_t k = Lost; k > 0; --k) absent[k] |= absent[k - 1] & lacking;
      absent[0] |= lacking;
      if ((absent[Lost] & range) == range) break;
    }
    for (std::uint64_t passed = range & ~absent[Lost]; passed != 0; passed &= passed - 1) {
      const std::size_t i = block * 64 + static_cast<std::size_t>(__builtin_ctzll(passed));
      // Term classes absent from the query: one per edit at most.
      if (clear_lowest(signatures_[i] & ~query_signature, gained) == 0) visit(i);
    }
  }
}

std::vector<Expansion> Lexicon::within(std::string_view term, std::size_t budget,
                                       std::uint64_t floor) const {
  std::vector<Expansion> found;
  if (budget == 0 || ids_.empty()) return found;
  budget = std::min<std::size_t>(budget, 2);  // Fuzziness offers no more
  std::vector<std::uint32_t> query;
  decode_code_points(term, query);
  const std::uint64_t query_signature = signature(query);
  const std::size_t longest = by_length_.size() - 2;
  const std::size_t low = query.size() > budget ? query.size() - budget : 1;
  const std::size_t high = std::min(query.size() + budget, longest);
  if (low > high) return found;
  const std::span<const std::uint32_t> a(query);
  const bool short_term = !query.empty() && query.size() <= 64;
  const QueryMasks masks(short_term ? a : std::span<const std::uint32_t>{});
  const std::uint64_t query_pairs = pair_signature(query);
  // The query's classes of characters, those the fewest terms hold first:
  // their absence rules most terms out soonest.
  std::vector<std::uint32_t> query_bits;
  for (std::uint64_t bits = query_signature; bits != 0; bits &= bits - 1) {
    query_bits.push_back(static_cast<std::uint32_t>(__builtin_ctzll(bits)));
  }
  std::sort(query_bits.begin(), query_bits.end(), [&](std::uint32_t a, std::uint32_t b) {
    return holders_[a] != holders_[b] ? holders_[a] < holders_[b] : a < b;
  });
  for (std::size_t length = low; length <= high; ++length) {
    if (most_frequent_by_length_[length] <= floor) continue;
    // Terms longer by g need g insertions, which leave every character and
    // all but one pair per insertion of the query term in place (shorter
    // ones the same with deletions); the rest of the budget may break up to
    // one character and three pairs on either side per edit.
    const std::size_t longer = length > query.size() ? length - query.size() : 0;
    const std::size_t shorter = length < query.size() ? query.size() - length : 0;
    const std::size_t rest = budget - longer - shorter;
    const std::size_t lost = rest + shorter;     // query characters absent from the term
    const std::size_t gained = rest + longer;    // term characters absent from the query
    const std::size_t lost_pairs = 3 * rest + longer + 2 * shorter;
    const std::size_t gained_pairs = 3 * rest + 2 * longer + shorter;
    const auto check = [&](std::size_t i) {
      const std::uint64_t pairs = pair_signatures_[i];
      if (bit_count(query_pairs & ~pairs) > lost_pairs ||
          bit_count(pairs & ~query_pairs) > gained_pairs) {
        return;
      }
      const std::span<const std::uint32_t> b(points_.data() + starts_[i],
                                             static_cast<std::size_t>(starts_[i + 1] - starts_[i]));
      std::size_t d;
      if (short_term) {
        d = bounded_distance(masks, query.size(), b, budget);
      } else {
        const std::uint64_t bounded = algorithms::osa_distance(a, b, budget);
        d = bounded == algorithms::kExceeds ? budget + 1 : static_cast<std::size_t>(bounded);
      }
      if (d > budget || d == 0) return;
      found.push_back({ids_[i], static_cast<std::uint32_t>(d)});
    };
    const std::size_t begin = by_length_[length];
    const std::size_t end = by_length_[length + 1];
    // Budgets are at most 2 edits (see Fuzziness).
    if (lost == 0) {
      scan<0>(begin, end, query_bits, gained, query_signature, check);
    } else if (lost == 1) {
      scan<1>(begin, end, query_bits, gained, query_signature, check);
    } else {
      scan<2>(begin, end, query_bits, gained, query_signature, check);
    }
  }
  return found;
}

}  // namespace vantomir::search
