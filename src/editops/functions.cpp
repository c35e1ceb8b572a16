// levenshtein_, hamming_, indel_ and lcs_seq_ `editops` and `opcodes`: an
// optimal script between two sequences, as single operations or as ranges.
// Unlike the metric functions they have no neutral answer for a missing
// input and raise instead.
#include "editops/functions.hpp"

#include <algorithm>
#include <cstdint>
#include <span>
#include <utility>

#include "algorithms/edit_trace.hpp"
#include "algorithms/hamming.hpp"
#include "algorithms/lcs_trace.hpp"
#include "algorithms/levenshtein_trace.hpp"
#include "editops/conversions.hpp"
#include "editops/records.hpp"
#include "editops/values.hpp"
#include "frame/convert.hpp"
#include "frame/error.hpp"
#include "frame/fixed_string.hpp"
#include "frame/function.hpp"
#include "types/seq.hpp"

namespace vantomir::editops {
namespace {

using algorithms::EditKind;
using frame::Error;
using frame::FixedString;
using frame::Object;
using frame::OptionalObject;
using frame::Ref;
using frame::Result;
using frame::Status;

Tag tag_of(EditKind kind) {
  switch (kind) {
    case EditKind::replace:
      return Tag::replace();
    case EditKind::insert:
      return Tag::insert();
    case EditKind::remove:
      break;
  }
  return Tag::remove();
}

// Missing values are refused before the processor runs; `script(a, b, ops)`
// fills the operations for the two sequences in their common width.
template <class Script>
Result<EditopList> run_script(Object s1, Object s2, OptionalObject processor, Script&& script) {
  if (types::is_none(s1.ptr) || types::is_none(s2.ptr)) {
    return Error::type(frame::kExpectedSequence);
  }
  types::Processed processed;
  if (Status status = types::get_processed_args(s1.ptr, s2.ptr, processor.ptr, processed);
      !status) {
    return std::move(status).error();
  }
  types::Seq a;
  if (Status status = types::extract_single(processed.first, a); !status) {
    return std::move(status).error();
  }
  types::Seq b;
  if (Status status = types::extract_single(processed.second, b); !status) {
    return std::move(status).error();
  }
  EditopList list{{}, a.size(), b.size()};
  Status status =
      types::with_common_width(a, b, [&](auto x, auto y) { return script(x, y, list.ops); });
  if (!status) return std::move(status).error();
  return list;
}

Result<Ref> as_opcodes(EditopList list) {
  OpcodeList out{VANTOMIR_TRY(editops_to_opcodes(list.ops, list.src_len, list.dest_len)),
                 list.src_len, list.dest_len};
  return make_opcodes(std::move(out));
}

// The operations a trace emits, as plain values: a vector of them grows
// without constructing and destroying tags.
struct Step {
  EditKind kind;
  std::size_t src_pos;
  std::size_t dest_pos;
};

// Room for `bound` steps at most: all of it for short inputs, so that they
// allocate once; long ones grow as they go.
std::vector<Step> step_buffer(std::size_t bound) {
  std::vector<Step> steps;
  steps.reserve(std::min<std::size_t>(bound, 1024));
  return steps;
}

// Editops from steps given from the last to the first (as the backtraces
// give them), written in place into a script of the right size.
void fill_reversed(const std::vector<Step>& steps, std::vector<Editop>& ops) {
  ops.resize(steps.size());
  const std::size_t n = steps.size();
  for (std::size_t k = 0; k < n; ++k) {
    const Step& step = steps[n - 1 - k];
    ops[k].tag = tag_of(step.kind);
    ops[k].src_pos = step.src_pos;
    ops[k].dest_pos = step.dest_pos;
  }
}

template <class T>
Status levenshtein_script(std::span<const T> a, std::span<const T> b, std::vector<Editop>& ops) {
  std::vector<Step> steps = step_buffer(std::max(a.size(), b.size()));
  algorithms::levenshtein_trace(a, b, [&](EditKind kind, std::size_t i, std::size_t j) {
    steps.push_back(Step{kind, i, j});
  });
  fill_reversed(steps, ops);
  return frame::Ok{};
}

template <class T>
Status indel_script(std::span<const T> a, std::span<const T> b, std::vector<Editop>& ops) {
  std::vector<Step> steps = step_buffer(a.size() + b.size());
  algorithms::lcs_trace(a, b, [&](EditKind kind, std::size_t i, std::size_t j) {
    steps.push_back(Step{kind, i, j});
  });
  fill_reversed(steps, ops);
  return frame::Ok{};
}

struct Levenshtein {
  static Result<EditopList> script(Object s1, Object s2, OptionalObject processor) {
    return run_script(s1, s2, processor, [](auto a, auto b, std::vector<Editop>& ops) {
      return levenshtein_script(a, b, ops);
    });
  }
  static Result<Ref> editops(Object s1, Object s2, OptionalObject processor) {
    return make_editops(VANTOMIR_TRY(script(s1, s2, processor)));
  }
  static Result<Ref> opcodes(Object s1, Object s2, OptionalObject processor) {
    return as_opcodes(VANTOMIR_TRY(script(s1, s2, processor)));
  }
};

struct Indel {
  static Result<EditopList> script(Object s1, Object s2, OptionalObject processor) {
    return run_script(s1, s2, processor, [](auto a, auto b, std::vector<Editop>& ops) {
      return indel_script(a, b, ops);
    });
  }
  static Result<Ref> editops(Object s1, Object s2, OptionalObject processor) {
    return make_editops(VANTOMIR_TRY(script(s1, s2, processor)));
  }
  static Result<Ref> opcodes(Object s1, Object s2, OptionalObject processor) {
    return as_opcodes(VANTOMIR_TRY(script(s1, s2, processor)));
  }
};

struct Hamming {
  static Result<EditopList> script(Object s1, Object s2, bool pad, OptionalObject processor) {
    return run_script(s1, s2, processor, [pad](auto a, auto b, std::vector<Editop>& ops) -> Status {
      if (!pad && a.size() != b.size()) return Error::value("Sequences are not the same length.");
      // The distance is the script's length: it is written in place.
      ops.resize(algorithms::hamming_distance(a, b));
      std::size_t k = 0;
      algorithms::hamming_trace(a, b, [&](EditKind kind, std::size_t i, std::size_t j) {
        Editop& op = ops[k++];
        op.tag = tag_of(kind);
        op.src_pos = i;
        op.dest_pos = j;
      });
      return frame::Ok{};
    });
  }
  static Result<Ref> editops(Object s1, Object s2, bool pad, OptionalObject processor) {
    return make_editops(VANTOMIR_TRY(script(s1, s2, pad, processor)));
  }
  static Result<Ref> opcodes(Object s1, Object s2, bool pad, OptionalObject processor) {
    return as_opcodes(VANTOMIR_TRY(script(s1, s2, pad, processor)));
  }
};

template <class Metric, FixedString Name, FixedString Extra>
std::array<PyMethodDef*, 2> pair() {
  static constexpr auto kEditops = Name + "_editops(s1, s2, *, " + Extra + "processor=None)";
  static constexpr auto kOpcodes = Name + "_opcodes(s1, s2, *, " + Extra + "processor=None)";
  return {frame::function_def<kEditops, &Metric::editops>(),
          frame::function_def<kOpcodes, &Metric::opcodes>()};
}

}  // namespace

std::array<PyMethodDef*, 2> levenshtein_script_functions() {
  return pair<Levenshtein, FixedString("levenshtein"), FixedString("")>();
}
std::array<PyMethodDef*, 2> hamming_script_functions() {
  return pair<Hamming, FixedString("hamming"), FixedString("pad=True, ")>();
}
std::array<PyMethodDef*, 2> indel_script_functions() {
  return pair<Indel, FixedString("indel"), FixedString("")>();
}
std::array<PyMethodDef*, 2> lcs_seq_script_functions() {
  return pair<Indel, FixedString("lcs_seq"), FixedString("")>();
}

}  // namespace vantomir::editops
