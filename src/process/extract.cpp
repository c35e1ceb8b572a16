// extract, extract_one and extract_iter: one query against many choices.
//
// The fast path (a byte-form query, a known scorer, no processor and no
// scorer object) looks at every element once, under the interpreter lock,
// and then scores views of them: lists of 32 or more on the pool with the
// lock released.  Everything else takes the generic path, which calls the
// public scorer (or the caller's scorer object) per element.
#include <Python.h>

#include <atomic>
#include <cmath>
#include <cstddef>
#include <deque>
#include <optional>
#include <string_view>
#include <vector>

#include "frame/function.hpp"
#include "frame/gil.hpp"
#include "parallel/pool.hpp"
#include "process/best_hits.hpp"
#include "process/choice_score.hpp"
#include "process/elements.hpp"
#include "process/functions.hpp"
#include "process/processing.hpp"
#include "types/scorer_road.hpp"

namespace vantomir::process {
namespace {

using frame::Error;
using frame::FixedString;
using frame::Object;
using frame::Omittable;
using frame::OptionalObject;
using frame::Ref;
using frame::Result;

// Lists shorter than this are scored on the calling thread.
constexpr std::size_t kParallelFrom = 32;
constexpr std::size_t kDefaultLimit = 5;

struct Call {
  PyObject* query = nullptr;  // after the processor
  PyObject* choices = nullptr;
  ScorerType type = ScorerType::unknown;
  PyObject* scorer_obj = nullptr;
  PyObject* processor = nullptr;
  std::size_t limit = kNoLimit;
  std::optional<double> cutoff;  // as given
  // The package's road: choices of the exact types str and bytes only (the
  // call gives up at any other), none of them missing, and the query
  // already processed.
  bool plain_only = false;
};

Result<Ref> make_result(PyObject* choice, double score, std::size_t index) {
  Ref score_object = Ref::steal(PyFloat_FromDouble(score));
  if (!score_object) return Error::pending();
  Ref index_object = Ref::steal(PyLong_FromSize_t(index));
  if (!index_object) return Error::pending();
  Ref tuple = Ref::steal(PyTuple_Pack(3, choice, score_object.get(), index_object.get()));
  if (!tuple) return Error::pending();
  return tuple;
}

// --- fast path ------------------------------------------------------------------

void lower_to(std::atomic<std::size_t>& value, std::size_t candidate) {
  std::size_t current = value.load(std::memory_order_relaxed);
  while (candidate < current &&
         !value.compare_exchange_weak(current, candidate, std::memory_order_relaxed)) {
  }
}

// Choices lie wherever the interpreter put them: asking for the object a
// few positions ahead overlaps the cache misses instead of waiting for each.
constexpr std::size_t kAhead = 8;

// The elements of a list scored in parallel, each held by a reference of
// our own: other threads may change the list while the interpreter lock is
// released.  The references are taken in the pass that looks at the
// elements, which touches each object once instead of twice.  Code of the
// caller (run for an element that is not plain text or bytes) could drop
// later elements from the list, so before it runs all the rest are taken.
class HeldItems {
 public:
  explicit HeldItems(PyObject* list)
      : items_(PySequence_Fast_ITEMS(list), PySequence_Fast_ITEMS(list) + PyList_GET_SIZE(list)) {}
  HeldItems(const HeldItems&) = delete;
  HeldItems& operator=(const HeldItems&) = delete;
  ~HeldItems() {
    for (std::size_t i = 0; i < held_; ++i) {
      if (i + kAhead < held_) __builtin_prefetch(items_[i + kAhead]);
      Py_DECREF(items_[i]);
    }
  }

  PyObject** items() { return items_.data(); }
  std::size_t size() const { return items_.size(); }
  // Elements are held in order: i is the next one or already held.
  PyObject* hold(std::size_t i) {
    if (i == held_) Py_INCREF(items_[held_++]);
    return items_[i];
  }
  void hold_all() {
    for (; held_ < items_.size(); ++held_) Py_INCREF(items_[held_]);
  }

