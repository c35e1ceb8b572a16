// Errors as values.
//
// Plain code reports failures by returning an Error inside a Result; only the
// frame turns an Error into a Python exception.  An Error of kind `pending`
// stands for an exception the host has already set (a processor that raised,
// an iterator that failed, a string with lone surrogates).
#pragma once

#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace vantomir::frame {

enum class ErrorKind : unsigned char {
  pending,
  type_error,
  value_error,
  index_error,
  key_error,
  overflow_error,
  runtime_error,
  memory_error,
  import_error,
  system_error,
};

struct Error {
  ErrorKind kind = ErrorKind::pending;
  std::string message;

  static Error pending() { return Error{}; }
  static Error type(std::string message) { return {ErrorKind::type_error, std::move(message)}; }
  static Error value(std::string message) { return {ErrorKind::value_error, std::move(message)}; }
  static Error index(std::string message) { return {ErrorKind::index_error, std::move(message)}; }
  static Error key(std::string message) { return {ErrorKind::key_error, std::move(message)}; }
  static Error overflow(std::string message) {
    return {ErrorKind::overflow_error, std::move(message)};
  }
  static Error runtime(std::string message) {
    return {ErrorKind::runtime_error, std::move(message)};
  }
};

// The message every sequence conversion gives for an object it cannot read.
inline constexpr const char* kExpectedSequence = "expected str, bytes, or sequence";

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() & { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  T& operator*() & { return value(); }
  T* operator->() { return &value(); }
  Error& error() & { return std::get<1>(state_); }
  Error&& error() && { return std::get<1>(std::move(state_)); }

 private:
  std::variant<T, Error> state_;
};

// A Result without a value.
struct Ok {};
using Status = Result<Ok>;

}  // namespace vantomir::frame

// Propagates the error of an expression yielding a Result, otherwise yields
// its value.  (A statement expression keeps call sites to one line.)
#define VANTOMIR_TRY(expr)                                  \
  ({                                                        \
    auto vantomir_try_result_ = (expr);                     \
    if (!vantomir_try_result_) {                            \
      return std::move(vantomir_try_result_).error();       \
    }                                                       \
    std::move(vantomir_try_result_).value();                \
  })
