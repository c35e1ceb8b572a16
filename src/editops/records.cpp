// The five record classes over the plain values of values.hpp: construction
// from Python values (with the recognition of list items), equality, hashing,
// indexing and the conversion methods.
#include "editops/records.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "algorithms/siphash.hpp"
#include "editops/conversions.hpp"
#include "editops/values.hpp"
#include "frame/convert.hpp"
#include "frame/error.hpp"
#include "frame/signature.hpp"

namespace vantomir::frame {

// A tag is any str, kept as UTF-8.
template <>
struct Converter<editops::Tag> {
  // The parameter's default is given as text, and convert reads it back from param.fallback.text
  // when the argument was left out.
  static constexpr Default::Kind default_kind = Default::Kind::text;
  static bool convert(PyObject* arg, const Param& param, editops::Tag& out) {
    // A null argument means no value was passed, so the tag is built from that text default and no
    // Python object is looked at.
    if (arg == nullptr) {
      out = editops::Tag::from_text(param.fallback.text);
      return true;
    }
    // PyUnicode_Check also admits str subclasses; any other type raises TypeError, with its type
    // name cut to 200 characters in the message.
    if (!PyUnicode_Check(arg)) {
      PyErr_Format(PyExc_TypeError, "'%.200s' object cannot be converted to 'str'",
                   Py_TYPE(arg)->tp_name);
      return false;
    }
    Py_ssize_t size = 0;
    // This fails with an exception set for a str that cannot be encoded as UTF-8 (lone surrogates,
    // for example); returning false passes that exception on unchanged.
    const char* text = PyUnicode_AsUTF8AndSize(arg, &size);
    if (text == nullptr) return false;
    // The explicit size keeps embedded NUL characters in the tag's text.
    out = editops::Tag::from_text(std::string_view(text, static_cast<std::size_t>(size)));
    return true;
  }
};

}  // namespace vantomir::frame

#include "frame/record.hpp"
#include "parallel/interrupt.hpp"

namespace vantomir::editops {

// Found by argument-dependent lookup from the record frame's getters.
PyObject* to_python(const Tag& tag) {
  // Returns a new reference, or null with an exception set if the str cannot be built.
  const std::string_view text = tag.text();
  return PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
}

namespace {

using frame::Error;
using frame::Object;
using frame::Ok;
using frame::Ref;
using frame::Result;
using frame::Status;

// Conversion failures while recognising a value are not errors, except the
// ones that no conversion should hide (memory exhaustion, interrupts).
bool swallow_conversion_error() {
  // Exceptions that do not derive from Exception (KeyboardInterrupt, SystemExit) fail the first
  // test, and MemoryError is excluded by name; both leave the error pending so the caller returns
  // -1.
  if (!PyErr_ExceptionMatches(PyExc_Exception) || PyErr_ExceptionMatches(PyExc_MemoryError)) {
    return false;
  }
  // Clearing lets the caller report "not of that form" (0) with no exception pending, so the next
  // form can be tried.
  PyErr_Clear();
  return true;
}

// 1: read, 0: not of that form (no error set), -1: an error to propagate.
int read_tag(PyObject* object, Tag& out) {
  // Anything but a str is simply not a tag: 0 with no exception set.
  if (!PyUnicode_Check(object)) return 0;
  Py_ssize_t size = 0;
  const char* text = PyUnicode_AsUTF8AndSize(object, &size);
  // An encoding failure counts as "not a tag" when it is an ordinary exception, and as an error
  // otherwise.
  if (text == nullptr) return swallow_conversion_error() ? 0 : -1;
  out = Tag::from_text(std::string_view(text, static_cast<std::size_t>(size)));
  return 1;
}

// Relies on read_u64 leaving an exception set whenever it returns false: an ordinary one makes the
// field "not a position" (0); anything else, such as MemoryError, gives -1.
int read_position(PyObject* object, std::uint64_t& out) {
  if (frame::read_u64(object, out)) return 1;
  return swallow_conversion_error() ? 0 : -1;
}

// A str followed by unsigned integers, from `items` (held by the caller).
template <std::size_t N>
int read_fields(PyObject* const* items, Tag& tag, const std::array<std::uint64_t*, N>& positions) {
  // The tag comes first, then the N positions in order; the first field that reads as 0 or -1 ends
  // the read and its code is returned. The output may then be partly overwritten, but callers use
  // it only after a 1.
  if (int got = read_tag(items[0], tag); got <= 0) return got;
  for (std::size_t k = 0; k < N; ++k) {
    if (int got = read_position(items[k + 1], *positions[k]); got <= 0) return got;
  }
  return 1;
}

// `items` must have at least three entries: tag, src_pos, dest_pos.
int read_editop_fields(PyObject* const* items, Editop& out) {
  return read_fields<2>(items, out.tag, {&out.src_pos, &out.dest_pos});
}

// `items` must have at least five entries. Any entries after the fifth are never read.
int read_opcode_fields(PyObject* const* items, Opcode& out) {
  return read_fields<4>(items, out.tag,
                        {&out.src_start, &out.src_end, &out.dest_start, &out.dest_end});
}

// The items of a list, each held, so that conversions running Python code
// cannot free them by changing the list.
template <std::size_t N>
std::array<Ref, N> held_items(PyObject* list) {
  // The caller must already have checked that the list has at least N items. Each Ref keeps its
  // item alive even if a later field's conversion removes it from the list.
  std::array<Ref, N> items;
  for (std::size_t k = 0; k < N; ++k) {
    items[k] = Ref::borrow(PyList_GET_ITEM(list, static_cast<Py_ssize_t>(k)));
  }
  return items;
}

template <std::size_t N>
std::array<PyObject*, N> raw(const std::array<Ref, N>& items) {
  // The pointers are borrowed from `items`; callers pass raw(items).data() inside the same full
  // expression as the read, and the temporary array lives until that expression ends.
  std::array<PyObject*, N> out;
  for (std::size_t k = 0; k < N; ++k) out[k] = items[k].get();
  return out;
}

// Writes the text of a constructor call, e.g. Editop(tag='insert', src_pos=0, dest_pos=1), with
// the tag between single quotes.
void append_editop_repr(std::string& out, const Editop& op) {
  out += "Editop(tag='";
  out += op.tag.text();
  out += "', src_pos=" + std::to_string(op.src_pos) + ", dest_pos=" + std::to_string(op.dest_pos) +
         ")";
}

// Same form for an opcode, e.g. Opcode(tag='equal', src_start=0, src_end=2, dest_start=0,
// dest_end=2).
void append_opcode_repr(std::string& out, const Opcode& op) {
  out += "Opcode(tag='";
  out += op.tag.text();
  out += "', src_start=" + std::to_string(op.src_start) +
         ", src_end=" + std::to_string(op.src_end) +
         ", dest_start=" + std::to_string(op.dest_start) +
         ", dest_end=" + std::to_string(op.dest_end) + ")";
}

// SipHash-1-3 with a zero key over the tag's UTF-8, a 0xFF separator and the
// positions as 8 little-endian bytes each: the same in every process.
template <class... Positions>
Py_hash_t record_hash(const Tag& tag, Positions... positions) {
  // Each position is fed through update_u64 after the text, so records whose tags differ hash
  // apart whatever their positions.
  algorithms::SipHash13 hasher;
  const std::string_view text = tag.text();
  hasher.update(text.data(), text.size());
  // The separator marks where the variable-length tag text ends and the fixed-width positions
  // begin.
  const unsigned char separator = 0xFF;
  hasher.update(&separator, 1);
  (hasher.update_u64(positions), ...);
  const auto hash = static_cast<Py_hash_t>(hasher.finish());
  // -1 is the error return of a Python hash function, so a computed -1 is mapped to -2, as CPython
  // does for its own hashes.
  return hash == -1 ? -2 : hash;
}

// --- Editop ------------------------------------------------------------------

struct EditopRecord {
  using Value = Editop;
  static constexpr frame::FixedString signature{"Editop(tag, src_pos, dest_pos)"};
  static constexpr frame::FixedString module{"vantomir"};
  // The members in the order of the signature's parameters: tag, src_pos, dest_pos.
  static constexpr std::tuple fields{&Value::tag, &Value::src_pos, &Value::dest_pos};
  static constexpr bool indexable = true;

