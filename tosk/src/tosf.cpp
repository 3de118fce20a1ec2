#include "tosk/tosf.hpp"

#include <algorithm>

#include "runtime/utf8.hpp"
#include "toolkit/big_endian.hpp"
#include "tosk/message.hpp"

namespace qvl::tosk {

namespace {

using toolkit::put_u16;
using toolkit::put_u64;

}  // namespace

std::optional<FileBytes> encode_tosf_request(const TosfRequest& request) {
  if (request.path.size() > MAX_REMOTE_PATH) return std::nullopt;
  if (request.op == TosfOp::Push && !request.size) return std::nullopt;
  FileBytes out(std::begin(TOSF_MAGIC), std::end(TOSF_MAGIC));
  out.reserve(7 + request.path.size() + 8);
  out.push_back(static_cast<std::uint8_t>(request.op));
  put_u16(out, static_cast<std::uint16_t>(request.path.size()));
  out.insert(out.end(), request.path.begin(), request.path.end());
  if (request.op == TosfOp::Push) put_u64(out, *request.size);
  return out;
}

DecodeResult<TosfRequest> decode_tosf_request(FileByteView bytes) {
  const std::size_t have = std::min<std::size_t>(bytes.size(), 4);
  if (!std::equal(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(have), std::begin(TOSF_MAGIC))) {
    return DecodeError{"bad magic"};
  }
  if (bytes.size() < 5) return NeedMore{};
  if (bytes[4] != 1 && bytes[4] != 2) return DecodeError{"unknown operation " + std::to_string(bytes[4])};
  if (bytes.size() < 7) return NeedMore{};
  const std::size_t length = toolkit::read_u16(bytes.subspan(5));
  const bool push = bytes[4] == 1;
  const std::size_t whole = 7 + length + (push ? 8 : 0);
  if (bytes.size() < whole) return NeedMore{};
  auto path = bytes.subspan(7, length);
  if (!runtime::is_valid_utf8(path)) return DecodeError{"path is not UTF-8"};
  TosfRequest request;
  request.op = push ? TosfOp::Push : TosfOp::Pull;
  request.path.assign(path.begin(), path.end());
  if (push) request.size = decode_u64_be(bytes.subspan(7 + length));
  return Decoded<TosfRequest>{std::move(request), whole};
}

FileBytes encode_tosf_reply(const TosfReply& reply) {
  const std::size_t length = std::min(reply.message.size(), MAX_REMOTE_PATH);
  FileBytes out;
  out.reserve(3 + length);
  out.push_back(reply.status);
  put_u16(out, static_cast<std::uint16_t>(length));
  out.insert(out.end(), reply.message.begin(), reply.message.begin() + static_cast<std::ptrdiff_t>(length));
  return out;
}

DecodeResult<TosfReply> decode_tosf_reply(FileByteView bytes) {
  if (bytes.size() < 3) return NeedMore{};
  const std::size_t length = toolkit::read_u16(bytes.subspan(1));
  if (bytes.size() < 3 + length) return NeedMore{};
  TosfReply reply;
  reply.status = bytes[0];
  reply.message.assign(bytes.begin() + 3, bytes.begin() + 3 + static_cast<std::ptrdiff_t>(length));
  return Decoded<TosfReply>{std::move(reply), 3 + length};
}

FileBytes encode_u64_be(std::uint64_t value) {
  FileBytes out;
  put_u64(out, value);
  return out;
}

std::uint64_t decode_u64_be(FileByteView bytes) { return toolkit::read_u64(bytes); }


// ------------------------------------------------------- datagram route ----

FileReplyKind classify_file_reply(FileByteView datagram, std::uint32_t id) {
  auto message = decode_tosk_message(datagram);
  if (!message) return FileOther{};
  if (auto* ack = std::get_if<FileAck>(&*message); ack && ack->id == id) return FileAcked{ack->acked};
  if (auto* result = std::get_if<FileResult>(&*message); result && result->id == id) {
    return FileFinished{result->status, std::move(result->message)};
  }
  return FileOther{};
}

UdpPushWindow::UdpPushWindow(std::uint64_t size, std::uint64_t acked, Clock::time_point now,
                             const TransferTiming& timing)
    : size_(size),
      acked_(std::min(acked, size)),
      next_(acked_),
      last_progress_(now),
      last_rewind_(now),
      rewind_interval_(timing.rewind_interval),
      stall_limit_(timing.stall_limit) {}

std::optional<std::pair<std::uint64_t, std::uint64_t>> UdpPushWindow::next_slice() {
  if (next_ >= size_ || next_ >= acked_ + SEND_WINDOW) return std::nullopt;
  const std::uint64_t end = std::min<std::uint64_t>(size_, next_ + FILE_DATA_PAYLOAD);
  const std::pair<std::uint64_t, std::uint64_t> slice{next_, end};
  next_ = end;
  return slice;
}

bool UdpPushWindow::on_ack(std::uint64_t acked, Clock::time_point now) {
  acked = std::min(acked, size_);
  if (acked <= acked_) return false;
  acked_ = acked;
  last_progress_ = now;
  return true;
}

bool UdpPushWindow::stalled(Clock::time_point now) const { return now - last_progress_ > stall_limit_; }

void UdpPushWindow::maybe_rewind(Clock::time_point now) {
  if (now - last_progress_ > rewind_interval_ && now - last_rewind_ > rewind_interval_) {
    next_ = acked_;
    last_rewind_ = now;
  }
}

}  // namespace qvl::tosk
