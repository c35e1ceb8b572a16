// The column states of a bit-parallel scan, kept for a backtrace that walks
// the columns from the last to the first.
//
// A scan over a text of n elements has n + 1 column states of a few words
// per 64 pattern positions.  When all of them fit the memory budget they are
// simply stored.  Otherwise the forward pass stores a checkpoint every K
// columns (K about the square root of n) and only the last segment; an
// earlier segment is recomputed from its checkpoint when the backtrace
// reaches it.  Rows depend only on the rows below them (carries and shifts
// run upward), so a segment is recomputed only up to the highest row the
// backtrace can still visit there.  That costs at most one more pass and
// keeps memory near 2 * sqrt(n) states.
//
// A Scan describes the recurrence:
//   static constexpr std::size_t kWordsPerBlock;  state words per 64 rows
//   std::size_t blocks() const;                   blocks of the whole pattern
//   void start(std::uint64_t* state, std::size_t blocks) const;   column 0
//   void step(const std::uint64_t* in, std::uint64_t* out, T element,
//             std::size_t blocks) const;          the next column (in may be out)
// A state lays out its blocks from the lowest rows up, so the state of the
// lowest `b` blocks is a prefix of the whole state.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace vantomir::algorithms {

// Column states stored whole up to this size; beyond it, checkpoints.
inline constexpr std::size_t kColumnTraceBudget = std::size_t{32} << 20;

template <class Scan, class T>
class ColumnTrace {
 public:
  ColumnTrace(const Scan& scan, std::span<const T> text,
              std::size_t budget_bytes = kColumnTraceBudget)
      : scan_(scan), text_(text), state_words_(Scan::kWordsPerBlock * scan.blocks()) {
    const std::size_t n = text.size();
    const double full_bytes = (static_cast<double>(n) + 1) * static_cast<double>(state_words_) * 8;
    span_ = full_bytes <= static_cast<double>(budget_bytes)
                ? std::max<std::size_t>(n, 1)
                : static_cast<std::size_t>(std::ceil(std::sqrt(static_cast<double>(n))));
    const std::size_t last_start = n == 0 ? 0 : (n - 1) / span_ * span_;
    // Every word is written before it is read: no zero-filling of what can
    // be tens of megabytes.
    checkpoints_ =
        std::make_unique_for_overwrite<std::uint64_t[]>(last_start / span_ * state_words_);
    buffer_ =
        std::make_unique_for_overwrite<std::uint64_t[]>((std::min(span_, n) + 1) * state_words_);

    const std::size_t blocks = scan.blocks();
    std::uint64_t* state = buffer_.get();
    scan.start(state, blocks);
    for (std::size_t r = 0; r < last_start; ++r) {
      if (r % span_ == 0) {
        std::copy_n(state, state_words_, checkpoints_.get() + r / span_ * state_words_);
      }
      scan.step(state, state, text[r], blocks);
    }
    for (std::size_t r = last_start; r < n; ++r, state += state_words_) {
      scan.step(state, state + state_words_, text[r], blocks);
    }
    loaded_start_ = last_start;
    stride_ = state_words_;
  }

  // The state after `r` text elements, exact in its lowest `blocks` blocks.
  // Columns are asked for from the last to the first, with `blocks` never
  // growing; the pointer is valid until the next call.
  const std::uint64_t* column(std::size_t r, std::size_t blocks) {
    if (r < loaded_start_) load(r == 0 ? 0 : (r - 1) / span_, blocks);
    return buffer_.get() + (r - loaded_start_) * stride_;
  }

 private:
  void load(std::size_t segment, std::size_t blocks) {
    const std::size_t start = segment * span_;
    const std::size_t end = std::min(start + span_, text_.size());
    stride_ = Scan::kWordsPerBlock * blocks;
    std::uint64_t* out = buffer_.get();
    std::copy_n(checkpoints_.get() + segment * state_words_, stride_, out);
    for (std::size_t r = start; r < end; ++r, out += stride_) {
      scan_.step(out, out + stride_, text_[r], blocks);
    }
    loaded_start_ = start;
  }

  const Scan& scan_;
  std::span<const T> text_;
  std::size_t state_words_;
  std::size_t span_ = 1;  // columns per segment
  // The state at the start of every segment but the last.
  std::unique_ptr<std::uint64_t[]> checkpoints_;
  // The loaded segment's states, `stride_` words each.
  std::unique_ptr<std::uint64_t[]> buffer_;
  std::size_t loaded_start_ = 0;
  std::size_t stride_ = 0;
};

}  // namespace vantomir::algorithms
