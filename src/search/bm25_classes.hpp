// The BM25 classes, in registration order: BM25Index, BM25L, BM25Plus, BM25T.
#pragma once

#include <array>

#include "frame/heap_type.hpp"

namespace vantomir::search {

std::array<frame::ClassSlot*, 4> bm25_classes();

}  // namespace vantomir::search
