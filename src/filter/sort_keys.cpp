/*
 * order_by_keys returns record indices sorted by a list of sort keys. For each key, every record's
 * value is resolved once into a grid of SortValues with one row per record, and strings are
 * lower-cased into a shared pool. A stable bottom-up merge sort then compares rows key by key.
 * Missing records, missing paths and nulls sort after present values in either direction. Values
 * of different kinds, and arrays or objects, tie and so keep their input order.
 */
#include "filter/sort_keys.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <string_view>

#include "filter/filter_ast.hpp"

namespace vantomir::filter {
namespace {

// What one record holds at one key's path, prepared once per sort.
struct SortValue {
  // `other` covers arrays and objects, which never order among themselves.
  enum class Kind : std::uint8_t { number, string, boolean, other, absent };
  Kind kind = Kind::absent;  // absent: missing or null
  bool flag = false;
  Number number;
  // These are offsets rather than views because the pool keeps growing and may reallocate.
  std::size_t text_begin = 0, text_size = 0;  // lower-cased text in the pool
};

// Equal values and NaN tie.
int order_numbers(const Number& a, const Number& b) {
  const int order = compare_numbers(a, b);
  return order == 2 ? 0 : order;
}

// Returns -1, 0 or 1. The absent check comes before `reverse`, so absent values stay last either
// way: an absent `a` against a number `b` gives 1.
int compare_values(const SortValue& a, const SortValue& b, bool reverse, const std::string& pool) {
  using Kind = SortValue::Kind;
  const bool a_absent = a.kind == Kind::absent;
  const bool b_absent = b.kind == Kind::absent;
  if (a_absent || b_absent) return static_cast<int>(a_absent) - static_cast<int>(b_absent);
  if (a.kind != b.kind) return 0;
  int order = 0;
  switch (a.kind) {
    case Kind::number: order = order_numbers(a.number, b.number); break;
    case Kind::string: {
      const std::string_view x(pool.data() + a.text_begin, a.text_size);
      const std::string_view y(pool.data() + b.text_begin, b.text_size);
      order = x.compare(y);  // char_traits<char> compares as unsigned bytes
      order = order < 0 ? -1 : (order > 0 ? 1 : 0);
      break;
    }
    case Kind::boolean: order = static_cast<int>(a.flag) - static_cast<int>(b.flag); break;
    default: return 0;
  }
  return reverse ? -order : order;
}

// A stable merge sort that stays within bounds whatever the comparison
// answers: mixed kinds tie, which does not make a strict weak order, and
// library sorts may then read outside the range.
template <class Less>
void stable_merge_sort(std::vector<std::size_t>& items, Less less) {
  // Merges adjacent runs of width 1, 2, 4 and so on into the buffer, then swaps. An element from
  // the right run is taken only when it is strictly less, which keeps the sort stable. Empty and
  // one-item inputs skip every pass.
  const std::size_t n = items.size();
  std::vector<std::size_t> buffer(n);
  for (std::size_t width = 1; width < n; width *= 2) {
    for (std::size_t lo = 0; lo < n; lo += 2 * width) {
      const std::size_t mid = std::min(lo + width, n);
      const std::size_t hi = std::min(lo + 2 * width, n);
      std::size_t i = lo, j = mid, k = lo;
      while (i < mid && j < hi) buffer[k++] = less(items[j], items[i]) ? items[j++] : items[i++];
      while (i < mid) buffer[k++] = items[i++];
      while (j < hi) buffer[k++] = items[j++];
    }
    // Every position from 0 to n is written in each pass, because the runs tile the whole range,
    // so the swap loses nothing.
    items.swap(buffer);
  }
}

}  // namespace

// The ASCII path maps only 'A'–'Z'. Any other text goes through ICU as UTF-16 and is lower-cased
// with the root locale, so no language-specific rules apply. The result may differ in length from
// the input.
std::string lower_case(std::string_view text) {
  const bool ascii = std::all_of(text.begin(), text.end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  std::string out;
  if (ascii) {
    out.resize(text.size());
    std::transform(text.begin(), text.end(), out.begin(), [](char c) {
      return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c;
    });
    return out;
  }
  icu::UnicodeString wide = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
  wide.toLower(icu::Locale::getRoot());
  wide.toUTF8String(out);
  return out;
}

std::vector<std::size_t> order_by_keys(std::span<const std::optional<ValueView>> records,
                                       std::span<const SortKey> keys, const KeyTable& table) {
  const std::size_t n = records.size();
  const std::size_t k = keys.size();
  std::vector<SortValue> values(n * k);
  std::string pool;
  for (std::size_t key = 0; key < k; ++key) {
    const std::vector<std::string> split = split_path(keys[key].path);
    const BoundPath path = bind_path(split, table);
    for (std::size_t item = 0; item < n; ++item) {
      // The cell for record `item` and key `key` sits in row-major order, k cells per record.
      SortValue& out = values[item * k + key];
      if (!records[item]) continue;
      const auto value = resolve_json_attr(*records[item], path);
      if (!value || value->is_null()) continue;
      if (value->is_number()) {
        out.kind = SortValue::Kind::number;
        out.number = value->exact_number();
      } else if (value->is_string()) {
        out.kind = SortValue::Kind::string;
        const std::string lowered = lower_case(value->text());
        out.text_begin = pool.size();
        out.text_size = lowered.size();
        pool += lowered;
      } else if (value->is_boolean()) {
        out.kind = SortValue::Kind::boolean;
        out.flag = value->boolean();
      } else {
        out.kind = SortValue::Kind::other;
      }
    }
  }
  std::vector<std::size_t> order(n);
  for (std::size_t i = 0; i < n; ++i) order[i] = i;
  // The first key that does not tie decides. When all keys tie, false is returned, so the input
  // order stays.
  stable_merge_sort(order, [&](std::size_t a, std::size_t b) {
    for (std::size_t key = 0; key < k; ++key) {
      const int c =
          compare_values(values[a * k + key], values[b * k + key], keys[key].reverse, pool);
      if (c != 0) return c < 0;
    }
    return false;
  });
  return order;
}

}  // namespace vantomir::filter
