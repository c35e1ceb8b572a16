/*
 * Out-of-line partial ratio entry points: each brings its two inputs to one element type and
 * scores them with partial_ratio_score, and only the byte form applies a cutoff.
 */
#include "fuzz/partial_ratio.hpp"

#include <string_view>

#include "types/seq.hpp"

namespace vantomir::fuzz {

double partial_ratio_vecs(const types::Seq& a, const types::Seq& b) {
  return types::with_common_width(a, b, [](auto x, auto y) { return partial_ratio_score(x, y); });
}

double partial_ratio_bytes(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b,
                           std::optional<double> cutoff) {
  // Two empty inputs score 0 here, not the 100 that partial_ratio_score gives them.
  if (a.empty() || b.empty()) return 0.0;
  return apply_cutoff(partial_ratio_score(a, b), cutoff);
}

double partial_ratio_str(std::string_view a, std::string_view b) {
  return with_text_elements(a, b, [](auto x, auto y) { return partial_ratio_score(x, y); });
}

}  // namespace vantomir::fuzz
