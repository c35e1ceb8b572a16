// The process-wide work-stealing pool: every parallel section of the module
// runs here.  It is started on the first parallel call and lives until the
// process ends.  Work handed to it must touch plain data only, never a Python
// object.
#pragma once

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/parallel_reduce.h>
#include <oneapi/tbb/task_arena.h>

#include <cstddef>
#include <utility>
#include <vector>

namespace vantomir::parallel {

// The pool's arena, one worker per processor.
tbb::task_arena& pool();

// Number of threads that take part in a parallel section (the caller's
// included).
int concurrency();

// Calls `body(begin, end)` for disjoint ranges covering [0, count), split
// recursively and stolen by idle workers; returns when all are done.
// Exceptions thrown by a range (e.g. std::bad_alloc) reach the caller.
template <class Body>
void for_ranges(std::size_t count, Body&& body, std::size_t grain = 1) {
  if (count == 0) return;
  pool().execute([&] {
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, count, grain),
                      [&](const tbb::blocked_range<std::size_t>& range) {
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
  return pool().execute([&] {
    return tbb::parallel_reduce(
        tbb::blocked_range<std::size_t>(0, count, grain), std::vector<T>{},
        [&](const tbb::blocked_range<std::size_t>& range, std::vector<T> out) {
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
