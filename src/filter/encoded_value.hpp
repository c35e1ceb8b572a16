// JSON values in one compact byte form, read in place.
//
// Every metadata record is one run of bytes in a shared arena instead of a
// tree of allocated nodes: a tag byte followed by the value's payload.
//
//   null, false, true        [tag]
//   numbers                  [tag][8 bytes: uint64, int64 or double]
//   string                   [tag][varint length][UTF-8 bytes]
//   array                    [tag][u32 body bytes][u32 count][element ...]
//   object                   [tag][u32 body bytes][u32 count]([varint key id][value]) ...
//
// Object keys are ids into the store's key table, so a path lookup compares
// integers; every value knows its own length, so skipping a member is O(1).
#pragma once

#include <cstdint>

#include "filter/number.hpp"
#include <cstring>
#include <optional>
#include <string_view>

namespace vantomir::filter {

enum class Tag : std::uint8_t {
  null,
  false_value,
  true_value,
  unsigned_integer,
  negative_integer,
  floating,
  string,
  array,
  object,
};

inline constexpr std::size_t kContainerHeader = 1 + 4 + 4;

inline std::uint32_t load_u32(const std::uint8_t* at) {
  std::uint32_t value;
  std::memcpy(&value, at, sizeof value);
  return value;
}

inline std::uint64_t load_u64(const std::uint8_t* at) {
  std::uint64_t value;
  std::memcpy(&value, at, sizeof value);
  return value;
}

// Reads a LEB128 number and advances `at` past it.
inline std::uint64_t read_varint(const std::uint8_t*& at) {
  std::uint64_t value = *at & 0x7f;
  unsigned shift = 7;
  while (*at++ & 0x80) {
    value |= static_cast<std::uint64_t>(*at & 0x7f) << shift;
    shift += 7;
  }
  return value;
}

class ValueView {
 public:
  explicit ValueView(const std::uint8_t* at) : at_(at) {}

  Tag tag() const { return static_cast<Tag>(*at_); }
  const std::uint8_t* data() const { return at_; }
  bool is_null() const { return tag() == Tag::null; }
  bool is_boolean() const { return tag() == Tag::false_value || tag() == Tag::true_value; }
  bool is_number() const {
    return tag() == Tag::unsigned_integer || tag() == Tag::negative_integer ||
           tag() == Tag::floating;
  }
  bool is_string() const { return tag() == Tag::string; }
  bool is_array() const { return tag() == Tag::array; }
  bool is_object() const { return tag() == Tag::object; }

  bool boolean() const { return tag() == Tag::true_value; }

  // Any number as a double (integers beyond 2^53 round to the nearest).
  double number() const {
    const std::uint64_t bits = load_u64(at_ + 1);
    switch (tag()) {
      case Tag::unsigned_integer: return static_cast<double>(bits);
      case Tag::negative_integer: return static_cast<double>(static_cast<std::int64_t>(bits));
      default: {
        double value;
        std::memcpy(&value, &bits, sizeof value);
        return value;
      }
    }
  }

  // Any number as stored: integers exactly.
  Number exact_number() const {
    const std::uint64_t bits = load_u64(at_ + 1);
    switch (tag()) {
      case Tag::unsigned_integer: return Number::of_integer(bits);
      case Tag::negative_integer:
        return Number::of_integer(static_cast<std::int64_t>(bits));
      default: {
        double value;
        std::memcpy(&value, &bits, sizeof value);
        return Number::of_double(value);
      }
    }
  }

  // The eight payload bytes of a number, as stored.
  std::uint64_t number_bits() const { return load_u64(at_ + 1); }

  std::string_view text() const {
    const std::uint8_t* at = at_ + 1;
    const std::uint64_t length = read_varint(at);
    return {reinterpret_cast<const char*>(at), static_cast<std::size_t>(length)};
  }

  // Elements of an array or members of an object.
  std::uint32_t count() const { return load_u32(at_ + 5); }

  // One past the last byte of this value.
  const std::uint8_t* end() const {
    switch (tag()) {
      case Tag::null:
      case Tag::false_value:
      case Tag::true_value: return at_ + 1;
      case Tag::unsigned_integer:
      case Tag::negative_integer:
      case Tag::floating: return at_ + 9;
      case Tag::string: {
        const std::uint8_t* at = at_ + 1;
        const std::uint64_t length = read_varint(at);
        return at + length;
      }
      default: return at_ + kContainerHeader + load_u32(at_ + 1);
    }
  }

  // Calls f(element) for each element of an array until f returns true;
  // returns whether it did.
  template <class F>
  bool any_element(F&& f) const {
    const std::uint8_t* at = at_ + kContainerHeader;
    for (std::uint32_t i = count(); i > 0; --i) {
      const ValueView element(at);
      if (f(element)) return true;
      at = element.end();
    }
    return false;
  }

  // Calls f(key id, member) for each member of an object, in order.
  template <class F>
  void for_each_member(F&& f) const {
    const std::uint8_t* at = at_ + kContainerHeader;
    for (std::uint32_t i = count(); i > 0; --i) {
      const std::uint64_t id = read_varint(at);
      const ValueView member(at);
      f(static_cast<std::uint32_t>(id), member);
      at = member.end();
    }
  }

  // The first member of an object with this key id.
  std::optional<ValueView> find(std::uint32_t key) const {
    const std::uint8_t* at = at_ + kContainerHeader;
    for (std::uint32_t i = count(); i > 0; --i) {
      const std::uint64_t id = read_varint(at);
      const ValueView member(at);
      if (id == key) return member;
      at = member.end();
    }
    return std::nullopt;
  }

 private:
  const std::uint8_t* at_;
};

}  // namespace vantomir::filter
