/*
 * Computes 32-bit float dot products, for one pair or for every pair of rows of two matrices, with
 * AVX-512, AVX2-with-FMA or plain kernels picked the first time kernels() runs. dot_matrix cuts
 * the result into 64×64 tiles and hands tile numbers to the pool. Each tile walks its rows in
 * blocks of the chosen kernel's ra×rb shape and uses the one-pair kernel for leftover rows and
 * columns. Each tile writes its own block of `out`, so tasks share only the read-only inputs and
 * the kernel table.
 */
#include "hybrid/dense.hpp"

#include <immintrin.h>

#include <algorithm>
#include <cstdint>

#include "parallel/pool.hpp"

namespace vantomir::hybrid {
namespace {

// Rows of `a` and of `b` per task: a tile's rows of both stay in the
// second-level cache while its blocks are computed.
constexpr std::size_t kTileRows = 64;

// A block kernel fills an ra×rb block: out[i·ldo + j] = Σ a_i[k]·b_j[k].
using BlockKernel = void (*)(const float* a, std::size_t sa, const float* b, std::size_t sb,
                             std::size_t n, float* out, std::size_t ldo);

// Chosen once per process; `ra` and `rb` are the rows of `a` and of `b` that `full` covers per
// call, and tile() steps by them.
struct Kernels {
  BlockKernel full;     // kRa × kRb block
  BlockKernel single;   // one pair
  std::size_t ra, rb;
};

// --- AVX-512 -------------------------------------------------------------

template <int RA, int RB>
__attribute__((target("avx512f"))) void block_avx512(const float* a, std::size_t sa,
                                                     const float* b, std::size_t sb,
                                                     std::size_t n, float* out, std::size_t ldo) {
  __m512 acc[RA][RB];
#pragma GCC unroll 8
  for (int i = 0; i < RA; ++i) {
#pragma GCC unroll 8
    for (int j = 0; j < RB; ++j) acc[i][j] = _mm512_setzero_ps();
  }
  // Each step takes 16 floats of every row. For n = 20 the second step has n − k = 4, giving mask
  // 0xF, so lanes 4–15 load as zero and add nothing. With n = 0 the loop never runs and every
  // output is 0.
  for (std::size_t k = 0; k < n; k += 16) {
    // The last step reads only the lanes that remain.
    const __mmask16 mask =
        n - k >= 16 ? static_cast<__mmask16>(0xffff) : static_cast<__mmask16>((1u << (n - k)) - 1);
    __m512 va[RA];
#pragma GCC unroll 8
    for (int i = 0; i < RA; ++i) va[i] = _mm512_maskz_loadu_ps(mask, a + i * sa + k);
#pragma GCC unroll 8
    // Each loaded b vector is reused against all RA rows of a, so a step does RA·RB fused
    // multiply-adds from RA + RB loads.
    for (int j = 0; j < RB; ++j) {
      const __m512 vb = _mm512_maskz_loadu_ps(mask, b + j * sb + k);
#pragma GCC unroll 8
      for (int i = 0; i < RA; ++i) acc[i][j] = _mm512_fmadd_ps(va[i], vb, acc[i][j]);
    }
  }
#pragma GCC unroll 8
  for (int i = 0; i < RA; ++i) {
#pragma GCC unroll 8
    for (int j = 0; j < RB; ++j) out[i * ldo + j] = _mm512_reduce_add_ps(acc[i][j]);
  }
}

// --- AVX2 with FMA -------------------------------------------------------

__attribute__((target("avx2,fma"))) inline float sum_lanes(__m256 v) {
  // Folds eight lanes to one: the high half onto the low, then odd lanes onto even, then the upper
  // pair onto the lower.
  __m128 low = _mm_add_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
  __m128 high = _mm_movehdup_ps(low);
  low = _mm_add_ps(low, high);
  high = _mm_movehl_ps(high, low);
  return _mm_cvtss_f32(_mm_add_ss(low, high));
}

template <int RA, int RB>
__attribute__((target("avx2,fma"))) void block_avx2(const float* a, std::size_t sa,
                                                    const float* b, std::size_t sb, std::size_t n,
                                                    float* out, std::size_t ldo) {
  __m256 acc[RA][RB];
#pragma GCC unroll 8
  for (int i = 0; i < RA; ++i) {
#pragma GCC unroll 8
    for (int j = 0; j < RB; ++j) acc[i][j] = _mm256_setzero_ps();
  }
  std::size_t k = 0;
  // Only whole 8-float steps run here; the 0 to 7 floats left after the loop are added per pair in
  // scalar code below.
  for (; k + 8 <= n; k += 8) {
    __m256 va[RA];
#pragma GCC unroll 8
    for (int i = 0; i < RA; ++i) va[i] = _mm256_loadu_ps(a + i * sa + k);
#pragma GCC unroll 8
    for (int j = 0; j < RB; ++j) {
      const __m256 vb = _mm256_loadu_ps(b + j * sb + k);
#pragma GCC unroll 8
      for (int i = 0; i < RA; ++i) acc[i][j] = _mm256_fmadd_ps(va[i], vb, acc[i][j]);
    }
  }
  for (int i = 0; i < RA; ++i) {
    for (int j = 0; j < RB; ++j) {
      float sum = sum_lanes(acc[i][j]);
      for (std::size_t t = k; t < n; ++t) sum += a[i * sa + t] * b[j * sb + t];
      out[i * ldo + j] = sum;
    }
  }
}

// --- plain ---------------------------------------------------------------

void block_plain(const float* a, std::size_t, const float* b, std::size_t, std::size_t n,
                 float* out, std::size_t) {
  // Eight running sums: the same shape of summation as the vector kernels,
  // and independent chains for the processor.
  float sums[8] = {};
  // Strides and ldo are unused because the kernel handles exactly one pair, which is why
  // choose_kernels gives it a 1×1 shape.
  std::size_t k = 0;
  for (; k + 8 <= n; k += 8) {
    for (int lane = 0; lane < 8; ++lane) sums[lane] += a[k + lane] * b[k + lane];
  }
  float sum =
      ((sums[0] + sums[1]) + (sums[2] + sums[3])) + ((sums[4] + sums[5]) + (sums[6] + sums[7]));
  for (; k < n; ++k) sum += a[k] * b[k];
  *out = sum;
}

Kernels choose_kernels() {
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx512f")) {
    // 4×4 gives 16 accumulators per block call.
    return {&block_avx512<4, 4>, &block_avx512<1, 1>, 4, 4};
  }
  if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) {
    // 3×4 keeps 12 accumulators, 3 vectors of a and one of b: 16 vectors in all.
    return {&block_avx2<3, 4>, &block_avx2<1, 1>, 3, 4};
  }
  return {&block_plain, &block_plain, 1, 1};
}

