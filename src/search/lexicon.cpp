#include "search/lexicon.hpp"

#include <algorithm>
#include <numeric>

#include "algorithms/common.hpp"
#include "algorithms/levenshtein_uniform.hpp"
#include "search/tokenise.hpp"

namespace vantomir::search {

namespace {

void decode(std::string_view text, std::vector<std::uint32_t>& out) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    if (*p < 0x80) {
      out.push_back(*p++);
      continue;
    }
    char32_t c;
    p += tokenise_detail::decode_utf8(p, end, c);
    out.push_back(static_cast<std::uint32_t>(c));
  }
}

// One bit per character class: a character of one term absent from the
// other sets a bit the other lacks, and each edit adds or removes at most
// one character, so more differing bits than edits rules a pair out.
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
    decode(vocabulary.term(t), decoded[t]);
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

std::vector<Expansion> Lexicon::within(std::string_view term, std::size_t budget) const {
  std::vector<Expansion> found;
  if (budget == 0 || ids_.empty()) return found;
  std::vector<std::uint32_t> query;
  decode(term, query);
  const std::uint64_t query_signature = signature(query);
  const std::size_t longest = by_length_.size() - 2;
  const std::size_t low = query.size() > budget ? query.size() - budget : 1;
  const std::size_t high = std::min(query.size() + budget, longest);
  if (low > high) return found;
  const std::span<const std::uint32_t> a(query);
  for (std::size_t i = by_length_[low]; i < by_length_[high + 1]; ++i) {
    const std::uint64_t s = signatures_[i];
    if (static_cast<std::size_t>(__builtin_popcountll(query_signature & ~s)) > budget ||
        static_cast<std::size_t>(__builtin_popcountll(s & ~query_signature)) > budget) {
      continue;
    }
    const std::span<const std::uint32_t> b(points_.data() + starts_[i],
                                           static_cast<std::size_t>(starts_[i + 1] - starts_[i]));
    const std::uint64_t d = algorithms::levenshtein_uniform(a, b, budget);
    if (d == algorithms::kExceeds || d == 0) continue;
    found.push_back({ids_[i], static_cast<std::uint32_t>(d)});
  }
  return found;
}

}  // namespace vantomir::search
