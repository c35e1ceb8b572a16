// Metadata records: one JSON value per document, each kept as one run of
// compact bytes (encoded_value.hpp) in a shared arena, with object keys
// interned once for the whole store.
#pragma once

#include <simdjson.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "filter/attribute_column.hpp"
#include "filter/encoded_value.hpp"
#include "filter/text_hash.hpp"
#include "frame/error.hpp"

namespace vantomir::filter {

// Object keys by id.
class KeyTable {
 public:
  std::uint32_t intern(std::string_view key);
  std::optional<std::uint32_t> find(std::string_view key) const;
  std::size_t size() const { return ids_.size(); }
  // Calls f(key, id) for every key, in no particular order.
  template <class F>
  void for_each(F&& f) const {
    for (const auto& [key, id] : ids_) f(std::string_view(key), id);
  }

 private:
  absl::flat_hash_map<std::string, std::uint32_t, TextHash, TextEq> ids_;
};

// The value at a path of key ids, when every step finds an object holding
// the key.
std::optional<ValueView> resolve_path(ValueView record, std::span<const std::uint32_t> path);

class RecordStore {
 public:
  // Columns kept at most; each costs 16 bytes per record.
  static constexpr std::size_t kMaxColumns = 16;

  std::size_t size() const { return offsets_.size(); }
  ValueView record(std::size_t i) const { return ValueView(bytes_.data() + offsets_[i]); }
  ValueView at(std::uint64_t offset) const { return ValueView(bytes_.data() + offset); }
  const KeyTable& keys() const { return keys_; }

  // The columns of `paths`, built on first use and kept for later filters;
  // null for paths beyond kMaxColumns, which are then read record by record.
  // Columns that `paths` does not need are dropped first, oldest first.
  // The cache changes under a const store: call it on one thread at a time
  // (every caller holds the interpreter lock), never from the pool.
  std::vector<const AttributeColumn*> columns_for(
      const std::vector<std::span<const std::uint32_t>>& paths) const;

 private:
  friend class RecordStoreBuilder;
  std::unique_ptr<AttributeColumn> build_column(std::span<const std::uint32_t> path) const;

  KeyTable keys_;
  std::vector<std::uint8_t> bytes_;
  std::vector<std::uint64_t> offsets_;
  mutable std::vector<std::unique_ptr<AttributeColumn>> columns_;  // oldest first
};

// Parses records one at a time; the first failure is final.
class RecordStoreBuilder {
 public:
  explicit RecordStoreBuilder(std::size_t expected);

  // Parses one JSON text as the next record.  A failure reads "Failed to
  // parse metadata JSON: " and what is wrong where.
  frame::Status add(std::string_view json);
  RecordStore finish() &&;

 private:
  simdjson::dom::parser parser_;
  RecordStore store_;
};

// Writes one parsed JSON value in the compact form; false when a container
// grows beyond what its 32-bit header can describe.
bool encode_value(simdjson::dom::element value, KeyTable& keys, std::vector<std::uint8_t>& out);

}  // namespace vantomir::filter
