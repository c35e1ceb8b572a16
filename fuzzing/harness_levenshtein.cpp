// Levenshtein kernels against the weighted dynamic program: unit cost with
// and without a bound, the cached query, and arbitrary operation costs
// (equal, substitution-free and general).
#include "algorithms/levenshtein.hpp"
#include "algorithms/levenshtein_cached.hpp"
#include "algorithms/levenshtein_uniform.hpp"
#include "algorithms/levenshtein_weighted.hpp"
#include "harness_common.hpp"

using namespace vantomir::algorithms;
using namespace fuzzing;

namespace {

// Small costs mostly, now and then one near the top of the range, where
// sums saturate.
std::uint64_t read_cost(Input& in) {
  const std::uint8_t c = in.byte();
  if (c >= 250) return UINT64_MAX - (c - 250) * 7;
  if (c >= 240) return std::uint64_t{1} << (c - 200);
  return c % 6;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input in(data, size);
  const std::uint64_t bound_byte = in.byte();
  LevenshteinWeights weights;
  weights.insertion = read_cost(in);
  weights.deletion = read_cost(in);
  weights.substitution = read_cost(in);
  with_pair(in, [&](auto& pair) {
    using T = typename std::decay_t<decltype(pair.a)>::value_type;
    const auto a = view(pair.a);
    const auto b = view(pair.b);
    const std::uint64_t unit = levenshtein_dp(a, b, 1, 1, 1);

    check(levenshtein_uniform(a, b) == unit, "levenshtein_uniform");
    check(levenshtein_uniform(b, a) == unit, "levenshtein_uniform, sides exchanged");
    std::uint64_t bounds[4] = {bound_byte, unit, unit == 0 ? 0 : unit - 1, unit + 1};
    if (bound_byte == 255) bounds[0] = kUnbounded;
    const CachedLevenshtein<T> cached(a);
    for (const std::uint64_t bound : bounds) {
      const std::uint64_t expected = unit <= bound ? unit : kExceeds;
      check(levenshtein_uniform(a, b, bound) == expected, "levenshtein_uniform with a bound");
      check(cached.distance(b, bound) == expected, "CachedLevenshtein with a bound");
    }

    const std::uint64_t weighted =
        levenshtein_dp(a, b, weights.insertion, weights.deletion, weights.substitution);
    check(levenshtein_weighted(a, b, weights) == weighted, "levenshtein_weighted");
    check(levenshtein(a, b, weights) == weighted, "levenshtein, any costs");
    // With a bound the answer is the distance or, above the bound, kExceeds.
    for (const std::uint64_t bound : {bounds[0], weighted}) {
      const std::uint64_t got = levenshtein(a, b, weights, bound);
      check(got == weighted || (weighted > bound && got == kExceeds), "levenshtein with a bound");
    }
  });
  return 0;
}
