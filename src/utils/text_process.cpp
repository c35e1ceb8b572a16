#include "utils/text_process.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace vantomir::utils {
namespace {

constexpr bool ascii_alnum(std::uint8_t c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

constexpr std::uint8_t ascii_lower(std::uint8_t c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; }

// Characters kept as they are: letters and numbers (Alphabetic, or a general
// category Nd, Nl or No).
bool keeps(UChar32 c) {
  if (c < 0x80) return ascii_alnum(static_cast<std::uint8_t>(c));
  return u_hasBinaryProperty(c, UCHAR_ALPHABETIC) ||
         (U_GET_GC_MASK(c) & (U_GC_ND_MASK | U_GC_NL_MASK | U_GC_NO_MASK)) != 0;
}

template <class Unit>
void process_units(std::span<const Unit> text, std::vector<std::uint32_t>& out) {
  // Lower-casing depends on the neighbours (a final sigma), so the whole
  // text is lowered at once, as one string.
  icu::UnicodeString mapped;
  mapped.getBuffer(static_cast<int32_t>(text.size() / 4 + 16));
  mapped.releaseBuffer(0);
  for (const Unit unit : text) {
    const auto c = static_cast<UChar32>(unit);
    mapped.append(keeps(c) ? c : UChar32{' '});
  }
  mapped.toLower(icu::Locale::getRoot());

  out.clear();
  out.reserve(static_cast<std::size_t>(mapped.length()));
  for (int32_t i = 0; i < mapped.length();) {
    const UChar32 c = mapped.char32At(i);
    out.push_back(static_cast<std::uint32_t>(c));
    i += U16_LENGTH(c);
  }
  std::size_t end = out.size();
  while (end > 0 && u_isUWhiteSpace(static_cast<UChar32>(out[end - 1]))) --end;
  std::size_t begin = 0;
  while (begin < end && u_isUWhiteSpace(static_cast<UChar32>(out[begin]))) ++begin;
  out.resize(end);
  out.erase(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(begin));
}

}  // namespace

namespace {

// Every byte's image: letters lowered, digits kept, the rest a space (bytes
// above 0x7F never reach the table's use).
struct AsciiMap {
  std::uint8_t image[256];
  constexpr AsciiMap() : image() {
    for (int c = 0; c < 256; ++c) {
      const auto byte = static_cast<std::uint8_t>(c);
      image[c] = ascii_alnum(byte) ? ascii_lower(byte) : ' ';
    }
  }
};
constexpr AsciiMap kAsciiMap;

}  // namespace

std::size_t default_process_ascii(std::span<const std::uint8_t> text, char* out) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && kAsciiMap.image[text[begin]] == ' ') ++begin;
  while (end > begin && kAsciiMap.image[text[end - 1]] == ' ') --end;
  for (std::size_t i = begin; i < end; ++i) out[i - begin] = static_cast<char>(kAsciiMap.image[text[i]]);
  return end - begin;
}

void default_process_ascii(std::span<const std::uint8_t> text, std::string& out) {
  out.resize(text.size());
  out.resize(default_process_ascii(text, out.data()));
}

void default_process_code_points(std::span<const std::uint8_t> text,
                                 std::vector<std::uint32_t>& out) {
  process_units(text, out);
}
void default_process_code_points(std::span<const std::uint16_t> text,
                                 std::vector<std::uint32_t>& out) {
  process_units(text, out);
}
void default_process_code_points(std::span<const std::uint32_t> text,
                                 std::vector<std::uint32_t>& out) {
  process_units(text, out);
}

}  // namespace vantomir::utils
