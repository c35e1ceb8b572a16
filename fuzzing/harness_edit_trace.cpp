// Edit-script backtraces (Levenshtein and Indel) and their conversions: a
// script must rewrite the first sequence into the second with as many
// operations as the distance the textbook table gives, and survive the
// trips to opcodes, matching blocks and back.  The column store is also run
// with a tiny memory budget (checkpoints and recomputed segments) and a band
// as narrow as its documented lower limit.
#include "algorithms/lcs_trace.hpp"
#include "algorithms/levenshtein_trace.hpp"
#include "editops/conversions.hpp"
#include "editops_check.hpp"
#include "harness_common.hpp"

using namespace vantomir;
using namespace vantomir::algorithms;
using namespace fuzzing;
using editops::EditopList;
using editops::OpcodeList;
using editops::Tag;

namespace {

struct Recorder {
  std::vector<Editop> reversed;
  void operator()(EditKind kind, std::size_t i, std::size_t j) {
    const Tag tag = kind == EditKind::replace  ? Tag::replace()
                    : kind == EditKind::insert ? Tag::insert()
                                               : Tag::remove();
    reversed.push_back(Editop{tag, i, j});
  }
  std::vector<Editop> script() const { return {reversed.rbegin(), reversed.rend()}; }
};

// The backtraces of the kernel, with the column store's band and budget
// chosen here.
template <class T>
std::vector<Editop> levenshtein_trace_with(std::span<const T> a, std::span<const T> b,
                                           std::size_t band, std::size_t budget) {
  Recorder rec;
  const std::size_t p = strip_common_affix(a, b).prefix;
  if (a.empty() || b.empty()) return {};
  using Rows = MaskRowsMulti<T>;
  using Scan = levenshtein_trace_detail::Scan<Rows, T>;
  const Rows masks(a, b);
  const Scan scan{masks, a.size()};
  ColumnTrace<Scan, T> trace(scan, b, band, budget);
  levenshtein_trace_detail::walk(
      a, b, p,
      [&](std::size_t c, std::size_t r) {
        return row_bit(trace.column(r, blocks_for_rows(c)), 2, 0, c);
      },
      [&](std::size_t c, std::size_t r) {
        return row_bit(trace.column(r, blocks_for_rows(c)), 2, 1, c);
      },
      rec);
  return rec.script();
}

template <class T>
std::vector<Editop> lcs_trace_with(std::span<const T> a, std::span<const T> b, std::size_t band,
                                   std::size_t budget) {
  Recorder rec;
  const std::size_t p = strip_common_affix(a, b).prefix;
  if (a.empty() || b.empty()) return {};
  using Rows = MaskRowsMulti<T>;
  using Scan = lcs_trace_detail::Scan<Rows, T>;
  const Rows masks(a, b);
  const Scan scan{masks, a.size()};
  ColumnTrace<Scan, T> trace(scan, b, band, budget);
  lcs_trace_detail::walk(
      a, b, p,
      [&](std::size_t c, std::size_t r) {
        return row_bit(trace.column(r, blocks_for_rows(c)), 1, 0, c);
      },
      rec);
  return rec.script();
}

template <class T>
void check_script(const std::vector<Editop>& ops, std::span<const T> a, std::span<const T> b,
                  std::uint64_t distance, bool indel_only, const char* what) {
  check(ops.size() == distance, what);
  check(apply_editops<T>(ops, a, b), what);
  if (indel_only) {
    for (const Editop& op : ops) check(op.tag.kind() != Kind::replace, what);
  }

  // Editops -> opcodes -> editops is the identity; the opcodes rewrite a
  // into b and come back unchanged from normalisation.
  auto opcodes = editops::editops_to_opcodes(ops, a.size(), b.size());
  check(opcodes.ok(), "editops_to_opcodes refused a script of the kernel");
  check(apply_opcodes<T>(*opcodes, a, b), "opcodes of a script");
  auto back = editops::opcodes_to_editops(*opcodes);
  check(back.ok() && *back == ops, "opcodes back to editops");
  check(editops::normalize_opcodes(*opcodes, a.size(), b.size()) == *opcodes,
        "normalize_opcodes of a complete list");

  // Both ways to the matching blocks agree and cover the kept elements.
  const EditopList list{ops, a.size(), b.size()};
  const OpcodeList opcode_list{*opcodes, a.size(), b.size()};
  const auto blocks = editops::matching_blocks(list);
  check(blocks == editops::matching_blocks(opcode_list), "matching blocks of the two forms");
  std::uint64_t changed_src = 0;
  for (const Editop& op : ops) changed_src += op.tag.kind() != Kind::insert;
  check(check_blocks<T>(blocks, a, b) == static_cast<long long>(a.size() - changed_src),
        "matching blocks");

  // The inverse rewrites b into a, and inverting twice is the identity.
  const EditopList inv = editops::inverse(list);
  check(apply_editops<T>(inv.ops, b, a), "inverse editops");
  check(editops::inverse(inv) == list, "inverse of the inverse");
  const OpcodeList inv_opcodes = editops::inverse(opcode_list);
  check(apply_opcodes<T>(inv_opcodes.ops, b, a), "inverse opcodes");

  // Removing a script from itself leaves nothing; removing nothing, all.
  check(editops::remove_subsequence(list, ops).ops.empty(), "remove_subsequence of itself");
  check(editops::remove_subsequence(list, {}) == list, "remove_subsequence of nothing");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input in(data, size);
  const std::uint8_t mode = in.byte();
  with_pair(in, [&](auto& pair) {
    using T = typename std::decay_t<decltype(pair.a)>::value_type;
    const auto a = view(pair.a);
    const auto b = view(pair.b);
    const std::uint64_t lev = levenshtein_dp(a, b, 1, 1, 1);
    const std::uint64_t indel = a.size() + b.size() - 2 * lcs_dp(a, b);

    Recorder lev_rec;
    levenshtein_trace(a, b, lev_rec);
    check_script<T>(lev_rec.script(), a, b, lev, false, "levenshtein_trace");
    Recorder lcs_rec;
    lcs_trace(a, b, lcs_rec);
    check_script<T>(lcs_rec.script(), a, b, indel, true, "lcs_trace");

    // The column store with a small budget, and the band at its limit
    // (the middles' Indel distance plus two) or wider.
    std::span<const T> ma = a, mb = b;
    strip_common_affix(ma, mb);
    if (!ma.empty() && !mb.empty()) {
      const std::uint64_t middle_indel = ma.size() + mb.size() - 2 * lcs_dp(ma, mb);
      const std::size_t band = static_cast<std::size_t>(middle_indel) + 2 + (mode >> 4);
      const std::size_t budget = std::size_t{16} << (mode & 15);
      check(levenshtein_trace_with(a, b, band, budget) == lev_rec.script(),
            "levenshtein trace with a band and a budget");
      check(lcs_trace_with(a, b, band, budget) == lcs_rec.script(),
            "lcs trace with a band and a budget");
    }
  });
  return 0;
}
