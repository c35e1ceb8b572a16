/*
 * Converts between the two forms of an edit script, single-position editops and range opcodes, and
 * derives matching blocks, inverses, subsequence removal and the pieces that applying a script
 * builds. editops_to_opcodes moves a source/destination cursor forward through the editops,
 * filling gaps with default-tagged opcodes and merging runs. expand_opcode and opcodes_to_editops
 * go the other way: they size everything first through expanded_size and reserve_editops, so a
 * reversed or oversized range fails before anything is appended. Both apply_pieces overloads
 * return index ranges of the source or the destination in output order rather than a built
 * sequence. Malformed input fails with a frame::Error whose text uses describe's tuple form.
 */
#include "editops/conversions.hpp"

#include <absl/container/flat_hash_map.h>
#include <absl/hash/hash.h>
#include <unistd.h>

#include <algorithm>
#include <limits>
#include <string>
#include <string_view>
#include <utility>

namespace vantomir::editops {
namespace {

using Kind = Tag::Kind;
using frame::Error;
using frame::Ok;

// Renders an editop in tuple form, with its tag text quoted, for error messages.
std::string describe(const Editop& op) {
  std::string text = "('";
  text += op.tag.text();
  text += "', " + std::to_string(op.src_pos) + ", " + std::to_string(op.dest_pos) + ")";
  return text;
}

// The same tuple form for an opcode, with both ranges written as start, end pairs.
std::string describe(const Opcode& op) {
  std::string text = "('";
  text += op.tag.text();
  text += "', " + std::to_string(op.src_start) + ", " + std::to_string(op.src_end) + ", " +
          std::to_string(op.dest_start) + ", " + std::to_string(op.dest_end) + ")";
  return text;
}

// Moves the cursors past one editop: a replace takes one element on each side, a remove one source
// element, an insert one destination element; equal and other leave them in place.
void advance(Kind kind, std::uint64_t& src, std::uint64_t& dest) {
  switch (kind) {
    case Kind::replace:
      ++src, ++dest;
      break;
    case Kind::remove:
      ++src;
      break;
    case Kind::insert:
      ++dest;
      break;
    case Kind::equal:
    case Kind::other:
      break;
  }
}

// How many single operations an opcode stands for; false when its range
// ends before it starts.
bool expanded_size(const Opcode& op, std::uint64_t& count) {
  count = 0;
  switch (op.tag.kind()) {
    case Kind::replace:
    case Kind::remove:
      // The count is computed before the range test, so for a reversed range it holds a wrapped
      // value; callers must check the return before using it.
      count = op.src_end - op.src_start;
      return op.src_end >= op.src_start;
    case Kind::insert:
      count = op.dest_end - op.dest_start;
      return op.dest_end >= op.dest_start;
    // These kinds expand to no editops, so the count stays 0.
    case Kind::equal:
    case Kind::other:
      return true;
  }
  return true;
}

// Room for `count` more editops.  A hand-written range can ask for any
// count; one that could not fit in the machine's memory is refused before
// anything is allocated (an attempt could succeed on paper and then exhaust
// memory page by page).
Status reserve_editops(std::vector<Editop>& out, std::uint64_t count) {
  const Error exhausted{frame::ErrorKind::memory_error, {}};
  // Written as a subtraction so that out.size() + count cannot wrap before the comparison; this
  // also refuses the saturated total from opcodes_to_editops.
  if (count > out.max_size() - out.size()) return exhausted;
  const std::size_t needed = out.size() + static_cast<std::size_t>(count);
  // Already enough room, so nothing is allocated.
  if (needed <= out.capacity()) return Ok{};
  // Only requests above 2^20 elements query physical memory; if either sysconf value is
  // non-positive the test is skipped and reserve decides.
  if (count > (std::uint64_t{1} << 20)) {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long page_size = sysconf(_SC_PAGESIZE);
    // The byte product is formed in double so that needed times sizeof(Editop) cannot overflow.
    if (pages > 0 && page_size > 0 &&
        static_cast<double>(needed) * sizeof(Editop) >
            static_cast<double>(pages) * static_cast<double>(page_size)) {
      return exhausted;
    }
  }
  // Geometric growth keeps many small expansions linear.
  out.reserve(std::max(needed, 2 * out.capacity()));
  return Ok{};
}

// Error for an opcode whose end lies before its start on the side its tag expands.
Error reversed_range(const Opcode& op) {
  return Error::value("invalid opcode " + describe(op) + ": its range ends before it starts");
}

// Appends the `count` operations of a valid opcode.
void append_expansion(const Opcode& op, std::uint64_t count, std::vector<Editop>& out) {
  // Positions step with k on the side the kind consumes and stay at the range start on the other;
  // e.g. replace (2, 4, 5, 7) gives (2, 5) and (3, 6), and remove (2, 4, 5, 5) gives (2, 5) and
  // (3, 5).
  switch (op.tag.kind()) {
    case Kind::replace:
      for (std::uint64_t k = 0; k < count; ++k) {
        out.push_back(Editop{Tag::replace(), op.src_start + k, op.dest_start + k});
      }
      break;
    case Kind::remove:
      for (std::uint64_t k = 0; k < count; ++k) {
        out.push_back(Editop{Tag::remove(), op.src_start + k, op.dest_start});
      }
      break;
    case Kind::insert:
      for (std::uint64_t k = 0; k < count; ++k) {
        out.push_back(Editop{Tag::insert(), op.src_start, op.dest_start + k});
      }
      break;
    case Kind::equal:
    case Kind::other:
      break;
  }
}

}  // namespace

// src and dest form a cursor that only moves forward, so the editops must be sorted and each must
// sit exactly on the cursor once any gap before it is filled.
Result<std::vector<Opcode>> editops_to_opcodes(std::span<const Editop> ops, std::uint64_t src_len,
                                               std::uint64_t dest_len) {
  std::vector<Opcode> out;
  out.reserve(2 * ops.size() + 1);  // per editop at most a run and the equal stretch before it
  std::uint64_t src = 0;
  std::uint64_t dest = 0;
  std::size_t i = 0;
  while (i < ops.size()) {
    const Editop& op = ops[i];
    // Either side ahead of the cursor means an unchanged stretch: it is emitted with the default
    // tag and the cursor jumps to the operation.
    if (op.src_pos > src || op.dest_pos > dest) {
      out.push_back(Opcode{Tag(), src, op.src_pos, dest, op.dest_pos});
      src = op.src_pos;
      dest = op.dest_pos;
    }
    // After the jump the operation must sit on the cursor; one behind it means the list is
    // unsorted or overlapping, e.g. a second remove at a source position already passed.
    if (op.src_pos != src || op.dest_pos != dest) {
      return Error::value("editops out of order: operation " + std::to_string(i) + " " +
                          describe(op) + " lies behind the position (" + std::to_string(src) +
                          ", " + std::to_string(dest) + ") reached before it");
    }
    const std::uint64_t s0 = src;
    const std::uint64_t d0 = dest;
    // Gathers consecutive editops of one tag, each starting where the previous one left the
    // cursor; e.g. replaces at (0,0), (1,1), (2,2) become one replace (0, 3, 0, 3). For tags that
    // don't move the cursor, this takes in every such editop at that position.
    while (i < ops.size() && ops[i].tag == op.tag && ops[i].src_pos == src &&
           ops[i].dest_pos == dest) {
      advance(op.tag.kind(), src, dest);
      ++i;
    }
    // Joins the run to the previous opcode when that has the same tag and ends exactly where the
    // run starts, e.g. editops tagged like a gap that directly follows it.
    if (!out.empty() && out.back().tag == op.tag && out.back().src_end == s0 &&
        out.back().dest_end == d0) {
      out.back().src_end = src;
      out.back().dest_end = dest;
    } else {
      out.push_back(Opcode{op.tag, s0, src, d0, dest});
    }
  }
  // Whatever lies past the last operation on either side becomes a final default-tagged opcode up
  // to the given lengths.
  if (src < src_len || dest < dest_len) out.push_back(Opcode{Tag(), src, src_len, dest, dest_len});
  // Long runs leave most of the room unused.
  if (out.capacity() > 2 * out.size() + 64) out.shrink_to_fit();
  return out;
}

// Validates, then reserves before appending, so a reversed or unaffordable range fails and leaves
// out as it was.
Status expand_opcode(const Opcode& op, std::vector<Editop>& out) {
  std::uint64_t count = 0;
  if (!expanded_size(op, count)) return reversed_range(op);
  if (count == 0) return Ok{};
  if (Status status = reserve_editops(out, count); !status) return status;
  append_expansion(op, count, out);
  return Ok{};
}

Result<std::vector<Editop>> opcodes_to_editops(std::span<const Opcode> ops) {
  // The first pass validates every opcode and sums the counts, saturating at the uint64 maximum,
  // so an enormous total is refused by reserve_editops rather than wrapping to a small one.
  std::uint64_t total = 0;
  for (const Opcode& op : ops) {
    std::uint64_t count = 0;
    if (!expanded_size(op, count)) return reversed_range(op);
    total = count > std::numeric_limits<std::uint64_t>::max() - total
                ? std::numeric_limits<std::uint64_t>::max()
                : total + count;
  }
  std::vector<Editop> out;
  // One reservation for the whole result, so the appends below never reallocate.
  if (Status status = reserve_editops(out, total); !status) return std::move(status).error();
  for (const Opcode& op : ops) {
    std::uint64_t count = 0;
    // Every opcode has already passed validation, so only the count is needed here.
    expanded_size(op, count);
    append_expansion(op, count, out);
  }
  return out;
}

// A merge keeps the last opcode's starts and takes op's ends, so it relies on op beginning where
// the last one stops.
void push_opcode(std::vector<Opcode>& out, const Opcode& op) {
  if (!out.empty() && out.back().tag == op.tag) {
    out.back().src_end = op.src_end;
    out.back().dest_end = op.dest_end;
  } else {
    out.push_back(op);
  }
}

// Rebuilds the list so that equal stretches fill the gaps between opcodes and after the last one,
// and neighbours of one tag merge; the cursor always holds the ends of the last opcode pushed.
std::vector<Opcode> normalize_opcodes(std::span<const Opcode> ops, std::uint64_t src_len,
                                      std::uint64_t dest_len) {
  std::vector<Opcode> out;
  out.reserve(ops.size() + 1);
  std::uint64_t src = 0;
  std::uint64_t dest = 0;
  // Differences wrap around: a side whose start lies behind the cursor gives
  // a huge difference, and the other side decides.
  for (const Opcode& op : ops) {
    if (op.src_start > src || op.dest_start > dest) {
      // E.g. cursor (2, 3) and an opcode starting at (5, 4) give n = min(3, 1) = 1, so the equal
      // stretch is (2, 3, 3, 4).
      const std::uint64_t n = std::min(op.src_start - src, op.dest_start - dest);
      if (n > 0) {
        // The last opcode ends at the cursor, so an equal opcode there simply grows over the gap.
        if (!out.empty() && out.back().tag.kind() == Kind::equal) {
          out.back().src_end = src + n;
          out.back().dest_end = dest + n;
        } else {
          out.push_back(Opcode{Tag(), src, src + n, dest, dest + n});
        }
      }
    }
    // Merging here joins, e.g., two adjacent replaces into one opcode.
    push_opcode(out, op);
    src = op.src_end;
    dest = op.dest_end;
  }
  if (src < src_len || dest < dest_len) {
    // Only the part both sides can cover becomes an equal stretch; e.g. cursor (4, 4) with lengths
    // 6 and 5 gives n = 1 and the equal (4, 5, 4, 5).
    const std::uint64_t n = std::min(src_len - src, dest_len - dest);
    if (n > 0) push_opcode(out, Opcode{Tag(), src, src + n, dest, dest + n});
  }
  return out;
}

// Matching blocks are (source start, destination start, length) triples: the stretches the cursor
// passes on both sides at once between operations.
std::vector<MatchingBlock> matching_blocks(const EditopList& list) {
  std::vector<MatchingBlock> out;
  std::uint64_t src = 0;
  std::uint64_t dest = 0;
  for (const Editop& op : list.ops) {
    // A block needs both sides to advance; a gap on only one side is covered by the operation
    // itself.
    if (op.src_pos > src && op.dest_pos > dest) {
      const std::uint64_t n = std::min(op.src_pos - src, op.dest_pos - dest);
      if (n > 0) out.push_back(MatchingBlock{src, dest, n});
    }
    // The operation's own position first: an insertion or deletion also
    // passes the stretch before it on the other side.
    src = op.src_pos;
    dest = op.dest_pos;
    advance(op.tag.kind(), src, dest);
  }
  // E.g. lengths 3 and 3 with one replace at (1, 1) give blocks (0, 0, 1), (2, 2, 1) and the
  // closing (3, 3, 0).
  if (src < list.src_len && dest < list.dest_len) {
    out.push_back(MatchingBlock{src, dest, std::min(list.src_len - src, list.dest_len - dest)});
  }
  // A zero-length block at both lengths always closes the list, even when there are no operations.
  out.push_back(MatchingBlock{list.src_len, list.dest_len, 0});
  return out;
}

// Each equal opcode adds its stretch, cut to the shorter of its two ranges; every other tag is
// skipped.
std::vector<MatchingBlock> matching_blocks(const OpcodeList& list) {
  std::vector<MatchingBlock> out;
  for (const Opcode& op : list.ops) {
    if (op.tag.kind() != Kind::equal) continue;
    const std::uint64_t n = std::min(op.src_end - op.src_start, op.dest_end - op.dest_start);
    if (n > 0) out.push_back(MatchingBlock{op.src_start, op.dest_start, n});
  }
  out.push_back(MatchingBlock{list.src_len, list.dest_len, 0});
  return out;
}

namespace {

// Turning the destination back into the source swaps inserting and deleting; replace, equal and
// other tags carry over unchanged.
Tag inverse_tag(const Tag& tag) {
  switch (tag.kind()) {
    case Kind::insert:
      return Tag::remove();
    case Kind::remove:
      return Tag::insert();
    default:
      return tag;
  }
}

}  // namespace

// A copy turned round in place: only insertions and deletions change tag.
EditopList inverse(const EditopList& list) {
  // The lengths swap along with each position, so the result turns the destination into the
  // source.
  EditopList out{list.ops, list.dest_len, list.src_len};
  for (Editop& op : out.ops) {
    std::swap(op.src_pos, op.dest_pos);
    if (op.tag.kind() == Kind::insert || op.tag.kind() == Kind::remove)
      op.tag = inverse_tag(op.tag);
  }
  return out;
}

OpcodeList inverse(const OpcodeList& list) {
  // Starts and ends swap side, e.g. a remove (2, 4, 5, 5) becomes an insert (5, 5, 2, 4).
  OpcodeList out{list.ops, list.dest_len, list.src_len};
  for (Opcode& op : out.ops) {
    std::swap(op.src_start, op.dest_start);
    std::swap(op.src_end, op.dest_end);
    if (op.tag.kind() == Kind::insert || op.tag.kind() == Kind::remove)
      op.tag = inverse_tag(op.tag);
  }
  return out;
}

namespace {

// An editop as a hash key, viewing the tag text of the list it comes from.
struct EditopKey {
  Kind kind;
  // Tag text is kept only for the other kind, so tags of the known kinds compare by kind alone;
  // the view points into the editop's tag, so the key must not outlive it.
  std::string_view other;
  std::uint64_t src_pos;
  std::uint64_t dest_pos;

