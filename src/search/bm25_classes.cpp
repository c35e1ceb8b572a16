// The four BM25 classes as Python sees them: BM25Index (Okapi), BM25L,
// BM25Plus and BM25T.  They share one plain index and one set of method
// bodies; they differ in the variant, the constructor's parameters, the
// docstrings and in that only BM25Index can be pickled.
#include "search/bm25_classes.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "frame/error.hpp"
#include "frame/fixed_string.hpp"
#include "frame/holder_class.hpp"
#include "search/arguments.hpp"
#include "search/bm25_index.hpp"
#include "frame/binding.hpp"
#include "search/bm25_queries.hpp"
#include "search/index_file.hpp"
#include "search/tokenise.hpp"

namespace vantomir::search {
namespace {

using frame::Error;
using frame::FixedString;
using frame::Ref;
using frame::Result;

// --- results ---------------------------------------------------------------

PyObject* text_object(std::string_view text) {
  // Invalid UTF-8 in stored text becomes U+FFFD instead of raising, so building a result never
  // fails on a document's bytes.
  return PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace");
}

// Most documents of a query score zero: they share one float object per
// sign of zero instead of one object each.
Result<Ref> float_list(const std::vector<double>& values) {
  // Filled by index with PyList_SET_ITEM; if a float cannot be made, the Ref frees the list with
  // the items set so far.
  Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(values.size())));
  if (!list) return Error::pending();
  Ref zero = Ref::steal(PyFloat_FromDouble(0.0));
  Ref negative_zero = Ref::steal(PyFloat_FromDouble(-0.0));
  if (!zero || !negative_zero) return Error::pending();
  for (std::size_t i = 0; i < values.size(); ++i) {
    const double x = values[i];
    PyObject* value;
    // x == 0.0 also holds for -0.0, so signbit decides which shared object is referenced, and a
    // score of -0.0 stays -0.0 in Python.
    if (x == 0.0) {
      value = Py_NewRef(std::signbit(x) ? negative_zero.get() : zero.get());
    } else {
      value = PyFloat_FromDouble(x);
      if (value == nullptr) return Error::pending();
    }
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), value);
  }
  return list;
}

// [(document, score), ...]
Result<Ref> ranked_list(const Bm25Index& index, const std::vector<Ranked>& ranked) {
  Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(ranked.size())));
  if (!list) return Error::pending();
  for (std::size_t i = 0; i < ranked.size(); ++i) {
    // ranked[i].doc indexes the stored corpus; each pair holds the document's text rather than its
    // index, which get_top_n_ids returns instead.
    Ref text = Ref::steal(text_object(index.document(ranked[i].doc)));
    if (!text) return Error::pending();
    Ref score = Ref::steal(PyFloat_FromDouble(ranked[i].score));
    if (!score) return Error::pending();
    // PyTuple_Pack takes its own references, so the Refs release text and score once they are
    // packed.
    PyObject* pair = PyTuple_Pack(2, text.get(), score.get());
    if (pair == nullptr) return Error::pending();
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), pair);
  }
  return list;
}

// PyDict_SetItem does not steal its arguments, so the Refs release key and number; a term that
// decodes to the same str as an earlier one overwrites its value.
Result<Ref> term_dict(const std::vector<std::pair<std::string_view, double>>& entries) {
  Ref dict = Ref::steal(PyDict_New());
  if (!dict) return Error::pending();
  for (const auto& [term, value] : entries) {
    Ref key = Ref::steal(text_object(term));
    if (!key) return Error::pending();
    Ref number = Ref::steal(PyFloat_FromDouble(value));
    if (!number) return Error::pending();
    if (PyDict_SetItem(dict.get(), key.get(), number.get()) < 0) return Error::pending();
  }
  return dict;
}

// --- construction ------------------------------------------------------------

// The documents' UTF-8 text, copied into one buffer.  ASCII text is read in
// place; other text is encoded through a temporary rather than leaving a
// cached UTF-8 copy inside each of the caller's strings.
Result<TextStore> read_corpus(const TextList& corpus) {
  TextStore store;
  const Py_ssize_t count = corpus.size();
  std::size_t bytes = 0;
  // The sum of code-point counts is only a reservation hint. It is exact for ASCII but short for
  // other text, e.g. "é" is 1 code point but 2 UTF-8 bytes, so the store may still grow.
  for (Py_ssize_t i = 0; i < count; ++i) {
    bytes += static_cast<std::size_t>(PyUnicode_GET_LENGTH(corpus[i]));
  }
  store.reserve(static_cast<std::size_t>(count), bytes);
  for (Py_ssize_t i = 0; i < count; ++i) {
    PyObject* item = corpus[i];
    // A compact ASCII str's data are already valid UTF-8, one byte per character, so they are read
    // directly from the object.
    if (PyUnicode_IS_ASCII(item)) {
      store.push_back(std::string_view(static_cast<const char*>(PyUnicode_DATA(item)),
                                       static_cast<std::size_t>(PyUnicode_GET_LENGTH(item))));
      continue;
    }
    // The encoded bytes belong to a temporary Ref that is freed at the end of each iteration;
    // push_back copies them into the store first.
    Ref encoded = Ref::steal(PyUnicode_AsUTF8String(item));
    if (!encoded) return Error::pending();
    store.push_back(std::string_view(PyBytes_AS_STRING(encoded.get()),
                                     static_cast<std::size_t>(PyBytes_GET_SIZE(encoded.get()))));
  }
  return store;
}

