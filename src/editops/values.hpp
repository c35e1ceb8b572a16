// The plain values of edit scripts: single operations (editops), range
// operations (opcodes) and matching blocks, as the record classes hold them
// and the conversions rewrite them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantomir::editops {

// An operation's tag.  Only "equal", "replace", "insert" and "delete" mean
// anything to the conversions; any other text is kept verbatim and carried
// through.  The four words are held as their kind alone, so scripts stay
// compact and tags compare without touching text.
class Tag {
 public:
  enum class Kind : std::uint8_t { equal, replace, insert, remove, other };

  Tag() noexcept = default;  // "equal"
  static Tag replace() noexcept { return Tag(Kind::replace); }
  static Tag insert() noexcept { return Tag(Kind::insert); }
  static Tag remove() noexcept { return Tag(Kind::remove); }

  static Tag from_text(std::string_view text) {
    if (text == "equal") return Tag(Kind::equal);
    if (text == "replace") return Tag(Kind::replace);
    if (text == "insert") return Tag(Kind::insert);
    if (text == "delete") return Tag(Kind::remove);
    Tag tag(Kind::other);
    tag.other_ = std::make_unique<std::string>(text);
    return tag;
  }

  Tag(const Tag& other)
      : kind_(other.kind_),
        other_(other.other_ ? std::make_unique<std::string>(*other.other_) : nullptr) {}
  Tag(Tag&&) noexcept = default;
  Tag& operator=(const Tag& other) {
    if (this != &other) *this = Tag(other);
    return *this;
  }
  Tag& operator=(Tag&&) noexcept = default;

  Kind kind() const { return kind_; }

  std::string_view text() const {
    switch (kind_) {
      case Kind::equal:
        return "equal";
      case Kind::replace:
        return "replace";
      case Kind::insert:
        return "insert";
      case Kind::remove:
        return "delete";
      case Kind::other:
        break;
    }
    return *other_;
  }

  // Exact text equality: each of the four words has one representation.
  friend bool operator==(const Tag& a, const Tag& b) {
    return a.kind_ == b.kind_ && (a.kind_ != Kind::other || *a.other_ == *b.other_);
  }

 private:
  explicit Tag(Kind kind) noexcept : kind_(kind) {}

  Kind kind_ = Kind::equal;
  std::unique_ptr<std::string> other_;  // the text of Kind::other only
};

struct Editop {
  Tag tag;
  std::uint64_t src_pos = 0;
  std::uint64_t dest_pos = 0;

  friend bool operator==(const Editop&, const Editop&) = default;
};

struct Opcode {
  Tag tag;
  std::uint64_t src_start = 0;
  std::uint64_t src_end = 0;
  std::uint64_t dest_start = 0;
  std::uint64_t dest_end = 0;

  friend bool operator==(const Opcode&, const Opcode&) = default;
};

struct MatchingBlock {
  std::uint64_t a = 0;
  std::uint64_t b = 0;
  std::uint64_t size = 0;

  friend bool operator==(const MatchingBlock&, const MatchingBlock&) = default;
};

// A script with the lengths of the two sequences it relates.
template <class Op>
struct OpList {
  std::vector<Op> ops;
  std::uint64_t src_len = 0;
  std::uint64_t dest_len = 0;

  friend bool operator==(const OpList&, const OpList&) = default;
};

using EditopList = OpList<Editop>;
using OpcodeList = OpList<Opcode>;

}  // namespace vantomir::editops
