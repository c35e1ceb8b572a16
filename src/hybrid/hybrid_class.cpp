// HybridSearchIndex as Python sees it: construction checks, the three
// searches, metadata, filter masks and pickling.  Replacing the metadata
// borrows the instance exclusively and every reader borrows it shared: a
// reader can run Python code half-way (a finaliser when it allocates a
// result), and that code must not swap the records the reader is walking.
#include <Python.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "algorithms/common.hpp"
#include "filter/filter_ast.hpp"
#include "filter/json_writer.hpp"
#include "filter/record_store.hpp"
#include "filter/sort_keys.hpp"
#include "frame/binding.hpp"
#include "frame/borrow.hpp"
#include "frame/error.hpp"
#include "frame/fixed_string.hpp"
#include "frame/float_rows.hpp"
#include "frame/holder_class.hpp"
#include "frame/ref.hpp"
#include "hybrid/arguments.hpp"
#include "hybrid/functions.hpp"
#include "hybrid/hybrid_index.hpp"
#include "search/arguments.hpp"
#include "search/bm25_classes.hpp"
#include "search/text_store.hpp"

namespace vantomir::hybrid {
namespace {

using frame::Error;
using frame::FixedString;
using frame::Ref;
using frame::Result;
using search::Mask;
using search::Ranked;
using search::TextArg;
using search::TextList;

// The message of the ValueError raised when a filter is used before any metadata has been set.
constexpr const char* kNoMetadata = "No metadata set. Call set_metadata_json first.";
constexpr std::string_view kName = "HybridSearchIndex";

// The instance's value: the index and the borrow that guards its metadata.
struct HybridState {
  // Taken shared by searches, filter evaluation, pickling and save, and exclusive by
  // set_metadata_json; the properties read the index without it.
  frame::BorrowFlag borrow;
  HybridIndex index;
};

// --- conversions -------------------------------------------------------------

// A str's UTF-8 text: ASCII read in place, other text encoded into `scratch`
// (rather than leaving a cached UTF-8 copy inside the caller's string).
Result<std::string_view> utf8_of(PyObject* text, Ref& scratch) {
  // A compact ASCII string stores one byte per character, which is already its UTF-8 text, so no
  // copy is made.
  if (PyUnicode_IS_ASCII(text)) {
    return std::string_view(static_cast<const char*>(PyUnicode_DATA(text)),
                            static_cast<std::size_t>(PyUnicode_GET_LENGTH(text)));
  }
  // The returned view points into `scratch` and is valid only while the caller keeps that
  // reference.
  scratch = Ref::steal(PyUnicode_AsUTF8String(text));
  if (!scratch) return Error::pending();
  return std::string_view(PyBytes_AS_STRING(scratch.get()),
                          static_cast<std::size_t>(PyBytes_GET_SIZE(scratch.get())));
}

Result<search::TextStore> read_corpus(const TextList& corpus) {
  search::TextStore store;
  // The reserve uses character counts. These equal the byte count for ASCII and are a lower bound
  // otherwise, since each character takes one to four UTF-8 bytes.
  std::size_t bytes = 0;
  for (Py_ssize_t i = 0; i < corpus.size(); ++i) {
    bytes += static_cast<std::size_t>(PyUnicode_GET_LENGTH(corpus[i]));
  }
  store.reserve(static_cast<std::size_t>(corpus.size()), bytes);
  for (Py_ssize_t i = 0; i < corpus.size(); ++i) {
    // Fresh scratch each iteration: the encoded bytes are released once the text is pushed, so the
    // store cannot keep a view into them.
    Ref scratch;
    store.push_back(VANTOMIR_TRY(utf8_of(corpus[i], scratch)));
  }
  return store;
}

Result<filter::RecordStore> read_metadata(const TextList& texts) {
  // A record that fails to parse ends the read with its error, and no partly built store is
  // returned.
  filter::RecordStoreBuilder builder(static_cast<std::size_t>(texts.size()));
  for (Py_ssize_t i = 0; i < texts.size(); ++i) {
    Ref scratch;
    const std::string_view text = VANTOMIR_TRY(utf8_of(texts[i], scratch));
    VANTOMIR_TRY(builder.add(text));
  }
  return std::move(builder).finish();
}

PyObject* text_object(std::string_view text) {
  // Invalid UTF-8 becomes U+FFFD instead of raising, so a null result comes only from other
  // failures such as running out of memory.
  return PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace");
}

Result<Ref> ranked_list(const HybridIndex& index, const std::vector<Ranked>& ranked) {
  Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(ranked.size())));
  if (!list) return Error::pending();
  for (std::size_t i = 0; i < ranked.size(); ++i) {
    // `N` gives the new string's reference to the tuple. If text_object failed, the build fails
    // too and the pending error is returned.
    PyObject* pair = Py_BuildValue("(Nd)", text_object(index.bm25.document(ranked[i].doc)),
                                   ranked[i].score);
    if (pair == nullptr) return Error::pending();
    // SET_ITEM takes the pair's reference. On an early return the list is freed with its unfilled
    // slots still NULL, which list deallocation skips.
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), pair);
  }
  return list;
}