// Joins names with ", ", e.g. {"a", "b"} gives "a, b"; used to list the known languages in error
// messages.
std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& name : names) {
    if (!out.empty()) out += ", ";
    out += name;
  }
  return out;
}

}  // namespace

// Validates the optional analysis languages and packs them with the BM25 constants. An absent
// language leaves its name empty, which Analysis reads as that step being off. An unknown name
// raises ValueError, e.g. stem='xx' gives "argument 'stem': unknown language 'xx'; known: "
// followed by the sorted list.
Result<Bm25Params> analysis_params(double k1, double b, double delta, bool normalize,
                                   std::optional<std::string_view> stem,
                                   std::optional<std::string_view> stopwords) {
  Bm25Params params{k1, b, delta, normalize};
  if (stem) {
    if (!is_stem_language(*stem)) {
      return Error::value("argument 'stem': unknown language '" + std::string(*stem) +
                          "'; known: " + joined(stem_languages()));
    }
    params.stem = std::string(*stem);
  }
  if (stopwords) {
    if (!is_stopword_language(*stopwords)) {
      return Error::value("argument 'stopwords': unknown language '" + std::string(*stopwords) +
                          "'; known: " + joined(stopword_languages()));
    }
    params.stopwords = std::string(*stopwords);
  }
  return params;
}

