// Edit-script conversions on hand-made, possibly malformed lists: any tags
// (the four words and other text), positions out of order or past the
// lengths, reversed and enormous ranges.  Nothing may crash or run away;
// results are checked against plain transcriptions where the rules are
// simple (expansion, removal of a sub-list, inversion) and by round trips
// elsewhere.
#include <string>

#include "editops/conversions.hpp"
#include "editops_check.hpp"
#include "harness_common.hpp"

using namespace vantomir;
using namespace fuzzing;
using editops::EditopList;
using editops::OpcodeList;
using editops::Tag;

namespace {

Tag read_tag(Input& in) {
  switch (in.byte() % 8) {
    case 0:
    case 1:
      return Tag::replace();
    case 2:
    case 3:
      return Tag::insert();
    case 4:
    case 5:
      return Tag::remove();
    case 6:
      return Tag();
    default: {
      // Other text, the four words' near misses among it.
      static const char* const kOthers[] = {"", "Equal", "delete ", "x", "inserts", "\xff"};
      return Tag::from_text(kOthers[in.byte() % 6]);
    }
  }
}

// Small positions mostly; now and then one far beyond any memory, so that
// a range between the two can only be refused.
std::uint64_t read_position(Input& in) {
  const std::uint8_t b = in.byte();
  if (b < 240) return b % 24;
  if (b < 248) return (std::uint64_t{1} << 61) + (b - 240);
  return UINT64_MAX - (b - 248);
}

bool plain_tags(std::span<const Editop> ops) {
  for (const Editop& op : ops) {
    const Kind k = op.tag.kind();
    if (k != Kind::replace && k != Kind::insert && k != Kind::remove) return false;
  }
  return true;
}

// Opcode expansion as written in the rules: replace and delete need
// src_end >= src_start, insert needs dest_end >= dest_start.
bool expand_reference(std::span<const Opcode> ops, std::vector<Editop>& out) {
  for (const Opcode& op : ops) {
    switch (op.tag.kind()) {
      case Kind::replace:
        if (op.src_end < op.src_start) return false;
        for (std::uint64_t k = 0; k < op.src_end - op.src_start; ++k)
          out.push_back({Tag::replace(), op.src_start + k, op.dest_start + k});
        break;
      case Kind::remove:
        if (op.src_end < op.src_start) return false;
        for (std::uint64_t k = 0; k < op.src_end - op.src_start; ++k)
          out.push_back({Tag::remove(), op.src_start + k, op.dest_start});
        break;
      case Kind::insert:
        if (op.dest_end < op.dest_start) return false;
        for (std::uint64_t k = 0; k < op.dest_end - op.dest_start; ++k)
          out.push_back({Tag::insert(), op.src_start, op.dest_start + k});
        break;
      default:
        break;
    }
  }
  return true;
}

std::uint64_t expansion_size(std::span<const Opcode> ops) {
  std::uint64_t total = 0;
  for (const Opcode& op : ops) {
    std::uint64_t n = 0;
    if (op.tag.kind() == Kind::replace || op.tag.kind() == Kind::remove)
      n = op.src_end - op.src_start;
    else if (op.tag.kind() == Kind::insert)
      n = op.dest_end - op.dest_start;
    total = n > UINT64_MAX - total ? UINT64_MAX : total + n;
  }
  return total;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input in(data, size);
  const std::uint64_t src_len = read_position(in);
  const std::uint64_t dest_len = read_position(in);
  const std::size_t count = in.byte() % 48;
  std::vector<Editop> ops;
  std::vector<Opcode> opcodes;
  for (std::size_t k = 0; k < count && in.remaining() > 0; ++k) {
    Tag tag = read_tag(in);
    const std::uint64_t s = read_position(in), d = read_position(in);
    ops.push_back(Editop{tag, s, d});
    const std::uint64_t se = read_position(in), de = read_position(in);
    opcodes.push_back(Opcode{std::move(tag), s, se, d, de});
  }
  // A second list made of picks from the first (and some strangers).
  std::vector<Editop> other;
  while (in.remaining() > 0) {
    const std::uint8_t pick = in.byte();
    if (pick < 200 && !ops.empty()) {
      other.push_back(ops[pick % ops.size()]);
    } else {
      other.push_back(Editop{read_tag(in), read_position(in), read_position(in)});
    }
  }
  const EditopList list{ops, src_len, dest_len};
  const OpcodeList opcode_list{opcodes, src_len, dest_len};

  // Editops to opcodes: either refused, or ranges that follow one another
  // from (0, 0) and expand back to the very same editops.
  auto converted = editops::editops_to_opcodes(ops, src_len, dest_len);
  // An operation at the largest position moves the cursor round to zero.
  const bool wraps = std::any_of(ops.begin(), ops.end(), [](const Editop& op) {
    return op.src_pos == UINT64_MAX || op.dest_pos == UINT64_MAX;
  });
  if (converted.ok()) {
    // Each range starts where the one before ended (a malformed list may
    // make a range run backwards on one side; the rules allow that).
    std::uint64_t s = 0, d = 0;
    for (const Opcode& op : *converted) {
      check(op.src_start == s && op.dest_start == d, "editops_to_opcodes: ranges follow");
      s = op.src_end;
      d = op.dest_end;
    }
    check(converted->size() <= 2 * ops.size() + 1, "editops_to_opcodes: size");
    if (plain_tags(ops) && !wraps) {
      auto back = editops::opcodes_to_editops(*converted);
      check(back.ok() && *back == ops, "editops_to_opcodes then back");
    }
  }

  // Opcodes to editops: the plain expansion when it is small enough to
  // hold; huge ones must be refused (as exhausted memory), never attempted.
  const std::uint64_t total = expansion_size(opcodes);
  auto expanded = editops::opcodes_to_editops(opcodes);
  std::vector<Editop> reference;
  if (total <= (std::uint64_t{1} << 16)) {
    const bool valid = expand_reference(opcodes, reference);
    check(expanded.ok() == valid, "opcodes_to_editops: refused exactly the reversed ranges");
    if (valid) check(*expanded == reference, "opcodes_to_editops");
    std::vector<Editop> one_by_one;
    bool all = true;
    for (const Opcode& op : opcodes) all = all && editops::expand_opcode(op, one_by_one).ok();
    check(all == valid && (!valid || one_by_one == reference), "expand_opcode");
  } else if (total >= (std::uint64_t{1} << 58)) {
    check(!expanded.ok(), "opcodes_to_editops: an expansion beyond memory");
  }

  // The rest must take any list.
  const auto normalized = editops::normalize_opcodes(opcodes, src_len, dest_len);
  check(normalized.size() <= 2 * opcodes.size() + 1, "normalize_opcodes: size");
  for (const auto& blocks :
       {editops::matching_blocks(list), editops::matching_blocks(opcode_list)}) {
    check(!blocks.empty() && blocks.back() == MatchingBlock{src_len, dest_len, 0},
          "matching_blocks: the closing block");
  }
  check(editops::inverse(editops::inverse(list)) == list, "editops inverse twice");
  check(editops::inverse(editops::inverse(opcode_list)) == opcode_list, "opcodes inverse twice");

  // Removal: each operation of `other` takes away the first equal one still
  // present.
  std::vector<Editop> remaining = ops;
  for (const Editop& op : other) {
    const auto it = std::find(remaining.begin(), remaining.end(), op);
    if (it != remaining.end()) remaining.erase(it);
  }
  const EditopList removed = editops::remove_subsequence(list, other);
  check(removed.ops == remaining && removed.src_len == src_len && removed.dest_len == dest_len,
        "remove_subsequence");
  return 0;
}