Result<Ref> bool_list(const std::vector<std::uint8_t>& mask) {
  Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(mask.size())));
  if (!list) return Error::pending();
  // The references the items hold are added once per singleton, not once
  // per item: on a million-record mask the increments would cost more than
  // the evaluation.
  Py_ssize_t trues = 0;
  // PyList_SET_ITEM takes no new reference, so each slot borrows a singleton until the counts are
  // raised below.
  for (std::size_t i = 0; i < mask.size(); ++i) {
    trues += mask[i];
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), mask[i] ? Py_True : Py_False);
  }
  const auto falses = static_cast<Py_ssize_t>(mask.size()) - trues;
  // For mask {1, 0, 1}, trues = 2 and falses = 1, so True gains two references and False one: one
  // for each of the three slots.
  Py_SET_REFCNT(Py_True, Py_REFCNT(Py_True) + trues);
  Py_SET_REFCNT(Py_False, Py_REFCNT(Py_False) + falses);
  return list;
}

// --- construction ------------------------------------------------------------

Result<HybridState> construct(TextList corpus, frame::OptionalFloatRows embeddings, double k1,
                              double b, std::optional<TextArg> algorithm,
                              std::optional<double> delta, std::optional<std::string_view> stem,
                              std::optional<std::string_view> stopwords) {
  const std::size_t count = static_cast<std::size_t>(corpus.size());
  std::size_t dim = 0;
  if (embeddings.present) {
    const frame::FloatRows& rows = embeddings.rows;
    // A row count that differs from the corpus is rejected before any text is read.
    if (rows.rows() != count) {
      return Error::value("embeddings length (" + std::to_string(rows.rows()) +
                          ") must match corpus length (" + std::to_string(count) + ")");
    }
    // The first row fixes the dimension, and an empty corpus gives 0. Every other row must have
    // the same length.
    dim = rows.rows() == 0 ? 0 : rows.length(0);
    for (std::size_t i = 0; i < rows.rows(); ++i) {
      if (rows.length(i) != dim) {
        return Error::value("embedding " + std::to_string(i) + " has " +
                            std::to_string(rows.length(i)) + " dims, expected " +
                            std::to_string(dim));
      }
    }
  }
  // Without `algorithm` the name is "bm25", and choose_bm25 checks that name together with
  // `delta`.
  const std::string name = algorithm ? std::string(algorithm->text) : std::string("bm25");
  const Bm25Choice choice = VANTOMIR_TRY(choose_bm25(name, delta));
  const search::Bm25Params params =
      VANTOMIR_TRY(search::analysis_params(k1, b, choice.delta, false, stem, stopwords));
  // The corpus is copied only after every argument has passed its checks.
  search::TextStore store = VANTOMIR_TRY(read_corpus(corpus));
  std::optional<std::vector<float>> vectors;
  // The flat values are moved, not copied, once their shape is validated.
  if (embeddings.present) vectors = std::move(embeddings.rows.values);
  return HybridState{{},
                     build_hybrid_index(std::move(store), params, choice, name, delta,
                                        std::move(vectors), dim)};
}

// --- searches ------------------------------------------------------------------

