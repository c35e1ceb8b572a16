// The values of one attribute path across all records, in fixed-size cells:
// a filter that tests an attribute then reads 16 bytes per record instead of
// walking every record's bytes.  Strings are numbered through a dictionary
// of the column's distinct texts, so an equality test compares numbers and a
// substring test runs once per distinct text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "filter/encoded_value.hpp"
#include "filter/text_hash.hpp"

namespace vantomir::filter {

struct Cell {
  enum class Kind : std::uint8_t { missing, null, boolean, number, string, container };

  // number: the stored bits (an unsigned or negative integer, or a
  // double's bits, by `numeric`); container: arena offset
  std::uint64_t payload = 0;
  std::uint32_t text = 0;     // string: dictionary id
  Kind kind = Kind::missing;
  bool flag = false;  // boolean
  Tag numeric = Tag::floating;

  Number number() const {
    switch (numeric) {
      case Tag::unsigned_integer: return Number::of_integer(payload);
      case Tag::negative_integer: return Number::of_integer(static_cast<std::int64_t>(payload));
      default: {
        double value;
        std::memcpy(&value, &payload, sizeof value);
        return Number::of_double(value);
      }
    }
  }
};

struct AttributeColumn {
  std::vector<std::uint32_t> path;  // key ids
  std::vector<Cell> cells;          // one per record
  std::vector<std::string_view> texts;  // by dictionary id, viewing the arena
  absl::flat_hash_map<std::string_view, std::uint32_t, TextHash, TextEq> ids;

  // The dictionary id of `text`, or kNoText when no record holds it.
  static constexpr std::uint32_t kNoText = 0xffffffff;
  std::uint32_t id_of(std::string_view text) const {
    const auto found = ids.find(text);
    return found == ids.end() ? kNoText : found->second;
  }
};

}  // namespace vantomir::filter
