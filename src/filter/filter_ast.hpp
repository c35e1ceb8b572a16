// Filter expressions over metadata records: the parsed tree, its binding to
// a record store's keys, and its evaluation against one record.
//
// The JSON form is an object whose "type" names the test:
//   {"type": "comparison", "attribute": "info.year", "op": ">=", "value": 1990}
//   {"type": "and", "left": {...}, "right": {...}}
// and the tree is kept as a flat vector of nodes that refer to each other
// by index.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "absl/container/flat_hash_set.h"
#include "filter/attribute_column.hpp"
#include "filter/encoded_value.hpp"
#include "filter/record_store.hpp"
#include "filter/text_hash.hpp"
#include "frame/error.hpp"

namespace vantomir::filter {

enum class NodeKind : std::uint8_t {
  comparison,
  range,
  exists,
  is_null,
  is_empty,
  in,
  contains,
  starts_with,
  negation,
  conjunction,
  disjunction,
};

// "=", "!=", "<", ">", "<=", ">="; any other operator text is refused when
// the filter is parsed (`never` is kept for trees built by hand).
enum class Op : std::uint8_t { eq, ne, lt, gt, le, ge, never };

// A JSON value given in a filter, reduced to what equality can see: arrays
// and objects equal nothing, so their contents are not kept.
struct Scalar {
  enum class Kind : std::uint8_t { null, boolean, number, string, container };
  Kind kind = Kind::null;
  bool flag = false;
  Number number;
  std::string text;
};

// The members of an "in" list, for membership tests in constant time.
class ValueSet {
 public:
  void add(const Scalar& value);
  bool contains(ValueView value) const;
  bool contains_null() const;
  bool contains_boolean(bool flag) const;
  bool contains_number(const Number& number) const;
  bool contains_text(std::string_view text) const;

 private:
  absl::flat_hash_set<std::string, TextHash, TextEq> strings_;
  // Integer members exactly, and as doubles (for members and values with a
  // fraction, which compare as doubles); -0.0 stored as 0.0.
  absl::flat_hash_set<std::pair<bool, std::uint64_t>> integers_;
  absl::flat_hash_set<double> doubles_;
  absl::flat_hash_set<double> integer_doubles_;
  bool null_ = false, true_ = false, false_ = false;
};

struct FilterNode {
  NodeKind kind = NodeKind::exists;
  Op op = Op::never;
  std::uint32_t path = 0;   // attribute tests: index into FilterAst::paths
  std::uint32_t left = 0;   // "not": its child; "and", "or": both operands
  std::uint32_t right = 0;
  std::uint32_t set = 0;    // "in": index into FilterAst::sets
  Number low, high;
  Scalar value;             // "comparison", "contains", "starts_with"
};

struct FilterAst {
  std::vector<FilterNode> nodes;
  std::uint32_t root = 0;
  std::vector<std::vector<std::string>> paths;  // each attribute split at '.'
  std::vector<ValueSet> sets;
};

// Parses a filter expression.  A failure reads "Failed to parse filter JSON: "
// and what is wrong where.
frame::Result<FilterAst> parse_filter(std::string_view json);

// An attribute path split at every '.' (empty keys kept).
std::vector<std::string> split_path(std::string_view path);

// A path as key ids of one store; `known` is false when some key occurs in
// no record, so the path resolves nowhere.
struct BoundPath {
  std::vector<std::uint32_t> keys;
  bool known = true;
};

BoundPath bind_path(std::span<const std::string> keys, const KeyTable& table);

// The value at `path` in `record`, when every step finds an object holding
// the key.
std::optional<ValueView> resolve_json_attr(ValueView record, const BoundPath& path);

// A filter bound to one store, ready to be evaluated against its records
// from any number of threads, a block of records at a time.  Binding builds
// (or reuses) the store's column of every attribute the filter tests, on the
// calling thread.
class BoundFilter {
 public:
  // Records are evaluated in blocks of this many, one test at a time.
  static constexpr std::size_t kBlock = 1024;

  BoundFilter(const FilterAst& ast, const RecordStore& store);
  // The verdicts on records [begin, end) into out[0 .. end - begin).
  void evaluate(std::size_t begin, std::size_t end, std::uint8_t* out) const;

 private:
  struct BoundNode {
    const AttributeColumn* column = nullptr;  // null: read the records themselves
    std::uint32_t text = AttributeColumn::kNoText;  // a compared string's id
    std::vector<std::uint8_t> verdicts;  // the test on each of the column's texts
  };

  // The records whose verdict matters: those i with where[i] == value, or
  // all when `where` is null.
  struct Needed {
    const std::uint8_t* where = nullptr;
    std::uint8_t value = 1;
  };

  // Evaluates `node` on records [begin, end) (at most kBlock) into `out`;
  // `scratch` holds a block for each level of nesting below.  Verdicts on
  // records that are not needed may be anything.
  void evaluate_filter_ast(std::uint32_t node, std::size_t begin, std::size_t end,
                           std::uint8_t* out, std::uint8_t* scratch,
                           const Needed& needed) const;
  std::size_t height(std::uint32_t node) const;
  bool test_value(const FilterNode& node, ValueView value) const;
  bool test_cell(const FilterNode& node, const BoundNode& bound, const Cell& cell) const;
  bool compare(const FilterNode& node, ValueView value) const;
  static bool cell_equals(const Scalar& target, const BoundNode& bound, const Cell& cell);
  static bool order_holds(Op op, const Number& x, const Number& y);

  const FilterAst& ast_;
  const RecordStore& store_;
  std::vector<BoundPath> paths_;
  std::vector<BoundNode> nodes_;  // parallel to ast_.nodes
  std::size_t scratch_blocks_ = 1;
};

// JSON equality of a stored value and a filter value.
bool json_eq(ValueView value, const Scalar& scalar);

// The filter's verdict for every record, in record order, as 0 or 1; from
// 5,000 records on, ranges of records are evaluated on the pool.
std::vector<std::uint8_t> filter_mask(const FilterAst& ast, const RecordStore& store);

}  // namespace vantomir::filter
