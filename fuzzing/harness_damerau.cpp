// Unrestricted Damerau-Levenshtein distance in linear memory against the
// full-matrix algorithm of Lowrance and Wagner.
#include "algorithms/damerau_levenshtein.hpp"
#include "harness_common.hpp"

using namespace vantomir::algorithms;
using namespace fuzzing;

// Each input is checked in both argument orders and, bounded, once under a limit read from the
// first byte and once under the exact distance, which must still return that distance.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input in(data, size);
  const std::uint64_t bound_byte = in.byte();
  with_pair(in, [&](auto& pair) {
    const auto a = view(pair.a);
    const auto b = view(pair.b);
    const std::uint64_t expected = damerau_dp(a, b);
    check(damerau_levenshtein_distance(a, b) == expected, "damerau_levenshtein_distance");
    check(damerau_levenshtein_distance(b, a) == expected,
          "damerau_levenshtein_distance, sides exchanged");
    // Byte 255 stands for no bound, any other byte for itself; with a bound of 3 and a reference
    // distance of 5, only kExceeds passes.
    const std::uint64_t bound = bound_byte == 255 ? kUnbounded : bound_byte;
    for (const std::uint64_t limit : {bound, expected}) {
      const std::uint64_t got = damerau_levenshtein_distance(a, b, limit);
      check(got == expected || (expected > limit && got == kExceeds),
            "damerau_levenshtein_distance with a bound");
    }
  });
  return 0;
}
