#include "parallel/pool.hpp"

#include <pthread.h>

#include <oneapi/tbb/global_control.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>

namespace vantomir::parallel {
namespace {

// Sections running now, and whether a fork is waiting for them to end.
struct ForkGate {
  std::mutex mutex;
  std::condition_variable changed;
  std::size_t running = 0;
  bool forking = false;
};

ForkGate& gate() {
  static ForkGate* const instance = new ForkGate;  // never destroyed: used at exit and in children
  return *instance;
}

std::atomic<bool> in_forked_child{false};

// pthread_atfork handlers.  `prepare` keeps the gate's mutex locked across
// the fork, so the child inherits a gate nobody else is changing.
void prepare() {
  ForkGate& g = gate();
  std::unique_lock lock(g.mutex);
  g.forking = true;
  g.changed.wait(lock, [&] { return g.running == 0; });
  lock.release();
}

void parent() {
  ForkGate& g = gate();
  g.forking = false;
  g.mutex.unlock();
  g.changed.notify_all();
}

void child() {
  in_forked_child.store(true, std::memory_order_relaxed);
  ForkGate& g = gate();
  g.forking = false;
  g.running = 0;
  g.mutex.unlock();
}

const bool fork_handlers_installed = [] {
  gate();
  return pthread_atfork(&prepare, &parent, &child) == 0;
}();

}  // namespace

Section::Section()
    : counted_(fork_handlers_installed && pool_detail::section_depth == 0) {
  if (!counted_) return;
  ForkGate& g = gate();
  std::unique_lock lock(g.mutex);
  g.changed.wait(lock, [&] { return !g.forking; });
  ++g.running;
}

Section::~Section() {
  if (!counted_) return;
  ForkGate& g = gate();
  {
    const std::lock_guard lock(g.mutex);
    --g.running;
  }
  g.changed.notify_all();
}

bool forked_child() { return in_forked_child.load(std::memory_order_relaxed); }

tbb::task_arena& pool() {
  static tbb::task_arena arena = [] {
    tbb::task_arena created(tbb::task_arena::automatic);
    created.initialize();
    return created;
  }();
  return arena;
}

namespace {

// The cap and the arenas of call limits.  Both live until the process ends
// (never destroyed: sections may run while the interpreter exits).
struct Limits {
  std::mutex mutex;
  std::atomic<int> cap{0};
  std::unique_ptr<tbb::global_control> control;
  std::map<int, std::unique_ptr<tbb::task_arena>> arenas;
};

Limits& limits() {
  static Limits* const instance = new Limits;
  return *instance;
}

thread_local int call_limit = 0;

}  // namespace

int set_thread_cap(int threads) {
  Limits& l = limits();
  const std::lock_guard lock(l.mutex);
  const int previous = l.cap.load(std::memory_order_relaxed);
  const int cap = std::max(threads, 0);
  l.control.reset();
  if (cap > 0) {
    l.control = std::make_unique<tbb::global_control>(
        tbb::global_control::max_allowed_parallelism, static_cast<std::size_t>(cap));
  }
  l.cap.store(cap, std::memory_order_relaxed);
  return previous;
}

int thread_cap() { return limits().cap.load(std::memory_order_relaxed); }

CallWorkers::CallWorkers(int workers) : previous_(exchange_call_workers(workers)) {}
CallWorkers::~CallWorkers() { call_limit = previous_; }

int call_workers() { return call_limit; }

int exchange_call_workers(int workers) {
  const int previous = call_limit;
  call_limit = std::max(workers, 0);
  return previous;
}

int concurrency() {
  if (forked_child()) return 1;
  int threads = pool_detail::section_depth > 0 ? tbb::this_task_arena::max_concurrency()
                                               : pool().max_concurrency();
  if (const int cap = thread_cap(); cap > 0) threads = std::min(threads, cap);
  if (pool_detail::section_depth == 0 && call_limit > 0) threads = std::min(threads, call_limit);
  return std::max(threads, 1);
}

tbb::task_arena& arena_for_call() {
  tbb::task_arena& all = pool();
  if (call_limit <= 0 || call_limit >= all.max_concurrency()) return all;
  Limits& l = limits();
  const std::lock_guard lock(l.mutex);
  std::unique_ptr<tbb::task_arena>& arena = l.arenas[call_limit];
  if (!arena) {
    arena = std::make_unique<tbb::task_arena>(call_limit);
    arena->initialize();
  }
  return *arena;
}

}  // namespace vantomir::parallel
