/*
 * Builds a deletion index over the word index's terms and answers neighbour queries from it. The
 * constructor hashes each term whole and with each single code point deleted, sorts and
 * deduplicates the (hash, term) pairs, then packs them so that `terms_` holds each hash's terms in
 * one run and `groups_` maps the hash to that run. `find` hashes the query word's variants the
 * same way and collects the terms of every matching run. Two words meet whenever one's whole form
 * equals one of the other's deletions, or they share a deletion.
 */
#include "join/word_neighbours.hpp"

#include <algorithm>
#include <limits>
#include <new>
#include <span>

#include "join/processed_texts.hpp"

namespace vantomir::join {

namespace {

// Spreads the bits of `h` by alternating xor-shifts and 64-bit multiplications, so that nearby
// inputs give unrelated hashes.
std::uint64_t mix(std::uint64_t h) {
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdULL;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ULL;
  h ^= h >> 33;
  return h;
}

// The hash of `points` without the code point at `skip` (none when skip
// is the size).
std::uint64_t hash_without(std::span<const std::uint32_t> points, std::size_t skip) {
  std::uint64_t h = 0x9e3779b97f4a7c15ULL;
  for (std::size_t i = 0; i < points.size(); ++i) {
    if (i != skip) h = mix(h ^ points[i]);
  }
  // Folds in the variant's length, so a whole word and an equal deletion of a longer word hash
  // alike: "ab" whole and "abc" without its "c" both hash two points with length 2.
  return mix(h ^ (points.size() - (skip < points.size() ? 1 : 0)));
}

// Calls visit(hash) for the word itself and each of its distinct
// deletions that is not empty.
template <class Visit>
void each_variant(std::span<const std::uint32_t> points, Visit&& visit) {
  visit(hash_without(points, points.size()));
  // A one-point word has only its whole form, since deleting its point would leave it empty.
  if (points.size() < 2) return;
  for (std::size_t i = 0; i < points.size(); ++i) {
    // Deleting either of two equal neighbours gives the same word.
    if (i > 0 && points[i] == points[i - 1]) continue;
    visit(hash_without(points, i));
  }
}

}  // namespace

WordNeighbours::WordNeighbours(const Bm25Index& words) {
  std::vector<std::pair<std::uint64_t, std::uint32_t>> entries;
  std::vector<std::uint32_t> points;
  const std::size_t count = words.num_terms();
  // Term ids are stored as 32-bit values, so a vocabulary that would not fit is refused.
  if (count >= std::numeric_limits<std::uint32_t>::max()) throw std::bad_alloc();
  for (std::size_t t = 0; t < count; ++t) {
    decode_code_points(words.spelling(static_cast<std::uint32_t>(t)), points);
    // Terms up to one point longer than the longest query word are kept, because a 25-point term
    // reaches a 24-point word by deleting one point.
    if (points.empty() || points.size() > kMaxNeighbourLength + 1) continue;
    each_variant(points, [&](std::uint64_t h) { entries.emplace_back(h, static_cast<std::uint32_t>(t)); });
  }
  std::sort(entries.begin(), entries.end());
  // Leaves each (hash, term) pair at most once, so no group repeats a term.
  entries.erase(std::unique(entries.begin(), entries.end()), entries.end());
  if (entries.size() >= std::numeric_limits<std::uint32_t>::max()) throw std::bad_alloc();
  terms_.reserve(entries.size());
  groups_.reserve(entries.size() / 2 + 1);
  // Sorting made equal hashes contiguous; each run [i, j) becomes one group, and its bounds index
  // `terms_` because terms are pushed in entry order.
  for (std::size_t i = 0; i < entries.size();) {
    std::size_t j = i;
    while (j < entries.size() && entries[j].first == entries[i].first) terms_.push_back(entries[j++].second);
    groups_.emplace(entries[i].first,
                    std::pair<std::uint32_t, std::uint32_t>(static_cast<std::uint32_t>(i),
                                                            static_cast<std::uint32_t>(j)));
    i = j;
  }
}

void WordNeighbours::find(std::string_view word, std::vector<std::uint32_t>& points,
                          std::vector<std::uint32_t>& out) const {
  decode_code_points(word, points);
  // Words that are empty or longer than kMaxNeighbourLength get no neighbours and leave `out`
  // unchanged.
  if (points.empty() || points.size() > kMaxNeighbourLength) return;
  const std::size_t start = out.size();
  each_variant(points, [&](std::uint64_t h) {
    const auto found = groups_.find(h);
    if (found == groups_.end()) return;
    out.insert(out.end(), terms_.begin() + found->second.first, terms_.begin() + found->second.second);
  });
  // Only the part appended by this call is sorted and deduplicated, so earlier contents of `out`
  // stay as they were, while a term reached through several variants appears once.
  std::sort(out.begin() + static_cast<std::ptrdiff_t>(start), out.end());
  out.erase(std::unique(out.begin() + static_cast<std::ptrdiff_t>(start), out.end()), out.end());
}

}  // namespace vantomir::join
