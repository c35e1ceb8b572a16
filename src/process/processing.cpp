/*
 * Turns Python text and bytes into element views and runs default_process on them natively.
 * look_for_default_process classifies an object under the interpreter lock: it yields an
 * `unprocessed` view of the object's own buffer, a missing element, or a refusal. Afterwards
 * ProcessScratch, one element at a time, or ProcessedSide, a whole vector and possibly on the
 * pool, replace those views by processed ones through the shared run_default_process. Processed
 * elements point into storage owned by the scratch or the side, so they stay valid only while that
 * storage is unchanged.
 */
#include "process/processing.hpp"

#include <algorithm>

#include "parallel/pool.hpp"
#include "utils/default_process.hpp"
#include "utils/text_process.hpp"

namespace vantomir::process {
namespace {

bool has_surrogate(const void* data, std::size_t length, int kind) {
  std::uint32_t found = 0;
  if (kind == PyUnicode_2BYTE_KIND) {
    const auto* units = static_cast<const Py_UCS2*>(data);
    // Unsigned subtraction makes units below 0xD800 wrap to huge values, so one comparison tests
    // the range 0xD800..0xDFFF: 0xDC00 gives 0x400 < 0x800, while 0x41 wraps and fails. The
    // results are OR-ed together, with no branch per unit.
    for (std::size_t i = 0; i < length; ++i) found |= (units[i] - 0xD800u) < 0x800u;
  } else {
    const auto* units = static_cast<const Py_UCS4*>(data);
    for (std::size_t i = 0; i < length; ++i) found |= (units[i] - 0xD800u) < 0x800u;
  }
  return found != 0;
}

// The processed code points as the element the Python-level result would
// convert to: ASCII text is a byte sequence, other text code points.
Element processed_element(const std::vector<std::uint32_t>& code_points, std::string& ascii,
                          std::optional<types::Seq>* seq, std::unique_ptr<types::Seq>* owned) {
  // Code points below 0x80 fit a char, so ascii.assign narrows them unchanged, and the element
  // returned views `ascii`. Otherwise `seq` is used when non-null, else `owned`, so at least one
  // of the two must be non-null.
  const bool is_ascii = std::all_of(code_points.begin(), code_points.end(),
                                    [](std::uint32_t c) { return c < 0x80; });
  if (is_ascii) {
    ascii.assign(code_points.begin(), code_points.end());
    return Element::of_bytes({reinterpret_cast<const std::uint8_t*>(ascii.data()), ascii.size()},
                             true);
  }
  const std::span<const std::uint32_t> view(code_points);
  if (seq != nullptr) {
    seq->emplace(view);
    return Element::of_seq(**seq);
  }
  *owned = std::make_unique<types::Seq>(view);
  return Element::of_seq(**owned);
}

template <class Unit>
void process_units(const Element& element, std::vector<std::uint32_t>& out) {
  utils::default_process_code_points(
      std::span<const Unit>(static_cast<const Unit*>(element.data), element.size), out);
}

// Runs default_process on an unprocessed element into the given storage.
Element run_default_process(const Element& element, std::string& ascii,
                            std::vector<std::uint32_t>& code_points,
                            std::optional<types::Seq>* seq, std::unique_ptr<types::Seq>* owned) {
  // Width 1 is bytes or a Latin-1 str. Only an all-ASCII one takes the byte fast path; any other
  // goes through the code-point path, like 2- and 4-byte text.
  if (element.width == 1) {
    const std::span<const std::uint8_t> bytes(static_cast<const std::uint8_t*>(element.data),
                                              element.size);
    if (types::is_ascii(bytes)) {
      utils::default_process_ascii(bytes, ascii);
      return Element::of_bytes({reinterpret_cast<const std::uint8_t*>(ascii.data()), ascii.size()},
                               true);
    }
    process_units<std::uint8_t>(element, code_points);  // Latin-1
  } else if (element.width == 2) {
    process_units<std::uint16_t>(element, code_points);
  } else {
    process_units<std::uint32_t>(element, code_points);
  }
  return processed_element(code_points, ascii, seq, owned);
}

}  // namespace

bool is_default_process(PyObject* processor) {
  // Compares the C function behind a builtin with default_process's own, so only the builtin
  // itself matches, not a Python wrapper around it.
  if (processor == nullptr || !PyCFunction_Check(processor)) return false;
  const PyMethodDef* def = utils::default_process_function();
  return PyCFunction_GET_FUNCTION(processor) == def->ml_meth;
}

ProcessorLook look_for_default_process(PyObject* object, bool test_missing) {
  if (test_missing && types::is_none(object)) return {Element::of_kind(ElementKind::missing), false};
  if (PyBytes_Check(object)) {
    return {Element::unprocessed_text(PyBytes_AS_STRING(object),
                                      static_cast<std::size_t>(PyBytes_GET_SIZE(object)), 1),
            false};
  }
  if (PyUnicode_Check(object)) {
    const auto length = static_cast<std::size_t>(PyUnicode_GET_LENGTH(object));
    const void* data = PyUnicode_DATA(object);
    const int kind = PyUnicode_KIND(object);
    // One-byte strings cannot hold surrogates, so only the 2- and 4-byte kinds are scanned. The
    // view's width is the kind: 1, 2 or 4.
    if (kind != PyUnicode_1BYTE_KIND && has_surrogate(data, length, kind)) {
      return {Element::of_kind(ElementKind::missing), true};
    }
    return {Element::unprocessed_text(data, length, static_cast<unsigned char>(kind)), false};
  }
  return {Element::of_kind(ElementKind::missing), true};
}

Element ProcessScratch::process(const Element& element) {
  if (element.kind != ElementKind::unprocessed) return element;
  return run_default_process(element, ascii_, code_points_, &seq_, nullptr);
}

void ProcessedSide::process_all(std::vector<Element>& elements) {
  const bool any = std::any_of(elements.begin(), elements.end(), [](const Element& e) {
    return e.kind == ElementKind::unprocessed;
  });
  // With no unprocessed element, no Range is appended.
  if (!any) return;
  auto run = [&](std::size_t begin, std::size_t end) {
    // Upper bound on this range's ASCII output: the sizes of all width-1 unprocessed inputs,
    // non-ASCII ones included.
    std::size_t room = 0;
    for (std::size_t i = begin; i < end; ++i) {
      if (elements[i].kind == ElementKind::unprocessed && elements[i].width == 1) {
        room += elements[i].size;
      }
    }
    Range* range;
    {
      // Only the append is locked. deque::emplace_back leaves existing Ranges in place, so each
      // task keeps its own Range pointer while other tasks append.
      const std::lock_guard lock(mutex_);
      range = &ranges_.emplace_back();
    }
    range->ascii = std::make_unique_for_overwrite<char[]>(std::max<std::size_t>(room, 1));
    char* next = range->ascii.get();
    for (std::size_t i = begin; i < end; ++i) {
      Element& element = elements[i];
      if (element.kind != ElementKind::unprocessed) continue;
      if (element.width == 1) {
        const std::span<const std::uint8_t> bytes(static_cast<const std::uint8_t*>(element.data),
                                                  element.size);
        if (types::is_ascii(bytes)) {
          const std::size_t length = utils::default_process_ascii(bytes, next);
          element = Element::of_bytes({reinterpret_cast<const std::uint8_t*>(next), length}, true);
          next += length;
          continue;
        }
      }
      // emplace_back on a deque leaves earlier Texts where they are, so elements already pointing
      // into them stay valid.
      Text& text = range->others.emplace_back();
      element = run_default_process(element, text.ascii, text.code_points, nullptr, &text.seq);
    }
  };
  constexpr std::size_t kParallelFrom = 1000;
  if (elements.size() >= kParallelFrom) {
    parallel::for_ranges(elements.size(), run, 256);
  } else {
    run(0, elements.size());
  }
}

}  // namespace vantomir::process
