/*
 * Names the first fault in a JSON text that the fast reader rejected, together with its line and
 * column. describe_json_error handles empty or whitespace-only input itself and otherwise runs a
 * Scanner. The Scanner walks the text once as a loop over four states, with a stack of open
 * containers instead of recursion, and it checks strings, numbers and literals as it meets them.
 * It returns a Fault holding a byte offset and a message, and located turns that offset into a
 * line and a column. When the scan accepts the text, the reader's own message for its error code
 * is used instead.
 */
#include "filter/json_error.hpp"

#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace vantomir::filter {
namespace {

// `at` is a byte offset into the scanned text and is converted to a line and column only at the
// end; `what` is the message without any location.
struct Fault {
  std::size_t at;
  std::string what;
};

// Only the four JSON whitespace bytes count, so a form feed or a non-ASCII space is reported as an
// unexpected character.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Renders one byte for a message. A byte below 0x20, or 0x7f, is written in hex: a tab gives
// "control character 0x09". Any byte from 0x80 up, lead or continuation, gets a generic phrase.
// Other bytes are quoted.
std::string shown(char c) {
  const auto byte = static_cast<unsigned char>(c);
  if (byte < 0x20 || byte == 0x7f) {
    static constexpr char kHex[] = "0123456789abcdef";
    return std::string("control character 0x") + kHex[byte >> 4] + kHex[byte & 15];
  }
  if (byte >= 0x80) return "a non-ASCII character";
  return std::string("'") + c + "'";
}

// Re-reads a text that the fast reader rejected and reports its first fault.
class Scanner {
 public:
  // Holds only a view and a byte position starting at 0, so the text must outlive the scanner.
  explicit Scanner(std::string_view text) : text_(text) {}

  // The state `value` expects any value. `first_key` comes right after '{' and is the only place
  // an immediate '}' is accepted. `key` comes after a comma in an object. `after_value` expects a
  // separator, a closer, or the end when nothing is open. The result is nullopt only when one
  // whole value is followed by nothing but whitespace.
  std::optional<Fault> run() {
    enum class State { value, first_key, key, after_value };
    std::vector<char> open;  // '{' or '[' per enclosing container
    State state = State::value;
    // Whitespace is skipped at the top of every step, so each state looks at the next significant
    // byte or at the end.
    for (;;) {
      skip_space();
      switch (state) {
        case State::value: {
          if (at_end()) return Fault{pos_, "unexpected end of input; expected a value"};
          const char c = text_[pos_];
          if (c == '{' || c == '[') {
            // The check runs before the push, so with a limit of 1024 the 1025th nested opener is
            // the one reported, at its own offset.
            if (open.size() >= kMaxNesting) {
              return Fault{pos_, "nesting deeper than " + std::to_string(kMaxNesting) +
                                     " levels of arrays and objects"};
            }
            open.push_back(c);
            ++pos_;
            if (c == '{') {
              state = State::first_key;
            } else {
              // "[]" closes at once here. Otherwise the state stays `value` for the first element,
              // so "[1,]" reaches scalar and reports "expected a value, found ']'".
              skip_space();
              if (!at_end() && text_[pos_] == ']') {
                open.pop_back();
                ++pos_;
                state = State::after_value;
              }
            }
            continue;
          }
          if (auto fault = scalar()) return fault;
          state = State::after_value;
          continue;
        }
        // An empty object closes only here. After a comma the state is `key`, so {"a":1,} reports
        // "expected a string key, found '}'".
        case State::first_key:
          if (!at_end() && text_[pos_] == '}') {
            open.pop_back();
            ++pos_;
            state = State::after_value;
            continue;
          }
          [[fallthrough]];
        case State::key: {
          if (at_end()) return Fault{pos_, "unexpected end of input; expected a string key"};
          if (text_[pos_] != '"') {
            return Fault{pos_, "expected a string key, found " + shown(text_[pos_])};
          }
          // string() starts at the opening quote and leaves pos_ just past the closing one.
          if (auto fault = string()) return fault;
          skip_space();
          if (at_end()) return Fault{pos_, "unexpected end of input; expected ':'"};
          if (text_[pos_] != ':') {
            return Fault{pos_, "expected ':' after an object key, found " + shown(text_[pos_])};
          }
          ++pos_;
          state = State::value;
          continue;
        }
        case State::after_value: {
          // At the top level only the end of input may follow, so "1 2" reports "unexpected '2'
          // after the JSON value" at offset 2.
          if (open.empty()) {
            if (at_end()) return std::nullopt;
            return Fault{pos_, "unexpected " + shown(text_[pos_]) + " after the JSON value"};
          }
          const bool object = open.back() == '{';
          const char close = object ? '}' : ']';
          const std::string expected =
              object ? "',' or '}' after an object member" : "',' or ']' after an array element";
          if (at_end()) return Fault{pos_, "unexpected end of input; expected " + expected};
          const char c = text_[pos_];
          // A comma leads an object back to a key and an array back to a value.
          if (c == ',') {
            ++pos_;
            state = object ? State::key : State::value;
          } else if (c == close) {
            ++pos_;
            // The state stays `after_value` after a closer, so the next step checks the separator
            // of the enclosing container, or the end of input when the stack is empty.
            open.pop_back();
          } else {
            return Fault{pos_, "expected " + expected + ", found " + shown(c)};
          }
          continue;
        }
      }
    }
  }

