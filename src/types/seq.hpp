// Seq: a Python sequence argument converted for the kernels.
//
// Three forms: a byte sequence viewing the object's own buffer (bytes, and
// str whose characters are all ASCII), a code-point sequence (other str) and
// an item sequence (any other iterable: one-character strings as code points,
// unsigned integers as themselves, other items by their hash).
#pragma once

#include <Python.h>

#include <cstddef>
#include <cstdint>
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

  std::span<const std::uint8_t> bytes() const { return {view_, size_}; }
  std::span<const std::uint32_t> code_points() const { return code_points_; }
  std::span<const std::uint64_t> items() const { return items_; }

  // Calls f with the elements as a span of their own width.
  template <class F>
  decltype(auto) visit(F&& f) const {
    switch (form_) {
      case Form::bytes: return f(bytes());
      case Form::code_points: return f(code_points());
      case Form::items: break;
    }
    return f(items());
  }

  // Every element widened to 64 bits.
  std::vector<std::uint64_t> to_u64() const;
  // UTF-8 text: invalid bytes become U+FFFD, non-scalar code points are
  // skipped, an item sequence gives "".
  std::string to_string_lossy() const;

 private:
  friend Status extract_single(PyObject* object, Seq& out);

  Form form_ = Form::bytes;
  const std::uint8_t* view_ = nullptr;
  std::size_t size_ = 0;
  std::vector<std::uint32_t> code_points_;
  std::vector<std::uint64_t> items_;
};

// Converts one Python object.  `out` views the object's buffer when it is a
// byte sequence: the object must outlive every use of `out`.
Status extract_single(PyObject* object, Seq& out);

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

}  // namespace seq_detail

// Calls f(a, b) with both sequences in their common element width; the
// narrower of a mixed pair is widened into a temporary copy.
template <class F>
decltype(auto) with_common_width(const Seq& a, const Seq& b, F&& f) {
  return a.visit([&](auto left) -> decltype(auto) {
    return b.visit([&](auto right) -> decltype(auto) {
      using L = typename std::remove_cvref_t<decltype(left)>::element_type;
      using R = typename std::remove_cvref_t<decltype(right)>::element_type;
      if constexpr (std::is_same_v<L, R>) {
        return f(left, right);
      } else if constexpr (sizeof(L) > sizeof(R)) {
        const auto widened = seq_detail::widen<std::remove_const_t<L>>(right);
        return f(left, std::span<const std::remove_const_t<L>>(widened));
      } else {
        const auto widened = seq_detail::widen<std::remove_const_t<R>>(left);
        return f(std::span<const std::remove_const_t<R>>(widened), right);
      }
    });
  });
}

}  // namespace vantomir::types
