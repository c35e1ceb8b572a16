// Shared pieces of the kernel fuzz harnesses: reading the fuzzer's bytes as
// sequences of one element width, and the plain dynamic programs that the
// optimized kernels are checked against.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string_view>
#include <vector>

namespace fuzzing {

// Stops the run with a message; libFuzzer keeps the input that did it.
[[noreturn]] inline void fail(const char* what) {
  std::fprintf(stderr, "kernel and reference disagree: %s\n", what);
  std::abort();
}

inline void check(bool ok, const char* what) {
  if (!ok) fail(what);
}

// Reads the fuzzer's bytes front to back; past the end every read is zero.
class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  std::uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  std::uint64_t u64(int bytes = 8) {
    std::uint64_t value = 0;
    for (int i = 0; i < bytes; ++i) value |= std::uint64_t{byte()} << (8 * i);
    return value;
  }
  std::size_t remaining() const { return size_ - pos_; }
  std::span<const std::uint8_t> rest() {
    std::span<const std::uint8_t> out(data_ + pos_, size_ - pos_);
    pos_ = size_;
    return out;
  }
  std::span<const std::uint8_t> take(std::size_t n) {
    n = std::min(n, remaining());
    std::span<const std::uint8_t> out(data_ + pos_, n);
    pos_ += n;
    return out;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

// How bytes become elements: a small alphabet makes matches (and with them
// the interesting paths) likely; for wide elements the high bit of a byte
// moves its value above the byte range, where the kernels use side tables.
struct Alphabet {
  unsigned size = 256;
  std::uint64_t wide_offset = 0;

  static Alphabet from(std::uint8_t selector, std::size_t width) {
    static constexpr unsigned kSizes[4] = {2, 4, 26, 256};
    static constexpr std::uint64_t kOffsets[4] = {0x100, 0x10000, 0xFFFFFF00u,
                                                  0xFFFFFFFFFFFFFF00ull};
    Alphabet alphabet;
    alphabet.size = kSizes[selector & 3];
    if (width > 1) {
      alphabet.wide_offset = kOffsets[(selector >> 2) & 3];
      if (width == 4 && alphabet.wide_offset > 0xFFFFFF00u) alphabet.wide_offset = 0x10FF00;
    }
    return alphabet;
  }

  template <class T>
  T element(std::uint8_t b) const {
    std::uint64_t value = b % size;
    if (wide_offset != 0 && (b & 0x80) != 0) value += wide_offset;
    return static_cast<T>(value);
  }
};

template <class T>
std::vector<T> elements(std::span<const std::uint8_t> bytes, const Alphabet& alphabet) {
  std::vector<T> out;
  out.reserve(bytes.size());
  for (const std::uint8_t b : bytes) out.push_back(alphabet.element<T>(b));
  return out;
}

// Two sequences of one width from the input: a selector byte, a split
// point, then the bytes of both.
template <class T>
struct Pair {
  std::vector<T> a;
  std::vector<T> b;
};

template <class T>
Pair<T> read_pair(Input& in, std::uint8_t selector) {
  const Alphabet alphabet = Alphabet::from(selector, sizeof(T));
  const std::size_t split = static_cast<std::size_t>(in.u64(2));
  const auto bytes = in.rest();
  const std::size_t cut = bytes.empty() ? 0 : split % (bytes.size() + 1);
  return {elements<T>(bytes.first(cut), alphabet), elements<T>(bytes.subspan(cut), alphabet)};
}

// Calls f(Pair<T>&) with T chosen by the first byte.
template <class F>
void with_pair(Input& in, F&& f) {
  const std::uint8_t selector = in.byte();
  switch (selector % 3) {
    case 0: {
      auto pair = read_pair<std::uint8_t>(in, selector / 3);
      f(pair);
      break;
    }
    case 1: {
      auto pair = read_pair<std::uint32_t>(in, selector / 3);
      f(pair);
      break;
    }
    default: {
      auto pair = read_pair<std::uint64_t>(in, selector / 3);
      f(pair);
      break;
    }
  }
}

template <class T>
std::span<const T> view(const std::vector<T>& v) {
  return {v.data(), v.size()};
}

// ---- plain references, straight from the definitions ----

inline std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) {
  return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

// Longest common subsequence, the textbook table one row at a time.
template <class T>
std::uint64_t lcs_dp(std::span<const T> a, std::span<const T> b) {
  std::vector<std::uint64_t> row(b.size() + 1, 0);
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::uint64_t diagonal = 0;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::uint64_t above = row[j];
      row[j] = a[i - 1] == b[j - 1] ? diagonal + 1 : std::max(row[j], row[j - 1]);
      diagonal = above;
    }
  }
  return row[b.size()];
}

