/*
 * Maps a buffer format string and its item size to the cell type a score matrix is written as, or
 * to none.
 */
#include "process/score_output.hpp"

namespace vantomir::process {

std::optional<CellType> cell_type_of_format(std::string_view format, std::size_t itemsize) {
  // "@" and "=" are the native order ("@" also native sizes, which the item
  // size below settles); "<" is native on the little-endian machines we run on.
  if (!format.empty() && (format.front() == '@' || format.front() == '=' ||
                          (format.front() == '<' && std::endian::native == std::endian::little))) {
    format.remove_prefix(1);
  }
  // Exactly one type code must remain after the prefix, so "", "2d" or ">d" give none.
  if (format.size() != 1) return std::nullopt;
  const char code = format.front();
  const bool is_float = code == 'f' || code == 'd';
  const bool is_signed = code == 'b' || code == 'h' || code == 'i' || code == 'l' || code == 'q' ||
                         code == 'n';
  const bool is_unsigned = code == 'B' || code == 'H' || code == 'I' || code == 'L' ||
                           code == 'Q' || code == 'N';
  // Float codes must match their size exactly: 'd' with item size 4 gives none.
  if (is_float) {
    if (code == 'f' && itemsize == 4) return CellType::f32;
    if (code == 'd' && itemsize == 8) return CellType::f64;
    return std::nullopt;
  }
  if (!is_signed && !is_unsigned) return std::nullopt;
  // Integer codes take their width from the item size alone, so 'l' gives i64 when it is 8 bytes
  // and i32 when it is 4.
  switch (itemsize) {
    case 1: return is_signed ? CellType::i8 : CellType::u8;
    case 2: return is_signed ? CellType::i16 : CellType::u16;
    case 4: return is_signed ? CellType::i32 : CellType::u32;
    case 8: return is_signed ? CellType::i64 : CellType::u64;
    default: return std::nullopt;
  }
}

}  // namespace vantomir::process
