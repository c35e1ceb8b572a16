#include "join/join_index.hpp"

#include <cmath>
#include <limits>
#include <new>

#include "search/postings.hpp"

namespace vantomir::join {

namespace {

// The saturation origin g of BM25T: k1 ln(k1) / (k1 - 1), 1 at k1 = 1.
double saturation_origin(double k1) {
  if (std::fabs(k1 - 1.0) < std::numeric_limits<double>::epsilon()) return 1.0;
  return k1 * std::log(k1) / (k1 - 1.0);
}

// The weight of a term occurring `tf` times in a document of length norm
// `norm`; `kappa` is BM25T's per-term saturation, unused by the others.
double term_weight(Weighting weighting, double k1, double tf, double norm, double kappa) {
  switch (weighting) {
    case Weighting::okapi: return tf * (k1 + 1.0) / (tf + k1 * norm);
    case Weighting::l: {
      const double c = tf / norm;
      return (k1 + 1.0) * (c + 0.5) / (k1 + c + 0.5);
    }
    case Weighting::plus: return tf * (k1 + 1.0) / (tf + k1 * norm) + 1.0;
    case Weighting::t: {
      const double c = tf / norm;
      return c * (kappa + 1.0) / (c + kappa);
    }
  }
  return 0.0;
}

}  // namespace

float to_f32(double value) {
  constexpr double kMax = std::numeric_limits<float>::max();
  if (!(std::fabs(value) > kMax) || std::isinf(value)) return static_cast<float>(value);
  // Past the largest float by half a unit in the last place or more, the
  // nearest (ties to even) is the infinity.
  constexpr double kHalfUlpAbove = kMax + 0x1p103;
  const float largest = std::fabs(value) >= kHalfUlpAbove ? std::numeric_limits<float>::infinity()
                                                          : std::numeric_limits<float>::max();
  return std::signbit(value) ? -largest : largest;
}

Bm25Index Bm25Index::build(const JoinArray& targets, const JoinSettings& settings) {
  Bm25Index index;
  const std::size_t n = targets.size();
  if (n >= search::kNoTerm) throw std::bad_alloc();
  index.num_docs_ = n;

  // Every document's terms, interned as they come.
  std::vector<std::uint32_t> tokens;
  std::vector<std::uint64_t> token_ends(n);
  {
    std::string scratch;
    auto intern = [&](std::string_view term) { tokens.push_back(index.vocabulary_.intern(term)); };
    for (std::size_t d = 0; d < n; ++d) {
      if (targets.has_text(d)) search::plain_terms(targets.text(d), scratch, intern);
      token_ends[d] = tokens.size();
    }
  }
  const std::size_t terms = index.vocabulary_.size();
  const auto doc_tokens = [&](std::size_t d) {
    const std::size_t begin = d == 0 ? 0 : token_ends[d - 1];
    return std::span<const std::uint32_t>(tokens).subspan(begin, token_ends[d] - begin);
  };

  const std::vector<std::uint32_t> df = search::document_frequencies(n, terms, doc_tokens);

  const double docs = static_cast<double>(n);
  index.idf_.resize(terms);
  index.posting_ends_.resize(terms);
  std::uint64_t postings = 0;
  for (std::uint32_t t = 0; t < terms; ++t) {
    const double f = df[t];
    index.idf_[t] = to_f32(std::log((docs - f + 0.5) / (f + 0.5) + 1.0));
    postings += df[t];
    index.posting_ends_[t] = postings;
  }

  // Postings holding term frequencies first; the weights come from them.
  const double avgdl = static_cast<double>(tokens.size()) / docs;
  const double b = settings.b;
  std::vector<double> tf_of(postings);
  index.posting_docs_.resize(postings);
  search::fill_postings(n, index.posting_ends_, doc_tokens, index.posting_docs_.data(),
                        tf_of.data());
  std::vector<double> norm_of(n);
  for (std::size_t d = 0; d < n; ++d) {
    norm_of[d] = static_cast<double>(doc_tokens(d).size()) * b / avgdl + (1.0 - b);
  }
  std::vector<std::uint32_t>().swap(tokens);

  // Weights, term by term (BM25T first derives the term's saturation from
  // its postings).
  const double k1 = settings.k1;
  const Weighting weighting = settings.weighting;
  const double origin = weighting == Weighting::t ? saturation_origin(k1) : 0.0;
  index.posting_weights_.resize(postings);
  for (std::uint32_t t = 0; t < terms; ++t) {
    const std::uint64_t begin = t == 0 ? 0 : index.posting_ends_[t - 1];
    const std::uint64_t end = index.posting_ends_[t];
    double kappa = 0.0;
    if (weighting == Weighting::t) {
      double sum = 0.0;
      for (std::uint64_t p = begin; p < end; ++p) {
        sum += std::log(1.0 + tf_of[p] / norm_of[index.posting_docs_[p]]);
      }
      const double mean = (1.0 / static_cast<double>(df[t])) * sum;
      kappa = (origin - mean) * (origin - mean);
    }
    for (std::uint64_t p = begin; p < end; ++p) {
      index.posting_weights_[p] =
          to_f32(term_weight(weighting, k1, tf_of[p], norm_of[index.posting_docs_[p]], kappa));
    }
  }
  return index;
}

}  // namespace vantomir::join
