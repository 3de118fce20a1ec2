#include "toolkit/payload.hpp"

#include "toolkit/json_write.hpp"

namespace qvl::toolkit {

namespace {
thread_local BytesAside* g_aside = nullptr;
constexpr std::string_view placeholder_head = "{\"__bytes\":";
}  // namespace

std::size_t Payload::blob_bytes() const {
  std::size_t n = 0;
  for (const auto& b : blobs) n += b.bytes.size();
  return n;
}

std::size_t Payload::placeholder_size(std::size_t index) {
  std::size_t digits = 1;
  for (auto i = index; i >= 10; i /= 10) ++digits;
  return placeholder_head.size() + digits + 1;
}

std::size_t Payload::text_form_size() const {
  std::size_t n = text.size();
  for (std::size_t i = 0; i < blobs.size(); ++i) n += blobs[i].bytes.size() * 4 + 2 - placeholder_size(i);
  return n;
}

std::string Payload::text_form() const {
  if (blobs.empty()) return text;
  std::string out;
  out.reserve(text_form_size());
  std::size_t from = 0;
  for (std::size_t i = 0; i < blobs.size(); ++i) {
    out.append(text, from, blobs[i].at - from);
    write_byte_array(out, blobs[i].bytes);
    from = blobs[i].at + placeholder_size(i);
  }
  out.append(text, from, std::string::npos);
  return out;
}

BytesAside::BytesAside(Payload& payload) : payload_(payload), outer_(g_aside) { g_aside = this; }

BytesAside::~BytesAside() { g_aside = outer_; }

Payload* BytesAside::target(const std::string& out) {
  for (auto* a = g_aside; a; a = a->outer_)
    if (&a->payload_.text == &out) return &a->payload_;
  return nullptr;
}

}  // namespace qvl::toolkit
