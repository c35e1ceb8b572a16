/*
 * Builds an inverted index from character n-grams of the target texts to the targets that contain
 * them. gram_keys packs each text's distinct padded grams into sorted 64-bit keys. The constructor
 * interns those keys as 32-bit ids in first-seen order and counts each gram's targets. It then
 * lays out every gram's postings back to back, bounded by the cumulative ends_, and stores each
 * target's norm of idf weights.
 */
#include "join/gram_index.hpp"

#include <algorithm>
#include <new>

namespace vantomir::join {

void gram_keys(const ProcessedTexts& texts, std::size_t i, std::size_t n,
               std::vector<std::uint64_t>& keys) {
  keys.clear();
  if (!texts.usable(i) || n == 0) return;
  const auto at = [&](std::size_t k, std::size_t length) -> std::uint64_t {
    // Position k of the text with its two spaces.
    if (k == 0 || k == length + 1) return ' ';
    if (texts.ascii(i)) return static_cast<unsigned char>(texts.text(i)[k - 1]);
    return texts.code_points(i)[k - 1];
  };
  const std::size_t length = texts.ascii(i) ? texts.text(i).size() : texts.code_points(i).size();
  const std::size_t padded = length + 2;
  // A text shorter than n with its spaces gives one gram of all its padded code points, the unused
  // low slots left zero: with n = 3 an empty text yields the one key space, space, 0.
  const std::size_t width = std::min(n, padded);
  for (std::size_t start = 0; start + width <= padded; ++start) {
    std::uint64_t key = 0;
    for (std::size_t k = 0; k < n; ++k) {
      // Three 21-bit code points fill 63 bits, so for n up to 3 no code point is shifted out of
      // the key.
      key = (key << 21) | (k < width ? at(start + k, length) : 0);
    }
    keys.push_back(key);
  }
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
}

GramIndex::GramIndex(const ProcessedTexts& targets, std::size_t n) : n_(n), docs_(targets.size()) {
  if (docs_ >= kNoGram) throw std::bad_alloc();
  // Every target's grams as ids, interned as they come.
  std::vector<std::uint32_t> grams;
  std::vector<std::uint64_t> doc_ends(docs_);
  std::vector<std::uint64_t> keys;
  for (std::size_t t = 0; t < docs_; ++t) {
    gram_keys(targets, t, n, keys);
    for (const std::uint64_t key : keys) {
      const auto [it, added] = ids_.try_emplace(key, static_cast<std::uint32_t>(ids_.size()));
      if (added && ids_.size() >= kNoGram) throw std::bad_alloc();
      grams.push_back(it->second);
    }
    doc_ends[t] = grams.size();
  }
  const std::size_t count = ids_.size();
  std::vector<std::uint64_t> df(count, 0);
  for (const std::uint32_t g : grams) ++df[g];
  ends_.resize(count);
  idf_.resize(count);
  std::uint64_t total = 0;
  for (std::size_t g = 0; g < count; ++g) {
    total += df[g];
    ends_[g] = total;
    idf_[g] = gram_idf(docs_, df[g]);
  }
  // Postings by counting sort: documents come in increasing order.
  docs_of_.resize(total);
  std::vector<std::uint64_t> fill(count);
  // Each gram's write cursor starts where the previous gram's postings end; targets are visited in
  // increasing order, so every gram's postings come out sorted.
  for (std::size_t g = 0; g < count; ++g) fill[g] = g == 0 ? 0 : ends_[g - 1];
  norms_.assign(docs_, 0.0);
  std::uint64_t begin = 0;
  for (std::size_t t = 0; t < docs_; ++t) {
    double sum = 0.0;
    for (std::uint64_t p = begin; p < doc_ends[t]; ++p) {
      const std::uint32_t g = grams[p];
      docs_of_[fill[g]++] = static_cast<std::uint32_t>(t);
      sum += idf_[g] * idf_[g];
    }
    norms_[t] = std::sqrt(sum);
    begin = doc_ends[t];
  }
}

}  // namespace vantomir::join
