/*
 * Turns encoded record values back into compact JSON text with no whitespace. The constructor
 * builds a table from key id to key text once, and write then recurses over a ValueView by its
 * tag. Small helpers escape strings and print doubles so that they read back as doubles.
 */
#include "filter/json_writer.hpp"

#include <charconv>
#include <cstdint>
#include <string>

namespace vantomir::filter {
namespace {

void write_string(std::string_view text, std::string& out) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20) {
      out += "\\u00";
      out += kHex[byte >> 4];
      out += kHex[byte & 15];
    } else {
      out += c;
    }
  }
  out += '"';
}

void write_double(double value, std::string& out) {
  char text[64];
  const auto written = std::to_chars(text, text + sizeof text, value);
  const std::string_view shortest(text, static_cast<std::size_t>(written.ptr - text));
  out += shortest;
  // A whole number needs a fraction to be read back as a double.
  if (shortest.find_first_of(".eE") == std::string_view::npos) out += ".0";
}

}  // namespace

// names_ is indexed by key id and grows to id + 1 because ids arrive in no particular order. Its
// views point into the KeyTable, which must outlive the writer.
JsonWriter::JsonWriter(const KeyTable& keys) {
  keys.for_each([&](std::string_view key, std::uint32_t id) {
    if (id >= names_.size()) names_.resize(id + 1);
    names_[id] = key;
  });
}

void JsonWriter::write(ValueView value, std::string& out) const {
  switch (value.tag()) {
    case Tag::null: out += "null"; return;
    case Tag::false_value: out += "false"; return;
    case Tag::true_value: out += "true"; return;
    case Tag::unsigned_integer: out += std::to_string(value.number_bits()); return;
    case Tag::negative_integer:
      // Negative integers are stored as the two's-complement bits of an int64, so this cast gives
      // back, for example, -5.
      out += std::to_string(static_cast<std::int64_t>(value.number_bits()));
      return;
    case Tag::floating: write_double(value.number(), out); return;
    case Tag::string: write_string(value.text(), out); return;
    case Tag::array: {
      out += '[';
      bool first = true;
      value.any_element([&](ValueView element) {
        if (!first) out += ',';
        first = false;
        write(element, out);
        return false;
      });
      out += ']';
      return;
    }
    case Tag::object: {
      out += '{';
      bool first = true;
      value.for_each_member([&](std::uint32_t key, ValueView member) {
        if (!first) out += ',';
        first = false;
        write_string(names_[key], out);
        out += ':';
        write(member, out);
      });
      out += '}';
      return;
    }
  }
}

}  // namespace vantomir::filter