const Kernels& kernels() {
  // A function-local static is initialised once, even under concurrent first calls, so CPU
  // detection runs a single time.
  static const Kernels chosen = choose_kernels();
  return chosen;
}

// One tile: rows [i0, i1) of a against rows [j0, j1) of b.
void tile(const Kernels& k, const float* a, std::size_t sa, std::size_t i0, std::size_t i1,
          const float* b, std::size_t sb, std::size_t j0, std::size_t j1, std::size_t n,
          float* out, std::size_t ldo) {
  std::size_t i = i0;
  // Full ra-row bands come first. With ra = 3 and 64 rows, i runs 0, 3, …, 60, and row 63 is left
  // for the last loop.
  for (; i + k.ra <= i1; i += k.ra) {
    std::size_t j = j0;
    for (; j + k.rb <= j1; j += k.rb) {
      k.full(a + i * sa, sa, b + j * sb, sb, n, out + i * ldo + j, ldo);
    }
    // Columns that cannot fill an rb block are done one pair at a time for each row of the band.
    for (; j < j1; ++j) {
      for (std::size_t r = i; r < i + k.ra; ++r) {
        k.single(a + r * sa, sa, b + j * sb, sb, n, out + r * ldo + j, ldo);
      }
    }
  }
  for (; i < i1; ++i) {
    for (std::size_t j = j0; j < j1; ++j) {
      k.single(a + i * sa, sa, b + j * sb, sb, n, out + i * ldo + j, ldo);
    }
  }
}

}  // namespace

float dot(const float* x, const float* y, std::size_t n) {
  float out = 0.0f;
  // Strides and ldo of 0 work because the single kernel reads only row 0 of each input and writes
  // only out[0].
  kernels().single(x, 0, y, 0, n, &out, 0);
  return out;
}

void dot_matrix(const float* a, std::size_t nq, std::size_t stride_a, const float* b,
                std::size_t nc, std::size_t stride_b, std::size_t n, float* out) {
  if (nq == 0 || nc == 0) return;
  const Kernels& k = kernels();
  // Ceiling division: nq = 130 gives 3 row tiles, the last one covering rows 128–129.
  const std::size_t tiles_a = (nq + kTileRows - 1) / kTileRows;
  const std::size_t tiles_b = (nc + kTileRows - 1) / kTileRows;
  parallel::for_ranges(tiles_a * tiles_b, [&](std::size_t begin, std::size_t end) {
    for (std::size_t t = begin; t < end; ++t) {
      // Task t is tile (t / tiles_b, t mod tiles_b) in row-major order. With tiles_b = 2, t = 3 is
      // rows 64–127 against columns 64–127.
      const std::size_t i0 = (t / tiles_b) * kTileRows;
      const std::size_t j0 = (t % tiles_b) * kTileRows;
      tile(k, a, stride_a, i0, std::min(i0 + kTileRows, nq), b, stride_b, j0,
           std::min(j0 + kTileRows, nc), n, out, nc);
    }
  });
}

}  // namespace vantomir::hybrid
