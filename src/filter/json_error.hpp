// Descriptions of malformed JSON: what is wrong and where.
//
// The fast reader only says which kind of fault it met; when it rejects a
// text, this slow scan walks the text again to name the fault and its line
// and column.
#pragma once

#include <simdjson.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace vantomir::filter {

// The deepest nesting of arrays and objects that the readers accept.  The
// limit keeps the recursive walks over parsed values shallow.
inline constexpr std::size_t kMaxNesting = 1024;

// A description such as "expected ',' or '}' after an object member at line
// 1, column 17" of the first fault in `text`; `code` is the reader's verdict,
// used when the scan finds nothing wrong.
std::string describe_json_error(std::string_view text, simdjson::error_code code);

}  // namespace vantomir::filter
