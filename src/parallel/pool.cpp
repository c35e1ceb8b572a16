#include "parallel/pool.hpp"

#include <pthread.h>

#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/info.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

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

namespace {

// How many of `wanted` threads with the pool's stack size this process can
// have at once, up to `wanted`.  The scheduler starts its threads from
// places where a failure to start one ends the process (oneTBB throws
// "pthread_create has failed" through a noexcept frame), so the pool is
// only made as wide as this says it can be.
int startable_threads(int wanted) {
  struct Hold {
    std::mutex mutex;
    std::condition_variable released;
    bool done = false;
  } hold;
  auto wait = [](void* arg) -> void* {
    auto& h = *static_cast<Hold*>(arg);
    std::unique_lock lock(h.mutex);
    h.released.wait(lock, [&] { return h.done; });
    return nullptr;
  };
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return 0;
  const std::size_t stack =
      tbb::global_control::active_value(tbb::global_control::thread_stack_size);
  if (stack != 0) pthread_attr_setstacksize(&attributes, stack);
  std::vector<pthread_t> started;
  try {
    started.reserve(static_cast<std::size_t>(std::max(wanted, 0)));
  } catch (const std::bad_alloc&) {
    pthread_attr_destroy(&attributes);
    return 0;
  }
  for (int i = 0; i < wanted; ++i) {
    pthread_t thread;
    if (pthread_create(&thread, &attributes, +wait, &hold) != 0) break;
    started.push_back(thread);
  }
  pthread_attr_destroy(&attributes);
  {
    const std::lock_guard lock(hold.mutex);
    hold.done = true;
  }
  hold.released.notify_all();
  for (const pthread_t thread : started) pthread_join(thread, nullptr);
  return static_cast<int>(started.size());
}

// The pool, or null when it could not be made: not even one worker could
// start, or the scheduler's own start ran out of memory.  Sections then run
// on their calling thread for the rest of the process: a failed start is
// not tried again, since each try leaves some of the scheduler's memory
// behind.
tbb::task_arena* made_pool() {
  static tbb::task_arena* const arena = []() -> tbb::task_arena* {
    const int wanted = tbb::info::default_concurrency();
    const int workers = startable_threads(wanted - 1);
    if (workers == 0) return nullptr;
    try {
      // Never destroyed: the scheduler may still be winding down at exit.
      auto created = std::make_unique<tbb::task_arena>(std::min(wanted, workers + 1));
      created->initialize();
      return created.release();
    } catch (const std::bad_alloc&) {
      return nullptr;
    }
  }();
  return arena;
}

}  // namespace

bool serial_only() { return forked_child() || made_pool() == nullptr; }

tbb::task_arena& pool() {
  // Asked for only when serial_only() is false; the one-thread arena keeps
  // the reference valid for any other caller.
  static tbb::task_arena serial(1);
  tbb::task_arena* const arena = made_pool();
  return arena != nullptr ? *arena : serial;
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
  if (serial_only()) return 1;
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