SearchRequest request_of(TextArg query, const std::optional<frame::FloatVector>& embedding,
                         std::uint64_t n, std::uint64_t rrf_k, std::uint64_t bm25_candidates,
                         search::FuzzinessArg fuzziness) {
  // The request holds views: the query text and a pointer to the embedding's values. Both must
  // outlive it, and each caller keeps them alive as its own parameters.
  return SearchRequest{query.text, embedding ? &embedding->values : nullptr, n, rrf_k,
                       bm25_candidates, fuzziness.value};
}

Result<Ref> search(HybridState& self, TextArg query,
                   std::optional<frame::FloatVector> query_embedding, std::uint64_t n,
                   std::uint64_t rrf_k, std::uint64_t bm25_candidates,
                   search::FuzzinessArg fuzziness) {
  // The shared borrow lasts until the result list is built, so the metadata cannot be replaced
  // while hits are converted.
  auto guard = VANTOMIR_TRY(self.borrow.shared(kName));
  const HybridIndex& index = self.index;
  const auto request = request_of(query, query_embedding, n, rrf_k, bm25_candidates, fuzziness);
  // An empty Mask, the same one filter_of returns when no filter is passed.
  return ranked_list(index, VANTOMIR_TRY(hybrid_search(index, request, Mask{})));
}

Result<Ref> search_filtered(HybridState& self, TextArg query,
                            std::optional<frame::FloatVector> query_embedding, std::uint64_t n,
                            std::uint64_t rrf_k, std::uint64_t bm25_candidates, Mask allowed,
                            search::FuzzinessArg fuzziness) {
  auto guard = VANTOMIR_TRY(self.borrow.shared(kName));
  const HybridIndex& index = self.index;
  const auto request = request_of(query, query_embedding, n, rrf_k, bm25_candidates, fuzziness);
  return ranked_list(index, VANTOMIR_TRY(hybrid_search(index, request, allowed)));
}

Result<std::vector<std::uint8_t>> mask_of(const HybridIndex& index, std::string_view filter_json) {
  // A filter needs metadata: without it the call raises ValueError instead of matching nothing or
  // everything.
  if (!index.metadata) return Error::value(kNoMetadata);
  const filter::FilterAst ast = VANTOMIR_TRY(filter::parse_filter(filter_json));
  return filter::filter_mask(ast, *index.metadata);
}

Result<Ref> evaluate_filter_mask(HybridState& self, TextArg filter_json) {
  auto guard = VANTOMIR_TRY(self.borrow.shared(kName));
  return bool_list(VANTOMIR_TRY(mask_of(self.index, filter_json.text)));
}

Result<Mask> filter_of(const HybridIndex& index, const std::optional<TextArg>& filter_json) {
  // A filter without metadata to test it on is an error, not "no filter":
  // ignoring it would return documents that do not satisfy it.
  Mask mask;
  if (filter_json) {
    mask.allowed = VANTOMIR_TRY(mask_of(index, filter_json->text));
    mask.present = true;
  }
  return mask;
}

// The best 10 n fused hits under the mask, ordered by the sort keys, the
// first n kept.
Result<std::vector<Ranked>> sorted_hits(const HybridIndex& index, SearchRequest request,
                                        const Mask& mask, const SortKeysArg& sort_keys) {
  // For n = 5 the fused search asks for 50 hits, saturating rather than wrapping for huge n. This
  // lets the sort keys lift lower-scored hits into the first five.
  const std::uint64_t n = request.n;
  request.n = algorithms::saturating_mul(n, 10);
  std::vector<Ranked> ranked = VANTOMIR_TRY(hybrid_search(index, request, mask));
  // Sorting needs keys, metadata and at least two hits. Without metadata the keys are ignored and
  // the hits stay in fused-score order.
  if (!sort_keys.keys.empty() && index.metadata && ranked.size() >= 2) {
    std::vector<std::optional<filter::ValueView>> records;
    records.reserve(ranked.size());
    for (const Ranked& r : ranked) {
      // `doc` is already the document whose record stands for the hit.
      if (r.doc < index.metadata->size()) {
        records.emplace_back(index.metadata->record(r.doc));
      } else {
        records.emplace_back(std::nullopt);
      }
    }
    // `order` lists positions in `ranked`, so the permutation is applied by copying the hits into
    // a new vector.
    const std::vector<std::size_t> order =
        filter::order_by_keys(records, sort_keys.keys, index.metadata->keys());
    std::vector<Ranked> sorted;
    sorted.reserve(ranked.size());
    for (const std::size_t i : order) sorted.push_back(ranked[i]);
    ranked = std::move(sorted);
  }
  // Cuts back to the caller's n, whichever order was used.
  search::keep_first(ranked, n);
  return ranked;
}

