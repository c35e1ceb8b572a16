// Interruption of long calls (Ctrl-C) without the kernels knowing Python.
//
// Each call that enters the module from the interpreter gets a stop token.
// Long loops ask `stop_requested(work)` every bounded amount of work and,
// when it says true, return at once with any value (the call's result is
// thrown away and the interpreter raises KeyboardInterrupt instead):
//
//   for (std::size_t row = 0; row < rows; ++row) {
//     if (parallel::stop_requested(words_per_row)) return 0;
//     ...
//   }
//
// `work` is the loop step's cost in rough machine-word operations (one
// 64-bit cell of a bit-parallel row, one character of a scan).  The fast
// path is a thread-local countdown and one relaxed load: poll once per row
// of a long kernel, once per item of a batch, or once per handful of items
// when each is only a few dozen word operations (a matrix of short strings
// polls every 16 cells: a poll per cell costs as much as the cell), never
// per cell of a dynamic program.  Code that
// runs outside a call from the interpreter (fuzz harnesses, unit tests)
// always gets false.
//
// On the calling thread, about every 50 ms of work the host (the frame) is
// asked whether to stop: it runs the interpreter's signal handlers there.
// The pool's workers only read the shared token, which the pool's sections
// hand on to them.  A body that changes an object must ask
// `stop_requested(0)` after its loops and before it commits, so an
// interrupted call leaves every object as it was.
#pragma once

#include <time.h>

#include <atomic>
#include <cstdint>

namespace vantomir::parallel {

struct StopToken {
  std::atomic<bool> stop{false};
};

// Asked on a calling thread whether the call must stop; `context` is what
// the caller's scope registered.
using HostCheck = bool (*)(void* context);

namespace interrupt_detail {

// Work between two looks at the clock on a calling thread (~1 ms).
inline constexpr std::int64_t kBudget = std::int64_t{1} << 20;
// How often the calling thread asks its host: often enough that Ctrl-C
// lands within a fraction of a second, rarely enough to cost nothing.
inline constexpr std::int64_t kCheckEveryNs = 50'000'000;

struct ThreadPoll {
  StopToken* token = nullptr;
  HostCheck host = nullptr;  // null on the pool's workers
  void* context = nullptr;
  std::int64_t budget = kBudget;
  std::int64_t last_check_ns = 0;  // 0: not yet looked at the clock
};

inline thread_local ThreadPoll this_thread;

inline std::int64_t now_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

[[gnu::noinline]] inline bool poll_slow(ThreadPoll& poll) {
  poll.budget = kBudget;
  StopToken& token = *poll.token;
  if (token.stop.load(std::memory_order_relaxed)) return true;
  if (poll.host == nullptr) return false;
  const std::int64_t now = now_ns();
  if (poll.last_check_ns == 0) {
    // The first look starts the clock: a call shorter than one period
    // never pays for a host check.
    poll.last_check_ns = now;
    return false;
  }
  if (now - poll.last_check_ns < kCheckEveryNs) return false;
  poll.last_check_ns = now;
  if (poll.host(poll.context)) token.stop.store(true, std::memory_order_relaxed);
  return token.stop.load(std::memory_order_relaxed);
}

}  // namespace interrupt_detail

inline bool stop_requested(std::uint64_t work = 1) {
  interrupt_detail::ThreadPoll& poll = interrupt_detail::this_thread;
  if (poll.token == nullptr) return false;
  poll.budget -= static_cast<std::int64_t>(work);
  if (poll.budget > 0) return poll.token->stop.load(std::memory_order_relaxed);
  return interrupt_detail::poll_slow(poll);
}

// The token of the call running on this thread, or null.
inline StopToken* current_token() { return interrupt_detail::this_thread.token; }

// For the whole of a call on the calling thread: polls see `token`, and
// the slow path asks `host(context)`.  Scopes nest (a call made by Python
// code that a call runs gets its own token).
class CallScope {
 public:
  CallScope(StopToken& token, HostCheck host, void* context) noexcept
      : saved_(interrupt_detail::this_thread) {
    interrupt_detail::this_thread =
        interrupt_detail::ThreadPoll{&token, host, context, interrupt_detail::kBudget, 0};
  }
  ~CallScope() { interrupt_detail::this_thread = saved_; }
  CallScope(const CallScope&) = delete;
  CallScope& operator=(const CallScope&) = delete;

 private:
  interrupt_detail::ThreadPoll saved_;
};

// For a piece of a parallel section run on a pool worker: polls see the
// section's token.  On the calling thread itself it leaves the call's
// state (and its host checks) as they are.
class WorkerScope {
 public:
  explicit WorkerScope(StopToken* token) noexcept
      : saved_(interrupt_detail::this_thread),
        foreign_(token != nullptr && saved_.token != token) {
    if (foreign_) {
      interrupt_detail::this_thread =
          interrupt_detail::ThreadPoll{token, nullptr, nullptr, interrupt_detail::kBudget, 0};
    }
  }
  ~WorkerScope() {
    if (foreign_) interrupt_detail::this_thread = saved_;
  }
  WorkerScope(const WorkerScope&) = delete;
  WorkerScope& operator=(const WorkerScope&) = delete;

 private:
  interrupt_detail::ThreadPoll saved_;
  bool foreign_;
};

}  // namespace vantomir::parallel
