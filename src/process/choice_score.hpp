// Scoring one query against one element of a batch, on plain data only:
// worker threads call this with the interpreter lock released.
//
// Elements are looked at once, under the lock (elements.hpp), and then are
// views: bytes of a Python object that the batch keeps referenced, or a Seq
// the batch owns.  ASCII pairs go through the choice-level byte routines of
// the fuzzy ratios with the query prepared once; every other pair is scored
// by the same code as the fuzz_* functions, so a batch never gives an
// element another value than the public scorer would.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "fuzz/inputs.hpp"
#include "fuzz/query_token_cache.hpp"
#include "process/scorer_type.hpp"
#include "types/seq.hpp"

namespace vantomir::process {

enum class ElementKind : unsigned char {
  skipped,  // gives no result
  missing,  // a missing value (or, in a matrix, an unreadable one): scores 0.0
  ascii,    // bytes below 0x80 (bytes, or ASCII text), viewed in place
  bytes,    // a bytes object with other bytes, viewed in place
  general,  // a code-point or item sequence, converted
  // Text that default_process still has to run on: code units of `width`
  // bytes (1: bytes, ASCII or Latin-1 text; 2 or 4: wider text without
  // lone surrogates), viewed in place.
  unprocessed,
};

struct Element {
  const void* data = nullptr;  // the bytes, or the Seq of a general element
  std::size_t size = 0;
  ElementKind kind = ElementKind::skipped;
  unsigned char width = 1;  // of an unprocessed element's code units

  static Element of_bytes(std::span<const std::uint8_t> bytes, bool ascii) {
    return {bytes.data(), bytes.size(), ascii ? ElementKind::ascii : ElementKind::bytes};
  }
  static Element of_seq(const types::Seq& seq) { return {&seq, seq.size(), ElementKind::general}; }
  static Element of_kind(ElementKind kind) { return {nullptr, 0, kind}; }
  static Element unprocessed_text(const void* units, std::size_t count, unsigned char width) {
    return {units, count, ElementKind::unprocessed, width};
  }

  bool byte_form() const { return kind == ElementKind::ascii || kind == ElementKind::bytes; }
  std::span<const std::uint8_t> bytes() const {
    return {static_cast<const std::uint8_t*>(data), size};
  }
  std::string_view text() const { return {static_cast<const char*>(data), size}; }
  const types::Seq& seq() const { return *static_cast<const types::Seq*>(data); }
};

// What the query contributes to every pair, computed once: byte counts and
// the single-word LCS table (Ratio, QRatio, WRatio) and the token cache
// (WRatio and the token scorers), for a query in byte form.
class PreparedQuery {
 public:
  PreparedQuery(ScorerType type, const Element& query);
  PreparedQuery(const PreparedQuery&) = delete;
  PreparedQuery& operator=(const PreparedQuery&) = delete;

  const Element& element() const { return query_; }
  // The query as a Seq, for the pairs scored by the general code.
  const types::Seq& seq() const { return query_.byte_form() ? byte_seq_ : query_.seq(); }
  const std::int32_t* byte_counts() const { return counts_.data(); }
  // Valid when the query has 1 to 64 bytes.
  const std::uint64_t* masks() const { return masks_valid_ ? masks_.data() : nullptr; }
  const fuzz::QueryTokenCache* cache() const { return cache_ ? &*cache_ : nullptr; }

 private:
  Element query_;
  types::Seq byte_seq_;
  std::array<std::int32_t, 256> counts_;
  std::array<std::uint64_t, 256> masks_;
  bool masks_valid_ = false;
  std::optional<fuzz::QueryTokenCache> cache_;
};

// The score of the query against `choice` (neither skipped), with the
// cutoff rule applied: a score below `cutoff` is 0.0.  A cutoff of 0 (or
// less) prunes nothing.
double score_choice(ScorerType type, const PreparedQuery& query, const Element& choice,
                    double cutoff);

// What the public scorer of `type` returns for two converted sequences.
double score_seqs(ScorerType type, const types::Seq& a, const types::Seq& b, fuzz::Cutoff cutoff);

}  // namespace vantomir::process
