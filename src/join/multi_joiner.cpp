// MultiJoiner as Python sees it: the constructor, add_array, join,
// join_pair and num_arrays over plain arrays, and the rows turned into
// dicts on the calling thread.  add_array borrows the joiner exclusively,
// the joins borrow it shared.
#include "join/multi_joiner.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "frame/borrow.hpp"
#include "frame/convert.hpp"
#include "frame/error.hpp"
#include "frame/fixed_string.hpp"
#include "frame/holder_class.hpp"
#include "frame/ref.hpp"
#include "join/arguments.hpp"
#include "join/join_array.hpp"
#include "join/pair_join.hpp"
#include "process/scorer_type.hpp"
#include "utils/default_process.hpp"

namespace vantomir::join {
namespace {

using frame::Error;
using frame::FixedString;
using frame::Ok;
using frame::Ref;
using frame::Result;
using frame::Status;

// Arrays are shared with the joins that read them: a join works on the
// registry as it was when it started, even if the row building lets
// Python code (a finaliser) add an array meanwhile.
using ArrayList = std::vector<std::shared_ptr<const JoinArray>>;

// The class name given to the borrow flag at each borrow.
constexpr std::string_view kName = "MultiJoiner";

// Settings are fixed by construct, and arrays grow only through add_array, in call order;
// positions in arrays are the indices that join and join_pair pair up.
struct MultiJoiner {
  frame::BorrowFlag borrow;
  JoinSettings settings;
  ArrayList arrays;
};

// A name the joiner does not know would silently run Okapi: refused.
Result<Weighting> weighting_named(const std::optional<std::string_view>& name) {
  // Names match exactly, letter case included, so 'bm25okapi' is refused; only a missing name or
  // 'BM25Okapi' gives Okapi.
  if (!name || *name == "BM25Okapi") return Weighting::okapi;
  if (*name == "BM25L") return Weighting::l;
  if (*name == "BM25Plus") return Weighting::plus;
  if (*name == "BM25T") return Weighting::t;
  return Error::value("bm25_variant must be one of 'BM25Okapi', 'BM25L', 'BM25Plus', 'BM25T', not '" +
                      std::string(*name) + "'");
}

// Listed only in the error text; the lookup itself is scorer_type_from_name, so a scorer it knows
// appears here only if written in by hand.
constexpr const char* kScorerNames =
    "'ratio', 'partial_ratio', 'token_sort_ratio', 'token_set_ratio', 'token_ratio', "
    "'partial_token_sort_ratio', 'partial_token_set_ratio', 'partial_token_ratio', 'WRatio', "
    "'QRatio'";

// A fuzzy scorer by name, letter case ignored ("WRatio", "wratio" and
// "fuzz_wratio" are one scorer).
Result<process::ScorerType> scorer_named(std::string_view name) {
  // Folds only ASCII capitals, adding 32 to reach the lower-case letter ('W' 87 becomes 'w' 119);
  // other bytes, UTF-8 included, pass unchanged, so 'WRatio' is looked up as 'wratio'.
  std::string lower(name);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  const process::ScorerType type = process::scorer_type_from_name(lower);
  // The error quotes the caller's spelling, not the lowered one.
  if (type == process::ScorerType::unknown) {
    return Error::value("scorer: unknown scorer '" + std::string(name) + "'; the scorers are " +
                        kScorerNames);
  }
  return type;
}

// Only default_process runs natively, on plain text; any other callable
// would be a Python call per element.
bool is_default_process(PyObject* processor) {
  // An identity test on the builtin's C function pointer: a Python wrapper around default_process,
  // or any other callable, fails it and construct raises a type error.
  return PyCFunction_Check(processor) &&
         PyCFunction_GET_FUNCTION(processor) == utils::default_process_function()->ml_meth;
}

// --- rows as dicts ---------------------------------------------------------------

constexpr const char* kRowKeys[] = {"src_array", "src_idx",  "src_text",     "tgt_array",
                                    "tgt_idx",   "tgt_text", "score",        "text_score",
                                    "sparse_score", "dense_score"};
constexpr std::size_t kKeyCount = std::size(kRowKeys);

// The dict keys as interned strings, made once per join and shared by every row dict; their order
// is the order of kRowKeys, which the values in append_rows follow.
struct RowKeys {
  Ref keys[kKeyCount];

