/*
 * Prepares each array element's text for a scored join: either the raw text or the default_process
 * mapping. It records whether each text is usable and ASCII, and stores the decoded code points of
 * non-ASCII texts end to end. default_process_utf8 maps ASCII text in one pass and all other text
 * through ICU. The constructor calls it once per element and reuses one output buffer.
 */
#include "join/processed_texts.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <limits>
#include <new>

#include "search/tokenise.hpp"

namespace vantomir::join {

namespace {

bool is_ascii(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

}  // namespace

// The same mapping as the module's default_process: ASCII in place, other
// text through ICU's full lower-casing of the whole mapped text.
void default_process_utf8(std::string_view text, std::string& out) {
  // Cleared first, because callers reuse one buffer across texts.
  out.clear();
  if (is_ascii(text)) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    const auto alnum = [&](std::size_t i) {
      return search::tokenise_detail::ascii_alnum(static_cast<unsigned char>(text[i]));
    };
    while (begin < end && !alnum(begin)) ++begin;
    while (end > begin && !alnum(end - 1)) --end;
    // Every non-alphanumeric byte becomes a space, so trimming such bytes first is the same as
    // trimming spaces afterwards. For example, "  Hi, Bo! " keeps bytes 2 to 7 and gives "hi  bo".
    out.reserve(end - begin);
    for (std::size_t i = begin; i < end; ++i) {
      char c = text[i];
      if (!alnum(i)) {
        c = ' ';
      } else if (c >= 'A' && c <= 'Z') {
        c = static_cast<char>(c + 32);
      }
      out.push_back(c);
    }
    return;
  }
  // Texts too long for ICU's int32_t indexing are refused; half the limit leaves room for
  // lower-casing to lengthen the text.
  if (text.size() > static_cast<std::size_t>(std::numeric_limits<int32_t>::max() / 2)) {
    throw std::bad_alloc();
  }
  std::vector<std::uint32_t> points;
  decode_code_points(text, points);
  icu::UnicodeString mapped;
  for (const std::uint32_t c : points) {
    const auto code = static_cast<UChar32>(c);
    const bool keep = c < 0x80 ? search::tokenise_detail::ascii_alnum(static_cast<unsigned char>(c))
                               : search::tokenise_detail::is_term_char(c);
    mapped.append(keep ? code : UChar32{' '});
  }
  // The root locale keeps the result independent of the process's default locale.
  mapped.toLower(icu::Locale::getRoot());
  // Trimmed of white space on both ends, as default_process does.
  int32_t begin = 0;
  int32_t end = mapped.length();
  // Steps by UTF-16 length so a surrogate pair is skipped whole, from either end.
  while (begin < end && u_isUWhiteSpace(mapped.char32At(begin))) {
    begin += U16_LENGTH(mapped.char32At(begin));
  }
  while (end > begin) {
    const UChar32 last = mapped.char32At(end - 1);
    if (!u_isUWhiteSpace(last)) break;
    end -= U16_LENGTH(last);
  }
  mapped.tempSubStringBetween(begin, end).toUTF8String(out);
}

ProcessedTexts::ProcessedTexts(const JoinArray& array, bool process) {
  const std::size_t n = array.size();
  usable_.resize(n, 0);
  ascii_.resize(n, 1);
  point_ends_.resize(n, 0);
  texts_.reserve(n, 0);
  std::string processed;
  std::vector<std::uint32_t> points;
  for (std::size_t i = 0; i < n; ++i) {
    std::string_view text;
    if (array.has_text(i)) {
      if (process) {
        default_process_utf8(array.text(i), processed);
        text = processed;
      } else {
        text = array.text(i);
      }
    }
    texts_.push_back(text);
    // A text of only punctuation or spaces becomes empty and counts as unusable.
    usable_[i] = !text.empty();
    ascii_[i] = is_ascii(text);
    // An ASCII text adds no points, so its range in points_ is empty.
    if (!ascii_[i]) {
      decode_code_points(text, points);
      points_.insert(points_.end(), points.begin(), points.end());
    }
    point_ends_[i] = points_.size();
  }
}

}  // namespace vantomir::join
