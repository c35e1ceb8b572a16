#include "frame/guard.hpp"

#include <sys/syscall.h>
#include <unistd.h>

#include <exception>
#include <new>
#include <stdexcept>

#include "frame/gil.hpp"

namespace vantomir::frame {

void raise_current_cpp_exception() noexcept {
  try {
    throw;
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
  } catch (const std::length_error&) {
    PyErr_NoMemory();
  } catch (const std::exception& error) {
    PyErr_Format(PyExc_SystemError, "internal error: %s", error.what());
  } catch (...) {
    PyErr_SetString(PyExc_SystemError, "internal error: unknown C++ exception");
  }
}

namespace {

// Signal handlers run on the main thread of the main interpreter only.  The
// main thread is also the one the interpreter never ends during
// finalisation, so taking the lock back for a moment is safe there even
// inside the pool's frames.
bool on_main_thread() {
  static thread_local const bool main =
      static_cast<pid_t>(syscall(SYS_gettid)) == getpid();
  return main;
}

}  // namespace

bool CallInterrupt::check_signals(void* self_pointer) {
  auto& self = *static_cast<CallInterrupt*>(self_pointer);
  if (!on_main_thread()) return false;
  PyThreadState* const released = gil_detail::released;
  if (released != nullptr) {
    if (PyThreadState_GetInterpreter(released) != PyInterpreterState_Main()) return false;
    PyEval_RestoreThread(released);
  } else if (PyInterpreterState_Get() != PyInterpreterState_Main() || PyErr_Occurred()) {
    return false;
  }
  bool stop = false;
  if (PyErr_CheckSignals() < 0) {
    PyObject *type, *value, *traceback;
    PyErr_Fetch(&type, &value, &traceback);
    self.type_ = Ref::steal(type);
    self.value_ = Ref::steal(value);
    self.traceback_ = Ref::steal(traceback);
    stop = true;
  }
  if (released != nullptr) PyEval_SaveThread();
  return stop;
}

namespace gil_detail {

void restore(PyThreadState* state) {
  try {
    PyEval_RestoreThread(state);
  } catch (abi::__forced_unwind&) {
    references_abandoned.store(true, std::memory_order_relaxed);
    throw;
  }
}

}  // namespace gil_detail
}  // namespace vantomir::frame