  static std::string repr(const Value& value) {
    std::string out;
    append_editop_repr(out, value);
    return out;
  }

  static int equals(const Value& self, PyObject* other);
  // Hashes the same three fields that equals compares, so records with equal fields hash alike in
  // every process.
  static Py_hash_t hash(const Value& value) {
    return record_hash(value.tag, value.src_pos, value.dest_pos);
  }
};
using EditopClass = frame::RecordClass<EditopRecord>;

// The fields of `other`, tried as an Editop, a tuple of three, a list of
// three and finally through its attributes; the first trial that converts
// decides.
int EditopRecord::equals(const Value& self, PyObject* other) {
  Editop theirs;
  int got = 0;
  // Another Editop record supplies its value directly, with no conversion.
  if (EditopClass::is_instance(other)) {
    theirs = EditopClass::value_of(other);
    got = 1;
  }
  // A tuple owns its items and cannot drop them, so they are read in place without being held.
  if (got == 0 && PyTuple_Check(other) && PyTuple_GET_SIZE(other) == 3) {
    got = read_editop_fields(PySequence_Fast_ITEMS(other), theirs);
  }
  // A list can be changed by Python code that runs while a field is converted, so its three items
  // are held first.
  if (got == 0 && PyList_Check(other) && PyList_GET_SIZE(other) == 3) {
    const auto items = held_items<3>(other);
    got = read_editop_fields(raw(items).data(), theirs);
  }
  // The last form is any object with tag, src_pos and dest_pos attributes. A missing attribute
  // raises an ordinary exception, which is swallowed, ends the loop and leaves the result "not
  // equal"; any other failure returns -1.
  if (got == 0) {
    std::array<Ref, 3> items;
    const char* names[] = {"tag", "src_pos", "dest_pos"};
    bool complete = true;
    for (std::size_t k = 0; k < 3 && complete; ++k) {
      // getattr gives a new reference, which the Ref takes over.
      items[k] = Ref::steal(PyObject_GetAttrString(other, names[k]));
      if (!items[k]) {
        if (!swallow_conversion_error()) return -1;
        complete = false;
      }
    }
    // The fields are read only when all three attributes were found; the Refs in `items` keep them
    // alive during the read.
    if (complete) got = read_editop_fields(raw(items).data(), theirs);
  }
  // -1 passes the exception on. Otherwise the result is 1 only when every field converted and the
  // values match, so ('insert', 'x', 1) compares unequal instead of raising.
  if (got < 0) return -1;
  return got == 1 && theirs == self;
}

// --- Opcode ------------------------------------------------------------------

struct OpcodeRecord {
  using Value = Opcode;
  // Every parameter has a default, the tag "equal" and 0 for each of the four positions.
  static constexpr frame::FixedString signature{
      "Opcode(tag=\"equal\", src_start=0, src_end=0, dest_start=0, dest_end=0)"};
  static constexpr frame::FixedString module{"vantomir"};
  // The members in the order of the signature's parameters.
  static constexpr std::tuple fields{&Value::tag, &Value::src_start, &Value::src_end,
                                     &Value::dest_start, &Value::dest_end};
  static constexpr bool indexable = true;

  static std::string repr(const Value& value) {
    std::string out;
    append_opcode_repr(out, value);
    return out;
  }