 private:
  bool at_end() const { return pos_ >= text_.size(); }
  void skip_space() {
    while (!at_end() && is_space(text_[pos_])) ++pos_;
  }

  // Dispatches on the first byte; run has already ruled out the end of input. A literal must match
  // in full: "tru" and "trux" fault here, while "truex" accepts "true" and then reports 'x'. A
  // leading '+' falls through to "expected a value".
  std::optional<Fault> scalar() {
    const char c = text_[pos_];
    if (c == '"') return string();
    if (c == '-' || is_digit(c)) return number();
    for (const std::string_view word : {"true", "false", "null"}) {
      if (c == word[0]) {
        if (text_.substr(pos_, word.size()) != word) {
          return Fault{pos_, "invalid literal; expected '" + std::string(word) + "'"};
        }
        pos_ += word.size();
        return std::nullopt;
      }
    }
    return Fault{pos_, "expected a value, found " + shown(c)};
  }

  // The offset `start` is kept so that an unterminated string is reported at its opening quote. A
  // bare control byte is reported at itself, and a bad escape at its backslash. Only bytes below
  // 0x20 are rejected outright.
  std::optional<Fault> string() {
    const std::size_t start = pos_++;
    for (;;) {
      if (at_end()) return Fault{start, "unterminated string"};
      const char c = text_[pos_];
      if (c == '"') {
        ++pos_;
        return std::nullopt;
      }
      if (static_cast<unsigned char>(c) < 0x20) {
        return Fault{pos_, "unescaped " + shown(c) + " in a string"};
      }
      if (c != '\\') {
        ++pos_;
        continue;
      }
      const std::size_t escape = pos_++;
      if (at_end()) return Fault{start, "unterminated string"};
      const char e = text_[pos_];
      // These eight bytes are the escapes that stand alone, without hex digits.
      if (std::string_view("\"\\/bfnrt").find(e) != std::string_view::npos) {
        ++pos_;
        continue;
      }
      if (e != 'u') return Fault{escape, "invalid escape sequence in a string"};
      const auto unit = code_unit();
      if (!unit) return Fault{escape, "invalid \\u escape in a string (four hex digits needed)"};
      // A unit from DC00 to DFFF can only be the second half of a pair, so it cannot appear first.
      if (*unit >= 0xdc00 && *unit <= 0xdfff) {
        return Fault{escape, "unpaired surrogate escape in a string"};
      }
      if (*unit >= 0xd800 && *unit <= 0xdbff) {
        const bool escaped = text_.substr(pos_, 2) == "\\u";
        if (escaped) ++pos_;
        const auto low = escaped ? code_unit() : std::nullopt;
        if (!low || *low < 0xdc00 || *low > 0xdfff) {
          return Fault{escape, "unpaired surrogate escape in a string"};
        }
      }
    }
  }

