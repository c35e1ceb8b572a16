// The converted inputs of the fuzzy-ratio entry points, as the token scorers
// read them.
#pragma once

#include <cmath>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/token_ratios.hpp"
#include "types/seq.hpp"

namespace vantomir::fuzz {

using Cutoff = std::optional<double>;

// A NaN cutoff rejects nothing under the cutoff rule, so it is no cutoff.
inline Cutoff usable_cutoff(Cutoff cutoff) {
  return cutoff && std::isnan(*cutoff) ? std::nullopt : cutoff;
}

// A sequence as UTF-8 text: ASCII bytes viewed in place, anything else
// converted (invalid UTF-8 replaced, non-characters dropped).
class LossyText {
 public:
  explicit LossyText(const types::Seq& seq) {
    if (seq.form() == types::Seq::Form::bytes) {
      const auto bytes = seq.visit([](auto elements) {
        if constexpr (sizeof(typename decltype(elements)::element_type) == 1) {
          return std::span<const std::uint8_t>(elements);
        } else {
          return std::span<const std::uint8_t>();
        }
      });
      if (types::is_ascii(bytes)) {
        view_ = {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
        return;
      }
    }
    own_ = seq.to_string_lossy();
    view_ = own_;
  }
  LossyText(const LossyText&) = delete;
  LossyText& operator=(const LossyText&) = delete;

  std::string_view view() const { return view_; }

 private:
  std::string own_;
  std::string_view view_;
};

// Calls f(kind, a, b) with the inputs in the token kind that suits them:
// item tokens when either is a sequence of items, else words of text.
template <class F>
decltype(auto) with_token_inputs(const types::Seq& a, const types::Seq& b, F&& f) {
  if (a.form() == types::Seq::Form::items || b.form() == types::Seq::Form::items) {
    const std::vector<std::uint64_t> values_a = a.to_u64();
    const std::vector<std::uint64_t> values_b = b.to_u64();
    return f(ValueTokens{}, std::span<const std::uint64_t>(values_a),
             std::span<const std::uint64_t>(values_b));
  }
  const LossyText text_a(a);
  const LossyText text_b(b);
  return f(TextTokens{}, text_a.view(), text_b.view());
}

}  // namespace vantomir::fuzz
