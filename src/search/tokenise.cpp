#include "search/tokenise.hpp"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>

#include <climits>
#include <cstdint>
#include <memory>
#include <new>

namespace vantomir::search {

namespace tokenise_detail {

namespace {
// ICU strings count in 32-bit units.
constexpr std::size_t kMaxIcuBytes = static_cast<std::size_t>(INT32_MAX) / 2;
}  // namespace

bool is_term_char(char32_t c) {
  const auto code = static_cast<UChar32>(c);
  return u_hasBinaryProperty(code, UCHAR_ALPHABETIC) ||
         (U_GET_GC_MASK(code) & (U_GC_ND_MASK | U_GC_NL_MASK | U_GC_NO_MASK)) != 0;
}

void lower_piece(std::string_view piece, std::string& out) {
  if (piece.size() > kMaxIcuBytes) throw std::bad_alloc();
  icu::UnicodeString text = icu::UnicodeString::fromUTF8(
      icu::StringPiece(piece.data(), static_cast<int32_t>(piece.size())));
  text.toLower(icu::Locale::getRoot());
  if (text.isBogus()) throw std::bad_alloc();
  out.clear();
  text.toUTF8String(out);
}

}  // namespace tokenise_detail

namespace {

// Read-only after loading; shared by every thread.
struct SegmenterData {
  std::unique_ptr<icu::BreakIterator> prototype;
  const icu::Normalizer2* decompose = nullptr;
  const icu::Normalizer2* compose = nullptr;
};

SegmenterData load_segmenter() {
  SegmenterData data;
  UErrorCode status = U_ZERO_ERROR;
  data.prototype.reset(icu::BreakIterator::createWordInstance(icu::Locale::getRoot(), status));
  if (U_FAILURE(status)) data.prototype.reset();
  status = U_ZERO_ERROR;
  data.decompose = icu::Normalizer2::getNFKDInstance(status);
  if (U_FAILURE(status)) data.decompose = nullptr;
  status = U_ZERO_ERROR;
  data.compose = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status)) data.compose = nullptr;
  if (data.prototype) {
    // Segmenting a sample of each dictionary script loads those dictionaries
    // now, once, instead of inside a later parallel section.
    static constexpr char kSample[] = "漢字かなカナ ภาษาไทย ភាសាខ្មែរ ພາສາລາວ မြန်မာ";
    UText text = UTEXT_INITIALIZER;
    status = U_ZERO_ERROR;
    utext_openUTF8(&text, kSample, sizeof(kSample) - 1, &status);
    data.prototype->setText(&text, status);
    while (data.prototype->next() != icu::BreakIterator::DONE) {
    }
    icu::UnicodeString empty;
    data.prototype->setText(empty);
    utext_close(&text);
  }
  return data;
}

const SegmenterData& segmenter() {
  static const SegmenterData data = load_segmenter();
  return data;
}

// Break iterators keep per-text state, so each thread segments with its own
// copy of the shared prototype.
icu::BreakIterator& local_iterator() {
  thread_local std::unique_ptr<icu::BreakIterator> local;
  if (!local) {
    local.reset(segmenter().prototype->clone());
    if (!local) throw std::bad_alloc();
  }
  return *local;
}

void check(UErrorCode status) {
  if (U_FAILURE(status)) throw std::bad_alloc();
}

// The normalised form of one word segment: compatibility decomposition of
// the lower-cased text, without non-spacing marks, composed again.
void normalise_word(std::string_view word, std::string& out) {
  bool ascii = true;
  for (const char c : word) ascii &= static_cast<unsigned char>(c) < 0x80;
  out.assign(word);
  if (ascii) {
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    }
    return;
  }
  if (word.size() > tokenise_detail::kMaxIcuBytes) throw std::bad_alloc();
  const SegmenterData& data = segmenter();
  icu::UnicodeString text = icu::UnicodeString::fromUTF8(
      icu::StringPiece(word.data(), static_cast<int32_t>(word.size())));
  text.toLower(icu::Locale::getRoot());
  UErrorCode status = U_ZERO_ERROR;
  const icu::UnicodeString decomposed = data.decompose->normalize(text, status);
  check(status);
  icu::UnicodeString kept;
  for (int32_t i = 0; i < decomposed.length();) {
    const UChar32 c = decomposed.char32At(i);
    if (u_charType(c) != U_NON_SPACING_MARK) kept.append(c);
    i += U16_LENGTH(c);
  }
  const icu::UnicodeString composed = data.compose->normalize(kept, status);
  check(status);
  if (composed.isBogus()) throw std::bad_alloc();
  out.clear();
  composed.toUTF8String(out);
}

// The segmenter counts a few symbols as letters (a lone "@", for mail
// addresses); a term needs a real letter or number.
bool has_letter_or_number(std::string_view word) {
  const auto* p = reinterpret_cast<const unsigned char*>(word.data());
  const auto* const end = p + word.size();
  while (p < end) {
    if (*p < 0x80) {
      if (tokenise_detail::ascii_alnum(*p++)) return true;
      continue;
    }
    char32_t c;
    p += tokenise_detail::decode_utf8(p, end, c);
    if (tokenise_detail::is_term_char(c)) return true;
  }
  return false;
}

// Break iterators count in 32-bit offsets: longer texts are segmented in
// pieces cut after a space (or, failing that, at a character boundary).
constexpr std::size_t kMaxSegmentedBytes = static_cast<std::size_t>(INT32_MAX) / 2;

std::size_t cut_point(std::string_view text) {
  if (text.size() <= kMaxSegmentedBytes) return text.size();
  std::size_t cut = kMaxSegmentedBytes;
  for (std::size_t i = cut; i > cut / 2; --i) {
    if (text[i - 1] == ' ' || text[i - 1] == '\n') return i;
  }
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return cut;
}

void segment(std::string_view text, std::string& scratch, TermSink sink) {
  icu::BreakIterator& iterator = local_iterator();
  UErrorCode status = U_ZERO_ERROR;
  UText utext = UTEXT_INITIALIZER;
  utext_openUTF8(&utext, text.data(), static_cast<int64_t>(text.size()), &status);
  check(status);
  iterator.setText(&utext, status);
  if (U_FAILURE(status)) {
    utext_close(&utext);
    throw std::bad_alloc();
  }
  int32_t start = iterator.first();
  for (int32_t end = iterator.next(); end != icu::BreakIterator::DONE;
       start = end, end = iterator.next()) {
    if (iterator.getRuleStatus() < UBRK_WORD_NONE_LIMIT) continue;
    const std::string_view word =
        text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
    if (!has_letter_or_number(word)) continue;
    normalise_word(word, scratch);
    if (!scratch.empty()) sink(std::string_view(scratch));
  }
  // The iterator keeps a view of the text; leave it pointing at nothing.
  icu::UnicodeString empty;
  iterator.setText(empty);
  utext_close(&utext);
}

}  // namespace

bool normalised_mode_ready() {
  const SegmenterData& data = segmenter();
  return data.prototype && data.decompose && data.compose;
}

void normalised_terms(std::string_view text, std::string& scratch, TermSink sink) {
  while (!text.empty()) {
    const std::size_t cut = cut_point(text);
    segment(text.substr(0, cut), scratch, sink);
    text.remove_prefix(cut);
  }
}

}  // namespace vantomir::search
