#include "filter/filter_ast.hpp"

#include <cstdint>
#include <string_view>

#include "parallel/pool.hpp"

namespace vantomir::filter {
namespace {

// From this many records on, a mask is evaluated on the pool.
constexpr std::size_t kParallelRecords = 5000;

}  // namespace

void ValueSet::add(const Scalar& value) {
  switch (value.kind) {
    case Scalar::Kind::null: null_ = true; break;
    case Scalar::Kind::boolean: (value.flag ? true_ : false_) = true; break;
    case Scalar::Kind::number: numbers_.insert(value.number + 0.0); break;
    case Scalar::Kind::string: strings_.insert(value.text); break;
    case Scalar::Kind::container: break;  // equal to nothing
  }
}

bool ValueSet::contains(ValueView value) const {
  switch (value.tag()) {
    case Tag::null: return null_;
    case Tag::false_value: return false_;
    case Tag::true_value: return true_;
    case Tag::string: return !strings_.empty() && strings_.contains(value.text());
    case Tag::array:
    case Tag::object: return false;
    default: return !numbers_.empty() && numbers_.contains(value.number() + 0.0);
  }
}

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
  if (!path.known) return std::nullopt;
  ValueView current = record;
  for (const std::uint32_t key : path.keys) {
    if (!current.is_object()) return std::nullopt;
    const auto member = current.find(key);
    if (!member) return std::nullopt;
    current = *member;
  }
  return current;
}

bool json_eq(ValueView value, const Scalar& scalar) {
  switch (scalar.kind) {
    case Scalar::Kind::null: return value.is_null();
    case Scalar::Kind::boolean: return value.is_boolean() && value.boolean() == scalar.flag;
    case Scalar::Kind::number: return value.is_number() && value.number() == scalar.number;
    case Scalar::Kind::string: return value.is_string() && value.text() == scalar.text;
    case Scalar::Kind::container: return false;
  }
  return false;
}

BoundFilter::BoundFilter(const FilterAst& ast, const KeyTable& table) : ast_(ast) {
  paths_.reserve(ast.paths.size());
  for (const auto& keys : ast.paths) paths_.push_back(bind_path(keys, table));
}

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
  const double x = value.number();
  switch (node.op) {
    case Op::lt: return x < target.number;
    case Op::gt: return x > target.number;
    case Op::le: return x <= target.number;
    default: return x >= target.number;
  }
}

bool BoundFilter::evaluate_filter_ast(std::uint32_t index, ValueView record) const {
  const FilterNode& node = ast_.nodes[index];
  switch (node.kind) {
    case NodeKind::negation: return !evaluate_filter_ast(node.left, record);
    case NodeKind::conjunction:
      return evaluate_filter_ast(node.left, record) && evaluate_filter_ast(node.right, record);
    case NodeKind::disjunction:
      return evaluate_filter_ast(node.left, record) || evaluate_filter_ast(node.right, record);
    default: break;
  }
  const auto value = resolve_json_attr(record, paths_[node.path]);
  if (node.kind == NodeKind::exists) return value.has_value();
  if (!value) return false;
  switch (node.kind) {
    case NodeKind::comparison: return compare(node, *value);
    case NodeKind::range: {
      if (!value->is_number()) return false;
      const double x = value->number();
      return node.low <= x && x <= node.high;
    }
    case NodeKind::is_null: return value->is_null();
    case NodeKind::is_empty:
      if (value->is_string()) return value->text().empty();
      if (value->is_array() || value->is_object()) return value->count() == 0;
      return false;
    case NodeKind::in: {
      const ValueSet& set = ast_.sets[node.set];
      if (value->is_array()) {
        return value->any_element([&](ValueView element) { return set.contains(element); });
      }
      return set.contains(*value);
    }
    case NodeKind::contains:
      return value->is_string() && value->text().find(node.value.text) != std::string_view::npos;
    case NodeKind::starts_with:
      return value->is_string() && value->text().starts_with(node.value.text);
    default: return false;
  }
}

std::vector<std::uint8_t> filter_mask(const FilterAst& ast, const RecordStore& store) {
  const BoundFilter filter(ast, store.keys());
  std::vector<std::uint8_t> mask(store.size());
  const auto run = [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) mask[i] = filter.evaluate(store.record(i));
  };
  if (store.size() >= kParallelRecords) {
    parallel::for_ranges(store.size(), run, 1024);
  } else {
    run(0, store.size());
  }
  return mask;
}

}  // namespace vantomir::filter
