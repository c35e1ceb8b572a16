// Reading filter expressions from JSON into the node vector of FilterAst.
#include <simdjson.h>

#include <algorithm>
#include <array>
#include <string>
#include <utility>

#include "filter/filter_ast.hpp"
#include "filter/json_error.hpp"

namespace vantomir::filter {
namespace {

using simdjson::dom::element;
using simdjson::dom::element_type;

// Gives the article-prefixed names used in error messages. All three number types read "a number",
// and the fallback covers values outside the enum.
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

// The caller must pass a number: any type other than the two integer types is read as a double.
// Integers stay exact through Number::of_integer.
Number number_of(element value) {
  switch (value.type()) {
    case element_type::INT64: return Number::of_integer(value.get_int64().value_unsafe());
    case element_type::UINT64: return Number::of_integer(value.get_uint64().value_unsafe());
    default: return Number::of_double(value.get_double().value_unsafe());
  }
}

// Strings are copied into the Scalar because simdjson's string views point into the parser, which
// is destroyed when parse_filter returns. Arrays and objects keep only their kind.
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
      out.number = number_of(value);
      break;
    case element_type::STRING:
      out.kind = Scalar::Kind::string;
      out.text = std::string(value.get_string().value_unsafe());
      break;
    default: out.kind = Scalar::Kind::container; break;
  }
  return out;
}

// Matching is exact, so "==" is not accepted. An unknown operator yields Op::never, which node
// reports as an error.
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

// The names accepted in the "type" field, each paired with the node kind it builds.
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

  // Checks that the value is an object with a string "type" naming a known kind. It then reads the
  // children or the attribute, then the kind's own fields. Children are appended before their
  // parent, so the returned index of the root is the last node. Each failure names the JSON path
  // `where`.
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
    // The loop does not stop early. The names are distinct, so at most one candidate matches.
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
    // The first switch reads structure: the children or the attribute. The second reads each
    // kind's own fields. exists, is_null and is_empty need nothing beyond the attribute.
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
        // Every attribute test appends its own path, even when the same attribute appears twice.
        out.path = static_cast<std::uint32_t>(ast_.paths.size());
        ast_.paths.push_back(split_path(attribute.get_string().value_unsafe()));
        break;
      }
    }
    switch (out.kind) {
      case NodeKind::comparison: {
        const element op = VANTOMIR_TRY(field(context, "op", Want::string));
        const std::string_view op_text = op.get_string().value_unsafe();
        // Only the six listed operators reach the node, so Op::never is never produced by parsing.
        out.op = op_of(op_text);
        if (out.op == Op::never) {
          return fail("unknown comparison operator '" + std::string(op_text) +
                          "' in field 'op' (expected one of =, !=, <, >, <=, >=)",
                      where);
        }
        // Any JSON value is accepted here. An array or object becomes a container Scalar that
        // equals nothing.
        out.value = scalar_of(VANTOMIR_TRY(field(context, "value", Want::any)));
        break;
      }
      case NodeKind::range:
        // There is no check that low <= high.
        out.low = number_of(VANTOMIR_TRY(field(context, "low", Want::number)));
        out.high = number_of(VANTOMIR_TRY(field(context, "high", Want::number)));
        break;
      case NodeKind::in: {
        const element values = VANTOMIR_TRY(field(context, "values", Want::array));
        ValueSet set;
        const simdjson::dom::array members = values.get_array().value_unsafe();
        // Members go into a hash set, so repeated values collapse into one.
        for (const element value : members) set.add(scalar_of(value));
        out.set = static_cast<std::uint32_t>(ast_.sets.size());
        ast_.sets.push_back(std::move(set));
        break;
      }
      case NodeKind::contains:
      case NodeKind::starts_with:
        // contains and starts_with require a string, so their text is always set.
        out.value = scalar_of(VANTOMIR_TRY(field(context, "value", Want::string)));
        break;
      default: break;
    }
    // Pushed after its children, so a node's child indices are always smaller than its own.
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

  // Example: "Failed to parse filter JSON: missing field 'type' at $.left".
  static frame::Error fail(const std::string& what, const std::string& where) {
    return frame::Error::value("Failed to parse filter JSON: " + what + " at " + where);
  }

  // Looks up a field of the expression's object and checks it against `want`. The label names both
  // the field and the expression type in messages.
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

  // Extends the JSON path for messages, so "$" becomes "$.left" and then "$.left.child".
  frame::Result<std::uint32_t> child(const Context& context, std::string_view name) {
    const element value = VANTOMIR_TRY(field(context, name, Want::any));
    return node(value, context.where + "." + std::string(name));
  }

  FilterAst& ast_;
};

}  // namespace

frame::Result<FilterAst> parse_filter(std::string_view json) {
  simdjson::dom::parser parser;
  // The buffer gets at least 64 bytes. kMaxNesting caps depth, so deeper input fails in the
  // parser, which also bounds the recursion in TreeBuilder::node.
  const std::size_t capacity = std::max<std::size_t>(json.size(), 64);
  if (const auto error = parser.allocate(capacity, kMaxNesting); error) {
    return frame::Error::value(std::string("Failed to parse filter JSON: ") +
                               simdjson::error_message(error));
  }
  // Passing true lets simdjson copy the input into a padded buffer, since the caller's view
  // carries no padding.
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

// Every '.' starts a new key, and empty keys are kept: "a..b" gives {"a", "", "b"}, "a." gives
// {"a", ""}, and "" gives {""}. The last substr takes the rest, because the npos length runs to
// the end.
std::vector<std::string> split_path(std::string_view path) {
  std::vector<std::string> keys;
  for (;;) {
    const std::size_t dot = path.find('.');
    keys.emplace_back(path.substr(0, dot));
    if (dot == std::string_view::npos) return keys;
    path.remove_prefix(dot + 1);
  }
}

}  // namespace vantomir::filter