Result<Ref> search_filtered_sorted(HybridState& self, TextArg query,
                                   std::optional<frame::FloatVector> query_embedding,
                                   std::uint64_t n, std::uint64_t rrf_k,
                                   std::uint64_t bm25_candidates,
                                   std::optional<TextArg> filter_json, SortKeysArg sort_keys,
                                   search::FuzzinessArg fuzziness) {
  auto guard = VANTOMIR_TRY(self.borrow.shared(kName));
  const HybridIndex& index = self.index;
  // The mask is built first, so a bad filter or missing metadata fails before any search work.
  const Mask mask = VANTOMIR_TRY(filter_of(index, filter_json));
  const auto request = request_of(query, query_embedding, n, rrf_k, bm25_candidates, fuzziness);
  return ranked_list(index, VANTOMIR_TRY(sorted_hits(index, request, mask, sort_keys)));
}

Result<Ref> search_ids(HybridState& self, TextArg query,
                       std::optional<frame::FloatVector> query_embedding, std::uint64_t n,
                       std::uint64_t rrf_k, std::uint64_t bm25_candidates,
                       std::optional<TextArg> filter_json, SortKeysArg sort_keys,
                       search::FuzzinessArg fuzziness) {
  auto guard = VANTOMIR_TRY(self.borrow.shared(kName));
  const HybridIndex& index = self.index;
  const Mask mask = VANTOMIR_TRY(filter_of(index, filter_json));
  const auto request = request_of(query, query_embedding, n, rrf_k, bm25_candidates, fuzziness);
  // The same hits as search_filtered_sorted, passed to id_list instead of being turned into
  // document texts.
  return search::id_list(VANTOMIR_TRY(sorted_hits(index, request, mask, sort_keys)));
}

Result<Ref> retrieve(HybridState& self, TextList queries, std::uint64_t k,
                     frame::OptionalFloatRows query_embeddings, std::optional<TextArg> filter_json,
                     SortKeysArg sort_keys, std::uint64_t rrf_k, std::uint64_t bm25_candidates,
                     search::FuzzinessArg fuzziness) {
  // Checked before the borrow is taken, since k = 0 would give arrays with no columns.
  if (k < 1) return Error::value("argument 'k': must be at least 1, got " + std::to_string(k));
  auto guard = VANTOMIR_TRY(self.borrow.shared(kName));
  const HybridIndex& index = self.index;
  const std::vector<std::string_view> texts = VANTOMIR_TRY(search::query_texts(queries));
  const auto rows = static_cast<Py_ssize_t>(texts.size());
  if (query_embeddings.present && query_embeddings.rows.rows() != texts.size()) {
    return Error::value("query_embeddings length (" +
                        std::to_string(query_embeddings.rows.rows()) +
                        ") must match queries length (" + std::to_string(texts.size()) + ")");
  }
  // Keeps rows·k·8, the byte size of the int64 array, within Py_ssize_t. With no queries the
  // divisor is 1, so k is still bounded.
  if (k > static_cast<std::uint64_t>(PY_SSIZE_T_MAX / 8) / std::max<std::uint64_t>(rows, 1)) {
    return Error::value("argument 'k': " + std::to_string(k) + " is too large");
  }
  const Mask mask = VANTOMIR_TRY(filter_of(index, filter_json));
  std::vector<std::vector<Ranked>> hits(texts.size());
  // One buffer is reused across queries, and each request points into it only for its own search.
  std::vector<float> vector;
  for (std::size_t q = 0; q < texts.size(); ++q) {
    // Each query passes k as its n, so sorted_hits fetches up to 10·k fused hits before cutting
    // back to k.
    SearchRequest request{texts[q], nullptr, k, rrf_k, bm25_candidates, fuzziness.value};
    if (query_embeddings.present) {
      const std::span<const float> row = query_embeddings.rows.row(q);
      vector.assign(row.begin(), row.end());
      request.query_embedding = &vector;
    }
    // Every query is searched before any array is allocated, so an error here leaves no
    // half-filled result.
    hits[q] = VANTOMIR_TRY(sorted_hits(index, request, mask, sort_keys));
  }
  search::ArrayView ids;
  search::ArrayView scores;
  // Both arrays have shape (queries, k), one row per query.
  if (!search::new_array({rows, static_cast<Py_ssize_t>(k)}, "int64", 8, ids) ||
      !search::new_array({rows, static_cast<Py_ssize_t>(k)}, "float32", 4, scores)) {
    return Error::pending();
  }
  for (std::size_t q = 0; q < hits.size(); ++q) {
    std::int64_t* row_ids = ids.data<std::int64_t>() + q * k;
    float* row_scores = scores.data<float>() + q * k;
    for (std::size_t i = 0; i < k; ++i) {
      const bool hit = i < hits[q].size();
      // With k = 3 and two hits, a row becomes ids [d0, d1, -1] and scores [s0, s1, 0.0].
      row_ids[i] = hit ? static_cast<std::int64_t>(hits[q][i].doc) : -1;
      row_scores[i] = hit ? static_cast<float>(hits[q][i].score) : 0.0f;
    }
  }
  // PyTuple_Pack adds its own references, so `ids` and `scores` still release theirs when they go
  // out of scope.
  Ref pair = Ref::steal(PyTuple_Pack(2, ids.array.get(), scores.array.get()));
  if (!pair) return Error::pending();
  return pair;
}

