// The thread controls of the parallel sections, for the package: a
// process-wide cap and a limit for the calls made on the current thread.
#include <Python.h>

#include <cstdint>

#include "frame/function.hpp"
#include "parallel/pool.hpp"
#include "process/functions.hpp"

namespace vantomir::process {
namespace {

using frame::FixedString;
using frame::Result;

// Counts above this are as good as no limit.
constexpr std::int64_t kMostThreads = 1 << 16;

int thread_count(std::int64_t threads) {
  return static_cast<int>(threads < 0 ? 0 : threads > kMostThreads ? kMostThreads : threads);
}

Result<std::int64_t> set_thread_cap(std::int64_t threads) {
  return parallel::set_thread_cap(thread_count(threads));
}

Result<std::int64_t> call_workers(std::int64_t workers) {
  return parallel::exchange_call_workers(thread_count(workers));
}

Result<std::int64_t> concurrency() { return parallel::concurrency(); }

}  // namespace

std::array<PyMethodDef*, 3> thread_functions() {
  return {
      frame::function_def<FixedString("_set_thread_cap(threads)"), &set_thread_cap,
                          FixedString("Cap every parallel section of the process at `threads` "
                                      "threads (0: one per processor); returns the previous "
                                      "cap.")>(),
      frame::function_def<FixedString("_call_workers(workers)"), &call_workers,
                          FixedString("Limit the parallel sections of the calls made on this "
                                      "thread to `workers` threads (0: no limit of their own); "
                                      "returns the previous limit.")>(),
      frame::function_def<FixedString("_concurrency()"), &concurrency,
                          FixedString("The number of threads a parallel section started on "
                                      "this thread now would use.")>(),
  };
}

}  // namespace vantomir::process