namespace {

Result<Bm25Index> build(Bm25Variant variant, const TextList& corpus, const Bm25Params& params) {
  // normalize needs word segmentation data; checking for it before the corpus is read means
  // missing data fails with RuntimeError without copying any document first.
  if (params.normalize && !normalised_mode_ready()) {
    return Error::runtime("the word segmentation data could not be loaded");
  }
  // The store is moved into the index, so the index no longer depends on the caller's list.
  TextStore store = VANTOMIR_TRY(read_corpus(corpus));
  return Bm25Index::build(variant, params, std::move(store));
}

// --- methods -------------------------------------------------------------------

Error out_of_range(std::uint64_t doc_idx, std::size_t count) {
  // e.g. doc_idx 7 on a 5-document corpus raises IndexError "doc_idx 7 out of range (corpus has 5
  // docs)".
  return Error::index("doc_idx " + std::to_string(doc_idx) + " out of range (corpus has " +
                      std::to_string(count) + " docs)");
}

Result<std::uint64_t> num_docs(const Bm25Index& index) { return std::uint64_t{index.num_docs()}; }

Result<Ref> get_scores(const Bm25Index& index, TextArg query, FuzzinessArg fuzziness) {
  // The scores come back as a vector of doubles, one per document, and become a list of floats;
  // get_scores_array returns the same scores as a numpy array.
  return float_list(bm25_scores(index, query.text, fuzziness.value));
}

Result<Ref> get_scores_filtered(const Bm25Index& index, TextArg query, Mask allowed,
                                FuzzinessArg fuzziness) {
  return float_list(bm25_scores(index, query.text, allowed, fuzziness.value));
}

Result<Ref> get_top_n(const Bm25Index& index, TextArg query, std::uint64_t n,
                      FuzzinessArg fuzziness) {
  // An empty Mask{} means no filter; get_top_n_filtered passes the caller's mask instead.
  return ranked_list(index, bm25_top_n(index, query.text, n, Mask{}, fuzziness.value));
}

Result<Ref> get_top_n_filtered(const Bm25Index& index, TextArg query, std::uint64_t n,
                               Mask allowed, FuzzinessArg fuzziness) {
  return ranked_list(index, bm25_top_n(index, query.text, n, allowed, fuzziness.value));
}

Result<Ref> get_top_n_ids(const Bm25Index& index, TextArg query, std::uint64_t n, Mask allowed,
                          FuzzinessArg fuzziness) {
  // Hits carry the document's index instead of its text, so documents with equal text stay
  // distinct.
  return id_list(bm25_top_n(index, query.text, n, allowed, fuzziness.value));
}

Result<Ref> get_scores_array(const Bm25Index& index, TextArg query, Mask allowed,
                             FuzzinessArg fuzziness, ScoreDtype dtype) {
  ArrayView out;
  // num_docs sizes both the array and the span given to the scorer, and new_array has already
  // checked the array's byte length against it.
  const auto n = static_cast<Py_ssize_t>(index.num_docs());
  // Every value written, a range of documents at a time: measured faster
  // than numpy.zeros with only the postings added, whose fresh pages the
  // pool's threads then fault in (2-3x slower on two threads from 100,000
  // documents).
  if (dtype.single) {
    if (!new_array({n}, "float32", sizeof(float), out)) return Error::pending();
    bm25_scores_into(index, query.text, allowed, fuzziness.value,
                     std::span<float>(out.data<float>(), index.num_docs()));
    // Moving the Ref out hands the array to the caller; ArrayView's destructor then releases only
    // the buffer view.
    return std::move(out.array);
  }
  if (!new_array({n}, "float64", sizeof(double), out)) return Error::pending();
  bm25_scores_into(index, query.text, allowed, fuzziness.value,
                   std::span<double>(out.data<double>(), index.num_docs()));
  return std::move(out.array);
}

Result<Ref> get_batch_scores_array(const Bm25Index& index, TextList queries,
                                   FuzzinessArg fuzziness, ScoreDtype dtype) {
  // All queries are converted before any array is allocated, so a non-str query fails without
  // allocating.
  const std::vector<std::string_view> texts = VANTOMIR_TRY(query_texts(queries));
  ArrayView out;
  const Py_ssize_t rows = static_cast<Py_ssize_t>(texts.size());
  const auto n = static_cast<Py_ssize_t>(index.num_docs());
  // Rows written whole, each while it is in cache (a zeroed matrix would
  // be written twice).
  if (dtype.single) {
    if (!new_array({rows, n}, "float32", sizeof(float), out)) return Error::pending();
    // The matrix is row-major and C-contiguous: row i, the scores of query i, starts at element i
    // * n.
    bm25_batch_scores_into(index, texts, fuzziness.value, out.data<float>());
    return std::move(out.array);
  }
  if (!new_array({rows, n}, "float64", sizeof(double), out)) return Error::pending();
  bm25_batch_scores_into(index, texts, fuzziness.value, out.data<double>());
  return std::move(out.array);
}

Result<Ref> retrieve(const Bm25Index& index, TextList queries, std::uint64_t k, Mask allowed,
                     FuzzinessArg fuzziness) {
  // k == 0 would give zero-width arrays, so it is refused with ValueError.
  if (k < 1) return Error::value("argument 'k': must be at least 1, got " + std::to_string(k));
  const std::vector<std::string_view> texts = VANTOMIR_TRY(query_texts(queries));
  const auto rows = static_cast<Py_ssize_t>(texts.size());
  // Keeps rows * k * 8, the byte size of the int64 array, within PY_SSIZE_T_MAX so that the shape
  // product cannot overflow. max(rows, 1) avoids dividing by zero for an empty query list; e.g.
  // with 1,000 queries, k may be at most PY_SSIZE_T_MAX / 8 / 1000.
  if (k > static_cast<std::uint64_t>(PY_SSIZE_T_MAX / 8) / std::max<std::uint64_t>(rows, 1)) {
    return Error::value("argument 'k': " + std::to_string(k) + " is too large");
  }
  ArrayView ids;
  ArrayView scores;
  // If ids cannot be made, scores is never allocated; in either failure the pending numpy error is
  // returned and any array already made is freed.
  if (!new_array({rows, static_cast<Py_ssize_t>(k)}, "int64", 8, ids) ||
      !new_array({rows, static_cast<Py_ssize_t>(k)}, "float32", 4, scores)) {
    return Error::pending();
  }
  // ids and scores share the shape (rows, k) and are filled together through their raw pointers.
  bm25_retrieve(index, texts, k, allowed, fuzziness.value, ids.data<std::int64_t>(),
                scores.data<float>());
  // PyTuple_Pack takes its own references to both arrays; the ArrayViews still release their
  // buffer views on return.
  Ref pair = Ref::steal(PyTuple_Pack(2, ids.array.get(), scores.array.get()));
  if (!pair) return Error::pending();
  return pair;
}

Result<Ref> get_batch_scores(const Bm25Index& index, TextList queries, FuzzinessArg fuzziness) {
  const std::vector<std::string_view> texts = VANTOMIR_TRY(query_texts(queries));
  // Every row is scored before any Python object is built, so the whole batch is held as doubles
  // at once.
  const std::vector<std::vector<double>> scores =
      bm25_batch_scores(index, texts, fuzziness.value);
  Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(scores.size())));
  if (!list) return Error::pending();
  for (std::size_t i = 0; i < scores.size(); ++i) {
    // release hands the row's reference to the list, which PyList_SET_ITEM steals; an error in a
    // later row frees the rows already placed.
    Ref row = VANTOMIR_TRY(float_list(scores[i]));
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), row.release());
  }
  return list;
}

