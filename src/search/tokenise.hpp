// Tokenisation of documents and queries into terms.
//
// Plain mode: maximal runs of letters and numbers, each lower-cased as a whole
// (full Unicode mapping, so a final capital sigma becomes "ς").  Normalised
// mode: Unicode word segmentation (with dictionaries for scripts written
// without spaces), then compatibility decomposition, lower-casing and removal
// of non-spacing marks; only word segments become terms.
//
// Terms are handed to a sink as views that stay valid only during the call,
// so that an index can intern them without allocating a string per token.
// Safe for concurrent use from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantomir::search {

// A borrowed callable taking each term.
class TermSink {
 public:
  template <class F>
  TermSink(F& f)  // NOLINT: implicit on purpose, like a function reference
      : context_(const_cast<void*>(static_cast<const void*>(&f))),
        call_([](void* context, std::string_view term) { (*static_cast<F*>(context))(term); }) {}
  void operator()(std::string_view term) const { call_(context_, term); }

 private:
  void* context_;
  void (*call_)(void*, std::string_view);
};

namespace tokenise_detail {

inline bool ascii_alnum(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Letters and numbers beyond ASCII: the Alphabetic property or a numeric
// general category (Nd, Nl, No).
bool is_term_char(char32_t c);

// Full Unicode lower-casing of a whole piece of UTF-8 text into `out`.
void lower_piece(std::string_view piece, std::string& out);

// Decodes the character at `p` (< end); an ill-formed sequence reads as one
// U+FFFD byte, which separates terms.
inline std::size_t decode_utf8(const unsigned char* p, const unsigned char* end, char32_t& c) {
  const unsigned char lead = p[0];
  const auto continuation = [&](std::size_t i) { return p + i < end && (p[i] & 0xC0) == 0x80; };
  if (lead >= 0xC2 && lead <= 0xDF && continuation(1)) {
    c = (char32_t{lead & 0x1Fu} << 6) | (p[1] & 0x3Fu);
    return 2;
  }
  if (lead >= 0xE0 && lead <= 0xEF && continuation(1) && continuation(2)) {
    c = (char32_t{lead & 0x0Fu} << 12) | (char32_t{p[1] & 0x3Fu} << 6) | (p[2] & 0x3Fu);
    if (c >= 0x800 && (c < 0xD800 || c > 0xDFFF)) return 3;
  } else if (lead >= 0xF0 && lead <= 0xF4 && continuation(1) && continuation(2) &&
             continuation(3)) {
    c = (char32_t{lead & 0x07u} << 18) | (char32_t{p[1] & 0x3Fu} << 12) |
        (char32_t{p[2] & 0x3Fu} << 6) | (p[3] & 0x3Fu);
    if (c >= 0x10000 && c <= 0x10FFFF) return 4;
  }
  c = 0xFFFD;
  return 1;
}

// The code points of UTF-8 text into `out` (cleared first); ill-formed bytes
// read as U+FFFD, as decode_utf8 reads them.
inline void decode_code_points(std::string_view text, std::vector<std::uint32_t>& out) {
  out.clear();
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* const end = p + text.size();
  while (p < end) {
    if (*p < 0x80) {
      out.push_back(*p++);
      continue;
    }
    char32_t c;
    p += decode_utf8(p, end, c);
    out.push_back(static_cast<std::uint32_t>(c));
  }
}

}  // namespace tokenise_detail

// Plain mode.  `scratch` holds a lower-cased term while the sink sees it.
template <class Sink>
void plain_terms(std::string_view text, std::string& scratch, Sink&& sink) {
  using namespace tokenise_detail;
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* const end = p + text.size();
  const unsigned char* piece = nullptr;
  bool ascii = true;
  bool upper = false;
  const auto flush = [&](const unsigned char* stop) {
    const std::string_view view(reinterpret_cast<const char*>(piece),
                                static_cast<std::size_t>(stop - piece));
    if (!ascii) {
      lower_piece(view, scratch);
      sink(std::string_view(scratch));
    } else if (upper) {
      scratch.assign(view);
      for (char& c : scratch) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
      }
      sink(std::string_view(scratch));
    } else {
      sink(view);
    }
    piece = nullptr;
  };
  while (p < end) {
    const unsigned char c = *p;
    if (c < 0x80) {
      if (ascii_alnum(c)) {
        if (piece == nullptr) {
          piece = p;
          ascii = true;
          upper = false;
        }
        upper |= c <= 'Z' && c >= 'A';
      } else if (piece != nullptr) {
        flush(p);
      }
      ++p;
      continue;
    }
    char32_t cp;
    const std::size_t length = decode_utf8(p, end, cp);
    if (is_term_char(cp)) {
      if (piece == nullptr) {
        piece = p;
        upper = false;
      }
      ascii = false;
    } else if (piece != nullptr) {
      flush(p);
    }
    p += length;
  }
  if (piece != nullptr) flush(end);
}

// Normalised mode.  Call `normalised_mode_ready()` on the calling thread
// first: it loads the segmenter's data once.
void normalised_terms(std::string_view text, std::string& scratch, TermSink sink);

// Loads the segmentation and normalisation data on first use (other threads
// wait for it); false when the data cannot be loaded.
bool normalised_mode_ready();

template <class Sink>
void for_each_term(std::string_view text, bool normalize, std::string& scratch, Sink&& sink) {
  if (normalize) {
    normalised_terms(text, scratch, TermSink(sink));
  } else {
    plain_terms(text, scratch, sink);
  }
}

// The terms of `text` as owned strings, in order.
inline std::vector<std::string> tokenise(std::string_view text, bool normalize) {
  std::vector<std::string> terms;
  std::string scratch;
  auto keep = [&](std::string_view term) { terms.emplace_back(term); };
  for_each_term(text, normalize, scratch, keep);
  return terms;
}

}  // namespace vantomir::search
