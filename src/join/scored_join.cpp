#include "join/scored_join.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <functional>
#include <limits>
#include <mutex>
#include <new>
#include <numeric>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "algorithms/common.hpp"
#include "algorithms/jaro.hpp"
#include "join/gram_index.hpp"
#include "join/join_index.hpp"
#include "join/processed_texts.hpp"
#include "join/word_neighbours.hpp"
#include "process/choice_score.hpp"
#include "types/seq.hpp"

namespace vantomir::join {

namespace {

// Each candidate list is cut at bm25_candidates; probing the postings of
// the source's terms, rarest first, stops at this many postings per
// candidate wanted (the rarest term is always probed).
constexpr std::uint64_t kPostingsPerCandidate = 64;
// A word has many neighbours, the rarest the likeliest to be its typos:
// those are read until about as many postings as candidates are wanted.
constexpr std::uint64_t kNeighbourPostingsPerCandidate = 32;

// Two words count as the same word in the soft word score from this
// Jaro-Winkler similarity on (prefix weight 0.1).
constexpr double kWordMatch = 0.9;
constexpr double kPrefixWeight = 0.1;

// The word similarity of two different words: Jaro-Winkler when it
// reaches kWordMatch or the words are neighbours (one typo apart), at least
// kWordMatch for an abbreviation, else 0.
double matched(double jaro_winkler, bool abbreviation, bool neighbour) {
  if (abbreviation) return std::max(jaro_winkler, kWordMatch);
  return jaro_winkler >= kWordMatch || neighbour ? jaro_winkler : 0.0;
}

struct Ranked {
  double score;
  std::uint32_t tgt;
};

// A candidate's raw channel scores: the text score, the dot products.
struct ChannelScores {
  double text = 0.0;
  double sparse = 0.0;
  double dense = 0.0;
};

bool ranked_before(const Ranked& a, const Ranked& b) {
  if (a.score != b.score) return a.score > b.score;
  return a.tgt < b.tgt;
}

// Keeps the best `k` of `list`, in no particular order.  The lists are
// long and k small: a heap of the k best so far turns most entries away
// with one comparison against its worst.
void keep_best(std::vector<Ranked>& list, std::size_t k) {
  if (list.size() <= k) return;
  if (k == 0) {
    list.clear();
    return;
  }
  // ranked_before as the heap's order puts the worst of the kept on top.
  const auto first = list.begin();
  const auto kept = first + static_cast<std::ptrdiff_t>(k);
  std::make_heap(first, kept, ranked_before);
  for (auto it = kept; it != list.end(); ++it) {
    if (ranked_before(*it, *first)) {
      std::pop_heap(first, kept, ranked_before);
      *(kept - 1) = *it;
      std::push_heap(first, kept, ranked_before);
    }
  }
  list.resize(k);
}

// A bit per byte value modulo 64: a byte whose bit is clear in a word's
// mask does not occur in the word.
std::uint64_t letter_mask(std::string_view word) {
  std::uint64_t mask = 0;
  for (const char c : word) mask |= std::uint64_t{1} << (static_cast<unsigned char>(c) & 63);
  return mask;
}

std::size_t letters_in(std::string_view word, std::uint64_t mask) {
  std::size_t count = 0;
  for (const char c : word) count += (mask >> (static_cast<unsigned char>(c) & 63)) & 1;
  return count;
}

// Whether two ASCII words can reach the Jaro-Winkler similarity of a word
// match: the letters of each that occur in the other bound the matching
// characters, hence Jaro, hence Jaro-Winkler (at most 0.6 j + 0.4).
bool may_match(std::size_t common, std::size_t length_a, std::size_t length_b) {
  const double m = static_cast<double>(common);
  if (m == 0.0) return false;
  const double jaro =
      (m / static_cast<double>(length_a) + m / static_cast<double>(length_b) + 1.0) / 3.0;
  const double bound = jaro < 0.7 ? jaro : 0.6 * jaro + 0.4;
  return bound >= kWordMatch - 1e-12;
}

bool may_match(std::string_view a, std::uint64_t mask_a, std::string_view b,
               std::uint64_t mask_b) {
  return may_match(std::min(letters_in(a, mask_b), letters_in(b, mask_a)), a.size(), b.size());
}

// What the word score needs to know of a word before reading its spelling.
struct TermInfo {
  std::uint64_t mask;  // letter_mask of the spelling
  std::uint32_t length;
  std::uint8_t first;  // first byte
  bool ascii;
};

// False when two different ASCII words cannot be alike, told in a few
// instructions from their shapes: neither is then an abbreviation of the
// other (those share their first letter, are of three letters or more, and
// the shorter has no letter the longer lacks), nor a neighbour (those share
// all their characters but one), nor a Jaro-Winkler match.  A letter of
// one word that the other lacks is at least one character without a match,
// which bounds the characters the two have in common.
bool may_be_alike(const TermInfo& a, const TermInfo& b) {
  // Without branches: the outcome varies from word to word.
  const std::uint64_t la = a.length, lb = b.length;
  const std::uint64_t shorter = std::min(la, lb);
  const std::uint64_t longer = std::max(la, lb);
  const std::uint64_t only_a = a.mask & ~b.mask;
  const std::uint64_t only_b = b.mask & ~a.mask;
  const std::uint64_t common =
      std::min(la - static_cast<std::uint64_t>(algorithms::popcount64(only_a)),
               lb - static_cast<std::uint64_t>(algorithms::popcount64(only_b)));
  // A prefix has no letter the longer word lacks.
  const bool abbreviation =
      (a.first == b.first) & (shorter >= 3) & ((la <= lb ? only_a : only_b) == 0);
  const bool neighbour = (longer - shorter <= 1) & (common + 1 >= longer);
  // may_match in integers, exact for words of up to a million letters: a
  // Jaro-Winkler of 0.9 needs a Jaro of 5/6, that is common / a + common / b
  // of at least 3 / 2.
  const bool jaro = (longer > (std::uint64_t{1} << 20)) |
                    ((common > 0) & (shorter * 2 >= longer) &
                     (2 * common * (la + lb) >= 3 * la * lb));
  return abbreviation | neighbour | jaro;
}

TermInfo shape_of(std::string_view spelling) {
  return TermInfo{
      letter_mask(spelling),
      static_cast<std::uint32_t>(std::min<std::size_t>(spelling.size(), UINT32_MAX)),
      spelling.empty() ? std::uint8_t{0} : static_cast<std::uint8_t>(spelling[0]),
      std::all_of(spelling.begin(), spelling.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x80; })};
}

// A word of a text: its term id in the target vocabulary (or kNoTerm),
// its weight and its spelling.
struct Word {
  std::uint32_t term;
  double weight;
  std::uint64_t spelling_end;
};

double sparse_dot(std::span<const SparseEntry> a, std::span<const SparseEntry> b) {
  float dot = 0.0f;
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (a[i].key < b[j].key) {
      ++i;
    } else if (b[j].key < a[i].key) {
      ++j;
    } else {
      dot += a[i++].weight * b[j++].weight;
    }
  }
  return dot;
}