  Status make() {
    for (std::size_t i = 0; i < kKeyCount; ++i) {
      keys[i] = Ref::steal(PyUnicode_InternFromString(kRowKeys[i]));
      // PyUnicode_InternFromString returns null with an exception set, which Error::pending passes
      // on.
      if (!keys[i]) return Error::pending();
    }
    return Ok{};
  }
};

Ref text_or_none(const JoinArray& array, std::size_t i) {
  // An element without a text shows as None; an element with an empty text still gives an empty
  // str.
  if (!array.has_text(i)) return Ref::borrow(Py_None);
  const std::string_view text = array.text(i);
  return Ref::steal(PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
}

// A channel's score is reported only when the row's channels bitmask has its bit; otherwise None,
// whatever value the row holds.
Ref score_or_none(bool on, double value) {
  return on ? Ref::steal(PyFloat_FromDouble(value)) : Ref::borrow(Py_None);
}

// Turns one pair's rows into dicts appended to list; the first failed Python call returns with its
// error pending.
Status append_rows(PyObject* list, const RowKeys& keys, const JoinArray& source,
                   const JoinArray& target, const std::vector<JoinRow>& rows) {
  const Ref src_name = Ref::steal(PyUnicode_FromStringAndSize(
      source.name().data(), static_cast<Py_ssize_t>(source.name().size())));
  const Ref tgt_name = Ref::steal(PyUnicode_FromStringAndSize(
      target.name().data(), static_cast<Py_ssize_t>(target.name().size())));
  if (!src_name || !tgt_name) return Error::pending();
  // A source element's index and text serve all its rows.
  std::size_t last_src = std::numeric_limits<std::size_t>::max();
  Ref src_idx, src_text;
  for (const JoinRow& row : rows) {
    if (row.src != last_src) {
      last_src = row.src;
      src_idx = Ref::steal(PyLong_FromSize_t(row.src));
      src_text = text_or_none(source, row.src);
      if (!src_idx || !src_text) return Error::pending();
    }
    // A row without a target stands for a source element with no match: its target index, text and
    // score are None.
    const bool matched = row.tgt != kNoTarget;
    // Entries follow kRowKeys one for one. A failed creation leaves a null Ref here, found only in
    // the loop below, so the error is reported before this row's dict enters the list.
    Ref values[kKeyCount] = {
        Ref::borrow(src_name.get()),
        Ref::borrow(src_idx.get()),
        Ref::borrow(src_text.get()),
        Ref::borrow(tgt_name.get()),
        matched ? Ref::steal(PyLong_FromSize_t(row.tgt)) : Ref::borrow(Py_None),
        matched ? text_or_none(target, row.tgt) : Ref::borrow(Py_None),
        matched ? Ref::steal(PyFloat_FromDouble(row.score)) : Ref::borrow(Py_None),
        score_or_none(row.channels & JoinArray::kText, row.text_score),
        score_or_none(row.channels & JoinArray::kSparse, row.sparse_score),
        score_or_none(row.channels & JoinArray::kDense, row.dense_score),
    };
    const Ref dict = Ref::steal(PyDict_New());
    if (!dict) return Error::pending();
    for (std::size_t k = 0; k < kKeyCount; ++k) {
      if (!values[k]) return Error::pending();
      // PyDict_SetItem takes its own references, so each Ref still owns or borrows what it did.
      if (PyDict_SetItem(dict.get(), keys.keys[k].get(), values[k].get()) < 0) {
        return Error::pending();
      }
    }
    if (PyList_Append(list, dict.get()) < 0) return Error::pending();
  }
  return Ok{};
}

// --- members -------------------------------------------------------------------------

Result<Ref> add_array(MultiJoiner& self, std::string_view name, TextsArg texts, SparseArg sparse,
                      DenseArg dense) {
  // The guard holds the exclusive borrow until return; any error the flag gives is returned before
  // the arguments are looked at.
  auto guard = VANTOMIR_TRY(self.borrow.exclusive(kName));
  if (!texts.given && !sparse.given && !dense.given) {
    return Error::value("add_array: at least one of texts, sparse, dense must be provided");
  }
  // The length comes from the first given column in the order texts, sparse, dense; the others
  // must match it, so texts of 5 with sparse of 4 fails with the sparse mismatch.
  const std::size_t size = texts.given    ? texts.column.size()
                           : sparse.given ? sparse.column.size()
                                          : dense.column.size();
  if (sparse.given && sparse.column.size() != size) {
    return Error::value("add_array: sparse length mismatch");
  }
  if (dense.given && dense.column.size() != size) {
    return Error::value("add_array: dense length mismatch");
  }
  // Element indices are 32-bit in the index and the rows.
  if (size > std::numeric_limits<std::uint32_t>::max()) throw std::bad_alloc();
  // Names are not compared with the arrays already present; find_array later takes the first array
  // of a name. Held as shared_ptr to const so a join's copied list keeps it alive.
  self.arrays.push_back(std::make_shared<const JoinArray>(
      std::string(name), size, std::move(texts.column), std::move(sparse.column),
      std::move(dense.column)));
  return Ref::borrow(Py_None);
}

// Source elements are joined in blocks sized to take about this long, so
// that progress is reported and signals (Ctrl-C) are seen between blocks.
constexpr double kBlockSeconds = 0.2;

// Joins every pair in order, source elements in adaptive blocks, then builds all dicts at the end;
// total is the sum of the source sizes, so an array that is the source of k pairs counts k times.
Result<Ref> run_pairs(const MultiJoiner& self, const std::vector<std::pair<std::size_t, std::size_t>>& pairs,
                      const ArrayList& arrays, std::uint64_t n, std::optional<double> score_cutoff,
                      PyObject* progress) {
  RowKeys keys;
  VANTOMIR_TRY(keys.make());
  const JoinSettings settings = self.settings;
  std::uint64_t total = 0;
  for (const auto& pair : pairs) total += arrays[pair.first]->size();
  std::uint64_t done = 0;
  std::vector<std::vector<JoinRow>> pair_rows;
  pair_rows.reserve(pairs.size());
  // The first block is 64 source elements; later ones follow the measured rate.
  std::size_t block = 64;
  for (const auto& [i, j] : pairs) {
    const JoinArray& source = *arrays[i];
    const PairJoin pair_join(settings, source, *arrays[j], n, score_cutoff);
    std::vector<JoinRow>& rows = pair_rows.emplace_back();
    for (std::size_t begin = 0; begin < source.size();) {
      const std::size_t end = begin + std::min(block, source.size() - begin);
      const auto started = std::chrono::steady_clock::now();
      std::vector<JoinRow> part = pair_join.rows(begin, end);
      const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
      rows.insert(rows.end(), part.begin(), part.end());
      // The next block aims at kBlockSeconds, growing at most fourfold.
      const double rate = static_cast<double>(end - begin) / std::max(took.count(), 1e-6);
      block = static_cast<std::size_t>(
          std::clamp(rate * kBlockSeconds, 1.0, static_cast<double>(block) * 4.0));
      done += end - begin;
      begin = end;
      // Checked after each block; a pending signal error (KeyboardInterrupt on Ctrl-C) returns at
      // once and drops every row gathered so far.
      if (PyErr_CheckSignals() < 0) return Error::pending();
      if (progress != nullptr) {
        // "KK" passes done and total as unsigned long long; the callable's return value is
        // discarded, but an exception it raises aborts the join.
        const Ref reported = Ref::steal(PyObject_CallFunction(progress, "KK",
                                                              static_cast<unsigned long long>(done),
                                                              static_cast<unsigned long long>(total)));
        if (!reported) return Error::pending();
      }
    }
    in_source_order(rows);
  }
  // Dicts are built only after all pairs are joined, grouped by pair in the order of pairs.
  Ref list = Ref::steal(PyList_New(0));
  if (!list) return Error::pending();
  for (std::size_t p = 0; p < pairs.size(); ++p) {
    VANTOMIR_TRY(append_rows(list.get(), keys, *arrays[pairs[p].first], *arrays[pairs[p].second],
                             pair_rows[p]));
  }
  return list;
}

Result<Ref> join(MultiJoiner& self, std::uint64_t n, std::optional<double> score_cutoff,
                 frame::OptionalObject progress) {
  auto guard = VANTOMIR_TRY(self.borrow.shared(kName));
  // A copy of the shared pointers, so arrays added while this join runs are not joined and those
  // it reads stay alive.
  const ArrayList arrays = self.arrays;
  // Every ordered pair of distinct arrays, source-major: 3 arrays give 6 pairs (0,1), (0,2),
  // (1,0), ...; fewer than 2 give none and an empty list.
  std::vector<std::pair<std::size_t, std::size_t>> pairs;
  for (std::size_t i = 0; i < arrays.size(); ++i) {
    for (std::size_t j = 0; j < arrays.size(); ++j) {
      if (i != j) pairs.emplace_back(i, j);
    }
  }
  return run_pairs(self, pairs, arrays, n, score_cutoff, progress.ptr);
}

// Linear search by name; the first array of a name wins, and an unknown name is a key error.
Result<std::size_t> find_array(const ArrayList& arrays, std::string_view name) {
  for (std::size_t i = 0; i < arrays.size(); ++i) {
    if (arrays[i]->name() == name) return i;
  }
  return Error::key("unknown array '" + std::string(name) + "'");
}

Result<Ref> join_pair(MultiJoiner& self, std::string_view src_name,
                      std::string_view tgt_name, std::uint64_t n,
                      std::optional<double> score_cutoff, frame::OptionalObject progress) {
  auto guard = VANTOMIR_TRY(self.borrow.shared(kName));
  const ArrayList arrays = self.arrays;
  const std::size_t source = VANTOMIR_TRY(find_array(arrays, src_name));
  const std::size_t target = VANTOMIR_TRY(find_array(arrays, tgt_name));
  return run_pairs(self, {{source, target}}, arrays, n, score_cutoff, progress.ptr);
}

Result<std::uint64_t> num_arrays(const MultiJoiner& self) { return std::uint64_t{self.arrays.size()}; }

// --- the class -------------------------------------------------------------------------

struct MultiJoinerHolder {
  using Value = MultiJoiner;
  // The defaults shown here match the member defaults of JoinSettings; bm25_variant shows '...'
  // since it is omittable and its absence means BM25Okapi.
  static constexpr FixedString signature{
      "MultiJoiner(text_weight=1.0, sparse_weight=1.0, dense_weight=1.0, bm25_k1=1.5, "
      "bm25_b=0.75, bm25_variant=..., rrf_k=60, bm25_candidates=100, *, scorer=None, "
      "processor=None, word_weight=0.5, ngram=3)"};
  static constexpr FixedString doc{
      "Fuzzy full-join across multiple named arrays.\n"
      "\n"
      "Each array element may carry a text string, a sparse vector and/or a\n"
      "dense vector.  All active channels are fused with weighted Reciprocal\n"
      "Rank Fusion (RRF).\n"
      "\n"
      "Parameters\n"
      "----------\n"
      "text_weight : float, default 1.0\n"
      "    Weight of the text channel (BM25 hits re-ranked by fuzzy similarity).\n"
      "sparse_weight : float, default 1.0\n"
      "    Weight of the sparse-vector channel.\n"
      "dense_weight : float, default 1.0\n"
      "    Weight of the dense-vector channel.\n"
      "bm25_k1 : float, default 1.5\n"
      "    BM25 term frequency saturation.\n"
      "bm25_b : float, default 0.75\n"
      "    BM25 length normalisation.\n"
      "rrf_k : int, default 60\n"
      "    RRF smoothing constant.\n"
      "bm25_variant : str, default \"BM25Okapi\"\n"
      "    BM25 weighting of the text index: BM25Okapi, BM25L, BM25Plus or BM25T.\n"
      "bm25_candidates : int, default 100\n"
      "    BM25 hits re-ranked by fuzzy similarity; with a scorer, the size of\n"
      "    each candidate list per source element.\n"
      "scorer : str | None, default None\n"
      "    A fuzzy scorer by name (WRatio, token_set_ratio, partial_ratio,\n"
      "    ratio, ...) turns on the scored join: candidates from word hits,\n"
      "    hits of words one typo away and character n-gram hits, every\n"
      "    candidate scored once per channel,\n"
      "    scores on a 0-100 scale, and one row without a target for a\n"
      "    source element with no match instead of padding rows.\n"
      "processor : default_process | None, default None\n"
      "    default_process applied natively to the texts before scoring.\n"
      "word_weight : float, default 0.5\n"
      "    Share of the idf-weighted word score in the text score (0 to 1).\n"
      "ngram : int, default 3\n"
      "    Length of the character n-grams that give candidates (1 to 3;\n"
      "    0 for word hits only)."};

  // Checks run in order, weighting, scorer, processor, word_weight, ngram, and the first failure
  // is returned; a joiner is returned only when all pass.
  static Result<MultiJoiner> construct(double text_weight, double sparse_weight,
                                       double dense_weight, double bm25_k1, double bm25_b,
                                       frame::Omittable<std::string_view> bm25_variant,
                                       std::uint64_t rrf_k, std::uint64_t bm25_candidates,
                                       std::optional<std::string_view> scorer,
                                       frame::OptionalObject processor, double word_weight,
                                       std::uint64_t ngram) {
    MultiJoiner joiner;
    const Weighting weighting = VANTOMIR_TRY(weighting_named(bm25_variant.value));
    // Positional aggregate initialisation follows the member order of JoinSettings; the members
    // after bm25_candidates keep their defaults until set below.
    joiner.settings = JoinSettings{text_weight, sparse_weight, dense_weight,
                                   bm25_k1,     bm25_b,        weighting,
                                   rrf_k,       bm25_candidates};
    if (scorer) joiner.settings.scorer = VANTOMIR_TRY(scorer_named(*scorer));
    if (processor && !is_default_process(processor.ptr)) {
      return Error::type("processor: only default_process (or None) is accepted; process the "
                         "texts before add_array for anything else");
    }
    // Only a present default_process gets here, so true means process the texts natively; None or
    // omitted leaves them as given.
    joiner.settings.process_texts = static_cast<bool>(processor);
    // Written as a negated range test so that NaN, which fails both comparisons, is refused too.
    if (!(word_weight >= 0.0 && word_weight <= 1.0)) {
      return Error::value("word_weight must be between 0 and 1");
    }
    joiner.settings.word_weight = word_weight;
    // ngram is unsigned, so only the upper bound needs a check; 0 turns off n-gram candidates.
    if (ngram > 3) return Error::value("ngram must be 0 (no n-gram candidates) or 1 to 3");
    joiner.settings.ngram = ngram;
    return joiner;
  }
  static std::vector<PyMethodDef> methods();
  static std::vector<PyGetSetDef> properties();
};
using MultiJoinerClass = frame::HolderClass<MultiJoinerHolder>;

// Binds a method's signature text, body and docstring to the holder class at compile time.
template <FixedString Text, auto Body, FixedString Doc>
PyMethodDef method() {
  return frame::method_def<MultiJoinerClass, Text, Body, Doc>();
}

// The method table; each entry's first string is its Python signature.
std::vector<PyMethodDef> MultiJoinerHolder::methods() {
  return {
      method<"add_array(name, texts=None, sparse=None, dense=None)", &add_array,
             "Add a named array.\n"
             "\n"
             "Parameters\n"
             "----------\n"
             "name : str\n"
             "    Unique array name.\n"
             "texts : list[str | None] | None\n"
             "    Text per element. None disables the text channel for this array.\n"
             "sparse : list[dict[int, float] | None] | None\n"
             "    Sparse vectors as {token_id: weight}. Sorted by key internally.\n"
             "dense : list[list[float] | None] | None\n"
             "    Dense embedding vectors. Assumed pre-normalised for cosine similarity.">(),
      method<"join(n=1, score_cutoff=None, *, progress=None)", &join,
             "Run the full join across every ordered pair of arrays (src \u2260 tgt).\n"
             "\n"
             "Parameters\n"
             "----------\n"
             "n : int\n"
             "    Number of top target matches to return per source element.\n"
             "score_cutoff : float | None\n"
             "    Rows scoring below it are left out (and no padding rows are added\n"
             "    when it is positive).\n"
             "progress : callable | None\n"
             "    Called as progress(done, total) with the number of source elements\n"
             "    joined so far, between blocks of about a fifth of a second; signals\n"
             "    (Ctrl-C) are handled there too.\n"
             "\n"
             "Returns\n"
             "-------\n"
             "list[dict]\n"
             "    One dict per row with the keys src_array, src_idx, src_text,\n"
             "    tgt_array, tgt_idx, tgt_text, score, text_score, sparse_score,\n"
             "    dense_score.">(),
      method<"join_pair(src_name, tgt_name, n=1, score_cutoff=None, *, progress=None)", &join_pair,
             "Run the join for one specific ordered pair.">(),
  };
}

std::vector<PyGetSetDef> MultiJoinerHolder::properties() {
  return {MultiJoinerClass::property<&num_arrays>("num_arrays",
                                                  "Number of arrays currently registered.")};
}

}  // namespace

frame::ClassSlot& multi_joiner_class() { return MultiJoinerClass::slot(); }

}  // namespace vantomir::join