// --- metadata --------------------------------------------------------------------

Result<Ref> replace_metadata(HybridIndex& index, TextList json_strings) {
  // There must be one record per document. A list of another length raises ValueError and keeps
  // the old metadata.
  if (static_cast<std::size_t>(json_strings.size()) != index.num_docs()) {
    return Error::value("metadata length (" + std::to_string(json_strings.size()) +
                        ") must match corpus length (" + std::to_string(index.num_docs()) +
                        ")");
  }
  // Replaced only once every record has parsed.
  index.metadata = VANTOMIR_TRY(read_metadata(json_strings));
  return Ref::borrow(Py_None);
}

Result<Ref> set_metadata_json(HybridState& self, TextList json_strings) {
  // Exclusive: if a reader on this instance still holds its shared borrow, the call returns the
  // borrow's error instead of swapping the records under that reader.
  auto guard = VANTOMIR_TRY(self.borrow.exclusive(kName));
  return replace_metadata(self.index, std::move(json_strings));
}

// The properties take no borrow and read plain fields of the index.
Result<std::uint64_t> num_docs(const HybridState& self) {
  return std::uint64_t{self.index.num_docs()};
}
Result<std::uint64_t> dim(const HybridState& self) { return std::uint64_t{self.index.dim}; }
Result<bool> has_vectors(const HybridState& self) { return self.index.has_vectors; }
Result<bool> has_metadata(const HybridState& self) { return self.index.metadata.has_value(); }

// --- pickling --------------------------------------------------------------------

Result<Ref> reduce(HybridState& self);

Result<Ref> setstate(HybridState& self, frame::Object state) {
  // None means the pickled index had no metadata, so there is nothing to restore.
  if (state.ptr == Py_None) return Ref::borrow(Py_None);
  TextList texts;
  if (!search::convert_text_list(state.ptr, texts)) return Error::pending();
  // Goes through set_metadata_json, so restoring takes the exclusive borrow and checks the length
  // against the rebuilt corpus.
  return set_metadata_json(self, std::move(texts));
}

// --- the class -------------------------------------------------------------------

template <class Class, FixedString Text, auto Body, FixedString Doc>
PyMethodDef method() {
  return frame::method_def<Class, Text, Body, Doc>();
}

