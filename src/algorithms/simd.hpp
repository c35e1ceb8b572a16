// Vector kernels chosen at run time for the CPU at hand (AVX2, SSE4, or a
// portable fallback), so that one build runs on every x86-64 machine.
// Setting the environment variable VANTOMIR_SIMD to "off" before the first
// call pins the portable fallback.
//
// These are the inner loops only; callers lay out their inputs as each
// function says (see window_lcs.hpp and lcs_lanes.hpp).
#pragma once

#include <cstddef>
#include <cstdint>

namespace vantomir::algorithms::simd {

// The instruction set the kernels run on: "AVX2", "SSE4", or the portable
// "SCALAR" (or "EMU128").
const char* target_name();

// Bytes past the end of each array that comb_grid may read and write back
// unchanged (its last vector of a row may overhang).
inline constexpr std::size_t kSlack = 64;

// Seaweed combing of the grid of `pattern` (m codes, rows) against a text
// (n codes, given reversed).  `down_reversed` receives, for the text's
// column n - 1 - x, the number of the seaweed that leaves it through the
// bottom; seaweeds are numbered 0 .. m - 1 up the left edge from the bottom
// and m .. m + n - 1 along the top from the left.  Codes equal where the
// elements are equal; a code that is negative in the text matches nothing.
// Needs m, n > 0, m + n below the lane type's largest value, and kSlack
// bytes after each array.
void comb_grid(const std::int16_t* pattern, std::size_t m, const std::int16_t* text_reversed,
               std::size_t n, std::int16_t* down_reversed);
void comb_grid(const std::int32_t* pattern, std::size_t m, const std::int32_t* text_reversed,
               std::size_t n, std::int32_t* down_reversed);

// Bit-parallel kernels over a block of 32 bytes of lanes (32 lanes of 8
// bits, 16 of 16, 8 of 32 or 4 of 64), one short pattern per lane, all run
// against one byte text.  `masks` holds 256 rows of one block each: bit i of
// lane k in row v is set when pattern k has the value v at position i.
//
// lcs_lanes: out[k] = LCS of pattern k and the text; `live` holds, per
// lane, the low bits of the pattern's positions.
void lcs_lanes(const std::uint8_t* masks, const std::uint8_t* live, const std::uint8_t* text,
               std::size_t n, std::uint32_t* out);
void lcs_lanes(const std::uint16_t* masks, const std::uint16_t* live, const std::uint8_t* text,
               std::size_t n, std::uint32_t* out);
void lcs_lanes(const std::uint32_t* masks, const std::uint32_t* live, const std::uint8_t* text,
               std::size_t n, std::uint32_t* out);
void lcs_lanes(const std::uint64_t* masks, const std::uint64_t* live, const std::uint8_t* text,
               std::size_t n, std::uint32_t* out);

// levenshtein_lanes: out[k] = unit-cost Levenshtein distance of pattern k
// (`lengths[k]` elements, at least 1) and the text; `last` holds, per lane,
// the bit of the pattern's last position.  The text may be at most as long
// as the lane type's largest value.
void levenshtein_lanes(const std::uint8_t* masks, const std::uint8_t* last,
                       const std::uint8_t* lengths, const std::uint8_t* text, std::size_t n,
                       std::uint32_t* out);
void levenshtein_lanes(const std::uint16_t* masks, const std::uint16_t* last,
                       const std::uint16_t* lengths, const std::uint8_t* text, std::size_t n,
                       std::uint32_t* out);
void levenshtein_lanes(const std::uint32_t* masks, const std::uint32_t* last,
                       const std::uint32_t* lengths, const std::uint8_t* text, std::size_t n,
                       std::uint32_t* out);
void levenshtein_lanes(const std::uint64_t* masks, const std::uint64_t* last,
                       const std::uint64_t* lengths, const std::uint8_t* text, std::size_t n,
                       std::uint32_t* out);

}  // namespace vantomir::algorithms::simd