double dense_dot(std::span<const float> a, std::span<const float> b) {
  const std::size_t common = std::min(a.size(), b.size());
  float dot = 0.0f;
  for (std::size_t i = 0; i < common; ++i) dot += a[i] * b[i];
  return dot;
}

template <class T>
double norm_of(std::span<const T> values) {
  double sum = 0.0;
  for (const T& v : values) {
    double x;
    if constexpr (std::is_same_v<T, SparseEntry>) {
      x = v.weight;
    } else {
      x = v;
    }
    sum += x * x;
  }
  return std::sqrt(sum);
}

// A cosine on the 0-1 scale: negative, undefined or non-finite is 0.
double clipped_cosine(double dot, double norm_a, double norm_b) {
  const double cosine = dot / (norm_a * norm_b);
  if (!std::isfinite(cosine) || !(cosine > 0.0)) return 0.0;
  return std::min(cosine, 1.0);
}

class Worker;

}  // namespace

struct ScoredJoin::State {
  const JoinSettings& settings;
  const JoinArray& source;
  const JoinArray& target;
  std::uint64_t n;
  std::optional<double> cutoff;
  ProcessedTexts source_texts;
  ProcessedTexts target_texts;
  bool text_possible;
  std::optional<Bm25Index> words;
  std::optional<GramIndex> grams;
  std::optional<WordNeighbours> neighbours;
  // Each target's distinct words as (term, weight), weights of unit norm.
  std::vector<std::uint64_t> word_ends;
  std::vector<std::pair<std::uint32_t, double>> target_words;
  std::vector<TermInfo> term_info;
  std::vector<double> sparse_norms;
  std::vector<double> dense_norms;
  // The source elements in the order they are joined: by processed text,
  // so that elements alike follow one another and find the postings and
  // targets they read still in the cache.  Texts the text channel skips
  // come last, in source order.
  std::vector<std::uint32_t> order;
  // Workers whose scratch (arrays the size of the target, all zero between
  // uses) is kept for the next run: one per thread at most, not one per
  // range of source elements.
  mutable std::mutex idle_mutex;
  mutable std::vector<std::unique_ptr<Worker>> idle;

