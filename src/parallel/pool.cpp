#include "parallel/pool.hpp"

#include <pthread.h>

#include <atomic>
#include <condition_variable>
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

int concurrency() { return forked_child() ? 1 : pool().max_concurrency(); }

}  // namespace vantomir::parallel
