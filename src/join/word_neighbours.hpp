// The words of the target vocabulary one deletion away from a word, for
// candidates whose only distinguishing word carries a typo that leaves few
// character n-grams intact (a transposition, a short word).
//
// Two words are neighbours when they differ and deleting at most one code
// point from each makes them equal: one is the other with a letter added
// or removed, or both differ in one place (a substitution, or a
// transposition of neighbouring letters).  A word longer than
// kMaxNeighbourLength code points has no neighbours (its n-grams find its
// targets).  The deletions of every term are kept under a 64-bit hash each,
// so that a word's neighbours come from one lookup per deletion.
#pragma once

#include <absl/container/flat_hash_map.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <algorithm>
#include <string_view>
#include <utility>
#include <vector>

#include "join/join_index.hpp"

namespace vantomir::join {

inline constexpr std::size_t kMaxNeighbourLength = 24;

// Whether two words are neighbours: they differ, their lengths differ by
// at most one, and deleting at most one element from each, leaving neither
// empty, makes them equal (an Indel distance of at most 2).
template <class T>
bool are_neighbours(std::span<const T> a, std::span<const T> b) {
  if (a.size() > b.size()) std::swap(a, b);
  if (b.size() - a.size() > 1 || b.size() < 2) return false;
  std::size_t front = 0;
  while (front < a.size() && a[front] == b[front]) ++front;
  if (a.size() < b.size()) {
    // a is b with one element deleted.
    return std::equal(a.begin() + static_cast<std::ptrdiff_t>(front), a.end(),
                      b.begin() + static_cast<std::ptrdiff_t>(front) + 1);
  }
  if (front == a.size()) return false;  // equal
  std::size_t back = a.size();
  while (a[back - 1] == b[back - 1]) --back;
  // a[front, back) and b[front, back) differ at both ends: one loses its
  // first element and the other its last.
  const auto n = static_cast<std::ptrdiff_t>(back - front);
  const auto ab = a.begin() + static_cast<std::ptrdiff_t>(front);
  const auto bb = b.begin() + static_cast<std::ptrdiff_t>(front);
  if (n == 1) return true;
  return std::equal(ab + 1, ab + n, bb) || std::equal(bb + 1, bb + n, ab);
}

class WordNeighbours {
 public:
  explicit WordNeighbours(const Bm25Index& words);

  // Appends to `out` the term ids of the neighbours of `word` (lower-case,
  // as the word index spells its terms), ascending, each once.
  // `points` is scratch.
  void find(std::string_view word, std::vector<std::uint32_t>& points,
            std::vector<std::uint32_t>& out) const;

 private:
  // Terms by the hash of the term itself or of one of its deletions,
  // grouped by hash: a hash's terms are terms_[begin, end).
  absl::flat_hash_map<std::uint64_t, std::pair<std::uint32_t, std::uint32_t>> groups_;
  std::vector<std::uint32_t> terms_;
};

}  // namespace vantomir::join
