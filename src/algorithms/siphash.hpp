// SipHash-1-3 (one compression round per 8-byte block, three finalisation
// rounds).  With the zero 128-bit key it is a fixed, well-mixed hash that
// gives the same value in every process, unlike the interpreter's seeded
// string hash (the records' hash); with a secret random key it is a keyed
// hash whose collisions cannot be chosen from outside (the term maps).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace vantomir::algorithms {

class SipHash13 {
 public:
  SipHash13() = default;
  SipHash13(std::uint64_t k0, std::uint64_t k1)
      : v0_(0x736f6d6570736575ULL ^ k0),
        v1_(0x646f72616e646f6dULL ^ k1),
        v2_(0x6c7967656e657261ULL ^ k0),
        v3_(0x7465646279746573ULL ^ k1) {}

  void update(const void* data, std::size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    total_ += size;
    while (size > 0 && pending_ != 0) {
      push_byte(*bytes++);
      --size;
    }
    for (; size >= 8; size -= 8, bytes += 8) {
      std::uint64_t m;
      std::memcpy(&m, bytes, 8);  // little-endian words, as the algorithm reads them
      compress(m);
    }
    while (size > 0) {
      push_byte(*bytes++);
      --size;
    }
  }

  void update_u64(std::uint64_t value) {
    unsigned char bytes[8];
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<unsigned char>(value >> (8 * i));
    update(bytes, 8);
  }

  std::uint64_t finish() const {
    SipHash13 copy = *this;
    copy.compress(copy.tail_ | (static_cast<std::uint64_t>(copy.total_) << 56));
    copy.v2_ ^= 0xff;
    copy.round();
    copy.round();
    copy.round();
    return copy.v0_ ^ copy.v1_ ^ copy.v2_ ^ copy.v3_;
  }

 private:
  static std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

  void round() {
    v0_ += v1_;
    v1_ = rotl(v1_, 13);
    v1_ ^= v0_;
    v0_ = rotl(v0_, 32);
    v2_ += v3_;
    v3_ = rotl(v3_, 16);
    v3_ ^= v2_;
    v0_ += v3_;
    v3_ = rotl(v3_, 21);
    v3_ ^= v0_;
    v2_ += v1_;
    v1_ = rotl(v1_, 17);
    v1_ ^= v2_;
    v2_ = rotl(v2_, 32);
  }

  void compress(std::uint64_t m) {
    v3_ ^= m;
    round();
    v0_ ^= m;
  }

  void push_byte(unsigned char byte) {
    tail_ |= static_cast<std::uint64_t>(byte) << (8 * pending_);
    if (++pending_ == 8) {
      compress(tail_);
      tail_ = 0;
      pending_ = 0;
    }
  }

  // The initial state is the constant "somepseudorandomlygeneratedbytes"
  // xored with the key (zero unless one is given).
  std::uint64_t v0_ = 0x736f6d6570736575ULL;
  std::uint64_t v1_ = 0x646f72616e646f6dULL;
  std::uint64_t v2_ = 0x6c7967656e657261ULL;
  std::uint64_t v3_ = 0x7465646279746573ULL;
  std::uint64_t tail_ = 0;
  unsigned pending_ = 0;
  std::size_t total_ = 0;  // only its low byte enters the last block
};

}  // namespace vantomir::algorithms
