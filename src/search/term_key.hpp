// The secret key of the term hash: 128 bits from the kernel's random source,
// drawn once per process on first use (module initialisation asks for it,
// so a failure to draw shows at import, not in the middle of a build).
#pragma once

#include <cstdint>

namespace vantomir::search {

struct TermKey {
  std::uint64_t k0;
  std::uint64_t k1;
};

// The process's key; draws it on the first call (thread-safe).
const TermKey& term_key();

}  // namespace vantomir::search
