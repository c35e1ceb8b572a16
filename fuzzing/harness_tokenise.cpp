// Tokenisers against plain transcriptions of their rules, on arbitrary
// bytes (ill-formed UTF-8 included):
//  - the search terms (plain mode): maximal runs of letters and numbers
//    (Alphabetic, or a numeric general category), each lower-cased whole;
//    the normalised mode must give well-formed, non-empty terms;
//  - the ratio tokens: maximal runs without White_Space, their byte order,
//    sets, sort keys and set splits.
// ICU answers the property questions, as it does for the kernels.
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <set>
#include <string>

#include "fuzz/tokens.hpp"
#include "harness_common.hpp"
#include "search/tokenise.hpp"

using namespace vantomir;
using namespace fuzzing;

namespace {

// One code point of well-formed UTF-8 (Unicode table 3-7) at text[i], or
// -1 for an ill-formed byte; `length` receives the bytes used (1 when
// ill-formed).
std::int32_t decode(std::string_view text, std::size_t i, std::size_t& length) {
  // Reads past the end yield -1, which fails every range test, so a truncated sequence is
  // ill-formed.
  const auto at = [&](std::size_t k) -> int {
    return i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : -1;
  };
  const int b0 = at(0);
  length = 1;
  if (b0 < 0x80) return b0;
  const auto in = [](int v, int lo, int hi) { return v >= lo && v <= hi; };
  // lo1 and hi1 narrow the second byte: E0 and F0 exclude overlong forms, ED excludes surrogates,
  // and F4 stops at U+10FFFF; C0, C1, F5 to FF and bare continuation bytes fall through to the
  // final return -1.
  int lo1 = 0x80, hi1 = 0xBF, n = 0;
  if (in(b0, 0xC2, 0xDF)) n = 1;
  else if (b0 == 0xE0) n = 2, lo1 = 0xA0;
  else if (in(b0, 0xE1, 0xEC) || in(b0, 0xEE, 0xEF)) n = 2;
  else if (b0 == 0xED) n = 2, hi1 = 0x9F;
  else if (b0 == 0xF0) n = 3, lo1 = 0x90;
  else if (in(b0, 0xF1, 0xF3)) n = 3;
  else if (b0 == 0xF4) n = 3, hi1 = 0x8F;
  else return -1;
  if (!in(at(1), lo1, hi1)) return -1;
  for (int k = 2; k <= n; ++k)
    if (!in(at(k), 0x80, 0xBF)) return -1;
  // The lead byte keeps 5, 4 or 3 payload bits and each continuation byte adds 6; C3 A9 gives 0x03
  // << 6 | 0x29 = 0xE9.
  std::int32_t c = b0 & (n == 1 ? 0x1F : n == 2 ? 0x0F : 0x07);
  for (int k = 1; k <= n; ++k) c = (c << 6) | (at(k) & 0x3F);
  // Only a successful decode consumes more than one byte, so after an ill-formed byte the scan
  // resumes at the next one.
  length = static_cast<std::size_t>(n) + 1;
  return c;
}

bool well_formed(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    std::size_t length;
    // A single ill-formed byte makes the whole text ill-formed; empty text passes.
    if (decode(text, i, length) < 0) return false;
    i += length;
  }
  return true;
}

bool term_char(std::int32_t c) {
  // Ill-formed bytes never belong to a term.
  if (c < 0) return false;
  const auto type = u_charType(c);
  return u_hasBinaryProperty(c, UCHAR_ALPHABETIC) || type == U_DECIMAL_DIGIT_NUMBER ||
         type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

std::string lower(std::string_view piece) {
  icu::UnicodeString text = icu::UnicodeString::fromUTF8(
      icu::StringPiece(piece.data(), static_cast<std::int32_t>(piece.size())));
  // The whole run is lowered through ICU with the root locale, so a term's byte length can differ
  // from its source.
  text.toLower(icu::Locale::getRoot());
  std::string out;
  text.toUTF8String(out);
  return out;
}

// Maximal runs of code points for which `inside` holds.
template <class Inside>
std::vector<std::string_view> runs(std::string_view text, Inside inside) {
  std::vector<std::string_view> out;
  // npos marks that no run is open.
  std::size_t start = std::string_view::npos;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t length;
    const std::int32_t c = decode(text, i, length);
    // Ill-formed bytes reach inside as -1, so each predicate decides which side they fall on.
    if (inside(c)) {
      if (start == std::string_view::npos) start = i;
    } else if (start != std::string_view::npos) {
      // The run ends just before the first byte of the code point outside it.
      out.push_back(text.substr(start, i - start));
      start = std::string_view::npos;
    }
    i += length;
  }
  // A run still open at the end of the text is kept.
  if (start != std::string_view::npos) out.push_back(text.substr(start));
  return out;
}

