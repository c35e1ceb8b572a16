// default_process inside the batch routines: the module's own processor is
// recognised and run natively, on the worker threads, on text viewed in
// place (an `unprocessed` element), with the same result as the call from
// Python.
#pragma once

#include <Python.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "frame/error.hpp"
#include "process/choice_score.hpp"
#include "types/seq.hpp"

namespace vantomir::process {

// True when `processor` is the module's default_process.
bool is_default_process(PyObject* processor);

// What default_process makes of an element, decided under the interpreter
// lock.  Missing values (None, NaN, "<NA>") are `missing`; text and bytes
// become `unprocessed` views; for anything default_process refuses (another
// type, text with lone surrogates) `refused` is set and the element is
// `missing`: the caller raises the processor's error (extract) or scores the
// element 0.0 (cdist).
struct ProcessorLook {
  Element element;
  bool refused = false;
};
ProcessorLook look_for_default_process(PyObject* object, bool test_missing = true);

// A thread's scratch for the processed text of one element at a time.
class ProcessScratch {
 public:
  // The processed text of an unprocessed element, valid until the next
  // call; any other element is returned as it is.
  Element process(const Element& element);

 private:
  std::string ascii_;
  std::vector<std::uint32_t> code_points_;
  std::optional<types::Seq> seq_;
};

// The processed texts of a whole side, kept for the call (cdist reads each
// element once per row).
class ProcessedSide {
 public:
  // Replaces every unprocessed element of `elements` by its processed text,
  // on the pool from 1000 elements.  No Python object is touched.
  void process_all(std::vector<Element>& elements);

 private:
  struct Text {
    std::string ascii;
    std::vector<std::uint32_t> code_points;
    std::unique_ptr<types::Seq> seq;
  };
  // What one range of elements made: its ASCII results back to back (they
  // are never longer than their input), its other texts one by one.
  struct Range {
    std::unique_ptr<char[]> ascii;
    std::deque<Text> others;
  };
  std::mutex mutex_;
  std::deque<Range> ranges_;
};

}  // namespace vantomir::process