  State(const JoinSettings& s, const JoinArray& src, const JoinArray& tgt, std::uint64_t count,
        std::optional<double> score_cutoff)
      : settings(s),
        source(src),
        target(tgt),
        n(count),
        cutoff(score_cutoff),
        source_texts(src, s.process_texts),
        target_texts(tgt, s.process_texts) {
    text_possible = settings.text_weight > 0 && src.any_text() && tgt.any_text();
    if (text_possible) {
      words = Bm25Index::build(tgt, settings);
      neighbours.emplace(*words);
      if (settings.ngram > 0) grams.emplace(target_texts, settings.ngram);
      build_target_words();
    }
    if (settings.sparse_weight > 0 && tgt.any_sparse()) {
      sparse_norms.resize(tgt.size());
      for (std::size_t t = 0; t < tgt.size(); ++t) sparse_norms[t] = norm_of(tgt.sparse(t));
    }
    if (settings.dense_weight > 0 && tgt.any_dense()) {
      dense_norms.resize(tgt.size());
      for (std::size_t t = 0; t < tgt.size(); ++t) dense_norms[t] = norm_of(tgt.dense(t));
    }
    order.resize(src.size());
    std::iota(order.begin(), order.end(), std::uint32_t{0});
    if (text_possible) {
      std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
        const bool usable_a = source_texts.usable(a);
        if (usable_a != source_texts.usable(b)) return usable_a;
        return usable_a && source_texts.text(a) < source_texts.text(b);
      });
    }
  }

  double term_idf(std::uint32_t term) const {
    return term == search::kNoTerm ? gram_idf(target.size(), 0)
                                   : static_cast<double>(words->idf(term));
  }

  void build_target_words() {
    term_info.resize(words->num_terms());
    for (std::uint32_t t = 0; t < words->num_terms(); ++t) {
      term_info[t] = shape_of(words->spelling(t));
    }
    word_ends.resize(target.size());
    std::string scratch;
    std::vector<std::uint32_t> seen;
    for (std::size_t t = 0; t < target.size(); ++t) {
      seen.clear();
      if (target_texts.usable(t)) {
        search::plain_terms(target.text(t), scratch, [&](std::string_view term) {
          const std::uint32_t id = words->find(term);
          if (id != search::kNoTerm && std::find(seen.begin(), seen.end(), id) == seen.end()) {
            seen.push_back(id);
          }
        });
      }
      double sum = 0.0;
      for (const std::uint32_t id : seen) sum += term_idf(id) * term_idf(id);
      const double norm = std::sqrt(sum);
      for (const std::uint32_t id : seen) target_words.emplace_back(id, term_idf(id) / norm);
      word_ends[t] = target_words.size();
    }
  }

  std::span<const std::pair<std::uint32_t, double>> words_of(std::size_t t) const {
    const std::uint64_t begin = t == 0 ? 0 : word_ends[t - 1];
    return std::span<const std::pair<std::uint32_t, double>>(target_words)
        .subspan(begin, word_ends[t] - begin);
  }

  ~State();
};

namespace {

// One thread's scratch data for a run of source elements.
class Worker {
 public:
  explicit Worker(const ScoredJoin::State& state)
      : state_(state),
        word_scores_(state.text_possible ? state.target.size() : 0, 0.0f),
        gram_scores_(state.grams ? state.target.size() : 0, 0.0),
        flags_(state.target.size(), 0),
        unread_rank_(state.words ? state.words->num_terms() : 0, 0),
        memo_slots_(state.words ? state.words->num_terms() : 0, kNoSlot) {}

  void join(std::size_t s, std::vector<JoinRow>& out);

 private:
  enum Flag : std::uint8_t { kWordHit = 1, kLooked = 2, kCandidate = 4, kReached = 8 };

  void add_candidate(std::uint32_t t) {
    if (flags_[t] & kCandidate) return;
    flags_[t] |= kCandidate;
    candidates_.push_back(t);
  }
  std::uint64_t budget() const {
    return kPostingsPerCandidate * state_.settings.bm25_candidates;
  }
  void source_words(std::size_t s);
  // The spelling of source word i.
  std::string_view spelling(std::size_t i) const {
    const std::uint64_t begin = i == 0 ? 0 : words_[i - 1].spelling_end;
    return std::string_view(spellings_).substr(begin, words_[i].spelling_end - begin);
  }
  void word_candidates();
  void neighbour_candidates();
  // `also`: terms that add only to the targets the terms of `order` reached.
  // Returns how many terms of `order` were read.
  std::size_t read_words(std::span<const std::pair<std::uint64_t, std::uint32_t>> order,
                         std::uint64_t budget, std::span<const std::uint32_t> also);
  void reach_through_own_words(std::span<const std::pair<std::uint64_t, std::uint32_t>> order,
                               std::size_t read, std::span<const std::uint32_t> also);
  void add_terms(std::span<const std::uint32_t> also, std::span<const std::uint32_t> targets,
                 std::uint8_t flag);
  void take_best_touched();
  void gram_candidates(std::size_t s);
  void vector_candidates(std::size_t s, bool sparse);
  double fuzzy_score(const process::PreparedQuery& query, std::uint32_t t, double cutoff);
  double soft_words(std::uint32_t t);
  // A source word alike to a target term: its index in words_, and the
  // similarity of the two.
  struct Similar {
    std::uint32_t word;
    double similarity;
  };
  std::span<const Similar> similarities(std::uint32_t term);
  double word_similarity(const Word& word, std::size_t index, std::uint32_t term);

