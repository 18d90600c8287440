// A value or an error, returned instead of throwing. `Result<T, E>` holds a T on success and an E on
// failure; `Result<void, E>` holds only the error. Make a failure with `fail(error)`.
#pragma once

#include <cassert>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

// Carries the error without naming the value type, so one fail(...) converts to whatever Result
// the enclosing function returns.
template <class E>
struct Failure {
  E error;
};

// The decay makes the failure own its error: an lvalue is copied, an rvalue moved, and a string
// literal kept as a const char* until a Result builds its E from it.
template <class E>
Failure<std::decay_t<E>> fail(E&& error) {
  return Failure<std::decay_t<E>>{std::forward<E>(error)};
}

template <class T, class E>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  // Implicit, so a function can return fail(...) directly. The variant is addressed by index,
  // which keeps T and E apart even when they are the same type.
  template <class F>
  Result(Failure<F> failure) : state_(std::in_place_index<1>, E(std::move(failure.error))) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & {
    assert(ok());
    return std::get<0>(state_);
  }
  const T& value() const& {
    assert(ok());
    return std::get<0>(state_);
  }
  // Chosen for std::move(result).value(). Moving from the reference leaves the index alone, so
  // ok() still returns true afterwards.
  T&& value() && {
    assert(ok());
    return std::get<0>(std::move(state_));
  }
  E& error() & {
    assert(!ok());
    return std::get<1>(state_);
  }
  const E& error() const& {
    assert(!ok());
    return std::get<1>(state_);
  }
  E&& error() && {
    assert(!ok());
    return std::get<1>(std::move(state_));
  }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

 private:
  std::variant<T, E> state_;
};

template <class E>
class [[nodiscard]] Result<void, E> {
 public:
  // No error means success, so `return {};` reports it.
  Result() = default;
  template <class F>
  Result(Failure<F> failure) : error_(E(std::move(failure.error))) {}

  bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }
  E& error() & {
    assert(!ok());
    return *error_;
  }
  const E& error() const& {
    assert(!ok());
    return *error_;
  }
  E&& error() && {
    assert(!ok());
    return std::move(*error_);
  }

 private:
  std::optional<E> error_;
};
