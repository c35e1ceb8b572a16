// The edit-operation record classes: Editop, Editops, Opcode, Opcodes and
// MatchingBlock.
#pragma once

#include <Python.h>

#include <array>

#include "editops/values.hpp"
#include "frame/error.hpp"
#include "frame/heap_type.hpp"
#include "frame/ref.hpp"

namespace vantomir::editops {

// In registration order: Editop, Editops, Opcode, Opcodes, MatchingBlock.
std::array<frame::ClassSlot*, 5> record_classes();

frame::Result<frame::Ref> make_editops(EditopList list);
frame::Result<frame::Ref> make_opcodes(OpcodeList list);

}  // namespace vantomir::editops