 private:
  std::vector<PyObject*> items_;
  std::size_t held_ = 0;
};

// The choices as a sequence that no code run while the elements are looked
// at or scored can change: a tuple as it is, a list scored in parallel held
// element by element, any other list or iterable copied, a dictionary's
// values.
struct Snapshot {
  Ref owner;
  std::optional<HeldItems> held;
  PyObject** items = nullptr;
  std::size_t size = 0;
  bool parallel = false;
};

frame::Status take_snapshot(PyObject* choices, Snapshot& out, bool runs_no_code = false) {
  // With one thread to run on, a list is scanned as a tuple is: serially,
  // with the best-only mode and without the pass that holds every element.
  if (PyList_Check(choices) &&
      PyList_GET_SIZE(choices) >= static_cast<Py_ssize_t>(kParallelFrom) &&
      parallel::concurrency() > 1) {
    out.held.emplace(choices);
    out.items = out.held->items();
    out.size = out.held->size();
    out.parallel = true;
    return frame::Ok{};
  }
  if (PyList_Check(choices) && runs_no_code) {
    // Nothing run during a serial scan can change the list: read it in place.
    out.owner = Ref::borrow(choices);
  } else if (PyList_Check(choices)) {
    out.owner = Ref::steal(PyList_AsTuple(choices));
  } else if (PyTuple_Check(choices)) {
    out.owner = Ref::borrow(choices);
  } else if (PyDict_Check(choices)) {
    out.owner = Ref::steal(PyDict_Values(choices));
  } else {
    out.owner = Ref::steal(PySequence_List(choices));
  }
  if (!out.owner) return Error::pending();
  out.items = PySequence_Fast_ITEMS(out.owner.get());
  out.size = static_cast<std::size_t>(PySequence_Fast_GET_SIZE(out.owner.get()));
  return frame::Ok{};
}

inline void prefetch_ahead(const Snapshot& snapshot, std::size_t i) {
  if (i + kAhead < snapshot.size) __builtin_prefetch(snapshot.items[i + kAhead]);
}

// Text and bytes of the exact types are looked at without running code of
// the caller.
bool plain(PyObject* object) {
  return PyUnicode_CheckExact(object) || PyBytes_CheckExact(object) || object == Py_None;
}

// The elements of a parallel scan (a held list); the Seqs of general
// elements are kept in `store`.
frame::Status look_at_all(Snapshot& snapshot, std::vector<Element>& elements,
                          std::deque<types::Seq>& store) {
  elements.resize(snapshot.size);
  for (std::size_t i = 0; i < snapshot.size; ++i) {
    prefetch_ahead(snapshot, i);
    PyObject* object = snapshot.held->hold(i);
    if (!plain(object)) snapshot.held->hold_all();
    Element element = look_at(object, Unreadable::skip);
    if (element.kind == ElementKind::general) {
      types::Seq& seq = store.emplace_back();
      const bool readable = VANTOMIR_TRY(convert_general(object, seq));
      if (readable) {
        element = Element::of_seq(seq);
      } else {
        store.pop_back();
        element = Element::of_kind(ElementKind::skipped);
      }
    }
    elements[i] = element;
  }
  return frame::Ok{};
}

Result<std::vector<Hit>> scan_serial(const Call& call, const PreparedQuery& query,
                                     const Snapshot& snapshot, double floor) {
  BestHits kept(call.limit, floor);
  const std::size_t query_words = query.element().size / 64 + 1;
  for (std::size_t i = 0; i < snapshot.size; ++i) {
    prefetch_ahead(snapshot, i);
    PyObject* object = snapshot.items[i];
    const Element element = look_at(object, Unreadable::skip);
    if (element.kind == ElementKind::skipped) continue;
    if (parallel::stop_requested(query_words * (element.size + 1))) break;
    if (element.kind == ElementKind::general) {
      types::Seq seq;
      if (!VANTOMIR_TRY(convert_general(object, seq))) continue;
      kept.offer(score_choice(call.type, query, Element::of_seq(seq), kept.cutoff()), i);
      if (kept.settled()) break;
      continue;
    }
    kept.offer(score_choice(call.type, query, element, kept.cutoff()), i);
    if (kept.settled()) break;
  }
  return std::move(kept.hits());
}

void raise_to(std::atomic<double>& value, double candidate) {
  double current = value.load(std::memory_order_relaxed);
  while (candidate > current &&
         !value.compare_exchange_weak(current, candidate, std::memory_order_relaxed)) {
  }
}

// Each range keeps its own best hits with its own rising cutoff, so a range
// prunes as a serial scan does; the ranks are decided after the join.  The
// ranges also share the highest of their cutoffs: once some range holds
// `limit` hits of at least that score, an element scoring below it cannot
// be among the best anywhere.  When a single best is asked for, a top score
// found at some position also ends every range after it.
// Unprocessed elements are run through default_process by the thread that
// scores them.
std::vector<Hit> scan_parallel(const Call& call, const PreparedQuery& query,
                               const std::vector<Element>& elements, double floor,
                               bool parallel = true) {
  std::atomic<std::size_t> first_top{kNoLimit};
  std::atomic<double> shared_cutoff{floor};
  auto body = [&](std::size_t begin, std::size_t end, std::vector<Hit>& out) {
        thread_local ProcessScratch scratch;
        BestHits kept(call.limit, floor);
        const std::size_t query_words = query.element().size / 64 + 1;
        // Ctrl-C is asked every 16 elements with their summed work: a poll
        // is a thread-local access, more than a short element's own cost.
        std::size_t work = 0;
        for (std::size_t i = begin; i < end; ++i) {
          if (i + kAhead < end) __builtin_prefetch(elements[i + kAhead].data);
          if (elements[i].kind == ElementKind::skipped) continue;
          work += query_words * (elements[i].size + 1);
          // An interrupted call's hits are never read.
          if (((i - begin) & 15) == 15) {
            if (vantomir::parallel::stop_requested(work)) break;
            work = 0;
          }
          const Element element = scratch.process(elements[i]);
          const double cutoff =
              std::max(kept.cutoff(), shared_cutoff.load(std::memory_order_relaxed));
          kept.offer(score_choice(call.type, query, element, cutoff), i);
          if (kept.settled()) {
            if (call.limit == 1) lower_to(first_top, i);
            break;
          }
          if (kept.full()) raise_to(shared_cutoff, kept.cutoff());
          if (call.limit == 1 && i > first_top.load(std::memory_order_relaxed)) break;
        }
        out.insert(out.end(), kept.hits().begin(), kept.hits().end());
      };
  if (!parallel) {
    std::vector<Hit> out;
    body(0, elements.size(), out);
    return out;
  }
  return parallel::gather_ranges<Hit>(elements.size(), body);
}

Result<std::vector<Ref>> fast_path(const Call& call, const Element& query_element) {
  Snapshot snapshot;
  // A plain-only scan looks at exact str and bytes only, which runs no code
  // of the caller's.
  VANTOMIR_TRY(take_snapshot(call.choices, snapshot, call.plain_only));
  const PreparedQuery query(call.type, query_element);
  const double floor =
      call.cutoff && !std::isnan(*call.cutoff) ? std::max(*call.cutoff, 0.0) : 0.0;

  std::vector<Hit> hits;
  if (!snapshot.parallel) {
    hits = VANTOMIR_TRY(scan_serial(call, query, snapshot, floor));
  } else {
    std::vector<Element> elements;
    std::deque<types::Seq> store;
    VANTOMIR_TRY(look_at_all(snapshot, elements, store));
    const frame::ReleaseGil unlocked;
    hits = scan_parallel(call, query, elements, floor);
  }
  rank(hits, call.limit);

  std::vector<Ref> results;
  results.reserve(hits.size());
  for (const Hit& hit : hits) {
    results.push_back(VANTOMIR_TRY(make_result(snapshot.items[hit.index], hit.score, hit.index)));
  }
  return results;
}

// --- default_process, natively ------------------------------------------------------

// The processor's own error for an element it refuses.
Error refusal(const Call& call, PyObject* element) {
  Ref refused = Ref::steal(PyObject_CallOneArg(call.processor, element));
  if (!refused) return Error::pending();
  return Error::type("default_process accepted an element it refuses natively");
}

// An element as this call reads it, looked at under the lock: `other` when
// a plain-only call meets an element that is not str or bytes.
struct Look {
  Element element;
  bool refused = false;  // by the processor: raises its error
  bool other = false;
};

// `seq` receives the converted text of a general element (no processor).
Result<Look> look_for_call(const Call& call, PyObject* object, types::Seq& seq) {
  if (call.plain_only && !PyUnicode_CheckExact(object) && !PyBytes_CheckExact(object)) {
    return Look{Element::of_kind(ElementKind::skipped), false, true};
  }
  if (call.processor != nullptr) {
    const ProcessorLook look = look_for_default_process(object, !call.plain_only);
    return Look{look.element, look.refused, false};
  }
  Element element = look_at(object, Unreadable::skip, false);
  if (element.kind == ElementKind::general) {
    const bool readable = VANTOMIR_TRY(convert_general(object, seq));
    element = readable ? Element::of_seq(seq) : Element::of_kind(ElementKind::skipped);
  }
  return Look{element, false, false};
}

// Whether looking at `object` for this call surely runs no code of the
// caller's: a plain-only call reads exact str and bytes without a call, and
// gives up at anything else before looking further.
bool look_runs_no_code(const Call& call, PyObject* object) {
  return call.plain_only || PyUnicode_CheckExact(object) || PyBytes_CheckExact(object);
}

// A serial scan that processes each element as it reaches it and, like the
// scan without a processor, stops once the kept results are settled.  An
// empty result for a plain-only call that met another type.
Result<std::optional<std::vector<Hit>>> scan_serial_processed(const Call& call,
                                                              const PreparedQuery& query,
                                                              const Snapshot& snapshot,
                                                              double floor) {
  ProcessScratch scratch;
  BestHits kept(call.limit, floor);
  for (std::size_t i = 0; i < snapshot.size; ++i) {
    prefetch_ahead(snapshot, i);
    types::Seq seq;
    const Look look = VANTOMIR_TRY(look_for_call(call, snapshot.items[i], seq));
    if (look.other) return std::optional<std::vector<Hit>>();
    if (look.refused) return refusal(call, snapshot.items[i]);
    if (look.element.kind == ElementKind::skipped) continue;
    kept.offer(score_choice(call.type, query, scratch.process(look.element), kept.cutoff()), i);
    if (kept.settled()) break;
  }
  return std::optional<std::vector<Hit>>(std::move(kept.hits()));
}

// The element at which a serial scan would have stopped (kNoLimit for
// none): the `limit`-th top score in index order, when `limit` is small
// enough for the kept results to settle.  Every range of a parallel scan
// keeps its first `limit` top scores, so the merged hits hold them all.
std::size_t settling_index(const std::vector<Hit>& hits, std::size_t limit) {
  if (!BestHits::can_settle(limit)) return kNoLimit;
  std::vector<std::size_t> tops;
  for (const Hit& hit : hits) {
    if (hit.score >= kTopScore) tops.push_back(hit.index);
  }
  if (tops.size() < limit) return kNoLimit;
  std::nth_element(tops.begin(), tops.begin() + static_cast<std::ptrdiff_t>(limit - 1), tops.end());
  return tops[limit - 1];
}

Result<std::vector<Ref>> results_of(std::vector<Hit> hits, const Call& call,
                                    const Snapshot& snapshot) {
  rank(hits, call.limit);
  std::vector<Ref> results;
  results.reserve(hits.size());
  for (const Hit& hit : hits) {
    results.push_back(VANTOMIR_TRY(make_result(snapshot.items[hit.index], hit.score, hit.index)));
  }
  return results;
}

// The module's default_process with a known scorer and no scorer object:
// what the generic path computes, without a Python call per element.  The
// generic path hands the processed query to the public scorer, which runs
// the processor on it once more, so the query is processed twice here too;
// each element is processed once, by the thread that scores it.  As on
// the path without a processor, a scan stops once the kept results are
// settled: elements after that are neither processed nor scored (an
// element the processor refuses raises only when it is reached).
Result<std::optional<std::vector<Ref>>> processed_path(const Call& call) {
  Ref query_object = Ref::borrow(call.query);
  if (!call.plain_only) {
    query_object = Ref::steal(PyObject_CallOneArg(call.processor, call.query));
    if (!query_object) return Error::pending();
  }
  Element query_element = look_at(query_object.get(), Unreadable::score_zero, false);
  types::Seq query_seq;
  if (query_element.kind == ElementKind::general) {
    const bool readable = VANTOMIR_TRY(convert_general(query_object.get(), query_seq));
    query_element = readable ? Element::of_seq(query_seq) : Element::of_kind(ElementKind::missing);
  }

  Snapshot snapshot;
  // A plain-only scan looks at exact str and bytes only, which runs no code
  // of the caller's.
  VANTOMIR_TRY(take_snapshot(call.choices, snapshot, call.plain_only));
  const PreparedQuery query(call.type, query_element);
  const double floor =
      call.cutoff && !std::isnan(*call.cutoff) ? std::max(*call.cutoff, 0.0) : 0.0;
  std::vector<Hit> hits;
  if (!snapshot.parallel) {
    std::optional<std::vector<Hit>> found =
        VANTOMIR_TRY(scan_serial_processed(call, query, snapshot, floor));
    if (!found) return std::optional<std::vector<Ref>>();
    return std::optional<std::vector<Ref>>(VANTOMIR_TRY(results_of(std::move(*found), call, snapshot)));
  }
  // Looking at an element may run the caller's code (a missing-value test),
  // which must not change the list under us; a plain-only call looks at
  // exact str and bytes only, which runs none, so it holds each element in
  // the same pass (one visit to each object instead of two).
  if (!call.plain_only) snapshot.held->hold_all();
  std::vector<Element> elements(snapshot.size);
  std::deque<types::Seq> store;
  std::optional<std::size_t> first_refused;
  for (std::size_t i = 0; i < snapshot.size; ++i) {
    prefetch_ahead(snapshot, i);
    PyObject* const object = snapshot.held->hold(i);
    if (!look_runs_no_code(call, object)) snapshot.held->hold_all();
    std::optional<Look> found;
    if (call.processor == nullptr && PyUnicode_CheckExact(object) && PyUnicode_IS_ASCII(object)) {
      // The common case, without a Seq to set up and take down.
      found = Look{look_at(object, Unreadable::skip, false), false, false};
    } else if (call.processor != nullptr) {
      // Elements for the processor are viewed in place: no Seq is kept.
      types::Seq unused;
      found = VANTOMIR_TRY(look_for_call(call, object, unused));
    } else {
      types::Seq& seq = store.emplace_back();
      found = VANTOMIR_TRY(look_for_call(call, object, seq));
      if (found->element.kind != ElementKind::general) store.pop_back();
    }
    const Look& look = *found;
    if (look.other) return std::optional<std::vector<Ref>>();
    if (look.refused) {
      if (!first_refused) first_refused = i;
      elements[i] = Element::of_kind(ElementKind::skipped);
      continue;
    }
    elements[i] = look.element;
  }
  {
    const frame::ReleaseGil unlocked;
    hits = scan_parallel(call, query, elements, floor);
  }
  // A refused element raises when a serial scan would have reached it:
  // before the element whose score settled the results.
  if (first_refused && *first_refused < settling_index(hits, call.limit)) {
    return refusal(call, snapshot.items[*first_refused]);
  }
  return std::optional<std::vector<Ref>>(VANTOMIR_TRY(results_of(std::move(hits), call, snapshot)));
}

// --- generic path ---------------------------------------------------------------

struct HeldHit {
  double score = 0.0;
  std::size_t index = 0;
  Ref choice;
};

// The caller's scorer object: called with the query and the element, and
// with `processor` and `score_cutoff` by keyword only when they were given.
class ScorerCall {
 public:
  static Result<ScorerCall> make(const Call& call) {
    ScorerCall out;
    out.object_ = call.scorer_obj;
    std::vector<PyObject*> names;
    if (call.processor != nullptr) {
      out.keyword_values_.push_back(Ref::borrow(call.processor));
      names.push_back(PyUnicode_FromString("processor"));
    }
    if (call.cutoff) {
      out.keyword_values_.push_back(Ref::steal(PyFloat_FromDouble(*call.cutoff)));
      names.push_back(PyUnicode_FromString("score_cutoff"));
    }
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (names[i] == nullptr || !out.keyword_values_[i]) {
        for (PyObject* name : names) Py_XDECREF(name);
        return Error::pending();
      }
    }
    if (!names.empty()) {
      out.keyword_names_ = Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(names.size())));
      if (!out.keyword_names_) {
        for (PyObject* name : names) Py_DECREF(name);
        return Error::pending();
      }
      for (std::size_t i = 0; i < names.size(); ++i) {
        PyTuple_SET_ITEM(out.keyword_names_.get(), static_cast<Py_ssize_t>(i), names[i]);
      }
    }
    return out;
  }

  Result<double> operator()(PyObject* query, PyObject* choice) const {
    PyObject* args[4] = {query, choice, nullptr, nullptr};
    for (std::size_t i = 0; i < keyword_values_.size(); ++i) args[2 + i] = keyword_values_[i].get();
    Ref result = Ref::steal(PyObject_Vectorcall(object_, args, 2, keyword_names_.get()));
    if (!result) return Error::pending();
    const double score = PyFloat_AsDouble(result.get());
    if (score == -1.0 && PyErr_Occurred()) return Error::pending();
    return score;
  }

 private:
  PyObject* object_ = nullptr;
  std::vector<Ref> keyword_values_;
  Ref keyword_names_;
};

