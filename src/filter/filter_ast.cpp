#include "filter/filter_ast.hpp"

#include <simdjson.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <utility>

#include "filter/json_error.hpp"
#include "parallel/pool.hpp"

namespace vantomir::filter {
namespace {

using simdjson::dom::element;
using simdjson::dom::element_type;

constexpr std::size_t kParallelRecords = 5000;

const char* kind_name(element_type type) {
  switch (type) {
    case element_type::ARRAY: return "an array";
    case element_type::OBJECT: return "an object";
    case element_type::INT64:
    case element_type::UINT64:
    case element_type::DOUBLE: return "a number";
    case element_type::STRING: return "a string";
    case element_type::BOOL: return "a boolean";
    case element_type::NULL_VALUE: return "null";
  }
  return "a value";
}

bool is_number(element value) {
  const element_type type = value.type();
  return type == element_type::INT64 || type == element_type::UINT64 ||
         type == element_type::DOUBLE;
}

double as_double(element value) {
  switch (value.type()) {
    case element_type::INT64: return static_cast<double>(value.get_int64().value_unsafe());
    case element_type::UINT64: return static_cast<double>(value.get_uint64().value_unsafe());
    default: return value.get_double().value_unsafe();
  }
}

Scalar scalar_of(element value) {
  Scalar out;
  switch (value.type()) {
    case element_type::NULL_VALUE: out.kind = Scalar::Kind::null; break;
    case element_type::BOOL:
      out.kind = Scalar::Kind::boolean;
      out.flag = value.get_bool().value_unsafe();
      break;
    case element_type::INT64:
    case element_type::UINT64:
    case element_type::DOUBLE:
      out.kind = Scalar::Kind::number;
      out.number = as_double(value);
      break;
    case element_type::STRING:
      out.kind = Scalar::Kind::string;
      out.text = std::string(value.get_string().value_unsafe());
      break;
    default: out.kind = Scalar::Kind::container; break;
  }
  return out;
}

Op op_of(std::string_view text) {
  static constexpr std::array<std::pair<std::string_view, Op>, 6> kOps{{
      {"=", Op::eq},
      {"!=", Op::ne},
      {"<", Op::lt},
      {">", Op::gt},
      {"<=", Op::le},
      {">=", Op::ge},
  }};
  for (const auto& [name, op] : kOps) {
    if (name == text) return op;
  }
  return Op::never;
}

struct TypeInfo {
  std::string_view name;
  NodeKind kind;
};

constexpr std::array<TypeInfo, 11> kTypes{{
    {"comparison", NodeKind::comparison},
    {"range", NodeKind::range},
    {"exists", NodeKind::exists},
    {"is_null", NodeKind::is_null},
    {"is_empty", NodeKind::is_empty},
    {"in", NodeKind::in},
    {"contains", NodeKind::contains},
    {"starts_with", NodeKind::starts_with},
    {"not", NodeKind::negation},
    {"and", NodeKind::conjunction},
    {"or", NodeKind::disjunction},
}};

// Builds the node vector from the parsed JSON, naming the JSON path of the
// first malformed expression ("$", "$.left.child", ...).
class TreeBuilder {
 public:
  explicit TreeBuilder(FilterAst& ast) : ast_(ast) {}

