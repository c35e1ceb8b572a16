// OSA distance (adjacent swaps, no element edited twice) against the full
// dynamic program, with and without a bound.
#include "algorithms/osa.hpp"
#include "harness_common.hpp"

using namespace vantomir::algorithms;
using namespace fuzzing;

// The input supplies the bound byte first, and the remaining input is handed to with_pair.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input in(data, size);
  const std::uint64_t bound_byte = in.byte();
  with_pair(in, [&](auto& pair) {
    const auto a = view(pair.a);
    const auto b = view(pair.b);
    const std::uint64_t expected = osa_dp(a, b);
    check(osa_distance(a, b) == expected, "osa_distance");
    // Swapping the sides must leave the distance unchanged.
    check(osa_distance(b, a) == expected, "osa_distance, sides exchanged");
    // The input byte, the exact distance, one below it (clamped at 0) and one above; a byte of 255
    // means no bound.
    std::uint64_t bounds[4] = {bound_byte, expected, expected == 0 ? 0 : expected - 1,
                               expected + 1};
    if (bound_byte == 255) bounds[0] = kUnbounded;
    for (const std::uint64_t bound : bounds) {
      // At or under its bound the exact distance comes back; above it, kExceeds.
      check(osa_distance(a, b, bound) == (expected <= bound ? expected : kExceeds),
            "osa_distance with a bound");
    }
  });
  return 0;
}
