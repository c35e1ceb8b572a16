// Filter expressions: the parser and the mask evaluator (columns, blocks,
// short-circuits) against a direct evaluation of the JSON form on the
// parsed records, following the rules of the filter language one by one.
//
// Input: the filter JSON on the first line, one metadata record per
// following line.
#include <simdjson.h>

#include <memory>
#include <optional>
#include <string>

#include "filter/filter_ast.hpp"
#include "filter/record_store.hpp"
#include "harness_common.hpp"

using namespace vantomir;
using namespace fuzzing;
using simdjson::dom::element;
using simdjson::dom::element_type;

namespace {

bool is_number(element v) {
  const auto t = v.type();
  return t == element_type::INT64 || t == element_type::UINT64 || t == element_type::DOUBLE;
}

// Large 64-bit integers can lose precision here, which is why compare keeps integer pairs away
// from this path.
double number(element v) {
  switch (v.type()) {
    case element_type::INT64: return static_cast<double>(int64_t(v));
    case element_type::UINT64: return static_cast<double>(uint64_t(v));
    default: return double(v);
  }
}

bool is_integer(element v) {
  return v.type() == element_type::INT64 || v.type() == element_type::UINT64;
}

// A 128-bit value holds every int64 and every uint64 exactly, so -1 against 18446744073709551615
// still orders correctly.
__int128 integer(element v) {
  return v.type() == element_type::INT64 ? __int128(int64_t(v)) : __int128(uint64_t(v));
}

// Two integers compare exactly, anything else as doubles: -1, 0, 1, or 2
// when unordered.
int compare(element x, element y) {
  // Only a pair of integers compares exactly; integer 1 against double 1.0 goes through doubles
  // and gives 0.
  if (is_integer(x) && is_integer(y)) {
    const __int128 a = integer(x), b = integer(y);
    return a < b ? -1 : (b < a ? 1 : 0);
  }
  const double a = number(x), b = number(y);
  // When no ordering holds, the result is 2, which every caller reads as neither less, equal nor
  // greater.
  return a < b ? -1 : (b < a ? 1 : (a == b ? 0 : 2));
}

// Arrays and objects are never equal to anything, not even an identical one, so nested containers
// never match in "in" or "=".
bool json_equal(element x, element y) {
  const auto tx = x.type(), ty = y.type();
  if (tx == element_type::NULL_VALUE) return ty == element_type::NULL_VALUE;
  if (tx == element_type::BOOL) return ty == element_type::BOOL && bool(x) == bool(y);
  if (is_number(x)) return is_number(y) && compare(x, y) == 0;
  if (tx == element_type::STRING)
    return ty == element_type::STRING && std::string_view(x) == std::string_view(y);
  return false;
}

// The path is split at dots and each piece is looked up in the object reached so far; "a.b" finds
// member a of the record, then member b of that, and any non-object on the way gives nothing.
std::optional<element> resolve(std::optional<element> record, std::string_view path) {
  if (!record) return std::nullopt;
  element current = *record;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = path.find('.', start);
    const std::string_view key =
        path.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (current.type() != element_type::OBJECT) return std::nullopt;
    // Of a repeated key, the first member counts (as for the fields of a
    // filter).
    std::optional<element> found;
    // A linear scan that stops at the first hit, so of a repeated key only the first member is
    // seen.
    for (auto [k, v] : simdjson::dom::object(current)) {
      if (k == key) {
        found = v;
        break;
      }
    }
    if (!found) return std::nullopt;
    current = *found;
    if (dot == std::string_view::npos) return current;
    start = dot + 1;
  }
}

// Scalars count as length 1, but is_empty only asks for strings, arrays and objects, so that value
// is never used.
std::size_t json_length(element v) {
  switch (v.type()) {
    case element_type::STRING: return std::string_view(v).size();
    case element_type::ARRAY: return simdjson::dom::array(v).size();
    case element_type::OBJECT: return simdjson::dom::object(v).size();
    default: return 1;
  }
}

// Field lookup in a filter object (the first member of a name); a
// filter that lacks one or gives the wrong kind is malformed.
struct Malformed {};

