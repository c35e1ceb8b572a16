// Jaro and Jaro-Winkler against a direct transcription of the definition
// (element-by-element window scan with match flags).
#include <cstring>

#include "algorithms/jaro.hpp"
#include "harness_common.hpp"

using namespace vantomir::algorithms;
using namespace fuzzing;

namespace {

// Matches elements within a window, counts matched pairs that fall out of order, then averages
// three ratios; for abcd against abdc the window is 1, m is 4, c is 2, and the score is (1 + 1 +
// 3/4) / 3, about 0.917.
template <class T>
double jaro_reference(std::span<const T> s1, std::span<const T> s2) {
  const std::size_t len1 = s1.size(), len2 = s2.size();
  if (len1 == 0) return len2 == 0 ? 1.0 : 0.0;
  if (len2 == 0) return 0.0;
  const std::size_t longest = std::max(len1, len2);
  // For a longest length of 1, longest / 2 is 0, and the test keeps the subtraction from wrapping
  // around.
  const std::size_t window = longest / 2 >= 1 ? longest / 2 - 1 : 0;
  std::vector<char> flag1(len1, 0), flag2(len2, 0);
  std::size_t m = 0;
  for (std::size_t i = 0; i < len1; ++i) {
    const std::size_t lo = i >= window ? i - window : 0;
    const std::size_t hi = std::min(len2, i + window + 1);
    for (std::size_t k = lo; k < hi; ++k) {
      // The first unflagged equal element in the window wins, so each s2 element is matched at
      // most once.
      if (!flag2[k] && s2[k] == s1[i]) {
        flag1[i] = flag2[k] = 1;
        ++m;
        break;
      }
    }
  }
  if (m == 0) return 0.0;
  std::size_t c = 0;
  std::size_t k = 0;
  for (std::size_t i = 0; i < len1; ++i) {
    if (!flag1[i]) continue;
    while (!flag2[k]) ++k;
    if (s1[i] != s2[k]) ++c;
    ++k;
  }
  const double md = static_cast<double>(m);
  // An odd count of out-of-order pairs rounds down before the conversion.
  const double t = static_cast<double>(c / 2);
  return ((md / static_cast<double>(len1) + md / static_cast<double>(len2)) + (md - t) / md) / 3.0;
}

template <class T>
double jaro_winkler_reference(std::span<const T> s1, std::span<const T> s2, double p) {
  const double j = jaro_reference(s1, s2);
  if (j < 0.7) return j;
  std::size_t prefix = 0;
  while (prefix < 4 && prefix < s1.size() && prefix < s2.size() && s1[prefix] == s2[prefix])
    ++prefix;
  // At most four shared leading elements count; abcd against abdc gives j about 0.917 and a prefix
  // of 2, so p 0.1 yields about 0.933, and the result is capped at 1.0.
  return std::min(j + (1.0 - j) * (static_cast<double>(prefix) * p), 1.0);
}

// Identical bit patterns, NaNs included, count as equal, and == also equates +0.0 and -0.0.
bool same(double x, double y) { return std::memcmp(&x, &y, sizeof x) == 0 || (x == y); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input in(data, size);
  // Any prefix weight, negative and non-finite ones included.
  const std::uint64_t bits = in.u64();
  double weight;
  std::memcpy(&weight, &bits, sizeof weight);
  // Non-negative patterns with a clear low bit become a weight in 0, 0.05, ..., 0.5; every other
  // pattern stays raw.
  if ((bits >> 63) == 0 && (bits & 1) == 0) weight = static_cast<double>(bits % 11) / 20.0;
  with_pair(in, [&](auto& pair) {
    const auto a = view(pair.a);
    const auto b = view(pair.b);
    check(same(jaro(a, b), jaro_reference(a, b)), "jaro");
    check(same(jaro(b, a), jaro_reference(b, a)), "jaro, sides exchanged");
    const double expected = jaro_winkler_reference(a, b, weight);
    const double got = jaro_winkler(a, b, weight);
    check(same(got, expected) || (got != got && expected != expected), "jaro_winkler");
  });
  return 0;
}
