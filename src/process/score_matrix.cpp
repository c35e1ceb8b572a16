/*
 * Computes score matrices and index-aligned score pairs into a ScoreOutput. fill_score_matrix
 * first sorts its rows. For ratio or qratio with AVX2 and more than one query, byte queries of 1
 * to 64 units are grouped by lane width into blocks; each block makes one vector LCS pass per
 * choice, and its scores come from a precomputed table. Every other row is scored pair by pair
 * from a PreparedQuery. Rows and blocks are then cut into column parts so the pool has enough
 * tasks, and each task writes its own cells.
 */
#include "process/score_matrix.hpp"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "algorithms/lcs_lanes.hpp"
#include "fuzz/score.hpp"
#include "fuzz/seq_scores.hpp"
#include "parallel/pool.hpp"

namespace vantomir::process {
namespace {

// Smaller matrices are computed on the calling thread.
constexpr std::size_t kParallelFrom = 1000;
// A task computes at least this many cells of a row.
constexpr std::size_t kSmallestPart = 256;

struct Matrix {
  ScorerType type;
  std::span<const Element> queries;
  std::span<const Element> choices;
  double cutoff;
  ScoreOutput out;

  void set(std::size_t i, std::size_t j, double score) const {
    out.store(i * choices.size() + j, score);
  }
};

// Columns [first, last) of row i, one pair at a time.
void fill_row_part(const Matrix& matrix, std::size_t i, std::size_t first, std::size_t last) {
  const Element& query_element = matrix.queries[i];
  // A missing query or an unknown scorer fills the part with 0.0 without preparing the query.
  if (query_element.kind == ElementKind::missing || matrix.type == ScorerType::unknown) {
    for (std::size_t j = first; j < last; ++j) matrix.set(i, j, 0.0);
    return;
  }
  const PreparedQuery query(matrix.type, query_element);
  // Counts 64-unit words in the query, so 130 units give 3. Times the choice length plus one, this
  // is the weight passed to stop_requested: 3 * 11 = 33 for a 10-unit choice.
  const std::size_t query_words = query_element.size / 64 + 1;
  for (std::size_t j = first; j < last; ++j) {
    // An interrupted call's scores are never read.
    if (parallel::stop_requested(query_words * (matrix.choices[j].size + 1))) return;
    matrix.set(i, j, score_choice(matrix.type, query, matrix.choices[j], matrix.cutoff));
  }
}

// --- Ratio and QRatio of many short queries: one vector lane per query ----------------

// score_from_distance(d, t) for every t up to kLongestTotal, so that a lane
// result costs a lookup instead of a division (same values: the table is
// filled by the same expression).
constexpr std::size_t triangle(std::size_t t) { return t * (t + 1) / 2; }

// Row t of the table starts at triangle(t) and holds t + 1 entries, for d = 0..t, so rows lie back
// to back: t = 3 uses 6..9 and t = 4 starts at 10. triangle(129) entries reach just past
// offset(128) + 128.
class ScoreTable {
 public:
  static constexpr std::size_t kLongestTotal = 128;
  ScoreTable() {
    for (std::size_t t = 1; t <= kLongestTotal; ++t) {
      for (std::size_t d = 0; d <= t; ++d) values_[offset(t) + d] = fuzz::score_from_distance(d, t);
    }
  }
  double get(std::uint64_t distance, std::uint64_t total) const {
    // distance must not exceed total. Totals above 128 are computed directly.
    if (total > kLongestTotal) return fuzz::score_from_distance(distance, total);
    return values_[offset(total) + distance];
  }

