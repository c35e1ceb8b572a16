#include "parallel/pool.hpp"

namespace vantomir::parallel {

tbb::task_arena& pool() {
  static tbb::task_arena arena = [] {
    tbb::task_arena created(tbb::task_arena::automatic);
    created.initialize();
    return created;
  }();
  return arena;
}

int concurrency() { return pool().max_concurrency(); }

}  // namespace vantomir::parallel