  // Reads the four hex digits after "\u" (pos_ at the 'u').
  std::optional<unsigned> code_unit() {
    // The 'u' is stepped over first. If fewer than four bytes remain, or a digit is not hex, the
    // caller reports a fault, so where pos_ is left no longer matters.
    ++pos_;
    if (pos_ + 4 > text_.size()) return std::nullopt;
    unsigned value = 0;
    for (int i = 0; i < 4; ++i) {
      const char h = text_[pos_ + i];
      if (!is_hex(h)) return std::nullopt;
      // OR-ing with 0x20 folds 'A'–'F' onto 'a'–'f'. For example, "D83D" gives 0xd83d and "0041"
      // gives 0x41.
      value = value * 16 + static_cast<unsigned>(is_digit(h) ? h - '0' : (h | 0x20) - 'a' + 10);
    }
    pos_ += 4;
    return value;
  }

  // Follows the JSON grammar: an optional '-', an integer part with no leading zero, then an
  // optional fraction and exponent, each needing at least one digit. Every fault is reported at
  // the number's first byte: "-" and "1." and "1e+" each lack digits, and "01" has a leading zero.
  std::optional<Fault> number() {
    const std::size_t start = pos_;
    const bool negative = text_[pos_] == '-';
    if (negative) ++pos_;
    const auto digits = [&] {
      const std::size_t from = pos_;
      while (!at_end() && is_digit(text_[pos_])) ++pos_;
      return pos_ - from;
    };
    const std::size_t int_start = pos_;
    const std::size_t int_digits = digits();
    if (int_digits == 0) return Fault{start, "invalid number: digits expected"};
    if (int_digits > 1 && text_[int_start] == '0') {
      return Fault{start, "invalid number: leading zero"};
    }
    bool integral = true;
    if (!at_end() && text_[pos_] == '.') {
      ++pos_;
      integral = false;
      if (digits() == 0) return Fault{start, "invalid number: digits expected after '.'"};
    }
    if (!at_end() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
      ++pos_;
      integral = false;
      if (!at_end() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
      if (digits() == 0) return Fault{start, "invalid number: digits expected in the exponent"};
    }
    // Copied into a std::string so that strtod reads a NUL-terminated text.
    const std::string literal(text_.substr(start, pos_ - start));
    if (integral) {
      // Integers must fit 64 bits: signed when negative, unsigned otherwise.
      const std::string_view magnitude = std::string_view(literal).substr(negative ? 1 : 0);
      // Comparing the digits as text matches comparing them as numbers only because leading zeros
      // were rejected above. So "18446744073709551616" (20 digits, greater than the limit) and
      // "-9223372036854775809" fault, while "-9223372036854775808" fits.
      const std::string_view limit = negative ? "9223372036854775808" : "18446744073709551615";
      if (magnitude.size() > limit.size() ||
          (magnitude.size() == limit.size() && magnitude > limit)) {
        return Fault{start, "number out of range: integers must fit in 64 bits"};
      }
      return std::nullopt;
    }
    // Overflow such as "1e400" gives infinity and is reported; a value that rounds to zero, such
    // as "1e-400", is not.
    const double value = std::strtod(literal.c_str(), nullptr);
    if (std::isinf(value)) return Fault{start, "number out of range for a double"};
    return std::nullopt;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

// Counts 1-based lines and columns over the bytes before the fault, stopping at the end of the
// text. Only '\n' starts a line; '\r' counts as a column. UTF-8 continuation bytes (10xxxxxx) are
// not counted, so a two-byte "é" advances one column.
std::string located(std::string_view text, const Fault& fault) {
  std::size_t line = 1, column = 1;
  for (std::size_t i = 0; i < fault.at && i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte == '\n') {
      ++line;
      column = 1;
    } else if ((byte & 0xc0) != 0x80) {
      ++column;  // columns count characters, not UTF-8 bytes
    }
  }
  return fault.what + " at line " + std::to_string(line) + ", column " + std::to_string(column);
}

}  // namespace

// Empty or whitespace-only input gets its own message, since the scan would report only
// "unexpected end of input".
std::string describe_json_error(std::string_view text, simdjson::error_code code) {
  std::size_t first = 0;
  while (first < text.size() && is_space(text[first])) ++first;
  if (first == text.size()) return "no JSON value found (empty input)";
  Scanner scanner(text);
  if (auto fault = scanner.run()) return located(text, *fault);
  return simdjson::error_message(code);
}

}  // namespace vantomir::filter
