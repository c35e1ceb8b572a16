// C entry points that let the test suite call the choice-level routines of
// batch matching directly (through ctypes), with and without a query cache.
// They are built into the test-only library libvantomir_probes, never into
// the extension.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <optional>
#include <string_view>

#include "algorithms/lcs_lanes.hpp"
#include "algorithms/simd.hpp"
#include "fuzz/partial_ratio.hpp"
#include "fuzz/query_token_cache.hpp"
#include "fuzz/token_cutoff.hpp"
#include "fuzz/wratio.hpp"

#define VANTOMIR_PROBE extern "C" __attribute__((visibility("default")))

namespace {

using vantomir::fuzz::QueryTokenCache;

// A cache for `query` when asked for one.
class MaybeCache {
 public:
  MaybeCache(std::string_view query, int use_cache) {
    if (use_cache != 0) cache_.emplace(query);
  }
  const QueryTokenCache* get() const { return cache_ ? &*cache_ : nullptr; }

 private:
  std::optional<QueryTokenCache> cache_;
};

}  // namespace

VANTOMIR_PROBE void vantomir_probe_token_sort_and_set_cutoff(const char* a, std::size_t a_size,
                                                             const char* b, std::size_t b_size,
                                                             int use_cache, double cutoff,
                                                             double* sort_and_set) {
  const std::string_view query(a, a_size);
  const MaybeCache cache(query, use_cache);
  const auto [sort, set] = vantomir::fuzz::token_sort_and_set_cutoff(
      query, std::string_view(b, b_size), cache.get(), cutoff);
  sort_and_set[0] = sort;
  sort_and_set[1] = set;
}

VANTOMIR_PROBE double vantomir_probe_partial_token_ratio_sc(const char* a, std::size_t a_size,
                                                            const char* b, std::size_t b_size,
                                                            int use_cache, double cutoff) {
  const std::string_view query(a, a_size);
  const MaybeCache cache(query, use_cache);
  return vantomir::fuzz::partial_token_ratio_sc(query, std::string_view(b, b_size), cache.get(),
                                                cutoff);
}

// The scorers taking a query, a choice, an optional cutoff and an optional
// cache, by name: "token_sort", "token_set", "partial_token_sort",
// "partial_token", "wratio"; and "partial_ratio" (no cache).  NaN stands for
// no cutoff.
VANTOMIR_PROBE double vantomir_probe_choice_score(const char* scorer, const char* a,
                                                  std::size_t a_size, const char* b,
                                                  std::size_t b_size, int use_cache,
                                                  double cutoff) {
  using namespace vantomir::fuzz;
  const std::string_view name(scorer);
  const std::string_view query(a, a_size);
  const std::string_view choice(b, b_size);
  const std::optional<double> c = cutoff == cutoff ? std::optional<double>(cutoff) : std::nullopt;
  const MaybeCache cache(query, use_cache);
  if (name == "token_sort") return token_sort_ratio_bytes(query, choice, c, cache.get());
  if (name == "token_set") return token_set_ratio_bytes(query, choice, c, cache.get());
  if (name == "partial_token_sort") {
    return partial_token_sort_ratio_bytes(query, choice, c, cache.get());
  }
  if (name == "partial_token") return partial_token_ratio_bytes(query, choice, c, cache.get());
  if (name == "wratio") return wratio_bytes(query, choice, c, cache.get());
  if (name == "partial_ratio") return partial_ratio_bytes(bytes_of(query), bytes_of(choice), c);
  return -1.0;
}

VANTOMIR_PROBE int vantomir_probe_cache_masks_valid(const char* query, std::size_t size) {
  return QueryTokenCache(std::string_view(query, size)).masks_valid() ? 1 : 0;
}

// The instruction set the vector kernels were dispatched to.
VANTOMIR_PROBE const char* vantomir_probe_simd_target() {
  return vantomir::algorithms::simd::target_name();
}

namespace {

template <int W>
int run_lanes(int levenshtein, const std::uint8_t* patterns, const std::size_t* lengths,
              std::size_t count, const std::uint8_t* text, std::size_t text_size,
              std::uint32_t* out) {
  using Lanes = vantomir::algorithms::LcsLanes<W>;
  if (count > Lanes::kLanes) return -1;
  if (levenshtein != 0 && !Lanes::fits_levenshtein(text_size)) return -1;
  auto lanes = std::make_unique<Lanes>();
  for (std::size_t k = 0; k < count; ++k) {
    if (lengths[k] > Lanes::kLongest) return -1;
    lanes->set(k, std::span<const std::uint8_t>(patterns, lengths[k]));
    patterns += lengths[k];
  }
  std::uint32_t all[Lanes::kLanes];
  const std::span<const std::uint8_t> t(text, text_size);
  if (levenshtein != 0) {
    lanes->levenshtein(t, all);
  } else {
    lanes->lcs(t, all);
  }
  for (std::size_t k = 0; k < count; ++k) out[k] = all[k];
  return 0;
}

}  // namespace

// LCS lengths (or Levenshtein distances) of `count` byte patterns, laid end
// to end, against one text, through a block of `width`-bit lanes; -1 when
// the inputs do not suit the block.
VANTOMIR_PROBE int vantomir_probe_lanes(int width, int levenshtein, const std::uint8_t* patterns,
                                        const std::size_t* lengths, std::size_t count,
                                        const std::uint8_t* text, std::size_t text_size,
                                        std::uint32_t* out) {
  switch (width) {
    case 8: return run_lanes<8>(levenshtein, patterns, lengths, count, text, text_size, out);
    case 16: return run_lanes<16>(levenshtein, patterns, lengths, count, text, text_size, out);
    case 32: return run_lanes<32>(levenshtein, patterns, lengths, count, text, text_size, out);
    case 64: return run_lanes<64>(levenshtein, patterns, lengths, count, text, text_size, out);
    default: return -1;
  }
}
