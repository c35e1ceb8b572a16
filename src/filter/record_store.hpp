// Metadata records: one JSON value per document, each kept as one run of
// compact bytes (encoded_value.hpp) in a shared arena, with object keys
// interned once for the whole store.
#pragma once

#include <simdjson.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/hash/hash.h"
#include "filter/encoded_value.hpp"
#include "frame/error.hpp"

namespace vantomir::filter {

// Hashing of text keys that also accepts views, so lookups need no copy.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const {
    return absl::Hash<std::string_view>{}(text);
  }
};
struct TextEq {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const { return a == b; }
};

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

class RecordStore {
 public:
  std::size_t size() const { return offsets_.size(); }
  ValueView record(std::size_t i) const { return ValueView(bytes_.data() + offsets_[i]); }
  const KeyTable& keys() const { return keys_; }

 private:
  friend class RecordStoreBuilder;
  KeyTable keys_;
  std::vector<std::uint8_t> bytes_;
  std::vector<std::uint64_t> offsets_;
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
