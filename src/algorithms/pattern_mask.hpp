// Pattern masks: for each value, the set of positions where it occurs in the
// pattern, as bit vectors, so that a text can be scanned a word of pattern
// positions at a time.
#pragma once

#include <absl/container/flat_hash_map.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace vantomir::algorithms {

// Masks of values 256 and above for a pattern of at most 64 elements.  A
// few distinct keys are searched in a small array; past that, an
// open-addressing table (large enough for 64 keys, at most half full) is
// filled, so a short non-Latin pattern never pays for clearing it.
class WideMaskTable {
 public:
  void clear() { count_ = 0; }

  void add(std::uint64_t key, std::uint64_t bit) {
    for (std::size_t i = 0; i < count_; ++i) {
      if (keys_[i] == key) {
        masks_[i] |= bit;
        if (count_ > kLinear) slots_[find(key)].mask |= bit;
        return;
      }
    }
    keys_[count_] = key;
    masks_[count_] = bit;
    ++count_;
    if (count_ == kLinear + 1) {
      for (auto& slot : slots_) slot = Slot{};
      for (std::size_t i = 0; i < count_; ++i) slots_[find(keys_[i])] = Slot{keys_[i], masks_[i]};
    } else if (count_ > kLinear + 1) {
      slots_[find(key)] = Slot{key, bit};
    }
  }

  std::uint64_t get(std::uint64_t key) const {
    if (count_ <= kLinear) {
      for (std::size_t i = 0; i < count_; ++i) {
        if (keys_[i] == key) return masks_[i];
      }
      return 0;
    }
    return slots_[find(key)].mask;
  }

 private:
  struct Slot {
    std::uint64_t key = 0;
    std::uint64_t mask = 0;  // zero marks a free slot: a present key has a bit
  };
  static constexpr std::size_t kLinear = 8;
  static constexpr std::size_t kKeys = 64;
  static constexpr std::size_t kSlots = 128;

  std::size_t find(std::uint64_t key) const {
    std::size_t i = static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ULL) >> 57);
    while (slots_[i].mask != 0 && slots_[i].key != key) i = (i + 1) % kSlots;
    return i;
  }

  std::size_t count_ = 0;
  std::uint64_t keys_[kKeys];
  std::uint64_t masks_[kKeys];
  Slot slots_[kSlots];
};

// Single-word pattern masks (pattern length 1 .. 64).
//
// The 256-entry table is not cleared as a whole: `build` writes exactly the
// entries that the pattern and the given text will read, which for short
// inputs is far cheaper than clearing 2 KiB on every call.
template <class T>
class PatternMask64 {
 public:
  // Masks of `pattern`, readable for every element of `text`.
  void build(std::span<const T> pattern, std::span<const T> text) {
    for (const T c : text) {
      if (fits_byte_table(c)) table_[c] = 0;
    }
    for (const T c : pattern) {
      if (fits_byte_table(c)) table_[c] = 0;
    }
    add_positions(pattern);
  }

  // Masks of `pattern`, readable for any value.
  void build_full(std::span<const T> pattern) {
    for (auto& entry : table_) entry = 0;
    if constexpr (sizeof(T) > 1) wide_.clear();
    add_positions(pattern);
  }

  std::uint64_t get(T value) const {
    if (fits_byte_table(value)) return table_[value];
    if constexpr (sizeof(T) > 1) return wide_.get(value);
    return 0;
  }

  const std::uint64_t* table() const { return table_; }

 private:

  void add_positions(std::span<const T> pattern) {
    std::uint64_t bit = 1;
    for (const T c : pattern) {
      if (fits_byte_table(c)) {
        table_[c] |= bit;
      } else if constexpr (sizeof(T) > 1) {
        wide_.add(c, bit);
      }
      bit <<= 1;
    }
  }

  std::uint64_t table_[256];
  struct Empty {};
  [[no_unique_address]] std::conditional_t<(sizeof(T) > 1), WideMaskTable, Empty> wide_;
};

// Multi-word pattern masks (pattern length above 64): `words` blocks of 64
// positions per value.  Values below 256 live in a dense table.  Wider values
// are kept as their non-zero blocks only, since a pattern can hold as many
// distinct wide values as elements and a dense row each would need memory
// quadratic in its length; their rows are assembled on lookup.
template <class T>
class PatternMaskMulti {
 public:
  explicit PatternMaskMulti(std::span<const T> pattern)
      : words_((pattern.size() + 63) / 64), dense_(256 * words_, 0), zeros_(words_, 0) {
    std::vector<std::pair<std::uint64_t, std::size_t>> wide;  // (value, position)
    for (std::size_t i = 0; i < pattern.size(); ++i) {
      const T c = pattern[i];
      if (c < 256) {
        dense_[static_cast<std::size_t>(c) * words_ + i / 64] |= std::uint64_t{1} << (i % 64);
      } else {
        wide.emplace_back(static_cast<std::uint64_t>(c), i);
      }
    }
    if (wide.empty()) return;
    std::sort(wide.begin(), wide.end());
    for (std::size_t k = 0; k < wide.size();) {
      const std::uint64_t value = wide[k].first;
      const std::size_t begin = wide_blocks_.size();
      for (; k < wide.size() && wide[k].first == value; ++k) {
        const std::size_t block = wide[k].second / 64;
        const std::uint64_t bit = std::uint64_t{1} << (wide[k].second % 64);
        if (wide_blocks_.size() > begin && wide_blocks_.back().block == block) {
          wide_blocks_.back().mask |= bit;
        } else {
          wide_blocks_.push_back({block, bit});
        }
      }
      wide_index_.emplace(value, Range{begin, wide_blocks_.size()});
    }
    for (auto& row : rows_) row.assign(words_, 0);
  }

  std::size_t words() const { return words_; }

  // The `words` blocks of `value`.  A wide value's row is assembled in one
  // of two scratch rows, so a returned pointer stays valid until two more
  // lookups (enough for a scan that keeps the previous element's row).
  const std::uint64_t* get(T value) const {
    if (value < 256) return &dense_[static_cast<std::size_t>(value) * words_];
    if constexpr (sizeof(T) > 1) {
      if (!wide_index_.empty()) {
        const auto it = wide_index_.find(static_cast<std::uint64_t>(value));
        if (it != wide_index_.end()) return assemble(it->second);
      }
    }
    return zeros_.data();
  }

 private:
  struct Block {
    std::size_t block;
    std::uint64_t mask;
  };
  struct Range {
    std::size_t begin = 0;
    std::size_t end = 0;
  };

  const std::uint64_t* assemble(Range range) const {
    turn_ ^= 1;
    std::vector<std::uint64_t>& row = rows_[turn_];
    for (std::size_t k = filled_[turn_].begin; k < filled_[turn_].end; ++k) {
      row[wide_blocks_[k].block] = 0;
    }
    for (std::size_t k = range.begin; k < range.end; ++k) {
      row[wide_blocks_[k].block] = wide_blocks_[k].mask;
    }
    filled_[turn_] = range;
    return row.data();
  }

  std::size_t words_;
  std::vector<std::uint64_t> dense_;
  std::vector<std::uint64_t> zeros_;
  absl::flat_hash_map<std::uint64_t, Range> wide_index_;
  std::vector<Block> wide_blocks_;  // per wide value, its non-zero blocks in order
  mutable std::vector<std::uint64_t> rows_[2];
  mutable Range filled_[2];
  mutable unsigned turn_ = 0;
};

}  // namespace vantomir::algorithms