 private:
  static constexpr std::size_t offset(std::size_t t) { return triangle(t); }
  double values_[triangle(kLongestTotal + 1)];
};

// Up to kLanes rows whose queries share one lane width.
struct LaneBlock {
  int width = 8;
  std::size_t first = 0;  // into the row list
  std::size_t count = 0;
};

// Lanes per block: 32 of width 8, 16 of 16, 8 of 32, 4 of 64.
std::size_t lanes_of(int width) { return static_cast<std::size_t>(256 / width); }

template <int W>
void fill_lane_part(const Matrix& matrix, const ScoreTable& table, const std::size_t* rows,
                    std::size_t count, std::size_t first, std::size_t last) {
  using Lanes = algorithms::LcsLanes<W>;
  Lanes lanes;
  for (std::size_t k = 0; k < count; ++k) lanes.set(k, matrix.queries[rows[k]].bytes());
  const bool qratio = matrix.type == ScorerType::qratio;
  // The cutoff reaches score_seqs only when positive. The lane path applies it with apply_cutoff
  // instead.
  const fuzz::Cutoff limit = matrix.cutoff > 0.0 ? fuzz::Cutoff(matrix.cutoff) : std::nullopt;
  std::uint32_t lcs[Lanes::kLanes];
  double scores[Lanes::kLanes];
  std::size_t query_sizes[Lanes::kLanes];
  for (std::size_t k = 0; k < count; ++k) query_sizes[k] = matrix.queries[rows[k]].size;
  for (std::size_t j = first; j < last; ++j) {
    const Element& choice = matrix.choices[j];
    // Choices without a byte form bypass the lanes. A `general` choice is scored against each
    // query as a Seq; any other kind scores 0.0.
    if (!choice.byte_form()) {
      for (std::size_t k = 0; k < count; ++k) {
        double score = 0.0;
        if (choice.kind == ElementKind::general) {
          const types::Seq query(matrix.queries[rows[k]].bytes());
          score = score_seqs(matrix.type, query, choice.seq(), limit);
        }
        matrix.set(rows[k], j, score);
      }
      continue;
    }
    // QRatio gives 0.0 for an empty choice, whatever the query, so the LCS pass is skipped.
    if (qratio && choice.size == 0) {
      for (std::size_t k = 0; k < count; ++k) matrix.set(rows[k], j, 0.0);
      continue;
    }
    lanes.lcs(choice.bytes(), lcs);
    for (std::size_t k = 0; k < count; ++k) {
      const std::uint64_t total = query_sizes[k] + choice.size;
      // Indel distance is total minus twice the LCS. Query 5, choice 7 and LCS 4 give total 12 and
      // distance 4, read from row 12 of the table.
      scores[k] = fuzz::apply_cutoff(table.get(total - 2 * std::uint64_t{lcs[k]}, total),
                                     matrix.cutoff);
    }
    // Writes rows[k] * M + j for each lane, with one type dispatch for the whole column.
    matrix.out.store_column(rows, matrix.choices.size(), j, scores, count);
  }
}

void fill_lane_block(const Matrix& matrix, const ScoreTable& table, const std::vector<std::size_t>& rows,
                     const LaneBlock& block, std::size_t first, std::size_t last) {
  const std::size_t* block_rows = rows.data() + block.first;
  // Any width other than 8, 16 or 32 takes the 64 instantiation.
  switch (block.width) {
    case 8: return fill_lane_part<8>(matrix, table, block_rows, block.count, first, last);
    case 16: return fill_lane_part<16>(matrix, table, block_rows, block.count, first, last);
    case 32: return fill_lane_part<32>(matrix, table, block_rows, block.count, first, last);
    default: return fill_lane_part<64>(matrix, table, block_rows, block.count, first, last);
  }
}

bool suits_lanes(ScorerType type) {
  return (type == ScorerType::ratio || type == ScorerType::qratio) && algorithms::has_avx2();
}

// --- the work plan ----------------------------------------------------------------------

// A task: columns of one row, or of one block of lane rows.
struct Unit {
  // A lane block's index when `lanes` is set, else a query row. `part` picks the column slice.
  std::size_t index;  // row, or lane block
  std::size_t part;
  bool lanes;
};

}  // namespace

void fill_score_matrix(ScorerType type, std::span<const Element> queries,
                       std::span<const Element> choices, double cutoff, ScoreOutput out) {
  const Matrix matrix{type, queries, choices, cutoff, out};
  const std::size_t n = queries.size();
  const std::size_t m = choices.size();
  if (n == 0 || m == 0) return;

  // Rows of short byte queries go to lane blocks, grouped by lane width.
  std::vector<std::size_t> lane_rows;
  std::vector<LaneBlock> blocks;
  std::vector<std::size_t> plain_rows;
  // A single query always takes the plain path.
  if (suits_lanes(type) && n > 1) {
    std::vector<std::size_t> by_width[4];
    for (std::size_t i = 0; i < n; ++i) {
      const Element& q = queries[i];
      if (q.byte_form() && q.size >= 1 && q.size <= 64) {
        const auto width = static_cast<unsigned>(algorithms::lane_width(q.size));
        // Trailing zeros minus 3 map widths 8, 16, 32 and 64 to slots 0 to 3: 8 = 0b1000 gives 0.
        by_width[std::countr_zero(width) - 3].push_back(i);
      } else {
        plain_rows.push_back(i);
      }
    }
    for (int w = 0; w < 4; ++w) {
      const int width = 8 << w;
      const std::vector<std::size_t>& rows = by_width[w];
      // Blocks index into lane_rows, where this width's rows follow all narrower ones, hence the
      // lane_rows.size() offset. 40 width-8 rows make blocks of 32 and 8, starting at 0 and 32.
      for (std::size_t start = 0; start < rows.size(); start += lanes_of(width)) {
        blocks.push_back({width, lane_rows.size() + start,
                          std::min(lanes_of(width), rows.size() - start)});
      }
      lane_rows.insert(lane_rows.end(), rows.begin(), rows.end());
    }
  } else {
    plain_rows.resize(n);
    for (std::size_t i = 0; i < n; ++i) plain_rows[i] = i;
  }
  std::unique_ptr<ScoreTable> table;
  // The table is built only when some block will read it.
  if (!blocks.empty()) table = std::make_unique<ScoreTable>();

  // Whole rows (or blocks) per task when there are many; few are cut into
  // column parts so that every worker has a share.
  const std::size_t tasks = blocks.size() + plain_rows.size();
  const bool parallel = n * m >= kParallelFrom;
  std::size_t parts = 1;
  if (parallel) {
    const auto workers = static_cast<std::size_t>(std::max(parallel::concurrency(), 1));
    // Aims at 8 tasks per worker. With 4 workers and 3 tasks, parts = ceil(32 / 3) = 11, then the
    // cap m / 256 (3 for m = 1000) applies, never below 1. tasks is at least 1, since every row is
    // in a block or plain.
    const std::size_t wanted = 8 * workers;
    if (tasks < wanted) parts = (wanted + tasks - 1) / tasks;
    parts = std::max<std::size_t>(1, std::min(parts, m / kSmallestPart));
  }
  std::vector<Unit> units;
  units.reserve(tasks * parts);
  for (std::size_t b = 0; b < blocks.size(); ++b) {
    for (std::size_t p = 0; p < parts; ++p) units.push_back({b, p, true});
  }
  for (const std::size_t i : plain_rows) {
    for (std::size_t p = 0; p < parts; ++p) units.push_back({i, p, false});
  }
  auto run = [&](std::size_t begin, std::size_t end) {
    for (std::size_t u = begin; u < end; ++u) {
      const Unit& unit = units[u];
      // Integer division covers the columns with no gap or overlap: m = 1000 over 3 parts gives
      // [0, 333), [333, 666) and [666, 1000).
      const std::size_t first = unit.part * m / parts;
      const std::size_t last = (unit.part + 1) * m / parts;
      if (unit.lanes) {
        fill_lane_block(matrix, *table, lane_rows, blocks[unit.index], first, last);
      } else {
        fill_row_part(matrix, unit.index, first, last);
      }
    }
  };
  if (parallel) {
    parallel::for_ranges(units.size(), run);
  } else {
    run(0, units.size());
  }
}

}  // namespace vantomir::process

namespace vantomir::process {

void fill_score_pairs(ScorerType type, std::span<const Element> queries,
                      std::span<const Element> choices, double cutoff, ScoreOutput out) {
  // Pairs beyond the shorter span are ignored. Each pair prepares its own query.
  const std::size_t n = std::min(queries.size(), choices.size());
  auto run = [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      double score = 0.0;
      if (queries[i].kind != ElementKind::missing && type != ScorerType::unknown) {
        const PreparedQuery query(type, queries[i]);
        score = score_choice(type, query, choices[i], cutoff);
      }
      out.store(i, score);
    }
  };
  if (n >= kParallelFrom) {
    parallel::for_ranges(n, run, kSmallestPart);
  } else {
    run(0, n);
  }
}

}  // namespace vantomir::process