Result<Ref> explain(const Bm25Index& index, TextArg query, std::uint64_t doc_idx) {
  // The bounds check runs before the 64-bit index is narrowed to size_t for bm25_explain.
  if (doc_idx >= index.num_docs()) return out_of_range(doc_idx, index.num_docs());
  const std::vector<ExplainRow> rows =
      bm25_explain(index, query.text, static_cast<std::size_t>(doc_idx));
  Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(rows.size())));
  if (!list) return Error::pending();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const ExplainRow& row = rows[i];
    // "N" steals the new str from text_object; if decoding fails and it is null, Py_BuildValue
    // returns null and the pending error is raised.
    PyObject* tuple =
        Py_BuildValue("(Nddd)", text_object(row.term), row.idf, row.weight, row.product);
    if (tuple == nullptr) return Error::pending();
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), tuple);
  }
  return list;
}

Result<Ref> get_idf_map(const Bm25Index& index) { return term_dict(bm25_idf_map(index)); }

Result<Ref> get_document_vector(const Bm25Index& index, std::uint64_t doc_idx) {
  if (doc_idx >= index.num_docs()) return out_of_range(doc_idx, index.num_docs());
  // Same bounds check as explain; term_dict turns the (term, value) pairs into a dict keyed by
  // str.
  return term_dict(bm25_document_vector(index, static_cast<std::size_t>(doc_idx)));
}

Result<Ref> get_top_n_phrase(const Bm25Index& index, TextArg query, std::uint64_t n,
                             std::uint64_t proximity_window, double phrase_boost,
                             FuzzinessArg fuzziness) {
  return ranked_list(index, bm25_top_n_phrase(index, query.text, n, proximity_window,
                                              phrase_boost, fuzziness.value));
}

Result<Ref> get_top_n_fuzzy(const Bm25Index& index, TextArg query, std::uint64_t n,
                            std::uint64_t bm25_candidates, double fuzzy_weight,
                            FuzzinessArg fuzziness) {
  // n, bm25_candidates and fuzzy_weight are passed to top_n_fuzzy as given, without checks here.
  return ranked_list(index, top_n_fuzzy(index, query.text, n, bm25_candidates, fuzzy_weight,
                                        fuzziness.value));
}

Result<Ref> get_fuzzy_only(const Bm25Index& index, TextArg query, std::uint64_t n) {
  // Unlike the other query methods, no fuzziness argument is bound.
  return ranked_list(index, fuzzy_only(index, query.text, n));
}

Result<Ref> get_top_n_rrf(const Bm25Index& index, TextArg query, std::uint64_t n,
                          std::uint64_t bm25_candidates, std::uint64_t rrf_k,
                          FuzzinessArg fuzziness) {
  // The two RRF methods differ only in the mask: Mask{} here, the caller's mask in the filtered
  // form.
  return ranked_list(
      index, top_n_rrf(index, query.text, n, bm25_candidates, rrf_k, Mask{}, fuzziness.value));
}

Result<Ref> get_top_n_rrf_filtered(const Bm25Index& index, TextArg query, std::uint64_t n,
                                   std::uint64_t bm25_candidates, std::uint64_t rrf_k,
                                   Mask allowed, FuzzinessArg fuzziness) {
  return ranked_list(
      index, top_n_rrf(index, query.text, n, bm25_candidates, rrf_k, allowed, fuzziness.value));
}

// --- docstrings ------------------------------------------------------------------

enum class Flavour { okapi, l, other };

// The empty docstring used where a class gives a method no documentation.
inline constexpr FixedString kNoDoc{""};
inline constexpr FixedString kBatchDoc{
    "Return BM25 scores for a batch of queries, computed in parallel over queries."};
inline constexpr FixedString kFuzzyDocOkapi{
    "BM25 + fuzzy hybrid: run BM25, take top `bm25_candidates`, then re-rank\n"
    "final = (1 - fuzzy_weight) * normalised_bm25 + fuzzy_weight * fuzzy_score."};
inline constexpr FixedString kFuzzyDoc{
    "BM25 + fuzzy hybrid: run BM25, take top `bm25_candidates`, then re-rank\n"
    "with indel fuzzy similarity."};
inline constexpr FixedString kRrfDocOkapi{
    "Reciprocal Rank Fusion of BM25 + fuzzy ranks.\n"
    "Rank fusion is insensitive to differences in score scale.\n"
    "rrf_k = 60 is the customary constant."};