  static int equals(const Value& self, PyObject* other);
  static Py_hash_t hash(const Value& value) {
    // Hashes all five fields that equals compares.
    return record_hash(value.tag, value.src_start, value.src_end, value.dest_start, value.dest_end);
  }
};
using OpcodeClass = frame::RecordClass<OpcodeRecord>;

// An Opcode, or a tuple or list of exactly five convertible items.
int OpcodeRecord::equals(const Value& self, PyObject* other) {
  Opcode theirs;
  int got = 0;
  // Unlike Editop there is no attribute form, and a tuple or list must have exactly five items,
  // although read_opcode_item accepts longer tuples.
  if (OpcodeClass::is_instance(other)) {
    theirs = OpcodeClass::value_of(other);
    got = 1;
  } else if (PyTuple_Check(other) && PyTuple_GET_SIZE(other) == 5) {
    got = read_opcode_fields(PySequence_Fast_ITEMS(other), theirs);
  } else if (PyList_Check(other) && PyList_GET_SIZE(other) == 5) {
    // The list's items are held for the same reason as in EditopRecord::equals.
    const auto items = held_items<5>(other);
    got = read_opcode_fields(raw(items).data(), theirs);
  }
  // -1 passes the exception on; an unreadable field or a foreign type only makes the result 0.
  if (got < 0) return -1;
  return got == 1 && theirs == self;
}

// --- MatchingBlock -------------------------------------------------------------

struct MatchingBlockRecord {
  using Value = MatchingBlock;
  static constexpr frame::FixedString signature{"MatchingBlock(a, b, size)"};
  static constexpr frame::FixedString module{"vantomir"};
  // The order gives a, b, size when a block is unpacked.
  static constexpr std::tuple fields{&Value::a, &Value::b, &Value::size};
  // a, b, size = block, as with difflib's Match.
  static constexpr bool indexable = true;
};
using MatchingBlockClass = frame::RecordClass<MatchingBlockRecord>;

// The list is made at its full size and each slot is filled in turn. If a record fails, the
// unfilled null slots are tolerated when the list is freed.
Result<Ref> blocks_to_list(const std::vector<MatchingBlock>& blocks) {
  Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(blocks.size())));
  if (!list) return Error::pending();
  for (std::size_t k = 0; k < blocks.size(); ++k) {
    Ref block = VANTOMIR_TRY(MatchingBlockClass::make(blocks[k]));
    // PyList_SET_ITEM takes over the reference, so the Ref gives it up with release().
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(k), block.release());
  }
  return list;
}

// --- item recognition ------------------------------------------------------------

// An Editop, or a tuple of exactly three items: a str and two unsigned
// integers.  1: read, 0: not an editop item, -1: error.
int read_editop_item(PyObject* item, Editop& out) {
  // Exactly three items, so a 3-tuple never counts as an opcode item and a 5-tuple never counts as
  // an editop item.
  if (EditopClass::is_instance(item)) {
    out = EditopClass::value_of(item);
    return 1;
  }
  if (PyTuple_Check(item) && PyTuple_GET_SIZE(item) == 3) {
    return read_editop_fields(PySequence_Fast_ITEMS(item), out);
  }
  return 0;
}

// An Opcode, or a tuple of at least five items whose first five are a str
// and four unsigned integers.
int read_opcode_item(PyObject* item, Opcode& out) {
  if (OpcodeClass::is_instance(item)) {
    out = OpcodeClass::value_of(item);
    return 1;
  }
  // A tuple such as ('equal', 0, 2, 0, 2, 'extra') is also read, from its first five items.
  if (PyTuple_Check(item) && PyTuple_GET_SIZE(item) >= 5) {
    return read_opcode_fields(PySequence_Fast_ITEMS(item), out);
  }
  return 0;
}

// An item of neither kind raises, naming the item, instead of being dropped
// (a dropped item would leave a script that describes something else).

Error not_an_item(Py_ssize_t index, PyObject* item) {
  // %R puts the item's repr into the TypeError; the error is then returned as pending.
  PyErr_Format(PyExc_TypeError,
               "item %zd of ops is neither an editop (tag, src_pos, dest_pos) nor an opcode "
               "(tag, src_start, src_end, dest_start, dest_end): %R",
               index, item);
  return Error::pending();
}

// An operation must name a change the script can make and lie within the
// two sequences; anything else describes no alignment of them (a foreign
// tag, or a position past the end that `apply` could not follow).

bool editop_fits(const Editop& op, std::uint64_t src_len, std::uint64_t dest_len) {
  // Take src_len=3, dest_len=2. A replace needs src_pos<3 and dest_pos<2. A delete may have
  // dest_pos 2, at the end of the destination. An insert may have src_pos 3, after the last source
  // element. Other tags pass, since check_editop refuses them before this test.
  switch (op.tag.kind()) {
    case Tag::Kind::replace:
      return op.src_pos < src_len && op.dest_pos < dest_len;
    case Tag::Kind::remove:
      return op.src_pos < src_len && op.dest_pos <= dest_len;
    case Tag::Kind::insert:
      return op.src_pos <= src_len && op.dest_pos < dest_len;
    default:
      return true;
  }
}

bool opcode_fits(const Opcode& op, std::uint64_t src_len, std::uint64_t dest_len) {
  // Both ranges must be in order and must end within their sequence, whatever the tag. With
  // src_len=4, (2,4) fits and (3,5) does not.
  return op.src_start <= op.src_end && op.src_end <= src_len && op.dest_start <= op.dest_end &&
         op.dest_end <= dest_len;
}

Error malformed_item(Py_ssize_t index, PyObject* item, const char* problem) {
  // The ValueError names the item's index, its repr and the rule it breaks.
  PyErr_Format(PyExc_ValueError, "item %zd of ops, %R: %s", index, item, problem);
  return Error::pending();
}

Error outside(Py_ssize_t index, PyObject* item, std::uint64_t src_len, std::uint64_t dest_len) {
  // The lengths are cast to unsigned long long to match %llu on every platform.
  PyErr_Format(PyExc_ValueError, "item %zd of ops, %R: lies outside src_len=%llu, dest_len=%llu",
               index, item, static_cast<unsigned long long>(src_len),
               static_cast<unsigned long long>(dest_len));
  return Error::pending();
}

