// Where a score matrix goes: a caller's buffer of one numeric element type
// (a numpy array's memory, for the package), filled cell by cell as the
// scores are computed, with no list of Python floats on the way.
#pragma once

#include <cmath>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

namespace vantomir::process {

enum class CellType : unsigned char { f64, f32, i8, i16, i32, i64, u8, u16, u32, u64 };

// The element type of a buffer format (struct module syntax, as the buffer
// protocol reports it: "d", "<f", "=i", "@Q" ...), for the native byte order
// only; none for other formats.
std::optional<CellType> cell_type_of_format(std::string_view format, std::size_t itemsize);

namespace output_detail {

// An integer cell holds the nearest integer (halves away from zero, as
// rapidfuzz stores them), saturated to its range; NaN gives 0.
// std::round without SSE4.1 (the build targets every x86-64) is a library
// call; a cell that is a whole number in range needs none of it.
inline double nearest(double value) {
  if (value > -9.0e15 && value < 9.0e15) {
    const auto whole = static_cast<double>(static_cast<std::int64_t>(value));  // toward zero
    const double rest = value - whole;
    if (rest >= 0.5) return whole + 1.0;
    if (rest <= -0.5) return whole - 1.0;
    return whole;
  }
  return std::round(value);
}

template <class T>
T to_integer(double value) {
  if (std::isnan(value)) return 0;
  const double rounded = nearest(value);
  constexpr double low = static_cast<double>(std::numeric_limits<T>::min());
  // The largest double not above the type's maximum, for 64-bit types too.
  constexpr double high = static_cast<double>(std::numeric_limits<T>::max());
  if (rounded <= low) return std::numeric_limits<T>::min();
  if (rounded >= high) return std::numeric_limits<T>::max();
  return static_cast<T>(rounded);
}

}  // namespace output_detail

struct ScoreOutput {
  void* data = nullptr;
  CellType type = CellType::f64;
  double multiplier = 1.0;

  // Cells base + cols[k] for k < count, the type chosen once.
  void store_row(std::size_t base, const std::size_t* cols, const double* scores,
                 std::size_t count) const {
    store_cells(scores, count, [&](std::size_t k) { return base + cols[k]; });
  }

  // Cells rows[k] * stride + column for k < count (a column of a matrix
  // of `stride` columns), the type chosen once.
  void store_column(const std::size_t* rows, std::size_t stride, std::size_t column,
                    const double* scores, std::size_t count) const {
    store_cells(scores, count, [&](std::size_t k) { return rows[k] * stride + column; });
  }

  void store(std::size_t index, double score) const {
    const double value = multiplier == 1.0 ? score : score * multiplier;
    using output_detail::to_integer;
    switch (type) {
      case CellType::f64: static_cast<double*>(data)[index] = value; return;
      case CellType::f32: static_cast<float*>(data)[index] = static_cast<float>(value); return;
      case CellType::i8: static_cast<std::int8_t*>(data)[index] = to_integer<std::int8_t>(value); return;
      case CellType::i16:
        static_cast<std::int16_t*>(data)[index] = to_integer<std::int16_t>(value);
        return;
      case CellType::i32:
        static_cast<std::int32_t*>(data)[index] = to_integer<std::int32_t>(value);
        return;
      case CellType::i64:
        static_cast<std::int64_t*>(data)[index] = to_integer<std::int64_t>(value);
        return;
      case CellType::u8: static_cast<std::uint8_t*>(data)[index] = to_integer<std::uint8_t>(value); return;
      case CellType::u16:
        static_cast<std::uint16_t*>(data)[index] = to_integer<std::uint16_t>(value);
        return;
      case CellType::u32:
        static_cast<std::uint32_t*>(data)[index] = to_integer<std::uint32_t>(value);
        return;
      case CellType::u64:
        static_cast<std::uint64_t*>(data)[index] = to_integer<std::uint64_t>(value);
        return;
    }
  }

 private:
  // scores[k] into cell index_of(k) for k < count: the common types with
  // one choice of type, the others cell by cell.
  template <class IndexOf>
  void store_cells(const double* scores, std::size_t count, IndexOf index_of) const {
    using output_detail::to_integer;
    auto each = [&](auto* cells, auto convert) {
      for (std::size_t k = 0; k < count; ++k) {
        const double value = multiplier == 1.0 ? scores[k] : scores[k] * multiplier;
        cells[index_of(k)] = convert(value);
      }
    };
    switch (type) {
      case CellType::f64: return each(static_cast<double*>(data), [](double x) { return x; });
      case CellType::f32:
        return each(static_cast<float*>(data), [](double x) { return static_cast<float>(x); });
      case CellType::i32:
        return each(static_cast<std::int32_t*>(data),
                    [](double x) { return to_integer<std::int32_t>(x); });
      default:
        for (std::size_t k = 0; k < count; ++k) store(index_of(k), scores[k]);
    }
  }
};

}  // namespace vantomir::process