inline constexpr FixedString kRrfDoc{"Reciprocal Rank Fusion of BM25 + fuzzy ranks."};
inline constexpr FixedString kRetrieveDoc{
    "The k best documents of each query, by position in the corpus.\n"
    "\n"
    "Returns (ids, scores): numpy arrays of shape (len(queries), k), ids int64\n"
    "best first and -1 where fewer than k documents score above zero, scores\n"
    "float32 (0 beside a -1).  `allowed` masks documents as in\n"
    "get_top_n_filtered; `fuzziness` (0, 1, 2 or 'auto') also matches terms\n"
    "within that many edits of each query term.  Needs numpy."};
inline constexpr FixedString kTopIdsDoc{
    "get_top_n_filtered with each hit as (document index, score): documents with\n"
    "equal text are told apart."};
inline constexpr FixedString kScoresArrayDoc{
    "get_scores (masked as get_scores_filtered) as a numpy array: float64, or float32 with "
    "dtype=numpy.float32 (each document's sum then kept in single precision)."};
inline constexpr FixedString kBatchArrayDoc{
    "get_batch_scores as a numpy array of shape (len(queries), num_docs): float64, or float32 "
    "with dtype=numpy.float32."};

// Chooses a method's docstring at compile time: the given text for a documented class, otherwise
// the empty one.
template <bool Documented, FixedString Doc>
constexpr auto doc_if() {
  if constexpr (Documented) {
    return Doc;
  } else {
    return kNoDoc;
  }
}

// Compile-time choice between two docstrings, used where Okapi and the other classes have
// different texts.
template <bool First, FixedString A, FixedString B>
constexpr auto pick() {
  if constexpr (First) {
    return A;
  } else {
    return B;
  }
}

template <class Class, FixedString Text, auto Body, FixedString Doc>
PyMethodDef method() {
  return frame::method_def<Class, Text, Body, Doc>();
}

// Builds one class's query methods from the shared bodies. F only chooses docstrings, so all four
// classes get the same 17 methods with the same signatures.
template <class Class, Flavour F>
std::vector<PyMethodDef> query_methods() {
  constexpr bool okapi = F == Flavour::okapi;
  // Each signature string lists parameters in the same order as its body's arguments, e.g.
  // get_top_n_ids takes (query, n, allowed, fuzziness). For get_top_n_rrf, the nested pick gives
  // Okapi the long text, BM25L the short one, and BM25Plus and BM25T none.
  return {
      method<Class, "get_scores(query, *, fuzziness=0)", &get_scores,
             doc_if<okapi, "Return BM25 score for `query` against every document.">()>(),
      method<Class, "get_scores_filtered(query, allowed=None, *, fuzziness=0)", &get_scores_filtered,
             doc_if<okapi,
                    "Return BM25 scores with an optional boolean mask.\n"
                    "Documents where `allowed[i]` is False get a score of 0.0.">()>(),
      method<Class, "get_top_n(query, n=5, *, fuzziness=0)", &get_top_n,
             doc_if<okapi, "Return top-N `(document, score)` pairs for `query`.">()>(),
      method<Class, "get_top_n_filtered(query, n=5, allowed=None, *, fuzziness=0)", &get_top_n_filtered,
             doc_if<okapi, "Return top-N with an optional allowed mask.">()>(),
      method<Class, "get_batch_scores(queries, *, fuzziness=0)", &get_batch_scores, kBatchDoc>(),
      method<Class, "explain(query, doc_idx)", &explain,
             doc_if<okapi,
                    "Per-term score breakdown for a query against a specific document.\n"
                    "Returns a list of (term, idf, tf_norm, term_score).">()>(),
      method<Class, "get_idf_map()", &get_idf_map,
             doc_if<okapi, "Return the IDF map: term \u2192 idf value.">()>(),
      method<Class, "get_document_vector(doc_idx)", &get_document_vector,
             doc_if<okapi, "Return the TF-norm vector for a specific document.">()>(),
      method<Class, "get_top_n_phrase(query, n=5, proximity_window=3, phrase_boost=2.0, *, "
             "fuzziness=0)",
             &get_top_n_phrase,
             doc_if<okapi,
                    "BM25 scoring with phrase proximity boost.\n"
                    "Documents where query terms appear adjacent or within `window` "
                    "positions get a multiplicative boost.">()>(),
      method<Class, "get_top_n_fuzzy(query, n=5, bm25_candidates=50, fuzzy_weight=0.3, *, "
             "fuzziness=0)",
             &get_top_n_fuzzy, pick<okapi, kFuzzyDocOkapi, kFuzzyDoc>()>(),
      method<Class, "fuzzy_only(query, n)", &get_fuzzy_only, kNoDoc>(),
      method<Class, "get_top_n_rrf(query, n=5, bm25_candidates=100, rrf_k=60, *, fuzziness=0)", &get_top_n_rrf,
             pick<okapi, kRrfDocOkapi, doc_if<F == Flavour::l, kRrfDoc>()>()>(),
      method<Class,
             "get_top_n_rrf_filtered(query, n=5, bm25_candidates=100, rrf_k=60, allowed=None, "
             "*, fuzziness=0)",
             &get_top_n_rrf_filtered, doc_if<okapi, "RRF with optional allowed mask.">()>(),
      method<Class, "get_top_n_ids(query, n=5, *, allowed=None, fuzziness=0)", &get_top_n_ids,
             kTopIdsDoc>(),
      method<Class, "retrieve(queries, k=10, *, allowed=None, fuzziness=0)", &retrieve,
             kRetrieveDoc>(),
      method<Class, "get_scores_array(query, *, allowed=None, fuzziness=0, dtype=None)",
             &get_scores_array, kScoresArrayDoc>(),
      method<Class, "get_batch_scores_array(queries, *, fuzziness=0, dtype=None)",
             &get_batch_scores_array, kBatchArrayDoc>(),
  };
}

