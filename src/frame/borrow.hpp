// The borrow rule of our classes' instances: a method that changes an
// instance borrows it exclusively, a method that only reads it borrows it
// shared, for the whole call.  Calls run one at a time under the interpreter
// lock, so a conflict can only come from re-entry (user code that a method
// runs, such as an iterable it consumes, calling back into the same
// instance); it is refused with RuntimeError instead of letting the inner
// call see, or change, the instance half-way through the outer one.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "frame/error.hpp"

namespace vantomir::frame {

class BorrowFlag {
 public:
  // Held for the duration of a call; gives the borrow back when it ends.
  class Guard {
   public:
    Guard(Guard&& other) noexcept : flag_(std::exchange(other.flag_, nullptr)) {}
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (flag_ == nullptr) return;
      if (flag_->state_ == kExclusive) {
        flag_->state_ = 0;
      } else {
        --flag_->state_;
      }
    }

   private:
    friend class BorrowFlag;
    explicit Guard(BorrowFlag* flag) : flag_(flag) {}
    BorrowFlag* flag_;
  };

  // `name` is the class name used in the RuntimeError's message.
  Result<Guard> shared(std::string_view name) {
    if (state_ == kExclusive) {
      return Error::runtime(std::string(name) +
                            " is being changed by a running call and cannot be read now");
    }
    ++state_;
    return Guard(this);
  }

  Result<Guard> exclusive(std::string_view name) {
    if (state_ != 0) {
      return Error::runtime(std::string(name) +
                            " is in use by a running call and cannot be changed now");
    }
    state_ = kExclusive;
    return Guard(this);
  }

 private:
  static constexpr std::uint32_t kExclusive = ~std::uint32_t{0};
  std::uint32_t state_ = 0;  // number of shared borrows, or kExclusive
};

}  // namespace vantomir::frame
