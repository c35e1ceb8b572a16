// _metric_into: the metric functions of the distance module over a whole
// score matrix (or its pairs), written into a caller's buffer, computed on
// the pool with the interpreter lock released.  The package runs cdist,
// cpdist and the extract family with a metric scorer through it.
#include <Python.h>

#include <algorithm>
#include <bit>
#include <memory>
#include <span>
#include <cmath>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "algorithms/jaro.hpp"
#include "algorithms/lcs.hpp"
#include "algorithms/lcs_lanes.hpp"
#include "algorithms/ngram.hpp"
#include "algorithms/levenshtein_uniform.hpp"
#include "algorithms/pattern_mask.hpp"
#include "algorithms/soundex.hpp"
#include "distance/batch_metric.hpp"
#include "frame/buffer.hpp"
#include "frame/function.hpp"
#include "frame/gil.hpp"
#include "parallel/pool.hpp"
#include "process/functions.hpp"
#include "process/processing.hpp"
#include "process/score_output.hpp"
#include "types/seq.hpp"
#include "utils/text_process.hpp"

namespace vantomir::process {
namespace {

using frame::Error;
using frame::FixedString;
using frame::Object;
using frame::OptionalObject;
using frame::Ref;
using frame::Result;

// One element of a side.  Bytes and text of characters below 256 are
// viewed in place (what the conversion for the metric functions does too);
// any other element is converted once into a Seq.
struct MetricElement {
  const std::uint8_t* bytes = nullptr;
  std::size_t size = 0;
  const types::Seq* seq = nullptr;  // the other forms
  bool missing = false;

  bool narrow() const { return seq == nullptr && !missing; }
  std::span<const std::uint8_t> span() const { return {bytes, size}; }
};

struct MetricSide {
  Ref list;
  std::deque<types::Seq> seqs;
  std::vector<MetricElement> elements;
  std::vector<algorithms::SoundexCode> codes;  // Soundex: each element's code
  // default_process run natively: plain ASCII text is processed as it is
  // read, while its characters are in the cache, into `ascii`; the other
  // elements (at `unprocessed_at`) as read, then their processed texts.
  std::vector<Element> unprocessed;
  std::vector<std::size_t> unprocessed_at;
  ProcessedSide processed;
  std::vector<std::unique_ptr<char[]>> ascii;
  char* ascii_next = nullptr;
  std::size_t ascii_left = 0;

