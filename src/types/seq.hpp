// Seq: a Python sequence argument converted for the kernels.
//
// Three forms: a byte sequence viewing the object's own buffer (bytes, and
// str whose characters are all ASCII), a code-point sequence (other str) and
// an item sequence (any other iterable: one-character strings as code points,
// unsigned integers as themselves, other items by their hash).
#pragma once

#include <Python.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "frame/convert.hpp"
#include "frame/error.hpp"
#include "frame/ref.hpp"

namespace vantomir::types {

using frame::Status;

class Seq {
 public:
  enum class Form : unsigned char { bytes, code_points, items };

  Form form() const { return form_; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  // Calls f with the elements as a span of their storage width: 8 bits for
  // bytes and for text of code points below 256 (viewed in place), 32 bits
  // for other text, 64 bits for items.  Equal elements compare equal in any
  // width, so the storage never changes a result.
  template <class F>
  decltype(auto) visit(F&& f) const {
    switch (storage_) {
      case Storage::narrow: return f(std::span<const std::uint8_t>(narrow_, size_));
      case Storage::wide: return f(std::span<const std::uint32_t>(wide_, size_));
      case Storage::ucs2: {
        // Only sequences converted for the linear kernels hold 16-bit text.
        const std::vector<std::uint32_t> widened(ucs2_, ucs2_ + size_);
        return f(std::span<const std::uint32_t>(widened));
      }
      case Storage::items: break;
    }
    return f(std::span<const std::uint64_t>(items_));
  }

  // As visit, with 16-bit text (extract_single with `keep_ucs2`) as a span
  // of 16-bit elements instead of a widened copy: for kernels that read
  // each element once.
  template <class F>
  decltype(auto) visit_linear(F&& f) const {
    if (storage_ == Storage::ucs2) return f(std::span<const std::uint16_t>(ucs2_, size_));
    return visit(std::forward<F>(f));
  }

  // Every element widened to 64 bits.
  std::vector<std::uint64_t> to_u64() const;
  // UTF-8 text: invalid bytes become U+FFFD, non-scalar code points are
  // skipped, an item sequence gives "".
  std::string to_string_lossy() const;

  Seq() = default;
  // A byte sequence viewing `bytes`, which must outlive it.
  explicit Seq(std::span<const std::uint8_t> bytes)
      : size_(bytes.size()), narrow_(bytes.data()) {}
  // A code-point sequence viewing `code_points`, which must outlive it.
  explicit Seq(std::span<const std::uint32_t> code_points)
      : form_(Form::code_points), storage_(Storage::wide), size_(code_points.size()),
        wide_(code_points.data()) {}
  Seq(const Seq&) = delete;
  Seq& operator=(const Seq&) = delete;

 private:
  friend Status extract_single(PyObject* object, Seq& out, bool keep_ucs2);
  enum class Storage : unsigned char { narrow, ucs2, wide, items };
  // Short texts of wider characters are copied here instead of the heap.
  static constexpr std::size_t kInlineCodePoints = 64;

  Form form_ = Form::bytes;
  Storage storage_ = Storage::narrow;
  std::size_t size_ = 0;
  const std::uint8_t* narrow_ = nullptr;
  const std::uint32_t* wide_ = nullptr;
  const std::uint16_t* ucs2_ = nullptr;
  std::uint32_t inline_code_points_[kInlineCodePoints];
  std::unique_ptr<std::uint32_t[]> code_points_;  // longer texts; filled without zeroing first
  std::vector<std::uint64_t> items_;
};

// Converts one Python object.  `out` views the object's buffer when it is a
// byte sequence or text of 1- or 4-byte characters: the object must outlive
// every use of `out`.  Text of 2-byte characters is widened to code points,
// or with `keep_ucs2` viewed in place too (then read it through
// visit_linear).
Status extract_single(PyObject* object, Seq& out, bool keep_ucs2 = false);

// The missing-value test: None, NaN, or an object whose str() is "<NA>".
bool is_none(PyObject* object);

// The two inputs after the processor; borrowed originals when there is none.
struct Processed {
  PyObject* first = nullptr;
  PyObject* second = nullptr;
  frame::Ref owned_first;
  frame::Ref owned_second;
};
Status get_processed_args(PyObject* s1, PyObject* s2, PyObject* processor, Processed& out);

// True when every byte is below 0x80, testing 32 bytes per step.
bool is_ascii(std::span<const std::uint8_t> data);

namespace seq_detail {

template <class Wide, class Narrow>
std::vector<Wide> widen(std::span<const Narrow> narrow) {
  return std::vector<Wide>(narrow.begin(), narrow.end());
}

// Short sequences are widened on the stack rather than the heap.
inline constexpr std::size_t kStackWidened = 64;

// g(narrow widened to Wide), in a temporary copy.
template <class Wide, class Narrow, class G>
decltype(auto) widened(std::span<const Narrow> narrow, G&& g) {
  if (narrow.size() <= kStackWidened) {
    Wide buffer[kStackWidened];
    std::copy(narrow.begin(), narrow.end(), buffer);
    return g(std::span<const Wide>(buffer, narrow.size()));
  }
  const auto copy = widen<Wide>(narrow);
  return g(std::span<const Wide>(copy));
}

// f(left, right) with the narrower of a mixed pair widened into a
// temporary copy.
template <class F, class Left, class Right>
decltype(auto) in_common_width(Left left, Right right, F& f) {
  using L = typename Left::element_type;
  using R = typename Right::element_type;
  if constexpr (std::is_same_v<L, R>) {
    return f(left, right);
  } else if constexpr (sizeof(L) > sizeof(R)) {
    return widened<std::remove_const_t<L>>(
        right, [&](auto wide) -> decltype(auto) { return f(left, wide); });
  } else {
    return widened<std::remove_const_t<R>>(
        left, [&](auto wide) -> decltype(auto) { return f(wide, right); });
  }
}

}  // namespace seq_detail

// As with_common_width, through visit_linear: two 16-bit texts are read in
// place.
template <class F>
decltype(auto) with_common_width_linear(const Seq& a, const Seq& b, F&& f) {
  return a.visit_linear([&](auto left) -> decltype(auto) {
    return b.visit_linear(
        [&](auto right) -> decltype(auto) { return seq_detail::in_common_width(left, right, f); });
  });
}

// Calls f(a, b) with both sequences in their common element width; the
// narrower of a mixed pair is widened into a temporary copy.
template <class F>
decltype(auto) with_common_width(const Seq& a, const Seq& b, F&& f) {
  return a.visit([&](auto left) -> decltype(auto) {
    return b.visit(
        [&](auto right) -> decltype(auto) { return seq_detail::in_common_width(left, right, f); });
  });
}

}  // namespace vantomir::types