Result<double> generic_score(const Call& call, const ScorerCall* scorer, PyObject* choice) {
  if (call.type != ScorerType::unknown) {
    const fuzz::Cutoff cutoff = fuzz::usable_cutoff(call.cutoff);
    return types::with_seq_pair<double>(
        Object{call.query}, Object{choice}, OptionalObject{call.processor}, 0.0,
        [&](const types::Seq& a, const types::Seq& b) {
          return score_seqs(call.type, a, b, cutoff);
        });
  }
  if (scorer != nullptr) return (*scorer)(call.query, choice);
  return 0.0;
}

Result<std::vector<Ref>> generic_path(const Call& call) {
  std::optional<ScorerCall> scorer;
  if (call.type == ScorerType::unknown && call.scorer_obj != nullptr) {
    scorer.emplace(VANTOMIR_TRY(ScorerCall::make(call)));
  }
  // A dictionary's values are scored, as on the fast path.
  Ref iterated;
  if (PyDict_Check(call.choices)) {
    iterated = Ref::steal(PyDict_Values(call.choices));
    if (!iterated) return Error::pending();
  }
  Ref iterator = Ref::steal(PyObject_GetIter(iterated ? iterated.get() : call.choices));
  if (!iterator) return Error::pending();

  std::vector<HeldHit> hits;
  for (std::size_t index = 0;; ++index) {
    Ref choice = Ref::steal(PyIter_Next(iterator.get()));
    if (!choice) {
      if (PyErr_Occurred()) return Error::pending();
      break;
    }
    const double score =
        VANTOMIR_TRY(generic_score(call, scorer ? &*scorer : nullptr, choice.get()));
    const bool accepted = !call.cutoff || std::isnan(*call.cutoff) || score >= *call.cutoff;
    if (accepted) hits.push_back({score, index, std::move(choice)});
  }
  rank(hits, call.limit);

  std::vector<Ref> results;
  results.reserve(hits.size());
  for (const HeldHit& hit : hits) {
    results.push_back(VANTOMIR_TRY(make_result(hit.choice.get(), hit.score, hit.index)));
  }
  return results;
}