// Levenshtein distance with costs (insertion adds an element of b, deletion
// removes one of a), saturating.
template <class T>
std::uint64_t levenshtein_dp(std::span<const T> a, std::span<const T> b, std::uint64_t ins,
                             std::uint64_t del, std::uint64_t sub) {
  std::vector<std::uint64_t> prev(b.size() + 1), cur(b.size() + 1);
  prev[0] = 0;
  for (std::size_t j = 1; j <= b.size(); ++j) prev[j] = sat_add(prev[j - 1], ins);
  for (std::size_t i = 1; i <= a.size(); ++i) {
    cur[0] = sat_add(prev[0], del);
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::uint64_t diag = a[i - 1] == b[j - 1] ? prev[j - 1] : sat_add(prev[j - 1], sub);
      cur[j] = std::min({sat_add(prev[j], del), sat_add(cur[j - 1], ins), diag});
    }
    std::swap(prev, cur);
  }
  return prev[b.size()];
}

// Optimal string alignment: Levenshtein plus the swap of two adjacent
// elements, on the full matrix.
template <class T>
std::uint64_t osa_dp(std::span<const T> a, std::span<const T> b) {
  const std::size_t n = a.size(), m = b.size();
  std::vector<std::uint64_t> d((n + 1) * (m + 1));
  auto at = [&](std::size_t i, std::size_t j) -> std::uint64_t& { return d[i * (m + 1) + j]; };
  for (std::size_t i = 0; i <= n; ++i) at(i, 0) = i;
  for (std::size_t j = 0; j <= m; ++j) at(0, j) = j;
  for (std::size_t i = 1; i <= n; ++i) {
    for (std::size_t j = 1; j <= m; ++j) {
      const std::uint64_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      std::uint64_t v = std::min({at(i - 1, j) + 1, at(i, j - 1) + 1, at(i - 1, j - 1) + cost});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        v = std::min(v, at(i - 2, j - 2) + 1);
      }
      at(i, j) = v;
    }
  }
  return at(n, m);
}

// Unrestricted Damerau-Levenshtein (Lowrance and Wagner), full matrix with
// the last row of each element and the last matching column per row.
template <class T>
std::uint64_t damerau_dp(std::span<const T> a, std::span<const T> b) {
  const std::size_t n = a.size(), m = b.size();
  const std::uint64_t big = n + m + 1;
  std::vector<std::uint64_t> d((n + 2) * (m + 2));
  auto at = [&](std::size_t i, std::size_t j) -> std::uint64_t& { return d[i * (m + 2) + j]; };
  at(0, 0) = big;
  for (std::size_t i = 0; i <= n; ++i) {
    at(i + 1, 0) = big;
    at(i + 1, 1) = i;
  }
  for (std::size_t j = 0; j <= m; ++j) {
    at(0, j + 1) = big;
    at(1, j + 1) = j;
  }
  std::vector<std::pair<T, std::size_t>> last_row;  // element -> last row holding it
  auto find_row = [&](T value) -> std::size_t {
    for (const auto& [v, r] : last_row)
      if (v == value) return r;
    return 0;
  };
  for (std::size_t i = 1; i <= n; ++i) {
    std::size_t db = 0;
    for (std::size_t j = 1; j <= m; ++j) {
      const std::size_t k = find_row(b[j - 1]);
      const std::size_t l = db;
      std::uint64_t cost = 1;
      if (a[i - 1] == b[j - 1]) {
        cost = 0;
        db = j;
      }
      at(i + 1, j + 1) = std::min({at(i, j) + cost, at(i + 1, j) + 1, at(i, j + 1) + 1,
                                   at(k, l) + (i - k - 1) + 1 + (j - l - 1)});
    }
    bool found = false;
    for (auto& [v, r] : last_row)
      if (v == a[i - 1]) r = i, found = true;
    if (!found) last_row.emplace_back(a[i - 1], i);
  }
  return at(n + 1, m + 1);
}

}  // namespace fuzzing