// Binds HybridState to the Python type: `construct` builds the value from the arguments named in
// `signature`, and methods() and properties() supply the rest.
struct HybridHolder {
  using Value = HybridState;
  static constexpr FixedString signature{
      "HybridSearchIndex(corpus, embeddings=None, k1=1.5, b=0.75, algorithm=None, delta=None, *, "
      "stem=None, stopwords=None)"};
  static constexpr FixedString doc{
      "Hybrid search index combining BM25 text retrieval, fuzzy string matching,\n"
      "and dense vector (embedding) similarity via 3-way Reciprocal Rank Fusion.\n"
      "\n"
      "Designed for million-scale corpora: embeddings are held as 32-bit floats in\n"
      "one block, metadata as compact parsed records, and fuzzy and dense scoring\n"
      "run only over the BM25 candidates."};
  static Result<HybridState> construct(TextList corpus, frame::OptionalFloatRows embeddings,
                                       double k1, double b, std::optional<TextArg> algorithm,
                                       std::optional<double> delta,
                                       std::optional<std::string_view> stem,
                                       std::optional<std::string_view> stopwords) {
    return hybrid::construct(std::move(corpus), std::move(embeddings), k1, b, algorithm, delta,
                             stem, stopwords);
  }
  static std::vector<PyMethodDef> methods();
  static std::vector<PyGetSetDef> properties();
};
using HybridClass = frame::HolderClass<HybridHolder>;

Result<Ref> reduce(HybridState& self) {
  // Produces (callable, args), or (callable, args, state) when there is metadata. The args re-run
  // construction with the documents, embeddings, k1, b, algorithm name and delta.
  auto guard = VANTOMIR_TRY(self.borrow.shared(kName));
  const HybridIndex& index = self.index;
  PyObject* type = VANTOMIR_TRY(HybridClass::type());
  const std::size_t count = index.num_docs();
  Ref documents = Ref::steal(PyList_New(static_cast<Py_ssize_t>(count)));
  if (!documents) return Error::pending();
  for (std::size_t d = 0; d < count; ++d) {
    PyObject* text = text_object(index.bm25.document(d));
    if (text == nullptr) return Error::pending();
    PyList_SET_ITEM(documents.get(), static_cast<Py_ssize_t>(d), text);
  }
  Ref embeddings = Ref::borrow(Py_None);
  if (index.has_vectors) {
    // Embeddings travel as nested lists of Python floats, one list of dim values per document;
    // widening float32 to double is exact.
    embeddings = Ref::steal(PyList_New(static_cast<Py_ssize_t>(count)));
    if (!embeddings) return Error::pending();
    for (std::size_t d = 0; d < count; ++d) {
      Ref row = Ref::steal(PyList_New(static_cast<Py_ssize_t>(index.dim)));
      if (!row) return Error::pending();
      const float* values = index.embedding(d);
      for (std::size_t k = 0; k < index.dim; ++k) {
        PyObject* value = PyFloat_FromDouble(values[k]);
        if (value == nullptr) return Error::pending();
        PyList_SET_ITEM(row.get(), static_cast<Py_ssize_t>(k), value);
      }
      // release() hands the row's reference to the outer list, which owns it from then on.
      PyList_SET_ITEM(embeddings.get(), static_cast<Py_ssize_t>(d), row.release());
    }
  }
  // delta is None when the index has none.
  Ref delta = index.delta ? Ref::steal(PyFloat_FromDouble(*index.delta)) : Ref::borrow(Py_None);
  if (!delta) return Error::pending();
  const search::Bm25Params& params = index.bm25.params();
  // `N` gives the algorithm string's reference to the tuple, while each `O` entry gains its own
  // reference.
  Ref args = Ref::steal(Py_BuildValue("(OOddNO)", documents.get(), embeddings.get(), params.k1,
                                      params.b, text_object(index.algorithm), delta.get()));
  if (!args) return Error::pending();
  // With analysis options the constructor is called through copyreg's
  // keyword-argument form.
  Ref call = Ref::borrow(type);
  // stem and stopwords are keyword-only, so a plain (type, args) call cannot carry them.
  // copyreg.__newobj_ex__ is called with (type, args, kwargs) instead.
  if (!params.stem.empty() || !params.stopwords.empty()) {
    Ref copyreg = Ref::steal(PyImport_ImportModule("copyreg"));
    if (!copyreg) return Error::pending();
    call = Ref::steal(PyObject_GetAttrString(copyreg.get(), "__newobj_ex__"));
    if (!call) return Error::pending();
    Ref kwargs = Ref::steal(PyDict_New());
    if (!kwargs) return Error::pending();
    for (const auto& [key, value] : {std::pair{"stem", &params.stem},
                                     std::pair{"stopwords", &params.stopwords}}) {
      // An empty option is left out of kwargs.
      if (value->empty()) continue;
      Ref text = Ref::steal(text_object(*value));
      if (!text || PyDict_SetItemString(kwargs.get(), key, text.get()) < 0) {
        return Error::pending();
      }
    }
    args = Ref::steal(PyTuple_Pack(3, type, args.get(), kwargs.get()));
    if (!args) return Error::pending();
  }
  if (!index.metadata) {
    Ref pair = Ref::steal(PyTuple_Pack(2, call.get(), args.get()));
    if (!pair) return Error::pending();
    return pair;
  }
  // The metadata travels as state, one JSON text per document, and comes
  // back through __setstate__.
  const filter::RecordStore& store = *index.metadata;
  // Each record is written back as JSON text using the store's keys, the form set_metadata_json
  // parses.
  const filter::JsonWriter writer(store.keys());
  Ref state = Ref::steal(PyList_New(static_cast<Py_ssize_t>(store.size())));
  if (!state) return Error::pending();
  std::string text;
  // `text` is cleared and reused, so one buffer serves every record.
  for (std::size_t d = 0; d < store.size(); ++d) {
    text.clear();
    writer.write(store.record(d), text);
    PyObject* item = text_object(text);
    if (item == nullptr) return Error::pending();
    PyList_SET_ITEM(state.get(), static_cast<Py_ssize_t>(d), item);
  }
  Ref triple = Ref::steal(PyTuple_Pack(3, call.get(), args.get(), state.get()));
  if (!triple) return Error::pending();
  return triple;
}

