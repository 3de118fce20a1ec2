#pragma once
// A value or an error text: what every JPT operation hands back. Error texts
// are shown to the operator unchanged.

#include <string>
#include <utility>
#include <variant>

namespace qvl::jpt {

struct JptError {
    std::string text;
};

template <class T>
class Result {
public:
    Result() : v_(JptError{}) {}  // for completion handlers that need a default
    Result(T value) : v_(std::move(value)) {}
    Result(JptError error) : v_(std::move(error)) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }
    T& value() { return std::get<0>(v_); }
    const T& value() const { return std::get<0>(v_); }
    T& operator*() { return value(); }
    T* operator->() { return &value(); }
    const std::string& error() const { return std::get<1>(v_).text; }

private:
    std::variant<T, JptError> v_;
};

// Success without a value.
struct Done {};

}  // namespace qvl::jpt