Status check_editop(Py_ssize_t index, PyObject* item, const Editop& op, std::uint64_t src_len,
                    std::uint64_t dest_len) {
  // The tag is checked before the positions, so an "equal" editop gets the tag message even when
  // its positions are out of range.
  const Tag::Kind kind = op.tag.kind();
  if (kind != Tag::Kind::replace && kind != Tag::Kind::insert && kind != Tag::Kind::remove) {
    return malformed_item(index, item, "an editop's tag is 'replace', 'insert' or 'delete'");
  }
  if (!editop_fits(op, src_len, dest_len)) {
    return outside(index, item, src_len, dest_len);
  }
  return Ok{};
}

Status check_opcode(Py_ssize_t index, PyObject* item, const Opcode& op, std::uint64_t src_len,
                    std::uint64_t dest_len) {
  // An opcode, unlike an editop, may carry "equal".
  if (op.tag.kind() == Tag::Kind::other) {
    return malformed_item(index, item,
                          "an opcode's tag is 'equal', 'replace', 'insert' or 'delete'");
  }
  // Tested ahead of opcode_fits, which would also refuse reversed ranges, so that they get their
  // own message.
  if (op.src_start > op.src_end || op.dest_start > op.dest_end) {
    return malformed_item(index, item, "a range ends before it starts");
  }
  if (!opcode_fits(op, src_len, dest_len)) {
    return outside(index, item, src_len, dest_len);
  }
  return Ok{};
}

// A new src_len or dest_len must still hold every operation: a script that
// reaches past its own lengths could not be rebuilt from its pickle.
template <class Op, class Fits>
Status check_length(const std::vector<Op>& ops, std::size_t index, std::uint64_t length,
                    std::uint64_t src_len, std::uint64_t dest_len, Fits fits) {
  (index == 0 ? src_len : dest_len) = length;
  // `length` has already replaced src_len (index 0) or dest_len (index 1) in the local copies. For
  // example, an insert at dest_pos 4 with a new dest_len of 4 fails, since 4 < 4 is false, and
  // raises with operation 0 named.
  for (std::size_t k = 0; k < ops.size(); ++k) {
    if (!fits(ops[k], src_len, dest_len)) {
      PyErr_Format(PyExc_ValueError,
                   "%s=%llu leaves operation %zu outside src_len=%llu, dest_len=%llu",
                   index == 0 ? "src_len" : "dest_len", static_cast<unsigned long long>(length),
                   k, static_cast<unsigned long long>(src_len),
                   static_cast<unsigned long long>(dest_len));
      return Error::pending();
    }
  }
  return Ok{};
}

// --- shared by the two list classes -----------------------------------------------

template <class Op, class Append>
std::string list_repr(std::string_view name, const OpList<Op>& list, Append append) {
  // E.g. Editops([Editop(tag='delete', src_pos=0, dest_pos=0)], src_len=1, dest_len=0).
  std::string out(name);
  out += "([";
  for (std::size_t k = 0; k < list.ops.size(); ++k) {
    if (k != 0) out += ", ";
    append(out, list.ops[k]);
  }
  out += "], src_len=" + std::to_string(list.src_len) +
         ", dest_len=" + std::to_string(list.dest_len) + ")";
  return out;
}

// The str of each tag of one conversion: each of the four words is made
// once and shared by all the tuples.
class TagStrings {
 public:
  // A new reference, or null with an error set.
  PyObject* get(const Tag& tag) {
    // A tag outside the four kinds gets a new str each time and is never cached.
    if (tag.kind() == Tag::Kind::other) return to_python(tag);
    // The kind's value indexes known_, so the four kinds must have the values 0 to 3.
    Ref& known = known_[static_cast<std::size_t>(tag.kind())];
    if (!known) known = Ref::steal(to_python(tag));
    // The cached str stays owned by known_; the caller receives its own reference. If creation
    // failed, null is returned with the exception set.
    return known ? Py_NewRef(known.get()) : nullptr;
  }

 private:
  // The cached strs live only as long as one TagStrings object, that is, one as_tuples call.
  Ref known_[4];
};

template <class... Positions>
Result<Ref> field_tuple(TagStrings& tags, const Tag& tag, Positions... positions) {
  // PyTuple_SET_ITEM takes over each reference. On an early return the partly filled tuple is
  // freed through the Ref, and its null slots are skipped.
  Ref tuple = Ref::steal(PyTuple_New(1 + sizeof...(Positions)));
  if (!tuple) return Error::pending();
  PyObject* text = tags.get(tag);
  if (text == nullptr) return Error::pending();
  PyTuple_SET_ITEM(tuple.get(), 0, text);
  Py_ssize_t k = 1;
  // All positions are std::uint64_t, so an initializer list can walk them in order.
  for (const std::uint64_t position : {positions...}) {
    PyObject* number = PyLong_FromUnsignedLongLong(position);
    if (number == nullptr) return Error::pending();
    PyTuple_SET_ITEM(tuple.get(), k++, number);
  }
  return tuple;
}

// (tag, src_pos, dest_pos), the same shape that read_editop_item accepts.
Result<Ref> field_tuple(TagStrings& tags, const Editop& op) {
  return field_tuple(tags, op.tag, op.src_pos, op.dest_pos);
}

// (tag, src_start, src_end, dest_start, dest_end), the same shape that read_opcode_item accepts.
Result<Ref> field_tuple(TagStrings& tags, const Opcode& op) {
  return field_tuple(tags, op.tag, op.src_start, op.src_end, op.dest_start, op.dest_end);
}

