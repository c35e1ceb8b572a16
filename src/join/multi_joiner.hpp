// The MultiJoiner class: a registry of named arrays and the fuzzy full join
// across them.
#pragma once

#include "frame/heap_type.hpp"

namespace vantomir::join {

frame::ClassSlot& multi_joiner_class();

}  // namespace vantomir::join
