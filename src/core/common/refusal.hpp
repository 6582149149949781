// How the core says no.
//
// Bad input is not an exceptional event for a kernel: it is one of its
// answers. A core function that can refuse returns `Result<T>` (or `Status`
// when it has no value), carrying either its value or a `Refusal`: the kind
// of exception the caller will see and the system's text for it, written next
// to the check that makes it. The core never throws for bad input and never
// sees a Python type; one place in the bindings (`unwrap`) raises a refusal.
// A broken invariant is not a refusal: that stays an internal failure.
#pragma once

#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace trekora::common {

// The exception a refusal becomes. Value: ValueError (every validation
// message); Type: TypeError; Overflow: OverflowError; Memory: MemoryError;
// Interrupted: KeyboardInterrupt (the caller pressed Ctrl-C).
enum class RefusalKind { Value, Type, Overflow, Memory, Interrupted };

struct Refusal {
  RefusalKind kind = RefusalKind::Value;
  std::string message;

  friend bool operator==(const Refusal&, const Refusal&) = default;
};

// A ValueError refusal: the common case.
inline Refusal refuse(std::string message) { return {RefusalKind::Value, std::move(message)}; }
inline Refusal refuse(RefusalKind kind, std::string message) { return {kind, std::move(message)}; }

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Result(Refusal refusal) : state_(std::in_place_index<1>, std::move(refusal)) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const Refusal& refusal() const& { return std::get<1>(state_); }
  Refusal&& refusal() && { return std::get<1>(std::move(state_)); }

 private:
  std::variant<T, Refusal> state_;
};

// Success or a refusal, for checks and for functions that fill an output.
class [[nodiscard]] Status {
 public:
  Status() = default;
  Status(Refusal refusal) : refusal_(std::move(refusal)) {}
  static Status success() { return {}; }

  bool ok() const { return !refusal_.has_value(); }
  explicit operator bool() const { return ok(); }
  const Refusal& refusal() const& { return *refusal_; }
  Refusal&& refusal() && { return std::move(*refusal_); }
  // The message of a refusal; empty on success (for tests and logs).
  std::string message() const { return refusal_ ? refusal_->message : std::string(); }

 private:
  std::optional<Refusal> refusal_;
};

// Runs the checks in order and gives the first refusal (each a callable
// returning Status), so a validator reads like the list of its messages.
template <class... Checks>
Status first_refusal(Checks&&... checks) {
  Status status;
  ((status = std::forward<Checks>(checks)(), status.ok()) && ...);
  return status;
}

}  // namespace trekora::common

// Returns early from a function that returns Status or Result<T> when
// `expression` (a Status) refused.
#define TREKORA_TRY(expression)                                             \
  do {                                                                      \
    ::trekora::common::Status trekora_status_ = (expression);               \
    if (!trekora_status_.ok()) return std::move(trekora_status_).refusal(); \
  } while (false)