// --- the classes -------------------------------------------------------------------

using Language = std::optional<std::string_view>;

// Value names the C++ type each instance holds, which value_of reaches.
struct OkapiHolder {
  using Value = Bm25Index;
  static constexpr FixedString signature{
      "BM25Index(corpus, k1=1.5, b=0.75, normalize=False, *, stem=None, stopwords=None)"};
  static constexpr FixedString doc{
      "BM25 Okapi index over a text corpus.\n"
      "\n"
      "Parameters\n"
      "----------\n"
      "corpus : list[str]\n"
      "    List of documents.\n"
      "k1 : float, default 1.5\n"
      "    Term frequency saturation.\n"
      "b : float, default 0.75\n"
      "    Length normalisation."};
  static Result<Bm25Index> construct(TextList corpus, double k1, double b, bool normalize,
                                     Language stem, Language stopwords) {
    // Okapi has no delta, so 0.0 is passed in its place; an unknown language returns its
    // ValueError before any document is read.
    const Bm25Params params = VANTOMIR_TRY(analysis_params(k1, b, 0.0, normalize, stem, stopwords));
    return build(Bm25Variant::okapi, corpus, params);
  }
  static std::vector<PyMethodDef> methods();
  static std::vector<PyGetSetDef> properties();
};
using OkapiClass = frame::HolderClass<OkapiHolder>;

// Like OkapiHolder, but delta (default 0.5) comes before normalize, and the class docstring is
// empty.
struct LHolder {
  using Value = Bm25Index;
  static constexpr FixedString signature{
      "BM25L(corpus, k1=1.5, b=0.75, delta=0.5, normalize=False, *, stem=None, stopwords=None)"};
  static constexpr FixedString doc{""};
  static Result<Bm25Index> construct(TextList corpus, double k1, double b, double delta,
                                     bool normalize, Language stem, Language stopwords) {
    const Bm25Params params =
        VANTOMIR_TRY(analysis_params(k1, b, delta, normalize, stem, stopwords));
    return build(Bm25Variant::l, corpus, params);
  }
  static std::vector<PyMethodDef> methods();
  static std::vector<PyGetSetDef> properties();
};
using LClass = frame::HolderClass<LHolder>;

// Same layout as LHolder, with delta defaulting to 1.0.
struct PlusHolder {
  using Value = Bm25Index;
  static constexpr FixedString signature{
      "BM25Plus(corpus, k1=1.5, b=0.75, delta=1.0, normalize=False, *, stem=None, "
      "stopwords=None)"};
  static constexpr FixedString doc{""};
  static Result<Bm25Index> construct(TextList corpus, double k1, double b, double delta,
                                     bool normalize, Language stem, Language stopwords) {
    const Bm25Params params =
        VANTOMIR_TRY(analysis_params(k1, b, delta, normalize, stem, stopwords));
    return build(Bm25Variant::plus, corpus, params);
  }
  static std::vector<PyMethodDef> methods();
  static std::vector<PyGetSetDef> properties();
};
using PlusClass = frame::HolderClass<PlusHolder>;

// Like Okapi, it takes no delta; only the variant passed to build differs.
struct THolder {
  using Value = Bm25Index;
  static constexpr FixedString signature{
      "BM25T(corpus, k1=1.5, b=0.75, normalize=False, *, stem=None, stopwords=None)"};
  static constexpr FixedString doc{""};
  static Result<Bm25Index> construct(TextList corpus, double k1, double b, bool normalize,
                                     Language stem, Language stopwords) {
    const Bm25Params params = VANTOMIR_TRY(analysis_params(k1, b, 0.0, normalize, stem, stopwords));
    return build(Bm25Variant::t, corpus, params);
  }
  static std::vector<PyMethodDef> methods();
  static std::vector<PyGetSetDef> properties();
};
using TClass = frame::HolderClass<THolder>;

