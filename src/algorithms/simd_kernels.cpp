// The vector kernels of simd.hpp, compiled once per instruction set by
// Highway and dispatched at run time.  Only the targets worth their build
// time are compiled: AVX2 (x86-64-v3), SSE4 (x86-64-v2) and the portable
// baseline (x86-64 itself).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#ifndef HWY_DISABLED_TARGETS
// Leaves SSSE3 and the AVX-512 targets out of the per-target compilation, so only AVX2, SSE4 and
// the portable baseline get a copy of the kernels; a build that defines HWY_DISABLED_TARGETS
// itself overrides this set.
#define HWY_DISABLED_TARGETS (HWY_SSSE3 | HWY_AVX3 | HWY_AVX3_DL)
#endif
#undef HWY_TARGET_INCLUDE
// foreach_target.h re-includes this same file once per enabled target, compiling the HWY_NAMESPACE
// block below once per instruction set, while the HWY_ONCE section is compiled a single time.
#define HWY_TARGET_INCLUDE "algorithms/simd_kernels.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include "algorithms/simd.hpp"
#include "algorithms/simd_scan.hpp"
#include "parallel/interrupt.hpp"

// Opens the region compiled with the current target's attributes; it must stay paired with
// HWY_AFTER_NAMESPACE below.
HWY_BEFORE_NAMESPACE();
namespace vantomir::algorithms::simd {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// Cells on one anti-diagonal of the grid depend only on the one before, so
// they are combed a vector at a time.  With the text and its column
// seaweeds stored reversed, the cells (i, k - i) of anti-diagonal k read
// both arrays forward from i and from i + n - 1 - k.
template <class L>
void CombGrid(const L* pattern, std::size_t m, const L* text_reversed, std::size_t n,
              L* down_reversed) {
  const hn::ScalableTag<L> d;
  const std::size_t lanes = hn::Lanes(d);
  // h gets the same kSlack bytes of room after its m entries that callers give their own arrays.
  std::vector<L> across(m + kSlack / sizeof(L));
  // Row i from the top starts holding seaweed m - 1 - i, matching the numbering up the left edge
  // from the bottom.
  for (std::size_t i = 0; i < m; ++i) across[i] = static_cast<L>(m - 1 - i);
  // Reversed index x is column n - 1 - x, whose top seaweed is m + (n - 1 - x).
  for (std::size_t x = 0; x < n; ++x) down_reversed[x] = static_cast<L>(m + n - 1 - x);
  L* const h = across.data();
  // Anti-diagonal k holds the cells (i, k - i) with 0 <= k - i < n; for m = 3, n = 2 the row
  // ranges are [0,1), [0,2), [1,3), [2,3), six cells in all, one per grid cell.
  for (std::size_t k = 0; k + 1 < m + n; ++k) {
    const std::size_t first = k >= n ? k - (n - 1) : 0;
    const std::size_t end = std::min(m, k + 1);
    // An interrupted comb leaves the seaweeds half-way; the caller's result
    // is thrown away then.
    if ((k & 63) == 63 && parallel::stop_requested(64 * ((end - first) / lanes + 1))) return;
    std::size_t i = first;
    // The reversed index of column k - i is n - 1 - (k - i), so i and x rise together and both
    // arrays are read contiguously.
    std::size_t x = first + (n - 1) - k;
    for (; i + lanes <= end; i += lanes, x += lanes) {
      const auto a = hn::LoadU(d, pattern + i);
      const auto b = hn::LoadU(d, text_reversed + x);
      const auto left = hn::LoadU(d, h + i);
      const auto top = hn::LoadU(d, down_reversed + x);
      // Seaweeds bounce off each other at a match, and also at a mismatch when left > top: left
      // seaweeds start numbered below all top ones, so left > top means this pair has already
      // crossed once.
      const auto turn = hn::Or(hn::Eq(a, b), hn::Gt(left, top));
      hn::StoreU(hn::IfThenElse(turn, top, left), d, h + i);
      hn::StoreU(hn::IfThenElse(turn, left, top), d, down_reversed + x);
    }
    // The last cells of a diagonal, fewer than a vector, are loaded and stored under a FirstN mask
    // so no other cell changes; with 8 lanes a 13-cell diagonal is one full vector and then a tail
    // of 5.
    if (i < end) {
      const auto live = hn::FirstN(d, end - i);
      const auto a = hn::MaskedLoad(live, d, pattern + i);
      const auto b = hn::MaskedLoad(live, d, text_reversed + x);
      const auto left = hn::MaskedLoad(live, d, h + i);
      const auto top = hn::MaskedLoad(live, d, down_reversed + x);
      const auto turn = hn::Or(hn::Eq(a, b), hn::Gt(left, top));
      hn::BlendedStore(hn::IfThenElse(turn, top, left), live, d, h + i);
      hn::BlendedStore(hn::IfThenElse(turn, left, top), live, d, down_reversed + x);
    }
  }
}

// The lanes of a 32-byte block, a vector (or, on narrower targets, a few
// vectors) at a time.
template <class Lane>
constexpr std::size_t kBlockLanes = 32 / sizeof(Lane);

// Each lane keeps the bit vector s, all ones at first; per text byte, s = (s + (s & m)) | (s &
// ~m), and the LCS is the count of zero bits of s at pattern positions. For pattern "a" (live 1)
// and text "a", s becomes ...1110, giving 1.
template <class Lane>
void LcsLanes(const Lane* masks, const Lane* live, const std::uint8_t* text, std::size_t n,
              std::uint32_t* out) {
  const hn::ScalableTag<Lane> d;
  // On a 16-byte target this is half the block, so the loop over part runs twice; on AVX2 it runs
  // once.
  const std::size_t lanes = std::min(hn::Lanes(d), kBlockLanes<Lane>);
  constexpr std::size_t kRow = kBlockLanes<Lane>;
  for (std::size_t part = 0; part < kRow; part += lanes) {
    auto s = hn::Set(d, static_cast<Lane>(~Lane{0}));
    for (std::size_t j = 0; j < n; ++j) {
      // Each mask row is one 32-byte block, so the row of byte v starts v * kRow lanes in.
      const auto m = hn::LoadU(d, masks + std::size_t{text[j]} * kRow + part);
      const auto u = hn::And(s, m);
      s = hn::Or(hn::Add(s, u), hn::AndNot(m, s));
    }
    // Zero bits above the pattern's length are ignored by clearing everything outside live before
    // counting.
    const auto found = hn::PopulationCount(hn::AndNot(s, hn::LoadU(d, live + part)));
    HWY_ALIGN Lane counts[kBlockLanes<Lane>];
    hn::StoreU(found, d, counts);
    // Only the lanes of this part are copied out, in lane order.
    for (std::size_t k = 0; k < lanes; ++k) out[part + k] = static_cast<std::uint32_t>(counts[k]);
  }
}

// Myers' recurrence in Hyyrö's form (levenshtein_uniform.hpp), one pattern
// per lane; the last-row score moves by the horizontal deltas at each
// lane's own last bit.
template <class Lane>
void LevenshteinLanes(const Lane* masks, const Lane* last, const Lane* lengths,
                      const std::uint8_t* text, std::size_t n, std::uint32_t* out) {
  const hn::ScalableTag<Lane> d;
  const std::size_t lanes = std::min(hn::Lanes(d), kBlockLanes<Lane>);
  constexpr std::size_t kRow = kBlockLanes<Lane>;
  const auto one = hn::Set(d, Lane{1});
  for (std::size_t part = 0; part < kRow; part += lanes) {
    auto vp = hn::Set(d, static_cast<Lane>(~Lane{0}));
    auto vn = hn::Zero(d);
    // A lane's score starts at its pattern's length, the distance to the empty text.
    auto score = hn::LoadU(d, lengths + part);
    const auto top = hn::LoadU(d, last + part);
    for (std::size_t j = 0; j < n; ++j) {
      const auto pm = hn::LoadU(d, masks + std::size_t{text[j]} * kRow + part);
      const auto x = hn::Or(pm, vn);
      // d0 marks the cells whose diagonal delta is zero; the Add carries a match along a run of
      // vertical +1 deltas.
      const auto d0 = hn::Or(hn::Xor(hn::Add(hn::And(x, vp), vp), vp), x);
      auto hp = hn::Or(vn, hn::Not(hn::Or(d0, vp)));
      auto hn_ = hn::And(d0, vp);
      // A set mask reads as all ones, that is minus one.
      score = hn::Sub(score, hn::VecFromMask(d, hn::TestBit(hp, top)));
      score = hn::Add(score, hn::VecFromMask(d, hn::TestBit(hn_, top)));
      // The bit shifted in as one gives the top row its +1 per text column, so the whole text is
      // compared against the whole pattern.
      hp = hn::Or(hn::ShiftLeft<1>(hp), one);
      hn_ = hn::ShiftLeft<1>(hn_);
      vp = hn::Or(hn_, hn::Not(hn::Or(d0, hp)));
      vn = hn::And(hp, d0);
    }
    HWY_ALIGN Lane scores[kBlockLanes<Lane>];
    hn::StoreU(score, d, scores);
    for (std::size_t k = 0; k < lanes; ++k) out[part + k] = static_cast<std::uint32_t>(scores[k]);
  }
}

// Plain functions, one per lane type, since HWY_EXPORT takes a function name and not a template.
void CombGrid16(const std::int16_t* pattern, std::size_t m, const std::int16_t* text_reversed,
                std::size_t n, std::int16_t* down_reversed) {
  CombGrid(pattern, m, text_reversed, n, down_reversed);
}
void CombGrid32(const std::int32_t* pattern, std::size_t m, const std::int32_t* text_reversed,
                std::size_t n, std::int32_t* down_reversed) {
  CombGrid(pattern, m, text_reversed, n, down_reversed);
}
void LcsLanes8(const std::uint8_t* masks, const std::uint8_t* live, const std::uint8_t* text,
               std::size_t n, std::uint32_t* out) {
  LcsLanes(masks, live, text, n, out);
}
void LcsLanes16(const std::uint16_t* masks, const std::uint16_t* live, const std::uint8_t* text,
                std::size_t n, std::uint32_t* out) {
  LcsLanes(masks, live, text, n, out);
}
void LcsLanes32(const std::uint32_t* masks, const std::uint32_t* live, const std::uint8_t* text,
                std::size_t n, std::uint32_t* out) {
  LcsLanes(masks, live, text, n, out);
}
void LcsLanes64(const std::uint64_t* masks, const std::uint64_t* live, const std::uint8_t* text,
                std::size_t n, std::uint32_t* out) {
  LcsLanes(masks, live, text, n, out);
}
void LevenshteinLanes8(const std::uint8_t* masks, const std::uint8_t* last,
                       const std::uint8_t* lengths, const std::uint8_t* text, std::size_t n,
                       std::uint32_t* out) {
  LevenshteinLanes(masks, last, lengths, text, n, out);
}
void LevenshteinLanes16(const std::uint16_t* masks, const std::uint16_t* last,
                        const std::uint16_t* lengths, const std::uint8_t* text, std::size_t n,
                        std::uint32_t* out) {
  LevenshteinLanes(masks, last, lengths, text, n, out);
}
void LevenshteinLanes32(const std::uint32_t* masks, const std::uint32_t* last,
                        const std::uint32_t* lengths, const std::uint8_t* text, std::size_t n,
                        std::uint32_t* out) {
  LevenshteinLanes(masks, last, lengths, text, n, out);
}
void LevenshteinLanes64(const std::uint64_t* masks, const std::uint64_t* last,
                        const std::uint64_t* lengths, const std::uint8_t* text, std::size_t n,
                        std::uint32_t* out) {
  LevenshteinLanes(masks, last, lengths, text, n, out);
}

// A surrogate is a value whose bits above the low eleven read 0xD800.
template <class U>
bool HasSurrogates(const U* data, std::size_t n) {
  const hn::ScalableTag<U> d;
  const std::size_t lanes = hn::Lanes(d);
  // The cast brings ~0x7FF back to U's width after promotion to int: 0xF800 for 16 bits. With it,
  // 0xDC00 masks to 0xD800 (a surrogate) and 0xE000 stays 0xE000.
  const auto high = hn::Set(d, static_cast<U>(~U{0x7FF}));
  const auto surrogate = hn::Set(d, U{0xD800});
  auto seen = hn::Zero(d);
  std::size_t i = 0;
  for (; i + lanes <= n; i += lanes) {
    const auto v = hn::LoadU(d, data + i);
    seen = hn::Or(seen, hn::VecFromMask(d, hn::Eq(hn::And(v, high), surrogate)));
  }
  bool found = !hn::AllFalse(d, hn::Ne(seen, hn::Zero(d)));
  for (; i < n; ++i) found |= (data[i] & static_cast<U>(~U{0x7FF})) == 0xD800;
  return found;
}

// Counts unequal lanes per full vector into a 64-bit total, then the leftover elements one by one.
template <class U>
std::uint64_t CountDiffering(const U* a, const U* b, std::size_t n) {
  const hn::ScalableTag<U> d;
  const std::size_t lanes = hn::Lanes(d);
  std::uint64_t differing = 0;
  std::size_t i = 0;
  for (; i + lanes <= n; i += lanes) {
    differing += hn::CountTrue(d, hn::Ne(hn::LoadU(d, a + i), hn::LoadU(d, b + i)));
  }
  for (; i < n; ++i) differing += a[i] != b[i];
  return differing;
}

bool HasSurrogates16(const std::uint16_t* data, std::size_t n) { return HasSurrogates(data, n); }
bool HasSurrogates32(const std::uint32_t* data, std::size_t n) { return HasSurrogates(data, n); }
std::uint64_t CountDiffering8(const std::uint8_t* a, const std::uint8_t* b, std::size_t n) {
  return CountDiffering(a, b, n);
}
std::uint64_t CountDiffering16(const std::uint16_t* a, const std::uint16_t* b, std::size_t n) {
  return CountDiffering(a, b, n);
}
std::uint64_t CountDiffering32(const std::uint32_t* a, const std::uint32_t* b, std::size_t n) {
  return CountDiffering(a, b, n);
}

// Each per-target copy names its own target, so the dispatched call reports the instruction set
// actually chosen.
const char* TargetName() { return hwy::TargetName(HWY_TARGET); }

}  // namespace HWY_NAMESPACE
}  // namespace vantomir::algorithms::simd
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace vantomir::algorithms::simd {

// Each export builds a table of this function's per-target copies, from which HWY_DYNAMIC_DISPATCH
// picks the chosen target's entry.
HWY_EXPORT(CombGrid16);
HWY_EXPORT(CombGrid32);
HWY_EXPORT(LcsLanes8);
HWY_EXPORT(LcsLanes16);
HWY_EXPORT(LcsLanes32);
HWY_EXPORT(LcsLanes64);
HWY_EXPORT(LevenshteinLanes8);
HWY_EXPORT(LevenshteinLanes16);
HWY_EXPORT(LevenshteinLanes32);
HWY_EXPORT(LevenshteinLanes64);
HWY_EXPORT(TargetName);
HWY_EXPORT(HasSurrogates16);
HWY_EXPORT(HasSurrogates32);
HWY_EXPORT(CountDiffering8);
HWY_EXPORT(CountDiffering16);
HWY_EXPORT(CountDiffering32);

namespace {

// Applies VANTOMIR_SIMD once, before the first dispatch.
void choose_targets() {
  // The lambda runs on the first call only, so VANTOMIR_SIMD is read once and later changes to it
  // have no effect.
  static const bool chosen = [] {
    const char* setting = std::getenv("VANTOMIR_SIMD");
    if (setting != nullptr && std::strcmp(setting, "off") == 0) {
      // Disables every target except EMU128 and SCALAR, leaving only the portable baseline.
      hwy::DisableTargets(~static_cast<std::int64_t>(HWY_EMU128 | HWY_SCALAR));
      // Re-picks the chosen target from the reduced supported set, so the next dispatch goes to
      // the portable code.
      hwy::GetChosenTarget().Update(hwy::SupportedTargets());
    }
    return true;
  }();
  (void)chosen;
}

}  // namespace

// Each entry point calls choose_targets before dispatching, so the environment setting is in force
// before any kernel is chosen.
const char* target_name() {
  choose_targets();
  return HWY_DYNAMIC_DISPATCH(TargetName)();
}

// The caller lays out its arrays as simd.hpp describes; these wrappers only pick the target's
// copy.
void comb_grid(const std::int16_t* pattern, std::size_t m, const std::int16_t* text_reversed,
               std::size_t n, std::int16_t* down_reversed) {
  choose_targets();
  HWY_DYNAMIC_DISPATCH(CombGrid16)(pattern, m, text_reversed, n, down_reversed);
}
void comb_grid(const std::int32_t* pattern, std::size_t m, const std::int32_t* text_reversed,
               std::size_t n, std::int32_t* down_reversed) {
  choose_targets();
  HWY_DYNAMIC_DISPATCH(CombGrid32)(pattern, m, text_reversed, n, down_reversed);
}

void lcs_lanes(const std::uint8_t* masks, const std::uint8_t* live, const std::uint8_t* text,
               std::size_t n, std::uint32_t* out) {
  choose_targets();
  HWY_DYNAMIC_DISPATCH(LcsLanes8)(masks, live, text, n, out);
}
void lcs_lanes(const std::uint16_t* masks, const std::uint16_t* live, const std::uint8_t* text,
               std::size_t n, std::uint32_t* out) {
  choose_targets();
  HWY_DYNAMIC_DISPATCH(LcsLanes16)(masks, live, text, n, out);
}
void lcs_lanes(const std::uint32_t* masks, const std::uint32_t* live, const std::uint8_t* text,
               std::size_t n, std::uint32_t* out) {
  choose_targets();
  HWY_DYNAMIC_DISPATCH(LcsLanes32)(masks, live, text, n, out);
}
void lcs_lanes(const std::uint64_t* masks, const std::uint64_t* live, const std::uint8_t* text,
               std::size_t n, std::uint32_t* out) {
  choose_targets();
  HWY_DYNAMIC_DISPATCH(LcsLanes64)(masks, live, text, n, out);
}

void levenshtein_lanes(const std::uint8_t* masks, const std::uint8_t* last,
                       const std::uint8_t* lengths, const std::uint8_t* text, std::size_t n,
                       std::uint32_t* out) {
  choose_targets();
  HWY_DYNAMIC_DISPATCH(LevenshteinLanes8)(masks, last, lengths, text, n, out);
}
void levenshtein_lanes(const std::uint16_t* masks, const std::uint16_t* last,
                       const std::uint16_t* lengths, const std::uint8_t* text, std::size_t n,
                       std::uint32_t* out) {
  choose_targets();
  HWY_DYNAMIC_DISPATCH(LevenshteinLanes16)(masks, last, lengths, text, n, out);
}
void levenshtein_lanes(const std::uint32_t* masks, const std::uint32_t* last,
                       const std::uint32_t* lengths, const std::uint8_t* text, std::size_t n,
                       std::uint32_t* out) {
  choose_targets();
  HWY_DYNAMIC_DISPATCH(LevenshteinLanes32)(masks, last, lengths, text, n, out);
}
void levenshtein_lanes(const std::uint64_t* masks, const std::uint64_t* last,
                       const std::uint64_t* lengths, const std::uint8_t* text, std::size_t n,
                       std::uint32_t* out) {
  choose_targets();
  HWY_DYNAMIC_DISPATCH(LevenshteinLanes64)(masks, last, lengths, text, n, out);
}

// Words and names are shorter than this: a plain loop beats the dispatch.
constexpr std::size_t kShortScan = 32;

// Below kShortScan elements no dispatch happens at all; n of zero returns false here.
template <class Unit>
bool short_has_surrogates(const Unit* data, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    // The unsigned subtraction maps 0xD800..0xDFFF onto 0..0x7FF and wraps anything below, such as
    // 0xD7FF, to a huge value, so one comparison tests both bounds.
    if (static_cast<std::uint32_t>(data[i]) - 0xD800u < 0x800u) return true;
  }
  return false;
}

