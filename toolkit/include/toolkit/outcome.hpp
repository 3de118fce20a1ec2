#pragma once
// What a command answers: its result as JSON text, or one error text.

#include "toolkit/result.hpp"

#include <optional>
#include <string>
#include <utility>

namespace qvl::toolkit {

class Outcome {
 public:
  static Outcome json(std::string text) { return Outcome(true, std::move(text)); }
  static Outcome null() { return json("null"); }
  static Outcome error(std::string text) { return Outcome(false, std::move(text)); }
  // null, or the error text.
  static Outcome done(std::optional<std::string> error) { return error ? Outcome::error(std::move(*error)) : null(); }
  // The JSON text of a result, or its error text.
  static Outcome from(Result<std::string> r) { return r ? json(std::move(*r)) : error(std::move(r.error())); }
  // The value written as JSON text by `write`, or the error text.
  template <class T, class Write>
  static Outcome from(Result<T> r, Write write) {
    return r ? json(write(*r)) : error(std::move(r.error()));
  }

  bool ok() const { return ok_; }
  // The JSON text on success, the error text on failure.
  const std::string& text() const { return text_; }
  std::string& text() { return text_; }

 private:
  Outcome(bool ok, std::string text) : ok_(ok), text_(std::move(text)) {}
  bool ok_;
  std::string text_;
};

// Answers a call with the outcome: the JSON text as it is, or the error.
// `Reply` is the shell's responder (ok_raw, err).
template <class Reply>
void answer(Reply& reply, Outcome out) {
  if (out.ok()) {
    reply.ok_raw(std::move(out.text()));
  } else {
    reply.err(std::move(out.text()));
  }
}

}  // namespace qvl::toolkit
