// Ordering documents by values in their metadata records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "filter/encoded_value.hpp"
#include "filter/record_store.hpp"

namespace vantomir::filter {

struct SortKey {
  std::string path;  // attribute path, split at '.'
  bool reverse = false;
};

// The order in which to list items whose records are `records` (nullopt for
// an item without a record): a stable sort by the keys in turn.  Per key,
// numbers, strings (compared lower-cased) and booleans order among their
// own kind; missing and null values come after present ones whatever the
// direction; a pair of different kinds ties.  Returns item positions.
std::vector<std::size_t> order_by_keys(std::span<const std::optional<ValueView>> records,
                                       std::span<const SortKey> keys, const KeyTable& table);

// Full Unicode lower-case mapping of UTF-8 text (ASCII without a detour).
std::string lower_case(std::string_view text);

}  // namespace vantomir::filter