template <class Unit>
std::uint64_t short_count_differing(const Unit* a, const Unit* b, std::size_t n) {
  std::uint64_t count = 0;
  for (std::size_t i = 0; i < n; ++i) count += a[i] != b[i];
  return count;
}

// Short inputs skip both choose_targets and the dispatch.
bool has_surrogates(const std::uint16_t* data, std::size_t n) {
  if (n < kShortScan) return short_has_surrogates(data, n);
  choose_targets();
  return HWY_DYNAMIC_DISPATCH(HasSurrogates16)(data, n);
}
bool has_surrogates(const std::uint32_t* data, std::size_t n) {
  if (n < kShortScan) return short_has_surrogates(data, n);
  choose_targets();
  return HWY_DYNAMIC_DISPATCH(HasSurrogates32)(data, n);
}
// For n below kShortScan, including zero, the plain loop gives the count without touching the
// dispatch table.
std::uint64_t count_differing(const std::uint8_t* a, const std::uint8_t* b, std::size_t n) {
  if (n < kShortScan) return short_count_differing(a, b, n);
  choose_targets();
  return HWY_DYNAMIC_DISPATCH(CountDiffering8)(a, b, n);
}
std::uint64_t count_differing(const std::uint16_t* a, const std::uint16_t* b, std::size_t n) {
  if (n < kShortScan) return short_count_differing(a, b, n);
  choose_targets();
  return HWY_DYNAMIC_DISPATCH(CountDiffering16)(a, b, n);
}
std::uint64_t count_differing(const std::uint32_t* a, const std::uint32_t* b, std::size_t n) {
  if (n < kShortScan) return short_count_differing(a, b, n);
  choose_targets();
  return HWY_DYNAMIC_DISPATCH(CountDiffering32)(a, b, n);
}

}  // namespace vantomir::algorithms::simd
#endif  // HWY_ONCE
