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
#define HWY_DISABLED_TARGETS (HWY_SSSE3 | HWY_AVX3 | HWY_AVX3_DL)
#endif
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "algorithms/simd_kernels.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include "algorithms/simd.hpp"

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
  std::vector<L> across(m + kSlack / sizeof(L));
  for (std::size_t i = 0; i < m; ++i) across[i] = static_cast<L>(m - 1 - i);
  for (std::size_t x = 0; x < n; ++x) down_reversed[x] = static_cast<L>(m + n - 1 - x);
  L* const h = across.data();
  for (std::size_t k = 0; k + 1 < m + n; ++k) {
    const std::size_t first = k >= n ? k - (n - 1) : 0;
    const std::size_t end = std::min(m, k + 1);
    std::size_t i = first;
    std::size_t x = first + (n - 1) - k;
    for (; i + lanes <= end; i += lanes, x += lanes) {
      const auto a = hn::LoadU(d, pattern + i);
      const auto b = hn::LoadU(d, text_reversed + x);
      const auto left = hn::LoadU(d, h + i);
      const auto top = hn::LoadU(d, down_reversed + x);
      const auto turn = hn::Or(hn::Eq(a, b), hn::Gt(left, top));
      hn::StoreU(hn::IfThenElse(turn, top, left), d, h + i);
      hn::StoreU(hn::IfThenElse(turn, left, top), d, down_reversed + x);
    }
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

template <class Lane>
void LcsLanes(const Lane* masks, const Lane* live, const std::uint8_t* text, std::size_t n,
              std::uint32_t* out) {
  const hn::ScalableTag<Lane> d;
  const std::size_t lanes = std::min(hn::Lanes(d), kBlockLanes<Lane>);
  constexpr std::size_t kRow = kBlockLanes<Lane>;
  for (std::size_t part = 0; part < kRow; part += lanes) {
    auto s = hn::Set(d, static_cast<Lane>(~Lane{0}));
    for (std::size_t j = 0; j < n; ++j) {
      const auto m = hn::LoadU(d, masks + std::size_t{text[j]} * kRow + part);
      const auto u = hn::And(s, m);
      s = hn::Or(hn::Add(s, u), hn::AndNot(m, s));
    }
    const auto found = hn::PopulationCount(hn::AndNot(s, hn::LoadU(d, live + part)));
    HWY_ALIGN Lane counts[kBlockLanes<Lane>];
    hn::StoreU(found, d, counts);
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
    auto score = hn::LoadU(d, lengths + part);
    const auto top = hn::LoadU(d, last + part);
    for (std::size_t j = 0; j < n; ++j) {
      const auto pm = hn::LoadU(d, masks + std::size_t{text[j]} * kRow + part);
      const auto x = hn::Or(pm, vn);
      const auto d0 = hn::Or(hn::Xor(hn::Add(hn::And(x, vp), vp), vp), x);
      auto hp = hn::Or(vn, hn::Not(hn::Or(d0, vp)));
      auto hn_ = hn::And(d0, vp);
      // A set mask reads as all ones, that is minus one.
      score = hn::Sub(score, hn::VecFromMask(d, hn::TestBit(hp, top)));
      score = hn::Add(score, hn::VecFromMask(d, hn::TestBit(hn_, top)));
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

const char* TargetName() { return hwy::TargetName(HWY_TARGET); }

}  // namespace HWY_NAMESPACE
}  // namespace vantomir::algorithms::simd
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace vantomir::algorithms::simd {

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

namespace {

// Applies VANTOMIR_SIMD once, before the first dispatch.
void choose_targets() {
  static const bool chosen = [] {
    const char* setting = std::getenv("VANTOMIR_SIMD");
    if (setting != nullptr && std::strcmp(setting, "off") == 0) {
      hwy::DisableTargets(~static_cast<std::int64_t>(HWY_EMU128 | HWY_SCALAR));
      hwy::GetChosenTarget().Update(hwy::SupportedTargets());
    }
    return true;
  }();
  (void)chosen;
}

}  // namespace

const char* target_name() {
  choose_targets();
  return HWY_DYNAMIC_DISPATCH(TargetName)();
}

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

}  // namespace vantomir::algorithms::simd
#endif  // HWY_ONCE
