// Conversions between the three forms of an alignment (editops, opcodes,
// matching blocks) and the rewrites of a script (inversion, removal of a
// sub-list).  Plain values in, plain values out.
//
// Scripts built by hand need not be well formed.  Every conversion makes one
// pass over its input and so always ends; the two places where a malformed
// list has no sensible reading are refused with ValueError:
//  - editops_to_opcodes, at an operation that lies at or behind the position
//    already reached on both sides without lying exactly at it (a repeated
//    "insert" or "delete" at one place, or a step backwards): it could not be
//    merged into any range and the conversion would make no progress;
//  - opcode expansion, at a "replace" or "delete" whose source range ends
//    before it starts, or an "insert" whose destination range does.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "editops/values.hpp"
#include "frame/error.hpp"

namespace vantomir::editops {

using frame::Result;
using frame::Status;

// Editops into opcodes covering both sequences, equal stretches filled in.
Result<std::vector<Opcode>> editops_to_opcodes(std::span<const Editop> ops, std::uint64_t src_len,
                                               std::uint64_t dest_len);

// Appends the single operations of one opcode ("equal" and unknown tags have
// none).
Status expand_opcode(const Opcode& op, std::vector<Editop>& out);
Result<std::vector<Editop>> opcodes_to_editops(std::span<const Opcode> ops);

// The append rule of normalisation: a new opcode with the tag of the last
// one extends it, whether or not the two touch.
void push_opcode(std::vector<Opcode>& out, const Opcode& op);

// Fills in the equal stretches between and after a list of (changed)
// opcodes and merges neighbours of one tag; a complete list comes back as
// it is.
std::vector<Opcode> normalize_opcodes(std::span<const Opcode> ops, std::uint64_t src_len,
                                      std::uint64_t dest_len);

// The common stretches, ending with the block (src_len, dest_len, 0).
std::vector<MatchingBlock> matching_blocks(const EditopList& list);
std::vector<MatchingBlock> matching_blocks(const OpcodeList& list);

// The script from the destination back to the source.
EditopList inverse(const EditopList& list);
OpcodeList inverse(const OpcodeList& list);

// `list` without `other`: each operation of `other` removes the first equal
// operation still present.  Positions and lengths stay as they are.
EditopList remove_subsequence(const EditopList& list, std::span<const Editop> other);

// A stretch [start, end) of the source or of the destination; applying a
// script to a pair of sequences concatenates its pieces in order.
struct Piece {
  bool from_dest = false;
  std::uint64_t start = 0;
  std::uint64_t end = 0;
};

// The pieces that turn a source of `source_size` elements into the
// destination, taking the new elements from a destination of `dest_size`.
// Editops must come in source order (ValueError otherwise); a position
// outside the two sequences or an unknown tag raises ValueError.
Result<std::vector<Piece>> apply_pieces(std::span<const Editop> ops, std::uint64_t source_size,
                                        std::uint64_t dest_size);
Result<std::vector<Piece>> apply_pieces(std::span<const Opcode> ops, std::uint64_t source_size,
                                        std::uint64_t dest_size);

}  // namespace vantomir::editops