// A new list of `make(op)` for every operation.  Allocating may run Python
// code (a collection calling finalisers) that changes the receiver, so each
// operation is copied before use and the length is read afresh.
template <class Op, class Make>
Result<Ref> map_to_list(const std::vector<Op>& ops, Make make) {
  // `size` is the length at the start; the loop stops at either that size or the current one.
  const std::size_t size = ops.size();
  Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(size)));
  if (!list) return Error::pending();
  std::size_t k = 0;
  for (; k < size && k < ops.size(); ++k) {
    // The copy is taken before make runs, so Python code run by make cannot touch an element that
    // make is still using.
    Ref item = VANTOMIR_TRY(make(Op(ops[k])));
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(k), item.release());
  }
  // If the operations shrank while the loop ran, the unfilled tail is cut off so that no null slot
  // stays in the list. For example, size 5 and a vector shrunk to 3 give k=3, and [3, 5) is
  // deleted.
  if (k < size && PyList_SetSlice(list.get(), static_cast<Py_ssize_t>(k),
                                  static_cast<Py_ssize_t>(size), nullptr) < 0) {
    return Error::pending();
  }
  return list;
}

template <class Op>
Result<Ref> as_tuples(const OpList<Op>& self) {
  // One TagStrings per call, so all tuples with the same kind of tag share one str.
  TagStrings tags;
  return map_to_list(self.ops, [&tags](const Op& op) { return field_tuple(tags, op); });
}

template <class Op>
Result<Ref> reduce_arguments(const OpList<Op>& self) {
  // The arguments are (list of tuples, src_len, dest_len), which is the constructor's own order;
  // its item recognition reads those tuples back.
  Ref ops = VANTOMIR_TRY(as_tuples(self));
  Ref args =
      Ref::steal(Py_BuildValue("(OKK)", ops.get(), static_cast<unsigned long long>(self.src_len),
                               static_cast<unsigned long long>(self.dest_len)));
  if (!args) return Error::pending();
  return args;
}

// An integer key, converted before the list is looked at (the conversion
// may run Python code that changes it).
Result<Py_ssize_t> integer_key(PyObject* key) {
  // An integer too large for Py_ssize_t raises IndexError instead of being clamped.
  const Py_ssize_t index = PyNumber_AsSsize_t(key, PyExc_IndexError);
  // -1 is also a valid key (the last item), so only a pending exception marks a failure.
  if (index == -1 && PyErr_Occurred()) return Error::pending();
  return index;
}

// The position of a key counted from the end when negative.
Result<std::size_t> list_position(Py_ssize_t index, std::size_t size) {
  // With size 4, -1 becomes 3, while -5 (still negative) and 4 (too large) both raise IndexError.
  if (index < 0) index += static_cast<Py_ssize_t>(size);
  if (index < 0 || static_cast<std::size_t>(index) >= size) {
    return Error::index("index out of range");
  }
  return static_cast<std::size_t>(index);
}

// --- Editops -----------------------------------------------------------------------

struct EditopsRecord {
  using Value = EditopList;
  static constexpr frame::FixedString signature{"Editops(ops, src_len, dest_len)"};
  static constexpr frame::FixedString attributes{"src_len, dest_len"};
  static constexpr frame::FixedString module{"vantomir"};
  // Only the two lengths are fields; check_field's index 0 and 1 name them in this order. The
  // operations are reached through indexing and iteration.
  static constexpr std::tuple fields{&Value::src_len, &Value::dest_len};

  // Each item, in order: an editop item is appended, an opcode item is
  // expanded in place; anything else raises.
  static Result<Value> construct(Object ops, std::uint64_t src_len, std::uint64_t dest_len) {
    // `ops` may be any iterable; a non-iterable raises TypeError here.
    Ref iterator = Ref::steal(PyObject_GetIter(ops.ptr));
    if (!iterator) return Error::pending();
    Value list{{}, src_len, dest_len};
    Py_ssize_t index = 0;
    // PyIter_Next returns null both at the end and on an error; the check after the loop tells
    // them apart.
    for (; Ref item = Ref::steal(PyIter_Next(iterator.get())); ++index) {
      // Polled once per item so that a long iterable can be stopped; a stop returns with the
      // exception left pending.
      if (parallel::stop_requested(1)) return Error::pending();
      Editop editop;
      // The editop form is tried first. A 3-tuple can only be an editop and a 5-tuple only an
      // opcode, so the order decides nothing for tuples.
      int got = read_editop_item(item.get(), editop);
      if (got < 0) return Error::pending();
      if (got == 1) {
        // Each item is checked against the lengths given to the constructor, before any item after
        // it is read.
        if (Status status = check_editop(index, item.get(), editop, src_len, dest_len); !status) {
          return std::move(status).error();
        }
        list.ops.push_back(std::move(editop));
        continue;
      }
      Opcode opcode;
      got = read_opcode_item(item.get(), opcode);
      if (got < 0) return Error::pending();
      // An item that is neither form raises instead of being skipped.
      if (got == 0) return not_an_item(index, item.get());
      if (Status status = check_opcode(index, item.get(), opcode, src_len, dest_len); !status) {
        return std::move(status).error();
      }
      // check_opcode has already refused reversed ranges, so expansion does not meet them here; an
      // "equal" opcode adds nothing.
      if (Status status = expand_opcode(opcode, list.ops); !status) {
        return std::move(status).error();
      }
    }
    // A null from PyIter_Next with an exception set is a failure of the iterator, not its end.
    if (PyErr_Occurred()) return Error::pending();
    return list;
  }

  static Status check_field(const Value& value, std::size_t index, std::uint64_t length) {
    // The length test for Editops uses editop_fits.
    return check_length(value.ops, index, length, value.src_len, value.dest_len, editop_fits);
  }

  static Result<Ref> reduce_arguments(const Value& value) {
    return editops::reduce_arguments(value);
  }

  static std::string repr(const Value& value) {
    return list_repr("Editops", value, append_editop_repr);
  }

  static bool equal_values(const Value& a, const Value& b) { return a == b; }

  static Py_ssize_t length(const Value& value) { return static_cast<Py_ssize_t>(value.ops.size()); }

  static Result<Ref> item(const Value& value, PyObject* key);
  static Status assign_item(Value& value, PyObject* key, PyObject* assigned);
  static Result<Ref> iterate(const Value& value);
  static std::vector<PyMethodDef> methods();
};
using EditopsClass = frame::RecordClass<EditopsRecord>;

