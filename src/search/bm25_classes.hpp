// The BM25 classes, in registration order: BM25Index, BM25L, BM25Plus, BM25T.
#pragma once

#include <array>
#include <optional>
#include <string_view>

#include "frame/error.hpp"
#include "frame/heap_type.hpp"
#include "search/bm25_index.hpp"

namespace vantomir::search {

std::array<frame::ClassSlot*, 4> bm25_classes();

// The parameters of an index, the analysis languages checked by name.
frame::Result<Bm25Params> analysis_params(double k1, double b, double delta, bool normalize,
                                          std::optional<std::string_view> stem,
                                          std::optional<std::string_view> stopwords);

}  // namespace vantomir::search
