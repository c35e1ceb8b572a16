// The process-wide work-stealing pool: every parallel section of the module
// runs here.  It is started on the first parallel call and lives until the
// process ends.  Work handed to it must touch plain data only, never a Python
// object.
//
// A process that cannot start the pool's threads (an address-space or
// thread-count limit) runs every section on its calling thread alone: the
// threads are tried once, on the first use, before the pool is made.
//
// Interruption: each section hands the calling thread's stop token to the
// workers that run its pieces (see interrupt.hpp).
//
// fork(): the pool's worker threads do not exist in a child process, while
// the scheduler's shared state is copied as it was at the fork, possibly in
// the middle of a section another thread was running.  So a fork waits until
// no section is running (and holds new ones back until it is done), and a
// forked child runs every section on its calling thread alone.
#pragma once

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/parallel_reduce.h>
#include <oneapi/tbb/task_arena.h>

#include <cstddef>
#include <utility>
#include <vector>

#include "parallel/interrupt.hpp"

namespace vantomir::parallel {

// The pool's arena, one worker per processor.
tbb::task_arena& pool();

// Number of threads that take part in a parallel section started on this
// thread now (the caller's included): the processors, lowered by the
// process-wide cap and by this thread's call limit; 1 in a forked child.
int concurrency();

// The process-wide cap on the threads of every parallel section (0: none,
// one thread per processor).  Returns the previous cap.
int set_thread_cap(int threads);
int thread_cap();

// The threads one call may use, set by the caller on its own thread for
// the length of a call (0: no limit of its own, the cap alone counts).
// Sections started on this thread run on an arena of that many threads,
// or on the calling thread alone for 1.
class CallWorkers {
 public:
  explicit CallWorkers(int workers);
  ~CallWorkers();
  CallWorkers(const CallWorkers&) = delete;
  CallWorkers& operator=(const CallWorkers&) = delete;

 private:
  int previous_;
};
int call_workers();
// Sets this thread's limit and returns the previous one (for callers that
// cannot hold a CallWorkers across the call, such as the package).
int exchange_call_workers(int workers);

// The arena a section started on this thread runs on: the pool, or a
// smaller one when this thread's call limit asks for fewer threads.
tbb::task_arena& arena_for_call();

// True in a process forked after this module was loaded: sections run
// serially there.
bool forked_child();

// True in a forked child and in a process that could not start the pool's
// threads: sections run on their calling thread alone.
bool serial_only();

namespace pool_detail {
// How many sections enclose the running code on this thread: a section
// started from inside another (on a worker, or on the caller) is part of
// the outer one and must not wait for a fork that waits for the outer one.
inline thread_local int section_depth = 0;

struct Nested {
  Nested() { ++section_depth; }
  ~Nested() { --section_depth; }
  Nested(const Nested&) = delete;
  Nested& operator=(const Nested&) = delete;
};
}  // namespace pool_detail

// Runs `work` in the arena of this thread's call, or, inside a section,
// in the arena already running it (so a nested section keeps the call's
// thread limit).
template <class Work>
decltype(auto) in_call_arena(Work&& work) {
  if (pool_detail::section_depth > 0) return work();
  return arena_for_call().execute(std::forward<Work>(work));
}

// Marks a parallel section for the whole of its run, so that a fork can
// wait for it to end.
class Section {
 public:
  Section();
  ~Section();
  Section(const Section&) = delete;
  Section& operator=(const Section&) = delete;

 private:
  bool counted_;
  pool_detail::Nested nested_;
};

// Calls `body(begin, end)` for disjoint ranges covering [0, count), split
// recursively and stolen by idle workers; returns when all are done.
// Exceptions thrown by a range (e.g. std::bad_alloc) reach the caller.
template <class Body>
void for_ranges(std::size_t count, Body&& body, std::size_t grain = 1) {
  if (count == 0) return;
  if (concurrency() <= 1) {
    body(std::size_t{0}, count);
    return;
  }
  const Section section;
  StopToken* const token = current_token();
  in_call_arena([&] {
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, count, grain),
                      [&](const tbb::blocked_range<std::size_t>& range) {
                        const pool_detail::Nested nested;
                        const WorkerScope scope(token);
                        body(range.begin(), range.end());
                      });
  });
}

// Calls `body(begin, end, out)` for disjoint ranges of [0, count), each
// appending to its own vector; returns the vectors concatenated in range
// order, so results come out in index order.
template <class T, class Body>
std::vector<T> gather_ranges(std::size_t count, Body&& body, std::size_t grain = 1) {
  if (count == 0) return {};
  if (concurrency() <= 1) {
    std::vector<T> out;
    body(std::size_t{0}, count, out);
    return out;
  }
  const Section section;
  StopToken* const token = current_token();
  return in_call_arena([&] {
    return tbb::parallel_reduce(
        tbb::blocked_range<std::size_t>(0, count, grain), std::vector<T>{},
        [&](const tbb::blocked_range<std::size_t>& range, std::vector<T> out) {
          const pool_detail::Nested nested;
          const WorkerScope scope(token);
          body(range.begin(), range.end(), out);
          return out;
        },
        [](std::vector<T> left, std::vector<T> right) {
          if (left.empty()) return right;
          left.insert(left.end(), std::make_move_iterator(right.begin()),
                      std::make_move_iterator(right.end()));
          return left;
        });
  });
}

}  // namespace vantomir::parallel
