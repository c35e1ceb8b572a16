// A C entry point that lets the tests read the hash the BM25 vocabulary
// gives a term (through ctypes), to see that it changes from one process to
// the next.  Built into the test-only library libvantomir_probes, never
// into the extension.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "search/vocabulary.hpp"

#define VANTOMIR_PROBE extern "C" __attribute__((visibility("default")))

VANTOMIR_PROBE std::uint64_t vantomir_probe_term_hash(const char* term, std::size_t size) {
  return vantomir::search::term_hash(std::string_view(term, size));
}
