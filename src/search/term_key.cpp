/*
 * Draws the 128-bit term-hash key once per process: getrandom fills 16 bytes, std::random_device
 * fills any bytes it leaves, and the bytes split into k0 and k1.
 */
#include "search/term_key.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <random>

namespace vantomir::search {

namespace {

TermKey draw_key() {
  unsigned char bytes[16];
  std::size_t filled = 0;
  while (filled < sizeof bytes) {
    const ssize_t got = getrandom(bytes + filled, sizeof bytes - filled, 0);
    // getrandom may return fewer bytes than asked, so the loop resumes at `filled`; EINTR retries,
    // any other error stops the loop.
    if (got > 0) {
      filled += static_cast<std::size_t>(got);
    } else if (got < 0 && errno != EINTR) {
      break;
    }
  }
  if (filled < sizeof bytes) {
    // A kernel without getrandom: the standard library's nondeterministic
    // source (on Linux, /dev/urandom).
    std::random_device device;
    for (std::size_t i = filled; i < sizeof bytes; ++i) {
      // Only the low byte of each device() result is kept.
      bytes[i] = static_cast<unsigned char>(device());
    }
  }
  TermKey key;
  std::memcpy(&key.k0, bytes, 8);
  std::memcpy(&key.k1, bytes + 8, 8);
  return key;
}

}  // namespace

const TermKey& term_key() {
  static const TermKey key = draw_key();
  return key;
}

}  // namespace vantomir::search
