// Hashing of text keys that also accepts views, so lookups need no copy.
#pragma once

#include <cstddef>
#include <string_view>

#include "absl/hash/hash.h"

namespace vantomir::filter {

struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const {
    return absl::Hash<std::string_view>{}(text);
  }
};

struct TextEq {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const { return a == b; }
};

}  // namespace vantomir::filter