  frame::Result<std::uint32_t> node(element json, const std::string& where) {
    if (json.type() != element_type::OBJECT) {
      return fail("a filter expression must be a JSON object, found " +
                      std::string(kind_name(json.type())),
                  where);
    }
    const auto type_field = json.get_object().value_unsafe().at_key("type");
    if (type_field.error()) return fail("missing field 'type'", where);
    if (type_field.value_unsafe().type() != element_type::STRING) {
      return fail("field 'type' must be a string, found " +
                      std::string(kind_name(type_field.value_unsafe().type())),
                  where);
    }
    const std::string_view type = type_field.value_unsafe().get_string().value_unsafe();
    const TypeInfo* info = nullptr;
    for (const TypeInfo& candidate : kTypes) {
      if (candidate.name == type) info = &candidate;
    }
    if (info == nullptr) {
      return fail("unknown filter type '" + std::string(type) +
                      "' (expected one of comparison, range, exists, is_null, is_empty, in, "
                      "contains, starts_with, not, and, or)",
                  where);
    }
    FilterNode out;
    out.kind = info->kind;
    Context context{json, info->name, where};
    switch (out.kind) {
      case NodeKind::negation: {
        out.left = VANTOMIR_TRY(child(context, "child"));
        break;
      }
      case NodeKind::conjunction:
      case NodeKind::disjunction: {
        out.left = VANTOMIR_TRY(child(context, "left"));
        out.right = VANTOMIR_TRY(child(context, "right"));
        break;
      }
      default: {
        const element attribute = VANTOMIR_TRY(field(context, "attribute", Want::string));
        out.path = static_cast<std::uint32_t>(ast_.paths.size());
        ast_.paths.push_back(split_path(attribute.get_string().value_unsafe()));
        break;
      }
    }
    switch (out.kind) {
      case NodeKind::comparison: {
        const element op = VANTOMIR_TRY(field(context, "op", Want::string));
        out.op = op_of(op.get_string().value_unsafe());
        out.value = scalar_of(VANTOMIR_TRY(field(context, "value", Want::any)));
        break;
      }
      case NodeKind::range:
        out.low = as_double(VANTOMIR_TRY(field(context, "low", Want::number)));
        out.high = as_double(VANTOMIR_TRY(field(context, "high", Want::number)));
        break;
      case NodeKind::in: {
        const element values = VANTOMIR_TRY(field(context, "values", Want::array));
        ValueSet set;
        const simdjson::dom::array members = values.get_array().value_unsafe();
        for (const element value : members) set.add(scalar_of(value));
        out.set = static_cast<std::uint32_t>(ast_.sets.size());
        ast_.sets.push_back(std::move(set));
        break;
      }
      case NodeKind::contains:
      case NodeKind::starts_with:
        out.value = scalar_of(VANTOMIR_TRY(field(context, "value", Want::string)));
        break;
      default: break;
    }
    ast_.nodes.push_back(std::move(out));
    return static_cast<std::uint32_t>(ast_.nodes.size() - 1);
  }

 private:
  enum class Want { any, string, number, array, object };

  struct Context {
    element json;
    std::string_view type;
    const std::string& where;
  };

  static frame::Error fail(const std::string& what, const std::string& where) {
    return frame::Error::value("Failed to parse filter JSON: " + what + " at " + where);
  }

  frame::Result<element> field(const Context& context, std::string_view name, Want want) {
    const auto found = context.json.get_object().value_unsafe().at_key(name);
    const std::string label =
        "field '" + std::string(name) + "' of the '" + std::string(context.type) + "' expression";
    if (found.error()) return fail("missing " + label, context.where);
    const element value = found.value_unsafe();
    const element_type type = value.type();
    const char* wanted = nullptr;
    switch (want) {
      case Want::any: break;
      case Want::string:
        if (type != element_type::STRING) wanted = "a string";
        break;
      case Want::number:
        if (!is_number(value)) wanted = "a number";
        break;
      case Want::array:
        if (type != element_type::ARRAY) wanted = "an array";
        break;
      case Want::object:
        if (type != element_type::OBJECT) wanted = "an object";
        break;
    }
    if (wanted != nullptr) {
      return fail(label + " must be " + wanted + ", found " + kind_name(type), context.where);
    }
    return value;
  }

  frame::Result<std::uint32_t> child(const Context& context, std::string_view name) {
    const element value = VANTOMIR_TRY(field(context, name, Want::any));
    return node(value, context.where + "." + std::string(name));
  }

  FilterAst& ast_;
};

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

frame::Result<FilterAst> parse_filter(std::string_view json) {
  simdjson::dom::parser parser;
  const std::size_t capacity = std::max<std::size_t>(json.size(), 64);
  if (const auto error = parser.allocate(capacity, kMaxNesting); error) {
    return frame::Error::value(std::string("Failed to parse filter JSON: ") +
                               simdjson::error_message(error));
  }
  auto parsed = parser.parse(json.data(), json.size(), true);
  if (parsed.error()) {
    return frame::Error::value("Failed to parse filter JSON: " +
                               describe_json_error(json, parsed.error()));
  }
  FilterAst ast;
  TreeBuilder builder(ast);
  ast.root = VANTOMIR_TRY(builder.node(parsed.value_unsafe(), "$"));
  return ast;
}

std::vector<std::string> split_path(std::string_view path) {
  std::vector<std::string> keys;
  for (;;) {
    const std::size_t dot = path.find('.');
    keys.emplace_back(path.substr(0, dot));
    if (dot == std::string_view::npos) return keys;
    path.remove_prefix(dot + 1);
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
