/*
 * Exposes ScoreAlignment to Python as a record class that frame::RecordClass builds from the
 * descriptor below: its signature text, module name, five fields in tuple order, and the indexable
 * flag. score_alignment_class returns the class slot, and make_score_alignment builds an instance
 * from a C++ value.
 */
#include "distance/score_alignment.hpp"

#include <tuple>

#include "frame/fixed_string.hpp"
#include "frame/record.hpp"

namespace vantomir::distance {
namespace {

struct ScoreAlignmentRecord {
  using Value = ScoreAlignment;
  static constexpr frame::FixedString signature{
      "ScoreAlignment(score, src_start, src_end, dest_start, dest_end)"};
  static constexpr frame::FixedString module{"vantomir"};
  static constexpr std::tuple fields{&Value::score, &Value::src_start, &Value::src_end,
                                     &Value::dest_start, &Value::dest_end};
  static constexpr bool indexable = true;
};

using ScoreAlignmentClass = frame::RecordClass<ScoreAlignmentRecord>;

}  // namespace

frame::ClassSlot& score_alignment_class() { return ScoreAlignmentClass::slot(); }

frame::Result<frame::Ref> make_score_alignment(const ScoreAlignment& value) {
  return ScoreAlignmentClass::make(value);
}

}  // namespace vantomir::distance