// Pickles as the constructor call that rebuilds the index from its text;
// with analysis options, through copyreg's keyword-argument form.
template <class Class>
Result<Ref> reduce(const Bm25Index& index) {
  // In the plain case this returns (type, args), which unpickling calls to rebuild the index by
  // tokenising the text again, e.g. a BM25L index gives (BM25L, ([docs], k1, b, delta,
  // normalize)).
  PyObject* type = VANTOMIR_TRY(Class::type());
  Ref documents = Ref::steal(PyList_New(static_cast<Py_ssize_t>(index.num_docs())));
  if (!documents) return Error::pending();
  for (std::size_t d = 0; d < index.num_docs(); ++d) {
    // The corpus is the stored text decoded as UTF-8 with replacement, one str per document in
    // index order.
    PyObject* text = text_object(index.document(d));
    if (text == nullptr) return Error::pending();
    PyList_SET_ITEM(documents.get(), static_cast<Py_ssize_t>(d), text);
  }
  const Bm25Params& params = index.params();
  PyObject* normalize = params.normalize ? Py_True : Py_False;
  // Only BM25L and BM25Plus take delta; the positional order follows each constructor's signature.
  const bool with_delta =
      index.variant() == Bm25Variant::l || index.variant() == Bm25Variant::plus;
  Ref args = Ref::steal(with_delta ? Py_BuildValue("(OdddO)", documents.get(), params.k1,
                                                   params.b, params.delta, normalize)
                                   : Py_BuildValue("(OddO)", documents.get(), params.k1,
                                                   params.b, normalize));
  if (!args) return Error::pending();
  // stem and stopwords are keyword-only, so they cannot go into args; with neither set, the
  // positional form is enough.
  if (params.stem.empty() && params.stopwords.empty()) {
    Ref pair = Ref::steal(PyTuple_Pack(2, type, args.get()));
    if (!pair) return Error::pending();
    return pair;
  }
  Ref copyreg = Ref::steal(PyImport_ImportModule("copyreg"));
  if (!copyreg) return Error::pending();
  // With a language set, unpickling calls copyreg.__newobj_ex__(type, args, kwargs), passing the
  // languages as keywords.
  Ref newobj = Ref::steal(PyObject_GetAttrString(copyreg.get(), "__newobj_ex__"));
  if (!newobj) return Error::pending();
  Ref kwargs = Ref::steal(PyDict_New());
  if (!kwargs) return Error::pending();
  // Only non-empty names become keywords, e.g. a stemmed index without stop words gives {'stem':
  // <its language>}.
  for (const auto& [key, value] : {std::pair{"stem", &params.stem},
                                   std::pair{"stopwords", &params.stopwords}}) {
    if (value->empty()) continue;
    Ref text = Ref::steal(text_object(*value));
    if (!text || PyDict_SetItemString(kwargs.get(), key, text.get()) < 0) return Error::pending();
  }
  Ref call = Ref::steal(PyTuple_Pack(3, type, args.get(), kwargs.get()));
  if (!call) return Error::pending();
  Ref pair = Ref::steal(PyTuple_Pack(2, newobj.get(), call.get()));
  if (!pair) return Error::pending();
  return pair;
}

// The whole index is serialised into memory first, then written as a file of the bm25 kind;
// returns None.
Result<Ref> save(const Bm25Index& index, PathArg path) {
  FileWriter writer;
  IndexFile::write(index, writer);
  VANTOMIR_TRY(write_index_file(path.path, path.display, FileKind::bm25, writer.bytes()));
  return Ref::borrow(Py_None);
}

// Class method load(path): the index saved in `path`, of this class's
// variant.
template <class Class, Bm25Variant Variant>
PyObject* load(PyObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  // Parsed once at compile time; binding fills the single path slot from either the positional or
  // the keyword form.
  static constexpr frame::Signature signature = frame::parse_signature("load(path)");
  PyObject* slots[1];
  if (!frame::bind_arguments(signature, args, nargs, kwnames, slots)) return nullptr;
  PathArg path;
  if (!convert_path(slots[0], path)) {
    // Rewraps the pending conversion error under the argument name "path".
    frame::rewrap_argument_error("path");
    return nullptr;
  }
  // run_body turns the lambda's Result into the returned object, or into a raised exception with
  // nullptr.
  return frame::function_detail::run_body([&]() -> Result<Ref> {
    const LoadedIndexFile file = VANTOMIR_TRY(read_index_file(path.path, path.display, FileKind::bm25));
    FileReader reader = file.reader();
    Bm25Index index;
    // A file whose index cannot be read, or that has bytes left after the index, gives a
    // ValueError made of the display path and reader.problem.
    if (!IndexFile::read(reader, index) || (!reader.at_end() && !reader.fail("has trailing data"))) {
      return Error::value("'" + path.display + "' " + reader.problem);
    }
    // The stored variant must match this class's, so e.g. BM25L.load on a file saved by BM25Plus
    // raises ValueError.
    if (index.variant() != Variant) {
      return Error::value("'" + path.path + "' holds a " + variant_name(index.variant()) +
                          ", not a " + variant_name(Variant));
    }
    // A normalised index needs the segmentation data when queried, so this is checked here as
    // build checks it.
    if (index.params().normalize && !normalised_mode_ready()) {
      return Error::runtime("the word segmentation data could not be loaded");
    }
    // "([])" builds the one-item argument tuple ([],): the class is constructed over an empty
    // corpus.
    Ref empty = Ref::steal(Py_BuildValue("([])"));
    if (!empty) return Error::pending();
    Ref object = Ref::steal(new_instance(type, empty.get()));
    if (!object) return Error::pending();
    // Move-assigns the loaded index over the empty one that construction made.
    Class::value_of(object.get()) = std::move(index);
    return object;
  });
}

