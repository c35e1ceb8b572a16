// Reading edit scripts back against the sequences they relate: applying
// editops and opcodes the plain way, and the invariants of matching blocks.
#pragma once

#include <span>
#include <vector>

#include "editops/values.hpp"
#include "harness_common.hpp"

namespace fuzzing {

using vantomir::editops::Editop;
using vantomir::editops::MatchingBlock;
using vantomir::editops::Opcode;
using Kind = vantomir::editops::Tag::Kind;

// Applies editops (in order) to `a`; false when they do not describe a
// walk through both sequences that ends in `b`.
template <class T>
bool apply_editops(std::span<const Editop> ops, std::span<const T> a, std::span<const T> b) {
  std::vector<T> out;
  std::size_t src = 0;
  for (const Editop& op : ops) {
    if (op.src_pos < src || op.src_pos > a.size()) return false;
    for (; src < op.src_pos; ++src) out.push_back(a[src]);
    if (out.size() != op.dest_pos) return false;
    switch (op.tag.kind()) {
      case Kind::replace:
        if (op.src_pos >= a.size() || op.dest_pos >= b.size()) return false;
        out.push_back(b[op.dest_pos]);
        ++src;
        break;
      case Kind::insert:
        if (op.dest_pos >= b.size()) return false;
        out.push_back(b[op.dest_pos]);
        break;
      case Kind::remove:
        if (op.src_pos >= a.size()) return false;
        ++src;
        break;
      default:
        return false;
    }
  }
  for (; src < a.size(); ++src) out.push_back(a[src]);
  return std::equal(out.begin(), out.end(), b.begin(), b.end());
}

// Opcodes must tile both sequences in order; equal ranges must hold equal
// elements and the others rewrite `a` into `b`.
template <class T>
bool apply_opcodes(std::span<const Opcode> ops, std::span<const T> a, std::span<const T> b) {
  std::size_t src = 0, dest = 0;
  for (const Opcode& op : ops) {
    if (op.src_start != src || op.dest_start != dest) return false;
    if (op.src_end < op.src_start || op.dest_end < op.dest_start) return false;
    if (op.src_end > a.size() || op.dest_end > b.size()) return false;
    const std::size_t ns = op.src_end - op.src_start, nd = op.dest_end - op.dest_start;
    switch (op.tag.kind()) {
      case Kind::equal:
        if (ns != nd || ns == 0) return false;
        for (std::size_t k = 0; k < ns; ++k)
          if (a[op.src_start + k] != b[op.dest_start + k]) return false;
        break;
      case Kind::replace:
        if (ns != nd || ns == 0) return false;
        break;
      case Kind::insert:
        if (ns != 0 || nd == 0) return false;
        break;
      case Kind::remove:
        if (nd != 0 || ns == 0) return false;
        break;
      default:
        return false;
    }
    src = op.src_end;
    dest = op.dest_end;
  }
  return src == a.size() && dest == b.size();
}

// Blocks in order, each a common stretch, ending with (|a|, |b|, 0);
// returns the number of elements they cover, or -1.
template <class T>
long long check_blocks(std::span<const MatchingBlock> blocks, std::span<const T> a,
                       std::span<const T> b) {
  if (blocks.empty()) return -1;
  const MatchingBlock& last = blocks.back();
  if (last.a != a.size() || last.b != b.size() || last.size != 0) return -1;
  std::size_t next_a = 0, next_b = 0;
  long long covered = 0;
  for (std::size_t k = 0; k + 1 < blocks.size(); ++k) {
    const MatchingBlock& m = blocks[k];
    if (m.size == 0 || m.a < next_a || m.b < next_b) return -1;
    if (m.a + m.size > a.size() || m.b + m.size > b.size()) return -1;
    for (std::size_t i = 0; i < m.size; ++i)
      if (a[m.a + i] != b[m.b + i]) return -1;
    next_a = m.a + m.size;
    next_b = m.b + m.size;
    covered += static_cast<long long>(m.size);
  }
  return covered;
}

}  // namespace fuzzing
