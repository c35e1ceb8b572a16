// Dot products of 32-bit float vectors: one pair, or every pair of rows of
// two matrices.  The instruction set is chosen once at run time (AVX-512,
// AVX2 with FMA, or plain code).
#pragma once

#include <cstddef>

namespace vantomir::hybrid {

// Σ x[k]·y[k] over k < n, in 32-bit floating point.
float dot(const float* x, const float* y, std::size_t n);

// out[i·nc + j] = dot(a + i·stride_a, b + j·stride_b, n) for i < nq, j < nc;
// tiles of the result are computed on the pool.
void dot_matrix(const float* a, std::size_t nq, std::size_t stride_a, const float* b,
                std::size_t nc, std::size_t stride_b, std::size_t n, float* out);

}  // namespace vantomir::hybrid