Result<Ref> save(HybridState& self, search::PathArg path) {
  auto guard = VANTOMIR_TRY(self.borrow.shared(kName));
  search::FileWriter writer;
  // The whole index is serialised in memory first, and write_index_file then writes those bytes to
  // the path.
  write_hybrid(self.index, writer);
  VANTOMIR_TRY(search::write_index_file(path.path, path.display, search::FileKind::hybrid, writer.bytes()));
  return Ref::borrow(Py_None);
}

// A class method taking raw fastcall arguments, bound by hand because it builds a new instance
// rather than acting on one.
PyObject* load(PyObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr frame::Signature signature = frame::parse_signature("load(path)");
  PyObject* slots[1];
  if (!frame::bind_arguments(signature, args, nargs, kwnames, slots)) return nullptr;
  search::PathArg path;
  if (!search::convert_path(slots[0], path)) {
    frame::rewrap_argument_error("path");
    return nullptr;
  }
  return frame::function_detail::run_body([&]() -> Result<Ref> {
    const search::LoadedIndexFile file =
        VANTOMIR_TRY(search::read_index_file(path.path, path.display, search::FileKind::hybrid));
    search::FileReader reader = file.reader();
    HybridIndex index;
    auto read = read_hybrid(reader, index);
    if (!read) {
      const Error& error = read.error();
      return Error::value("'" + path.display + "' " + error.message);
    }
    // read_hybrid reports bad data in two ways, as an Error or as false with reader.problem set.
    // Both become a ValueError prefixed with the path.
    if (!read.value()) return Error::value("'" + path.display + "' " + reader.problem);
    // Args holding one empty list: the instance is made with an empty corpus, and its index is
    // then replaced by the one read.
    Ref empty = Ref::steal(Py_BuildValue("([])"));
    if (!empty) return Error::pending();
    Ref object = Ref::steal(search::new_instance(type, empty.get()));
    if (!object) return Error::pending();
    // The index is moved into a fresh instance that no other code holds yet, so no borrow is
    // taken.
    HybridClass::value_of(object.get()).index = std::move(index);
    return object;
  });
}

