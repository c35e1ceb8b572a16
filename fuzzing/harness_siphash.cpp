// SipHash-1-3 with a zero key, fed in arbitrary pieces, against a one-shot
// transcription of the algorithm (the hash of Editop and Opcode records).
#include <cstring>

#include "algorithms/siphash.hpp"
#include "harness_common.hpp"

using namespace fuzzing;

namespace {

std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

std::uint64_t siphash13_reference(const std::uint8_t* m, std::size_t n) {
  std::uint64_t v0 = 0x736f6d6570736575ULL, v1 = 0x646f72616e646f6dULL;
  std::uint64_t v2 = 0x6c7967656e657261ULL, v3 = 0x7465646279746573ULL;
  auto sipround = [&] {
    v0 += v1; v1 = rotl(v1, 13); v1 ^= v0; v0 = rotl(v0, 32);
    v2 += v3; v3 = rotl(v3, 16); v3 ^= v2;
    v0 += v3; v3 = rotl(v3, 21); v3 ^= v0;
    v2 += v1; v1 = rotl(v1, 17); v1 ^= v2; v2 = rotl(v2, 32);
  };
  // Message blocks: little-endian 64-bit words; the last holds the tail
  // bytes and, in its top byte, the length modulo 256.
  const std::size_t blocks = n / 8;
  for (std::size_t k = 0; k <= blocks; ++k) {
    std::uint64_t word = 0;
    if (k < blocks) {
      for (int i = 0; i < 8; ++i) word |= std::uint64_t{m[8 * k + i]} << (8 * i);
    } else {
      for (std::size_t i = 0; i < n % 8; ++i) word |= std::uint64_t{m[8 * k + i]} << (8 * i);
      word |= static_cast<std::uint64_t>(n & 0xff) << 56;
    }
    v3 ^= word;
    sipround();
    v0 ^= word;
  }
  v2 ^= 0xff;
  sipround();
  sipround();
  sipround();
  return v0 ^ v1 ^ v2 ^ v3;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input in(data, size);
  const std::uint64_t seed = in.u64();
  const auto message = in.rest();
  const std::uint64_t expected = siphash13_reference(message.data(), message.size());

  vantomir::algorithms::SipHash13 whole;
  whole.update(message.data(), message.size());
  check(whole.finish() == expected, "one update");

  // Pieces of lengths drawn from the seed; finish() in between must not
  // disturb the state.
  vantomir::algorithms::SipHash13 pieces;
  std::uint64_t state = seed | 1;
  for (std::size_t at = 0; at < message.size();) {
    state ^= state << 13, state ^= state >> 7, state ^= state << 17;
    const std::size_t n = std::min<std::size_t>(message.size() - at, state % 19);
    pieces.update(message.data() + at, n);
    at += n;
    if (state & 0x100) (void)pieces.finish();
  }
  check(pieces.finish() == expected, "pieces");

  // Words go in as their little-endian bytes.
  if (message.size() % 8 == 0) {
    vantomir::algorithms::SipHash13 words;
    for (std::size_t k = 0; k < message.size(); k += 8) {
      std::uint64_t w = 0;
      for (int i = 0; i < 8; ++i) w |= std::uint64_t{message[k + i]} << (8 * i);
      words.update_u64(w);
    }
    check(words.finish() == expected, "update_u64");
  }
  return 0;
}
