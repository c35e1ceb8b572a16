// ScorerType: the fuzzy ratio that batch matching applies, chosen by name.
#pragma once

#include <string_view>

namespace vantomir::process {

enum class ScorerType : unsigned char {
  ratio,
  qratio,
  wratio,
  partial_ratio,
  token_sort_ratio,
  partial_token_sort_ratio,
  token_set_ratio,
  partial_token_set_ratio,
  token_ratio,
  partial_token_ratio,
  unknown,
};

// The exact (case-sensitive) name, after one leading "fuzz_" is removed:
// "fuzz_wratio" and "wratio" are WRatio; "WRatio" and "fuzz_" are unknown.
constexpr ScorerType scorer_type_from_name(std::string_view name) {
  constexpr std::string_view kPrefix = "fuzz_";
  if (name.starts_with(kPrefix)) name.remove_prefix(kPrefix.size());
  struct Entry {
    std::string_view name;
    ScorerType type;
  };
  constexpr Entry kTable[] = {
      {"ratio", ScorerType::ratio},
      {"qratio", ScorerType::qratio},
      {"wratio", ScorerType::wratio},
      {"partial_ratio", ScorerType::partial_ratio},
      {"token_sort_ratio", ScorerType::token_sort_ratio},
      {"partial_token_sort_ratio", ScorerType::partial_token_sort_ratio},
      {"token_set_ratio", ScorerType::token_set_ratio},
      {"partial_token_set_ratio", ScorerType::partial_token_set_ratio},
      {"token_ratio", ScorerType::token_ratio},
      {"partial_token_ratio", ScorerType::partial_token_ratio},
  };
  for (const Entry& entry : kTable) {
    if (entry.name == name) return entry.type;
  }
  return ScorerType::unknown;
}

// WRatio and the token scorers read the query's token cache.
constexpr bool reads_token_cache(ScorerType type) {
  switch (type) {
    case ScorerType::wratio:
    case ScorerType::token_sort_ratio:
    case ScorerType::partial_token_sort_ratio:
    case ScorerType::token_set_ratio:
    case ScorerType::token_ratio:
    case ScorerType::partial_token_ratio:
      return true;
    default:
      return false;
  }
}

}  // namespace vantomir::process
