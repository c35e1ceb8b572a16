#include "fuzz/partial_ratio.hpp"

#include <string_view>

namespace vantomir::fuzz {

double partial_ratio_ascii_fast(std::span<const std::uint8_t> needle,
                                std::span<const std::uint8_t> haystack) {
  if (needle.empty()) return haystack.empty() ? 100.0 : 0.0;
  if (haystack.size() < needle.size()) return 0.0;
  const std::string_view n(reinterpret_cast<const char*>(needle.data()), needle.size());
  const std::string_view h(reinterpret_cast<const char*>(haystack.data()), haystack.size());
  if (h.find(n) != std::string_view::npos) return 100.0;
  return partial_detail::search(needle, haystack, false).score;
}

double partial_ratio_vecs(const types::Seq& a, const types::Seq& b) {
  const bool bytes = a.form() == types::Seq::Form::bytes && b.form() == types::Seq::Form::bytes;
  const bool short_needle = std::min(a.size(), b.size()) <= 64;
  return types::with_common_width(a, b, [&](auto x, auto y) -> double {
    using T = typename decltype(x)::element_type;
    if constexpr (sizeof(T) == 1) {
      if (bytes && short_needle) {
        return x.size() <= y.size() ? partial_ratio_ascii_fast(x, y)
                                    : partial_ratio_ascii_fast(y, x);
      }
    }
    return partial_ratio_both_ways(x, y);
  });
}

double partial_ratio_bytes(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b,
                           std::optional<double> cutoff) {
  if (a.empty() || b.empty()) return 0.0;
  double score;
  if (b.size() >= a.size() && a.size() <= 64) {
    score = partial_ratio_ascii_fast(a, b);
  } else if (b.size() < a.size() && b.size() <= 64) {
    score = partial_ratio_ascii_fast(b, a);
  } else {
    score = partial_ratio_both_ways(a, b);
  }
  return apply_cutoff(score, cutoff);
}

double partial_ratio_str(std::string_view a, std::string_view b) {
  if (std::min(a.size(), b.size()) <= 64 && is_ascii(a) && is_ascii(b)) {
    return b.size() < a.size() ? partial_ratio_ascii_fast(bytes_of(b), bytes_of(a))
                               : partial_ratio_ascii_fast(bytes_of(a), bytes_of(b));
  }
  return with_text_elements(a, b, [](auto x, auto y) {
    return y.size() < x.size() ? partial_ratio_short_long(y, x).score
                               : partial_ratio_short_long(x, y).score;
  });
}

}  // namespace vantomir::fuzz
