/*
 * Builds the record store and answers queries on it. RecordStoreBuilder::add parses each text with
 * simdjson, and encode_value appends its compact bytes to the shared arena while interning object
 * keys, after which the record's start offset is stored. Each value begins with a tag byte,
 * followed by 8 payload bytes for numbers or a varint length and the bytes for strings. Containers
 * instead get a header of kContainerHeader bytes with a 32-bit body size and count, followed by
 * their elements or by key-id/value pairs. resolve_path follows key ids through objects, and
 * columns_for keeps a small cache of per-path columns built by scanning every record.
 */
#include "filter/record_store.hpp"

#include <algorithm>
#include <limits>
#include <string>

#include "filter/json_error.hpp"

namespace vantomir::filter {
namespace {

// Writes 7 bits per byte, lowest first, with the high bit set while more bytes follow: 300 becomes
// 0xac 0x02.
void put_varint(std::vector<std::uint8_t>& out, std::uint64_t value) {
  while (value >= 0x80) {
    out.push_back(static_cast<std::uint8_t>(value | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<std::uint8_t>(value));
}

// Writes the tag and then the 8 bytes of `bits` in host order; memcpy avoids any alignment
// requirement on the arena.
void put_tagged_u64(std::vector<std::uint8_t>& out, Tag tag, std::uint64_t bits) {
  const std::size_t at = out.size();
  out.resize(at + 9);
  out[at] = static_cast<std::uint8_t>(tag);
  std::memcpy(out.data() + at + 1, &bits, sizeof bits);
}

}  // namespace

// Ids are dense and follow first-seen order, because each new id is the table size before
// insertion; a repeated key returns its existing id.
std::uint32_t KeyTable::intern(std::string_view key) {
  if (auto found = ids_.find(key); found != ids_.end()) return found->second;
  const auto id = static_cast<std::uint32_t>(ids_.size());
  ids_.emplace(std::string(key), id);
  return id;
}

std::optional<std::uint32_t> KeyTable::find(std::string_view key) const {
  if (auto found = ids_.find(key); found != ids_.end()) return found->second;
  return std::nullopt;
}

// Non-negative INT64 values get the same tag and bits as UINT64 ones, so 5 encodes identically
// whichever way simdjson typed it. Doubles are stored as their raw bit pattern.
bool encode_value(simdjson::dom::element value, KeyTable& keys, std::vector<std::uint8_t>& out) {
  using simdjson::dom::element_type;
  switch (value.type()) {
    case element_type::NULL_VALUE: out.push_back(static_cast<std::uint8_t>(Tag::null)); return true;
    case element_type::BOOL:
      out.push_back(static_cast<std::uint8_t>(value.get_bool().value_unsafe() ? Tag::true_value
                                                                              : Tag::false_value));
      return true;
    case element_type::INT64: {
      const std::int64_t number = value.get_int64().value_unsafe();
      put_tagged_u64(out, number < 0 ? Tag::negative_integer : Tag::unsigned_integer,
                     static_cast<std::uint64_t>(number));
      return true;
    }
    case element_type::UINT64:
      put_tagged_u64(out, Tag::unsigned_integer, value.get_uint64().value_unsafe());
      return true;
    case element_type::DOUBLE: {
      const double number = value.get_double().value_unsafe();
      std::uint64_t bits;
      std::memcpy(&bits, &number, sizeof bits);
      put_tagged_u64(out, Tag::floating, bits);
      return true;
    }
    case element_type::STRING: {
      const std::string_view text = value.get_string().value_unsafe();
      out.push_back(static_cast<std::uint8_t>(Tag::string));
      put_varint(out, text.size());
      out.insert(out.end(), text.begin(), text.end());
      return true;
    }
    case element_type::ARRAY:
    case element_type::OBJECT: {
      // The header is reserved before the children are written and filled afterwards, because the
      // body size is known only then. If a child fails, the partly written bytes stay in `out`,
      // and add truncates them.
      const bool object = value.type() == element_type::OBJECT;
      const std::size_t header = out.size();
      out.resize(header + kContainerHeader);
      out[header] = static_cast<std::uint8_t>(object ? Tag::object : Tag::array);
      std::uint64_t count = 0;
      if (object) {
        const simdjson::dom::object members = value.get_object().value_unsafe();
        for (const auto member : members) {
          put_varint(out, keys.intern(member.key));
          if (!encode_value(member.value, keys, out)) return false;
          ++count;
        }
      } else {
        const simdjson::dom::array elements = value.get_array().value_unsafe();
        for (const auto element : elements) {
          if (!encode_value(element, keys, out)) return false;
          ++count;
        }
      }
      // The body excludes the header. For example, [1] has a 9-byte body (tag plus 8 bytes) and a
      // count of 1.
      const std::uint64_t body = out.size() - header - kContainerHeader;
      constexpr std::uint64_t kLimit = std::numeric_limits<std::uint32_t>::max();
      if (body > kLimit || count > kLimit) return false;
      const auto body32 = static_cast<std::uint32_t>(body);
      const auto count32 = static_cast<std::uint32_t>(count);
      std::memcpy(out.data() + header + 1, &body32, 4);
      std::memcpy(out.data() + header + 5, &count32, 4);
      return true;
    }
  }
  return false;
}

// An empty path gives the record itself. Any step that lands on a non-object, or on an object
// without the key, gives nullopt.
std::optional<ValueView> resolve_path(ValueView record, std::span<const std::uint32_t> path) {
  ValueView current = record;
  for (const std::uint32_t key : path) {
    if (!current.is_object()) return std::nullopt;
    const auto member = current.find(key);
    if (!member) return std::nullopt;
    current = *member;
  }
  return current;
}

// Fills one cell per record, leaving a default cell where the path does not resolve. Strings are
// deduplicated per column: `texts` holds each distinct text once, and the cell keeps its index, so
// equal strings share an index. A container cell keeps its arena offset, which at() can read back.
// Any other tag is a number and keeps its tag and its raw 8 bytes.
std::unique_ptr<AttributeColumn> RecordStore::build_column(
    std::span<const std::uint32_t> path) const {
  auto column = std::make_unique<AttributeColumn>();
  column->path.assign(path.begin(), path.end());
  column->cells.resize(size());
  for (std::size_t i = 0; i < size(); ++i) {
    const auto value = resolve_path(record(i), path);
    if (!value) continue;
    Cell& cell = column->cells[i];
    switch (value->tag()) {
      case Tag::null: cell.kind = Cell::Kind::null; break;
      case Tag::false_value:
      case Tag::true_value:
        cell.kind = Cell::Kind::boolean;
        cell.flag = value->boolean();
        break;
      case Tag::string: {
        cell.kind = Cell::Kind::string;
        const std::string_view text = value->text();
        const auto [entry, added] =
            column->ids.try_emplace(text, static_cast<std::uint32_t>(column->texts.size()));
        if (added) column->texts.push_back(text);
        cell.text = entry->second;
        break;
      }
      case Tag::array:
      case Tag::object:
        cell.kind = Cell::Kind::container;
        cell.payload = static_cast<std::uint64_t>(value->data() - bytes_.data());
        break;
      default: {
        cell.kind = Cell::Kind::number;
        cell.numeric = value->tag();
        cell.payload = value->number_bits();
        break;
      }
    }
  }
  return column;
}

// First counts the paths with no cached column. It then erases columns that no path needs, oldest
// first, until cached plus missing fits kMaxColumns or the list is exhausted. Finally it returns
// each path's column, building new ones while there is room, and null past that. For example, with
// 16 cached columns and 3 new paths, the 3 oldest unneeded columns go. With 20 new paths, 16 are
// built and the last 4 get null.
std::vector<const AttributeColumn*> RecordStore::columns_for(
    const std::vector<std::span<const std::uint32_t>>& paths) const {
  const auto same = [](const AttributeColumn& column, std::span<const std::uint32_t> path) {
    return std::equal(column.path.begin(), column.path.end(), path.begin(), path.end());
  };
  const auto needed = [&](const AttributeColumn& column) {
    for (const auto path : paths) {
      if (same(column, path)) return true;
    }
    return false;
  };
  std::size_t missing = 0;
  for (const auto path : paths) {
    bool found = false;
    for (const auto& column : columns_) found = found || same(*column, path);
    if (!found) ++missing;
  }
  auto it = columns_.begin();
  while (it != columns_.end() && columns_.size() + missing > kMaxColumns) {
    it = needed(**it) ? it + 1 : columns_.erase(it);
  }
  std::vector<const AttributeColumn*> out;
  out.reserve(paths.size());
  for (const auto path : paths) {
    const AttributeColumn* found = nullptr;
    for (const auto& column : columns_) {
      if (same(*column, path)) found = column.get();
    }
    if (found == nullptr && columns_.size() < kMaxColumns) {
      columns_.push_back(build_column(path));
      found = columns_.back().get();
    }
    out.push_back(found);
  }
  return out;
}

// Only the offsets are reserved; the arena grows as records are encoded.
RecordStoreBuilder::RecordStoreBuilder(std::size_t expected) {
  store_.offsets_.reserve(expected);
}

// The third argument lets simdjson copy the text into its own padded buffer. where() reads the
// offset count before the push, giving the record's zero-based index. A record that fails to
// encode is cut back out of the arena, so the offsets describe only whole records.
frame::Status RecordStoreBuilder::add(std::string_view json) {
  const auto where = [&] { return " of record " + std::to_string(store_.offsets_.size()); };
  auto parsed = parser_.parse(json.data(), json.size(), true);
  if (parsed.error()) {
    return frame::Error::value("Failed to parse metadata JSON: " +
                               describe_json_error(json, parsed.error()) + where());
  }
  const std::size_t start = store_.bytes_.size();
  if (!encode_value(parsed.value_unsafe(), store_.keys_, store_.bytes_)) {
    store_.bytes_.resize(start);
    return frame::Error::value("Failed to parse metadata JSON: an array or object is too large" +
                               where());
  }
  store_.offsets_.push_back(start);
  return frame::Ok{};
}

// Callable only on an rvalue builder. Spare capacity is released because the arena stops growing
// at this point.
RecordStore RecordStoreBuilder::finish() && {
  store_.bytes_.shrink_to_fit();
  store_.offsets_.shrink_to_fit();
  return std::move(store_);
}

}  // namespace vantomir::filter