// Throws Malformed for a missing member; validate catches it, and evaluate runs only on trees
// validate accepted.
element field(element node, const char* name) {
  auto found = simdjson::dom::object(node).at_key(name);
  if (found.error()) throw Malformed{};
  return found.value_unsafe();
}

std::string_view text_field(element node, const char* name) {
  const element v = field(node, name);
  if (v.type() != element_type::STRING) throw Malformed{};
  return std::string_view(v);
}

element number_field(element node, const char* name) {
  const element v = field(node, name);
  if (!is_number(v)) throw Malformed{};
  return v;
}

// Checks the form of the whole tree (evaluation may skip branches).
void validate(element node) {
  if (node.type() != element_type::OBJECT) throw Malformed{};
  const std::string_view type = text_field(node, "type");
  // Every branch of the tree is checked here, since evaluate's short-circuits would leave some
  // unvisited.
  if (type == "not") return validate(field(node, "child"));
  if (type == "and" || type == "or") {
    validate(field(node, "left"));
    return validate(field(node, "right"));
  }
  static const char* const kLeaves[] = {"comparison", "range",    "exists",     "is_null",
                                        "is_empty",   "in",       "contains",   "starts_with"};
  if (std::find(std::begin(kLeaves), std::end(kLeaves), type) == std::end(kLeaves))
    throw Malformed{};
  text_field(node, "attribute");
  if (type == "comparison") {
    const std::string_view op = text_field(node, "op");
    if (op != "=" && op != "!=" && op != "<" && op != ">" && op != "<=" && op != ">=") {
      throw Malformed{};
    }
    field(node, "value");
  }
  // The comma makes both bounds be checked; either one missing or not a number throws.
  if (type == "range") number_field(node, "low"), number_field(node, "high");
  if (type == "in" && field(node, "values").type() != element_type::ARRAY) throw Malformed{};
  if (type == "contains" || type == "starts_with") text_field(node, "value");
}

// The && and || short-circuit just as the mask evaluator is expected to, so a right branch is
// reached only when the left leaves the answer open.
bool evaluate(element node, std::optional<element> record) {
  const std::string_view type = text_field(node, "type");
  if (type == "not") return !evaluate(field(node, "child"), record);
  if (type == "and") return evaluate(field(node, "left"), record) && evaluate(field(node, "right"), record);
  if (type == "or") return evaluate(field(node, "left"), record) || evaluate(field(node, "right"), record);
  // The attribute is resolved before the leaf kind is chosen; "exists" is true even when the value
  // is null.
  const std::optional<element> v = resolve(record, text_field(node, "attribute"));
  if (type == "exists") return v.has_value();
  // A missing attribute makes every other leaf false, so "!=" on it is false while "not" around
  // "=" is true.
  if (!v) return false;
  const element_type t = v->type();
  if (type == "is_null") return t == element_type::NULL_VALUE;
  if (type == "is_empty") {
    return (t == element_type::STRING || t == element_type::ARRAY || t == element_type::OBJECT) &&
           json_length(*v) == 0;
  }
  if (type == "range") {
    if (!is_number(*v)) return false;
    const int above = compare(number_field(node, "low"), *v);
    const int below = compare(*v, number_field(node, "high"));
    // Both ends are inclusive: low 1, high 3 and value 3 give above -1 and below 0, so true.
    return (above == -1 || above == 0) && (below == -1 || below == 0);
  }
  if (type == "contains" || type == "starts_with") {
    if (t != element_type::STRING) return false;
    const std::string_view s(*v), needle = text_field(node, "value");
    // substr clamps to the string, so a needle longer than the value can never equal its prefix.
    return type == "contains" ? s.find(needle) != std::string_view::npos
                              : s.substr(0, needle.size()) == needle;
  }
  if (type == "in") {
    const simdjson::dom::array values(field(node, "values"));
    auto member = [&](element x) {
      for (element y : values)
        if (json_equal(x, y)) return true;
      return false;
    };
    // For an array value the leaf holds when any element is among the listed values.
    if (t == element_type::ARRAY) {
      for (element x : simdjson::dom::array(*v))
        if (member(x)) return true;
      return false;
    }
    return member(*v);
  }
  // comparison
  const std::string_view op = text_field(node, "op");
  const element target = field(node, "value");
  // Against an array, "=" means some element equals the target and "!=" means none does; ordering
  // operators on arrays are always false.
  if (t == element_type::ARRAY) {
    bool some = false;
    for (element x : simdjson::dom::array(*v)) some = some || json_equal(x, target);
    if (op == "=") return some;
    if (op == "!=") return !some;
    return false;
  }
  if (op == "=") return json_equal(*v, target);
  if (op == "!=") return !json_equal(*v, target);
  // Ordering operators need numbers on both sides, so strings, booleans and null never compare as
  // less or greater.
  if (!is_number(*v) || !is_number(target)) return false;
  const int order = compare(*v, target);
  if (op == "<") return order == -1;
  if (op == ">") return order == 1;
  if (op == "<=") return order == -1 || order == 0;
  if (op == ">=") return order == 1 || order == 0;
  return false;
}

