#include "parallel/interrupt.hpp"

#include <time.h>

namespace vantomir::parallel::interrupt_detail {
namespace {

// How often the calling thread asks its host: often enough that Ctrl-C
// lands within a fraction of a second, rarely enough to cost nothing.
constexpr std::int64_t kCheckEveryNs = 50'000'000;

std::int64_t now_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

}  // namespace

bool poll_slow(ThreadPoll& poll) {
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

}  // namespace vantomir::parallel::interrupt_detail