// --- the three entries ---------------------------------------------------------------

Result<std::vector<Ref>> run(Object query, Object choices, std::string_view scorer_name,
                             OptionalObject scorer_obj, OptionalObject processor,
                             std::size_t limit, std::optional<double> score_cutoff) {
  Call call;
  call.type = scorer_type_from_name(scorer_name);
  call.choices = choices.ptr;
  call.scorer_obj = scorer_obj.ptr;
  call.processor = processor.ptr;
  call.limit = limit;
  call.cutoff = score_cutoff;
  Ref processed;
  call.query = query.ptr;
  if (processor) {
    processed = Ref::steal(PyObject_CallOneArg(processor.ptr, query.ptr));
    if (!processed) return Error::pending();
    call.query = processed.get();
  }
  if (processor && !scorer_obj && call.type != ScorerType::unknown &&
      is_default_process(processor.ptr)) {
    return std::move(*VANTOMIR_TRY(processed_path(call)));
  }
  if (!processor && !scorer_obj && call.type != ScorerType::unknown) {
    const Element element = look_at(call.query, Unreadable::skip);
    if (element.byte_form()) return fast_path(call, element);
  }
  return generic_path(call);
}

Result<Ref> to_list(std::vector<Ref> results) {
  Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(results.size())));
  if (!list) return Error::pending();
  for (std::size_t i = 0; i < results.size(); ++i) {
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), results[i].release());
  }
  return list;
}

