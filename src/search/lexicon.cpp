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

}  // namespace

Lexicon::Lexicon(const Vocabulary& vocabulary) {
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
  starts_.reserve(count + 1);
  signatures_.reserve(count);
  for (const std::uint32_t t : ids_) {
    starts_.push_back(points_.size());
    points_.insert(points_.end(), decoded[t].begin(), decoded[t].end());
    signatures_.push_back(signature(decoded[t]));
  }
  starts_.push_back(points_.size());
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

}  // namespace

std::vector<Expansion> Lexicon::within(std::string_view term, std::size_t budget) const {
  std::vector<Expansion> found;
  if (budget == 0 || ids_.empty()) return found;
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
  for (std::size_t i = by_length_[low]; i < by_length_[high + 1]; ++i) {
    const std::uint64_t s = signatures_[i];
    if (static_cast<std::size_t>(__builtin_popcountll(query_signature & ~s)) > budget ||
        static_cast<std::size_t>(__builtin_popcountll(s & ~query_signature)) > budget) {
      continue;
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
    if (d > budget || d == 0) continue;
    found.push_back({ids_[i], static_cast<std::uint32_t>(d)});
  }
  return found;
}

}  // namespace vantomir::search
