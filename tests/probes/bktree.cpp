// A C entry point that lets the benchmarks count the distances a dedupe
// computes (through ctypes): the same tree and search as BKTree.dedupe,
// over texts separated by '\n'.  Built into the test-only library
// libvantomir_probes, never into the extension.
#include <cstddef>
#include <cstdint>
#include <new>
#include <string_view>

#include "algorithms/bk_tree.hpp"

#define VANTOMIR_PROBE extern "C" __attribute__((visibility("default")))

// Returns 0, or -1 when memory ran out.
VANTOMIR_PROBE int vantomir_probe_bktree_dedupe(const char* texts, std::size_t size,
                                                std::uint64_t threshold, std::uint64_t* kept,
                                                std::uint64_t* evaluations) {
  try {
    vantomir::algorithms::BkTree tree;
    std::uint64_t added = 0;
    std::string_view rest(texts, size);
    while (!rest.empty()) {
      const std::size_t end = rest.find('\n');
      const std::string_view text = rest.substr(0, end);
      rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
      added += tree.insert_unless_within(text, threshold);
    }
    *kept = added;
    *evaluations = tree.distance_evaluations();
    return 0;
  } catch (const std::bad_alloc&) {
    return -1;
  }
}
