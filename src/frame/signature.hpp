// The argument description of a Python-visible function, read at compile time
// from its text signature ("name(s1, s2, *, processor=None, score_cutoff=None)").
//
// The same text becomes the function's docstring, and with it the
// `__text_signature__` the interpreter shows, so the binder and the visible
// signature cannot disagree.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace vantomir::frame {

inline constexpr std::size_t kMaxParams = 16;

// The default of an optional parameter, as written in the signature.
struct Default {
  // `omitted` is written "...": the body tells an omitted argument from None.
  enum class Kind : unsigned char { required, none, boolean, number, text, omitted };
  Kind kind = Kind::required;
  bool flag = false;      // for boolean
  double number = 0.0;    // for number
  bool integral = false;  // number written without a fraction or exponent
  std::string_view text;  // for text: the characters between the double quotes
};

struct Param {
  std::string_view name;
  bool keyword_only = false;
  Default fallback;
  constexpr bool required() const { return fallback.kind == Default::Kind::required; }
};

struct Signature {
  std::string_view name;
  std::array<Param, kMaxParams> params{};
  std::size_t count = 0;                // all parameters
  std::size_t positional = 0;           // positional-or-keyword (and positional-only)
  std::size_t required_positional = 0;  // leading positionals without a default
  std::size_t positional_only = 0;      // parameters before a "/" marker
};

namespace signature_detail {

// Plain loops instead of string_view::find and ==, which some instrumented
// builds cannot evaluate at compile time.
constexpr std::size_t find(std::string_view s, char c) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == c) return i;
  }
  return std::string_view::npos;
}
constexpr bool equals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

constexpr bool is_space(char c) { return c == ' '; }
constexpr bool is_name_char(char c) {
  return c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}
constexpr std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// Invalid text is a programming error: throwing here stops the compilation.
constexpr void fail(const char* why) {
  if (why != nullptr) throw why;
}

constexpr Default parse_default(std::string_view text) {
  Default d;
  if (equals(text, "None")) {
    d.kind = Default::Kind::none;
    return d;
  }
  // A text literal in double quotes, without escapes.
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"') {
    d.kind = Default::Kind::text;
    d.text = text.substr(1, text.size() - 2);
    if (find(d.text, '"') != std::string_view::npos ||
        find(d.text, '\\') != std::string_view::npos) {
      fail("unsupported text default in text signature");
    }
    return d;
  }
  if (equals(text, "...")) {
    d.kind = Default::Kind::omitted;
    return d;
  }
  if (equals(text, "True") || equals(text, "False")) {
    d.kind = Default::Kind::boolean;
    d.flag = equals(text, "True");
    return d;
  }
  // A decimal literal: [-]digits[.digits]
  d.kind = Default::Kind::number;
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && text[i] == '-') {
    negative = true;
    ++i;
  }
  double whole = 0.0;
  std::size_t digits = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++digits) {
    whole = whole * 10.0 + (text[i] - '0');
  }
  double scale = 1.0;
  d.integral = true;
  if (i < text.size() && text[i] == '.') {
    d.integral = false;
    for (++i; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++digits) {
      whole = whole * 10.0 + (text[i] - '0');
      scale *= 10.0;
    }
  }
  if (digits == 0 || i != text.size()) fail("unsupported default value in text signature");
  // One correctly rounded division for literals such as 0.1.
  d.number = (negative ? -whole : whole) / scale;
  return d;
}

}  // namespace signature_detail

constexpr Signature parse_signature(std::string_view text) {
  using namespace signature_detail;
  Signature sig;
  const std::size_t open = find(text, '(');
  if (open == std::string_view::npos || text.back() != ')') fail("text signature needs name(...)");
  sig.name = text.substr(0, open);
  std::string_view rest = text.substr(open + 1, text.size() - open - 2);
  bool keyword_only = false;
  bool seen_default = false;
  while (!trim(rest).empty()) {
    const std::size_t comma = find(rest, ',');
    std::string_view item = trim(rest.substr(0, comma));
    rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
    if (equals(item, "*")) {
      keyword_only = true;
      continue;
    }
    if (equals(item, "/")) {
      if (keyword_only) fail("'/' after '*'");
      sig.positional_only = sig.count;
      continue;
    }
    if (sig.count == kMaxParams) fail("too many parameters");
    Param p;
    p.keyword_only = keyword_only;
    const std::size_t eq = find(item, '=');
    p.name = trim(item.substr(0, eq));
    if (p.name.empty()) fail("empty parameter name");
    for (char c : p.name) {
      if (!is_name_char(c)) fail("bad parameter name");
    }
    if (eq != std::string_view::npos) p.fallback = parse_default(trim(item.substr(eq + 1)));
    if (!keyword_only) {
      if (p.required()) {
        if (seen_default) fail("required positional parameter after an optional one");
        ++sig.required_positional;
      } else {
        seen_default = true;
      }
      ++sig.positional;
    }
    sig.params[sig.count++] = p;
  }
  return sig;
}

}  // namespace vantomir::frame