  const ScoredJoin::State& state_;
  std::vector<float> word_scores_;
  std::vector<double> gram_scores_;
  std::vector<std::uint8_t> flags_;
  std::vector<std::uint32_t> touched_;
  std::vector<std::uint32_t> candidates_;
  std::vector<Ranked> ranked_;
  std::vector<Word> words_;
  // The shapes of words_, and their terms again, packed for the scan of a
  // term against every word.
  std::vector<TermInfo> shapes_;
  std::vector<std::uint32_t> word_terms_;
  std::vector<std::uint32_t> alike_;
  std::string spellings_;
  std::string term_scratch_;
  std::vector<std::pair<std::uint64_t, std::uint32_t>> order_;  // (df, position or term)
  std::vector<std::uint32_t> neighbour_terms_;
  std::vector<std::uint32_t> unread_rank_;  // by target term: 1 + place in the order, or 0
  std::vector<std::uint32_t> reached_;
  std::vector<std::uint32_t> looked_;
  std::vector<std::uint32_t> ranks_;
  std::vector<std::uint32_t> own_terms_;
  std::vector<std::uint64_t> keys_;
  std::vector<std::uint32_t> points_a_;
  std::vector<std::uint32_t> points_b_;
  std::vector<std::pair<Ranked, ChannelScores>> scored_;
  // A candidate before the scorer: its word score (0-100), the weighted
  // vector channels and the score it would have with a perfect fuzzy score.
  struct Pending {
    std::uint32_t tgt;
    double words;
    double rest;
    double bound;
    ChannelScores raw;
  };
  std::vector<Pending> pending_;
  std::vector<double> floor_heap_;  // the best n scores so far, least on top
  // The source words alike to each target term met so far for this source
  // element, with their similarity (the others are 0): candidates share
  // most of their terms, and a long text's words mostly match no word of
  // the other text.
  static constexpr std::uint32_t kNoSlot = std::numeric_limits<std::uint32_t>::max();
  std::vector<std::uint32_t> memo_slots_;  // by target term, kNoSlot when not met
  std::vector<std::uint32_t> memo_terms_;
  std::vector<std::uint64_t> memo_ends_;  // by slot: the end of its entries in memo_
  std::vector<Similar> memo_;
  std::vector<double> best_;
};

// The source's distinct words in order of first occurrence, with weights
// of unit norm.
void Worker::source_words(std::size_t s) {
  words_.clear();
  shapes_.clear();
  word_terms_.clear();
  spellings_.clear();
  double sum = 0.0;
  search::plain_terms(state_.source.text(s), term_scratch_, [&](std::string_view term) {
    // A word of the vocabulary is told by its term id, another by its
    // spelling.
    const std::uint32_t id = state_.words->find(term);
    for (std::size_t i = 0; i < words_.size(); ++i) {
      if (words_[i].term == id && (id != search::kNoTerm || spelling(i) == term)) return;
    }
    spellings_.append(term);
    const double idf = state_.term_idf(id);
    sum += idf * idf;
    words_.push_back({id, idf, spellings_.size()});
    shapes_.push_back(shape_of(term));
    word_terms_.push_back(id);
  });
  const double norm = std::sqrt(sum);
  for (Word& w : words_) w.weight /= norm;
  for (const std::uint32_t term : memo_terms_) memo_slots_[term] = kNoSlot;
  memo_terms_.clear();
  memo_ends_.clear();
  memo_.clear();
}

// BM25 over whole words, the source's found words probed rarest first.
void Worker::word_candidates() {
  const Bm25Index& index = *state_.words;
  order_.clear();
  for (std::size_t i = 0; i < words_.size(); ++i) {
    if (words_[i].term != search::kNoTerm) order_.emplace_back(index.df(words_[i].term), words_[i].term);
  }
  // Equal frequencies in the order of the words in the source.
  std::stable_sort(order_.begin(), order_.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  const std::size_t read = read_words(order_, budget(), {});
  take_best_touched();
  own_terms_.clear();
  for (std::size_t j = 0; j < read; ++j) own_terms_.push_back(order_[j].second);
}

// BM25 over the neighbours of the source's words (the target words one
// deletion away from a source word, the source's own words left out),
// probed rarest first, equal frequencies in the order the targets first
// use them, within the neighbours' own budget.
void Worker::neighbour_candidates() {
  const Bm25Index& index = *state_.words;
  neighbour_terms_.clear();
  for (std::size_t i = 0; i < words_.size(); ++i) {
    state_.neighbours->find(spelling(i), points_a_, neighbour_terms_);
  }
  std::sort(neighbour_terms_.begin(), neighbour_terms_.end());
  neighbour_terms_.erase(std::unique(neighbour_terms_.begin(), neighbour_terms_.end()),
                         neighbour_terms_.end());
  order_.clear();
  for (const std::uint32_t term : neighbour_terms_) {
    const bool own = std::any_of(words_.begin(), words_.end(),
                                 [&](const Word& w) { return w.term == term; });
    if (!own) order_.emplace_back(index.df(term), term);
  }
  std::sort(order_.begin(), order_.end());
  // The source's own words read for the word list then add to the targets
  // those neighbours reached: a target with one word misspelt and the
  // others right ranks above the many that share only a misspelling.
  const std::size_t read =
      read_words(order_, kNeighbourPostingsPerCandidate * state_.settings.bm25_candidates,
                 own_terms_);
  if (read < order_.size()) reach_through_own_words(order_, read, own_terms_);
  take_best_touched();
}

// The targets of the words of `also` that hold a term of `order` left
// unread (from `read` on): a target with one word misspelt into a common
// word ("elise" for "eloise") and the others right is reached however many
// rarer neighbours used up the budget.  Each adds its unread terms of
// `order` in that order, then the terms of `also`.
void Worker::reach_through_own_words(
    std::span<const std::pair<std::uint64_t, std::uint32_t>> order, std::size_t read,
    std::span<const std::uint32_t> also) {
  const Bm25Index& index = *state_.words;
  for (std::size_t j = read; j < order.size(); ++j) {
    unread_rank_[order[j].second] = static_cast<std::uint32_t>(j + 1);
  }
  // A target that holds several of the words is looked at once.
  reached_.clear();
  looked_.clear();
  for (const std::uint32_t term : also) {
    index.score_term(term, [&](std::uint32_t d, float) {
      if (flags_[d] & (kWordHit | kLooked)) return;
      for (const auto& [word, weight] : state_.words_of(d)) {
        if (unread_rank_[word] != 0) {
          flags_[d] |= kWordHit;
          touched_.push_back(d);
          reached_.push_back(d);
          return;
        }
      }
      flags_[d] |= kLooked;
      looked_.push_back(d);
    });
  }
  for (const std::uint32_t d : looked_) flags_[d] &= static_cast<std::uint8_t>(~kLooked);
  for (const std::uint32_t d : reached_) {
    ranks_.clear();
    for (const auto& [word, weight] : state_.words_of(d)) {
      if (unread_rank_[word] != 0) ranks_.push_back(unread_rank_[word]);
    }
    std::sort(ranks_.begin(), ranks_.end());
    const std::span<const std::uint32_t> just(&d, 1);
    for (const std::uint32_t rank : ranks_) {
      index.score_term_in(order[rank - 1].second, just, [&](std::uint32_t, float contribution) {
        word_scores_[d] += contribution;
      });
    }
    flags_[d] |= kReached;
  }
  add_terms(also, reached_, kReached);
  for (const std::uint32_t d : reached_) flags_[d] &= static_cast<std::uint8_t>(~kReached);
  for (std::size_t j = read; j < order.size(); ++j) unread_rank_[order[j].second] = 0;
}

// Adds the terms of `also`, in their order, to the word scores of
// `targets`, which carry `flag`: by a search per target when that reads
// less than the term's postings, else by reading them.
void Worker::add_terms(std::span<const std::uint32_t> also, std::span<const std::uint32_t> targets,
                       std::uint8_t flag) {
  const Bm25Index& index = *state_.words;
  if (targets.empty()) return;
  for (const std::uint32_t term : also) {
    const std::uint64_t df = index.df(term);
    if (targets.size() * static_cast<std::uint64_t>(std::bit_width(df)) < df) {
      index.score_term_in(term, targets, [&](std::uint32_t d, float contribution) {
        word_scores_[d] += contribution;
      });
    } else {
      index.score_term(term, [&](std::uint32_t d, float contribution) {
        if (flags_[d] & flag) word_scores_[d] += contribution;
      });
    }
  }
}

// Accumulates the BM25 contributions of the terms of `order` (document
// frequency, term), in order, until `budget` postings are read (the first
// term is always read), into the touched targets; returns how many terms
// were read.
std::size_t Worker::read_words(std::span<const std::pair<std::uint64_t, std::uint32_t>> order,
                               std::uint64_t budget, std::span<const std::uint32_t> also) {
  const Bm25Index& index = *state_.words;
  std::uint64_t visited = 0;
  std::size_t read = 0;
  for (std::size_t j = 0; j < order.size(); ++j, ++read) {
    const std::uint64_t df = order[j].first;
    if (j > 0 && visited + df > budget) break;
    visited += df;
    index.score_term(order[j].second, [&](std::uint32_t d, float contribution) {
      if (!(flags_[d] & kWordHit)) {
        flags_[d] |= kWordHit;
        touched_.push_back(d);
      }
      word_scores_[d] += contribution;
    });
  }
  // Each target reached adds the terms of `also` in their order.
  add_terms(also, touched_, kWordHit);
  return read;
}

// Makes the best touched targets by word score candidates, and clears them.
void Worker::take_best_touched() {
  ranked_.clear();
  for (const std::uint32_t d : touched_) {
    ranked_.push_back({word_scores_[d], d});
    word_scores_[d] = 0.0f;
    flags_[d] &= static_cast<std::uint8_t>(~kWordHit);
  }
  touched_.clear();
  keep_best(ranked_, state_.settings.bm25_candidates);
  for (const Ranked& r : ranked_) add_candidate(r.tgt);
}

// Cosine of the weighted gram sets, the source's grams probed rarest first.
void Worker::gram_candidates(std::size_t s) {
  const GramIndex& index = *state_.grams;
  gram_keys(state_.source_texts, s, index.n(), keys_);
  order_.clear();
  double sum = 0.0;
  for (std::size_t i = 0; i < keys_.size(); ++i) {
    const std::uint32_t g = index.find(keys_[i]);
    const double idf = g == kNoGram ? gram_idf(index.num_docs(), 0) : index.idf(g);
    sum += idf * idf;
    if (g != kNoGram) order_.emplace_back(index.df(g), g);
  }
  const double source_norm = std::sqrt(sum);
  // Equal document frequencies in the order of the keys, i.e. of the grams.
  std::stable_sort(order_.begin(), order_.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::uint64_t visited = 0;
  for (std::size_t j = 0; j < order_.size(); ++j) {
    const std::uint64_t df = order_[j].first;
    if (j > 0 && visited + df > budget()) break;
    visited += df;
    const std::uint32_t g = order_[j].second;
    const double weight = index.idf(g) * index.idf(g);
    const std::span<const std::uint32_t> postings = index.postings(g);
    for (std::size_t k = 0; k < postings.size(); ++k) {
      constexpr std::size_t kAhead = 16;
      if (k + kAhead < postings.size()) __builtin_prefetch(&gram_scores_[postings[k + kAhead]]);
      // Every gram weight is positive: a target's sum is 0 until it is hit.
      const std::uint32_t d = postings[k];
      if (gram_scores_[d] == 0.0) touched_.push_back(d);
      gram_scores_[d] += weight;
    }
  }
  ranked_.clear();
  for (std::size_t k = 0; k < touched_.size(); ++k) {
    constexpr std::size_t kAhead = 16;
    if (k + kAhead < touched_.size()) index.prefetch_norm(touched_[k + kAhead]);
    const std::uint32_t d = touched_[k];
    ranked_.push_back({gram_scores_[d] / (source_norm * index.norm(d)), d});
    gram_scores_[d] = 0.0;
  }
  touched_.clear();
  keep_best(ranked_, state_.settings.bm25_candidates);
  for (const Ranked& r : ranked_) add_candidate(r.tgt);
}

// The best targets by dot product: sparse ones above 0, dense ones of any
// sign.
void Worker::vector_candidates(std::size_t s, bool sparse) {
  const JoinArray& target = state_.target;
  ranked_.clear();
  for (std::size_t t = 0; t < target.size(); ++t) {
    const auto id = static_cast<std::uint32_t>(t);
    if (sparse) {
      if (!target.has_sparse(t)) continue;
      const double dot = sparse_dot(state_.source.sparse(s), target.sparse(t));
      if (dot > 0.0) ranked_.push_back({dot, id});
    } else {
      if (!target.has_dense(t)) continue;
      const double dot = dense_dot(state_.source.dense(s), target.dense(t));
      ranked_.push_back({std::isnan(dot) ? -HUGE_VAL : dot, id});
    }
  }
  keep_best(ranked_, state_.settings.bm25_candidates);
  for (const Ranked& r : ranked_) add_candidate(r.tgt);
}

double Worker::word_similarity(const Word& word, std::size_t index, std::uint32_t term) {
  if (word.term == term) return 1.0;
  const std::string_view a = spelling(index);
  const TermInfo& info = state_.term_info[term];
  if (shapes_[index].ascii && info.ascii) {
    // Most pairs of words have nothing in common: those are told apart
    // without reading the target word's spelling.  Different first letters
    // rule out an abbreviation, lengths apart by more than one a neighbour,
    // and too few letters of the source word in the target word a
    // Jaro-Winkler of 0.9.
    const std::size_t shorter = std::min<std::size_t>(a.size(), info.length);
    const std::size_t longer = std::max<std::size_t>(a.size(), info.length);
    const bool first_same = !a.empty() && static_cast<std::uint8_t>(a[0]) == info.first;
    if (!first_same && longer - shorter > 1 &&
        (shorter * 2 < longer ||
         !may_match(std::min<std::size_t>(letters_in(a, info.mask), info.length), a.size(),
                    info.length))) {
      return 0.0;
    }
  }
  const std::string_view b = state_.words->spelling(term);
  // One word a prefix of the other, of three characters or more, is an
  // abbreviation ("corp", "corporation"): a match of at least 0.9.  Bytes
  // of UTF-8 are a prefix exactly when the characters are.
  const bool prefix = a.starts_with(b) || b.starts_with(a);
  if (shapes_[index].ascii && info.ascii) {
    const auto bytes = [](std::string_view text) {
      return std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()),
                                           text.size());
    };
    const std::size_t shorter = std::min(a.size(), b.size());
    const std::size_t longer = std::max(a.size(), b.size());
    const bool abbreviation = prefix && shorter >= 3;
    const bool neighbour = are_neighbours(bytes(a), bytes(b));
    // Jaro-Winkler reaches 0.9 only when the shorter word has at least
    // half the length of the longer, and enough letters in common.
    if (!neighbour &&
        (shorter * 2 < longer || !may_match(a, shapes_[index].mask, b, info.mask))) {
      return abbreviation ? kWordMatch : 0.0;
    }
    return matched(algorithms::jaro_winkler(bytes(a), bytes(b), kPrefixWeight), abbreviation,
                   neighbour);
  }
  decode_code_points(a, points_a_);
  decode_code_points(b, points_b_);
  const std::span<const std::uint32_t> pa(points_a_), pb(points_b_);
  const bool abbreviation = prefix && std::min(pa.size(), pb.size()) >= 3;
  return matched(algorithms::jaro_winkler(pa, pb, kPrefixWeight), abbreviation,
                 are_neighbours(pa, pb));
}

std::span<const Worker::Similar> Worker::similarities(std::uint32_t term) {
  std::uint32_t& slot = memo_slots_[term];
  if (slot == kNoSlot) {
    memo_terms_.push_back(term);
    slot = static_cast<std::uint32_t>(memo_terms_.size() - 1);
    // The source words that may be alike to the term, told from the shapes
    // alone (a long text meets thousands of terms, each against every
    // word), then their similarities.
    const TermInfo info = state_.term_info[term];
    const std::size_t count = words_.size();
    alike_.resize(count);
    std::size_t found = 0;
    for (std::size_t i = 0; i < count; ++i) {
      const TermInfo& shape = shapes_[i];
      alike_[found] = static_cast<std::uint32_t>(i);
      found += static_cast<std::size_t>((!info.ascii) | (!shape.ascii) | (word_terms_[i] == term) |
                                        may_be_alike(shape, info));
    }
    for (std::size_t k = 0; k < found; ++k) {
      const std::uint32_t i = alike_[k];
      const double similarity = word_similarity(words_[i], i, term);
      if (similarity > 0.0) memo_.push_back({i, similarity});
    }
    memo_ends_.push_back(memo_.size());
  }
  const std::uint64_t begin = slot == 0 ? 0 : memo_ends_[slot - 1];
  return std::span<const Similar>(memo_).subspan(begin, memo_ends_[slot] - begin);
}

double Worker::soft_words(std::uint32_t t) {
  const auto target_words = state_.words_of(t);
  best_.assign(words_.size(), 0.0);
  for (const auto& [term, weight] : target_words) {
    for (const auto& [i, similarity] : similarities(term)) {
      best_[i] = std::max(best_[i], similarity * weight);
    }
  }
  double total = 0.0;
  for (std::size_t i = 0; i < words_.size(); ++i) total += words_[i].weight * best_[i];
  return std::min(total, 1.0);
}

double Worker::fuzzy_score(const process::PreparedQuery& query, std::uint32_t t, double cutoff) {
  const ProcessedTexts& texts = state_.target_texts;
  if (texts.ascii(t)) {
    const std::string_view text = texts.text(t);
    return process::score_choice(
        *state_.settings.scorer, query,
        process::Element::of_bytes({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()},
                                   true),
        cutoff);
  }
  const types::Seq seq(texts.code_points(t));
  return process::score_choice(*state_.settings.scorer, query, process::Element::of_seq(seq),
                               cutoff);
}

void Worker::join(std::size_t s, std::vector<JoinRow>& out) {
  const JoinSettings& settings = state_.settings;
  const JoinArray& source = state_.source;
  const bool text_on = state_.text_possible && state_.source_texts.usable(s);
  const bool sparse_on = settings.sparse_weight > 0 && source.has_sparse(s);
  const bool dense_on = settings.dense_weight > 0 && source.has_dense(s);

  if (text_on) {
    source_words(s);
    word_candidates();
    neighbour_candidates();
    if (state_.grams) gram_candidates(s);
  }
  if (sparse_on && !state_.sparse_norms.empty()) vector_candidates(s, true);
  if (dense_on && !state_.dense_norms.empty()) vector_candidates(s, false);

  std::uint8_t channels = 0;
  double total = 0.0;
  if (text_on) {
    channels |= JoinArray::kText;
    total += settings.text_weight;
  }
  if (sparse_on) {
    channels |= JoinArray::kSparse;
    total += settings.sparse_weight;
  }
  if (dense_on) {
    channels |= JoinArray::kDense;
    total += settings.dense_weight;
  }

  // The source text as the scorer's prepared query.
  const ProcessedTexts& texts = state_.source_texts;
  std::optional<types::Seq> source_seq;
  process::Element query_element = process::Element::of_kind(process::ElementKind::missing);
  if (text_on) {
    if (texts.ascii(s)) {
      const std::string_view text = texts.text(s);
      query_element = process::Element::of_bytes(
          {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}, true);
    } else {
      source_seq.emplace(texts.code_points(s));
      query_element = process::Element::of_seq(*source_seq);
    }
  }
  const process::PreparedQuery query(settings.scorer.value_or(process::ScorerType::ratio),
                                     query_element);
  const double source_sparse_norm = sparse_on ? norm_of(source.sparse(s)) : 0.0;
  const double source_dense_norm = dense_on ? norm_of(source.dense(s)) : 0.0;

  // First the cheap parts of every candidate's score: the vector channels
  // and the word score, which bound the score the scorer can give.
  const double beta = settings.word_weight;
  const bool text_counts = text_on && beta < 1.0;
  pending_.clear();
  if (text_on && beta > 0.0) {
    // The candidates' word lists lie all over memory: their loads are
    // started together rather than one after the other.
    for (const std::uint32_t t : candidates_) {
      __builtin_prefetch(&state_.word_ends[t]);
      if (t > 0) __builtin_prefetch(&state_.word_ends[t - 1]);
    }
    for (const std::uint32_t t : candidates_) __builtin_prefetch(state_.words_of(t).data());
  }
  const bool word_scores = text_on && beta > 0.0;
  for (std::size_t c = 0; c < candidates_.size(); ++c) {
    const std::uint32_t t = candidates_[c];
    // The word tables of a candidate a few places on, whose word list has
    // arrived by now: each of its words is looked up there.
    constexpr std::size_t kAhead = 4;
    if (word_scores && c + kAhead < candidates_.size()) {
      for (const auto& [term, weight] : state_.words_of(candidates_[c + kAhead])) {
        __builtin_prefetch(&memo_slots_[term]);
        __builtin_prefetch(&state_.term_info[term]);
      }
    }
    Pending p{t, 0.0, 0.0, 0.0, {}};
    if (sparse_on && state_.target.has_sparse(t)) {
      p.raw.sparse = sparse_dot(source.sparse(s), state_.target.sparse(t));
      p.rest += settings.sparse_weight *
                clipped_cosine(p.raw.sparse, source_sparse_norm, state_.sparse_norms[t]);
    }
    if (dense_on && state_.target.has_dense(t)) {
      p.raw.dense = dense_dot(source.dense(s), state_.target.dense(t));
      p.rest += settings.dense_weight *
                clipped_cosine(p.raw.dense, source_dense_norm, state_.dense_norms[t]);
    }
    double best_text = 0.0;
    if (text_on && state_.target_texts.usable(t)) {
      p.words = beta > 0.0 ? 100.0 * soft_words(t) : 0.0;
      best_text = (1.0 - beta) * 100.0 + beta * p.words;
    }
    p.bound = (settings.text_weight * best_text + 100.0 * p.rest) / total;
    pending_.push_back(p);
  }
  for (const std::uint32_t t : candidates_) flags_[t] = 0;
  candidates_.clear();
  std::sort(pending_.begin(), pending_.end(), [](const Pending& a, const Pending& b) {
    return a.bound != b.bound ? a.bound > b.bound : a.tgt < b.tgt;
  });

  // Then the scorer, best bounds first.  A candidate that cannot reach the
  // n-th best score so far (or the cutoff) is left out, and the scorer is
  // told the least score that could still make a row, so that it can stop
  // early; rows come out as if every candidate had been scored.
  std::vector<std::pair<Ranked, ChannelScores>>& scored = scored_;
  scored.clear();
  floor_heap_.clear();
  const auto heap_order = std::greater<double>();
  for (Pending& p : pending_) {
    double floor = state_.cutoff ? *state_.cutoff : -HUGE_VAL;
    if (floor_heap_.size() == state_.n) floor = std::max(floor, floor_heap_.front());
    if (p.bound < floor) break;
    if (text_on && state_.target_texts.usable(p.tgt)) {
      double fuzzy = 0.0;
      if (text_counts) {
        const double text_needed = (floor * total - 100.0 * p.rest) / settings.text_weight;
        const double needed = (text_needed - beta * p.words) / (1.0 - beta) - 1e-6;
        fuzzy = fuzzy_score(query, p.tgt, std::isfinite(needed) && needed > 0.0 ? needed : 0.0);
      }
      p.raw.text = (1.0 - beta) * fuzzy + beta * p.words;
    }
    // Written so that the text channel alone gives its own score exactly.
    const double score = (settings.text_weight * p.raw.text + 100.0 * p.rest) / total;
    if (!(score >= floor)) continue;
    scored.push_back({{score, p.tgt}, p.raw});
    if (floor_heap_.size() < state_.n) {
      floor_heap_.push_back(score);
      std::push_heap(floor_heap_.begin(), floor_heap_.end(), heap_order);
    } else if (score > floor_heap_.front()) {
      std::pop_heap(floor_heap_.begin(), floor_heap_.end(), heap_order);
      floor_heap_.back() = score;
      std::push_heap(floor_heap_.begin(), floor_heap_.end(), heap_order);
    }
  }

  const auto keep = static_cast<std::size_t>(std::min<std::uint64_t>(state_.n, scored.size()));
  std::partial_sort(scored.begin(), scored.begin() + static_cast<std::ptrdiff_t>(keep),
                    scored.end(),
                    [](const auto& a, const auto& b) { return ranked_before(a.first, b.first); });
  const auto src = static_cast<std::uint32_t>(s);
  if (keep == 0) {
    out.push_back(JoinRow{src, kNoTarget, 0.0, 0.0, 0.0f, 0.0f, 0});
    return;
  }
  for (std::size_t i = 0; i < keep; ++i) {
    const auto& [ranked, raw] = scored[i];
    out.push_back(JoinRow{src, ranked.tgt, ranked.score, raw.text, static_cast<float>(raw.sparse),
                          static_cast<float>(raw.dense), channels});
  }
}

}  // namespace

ScoredJoin::ScoredJoin(const JoinSettings& settings, const JoinArray& source,
                       const JoinArray& target, std::uint64_t n,
                       std::optional<double> score_cutoff)
    : state_(std::make_unique<State>(settings, source, target, n, score_cutoff)) {}

ScoredJoin::~ScoredJoin() = default;

ScoredJoin::State::~State() = default;

void ScoredJoin::run(std::size_t begin, std::size_t end, std::vector<JoinRow>& out) const {
  std::unique_ptr<Worker> worker;
  {
    const std::lock_guard<std::mutex> lock(state_->idle_mutex);
    if (!state_->idle.empty()) {
      worker = std::move(state_->idle.back());
      state_->idle.pop_back();
    }
  }
  if (!worker) worker = std::make_unique<Worker>(*state_);
  for (std::size_t place = begin; place < end; ++place) worker->join(state_->order[place], out);
  // Only a worker that finished is kept: one that threw may hold marks.
  // One that cannot be kept for want of memory is simply dropped.
  const std::lock_guard<std::mutex> lock(state_->idle_mutex);
  try {
    state_->idle.push_back(std::move(worker));
  } catch (const std::bad_alloc&) {
  }
}

}  // namespace vantomir::join
