// Partial-ratio window search against a transcription of its definition:
// every prefix, full and suffix window scored with the textbook LCS, the
// first strictly best one kept.  Covers the window search (with its
// window-skipping count bound) for all widths, both ways round.
#include "fuzz/partial_ratio.hpp"
#include "harness_common.hpp"

using namespace vantomir;
using namespace fuzzing;

// The ASCII test lives with the interpreter-facing sequence conversion,
// which this harness does not link; the routine is one line.
bool vantomir::types::is_ascii(std::span<const std::uint8_t> bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t c) { return c < 0x80; });
}

namespace {

template <class T>
double window_score(std::span<const T> s, std::span<const T> window) {
  const std::uint64_t d = s.size() + window.size() - 2 * lcs_dp(s, window);
  return (1.0 - static_cast<double>(d) / static_cast<double>(s.size() + window.size())) * 100.0;
}

template <class T>
fuzz::WindowScore short_long_reference(std::span<const T> s, std::span<const T> g) {
  if (s.empty()) return {g.empty() ? 100.0 : 0.0, 0, 0};
  if (g.empty()) return {};
  fuzz::WindowScore best;
  auto consider = [&](std::size_t start, std::size_t end) {
    const double score = window_score(s, g.subspan(start, end - start));
    if (score > best.score) best = {score, start, end};
    return score == 100.0;
  };
  for (std::size_t i = 1; i + 1 <= std::min(s.size(), g.size()); ++i) {
    if (consider(0, i)) return best;
  }
  const std::size_t last = g.size() > s.size() ? g.size() - s.size() : 0;
  for (std::size_t h = 0; h <= last; ++h) {
    if (consider(h, std::min(h + s.size(), g.size()))) return best;
  }
  for (std::size_t o = g.size() >= s.size() ? g.size() - s.size() + 1 : 0; o < g.size(); ++o) {
    if (consider(o, g.size())) return best;
  }
  return best;
}

// The partial ratio: the shorter against the longer, both ways round
// when the lengths are equal.
template <class T>
double both_ways_reference(std::span<const T> a, std::span<const T> b) {
  if (a.size() > b.size()) return short_long_reference(b, a).score;
  const double forward = short_long_reference(a, b).score;
  if (forward == 100.0 || a.size() != b.size()) return forward;
  return std::max(forward, short_long_reference(b, a).score);
}

bool same(const fuzz::WindowScore& x, const fuzz::WindowScore& y) {
  return x.score == y.score && x.start == y.start && x.end == y.end;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input in(data, size);
  with_pair(in, [&](auto& pair) {
    using T = typename std::decay_t<decltype(pair.a)>::value_type;
    // The first sequence is the short one; the search is also tried the
    // other way round, where the "short" one is the longer.
    const auto s = view(pair.a);
    const auto g = view(pair.b);
    check(same(fuzz::partial_ratio_short_long(s, g), short_long_reference(s, g)),
          "partial_ratio_short_long");
    check(same(fuzz::partial_ratio_short_long(g, s), short_long_reference(g, s)),
          "partial_ratio_short_long, long against short");
    check(fuzz::partial_ratio_score(s, g) == both_ways_reference(s, g), "partial_ratio_score");
    if constexpr (sizeof(T) == 1) {
      // The text entry: ASCII byte by byte, other text as code points.
      const std::string_view x(reinterpret_cast<const char*>(s.data()), s.size());
      const std::string_view y(reinterpret_cast<const char*>(g.data()), g.size());
      const double text_score = fuzz::partial_ratio_str(x, y);
      check(text_score >= 0.0 && text_score <= 100.0, "partial_ratio_str range");
      if (types::is_ascii(s) && types::is_ascii(g)) {
        check(text_score == both_ways_reference(s, g), "partial_ratio_str on ASCII");
      }
    }
  });
  return 0;
}
