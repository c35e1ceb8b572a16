// LCS and Indel kernels against the textbook table: the plain, bounded,
// affix-stripping and prebuilt-table entries, for all three element widths.
#include "algorithms/indel.hpp"
#include "algorithms/lcs.hpp"
#include "algorithms/lcs_scan.hpp"
#include "harness_common.hpp"

using namespace vantomir::algorithms;
using namespace fuzzing;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input in(data, size);
  const std::uint64_t bound_byte = in.byte();
  with_pair(in, [&](auto& pair) {
    using T = typename std::decay_t<decltype(pair.a)>::value_type;
    const auto a = view(pair.a);
    const auto b = view(pair.b);
    const std::uint64_t lcs = lcs_dp(a, b);
    // Each element outside the LCS costs one insertion or deletion; for abc and axc the LCS is 2
    // and the distance is 2.
    const std::uint64_t indel = a.size() + b.size() - 2 * lcs;

    check(lcs_length(a, b) == lcs, "lcs_length");
    check(lcs_length(b, a) == lcs, "lcs_length, sides exchanged");
    check(lcs_seq_similarity(a, b) == lcs, "lcs_seq_similarity");
    check(indel_distance(a, b) == indel, "indel_distance");

    // Bounds around the distance and a few far away; 255 stands for none.
    std::uint64_t bounds[4] = {bound_byte, indel, indel == 0 ? 0 : indel - 1, indel + 1};
    if (bound_byte == 255) bounds[0] = kUnbounded;
    for (const std::uint64_t bound : bounds) {
      const std::uint64_t bounded = indel_distance(a, b, bound);
      // Over its bound the distance comes back as kExceeds, never as a larger number.
      check(bounded == (indel <= bound ? indel : kExceeds), "indel_distance with a bound");
      // Exact within the bound, never above the LCS otherwise.
      const std::uint64_t partial = lcs_length(a, b, bound);
      if (indel <= bound) {
        check(partial == lcs, "lcs_length within its bound");
      } else {
        check(partial <= lcs, "lcs_length beyond its bound");
      }
    }

    if constexpr (sizeof(T) == 1) {
      // Bit k stands for a[k], so the table needs a non-empty a of at most 64 elements.
      if (!a.empty() && a.size() <= 64) {
        std::uint64_t table[256] = {};
        // Each element value's word marks the positions that hold it; for a = aba, bits 0 and 2
        // are set under a and bit 1 under b.
        for (std::size_t k = 0; k < a.size(); ++k) table[a[k]] |= std::uint64_t{1} << k;
        check(lcs_from_pm64(table, a.size(), b) == lcs, "lcs_from_pm64");
        // Only the input-derived bound is tried here, under the same within-or-below rule as
        // lcs_length.
        const std::uint64_t got = lcs_from_pm64(table, a.size(), b, bounds[0]);
        check(indel <= bounds[0] ? got == lcs : got <= lcs, "lcs_from_pm64 with a bound");
      }
    }

    // The one-element-at-a-time scans give every prefix's LCS.
    if (!a.empty()) {
      auto prefixes = [&](auto& scan) {
        scan.reset();
        // Gives about nine checkpoints per pass; for 20 elements of b the step is 3, so prefixes
        // ending at 0, 3, ..., 18 are checked, plus the last one at 19.
        const std::size_t step = b.size() / 8 + 1;
        for (std::size_t j = 0; j < b.size(); ++j) {
          scan.push(b[j]);
          if (j % step == 0 || j + 1 == b.size()) {
            check(scan.length() == lcs_dp(a, b.first(j + 1)), "LCS scan of a prefix");
          }
        }
        // run is called on the same scan after the pushes and must still give the full LCS.
        check(scan.run(b) == lcs, "LCS scan run");
      };
      // The 64-bit scan is tried only when a fits one word, while the multi-word scan is tried at
      // every length.
      if (a.size() <= 64) {
        LcsScan64<T> scan(a, b);
        prefixes(scan);
      }
      LcsScanMulti<T> multi(a, b);
      prefixes(multi);
    }
  });
  return 0;
}
