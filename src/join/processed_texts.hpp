// The texts of one array as a scored join compares them: each optionally
// run through default_process (letters and digits kept, everything else a
// space, lower-cased, trimmed), with the code points of non-ASCII texts
// decoded once for the scorers and the character n-grams.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "join/join_array.hpp"
#include "search/text_store.hpp"
#include "search/tokenise.hpp"

namespace vantomir::join {

// default_process of UTF-8 text, written to `out` as UTF-8.
void default_process_utf8(std::string_view text, std::string& out);

// Decodes UTF-8 into code points (ill-formed bytes read as U+FFFD).
using search::tokenise_detail::decode_code_points;

class ProcessedTexts {
 public:
  ProcessedTexts(const JoinArray& array, bool process);

  // True when element i has a text that is not empty once processed: only
  // such texts take part in a scored join's text channel.
  bool usable(std::size_t i) const { return usable_[i] != 0; }
  bool ascii(std::size_t i) const { return ascii_[i] != 0; }
  std::string_view text(std::size_t i) const { return texts_[i]; }
  // The code points of a non-ASCII text (empty for ASCII ones).
  std::span<const std::uint32_t> code_points(std::size_t i) const {
    const std::size_t begin = i == 0 ? 0 : point_ends_[i - 1];
    return std::span<const std::uint32_t>(points_).subspan(begin, point_ends_[i] - begin);
  }
  std::size_t size() const { return usable_.size(); }

 private:
  search::TextStore texts_;
  std::vector<std::uint8_t> usable_;
  std::vector<std::uint8_t> ascii_;
  std::vector<std::uint64_t> point_ends_;
  std::vector<std::uint32_t> points_;
};

}  // namespace vantomir::join
