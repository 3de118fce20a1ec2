#pragma once
// A value or an error text: what an operation that can fail hands back.
// Error texts are shown to the operator unchanged.

#include <string>
#include <utility>
#include <variant>

namespace qvl::toolkit {

struct Error {
  std::string text;
  bool operator==(const Error&) const = default;
};

template <class T>
class Result {
 public:
  Result() : v_(Error{}) {}  // for completion handlers that need a default
  Result(T value) : v_(std::move(value)) {}
  Result(Error error) : v_(std::move(error)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() { return std::get<0>(v_); }
  const T& value() const { return std::get<0>(v_); }
  T& operator*() { return value(); }
  const T& operator*() const { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  const std::string& error() const { return std::get<1>(v_).text; }
  std::string& error() { return std::get<1>(v_).text; }

  // Equal when both hold equal values or equal error texts.
  bool operator==(const Result&) const = default;

 private:
  std::variant<T, Error> v_;
};

// Success without a value.
struct Done {};

}  // namespace qvl::toolkit
