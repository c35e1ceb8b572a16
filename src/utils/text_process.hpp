// default_process on plain text, without the interpreter: the Python-level
// function and the batch routines (on worker threads) share this code, so
// both give the same text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace vantomir::utils {

// ASCII text: only the span between the first and last alphanumeric
// character is kept, the rest of it mapped (letters lowered, other
// characters to spaces).  `out` is replaced.
void default_process_ascii(std::span<const std::uint8_t> text, std::string& out);
// The same into `out` (room for text.size() bytes); returns the length.
std::size_t default_process_ascii(std::span<const std::uint8_t> text, char* out);

// Other text, one code point per unit (Latin-1 bytes, UCS-2 or UCS-4, no
// lone surrogates): letters and numbers kept, everything else a space, the
// whole lowered by the root locale's rules, outer white space trimmed.
// `out` is replaced by the code points of the result.
void default_process_code_points(std::span<const std::uint8_t> text, std::vector<std::uint32_t>& out);
void default_process_code_points(std::span<const std::uint16_t> text, std::vector<std::uint32_t>& out);
void default_process_code_points(std::span<const std::uint32_t> text, std::vector<std::uint32_t>& out);

}  // namespace vantomir::utils
