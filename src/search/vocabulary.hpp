// The terms of an index, interned once: each distinct term gets a dense id
// in order of first appearance, and its spelling is stored once.  The hash
// set holds only the ids; lookups by text hash the text, lookups of stored
// ids hash their spelling, so the two always agree.
#pragma once

#include <absl/container/flat_hash_set.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <string_view>

#include "algorithms/siphash.hpp"
#include "search/term_key.hpp"
#include "search/text_store.hpp"

namespace vantomir::search {

inline constexpr std::uint32_t kNoTerm = std::numeric_limits<std::uint32_t>::max();

// The hash of a term.  Terms come from user text, so the hash must not be
// predictable from outside the process: SipHash-1-3 under a 128-bit key
// drawn from the kernel's random source once per process (term_key.hpp).
// Abseil's own seed is the load address of a variable, which repeats where
// address-space randomisation is off and holds few bits where it is on.
inline std::size_t term_hash(std::string_view term) {
  const TermKey& key = term_key();
  algorithms::SipHash13 hasher(key.k0, key.k1);
  hasher.update(term.data(), term.size());
  return static_cast<std::size_t>(hasher.finish());
}

// term_hash as a hasher for maps keyed by user text.
struct TermHash {
  std::size_t operator()(std::string_view text) const { return term_hash(text); }
};

class Vocabulary {
 public:
  Vocabulary()
      : terms_(std::make_unique<TextStore>()), ids_(0, Hash{terms_.get()}, Eq{terms_.get()}) {}

  // The id of `term`, added when new.
  std::uint32_t intern(std::string_view term) {
    const auto found = ids_.find(term);
    if (found != ids_.end()) return *found;
    if (terms_->size() >= kNoTerm) throw std::bad_alloc();
    const auto id = static_cast<std::uint32_t>(terms_->size());
    terms_->push_back(term);
    ids_.insert(id);
    return id;
  }

  // The id of `term`, or kNoTerm.
  std::uint32_t find(std::string_view term) const {
    const auto found = ids_.find(term);
    return found == ids_.end() ? kNoTerm : *found;
  }

  std::string_view term(std::uint32_t id) const { return (*terms_)[id]; }
  std::size_t size() const { return terms_->size(); }

  void shrink_to_fit() { terms_->shrink_to_fit(); }
  std::size_t bytes() const {
    return terms_->bytes() + ids_.capacity() * (sizeof(std::uint32_t) + 1);
  }

 private:
  struct Hash {
    using is_transparent = void;
    const TextStore* terms;
    std::size_t operator()(std::string_view text) const { return term_hash(text); }
    std::size_t operator()(std::uint32_t id) const { return (*this)((*terms)[id]); }
  };
  struct Eq {
    using is_transparent = void;
    const TextStore* terms;
    bool operator()(std::uint32_t a, std::uint32_t b) const { return a == b; }
    bool operator()(std::uint32_t id, std::string_view text) const { return (*terms)[id] == text; }
    bool operator()(std::string_view text, std::uint32_t id) const { return (*terms)[id] == text; }
  };

  // On the heap so that the set's hash and equality keep pointing at it when
  // the vocabulary moves.
  std::unique_ptr<TextStore> terms_;
  absl::flat_hash_set<std::uint32_t, Hash, Eq> ids_;
};

}  // namespace vantomir::search
