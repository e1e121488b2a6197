/*
 * Holds either a value or an error in one variant, with alternative 0 for the value and 1 for the
 * error. Errors enter only through the Unexpected wrapper, so construction stays unambiguous even
 * when both types are the same, as in Arg<std::string>. Any accessor used on the wrong alternative
 * ends the process through TARNIX_CHECK.
 */
#pragma once

// A value or an error, for operations whose failures are part of their answer.

#include <utility>
#include <variant>

#include "base/check.h"

namespace tarnix {

// The tag that sends its payload to the error alternative instead of the value.
template <class E>
struct Unexpected {
  E error;
};

template <class E>
Unexpected<std::decay_t<E>> unexpected(E&& error) {
  return {std::forward<E>(error)};
}

template <class T, class E>
class Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  template <class G>
  Result(Unexpected<G> u) : v_(std::in_place_index<1>, std::move(u.error)) {}

  bool has_value() const { return v_.index() == 0; }
  explicit operator bool() const { return has_value(); }

  T& value() & { TARNIX_CHECK(has_value()); return std::get<0>(v_); }
  const T& value() const& { TARNIX_CHECK(has_value()); return std::get<0>(v_); }
  T&& value() && { TARNIX_CHECK(has_value()); return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const E& error() const& { TARNIX_CHECK(!has_value()); return std::get<1>(v_); }
  E&& error() && { TARNIX_CHECK(!has_value()); return std::get<1>(std::move(v_)); }

 private:
  std::variant<T, E> v_;
};

}  // namespace tarnix