  explicit EditopKey(const Editop& op)
      : kind(op.tag.kind()),
        other(kind == Kind::other ? op.tag.text() : std::string_view{}),
        src_pos(op.src_pos),
        dest_pos(op.dest_pos) {}

  friend bool operator==(const EditopKey&, const EditopKey&) = default;
  template <class H>
  friend H AbslHashValue(H h, const EditopKey& key) {
    // Hashes exactly the members that operator== compares, which the hash map requires.
    return H::combine(std::move(h), key.kind, key.other, key.src_pos, key.dest_pos);
  }
};

}  // namespace

EditopList remove_subsequence(const EditopList& list, std::span<const Editop> other) {
  // Removing, for each operation of `other` in turn, the first equal one
  // still present takes away exactly the first k occurrences of a value
  // that `other` holds k times, so counts suffice.
  absl::flat_hash_map<EditopKey, std::size_t> pending;
  pending.reserve(other.size());
  // One count per distinct operation; e.g. other = [A, A] leaves A pending twice.
  for (const Editop& op : other) ++pending[EditopKey(op)];
  EditopList out{{}, list.src_len, list.dest_len};
  out.ops.reserve(list.ops.size());
  // E.g. list [A, B, A] and other [A] give [B, A]; operations of other that list lacks are
  // ignored.
  for (const Editop& op : list.ops) {
    // Once every pending count is used up, the rest is copied without hashing.
    if (!pending.empty()) {
      const auto it = pending.find(EditopKey(op));
      if (it != pending.end()) {
        // Erasing a spent entry lets the map become empty.
        if (--it->second == 0) pending.erase(it);
        continue;
      }
    }
    out.ops.push_back(op);
  }
  return out;
}

// --- applying a script --------------------------------------------------------

namespace {

frame::Error outside(const char* what, std::uint64_t position, std::uint64_t size) {
  return frame::Error::value(std::string(what) + " position " + std::to_string(position) +
                             " lies outside a sequence of length " + std::to_string(size));
}

frame::Error unknown_tag(std::string_view tag) {
  return frame::Error::value("cannot apply an operation tagged '" + std::string(tag) + "'");
}

}  // namespace

// Each piece is a range of the source (false) or the destination (true), in output order: source
// stretches between operations are copied, removed elements are skipped, and inserted or replacing
// elements come from the destination.
Result<std::vector<Piece>> apply_pieces(std::span<const Editop> ops, std::uint64_t source_size,
                                        std::uint64_t dest_size) {
  std::vector<Piece> pieces;
  std::uint64_t at = 0;  // the next source element not yet taken or dropped
  for (const Editop& op : ops) {
    const Tag::Kind kind = op.tag.kind();
    // Equal editops change nothing and are skipped without any checks.
    if (kind == Tag::Kind::equal) continue;
    if (kind == Tag::Kind::other) return unknown_tag(op.tag.text());
    // A consuming operation moves at past its element, so a second one at the same position fails,
    // while several inserts at one position pass.
    if (op.src_pos < at) {
      return frame::Error::value("editops must be in source order to be applied");
    }
    const bool consumes = kind != Tag::Kind::insert;
    // An insert may sit at source_size, adding after the last element; an operation that consumes
    // one needs an element at its position.
    if (consumes ? op.src_pos >= source_size : op.src_pos > source_size) {
      return outside("source", op.src_pos, source_size);
    }
    if (kind != Tag::Kind::remove && op.dest_pos >= dest_size) {
      return outside("destination", op.dest_pos, dest_size);
    }
    // E.g. source size 4 with a replace at (1, 0) and an insert at (3, 2) gives source [0, 1),
    // destination [0, 1), source [2, 3), destination [2, 3) and finally source [3, 4).
    if (op.src_pos > at) pieces.push_back(Piece{false, at, op.src_pos});
    if (kind != Tag::Kind::remove) pieces.push_back(Piece{true, op.dest_pos, op.dest_pos + 1});
    at = op.src_pos + (consumes ? 1 : 0);
  }
  if (at < source_size) pieces.push_back(Piece{false, at, source_size});
  return pieces;
}

// Opcodes become pieces one by one in the given order, with no check that they cover either
// sequence in order: equal copies its source range, replace and insert copy their destination
// range, and remove adds nothing.
Result<std::vector<Piece>> apply_pieces(std::span<const Opcode> ops, std::uint64_t source_size,
                                        std::uint64_t dest_size) {
  std::vector<Piece> pieces;
  for (const Opcode& op : ops) {
    const Tag::Kind kind = op.tag.kind();
    if (kind == Tag::Kind::other) return unknown_tag(op.tag.text());
    if (kind == Tag::Kind::remove) continue;
    const bool from_dest = kind != Tag::Kind::equal;
    const std::uint64_t start = from_dest ? op.dest_start : op.src_start;
    const std::uint64_t end = from_dest ? op.dest_end : op.src_end;
    const std::uint64_t size = from_dest ? dest_size : source_size;
    const char* side = from_dest ? "destination" : "source";
    if (end < start) {
      return frame::Error::value(std::string("an opcode's ") + side +
                                 " range ends before it starts");
    }
    // The start is at most the end here, so checking the end covers the whole range.
    if (end > size) return outside(side, end, size);
    if (end > start) pieces.push_back(Piece{from_dest, start, end});
  }
  return pieces;
}

}  // namespace vantomir::editops
