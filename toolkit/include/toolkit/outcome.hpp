#pragma once
// What a command answers: its result as JSON text, or one error text.

#include "toolkit/payload.hpp"
#include "toolkit/result.hpp"

#include <optional>
#include <string>
#include <utility>

namespace qvl::toolkit {

class Outcome {
 public:
  static Outcome json(std::string text) { return Outcome(true, std::move(text)); }
  static Outcome null() { return json("null"); }
  // A result whose byte arrays go to the page as bytes.
  static Outcome payload(Payload p) {
    Outcome o(true, std::move(p.text));
    o.blobs_ = std::move(p.blobs);
    return o;
  }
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
  // The result as a payload (its byte arrays aside, if any).
  Payload take_payload() {
    Payload p(std::move(text_));
    p.blobs = std::move(blobs_);
    return p;
  }
  bool has_blobs() const { return !blobs_.empty(); }

 private:
  Outcome(bool ok, std::string text) : ok_(ok), text_(std::move(text)) {}
  bool ok_;
  std::string text_;
  std::vector<Payload::Blob> blobs_;
};

// Answers a call with the outcome: the JSON text as it is, or the error.
// `Reply` is the shell's responder (ok_raw, ok_payload, err).
template <class Reply>
void answer(Reply& reply, Outcome out) {
  if constexpr (requires { reply.ok_payload(out.take_payload()); }) {
    if (out.ok() && out.has_blobs()) return reply.ok_payload(out.take_payload());
  }
  if (out.ok()) {
    reply.ok_raw(out.has_blobs() ? out.take_payload().text_form() : std::move(out.text()));
  } else {
    reply.err(std::move(out.text()));
  }
}

}  // namespace qvl::toolkit