Result<Ref> extract(Object query, Object choices, std::string_view scorer_name,
                    OptionalObject scorer_obj, OptionalObject processor,
                    Omittable<std::uint64_t> limit, std::optional<double> score_cutoff) {
  std::size_t kept = kDefaultLimit;
  if (!limit.omitted) kept = limit.value ? static_cast<std::size_t>(*limit.value) : kNoLimit;
  return to_list(VANTOMIR_TRY(
      run(query, choices, scorer_name, scorer_obj, processor, kept, score_cutoff)));
}

Result<Ref> extract_one(Object query, Object choices, std::string_view scorer_name,
                        OptionalObject scorer_obj, OptionalObject processor,
                        std::optional<double> score_cutoff) {
  std::vector<Ref> results =
      VANTOMIR_TRY(run(query, choices, scorer_name, scorer_obj, processor, 1, score_cutoff));
  if (results.empty()) return Ref::borrow(Py_None);
  return std::move(results.front());
}

Result<Ref> extract_iter(Object query, Object choices, std::string_view scorer_name,
                         OptionalObject scorer_obj, OptionalObject processor,
                         std::optional<double> score_cutoff) {
  return to_list(VANTOMIR_TRY(
      run(query, choices, scorer_name, scorer_obj, processor, kNoLimit, score_cutoff)));
}

