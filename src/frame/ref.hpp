// Owned references to Python objects.
//
// A Ref holds one strong reference and gives it up when it goes out of scope,
// so error paths never need a hand-written Py_DECREF.
#pragma once

#include <Python.h>

#include <atomic>
#include <utility>

namespace vantomir::frame {

// Set once the interpreter has ended a thread inside one of our calls (a
// daemon thread at finalisation, see gil.hpp): the references held by the
// frames it unwinds cannot be dropped without the lock, and the process is
// going away, so from then on owned references are left as they are.
inline std::atomic<bool> references_abandoned{false};

class Ref {
 public:
  Ref() = default;
  // Takes over a new reference (may be null).
  static Ref steal(PyObject* object) { return Ref(object); }
  // Adds a reference to a borrowed object (may be null).
  static Ref borrow(PyObject* object) {
    Py_XINCREF(object);
    return Ref(object);
  }

  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  Ref(Ref&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  Ref& operator=(Ref&& other) noexcept {
    if (this != &other) {
      drop();
      object_ = std::exchange(other.object_, nullptr);
    }
    return *this;
  }
  ~Ref() { drop(); }

  PyObject* get() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }
  // Hands the reference to the caller.
  [[nodiscard]] PyObject* release() { return std::exchange(object_, nullptr); }

 private:
  explicit Ref(PyObject* object) : object_(object) {}
  void drop() {
    if (object_ != nullptr && !references_abandoned.load(std::memory_order_relaxed)) {
      Py_DECREF(object_);
    }
  }
  PyObject* object_ = nullptr;
};

}  // namespace vantomir::frame
