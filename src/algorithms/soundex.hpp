// Soundex, the phonetic code of English names: the first letter followed by
// three digits for the consonant groups that follow it.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace vantomir::algorithms {

using SoundexCode = std::array<char, 4>;

namespace soundex_detail {

// The digit of each letter A .. Z; "0" for the vowels, Y, H and W.
inline constexpr char kDigits[] = "01230120022455012623010202";

// The upper-case letter of an ASCII letter byte, or 0.  Bytes of multi-byte
// UTF-8 characters are all above 0x7F, so walking a text's UTF-8 bytes skips
// non-ASCII characters just as walking its characters would.
inline char ascii_letter(unsigned char c) {
  const unsigned char upper = c & static_cast<unsigned char>(~0x20u);
  return static_cast<unsigned>(upper - 'A') < 26u ? static_cast<char>(upper) : '\0';
}

}  // namespace soundex_detail

// The code of a UTF-8 text: "0000" when it holds no ASCII letter.  Letters
// with the same digit written together (or separated only by H or W, which
// do not separate) give one digit; a vowel between them lets the digit
// repeat.  Characters other than ASCII letters are skipped altogether.
inline SoundexCode soundex_encode(std::string_view text) {
  using soundex_detail::ascii_letter;
  using soundex_detail::kDigits;
  SoundexCode code{'0', '0', '0', '0'};
  std::size_t i = 0;
  char first = '\0';
  for (; i < text.size() && first == '\0'; ++i) {
    first = ascii_letter(static_cast<unsigned char>(text[i]));
  }
  if (first == '\0') return code;
  code[0] = first;
  char last = kDigits[first - 'A'];
  std::size_t written = 1;
  for (; i < text.size(); ++i) {
    const char letter = ascii_letter(static_cast<unsigned char>(text[i]));
    if (letter == '\0') continue;
    if (written == code.size()) break;
    const char digit = kDigits[letter - 'A'];
    if (digit != '0') {
      if (digit != last) code[written++] = digit;
      last = digit;
    } else if (letter != 'H' && letter != 'W') {
      last = '0';
    }
  }
  return code;
}

// Positions at which two codes agree (0 .. 4).
inline std::size_t soundex_agreement(const SoundexCode& a, const SoundexCode& b) {
  std::size_t same = 0;
  for (std::size_t i = 0; i < a.size(); ++i) same += a[i] == b[i];
  return same;
}

}  // namespace vantomir::algorithms
