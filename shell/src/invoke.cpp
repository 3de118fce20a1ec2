#include "shell/invoke.hpp"

#include "shell/detail/answer_sink.hpp"
#include "runtime/text.hpp"
#include "toolkit/json_write.hpp"

namespace qvl::shell {

std::string command_not_found_text(std::string_view cmd) { return runtime::fmt_text("Command {} not found", cmd); }

std::string permission_denied_text(std::string_view cmd, std::string_view window) {
  return runtime::fmt_text("Command {} is not allowed in window {}", cmd, window);
}

bool Channel::send(std::string message_json) const {
  if (!sink_ || !detail::is_json_text(message_json)) return false;
  sink_->send_channel(id_, std::move(message_json));
  return true;
}

Responder::Responder(std::shared_ptr<detail::AnswerSink> sink, std::int64_t id, std::string cmd)
    : sink_(std::move(sink)), id_(id), cmd_(std::move(cmd)) {}

Responder::Responder(Responder&& o) noexcept : sink_(std::move(o.sink_)), id_(o.id_), cmd_(std::move(o.cmd_)) {}

Responder& Responder::operator=(Responder&& o) noexcept {
  if (this != &o) {
    if (sink_) err(runtime::fmt_text("Command {} ended without an answer", cmd_));
    sink_ = std::move(o.sink_);
    id_ = o.id_;
    cmd_ = std::move(o.cmd_);
  }
  return *this;
}

Responder::~Responder() {
  if (sink_) {
    try {
      err(runtime::fmt_text("Command {} ended without an answer", cmd_));
    } catch (...) {
    }
  }
}

void Responder::ok_raw(std::string json_text) {
  auto sink = std::move(sink_);
  if (!sink) return;
  if (!detail::is_json_text(json_text)) {
    sink->send_answer(id_, false, detail::json_string(runtime::fmt_text("Command {} answered with invalid JSON", cmd_)));
    return;
  }
  sink->send_answer(id_, true, std::move(json_text));
}

void Responder::ok_payload(toolkit::Payload payload) {
  auto sink = std::move(sink_);
  if (!sink) return;
  if (!detail::is_json_text(payload.text)) {
    sink->send_answer(id_, false, detail::json_string(runtime::fmt_text("Command {} answered with invalid JSON", cmd_)));
    return;
  }
  sink->send_answer(id_, true, std::move(payload));
}

void Responder::ok(const nlohmann::json& value) {
  auto sink = std::move(sink_);
  if (!sink) return;
  sink->send_answer(id_, true, value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void Responder::ok_null() {
  auto sink = std::move(sink_);
  if (sink) sink->send_answer(id_, true, toolkit::Payload(std::string("null")));
}

void Responder::err(std::string text) {
  auto sink = std::move(sink_);
  if (sink) sink->send_answer(id_, false, detail::json_string(text));
}

std::optional<Channel> Responder::channel(const nlohmann::json& value) const {
  if (!value.is_object() || value.size() != 1) return std::nullopt;
  auto it = value.find("__channel");
  if (it == value.end() || !it->is_number_integer()) return std::nullopt;
  return Channel(sink_, it->get<std::int64_t>());
}

std::optional<Channel> InvokeRequest::channel(std::string_view key) const {
  if (!args.is_object()) return std::nullopt;
  auto it = args.find(std::string(key));
  if (it == args.end()) return std::nullopt;
  return reply.channel(*it);
}

}  // namespace qvl::shell