// The slice keeps the original src_len and dest_len. PySlice_Unpack raises ValueError for a zero
// step. With 5 operations, [1:4:2] gives count 2 and picks indices 1 and 3.
Result<Ref> EditopsRecord::item(const Value& value, PyObject* key) {
  if (PySlice_Check(key)) {
    Py_ssize_t start = 0, stop = 0, step = 0;
    if (PySlice_Unpack(key, &start, &stop, &step) < 0) return Error::pending();
    if (step < 0) return Error::value("step sizes below 0 lead to an invalid order of editops");
    const Py_ssize_t count =
        PySlice_AdjustIndices(static_cast<Py_ssize_t>(value.ops.size()), &start, &stop, step);
    Value slice{{}, value.src_len, value.dest_len};
    slice.ops.reserve(static_cast<std::size_t>(count));
    for (Py_ssize_t k = 0; k < count; ++k) {
      slice.ops.push_back(value.ops[static_cast<std::size_t>(start + k * step)]);
    }
    return EditopsClass::make(std::move(slice));
  }
  // PyIndex_Check admits any object with __index__, not only int.
  if (!PyIndex_Check(key)) return Error::type("invalid index type");
  const Py_ssize_t key_index = VANTOMIR_TRY(integer_key(key));
  const std::size_t index = VANTOMIR_TRY(list_position(key_index, value.ops.size()));
  // A new Editop record is made from a copy of the selected value.
  return EditopClass::make(value.ops[index]);
}

Status EditopsRecord::assign_item(Value& value, PyObject* key, PyObject* assigned) {
  // Only deletion is supported: a null `assigned` means del, while any assignment raises
  // NotImplementedError.
  if (assigned != nullptr) {
    PyErr_SetString(PyExc_NotImplementedError, "can't set item");
    return Error::pending();
  }
  if (PySlice_Check(key)) {
    Py_ssize_t start = 0, stop = 0, step = 0;
    if (PySlice_Unpack(key, &start, &stop, &step) < 0) return Error::pending();
    const Py_ssize_t count =
        PySlice_AdjustIndices(static_cast<Py_ssize_t>(value.ops.size()), &start, &stop, step);
    // An empty selection leaves the list as it was.
    if (count == 0) return Ok{};
    // Exactly the positions the slice selects, whatever the direction.
    std::vector<bool> removed(value.ops.size(), false);
    // The mask copes with negative steps. For example, del ops[::-2] on 5 operations gives start
    // 4, step -2 and count 3, removing 4, 2 and 0 and keeping 1 and 3.
    for (Py_ssize_t k = 0; k < count; ++k)
      removed[static_cast<std::size_t>(start + k * step)] = true;
    std::vector<Editop> kept;
    // `count` cannot exceed the size, so this subtraction does not wrap.
    kept.reserve(value.ops.size() - static_cast<std::size_t>(count));
    for (std::size_t k = 0; k < value.ops.size(); ++k) {
      if (!removed[k]) kept.push_back(std::move(value.ops[k]));
    }
    value.ops = std::move(kept);
    return Ok{};
  }
  if (!PyIndex_Check(key)) return Error::type("unsupported key type");
  const Py_ssize_t key_index = VANTOMIR_TRY(integer_key(key));
  const std::size_t index = VANTOMIR_TRY(list_position(key_index, value.ops.size()));
  // Negative keys were already turned into positions by list_position, so -1 erases the last
  // operation.
  value.ops.erase(value.ops.begin() + static_cast<std::ptrdiff_t>(index));
  return Ok{};
}

// Iteration runs over a list of new records made now, so changes to the Editops afterwards do not
// affect an iterator already handed out.
Result<Ref> EditopsRecord::iterate(const Value& value) {
  Ref list = VANTOMIR_TRY(
      map_to_list(value.ops, [](Editop op) { return EditopClass::make(std::move(op)); }));
  Ref iterator = Ref::steal(PyObject_GetIter(list.get()));
  if (!iterator) return Error::pending();
  return iterator;
}

// --- Opcodes -----------------------------------------------------------------------

struct OpcodesRecord {
  using Value = OpcodeList;
  static constexpr frame::FixedString signature{"Opcodes(ops, src_len, dest_len)"};
  static constexpr frame::FixedString attributes{"src_len, dest_len"};
  static constexpr frame::FixedString module{"vantomir"};
  // Only the lengths are fields, as with Editops.
  static constexpr std::tuple fields{&Value::src_len, &Value::dest_len};

  // Opcode items are normalised (the editop items then dropped); a list of
  // editop items alone is converted; no item at all gives the single equal
  // stretch (or nothing for two empty sequences).  Anything else raises.
  static Result<Value> construct(Object ops, std::uint64_t src_len, std::uint64_t dest_len) {
    Ref iterator = Ref::steal(PyObject_GetIter(ops.ptr));
    if (!iterator) return Error::pending();
    std::vector<Opcode> opcodes;
    std::vector<Editop> editops;
    Py_ssize_t index = 0;
    // Here the opcode form is tried first, so an Opcode record is never taken for an editop.
    for (; Ref item = Ref::steal(PyIter_Next(iterator.get())); ++index) {
      if (parallel::stop_requested(1)) return Error::pending();
      Opcode opcode;
      int got = read_opcode_item(item.get(), opcode);
      if (got < 0) return Error::pending();
      if (got == 1) {
        if (Status status = check_opcode(index, item.get(), opcode, src_len, dest_len); !status) {
          return std::move(status).error();
        }
        opcodes.push_back(std::move(opcode));
        continue;
      }
      Editop editop;
      got = read_editop_item(item.get(), editop);
      if (got < 0) return Error::pending();
      if (got == 0) return not_an_item(index, item.get());
      // Editop items are checked even when they will be dropped, so an editop out of range raises
      // even beside opcodes.
      if (Status status = check_editop(index, item.get(), editop, src_len, dest_len); !status) {
        return std::move(status).error();
      }
      editops.push_back(std::move(editop));
    }
    // A failure of the iterator surfaces here, as in the Editops constructor.
    if (PyErr_Occurred()) return Error::pending();
    Value list{{}, src_len, dest_len};
    if (!opcodes.empty()) {
      // When at least one opcode item was given, every editop item collected is discarded here.
      list.ops = normalize_opcodes(opcodes, src_len, dest_len);
    } else {
      // This can raise ValueError. With src_len 3, two ('delete', 1, 1) items are refused at the
      // second, which lies behind the source position the first has already reached.
      list.ops = VANTOMIR_TRY(editops_to_opcodes(editops, src_len, dest_len));
    }
    return list;
  }