  // Room for `length` bytes in the current block of `ascii`.
  char* ascii_room(std::size_t length) {
    if (length > ascii_left) {
      constexpr std::size_t kBlock = std::size_t{1} << 16;
      const std::size_t size = std::max(kBlock, length);
      ascii.push_back(std::make_unique_for_overwrite<char[]>(size));
      ascii_next = ascii.back().get();
      ascii_left = size;
    }
    return ascii_next;
  }
};

struct ReadRules {
  bool plain_only = false;  // give up unless every element is exactly str or bytes
  bool soundex = false;     // codes of text only; give up at anything else
  bool process = false;     // default_process to run (with plain_only only)
};

// Reads one side; `usable` false (no exception) when the rules give up.
frame::Status read_metric_side(PyObject* values, MetricSide& side, ReadRules rules,
                               bool& usable) {
  side.list = Ref::steal(PySequence_List(values));
  if (!side.list) return Error::pending();
  const Py_ssize_t size = PyList_GET_SIZE(side.list.get());
  side.elements.resize(static_cast<std::size_t>(size));
  if (rules.soundex) side.codes.resize(static_cast<std::size_t>(size));
  for (Py_ssize_t i = 0; i < size; ++i) {
    PyObject* object = PyList_GET_ITEM(side.list.get(), i);
    MetricElement& element = side.elements[static_cast<std::size_t>(i)];
    if (rules.plain_only && !PyUnicode_CheckExact(object) && !PyBytes_CheckExact(object)) {
      usable = false;
      return frame::Ok{};
    }
    if (rules.process) {
      // Every element is str or bytes here, none missing ("<NA>" is text).
      if (PyUnicode_CheckExact(object) && PyUnicode_IS_ASCII(object)) {
        const auto length = static_cast<std::size_t>(PyUnicode_GET_LENGTH(object));
        char* out = side.ascii_room(length);
        const std::size_t kept = utils::default_process_ascii(
            std::span<const std::uint8_t>(PyUnicode_1BYTE_DATA(object), length), out);
        side.ascii_next += kept;
        side.ascii_left -= kept;
        element.bytes = reinterpret_cast<const std::uint8_t*>(out);
        element.size = kept;
        continue;
      }
      const ProcessorLook look = look_for_default_process(object, /*test_missing=*/false);
      if (look.refused) {
        usable = false;  // the caller's own call of the processor raises
        return frame::Ok{};
      }
      side.unprocessed.push_back(look.element);
      side.unprocessed_at.push_back(static_cast<std::size_t>(i));
      continue;
    }
    if (object == Py_None) {
      element.missing = true;
      continue;
    }
    if (rules.soundex) {
      // The scalar functions take text only and raise for anything else;
      // the caller then scores pair by pair and meets that error in order.
      Py_ssize_t length = 0;
      const char* utf8 = PyUnicode_Check(object) ? PyUnicode_AsUTF8AndSize(object, &length)
                                                 : nullptr;
      if (utf8 == nullptr) {
        PyErr_Clear();
        usable = false;
        return frame::Ok{};
      }
      side.codes[static_cast<std::size_t>(i)] =
          algorithms::soundex_encode(std::string_view(utf8, static_cast<std::size_t>(length)));
      continue;
    }
    if (PyBytes_Check(object)) {
      element.bytes = reinterpret_cast<const std::uint8_t*>(PyBytes_AS_STRING(object));
      element.size = static_cast<std::size_t>(PyBytes_GET_SIZE(object));
      continue;
    }
    if (PyUnicode_Check(object) && PyUnicode_KIND(object) == PyUnicode_1BYTE_KIND) {
      element.bytes = PyUnicode_1BYTE_DATA(object);
      element.size = static_cast<std::size_t>(PyUnicode_GET_LENGTH(object));
      continue;
    }
    types::Seq& seq = side.seqs.emplace_back();
    if (types::Status status = types::extract_single(object, seq); !status) {
      return std::move(status).error();
    }
    element.seq = &seq;
    element.size = seq.size();
  }
  return frame::Ok{};
}

// Runs default_process over a side read with ReadRules::process (without
// the interpreter lock) and views the results as the side's elements.
void process_side(MetricSide& side) {
  if (side.unprocessed.empty()) return;
  side.processed.process_all(side.unprocessed);
  for (std::size_t i = 0; i < side.unprocessed.size(); ++i) {
    const Element& done = side.unprocessed[i];
    MetricElement& element = side.elements[side.unprocessed_at[i]];
    if (done.byte_form()) {
      element.bytes = static_cast<const std::uint8_t*>(done.data);
      element.size = done.size;
    } else if (done.kind == ElementKind::general) {
      element.seq = &done.seq();
      element.size = done.size;
    } else {
      element.missing = true;  // default_process gives text or bytes only
    }
  }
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

// What every cell needs: the scorer, its cutoff, where the values go and
// where the first error goes.
struct MetricPlan {
  const distance::MetricScorer& scorer;
  std::optional<double> cutoff;
  const ScoreOutput& output;
  FirstError& first_error;

  void store(std::size_t cell, Result<double> value) const {
    if (!value) {
      first_error.offer(cell, std::move(value).error());
      output.store(cell, 0.0);
      return;
    }
    output.store(cell, *value);
  }

  // A cell of a metric whose value follows from `base` (lane_base): the
  // plain edit metrics inline, the weighted ones through score_from_base.
  [[gnu::always_inline]] void store_from_base(std::size_t cell, std::size_t len1,
                                              std::size_t len2, std::uint64_t base) const {
    using distance::MetricName;
    std::uint64_t d = 0;
    std::uint64_t maximum = 0;
    if (scorer.metric == MetricName::indel) {
      maximum = std::uint64_t{len1} + len2;
      d = maximum - 2 * base;
    } else if (scorer.metric == MetricName::lcs_seq) {
      maximum = std::max<std::uint64_t>(len1, len2);
      d = maximum - base;
    } else if (scorer.metric == MetricName::levenshtein && !scorer.weights) {
      maximum = std::max<std::uint64_t>(len1, len2);
      d = base;
    } else {
      store(cell, distance::score_from_base(scorer, len1, len2, base, cutoff));
      return;
    }
    output.store(cell, distance::edit_kind_value(scorer.kind, d, maximum, cutoff));
  }

  // A row of lane results (cells row_start + cols[k]), with the choice of
  // metric, kind and output type made once for the row instead of per cell.
  template <class Columns>
  void store_row_from_base(std::size_t row_start, std::size_t len1, const Columns& columns,
                           const std::size_t* cols, const std::uint32_t* found,
                           std::size_t count) const {
    using distance::MetricKind;
    using distance::MetricName;
    const bool plain = scorer.metric == MetricName::indel || scorer.metric == MetricName::lcs_seq ||
                       (scorer.metric == MetricName::levenshtein && !scorer.weights);
    if (!plain) {
      for (std::size_t k = 0; k < count; ++k) {
        store_from_base(row_start + cols[k], len1, columns[cols[k]].size, found[k]);
      }
      return;
    }
    double values[64];
    auto fill = [&](auto kind_tag) {
      constexpr MetricKind kind = decltype(kind_tag)::value;
      for (std::size_t k = 0; k < count; ++k) {
        const std::uint64_t len2 = columns[cols[k]].size;
        std::uint64_t d = 0;
        std::uint64_t maximum = 0;
        if (scorer.metric == MetricName::indel) {
          maximum = len1 + len2;
          d = maximum - 2 * std::uint64_t{found[k]};
        } else {
          maximum = std::max<std::uint64_t>(len1, len2);
          d = scorer.metric == MetricName::lcs_seq ? maximum - found[k] : found[k];
        }
        values[k] = distance::edit_kind_value(kind, d, maximum, cutoff);
      }
    };
    switch (scorer.kind) {
      case MetricKind::distance:
        fill(std::integral_constant<MetricKind, MetricKind::distance>{});
        break;
      case MetricKind::similarity:
        fill(std::integral_constant<MetricKind, MetricKind::similarity>{});
        break;
      case MetricKind::normalized_distance:
        fill(std::integral_constant<MetricKind, MetricKind::normalized_distance>{});
        break;
      case MetricKind::normalized_similarity:
        fill(std::integral_constant<MetricKind, MetricKind::normalized_similarity>{});
        break;
    }
    output.store_row(row_start, cols, values, count);
  }

  // One cell by the scalar code.
  void score_cell(std::size_t cell, const MetricElement& a, const MetricElement& b) const {
    if (a.missing || b.missing) {
      output.store(cell, 0.0);
      return;
    }
    if (a.seq != nullptr && b.seq != nullptr) {
      store(cell, distance::score_metric(scorer, *a.seq, *b.seq, cutoff));
      return;
    }
    const types::Seq narrow_a(a.span());
    const types::Seq narrow_b(b.span());
    store(cell, distance::score_metric(scorer, a.seq != nullptr ? *a.seq : narrow_a,
                                       b.seq != nullptr ? *b.seq : narrow_b, cutoff));
  }
};

// The choices' texts lie wherever the interpreter put them: asking for one
// a few choices ahead hides most of the wait for memory.
inline void prefetch_ahead(std::span<const MetricElement> columns, const std::size_t* cols,
                           std::size_t k, std::size_t count) {
  constexpr std::size_t kAhead = 6;
  if (k + kAhead < count) __builtin_prefetch(columns[cols[k + kAhead]].bytes);
}

// Columns scored together: up to a lane block's count of short byte
// choices (width 8 .. 64), or a run of other columns (width 0), scored
// one cell at a time.
struct ColumnGroup {
  int width = 0;
  std::size_t first = 0;  // into the column order
  std::size_t count = 0;
};

// Rows [row_begin, row_end) against a lane block of choices: the choices
// are put in the lanes once, and each query's LCS length or unit-cost
// distance to all of them comes out of one pass over the query.
//
// The blocks of each width are made once per range of work and emptied
// after each group (only the rows its choices touched).
class LaneBlocks {
 public:
  template <int W>
  algorithms::LcsLanes<W>& get() {
    auto& block = std::get<std::unique_ptr<algorithms::LcsLanes<W>>>(blocks_);
    if (!block) block = std::make_unique<algorithms::LcsLanes<W>>();
    return *block;
  }

 private:
  std::tuple<std::unique_ptr<algorithms::LcsLanes<8>>, std::unique_ptr<algorithms::LcsLanes<16>>,
             std::unique_ptr<algorithms::LcsLanes<32>>, std::unique_ptr<algorithms::LcsLanes<64>>>
      blocks_;
};

template <int W>
void fill_lane_group(const MetricPlan& plan, distance::LaneBase base, LaneBlocks& blocks,
                     std::span<const MetricElement> rows, std::span<const MetricElement> columns,
                     const std::size_t* cols, std::size_t count, std::size_t row_begin,
                     std::size_t row_end) {
  using Lanes = algorithms::LcsLanes<W>;
  const std::size_t m = columns.size();
  Lanes* const lanes = &blocks.get<W>();
  std::span<const std::uint8_t> patterns[Lanes::kLanes];
  for (std::size_t k = 0; k < count; ++k) {
    patterns[k] = columns[cols[k]].span();
    prefetch_ahead(columns, cols, k, count);
    lanes->set(k, patterns[k]);
  }
  struct Empty {
    Lanes* lanes;
    std::span<const std::span<const std::uint8_t>> patterns;
    ~Empty() { lanes->clear_after(patterns); }
  } const empty{lanes, std::span<const std::span<const std::uint8_t>>(patterns, count)};
  std::uint32_t found[Lanes::kLanes];
  for (std::size_t i = row_begin; i < row_end; ++i) {
    const MetricElement& query = rows[i];
    if (parallel::stop_requested(query.size * 4 + count)) return;
    const bool fits = query.narrow() && query.size > 0 &&
                      (base == distance::LaneBase::lcs || Lanes::fits_levenshtein(query.size));
    if (!fits) {
      for (std::size_t k = 0; k < count; ++k) {
        const std::size_t j = cols[k];
        if (query.narrow() && query.size == 0) {
          // An empty query: no common subsequence, a distance of the
          // choice's length.
          const std::uint64_t value = base == distance::LaneBase::lcs ? 0 : columns[j].size;
          plan.store_from_base(i * m + j, 0, columns[j].size, value);
        } else {
          plan.score_cell(i * m + j, query, columns[j]);
        }
      }
      continue;
    }
    if (base == distance::LaneBase::lcs) {
      lanes->lcs(query.span(), found);
    } else {
      lanes->levenshtein(query.span(), found);
    }
    plan.store_row_from_base(i * m, query.size, columns, cols, found, count);
  }
}

// Rows [row_begin, row_end) against a run of columns, cell by cell; for a
// metric with a lane base, each short byte query's pattern masks are built
// once and every byte choice is scanned against them.
//
// The Jaro metrics likewise, through the query's own masks (CachedJaro).
// Ctrl-C polled every 16 cells with the work they added up to: a poll is
// a thread-local access, far more than a short cell's own cost.
class SparsePoll {
 public:
  bool due(std::size_t work) {
    work_ += work;
    if (++cells_ < 16) return false;
    const bool stop = parallel::stop_requested(work_);
    cells_ = 0;
    work_ = 0;
    return stop;
  }

 private:
  unsigned cells_ = 0;
  std::size_t work_ = 0;
};

struct RowScratch {
  algorithms::PatternMask64<std::uint8_t> masks;
  algorithms::CachedJaro jaro;
};

bool is_jaro(const distance::MetricScorer& scorer) {
  return scorer.metric == distance::MetricName::jaro ||
         scorer.metric == distance::MetricName::jaro_winkler;
}

void fill_jaro_row(const MetricPlan& plan, const algorithms::CachedJaro& jaro,
                   std::span<const MetricElement> columns, const std::size_t* cols,
                   std::size_t count, std::size_t i, const MetricElement& query) {
  const std::size_t m = columns.size();
  const bool winkler = plan.scorer.metric == distance::MetricName::jaro_winkler;
  SparsePoll poll;
  for (std::size_t k = 0; k < count; ++k) {
    const std::size_t j = cols[k];
    const MetricElement& choice = columns[j];
    prefetch_ahead(columns, cols, k, count);
    if (poll.due(query.size + choice.size + 1)) return;
    if (!choice.narrow()) {
      plan.score_cell(i * m + j, query, choice);
      continue;
    }
    const double similarity = winkler ? jaro.jaro_winkler(choice.span(), plan.scorer.prefix_weight)
                                      : jaro.jaro(choice.span());
    plan.output.store(i * m + j,
                      distance::similarity_kind_value(plan.scorer.kind, similarity, plan.cutoff));
  }
}

void fill_plain_group(const MetricPlan& plan, distance::LaneBase base, RowScratch& scratch,
                      std::span<const MetricElement> rows, std::span<const MetricElement> columns,
                      const std::size_t* cols, std::size_t count, std::size_t row_begin,
                      std::size_t row_end) {
  const std::size_t m = columns.size();
  algorithms::PatternMask64<std::uint8_t>& masks = scratch.masks;
  SparsePoll poll;
  for (std::size_t i = row_begin; i < row_end; ++i) {
    const MetricElement& query = rows[i];
    const bool short_bytes = query.narrow() && query.size > 0 && query.size <= 64;
    if (short_bytes && is_jaro(plan.scorer)) {
      scratch.jaro.prepare(query.span());
      fill_jaro_row(plan, scratch.jaro, columns, cols, count, i, query);
      continue;
    }
    const bool cached = base != distance::LaneBase::none && short_bytes;
    if (cached) masks.build_full(query.span());
    for (std::size_t k = 0; k < count; ++k) {
      const std::size_t j = cols[k];
      const MetricElement& choice = columns[j];
      prefetch_ahead(columns, cols, k, count);
      if (poll.due(query.size + choice.size + 1)) return;
      if (!cached || !choice.narrow()) {
        plan.score_cell(i * m + j, query, choice);
        continue;
      }
      std::uint64_t value = 0;
      if (base == distance::LaneBase::lcs) {
        if (choice.size > 0) value = algorithms::lcs_detail::scan64(masks, query.size, choice.span(), 0);
      } else {
        value = choice.size == 0 ? query.size
                                 : algorithms::levenshtein_detail::scan64(
                                       masks, query.size, choice.span(), algorithms::kUnbounded);
      }
      plan.store_from_base(i * m + j, query.size, choice.size, value);
    }
  }
}

void fill_metric_matrix(const MetricPlan& plan, std::span<const MetricElement> rows,
                        std::span<const MetricElement> columns) {
  const std::size_t n = rows.size();
  const std::size_t m = columns.size();
  const distance::LaneBase base = distance::lane_base(plan.scorer);
  // Short byte choices go to lane blocks, grouped by lane width; the rest
  // are scored cell by cell in runs of columns.
  std::vector<std::size_t> order;
  order.reserve(m);
  std::vector<ColumnGroup> groups;
  // Lanes pay off once a block serves several queries; fewer queries each
  // scan the choices with their own masks.
  constexpr std::size_t kLaneRowsFrom = 8;
  const bool lanes = base != distance::LaneBase::none && n >= kLaneRowsFrom;
  std::vector<std::size_t> by_width[4];
  std::vector<std::size_t> plain;
  for (std::size_t j = 0; j < m; ++j) {
    const MetricElement& choice = columns[j];
    if (lanes && choice.narrow() && choice.size <= 64) {
      const auto width = static_cast<unsigned>(algorithms::lane_width(choice.size));
      by_width[std::countr_zero(width) - 3].push_back(j);
    } else {
      plain.push_back(j);
    }
  }
  for (int w = 0; w < 4; ++w) {
    const int width = 8 << w;
    const std::size_t lanes = static_cast<std::size_t>(256 / width);
    const std::vector<std::size_t>& cols = by_width[w];
    for (std::size_t start = 0; start < cols.size(); start += lanes) {
      groups.push_back({width, order.size() + start, std::min(lanes, cols.size() - start)});
    }
    order.insert(order.end(), cols.begin(), cols.end());
  }
  constexpr std::size_t kPlainRun = 256;
  for (std::size_t start = 0; start < plain.size(); start += kPlainRun) {
    groups.push_back({0, order.size() + start, std::min(kPlainRun, plain.size() - start)});
  }
  order.insert(order.end(), plain.begin(), plain.end());

  // Rows cut into parts when there are few groups, so that every worker
  // has a share.
  const auto workers = static_cast<std::size_t>(std::max(parallel::concurrency(), 1));
  const std::size_t wanted = 8 * workers;
  std::size_t parts = 1;
  if (groups.size() < wanted) parts = std::min(n, (wanted + groups.size() - 1) / groups.size());
  parallel::for_ranges(groups.size() * parts, [&](std::size_t begin, std::size_t end) {
    LaneBlocks blocks;
    std::unique_ptr<RowScratch> scratch;
    for (std::size_t unit = begin; unit < end; ++unit) {
      const ColumnGroup& group = groups[unit / parts];
      const std::size_t part = unit % parts;
      const std::size_t row_begin = part * n / parts;
      const std::size_t row_end = (part + 1) * n / parts;
      const std::size_t* cols = order.data() + group.first;
      switch (group.width) {
        case 8:
          fill_lane_group<8>(plan, base, blocks, rows, columns, cols, group.count, row_begin, row_end);
          break;
        case 16:
          fill_lane_group<16>(plan, base, blocks, rows, columns, cols, group.count, row_begin, row_end);
          break;
        case 32:
          fill_lane_group<32>(plan, base, blocks, rows, columns, cols, group.count, row_begin, row_end);
          break;
        case 64:
          fill_lane_group<64>(plan, base, blocks, rows, columns, cols, group.count, row_begin, row_end);
          break;
        default:
          if (!scratch) scratch = std::make_unique<RowScratch>();
          fill_plain_group(plan, base, *scratch, rows, columns, cols, group.count, row_begin,
                           row_end);
      }
    }
  });
}

// The n-gram similarities of byte elements: each element's packed n-grams
// sorted once, then every cell is one merge of two short lists.
struct GramLists {
  std::vector<std::uint64_t> grams;
  std::vector<std::size_t> start;  // element i: grams[start[i] .. start[i + 1])

  std::span<const std::uint64_t> of(std::size_t i) const {
    return {grams.data() + start[i], start[i + 1] - start[i]};
  }
};

GramLists gram_lists(std::span<const MetricElement> side, std::size_t n) {
  GramLists lists;
  lists.start.reserve(side.size() + 1);
  for (const MetricElement& element : side) {
    lists.start.push_back(lists.grams.size());
    if (element.narrow() && element.size >= n) {
      algorithms::sorted_packed_grams(element.span(), n, lists.grams);
    }
  }
  lists.start.push_back(lists.grams.size());
  return lists;
}

bool is_ngram(const distance::MetricScorer& scorer) {
  return scorer.metric == distance::MetricName::jaccard ||
         scorer.metric == distance::MetricName::sorensen_dice;
}

void fill_ngram(const MetricPlan& plan, std::span<const MetricElement> rows,
                std::span<const MetricElement> columns, bool pairwise) {
  const std::size_t n = plan.scorer.n;
  const GramLists row_grams = gram_lists(rows, n);
  const GramLists column_grams = gram_lists(columns, n);
  const std::size_t m = columns.size();
  auto cell = [&](std::size_t index, std::size_t i, std::size_t j) {
    const MetricElement& a = rows[i];
    const MetricElement& b = columns[j];
    if (!a.narrow() || !b.narrow()) {
      plan.score_cell(index, a, b);
      return;
    }
    const std::uint64_t shared =
        a.size >= n && b.size >= n ? algorithms::sorted_overlap(row_grams.of(i), column_grams.of(j))
                                   : 0;
    plan.output.store(index, distance::ngram_value(plan.scorer, a.size, b.size, shared, plan.cutoff));
  };
  if (pairwise) {
    parallel::for_ranges(rows.size(), [&](std::size_t begin, std::size_t end) {
      SparsePoll poll;
      for (std::size_t i = begin; i < end; ++i) {
        if (poll.due(rows[i].size + columns[i].size + 1)) return;
        cell(i, i, i);
      }
    }, 256);
    return;
  }
  constexpr std::size_t kPart = 1024;
  const std::size_t parts = (m + kPart - 1) / kPart;
  parallel::for_ranges(rows.size() * parts, [&](std::size_t begin, std::size_t end) {
    for (std::size_t unit = begin; unit < end; ++unit) {
      const std::size_t i = unit / parts;
      const std::size_t first = unit % parts * kPart;
      const std::size_t last = std::min(m, first + kPart);
      SparsePoll poll;
      for (std::size_t j = first; j < last; ++j) {
        if (poll.due(rows[i].size + columns[j].size + 1)) return;
        cell(i * m + j, i, j);
      }
    }
  });
}

// Soundex cells from the codes read with the sides.
void fill_soundex(const MetricPlan& plan, const MetricSide& rows, const MetricSide& columns,
                  bool pairwise) {
  const std::size_t m = columns.elements.size();
  auto cell = [&](std::size_t index, std::size_t i, std::size_t j) {
    if (rows.elements[i].missing || columns.elements[j].missing) {
      plan.output.store(index, 0.0);
      return;
    }
    const std::size_t agreement = algorithms::soundex_agreement(rows.codes[i], columns.codes[j]);
    plan.output.store(index, distance::soundex_value(plan.scorer.kind, agreement));
  };
  const std::size_t n = rows.elements.size();
  if (pairwise) {
    parallel::for_ranges(n, [&](std::size_t begin, std::size_t end) {
      if (parallel::stop_requested(end - begin)) return;
      for (std::size_t i = begin; i < end; ++i) cell(i, i, i);
    }, 4096);
    return;
  }
  parallel::for_ranges(n, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      if (parallel::stop_requested(m)) return;
      for (std::size_t j = 0; j < m; ++j) cell(i * m + j, i, j);
    }
  });
}

Result<Ref> metric_into(Object out, Object queries, Object choices, std::string_view scorer_name,
                        std::optional<double> score_cutoff, double score_multiplier, bool pairwise,
                        std::optional<frame::Weights> weights, bool pad, double prefix_weight,
                        double open_penalty, double extend_penalty, std::uint64_t ngram_n,
                        bool plain_only, OptionalObject processor) {
  std::optional<distance::MetricScorer> found = distance::metric_scorer_from_name(scorer_name);
  if (!found) return Error::value("unknown metric function name");
  distance::MetricScorer scorer = *found;
  scorer.weights = weights;
  scorer.pad = pad;
  scorer.prefix_weight = prefix_weight;
  scorer.open_penalty = open_penalty;
  scorer.extend_penalty = extend_penalty;
  scorer.n = ngram_n;
  const bool soundex = scorer.metric == distance::MetricName::soundex;
  const bool process = static_cast<bool>(processor);
  if (process && !(is_default_process(processor.ptr) && plain_only)) {
    return Error::value("processor: only default_process, with plain_only=True");
  }
  // Soundex reads the texts' own spellings: with a processor, the scalar
  // calls do it.
  if (process && soundex) return Ref::borrow(Py_False);
  MetricSide rows;
  MetricSide columns;
  bool usable = true;
  const ReadRules rules{plain_only, soundex, process};
  VANTOMIR_TRY(read_metric_side(queries.ptr, rows, rules, usable));
  if (!usable) return Ref::borrow(Py_False);
  VANTOMIR_TRY(read_metric_side(choices.ptr, columns, rules, usable));
  if (!usable) return Ref::borrow(Py_False);
  const std::size_t n = rows.elements.size();
  const std::size_t m = columns.elements.size();
  std::size_t cells = 0;
  if (pairwise) {
    if (n != m) return Error::value("Length of queries and choices must be the same!");
    cells = n;
  } else if (__builtin_mul_overflow(n, m, &cells)) {
    return Error{frame::ErrorKind::memory_error, {}};
  }

  frame::HeldBuffer buffer;
  VANTOMIR_TRY(buffer.acquire(out.ptr, PyBUF_WRITABLE | PyBUF_FORMAT | PyBUF_C_CONTIGUOUS));
  const Py_buffer& view = buffer.view();
  const std::optional<CellType> type =
      cell_type_of_format(buffer.format(), static_cast<std::size_t>(view.itemsize));
  if (!type) return Error::value("out: unsupported element format");
  if (view.itemsize <= 0 ||
      static_cast<std::size_t>(view.len) / static_cast<std::size_t>(view.itemsize) != cells) {
    return Error::value("out: expected a buffer of " + std::to_string(cells) + " elements");
  }
  const ScoreOutput output{view.buf, *type, score_multiplier};
  const std::optional<double> cutoff =
      score_cutoff && !std::isnan(*score_cutoff) ? score_cutoff : std::nullopt;

  FirstError first_error;
  const MetricPlan plan{scorer, cutoff, output, first_error};
  {
    const frame::ReleaseGil unlocked;
    process_side(rows);
    process_side(columns);
    if (soundex) {
      fill_soundex(plan, rows, columns, pairwise);
    } else if (is_ngram(scorer) && scorer.n >= 1 && scorer.n <= 8) {
      fill_ngram(plan, rows.elements, columns.elements, pairwise);
    } else if (pairwise) {
      parallel::for_ranges(n, [&](std::size_t begin, std::size_t end) {
        SparsePoll poll;
        for (std::size_t i = begin; i < end; ++i) {
          if (poll.due(rows.elements[i].size + columns.elements[i].size + 1)) return;
          plan.score_cell(i, rows.elements[i], columns.elements[i]);
        }
      }, 64);
    } else if (n > 0 && m > 0) {
      fill_metric_matrix(plan, rows.elements, columns.elements);
    }
  }
  if (std::optional<Error> error = first_error.take()) return std::move(*error);
  return Ref::borrow(Py_True);
}

}  // namespace

PyMethodDef* metric_into_function() {
  return frame::function_def<
      FixedString("_metric_into(out, queries, choices, scorer_name, *, score_cutoff=None, "
                  "score_multiplier=1.0, pairwise=False, weights=None, pad=True, "
                  "prefix_weight=0.1, open_penalty=1.0, extend_penalty=0.5, n=2, plain_only=False, "
                  "processor=None)"),
      &metric_into,
      FixedString("Fill `out` with the values of the metric function `scorer_name` (such as "
                  "\"levenshtein_distance\") for every query against every choice (row-major), "
                  "or with pairwise=True for queries[i] against choices[i]; None elements give "
                  "0. The elements are used as given (already processed). Returns True; False "
                  "without filling `out` when the elements need the scalar calls (Soundex of "
                  "other than text; with plain_only=True, an element that is not exactly str "
                  "or bytes). processor=default_process (with plain_only=True only) runs it "
                  "natively on both sides.")>();
}

}  // namespace vantomir::process
