// A ranking of targets by a 32-bit float score, best first, equal scores in
// the order they were entered, NaN last.
//
// A join ranks every hit of every source element, thousands per element on
// record-linkage data, so the sort is a least-significant-digit radix sort
// of the scores' bits (three passes of at most 11 bits, a pass skipped when
// all keys share its digit) instead of comparisons.
#pragma once

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace vantomir::join {

class FloatRanking {
 public:
  struct Entry {
    std::uint32_t key;  // ascending key: best first
    std::uint32_t tgt;
  };

  void clear() { entries_.clear(); }
  void push(float score, std::uint32_t tgt) { entries_.push_back({key_of(score), tgt}); }
  std::size_t size() const { return entries_.size(); }
  const Entry& operator[](std::size_t r) const { return entries_[r]; }
  const std::vector<Entry>& entries() const { return entries_; }

  void sort() {
    const std::size_t n = entries_.size();
    if (n <= kInsertionLimit) {
      insertion_sort();
      return;
    }
    std::uint32_t counts[kPasses][kBuckets] = {};
    for (const Entry& e : entries_) {
      for (int p = 0; p < kPasses; ++p) ++counts[p][digit(e.key, p)];
    }
    buffer_.resize(n);
    for (int p = 0; p < kPasses; ++p) {
      std::uint32_t* count = counts[p];
      if (count[digit(entries_[0].key, p)] == n) continue;  // one digit for all
      std::uint32_t offset = 0;
      for (std::uint32_t& c : std::span(count, kBuckets)) offset += std::exchange(c, offset);
      for (const Entry& e : entries_) buffer_[count[digit(e.key, p)]++] = e;
      entries_.swap(buffer_);
    }
  }

 private:
  static constexpr int kPasses = 3;
  static constexpr int kDigitBits = 11;
  static constexpr std::size_t kBuckets = std::size_t{1} << kDigitBits;
  static constexpr std::size_t kInsertionLimit = 32;

  static std::uint32_t digit(std::uint32_t key, int pass) {
    return (key >> (pass * kDigitBits)) & (kBuckets - 1);
  }

  // Larger scores get smaller keys; both zeros share one key, every NaN the
  // largest.
  static std::uint32_t key_of(float score) {
    if (std::isnan(score)) return 0xFFFFFFFFu;
    if (score == 0.0f) score = 0.0f;
    const auto bits = std::bit_cast<std::uint32_t>(score);
    const std::uint32_t ascending = (bits & 0x80000000u) ? ~bits : bits | 0x80000000u;
    return ~ascending;
  }
  void insertion_sort() {
    for (std::size_t i = 1; i < entries_.size(); ++i) {
      const Entry e = entries_[i];
      std::size_t j = i;
      for (; j > 0 && entries_[j - 1].key > e.key; --j) entries_[j] = entries_[j - 1];
      entries_[j] = e;
    }
  }

  std::vector<Entry> entries_;
  std::vector<Entry> buffer_;
};

}  // namespace vantomir::join