std::vector<PyMethodDef> HybridHolder::methods() {
  // load is listed by hand as a fastcall class method and cast through void(*)() to fit
  // PyCFunction. Its docstring's first line, ending in --, is the form CPython reads as the text
  // signature.
  return {
      method<HybridClass, "save(path)", &save,
             "Save the index, its embeddings and metadata included, to `path` (written to a\n"
             "temporary file beside it that then replaces it).">(),
      PyMethodDef{"load", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&load)),
                  METH_FASTCALL | METH_KEYWORDS | METH_CLASS,
                  "load($type, path)\n--\n\n"
                  "The index saved by `save` in `path`.  A file that is not such an index, is\n"
                  "damaged or comes from a newer format raises ValueError."},
      method<HybridClass,
             "search(query, query_embedding=None, n=5, rrf_k=60, bm25_candidates=100, *, "
             "fuzziness=0)",
             &search,
             "3-way hybrid search: BM25 + Fuzzy + Dense via Reciprocal Rank Fusion.\n"
             "\n"
             "query: the query text.\n"
             "query_embedding: the query's dense vector; without it the search falls back\n"
             "    to 2-way fusion (BM25 + Fuzzy).\n"
             "n: the number of results.\n"
             "rrf_k: the Reciprocal Rank Fusion constant.\n"
             "bm25_candidates: the number of BM25 candidates pre-filtered before fuzzy and\n"
             "    dense scoring.\n"
             "\n"
             "Returns a list of (document, score) pairs, best first.">(),
      method<HybridClass,
             "search_filtered(query, query_embedding=None, n=5, rrf_k=60, bm25_candidates=100, "
             "allowed=None, *, fuzziness=0)",
             &search_filtered, "3-way hybrid search with an optional allowed mask.">(),
      method<HybridClass, "set_metadata_json(json_strings)", &set_metadata_json,
             "Set per-document metadata as JSON strings for fast filter evaluation.\n"
             "\n"
             "json_strings: one JSON-serialised dict per document.">(),
      method<HybridClass, "evaluate_filter_mask(filter_json)", &evaluate_filter_mask,
             "Evaluate a JSON filter expression against stored metadata and return a boolean "
             "mask.\n"
             "\n"
             "filter_json: the filter expression as JSON text.\n"
             "Returns a list of bool, one per document.">(),
      method<HybridClass,
             "search_filtered_sorted(query, query_embedding=None, n=5, rrf_k=60, "
             "bm25_candidates=100, filter_json=None, sort_keys=None, *, fuzziness=0)",
             &search_filtered_sorted,
             "Combined filter, search and sort in one call.\n"
             "\n"
             "filter_json: a filter expression as JSON text; only documents whose metadata\n"
             "    satisfies it are returned.\n"
             "sort_keys: a list of (attribute_path, reverse) pairs; the results are\n"
             "    ordered by these metadata values instead of by score.">(),
      method<HybridClass,
             "search_ids(query, query_embedding=None, n=5, rrf_k=60, bm25_candidates=100, "
             "filter_json=None, sort_keys=None, *, fuzziness=0)",
             &search_ids,
             "search_filtered_sorted with each hit as (document index, score).\n"
             "\n"
             "Among documents with equal text, a hit is the last one the filter admits.">(),
      method<HybridClass,
             "retrieve(queries, k=10, *, query_embeddings=None, filter_json=None, "
             "sort_keys=None, rrf_k=60, bm25_candidates=100, fuzziness=0)",
             &retrieve,
             "The k best documents of each query by index, as search_filtered_sorted ranks\n"
             "them.\n"
             "\n"
             "Returns (ids, scores): numpy arrays of shape (len(queries), k), ids int64 and\n"
             "-1 where fewer than k documents are found, fused scores float32.  Needs numpy.">(),
      method<HybridClass, "__reduce__()", &reduce, "Pickle support.">(),
      method<HybridClass, "__setstate__(state)", &setstate,
             "Restore the metadata of an unpickled index.">(),
  };
}

// Read-only attributes backed by the getters above, none of which takes the borrow.
std::vector<PyGetSetDef> HybridHolder::properties() {
  return {
      HybridClass::property<&num_docs>("num_docs", "Number of documents in the index."),
      HybridClass::property<&dim>("dim", "Embedding dimensionality (0 if no embeddings)."),
      HybridClass::property<&has_vectors>("has_vectors",
                                          "Whether the index has dense vector embeddings."),
      HybridClass::property<&has_metadata>(
          "has_metadata", "Whether per-document metadata is set for fast filtering."),
  };
}

}  // namespace

frame::ClassSlot& hybrid_search_index_class() { return HybridClass::slot(); }

}  // namespace vantomir::hybrid
