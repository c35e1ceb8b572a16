// Linear scans over text, vectorised with the same run-time dispatch as the
// kernels of simd.hpp (defined in simd_kernels.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

namespace vantomir::algorithms::simd {

// Whether any of the n code units or code points is a surrogate
// (U+D800 .. U+DFFF).
bool has_surrogates(const std::uint16_t* data, std::size_t n);
bool has_surrogates(const std::uint32_t* data, std::size_t n);

// The number of positions below n where a and b differ.
std::uint64_t count_differing(const std::uint8_t* a, const std::uint8_t* b, std::size_t n);
std::uint64_t count_differing(const std::uint16_t* a, const std::uint16_t* b, std::size_t n);
std::uint64_t count_differing(const std::uint32_t* a, const std::uint32_t* b, std::size_t n);

}  // namespace vantomir::algorithms::simd