std::vector<std::string_view> ratio_tokens(std::string_view text) {
  // Ill-formed bytes stay inside tokens, and only White_Space code points separate them, so a text
  // of spaces alone gives no tokens.
  return runs(text, [](std::int32_t c) { return c < 0 || !u_isUWhiteSpace(c); });
}

std::string join(const std::vector<std::string_view>& tokens) {
  std::string out;
  for (std::size_t k = 0; k < tokens.size(); ++k) {
    // Single spaces go between tokens and none at the ends; no tokens give an empty string.
    if (k > 0) out += ' ';
    out += tokens[k];
  }
  return out;
}

std::vector<std::string_view> as_vector(const fuzz::Tokens& tokens) {
  return {tokens.begin(), tokens.end()};
}

template <class List>
std::vector<std::string_view> as_vector_of(const List& tokens) {
  return {tokens.begin(), tokens.end()};
}

void check_search_terms(std::string_view text) {
  std::vector<std::string> expected;
  for (const std::string_view piece : runs(text, term_char)) expected.push_back(lower(piece));
  // Plain mode is compared term by term with the maximal runs, each lowered whole.
  check(search::tokenise(text, false) == expected, "plain terms");

  // Being static, the data check runs once per process.
  static const bool ready = search::normalised_mode_ready();
  check(ready, "normalised mode data");
  const auto normalised = search::tokenise(text, true);
  // Normalised terms have no reference here; they are held only to being non-empty, well-formed
  // and identical over two calls.
  for (const std::string& term : normalised) {
    check(!term.empty() && well_formed(term), "normalised terms are well-formed");
  }
  check(search::tokenise(text, true) == normalised, "normalised terms are repeatable");
}

void check_ratio_tokens(std::string_view a, std::string_view b) {
  const auto expected_a = ratio_tokens(a);
  fuzz::Tokens tokens_a = fuzz::split_tokens(a);
  check(as_vector(tokens_a) == expected_a, "split_tokens");

  auto sorted = expected_a;
  // std::sort on the views gives the byte order that sort_tokens must match.
  std::sort(sorted.begin(), sorted.end());
  fuzz::sort_tokens(tokens_a);
  check(as_vector(tokens_a) == sorted, "sort_tokens");
  check(fuzz::join_tokens(std::span<const std::string_view>(tokens_a.data(), tokens_a.size())) ==
            join(sorted),
        "join_tokens");
  // The key is built from the raw text and must equal the sorted tokens joined by single spaces.
  check(fuzz::tokens_sort_key(a) == join(sorted), "tokens_sort_key");

  // The sets drop duplicates and keep sorted order, which set_intersection and set_difference
  // require and pass on to their outputs.
  const std::set<std::string_view> set_a(expected_a.begin(), expected_a.end());
  const auto expected_b = ratio_tokens(b);
  const std::set<std::string_view> set_b(expected_b.begin(), expected_b.end());
  std::vector<std::string_view> both, only_a, only_b;
  std::set_intersection(set_a.begin(), set_a.end(), set_b.begin(), set_b.end(),
                        std::back_inserter(both));
  std::set_difference(set_a.begin(), set_a.end(), set_b.begin(), set_b.end(),
                      std::back_inserter(only_a));
  std::set_difference(set_b.begin(), set_b.end(), set_a.begin(), set_a.end(),
                      std::back_inserter(only_b));
  // tokens_a is already sorted at this point, so its duplicate-free list must equal set_a in the
  // same order.
  fuzz::remove_duplicates(tokens_a);
  check(as_vector(tokens_a) == std::vector<std::string_view>(set_a.begin(), set_a.end()),
        "remove_duplicates");
  const fuzz::TokenSplit split = fuzz::tokens_to_set_intersection_diff(a, b);
  check(as_vector_of(split.intersection) == both, "set split: intersection");
  check(as_vector_of(split.diff_ab) == only_a, "set split: first only");
  check(as_vector_of(split.diff_ba) == only_b, "set split: second only");

  const std::string joined = join(only_b);
  // The result is a alone when b adds nothing, the extra tokens alone when a is empty, and
  // otherwise a, a space and the extra tokens; for a = x y and b = y z this is x y z.
  const std::string expected_text =
      only_b.empty() ? std::string(a) : a.empty() ? joined : std::string(a) + " " + joined;
  check(fuzz::build_token_set_strings_borrow(
            a, std::span<const std::string_view>(split.diff_ba.data(), split.diff_ba.size())) ==
            expected_text,
        "build_token_set_strings_borrow");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  check_search_terms(text);
  // cut lies between 0 and size; with 10 bytes and a first byte of 25 it is 25 % 11 = 3.
  const std::size_t cut = size == 0 ? 0 : data[0] % (size + 1);
  check_ratio_tokens(text.substr(0, cut), text.substr(cut));
  // The second text is a suffix of the first, so shared tokens are likely.
  check_ratio_tokens(text, text.substr(cut));
  return 0;
}
