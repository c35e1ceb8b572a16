/*
 * Computes a 0/1 verdict per record of a store for a parsed filter tree. The BoundFilter
 * constructor turns each attribute path into key ids and asks the store for a column per known
 * path. For string tests it precomputes one verdict per distinct column text. evaluate then walks
 * the tree over blocks of kBlock records, writing child verdicts into scratch blocks sized by the
 * tree height. "and" and "or" pass the left verdicts down as a Needed mask, so tests that read
 * records skip the ones already settled. filter_mask runs this over the whole store, split across
 * the pool from kParallelRecords records on.
 */
#include "filter/filter_ast.hpp"

#include <algorithm>
#include <cstdint>
#include <string_view>

#include "parallel/pool.hpp"

namespace vantomir::filter {
namespace {

// From this many records on, a mask is evaluated on the pool.
constexpr std::size_t kParallelRecords = 5000;

}  // namespace

// Integers are kept twice: exactly by key, and as a double, so that a non-integral value can still
// find them. Arrays and objects are dropped because they equal nothing.
void ValueSet::add(const Scalar& value) {
  switch (value.kind) {
    case Scalar::Kind::null: null_ = true; break;
    case Scalar::Kind::boolean: (value.flag ? true_ : false_) = true; break;
    case Scalar::Kind::number:
      if (value.number.integral) {
        integers_.insert(value.number.key());
        // Adding 0.0 turns -0.0 into +0.0, so both zeros hash to the same entry.
        integer_doubles_.insert(value.number.as_double() + 0.0);
      } else {
        doubles_.insert(value.number.floating + 0.0);
      }
      break;
    case Scalar::Kind::string: strings_.insert(value.text); break;
    case Scalar::Kind::container: break;  // equal to nothing
  }
}

bool ValueSet::contains_null() const { return null_; }
bool ValueSet::contains_boolean(bool flag) const { return flag ? true_ : false_; }
// An integral value is looked up exactly among integer members, then by its double among
// non-integral members. A non-integral value is looked up by its double among both kinds. Example:
// member 2 stores key 2 and 2.0, so a non-integral value 2.0 finds 2.0 in integer_doubles_. The
// empty() checks skip hashing when a set has no members.
bool ValueSet::contains_number(const Number& number) const {
  const double x = number.as_double() + 0.0;
  if (number.integral) {
    return (!integers_.empty() && integers_.contains(number.key())) ||
           (!doubles_.empty() && doubles_.contains(x));
  }
  return (!doubles_.empty() && doubles_.contains(x)) ||
         (!integer_doubles_.empty() && integer_doubles_.contains(x));
}
bool ValueSet::contains_text(std::string_view text) const {
  return !strings_.empty() && strings_.contains(text);
}

// The default branch takes the three number tags. Arrays and objects are never members.
bool ValueSet::contains(ValueView value) const {
  switch (value.tag()) {
    case Tag::null: return contains_null();
    case Tag::false_value:
    case Tag::true_value: return contains_boolean(value.boolean());
    case Tag::string: return contains_text(value.text());
    case Tag::array:
    case Tag::object: return false;
    default: return contains_number(value.exact_number());
  }
}

// A single key missing from the table makes the whole path unknown and clears its ids, so later
// steps can test `known` alone.
BoundPath bind_path(std::span<const std::string> keys, const KeyTable& table) {
  BoundPath bound;
  bound.keys.reserve(keys.size());
  for (const std::string& key : keys) {
    const auto id = table.find(key);
    if (!id) {
      bound.known = false;
      bound.keys.clear();
      return bound;
    }
    bound.keys.push_back(*id);
  }
  return bound;
}

std::optional<ValueView> resolve_json_attr(ValueView record, const BoundPath& path) {
  // An unknown path is answered without walking the record.
  if (!path.known) return std::nullopt;
  return resolve_path(record, path.keys);
}

// The kinds must match before values are compared, so the string "1" never equals the number 1. A
// container filter value equals nothing.
bool json_eq(ValueView value, const Scalar& scalar) {
  switch (scalar.kind) {
    case Scalar::Kind::null: return value.is_null();
    case Scalar::Kind::boolean: return value.is_boolean() && value.boolean() == scalar.flag;
    case Scalar::Kind::number:
      return value.is_number() && numbers_equal(value.exact_number(), scalar.number);
    case Scalar::Kind::string: return value.is_string() && value.text() == scalar.text;
    case Scalar::Kind::container: return false;
  }
  // Reached only for a kind outside the enum.
  return false;
}

BoundFilter::BoundFilter(const FilterAst& ast, const RecordStore& store)
    : ast_(ast), store_(store) {
  // Every attribute test has its own path, so paths_ is parallel to ast.paths.
  paths_.reserve(ast.paths.size());
  for (const auto& keys : ast.paths) paths_.push_back(bind_path(keys, store.keys()));
  // Columns for the paths that some record can have.
  std::vector<std::span<const std::uint32_t>> wanted;
  // wanted_path[w] is the path index whose keys are wanted[w], so the columns found can be mapped
  // back.
  std::vector<std::size_t> wanted_path;
  for (std::size_t p = 0; p < paths_.size(); ++p) {
    if (!paths_[p].known) continue;
    wanted.emplace_back(paths_[p].keys);
    wanted_path.push_back(p);
  }
  // One call fetches the columns for all known paths. found is parallel to wanted, and unknown
  // paths keep a null column.
  const std::vector<const AttributeColumn*> found = store.columns_for(wanted);
  std::vector<const AttributeColumn*> column_of_path(paths_.size(), nullptr);
  for (std::size_t w = 0; w < wanted.size(); ++w) column_of_path[wanted_path[w]] = found[w];

  // What each test needs from its column: the dictionary id of a compared
  // text, or its verdict on every distinct text.
  nodes_.resize(ast.nodes.size());
  for (std::size_t i = 0; i < ast.nodes.size(); ++i) {
    const FilterNode& node = ast.nodes[i];
    BoundNode& bound = nodes_[i];
    // "not", "and" and "or" have no path, so their BoundNode stays default.
    if (node.kind == NodeKind::negation || node.kind == NodeKind::conjunction ||
        node.kind == NodeKind::disjunction) {
      continue;
    }
    bound.column = column_of_path[node.path];
    // With no column, the leaf reads each record itself in evaluate_filter_ast.
    if (bound.column == nullptr) continue;
    const std::vector<std::string_view>& texts = bound.column->texts;
    // Runs a string test once per distinct column text, so test_cell only indexes bound.verdicts
    // with a cell's text id.
    const auto verdicts = [&](auto&& test) {
      bound.verdicts.resize(texts.size());
      for (std::size_t t = 0; t < texts.size(); ++t) bound.verdicts[t] = test(texts[t]);
    };
    switch (node.kind) {
      case NodeKind::comparison:
        // cell_equals compares a string cell's text id with this id rather than comparing the
        // bytes.
        if (node.value.kind == Scalar::Kind::string) {
          bound.text = bound.column->id_of(node.value.text);
        }
        break;
      case NodeKind::in: {
        const ValueSet& set = ast.sets[node.set];
        verdicts([&](std::string_view text) { return set.contains_text(text); });
        break;
      }
      case NodeKind::contains:
        verdicts([&](std::string_view text) {
          return text.find(node.value.text) != std::string_view::npos;
        });
        break;
      case NodeKind::starts_with:
        verdicts([&](std::string_view text) { return text.starts_with(node.value.text); });
        break;
      // Only string cells use these verdicts. Array and object cells are tested on the record
      // value.
      case NodeKind::is_empty:
        verdicts([](std::string_view text) { return text.empty(); });
        break;
      default: break;
    }
  }
  // evaluate allocates this many kBlock-sized scratch blocks per call.
  scratch_blocks_ = height(ast.root);
}

// On an array, "=" holds if any element equals the target and "!=" holds if none does; ordering on
// an array is false. On other values, "!=" also holds across kinds: the string "x" is != 5.
// Ordering needs a number on both sides.
bool BoundFilter::compare(const FilterNode& node, ValueView value) const {
  const Scalar& target = node.value;
  if (value.is_array()) {
    const auto equal = [&](ValueView element) { return json_eq(element, target); };
    switch (node.op) {
      case Op::eq: return value.any_element(equal);
      case Op::ne: return !value.any_element(equal);
      default: return false;
    }
  }
  switch (node.op) {
    case Op::eq: return json_eq(value, target);
    case Op::ne: return !json_eq(value, target);
    case Op::never: return false;
    default: break;
  }
  if (!value.is_number() || target.kind != Scalar::Kind::number) return false;
  return order_holds(node.op, value.exact_number(), target.number);
}

// Any compare_numbers result other than -1, 0 or 1 makes all four operators false. ge is taken by
// the default branch.
bool BoundFilter::order_holds(Op op, const Number& x, const Number& y) {
  const int order = compare_numbers(x, y);
  switch (op) {
    case Op::lt: return order == -1;
    case Op::gt: return order == 1;
    case Op::le: return order == -1 || order == 0;
    default: return order == 1 || order == 0;
  }
}

// A value reaching here was found, so "exists" holds. A range includes both ends (low <= x <=
// high), and with low above high nothing matches. "contains" and "starts_with" look only at
// strings, not inside arrays.
bool BoundFilter::test_value(const FilterNode& node, ValueView value) const {
  switch (node.kind) {
    case NodeKind::exists: return true;
    case NodeKind::comparison: return compare(node, value);
    case NodeKind::range: {
      if (!value.is_number()) return false;
      const Number x = value.exact_number();
      return order_holds(Op::le, node.low, x) && order_holds(Op::le, x, node.high);
    }
    case NodeKind::is_null: return value.is_null();
    case NodeKind::is_empty:
      if (value.is_string()) return value.text().empty();
      if (value.is_array() || value.is_object()) return value.count() == 0;
      return false;
    case NodeKind::in: {
      const ValueSet& set = ast_.sets[node.set];
      if (value.is_array()) {
        return value.any_element([&](ValueView element) { return set.contains(element); });
      }
      return set.contains(value);
    }
    case NodeKind::contains:
      return value.is_string() && value.text().find(node.value.text) != std::string_view::npos;
    case NodeKind::starts_with:
      return value.is_string() && value.text().starts_with(node.value.text);
    default: return false;
  }
}

bool BoundFilter::cell_equals(const Scalar& target, const BoundNode& bound, const Cell& cell) {
  switch (target.kind) {
    case Scalar::Kind::null: return cell.kind == Cell::Kind::null;
    case Scalar::Kind::boolean: return cell.kind == Cell::Kind::boolean && cell.flag == target.flag;
    case Scalar::Kind::number:
      return cell.kind == Cell::Kind::number && numbers_equal(cell.number(), target.number);
    // Both sides are dictionary ids of the same column.
    case Scalar::Kind::string: return cell.kind == Cell::Kind::string && cell.text == bound.text;
    case Scalar::Kind::container: return false;
  }
  return false;
}

// The tests of a scalar value held in a cell; the same rules as test_value.
bool BoundFilter::test_cell(const FilterNode& node, const BoundNode& bound,
                            const Cell& cell) const {
  using Kind = Cell::Kind;
  // Mirrors test_value for scalar cells. String tests other than equality read the per-text
  // verdicts built by the constructor.
  switch (node.kind) {
    case NodeKind::exists: return true;
    case NodeKind::comparison:
      switch (node.op) {
        case Op::eq: return cell_equals(node.value, bound, cell);
        case Op::ne: return !cell_equals(node.value, bound, cell);
        case Op::never: return false;
        default:
          return cell.kind == Kind::number && node.value.kind == Scalar::Kind::number &&
                 order_holds(node.op, cell.number(), node.value.number);
      }
    case NodeKind::range:
      return cell.kind == Kind::number && order_holds(Op::le, node.low, cell.number()) &&
             order_holds(Op::le, cell.number(), node.high);
    case NodeKind::is_null: return cell.kind == Kind::null;
    case NodeKind::in: {
      const ValueSet& set = ast_.sets[node.set];
      switch (cell.kind) {
        case Kind::null: return set.contains_null();
        case Kind::boolean: return set.contains_boolean(cell.flag);
        case Kind::number: return set.contains_number(cell.number());
        // Only string cells reach here, and their membership was decided per text.
        default: return bound.verdicts[cell.text];
      }
    }
    case NodeKind::is_empty:
    case NodeKind::contains:
    case NodeKind::starts_with: return cell.kind == Kind::string && bound.verdicts[cell.text];
    default: return false;
  }
}

void BoundFilter::evaluate_filter_ast(std::uint32_t index, std::size_t begin, std::size_t end,
                                      std::uint8_t* out, std::uint8_t* scratch,
                                      const Needed& needed) const {
  // count is at most kBlock, and out and each scratch block hold one byte per record.
  const FilterNode& node = ast_.nodes[index];
  const std::size_t count = end - begin;
  switch (node.kind) {
    case NodeKind::negation:
      evaluate_filter_ast(node.left, begin, end, out, scratch, needed);
      // Unneeded records flip too, which is allowed because their verdicts may be anything.
      for (std::size_t i = 0; i < count; ++i) out[i] ^= 1;
      return;
    case NodeKind::conjunction:
    case NodeKind::disjunction: {
      // The right side matters only where the left one leaves the answer
      // open: where it holds for "and", where it fails for "or".  Cheap
      // tests run on the whole block anyway (no branch per record); tests
      // that read the records skip the others.
      const bool conjunction = node.kind == NodeKind::conjunction;
      evaluate_filter_ast(node.left, begin, end, out, scratch, needed);
      // Unneeded records are forced to the answer that settles them: 0 for "and", 1 for "or". This
      // lets out serve as the right side's mask.
      if (needed.where != nullptr) {
        // Records not needed here are settled, so the right side skips them.
        for (std::size_t i = 0; i < count; ++i) {
          const std::uint8_t open = needed.where[i] == needed.value;
          out[i] = conjunction ? (out[i] & open) : (out[i] | !open);
        }
      }
      // The right side is needed only where out equals 1 for "and" or 0 for "or". Example: "and"
      // with out = [1,0,1] reads records 0 and 2 only.
      const Needed right_needed{out, static_cast<std::uint8_t>(conjunction ? 1 : 0)};
      // The right side writes into this level's scratch block and leaves the blocks after it to
      // its own children. The left side has finished with scratch by now.
      evaluate_filter_ast(node.right, begin, end, scratch, scratch + kBlock, right_needed);
      if (conjunction) {
        for (std::size_t i = 0; i < count; ++i) out[i] &= scratch[i];
      } else {
        for (std::size_t i = 0; i < count; ++i) out[i] |= scratch[i];
      }
      return;
    }
    default: break;
  }
  // A leaf either answers 0 for an unknown path, reads column cells, or resolves each record.
  const BoundPath& path = paths_[node.path];
  const BoundNode& bound = nodes_[index];
  const auto skipped = [&](std::size_t i) {
    return needed.where != nullptr && needed.where[i] != needed.value;
  };
  if (!path.known) {
    std::fill(out, out + count, std::uint8_t{0});  // no record has the attribute
  } else if (bound.column != nullptr) {
    const Cell* cells = bound.column->cells.data() + begin;
    for (std::size_t i = 0; i < count; ++i) {
      const Cell& cell = cells[i];
      switch (cell.kind) {
        // A record without the attribute fails every test, "exists" included.
        case Cell::Kind::missing: out[i] = 0; break;
        case Cell::Kind::container:
          // Only container cells read the store, so only they honour the skip.
          out[i] = !skipped(i) && test_value(node, store_.at(cell.payload));
          break;
        // Scalar cells are cheap and are tested without a skip check.
        default: out[i] = test_cell(node, bound, cell); break;
      }
    }
  } else {
    for (std::size_t i = 0; i < count; ++i) {
      if (skipped(i)) {
        out[i] = 0;
        continue;
      }
      const auto value = resolve_json_attr(store_.record(begin + i), path);
      // A path that does not resolve fails every test.
      out[i] = value && test_value(node, *value);
    }
  }
}

// A leaf counts one block. Each "and" or "or" adds one for the block its right side writes into.
// Left children and negations share their parent's level. Example: a and (b or c) gives 1 + (1 +
// 1) = 3.
std::size_t BoundFilter::height(std::uint32_t index) const {
  // Iterative over the left spine, so that long chains do not recurse.
  std::size_t deepest = 0;
  std::size_t depth = 1;
  for (;;) {
    const FilterNode& node = ast_.nodes[index];
    if (node.kind == NodeKind::conjunction || node.kind == NodeKind::disjunction) {
      deepest = std::max(deepest, depth + height(node.right));
      index = node.left;
    } else if (node.kind == NodeKind::negation) {
      index = node.left;
    } else {
      return std::max(deepest, depth);
    }
  }
}

void BoundFilter::evaluate(std::size_t begin, std::size_t end, std::uint8_t* out) const {
  // Each call owns its scratch, so threads evaluating different ranges share no buffers.
  std::vector<std::uint8_t> scratch(scratch_blocks_ * kBlock);
  for (std::size_t block = begin; block < end; block += kBlock) {
    const std::size_t stop = std::min(block + kBlock, end);
    // At the root every record is needed, so Needed{} has a null mask.
    evaluate_filter_ast(ast_.root, block, stop, out + (block - begin), scratch.data(), Needed{});
  }
}

std::vector<std::uint8_t> filter_mask(const FilterAst& ast, const RecordStore& store) {
  // Binding happens once, on the calling thread. The ranges then write disjoint slices of mask,
  // and an empty store yields an empty mask.
  const BoundFilter filter(ast, store);
  std::vector<std::uint8_t> mask(store.size());
  const auto run = [&](std::size_t begin, std::size_t end) {
    filter.evaluate(begin, end, mask.data() + begin);
  };
  if (store.size() >= kParallelRecords) {
    parallel::for_ranges(store.size(), run, BoundFilter::kBlock);
  } else {
    run(0, store.size());
  }
  return mask;
}

}  // namespace vantomir::filter