// The package's road for lists and tuples of text: see Call::plain_only.
Result<Ref> extract_plain(Object query, Object choices, std::string_view scorer_name,
                          OptionalObject processor, Omittable<std::uint64_t> limit,
                          std::optional<double> score_cutoff) {
  Call call;
  call.type = scorer_type_from_name(scorer_name);
  call.query = query.ptr;
  call.choices = choices.ptr;
  call.processor = processor.ptr;
  call.limit = !limit.omitted && limit.value ? static_cast<std::size_t>(*limit.value) : kNoLimit;
  call.cutoff = score_cutoff;
  call.plain_only = true;
  if (call.type == ScorerType::unknown) return Error::value("unknown scorer name");
  if (processor && !is_default_process(processor.ptr)) {
    return Error::value("the processor must be default_process or None");
  }
  if (!PyList_Check(choices.ptr) && !PyTuple_Check(choices.ptr)) {
    return Error::type("choices must be a list or a tuple");
  }
  std::optional<std::vector<Ref>> found = VANTOMIR_TRY(processed_path(call));
  if (!found) return Ref::borrow(Py_None);
  return to_list(std::move(*found));
}

}  // namespace

PyMethodDef* extract_plain_function() {
  return frame::function_def<
      FixedString("_extract_plain(query, choices, scorer_name, processor=None, limit=..., "
                  "score_cutoff=None)"),
      &extract_plain,
      FixedString("extract for a list or tuple of str and bytes only, the query used as given "
                  "and each choice run through the processor (None or default_process) once, "
                  "natively; None as soon as a choice of another type is met.")>();
}

std::array<PyMethodDef*, 3> extract_functions() {
  return {
      frame::function_def<FixedString("extract(query, choices, scorer_name, scorer_obj, "
                                      "processor=None, limit=..., score_cutoff=None)"),
                          &extract>(),
      frame::function_def<FixedString("extract_one(query, choices, scorer_name, scorer_obj, "
                                      "processor=None, score_cutoff=None)"),
                          &extract_one>(),
      frame::function_def<FixedString("extract_iter(query, choices, scorer_name, scorer_obj, "
                                      "processor=None, score_cutoff=None)"),
                          &extract_iter>(),
  };
}

}  // namespace vantomir::process
