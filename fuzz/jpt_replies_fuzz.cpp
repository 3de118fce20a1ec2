// The readers of the laser source's answers: a status burst cut from the
// wire bytes and folded into a package, the reply word, the serial number's
// UTF-8 check and the alarm record. Each answers or gives its error text, and
// what it reads agrees with the bytes it read it from.

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "jpt/codec.hpp"
#include "jpt/replies.hpp"
#include "jpt/status.hpp"
#include "runtime/utf8.hpp"

namespace {

using Span = std::span<const std::uint8_t>;

std::uint32_t le(Span p, std::size_t at, std::size_t n) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < n; ++i) v |= static_cast<std::uint32_t>(p[at + i]) << (8 * i);
  return v;
}

void check_status(const qvl::jpt::JptFrame& frame, qvl::jpt::StatusPackage& package) {
  namespace sc = qvl::jpt::status_code;
  const auto p = frame.payload();
  const auto m = qvl::jpt::decode_status_message(frame.command(), p);
  if (!m) return;
  if (m->kind != qvl::jpt::jpt_code_kind(frame.command())) std::abort();
  const auto before = package.frames;
  package.add(*m);
  if (package.frames != before + 1) std::abort();
  switch (m->kind) {
    case sc::FLAGS:
      for (std::size_t k = 0; k < m->flags.size(); ++k)
        if (m->flags[k] != (((le(p, 0, 2) >> k) & 1) != 0) || package.flags[k] != m->flags[k]) std::abort();
      break;
    case sc::POWER:
      if (m->word != le(p, 0, 2) || package.power != m->word) std::abort();
      break;
    case sc::PULSE_WIDTH:
      if (m->word != le(p, 0, 2) || package.pulse_width != m->word) std::abort();
      break;
    case sc::FREQUENCE:
      if (m->word != le(p, 0, 2) || package.frequence != m->word) std::abort();
      break;
    case sc::TEMPERATURE:
      // Tenths of a degree: the value times ten is the raw word again.
      if (std::lround(m->optical_temp * 10.0f) != static_cast<long>(le(p, 2, 2)) - 200) std::abort();
      if (std::lround(m->tec_temp * 10.0f) != static_cast<long>(le(p, 4, 2))) std::abort();
      break;
    case sc::COUNTERS:
      if (m->red_times != le(p, 0, 3) || m->laser_times != le(p, 3, 3)) std::abort();
      if (package.red_times != m->red_times || package.laser_times != m->laser_times) std::abort();
      break;
    case sc::COUNT_ONLY_A:
    case sc::COUNT_ONLY_B:
      break;
    default:
      std::abort();  // a kind the package does not know
  }
}

void check_replies(Span p) {
  const auto word = qvl::jpt::reply_word(p);
  if (p.size() < 2) {
    if (word || word.error() != qvl::jpt::short_reply_text(p.size())) std::abort();
  } else if (!word || word.value() != le(p, 0, 2)) {
    std::abort();
  }

  // The serial number: valid UTF-8 comes back unchanged; anything else names
  // the first bad sequence, where the shared decoder finds it too.
  const auto text = qvl::jpt::utf8_text(p);
  std::size_t i = 0;
  bool valid = true;
  while (i < p.size()) {
    const auto c = qvl::runtime::decode_utf8(p.subspan(i));
    if (!c.valid) {
      valid = false;
      break;
    }
    i += c.length;
  }
  if (valid != text.ok()) std::abort();
  if (text.ok() && text.value() != std::string(p.begin(), p.end())) std::abort();
  if (!text.ok()) {
    const std::string at = " from index " + std::to_string(i);
    const auto& e = text.error();
    if (!(e.starts_with("invalid utf-8 sequence of ") || e.starts_with("incomplete utf-8 byte sequence")) ||
        !e.ends_with(at)) {
      std::abort();
    }
  }

  // The alarm record: the names of the codes 1 to 8 in order, at most the limit.
  const auto names = qvl::jpt::alarm_record_names(p);
  std::vector<std::string> want;
  for (auto b : p)
    if (b >= 1 && b <= 8 && want.size() < qvl::jpt::ALARM_RECORD_LIMIT)
      want.emplace_back(qvl::jpt::alarm_record_name(b));
  if (names != want) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  check_replies({data, size});

  // The burst as the link hands it over: the frames cut from the bytes, an
  // offset moving past each (an erase per frame made long inputs quadratic).
  Span buf(data, size);
  qvl::jpt::StatusPackage package;
  std::size_t decoded = 0;
  for (;;) {
    auto r = qvl::jpt::decode_jpt_frame(buf);
    if (r.consumed > buf.size()) std::abort();
    buf = buf.subspan(r.consumed);
    if (!r.frame) break;
    const auto before = package.frames;
    check_status(*r.frame, package);
    decoded += package.frames - before;
    check_replies(r.frame->payload());
  }
  if (package.frames != decoded) std::abort();
  return 0;
}