  static Status check_field(const Value& value, std::size_t index, std::uint64_t length) {
    return check_length(value.ops, index, length, value.src_len, value.dest_len, opcode_fits);
  }

  static Result<Ref> reduce_arguments(const Value& value) {
    return editops::reduce_arguments(value);
  }

  static std::string repr(const Value& value) {
    return list_repr("Opcodes", value, append_opcode_repr);
  }

  static bool equal_values(const Value& a, const Value& b) { return a == b; }

  static Py_ssize_t length(const Value& value) { return static_cast<Py_ssize_t>(value.ops.size()); }

  // Opcodes take integer keys only; there is no slicing and no deletion.
  static Result<Ref> item(const Value& value, PyObject* key) {
    if (!PyIndex_Check(key)) return Error::type("invalid key");
    const Py_ssize_t key_index = VANTOMIR_TRY(integer_key(key));
    const std::size_t index = VANTOMIR_TRY(list_position(key_index, value.ops.size()));
    return OpcodeClass::make(value.ops[index]);
  }

  // A snapshot of new records, as in EditopsRecord::iterate.
  static Result<Ref> iterate(const Value& value) {
    Ref list = VANTOMIR_TRY(
        map_to_list(value.ops, [](Opcode op) { return OpcodeClass::make(std::move(op)); }));
    Ref iterator = Ref::steal(PyObject_GetIter(list.get()));
    if (!iterator) return Error::pending();
    return iterator;
  }

  static std::vector<PyMethodDef> methods();
};
using OpcodesClass = frame::RecordClass<OpcodesRecord>;

// --- apply -------------------------------------------------------------------------

Result<std::uint64_t> sequence_size(PyObject* sequence) {
  // A non-sequence makes PySequence_Size return -1 with TypeError set.
  const Py_ssize_t size = PySequence_Size(sequence);
  if (size < 0) return Error::pending();
  return static_cast<std::uint64_t>(size);
}

// The pieces of `source` and `dest` joined: text with text and bytes with
// bytes stay of their kind, any other pair of sequences gives a list.
Result<Ref> join_pieces(PyObject* source, PyObject* dest, const std::vector<Piece>& pieces) {
  // Each piece is sliced from its own sequence with that sequence's own slicing, which may run
  // Python code.
  Ref parts = Ref::steal(PyList_New(0));
  if (!parts) return Error::pending();
  for (const Piece& piece : pieces) {
    Ref part = Ref::steal(PySequence_GetSlice(piece.from_dest ? dest : source,
                                              static_cast<Py_ssize_t>(piece.start),
                                              static_cast<Py_ssize_t>(piece.end)));
    if (!part || PyList_Append(parts.get(), part.get()) < 0) return Error::pending();
  }
  // Both must be of one kind: str with bytes, or str with a list, falls through to the list path.
  const bool text = PyUnicode_Check(source) && PyUnicode_Check(dest);
  const bool bytes = PyBytes_Check(source) && PyBytes_Check(dest);
  if (text || bytes) {
    Ref empty = Ref::steal(text ? PyUnicode_FromStringAndSize("", 0)
                                : PyBytes_FromStringAndSize("", 0));
    if (!empty) return Error::pending();
    // Joining with an empty str or bytes gives, e.g., 'sitting' for the pair 'kitten' and
    // 'sitting'.
    Ref joined = Ref::steal(PyObject_CallMethod(empty.get(), "join", "O", parts.get()));
    if (!joined) return Error::pending();
    return joined;
  }
  Ref out = Ref::steal(PyList_New(0));
  if (!out) return Error::pending();
  const Py_ssize_t count = PyList_GET_SIZE(parts.get());
  for (Py_ssize_t k = 0; k < count; ++k) {
    // list += part extends `out` in place with any iterable part, tuples included. The returned
    // reference is `out` itself and is released at once.
    Ref extended = Ref::steal(PySequence_InPlaceConcat(out.get(), PyList_GET_ITEM(parts.get(), k)));
    if (!extended) return Error::pending();
  }
  return out;
}

// The pieces are worked out from a copy of the script before any Python code
// (a sequence's own slicing) can run.
template <class Op>
Result<Ref> apply_script(const OpList<Op>& self, Object source, Object dest) {
  // Both sizes are read before apply_pieces, which checks the script's order and bounds against
  // them.
  const std::uint64_t source_size = VANTOMIR_TRY(sequence_size(source.ptr));
  const std::uint64_t dest_size = VANTOMIR_TRY(sequence_size(dest.ptr));
  const std::vector<Piece> pieces = VANTOMIR_TRY(apply_pieces(std::span<const Op>(self.ops),
                                                              source_size, dest_size));
  return join_pieces(source.ptr, dest.ptr, pieces);
}

// --- methods -----------------------------------------------------------------------