bool starts_with(const std::string& s, std::string_view prefix) {
  return s.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

// Splitting on newlines always yields at least one line, so lines[0] exists even for empty input;
// a trailing newline adds one last empty line, which goes to both record parsers like any other.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> lines;
  for (std::size_t start = 0;;) {
    const std::size_t end = input.find('\n', start);
    lines.push_back(input.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }

  simdjson::dom::parser filter_parser;
  const std::string filter_text(lines[0]);
  auto parsed = filter::parse_filter(filter_text);
  std::optional<element> filter_json;
  bool well_formed = false;
  {
    // The same text is parsed a second time by simdjson so that the reference reads the raw JSON
    // rather than the library's parsed filter.
    auto doc = filter_parser.parse(filter_text);
    if (!doc.error()) {
      filter_json = doc.value_unsafe();
      try {
        validate(*filter_json);
        well_formed = true;
      } catch (const Malformed&) {
      }
    }
  }
  if (!parsed.ok()) {
    // Every refusal must carry this prefix, whatever made it fail.
    check(starts_with(parsed.error().message, "Failed to parse filter JSON: "),
          "filter error message");
  }
  // The library must accept exactly the filters whose whole tree validate accepts; this also
  // guarantees evaluate below never throws Malformed.
  check(parsed.ok() == well_formed, "which filters parse");
  if (!parsed.ok()) return 0;

  filter::RecordStoreBuilder builder(lines.size() - 1);
  // One parser per record, because a simdjson DOM element is only valid until its parser parses
  // again.
  std::vector<std::unique_ptr<simdjson::dom::parser>> parsers;
  std::vector<element> records;
  for (std::size_t k = 1; k < lines.size(); ++k) {
    const std::string text(lines[k]);
    frame::Status status = builder.add(text);
    parsers.push_back(std::make_unique<simdjson::dom::parser>());
    auto doc = parsers.back()->parse(text);
    // The store and simdjson must agree record by record; the first record both refuse ends the
    // run after its message is checked.
    check(status.ok() == !doc.error(), "which records parse");
    if (!status.ok()) {
      check(starts_with(status.error().message, "Failed to parse metadata JSON: "),
            "metadata error message");
      return 0;
    }
    records.push_back(doc.value_unsafe());
  }
  const filter::RecordStore store = std::move(builder).finish();
  // The mask holds one byte per record, 1 where the filter matches and 0 elsewhere, and each is
  // compared with the reference verdict.
  const std::vector<std::uint8_t> mask = filter::filter_mask(*parsed, store);
  check(mask.size() == records.size(), "mask size");
  for (std::size_t k = 0; k < records.size(); ++k) {
    check(mask[k] == (evaluate(*filter_json, records[k]) ? 1 : 0), "filter verdict");
  }
  // The columns a first mask built are reused by a second.
  check(filter::filter_mask(*parsed, store) == mask, "mask again");
  return 0;
}