inline constexpr char kSaveDoc[] =
    "save($self, path)\n--\n\n"
    "Save the index to `path` (written to a temporary file beside it that then\n"
    "replaces it).  `load` reads it back without tokenising the corpus again.";
inline constexpr char kLoadDoc[] =
    "load($type, path)\n--\n\n"
    "The index saved by `save` in `path`.  A file that is not such an index, is\n"
    "damaged, holds another class or comes from a newer format raises ValueError.";

template <class Class, Bm25Variant Variant>
void add_file_methods(std::vector<PyMethodDef>& methods) {
  // method_def takes a FixedString doc, so an empty one is passed and then replaced by kSaveDoc,
  // whose "save($self, path)\n--\n\n" first line Python reads as the text signature.
  methods.push_back(method<Class, "save(path)", &save, "">());
  methods.back().ml_doc = kSaveDoc;
  // load is registered by hand as a METH_CLASS fastcall function, so it receives the type as its
  // first argument; the cast through void (*)() stores the four-argument function as a
  // PyCFunction.
  methods.push_back(PyMethodDef{
      "load", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&load<Class, Variant>)),
      METH_FASTCALL | METH_KEYWORDS | METH_CLASS, kLoadDoc});
}

inline constexpr FixedString kReduceDoc{
    "Pickle support: serialise as the constructor's arguments, rebuild on unpickle."};

std::vector<PyMethodDef> OkapiHolder::methods() {
  std::vector<PyMethodDef> methods = query_methods<OkapiClass, Flavour::okapi>();
  // Okapi's __reduce__ has its own docstring; the other three classes share kReduceDoc.
  methods.push_back(method<OkapiClass, "__reduce__()", &reduce<OkapiClass>,
                           "Pickle support: serialise as (corpus, k1, b, normalize), rebuild on "
                           "unpickle.">());
  add_file_methods<OkapiClass, Bm25Variant::okapi>(methods);
  return methods;
}
std::vector<PyMethodDef> LHolder::methods() {
  std::vector<PyMethodDef> methods = query_methods<LClass, Flavour::l>();
  methods.push_back(method<LClass, "__reduce__()", &reduce<LClass>, kReduceDoc>());
  add_file_methods<LClass, Bm25Variant::l>(methods);
  return methods;
}
std::vector<PyMethodDef> PlusHolder::methods() {
  std::vector<PyMethodDef> methods = query_methods<PlusClass, Flavour::other>();
  methods.push_back(method<PlusClass, "__reduce__()", &reduce<PlusClass>, kReduceDoc>());
  add_file_methods<PlusClass, Bm25Variant::plus>(methods);
  return methods;
}
std::vector<PyMethodDef> THolder::methods() {
  std::vector<PyMethodDef> methods = query_methods<TClass, Flavour::other>();
  methods.push_back(method<TClass, "__reduce__()", &reduce<TClass>, kReduceDoc>());
  add_file_methods<TClass, Bm25Variant::t>(methods);
  return methods;
}

// Only Okapi documents num_docs; the others pass a null doc.
std::vector<PyGetSetDef> OkapiHolder::properties() {
  return {OkapiClass::property<&num_docs>("num_docs", "Number of documents in the index.")};
}
std::vector<PyGetSetDef> LHolder::properties() {
  return {LClass::property<&num_docs>("num_docs", nullptr)};
}
std::vector<PyGetSetDef> PlusHolder::properties() {
  return {PlusClass::property<&num_docs>("num_docs", nullptr)};
}
std::vector<PyGetSetDef> THolder::properties() {
  return {TClass::property<&num_docs>("num_docs", nullptr)};
}

}  // namespace

std::array<frame::ClassSlot*, 4> bm25_classes() {
  // The four class slots, in the order BM25Index, BM25L, BM25Plus, BM25T.
  return {&OkapiClass::slot(), &LClass::slot(), &PlusClass::slot(), &TClass::slot()};
}

}  // namespace vantomir::search
