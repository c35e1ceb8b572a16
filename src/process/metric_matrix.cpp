// _metric_into: the metric functions of the distance module over a whole
// score matrix (or its pairs), written into a caller's buffer, computed on
// the pool with the interpreter lock released.  The package runs cdist,
// cpdist and the extract family with a metric scorer through it.
#include <Python.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "distance/batch_metric.hpp"
#include "frame/function.hpp"
#include "frame/gil.hpp"
#include "parallel/pool.hpp"
#include "process/functions.hpp"
#include "process/score_output.hpp"
#include "types/seq.hpp"

namespace vantomir::process {
namespace {

using frame::Error;
using frame::FixedString;
using frame::Object;
using frame::OptionalObject;
using frame::Ref;
using frame::Result;

// One side: every element converted (None: a missing value, its cells 0).
struct MetricSide {
  Ref list;
  std::deque<types::Seq> seqs;
  std::vector<const types::Seq*> elements;  // null for a missing value
};

frame::Status read_metric_side(PyObject* values, MetricSide& side) {
  side.list = Ref::steal(PySequence_List(values));
  if (!side.list) return Error::pending();
  const Py_ssize_t size = PyList_GET_SIZE(side.list.get());
  side.elements.reserve(static_cast<std::size_t>(size));
  for (Py_ssize_t i = 0; i < size; ++i) {
    PyObject* object = PyList_GET_ITEM(side.list.get(), i);
    if (object == Py_None) {
      side.elements.push_back(nullptr);
      continue;
    }
    types::Seq& seq = side.seqs.emplace_back();
    if (types::Status status = types::extract_single(object, seq); !status) {
      return std::move(status).error();
    }
    side.elements.push_back(&seq);
  }
  return frame::Ok{};
}

// The first error in cell order, as a loop over the cells would meet it.
class FirstError {
 public:
  void offer(std::size_t cell, Error error) {
    const std::lock_guard lock(mutex_);
    if (!error_ || cell < cell_) {
      cell_ = cell;
      error_ = std::move(error);
    }
  }
  std::optional<Error> take() { return std::move(error_); }

 private:
  std::mutex mutex_;
  std::size_t cell_ = 0;
  std::optional<Error> error_;
};

Result<Ref> metric_into(Object out, Object queries, Object choices, std::string_view scorer_name,
                        std::optional<double> score_cutoff, double score_multiplier, bool pairwise,
                        std::optional<frame::Weights> weights, bool pad, double prefix_weight) {
  std::optional<distance::MetricScorer> found = distance::metric_scorer_from_name(scorer_name);
  if (!found) return Error::value("unknown metric function name");
  distance::MetricScorer scorer = *found;
  scorer.weights = weights;
  scorer.pad = pad;
  scorer.prefix_weight = prefix_weight;
  MetricSide rows;
  MetricSide columns;
  VANTOMIR_TRY(read_metric_side(queries.ptr, rows));
  VANTOMIR_TRY(read_metric_side(choices.ptr, columns));
  const std::size_t n = rows.elements.size();
  const std::size_t m = columns.elements.size();
  std::size_t cells = 0;
  if (pairwise) {
    if (n != m) return Error::value("Length of queries and choices must be the same!");
    cells = n;
  } else if (__builtin_mul_overflow(n, m, &cells)) {
    return Error{frame::ErrorKind::memory_error, {}};
  }

  Py_buffer view{};
  if (PyObject_GetBuffer(out.ptr, &view, PyBUF_WRITABLE | PyBUF_FORMAT | PyBUF_C_CONTIGUOUS) < 0) {
    return Error::pending();
  }
  struct Release {
    Py_buffer* view;
    ~Release() { PyBuffer_Release(view); }
  } release{&view};
  const std::optional<CellType> type =
      cell_type_of_format(view.format != nullptr ? view.format : "B",
                          static_cast<std::size_t>(view.itemsize));
  if (!type) return Error::value("out: unsupported element format");
  if (view.itemsize <= 0 ||
      static_cast<std::size_t>(view.len) / static_cast<std::size_t>(view.itemsize) != cells) {
    return Error::value("out: expected a buffer of " + std::to_string(cells) + " elements");
  }
  const ScoreOutput output{view.buf, *type, score_multiplier};
  const std::optional<double> cutoff =
      score_cutoff && !std::isnan(*score_cutoff) ? score_cutoff : std::nullopt;

  FirstError first_error;
  auto score_cell = [&](std::size_t cell, const types::Seq* a, const types::Seq* b) {
    if (a == nullptr || b == nullptr) {
      output.store(cell, 0.0);
      return;
    }
    Result<double> value = distance::score_metric(scorer, *a, *b, cutoff);
    if (!value) {
      first_error.offer(cell, std::move(value).error());
      output.store(cell, 0.0);
      return;
    }
    output.store(cell, *value);
  };
  {
    const frame::ReleaseGil unlocked;
    if (pairwise) {
      parallel::for_ranges(n, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) score_cell(i, rows.elements[i], columns.elements[i]);
      }, 64);
    } else if (n > 0 && m > 0) {
      // Rows cut into parts of at least 256 cells, so that a single query
      // against many choices is spread over the pool too.
      const std::size_t parts = std::max<std::size_t>(1, m / 256);
      parallel::for_ranges(n * parts, [&](std::size_t begin, std::size_t end) {
        for (std::size_t unit = begin; unit < end; ++unit) {
          const std::size_t i = unit / parts;
          const std::size_t part = unit % parts;
          const std::size_t first = part * m / parts;
          const std::size_t last = (part + 1) * m / parts;
          for (std::size_t j = first; j < last; ++j) {
            score_cell(i * m + j, rows.elements[i], columns.elements[j]);
          }
        }
      });
    }
  }
  if (std::optional<Error> error = first_error.take()) return std::move(*error);
  return Ref::borrow(Py_None);
}

}  // namespace

PyMethodDef* metric_into_function() {
  return frame::function_def<
      FixedString("_metric_into(out, queries, choices, scorer_name, *, score_cutoff=None, "
                  "score_multiplier=1.0, pairwise=False, weights=None, pad=True, "
                  "prefix_weight=0.1)"),
      &metric_into,
      FixedString("Fill `out` with the values of the metric function `scorer_name` (such as "
                  "\"levenshtein_distance\") for every query against every choice (row-major), "
                  "or with pairwise=True for queries[i] against choices[i]; None elements give "
                  "0. The elements are used as given (already processed).")>();
}

}  // namespace vantomir::process