Result<Ref> editops_copy(const EditopList& self) { return EditopsClass::make(self); }
Result<Ref> editops_as_list(const EditopList& self) { return as_tuples(self); }
// Can raise ValueError for an Editops whose operations step backwards or repeat an insert or
// delete at one place.
Result<Ref> editops_as_opcodes(const EditopList& self) {
  OpcodeList out{VANTOMIR_TRY(editops_to_opcodes(self.ops, self.src_len, self.dest_len)),
                 self.src_len, self.dest_len};
  return OpcodesClass::make(std::move(out));
}
Result<Ref> editops_as_matching_blocks(const EditopList& self) {
  return blocks_to_list(matching_blocks(self));
}
Result<Ref> editops_inverse(const EditopList& self) { return EditopsClass::make(inverse(self)); }
Result<Ref> editops_apply(const EditopList& self, Object source, Object dest) {
  return apply_script(self, source, dest);
}
Result<Ref> editops_remove_subsequence(const EditopList& self, Object other) {
  // Only an Editops record is accepted for `other`; a list of tuples raises TypeError.
  if (!EditopsClass::is_instance(other.ptr)) {
    return Error::type(std::string("argument 'other': '") + Py_TYPE(other.ptr)->tp_name +
                       "' object cannot be converted to 'Editops'");
  }
  return EditopsClass::make(remove_subsequence(self, EditopsClass::value_of(other.ptr).ops));
}

std::vector<PyMethodDef> EditopsRecord::methods() {
  static constexpr frame::FixedString kCopy{"copy()"};
  static constexpr frame::FixedString kAsList{"as_list()"};
  static constexpr frame::FixedString kAsOpcodes{"as_opcodes()"};
  static constexpr frame::FixedString kAsBlocks{"as_matching_blocks()"};
  static constexpr frame::FixedString kInverse{"inverse()"};
  static constexpr frame::FixedString kRemove{"remove_subsequence(other)"};
  static constexpr frame::FixedString kApply{"apply(source, dest)"};
  // Only apply gets a docstring; each other method has just its signature text.
  static constexpr frame::FixedString kApplyDoc{
      "Apply the edit operations to `source`, taking inserted and replaced\n"
      "elements from `dest`: the result is `dest` when the script was computed\n"
      "from this pair. A str pair gives a str, a bytes pair bytes, any other\n"
      "pair of sequences a list. The operations must be in source order and\n"
      "within both sequences (ValueError otherwise).\n\n"
      ">>> from vantomir.distance import Levenshtein\n"
      ">>> Levenshtein.editops('kitten', 'sitting').apply('kitten', 'sitting')\n"
      "'sitting'"};
  return {
      frame::method_def<EditopsClass, kCopy, &editops_copy>(),
      frame::method_def<EditopsClass, kAsList, &editops_as_list>(),
      frame::method_def<EditopsClass, kAsOpcodes, &editops_as_opcodes>(),
      frame::method_def<EditopsClass, kAsBlocks, &editops_as_matching_blocks>(),
      frame::method_def<EditopsClass, kInverse, &editops_inverse>(),
      frame::method_def<EditopsClass, kRemove, &editops_remove_subsequence>(),
      frame::method_def<EditopsClass, kApply, &editops_apply, kApplyDoc>(),
  };
}

Result<Ref> opcodes_copy(const OpcodeList& self) { return OpcodesClass::make(self); }
Result<Ref> opcodes_as_list(const OpcodeList& self) { return as_tuples(self); }
Result<Ref> opcodes_as_editops(const OpcodeList& self) {
  // The expanded operations keep this script's src_len and dest_len.
  return EditopsClass::make(
      EditopList{VANTOMIR_TRY(opcodes_to_editops(self.ops)), self.src_len, self.dest_len});
}
Result<Ref> opcodes_as_matching_blocks(const OpcodeList& self) {
  return blocks_to_list(matching_blocks(self));
}
Result<Ref> opcodes_inverse(const OpcodeList& self) { return OpcodesClass::make(inverse(self)); }
Result<Ref> opcodes_apply(const OpcodeList& self, Object source, Object dest) {
  return apply_script(self, source, dest);
}

std::vector<PyMethodDef> OpcodesRecord::methods() {
  static constexpr frame::FixedString kCopy{"copy()"};
  static constexpr frame::FixedString kAsList{"as_list()"};
  static constexpr frame::FixedString kAsEditops{"as_editops()"};
  static constexpr frame::FixedString kAsBlocks{"as_matching_blocks()"};
  static constexpr frame::FixedString kInverse{"inverse()"};
  static constexpr frame::FixedString kApply{"apply(source, dest)"};
  static constexpr frame::FixedString kApplyDoc{
      "Apply the opcodes to `source`: the \"equal\" ranges are taken from\n"
      "`source`, the \"replace\" and \"insert\" ranges from `dest`, \"delete\"\n"
      "ranges are dropped. A str pair gives a str, a bytes pair bytes, any\n"
      "other pair of sequences a list. A range outside its sequence raises\n"
      "ValueError.\n\n"
      ">>> from vantomir.distance import Indel\n"
      ">>> Indel.opcodes('spam', 'park').apply('spam', 'park')\n"
      "'park'"};
  return {
      frame::method_def<OpcodesClass, kCopy, &opcodes_copy>(),
      frame::method_def<OpcodesClass, kAsList, &opcodes_as_list>(),
      frame::method_def<OpcodesClass, kAsEditops, &opcodes_as_editops>(),
      frame::method_def<OpcodesClass, kAsBlocks, &opcodes_as_matching_blocks>(),
      frame::method_def<OpcodesClass, kInverse, &opcodes_inverse>(),
      frame::method_def<OpcodesClass, kApply, &opcodes_apply, kApplyDoc>(),
  };
}

}  // namespace

std::array<frame::ClassSlot*, 5> record_classes() {
  // The five classes in this fixed order: Editop, Editops, Opcode, Opcodes, MatchingBlock.
  return {&EditopClass::slot(), &EditopsClass::slot(), &OpcodeClass::slot(), &OpcodesClass::slot(),
          &MatchingBlockClass::slot()};
}

// Used by the script functions to wrap a computed EditopList as an Editops object.
frame::Result<frame::Ref> make_editops(EditopList list) {
  return EditopsClass::make(std::move(list));
}
// Wraps a converted OpcodeList as an Opcodes object, for the `_opcodes` functions.
frame::Result<frame::Ref> make_opcodes(OpcodeList list) {
  return OpcodesClass::make(std::move(list));
}

}  // namespace vantomir::editops
