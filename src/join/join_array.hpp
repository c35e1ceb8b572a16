// The plain data of a joiner: its settings and its named arrays, whose
// elements each carry an optional text, sparse vector and dense vector.
//
// An array keeps each kind of member in a column: the members of all
// elements back to back in one buffer (texts in a TextStore, sparse entries
// and dense values in CSR layout), so that a large array costs no heap
// block per element.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "process/scorer_type.hpp"
#include "search/text_store.hpp"

namespace vantomir::join {

// Term weighting of the per-pair BM25 index, chosen by its exact name.
enum class Weighting : unsigned char { okapi, l, plus, t };

struct JoinSettings {
  double text_weight = 1.0;
  double sparse_weight = 1.0;
  double dense_weight = 1.0;
  double k1 = 1.5;
  double b = 0.75;
  Weighting weighting = Weighting::okapi;
  std::uint64_t rrf_k = 60;
  std::uint64_t bm25_candidates = 100;
  // The scored join (a scorer chosen): candidates from word and character
  // n-gram hits, each scored by the scorer blended with word evidence, on
  // a 0-100 scale.  Without a scorer the join fuses channel ranks.
  std::optional<process::ScorerType> scorer;
  bool process_texts = false;
  double word_weight = 0.5;
  std::uint64_t ngram = 3;
};

struct SparseEntry {
  std::uint32_t key;
  float weight;
};

// One member per element; `present[i]` is 0 where element i has none (its
// entry is then empty).  For texts it is kPresent, with kAscii for a text
// of ASCII characters only (compared byte by byte).
struct TextColumn {
  enum : std::uint8_t { kPresent = 1, kAscii = 2 };
  search::TextStore texts;
  std::vector<std::uint8_t> present;
  std::size_t size() const { return present.size(); }
};

template <class T>
struct VectorColumn {
  std::vector<std::uint64_t> ends;
  std::vector<T> values;
  std::vector<std::uint8_t> present;

  std::size_t size() const { return present.size(); }
  std::span<const T> operator[](std::size_t i) const {
    const std::size_t begin = i == 0 ? 0 : ends[i - 1];
    return std::span<const T>(values).subspan(begin, ends[i] - begin);
  }
  // Appends the next element's member (`present` false for a missing one).
  void push_back(std::span<const T> member, bool is_present) {
    values.insert(values.end(), member.begin(), member.end());
    ends.push_back(values.size());
    present.push_back(is_present ? 1 : 0);
  }
};

// Keys sorted ascending and distinct within each element.
using SparseColumn = VectorColumn<SparseEntry>;
using DenseColumn = VectorColumn<float>;

class JoinArray {
 public:
  enum Member : std::uint8_t { kText = 1, kSparse = 2, kDense = 4 };

  // Each given column holds `size` elements; a column not given is empty.
  JoinArray(std::string name, std::size_t size, TextColumn texts, SparseColumn sparse,
            DenseColumn dense)
      : name_(std::move(name)),
        size_(size),
        texts_(std::move(texts)),
        sparse_(std::move(sparse)),
        dense_(std::move(dense)) {
    for (const auto flag : texts_.present) any_text_ |= flag != 0;
    for (const auto flag : sparse_.present) any_sparse_ |= flag != 0;
    for (const auto flag : dense_.present) any_dense_ |= flag != 0;
  }

  const std::string& name() const { return name_; }
  std::size_t size() const { return size_; }

  bool has_text(std::size_t i) const { return !texts_.present.empty() && texts_.present[i]; }
  bool has_sparse(std::size_t i) const { return !sparse_.present.empty() && sparse_.present[i]; }
  bool has_dense(std::size_t i) const { return !dense_.present.empty() && dense_.present[i]; }
  bool any_text() const { return any_text_; }
  bool any_sparse() const { return any_sparse_; }
  bool any_dense() const { return any_dense_; }

  // The member of element i; empty where the element has none.
  bool ascii_text(std::size_t i) const {
    return !texts_.present.empty() && (texts_.present[i] & TextColumn::kAscii);
  }
  std::string_view text(std::size_t i) const {
    return texts_.present.empty() ? std::string_view{} : texts_.texts[i];
  }
  std::span<const SparseEntry> sparse(std::size_t i) const {
    return sparse_.present.empty() ? std::span<const SparseEntry>{} : sparse_[i];
  }
  std::span<const float> dense(std::size_t i) const {
    return dense_.present.empty() ? std::span<const float>{} : dense_[i];
  }

 private:
  std::string name_;
  std::size_t size_;
  TextColumn texts_;
  SparseColumn sparse_;
  DenseColumn dense_;
  bool any_text_ = false;
  bool any_sparse_ = false;
  bool any_dense_ = false;
};

}  // namespace vantomir::join
