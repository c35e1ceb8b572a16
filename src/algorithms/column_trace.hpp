// The column states of a bit-parallel scan, kept for a backtrace that walks
// the columns from the last to the first.
//
// A scan over a text of n elements has n + 1 column states of a few words
// per 64 pattern rows.  Two things keep their cost down:
//
// - A band.  When the caller knows that every cell the backtrace reads lies
//   within `band` diagonals of the main one (|row - column| <= band), each
//   column computes and keeps only the blocks of rows that meet the band.
//   A block that enters the band starts from the scan's initial state, and
//   the lowest computed block takes the scan's carry-in from below: both
//   stand for values no better than the true ones, so every cell whose
//   optimal paths stay inside the band (all cells within `band` of the
//   optimum) comes out exact.
// - Checkpoints.  When the kept states fit the memory budget they are simply
//   stored.  Otherwise the forward pass stores a checkpoint every K columns
//   (K about the square root of n) and only the last segment; an earlier
//   segment is recomputed from its checkpoint when the backtrace reaches
//   it.  Rows depend only on the rows below them (carries and shifts run
//   upward), so a segment is recomputed only up to the highest row the
//   backtrace can still visit there.  That costs at most one more pass and
//   keeps memory near 2 * sqrt(n) states.
//
// A Scan describes the recurrence:
//   static constexpr std::size_t kWordsPerBlock;  state words per 64 rows
//   std::size_t rows() const;                     pattern length, at least 1
//   void start(std::uint64_t* state, std::size_t end) const;   column 0, blocks [0, end)
//   void step(const std::uint64_t* in, std::size_t in_first, std::size_t in_end,
//             std::uint64_t* out, std::size_t out_first, std::size_t out_end,
//             T element) const;
//       the next column in blocks [out_first, out_end) from the previous one
//       held in blocks [in_first, in_end), in_first <= out_first; blocks at
//       or above in_end start from the initial state.  `out` may be `in`.
// A state holds its blocks from the lowest rows up, kWordsPerBlock words each.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace vantomir::algorithms {

// Column states stored whole up to this size; beyond it, checkpoints (a
// whole 10,000 x 10,000 Levenshtein matrix would take 25 MB).
inline constexpr std::size_t kColumnTraceBudget = std::size_t{8} << 20;

template <class Scan, class T>
class ColumnTrace {
 public:
  struct Column {
    const std::uint64_t* state;  // the state of block `first` onward
    std::size_t first;
  };

  ColumnTrace(const Scan& scan, std::span<const T> text, std::size_t band,
              std::size_t budget_bytes = kColumnTraceBudget)
      : scan_(scan), text_(text), rows_(scan.rows()), band_(std::min(band, text.size() + rows_)) {
    const std::size_t blocks = (rows_ + 63) / 64;
    stride_ = Scan::kWordsPerBlock * std::min(blocks, (2 * band_ + 1 + 63) / 64 + 1);
    const std::size_t n = text.size();
    const double full_bytes = (static_cast<double>(n) + 1) * static_cast<double>(stride_) * 8;
    span_ = full_bytes <= static_cast<double>(budget_bytes)
                ? std::max<std::size_t>(n, 1)
                : static_cast<std::size_t>(std::ceil(std::sqrt(static_cast<double>(n))));
    const std::size_t last_start = n == 0 ? 0 : (n - 1) / span_ * span_;
    // Every word is written before it is read: no zero-filling of what can
    // be tens of megabytes, and short inputs stay off the heap.
    if (last_start > 0) {
      checkpoints_ = std::make_unique_for_overwrite<std::uint64_t[]>(last_start / span_ * stride_);
    }
    const std::size_t buffer_words = (std::min(span_, n) + 1) * stride_;
    if (buffer_words <= kInlineWords) {
      buffer_ = inline_;
    } else {
      heap_ = std::make_unique_for_overwrite<std::uint64_t[]>(buffer_words);
      buffer_ = heap_.get();
    }

    std::uint64_t* state = buffer_;
    scan.start(state, end_block(0));
    for (std::size_t r = 0; r < last_start; ++r) {
      if (r % span_ == 0) std::copy_n(state, stride_, checkpoints_.get() + r / span_ * stride_);
      scan.step(state, first_block(r), end_block(r), state, first_block(r + 1), end_block(r + 1),
                text[r]);
    }
    for (std::size_t r = last_start; r < n; ++r, state += stride_) {
      scan.step(state, first_block(r), end_block(r), state + stride_, first_block(r + 1),
                end_block(r + 1), text[r]);
    }
    loaded_start_ = last_start;
  }

  ColumnTrace(const ColumnTrace&) = delete;  // may point into itself
  ColumnTrace& operator=(const ColumnTrace&) = delete;

  // The state after `r` text elements, exact in the band's blocks below
  // `limit`.  Columns are asked for from the last to the first, with
  // `limit` never growing; the state is valid until the next call.
  Column column(std::size_t r, std::size_t limit) {
    if (r < loaded_start_) load(r == 0 ? 0 : (r - 1) / span_, limit);
    return {buffer_ + (r - loaded_start_) * stride_, first_block(r)};
  }

 private:
  // The blocks holding rows max(1, r - band) .. min(rows, r + band).
  std::size_t first_block(std::size_t r) const { return r > band_ + 1 ? (r - band_ - 1) / 64 : 0; }
  std::size_t end_block(std::size_t r) const { return (std::min(rows_, r + band_) + 63) / 64; }

  void load(std::size_t segment, std::size_t limit) {
    const std::size_t start = segment * span_;
    const std::size_t end = std::min(start + span_, text_.size());
    std::uint64_t* state = buffer_;
    std::copy_n(checkpoints_.get() + segment * stride_, stride_, state);
    for (std::size_t r = start; r < end; ++r, state += stride_) {
      scan_.step(state, first_block(r), std::min(end_block(r), limit), state + stride_,
                 first_block(r + 1), std::min(end_block(r + 1), limit), text_[r]);
    }
    loaded_start_ = start;
  }

  const Scan& scan_;
  std::span<const T> text_;
  std::size_t rows_;
  std::size_t band_;
  std::size_t stride_;    // words per kept column
  std::size_t span_ = 1;  // columns per segment
  // The state at the start of every segment but the last.
  std::unique_ptr<std::uint64_t[]> checkpoints_;
  // The loaded segment's states, in `inline_` or `heap_`.
  static constexpr std::size_t kInlineWords = 512;
  std::uint64_t* buffer_ = nullptr;
  std::unique_ptr<std::uint64_t[]> heap_;
  std::uint64_t inline_[kInlineWords];
  std::size_t loaded_start_ = 0;
};

// Reads bit `row - 1` (word `which` of its block) of a column.
template <class Column>
bool row_bit(const Column& column, std::size_t per_block, std::size_t which, std::size_t row) {
  const std::size_t k = row - 1;
  return (column.state[per_block * (k / 64 - column.first) + which] >> (k % 64)) & 1;
}

}  // namespace vantomir::algorithms
