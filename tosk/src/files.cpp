/*
 * Copies files to and from a controller and answers the shell's serial and file commands. A
 * command row reads its arguments and spawns a coroutine; for a file this resolves the target,
 * starts a progress task and runs the transfer on a strand of its own. A push tries the TCP file
 * service first and turns to TOSK datagrams when the connection cannot be made; a pull uses TCP
 * alone. Disk work runs on the blocking pool and meets the socket side through bounded queues or
 * one-shot results. The answer waits until the progress task has drained, so the progress senders
 * must be let go first.
 */
#include "tosk/files.hpp"

#include <asio/co_spawn.hpp>
#include <asio/post.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <exception>
#include <functional>
#include <stdexcept>
#include <string_view>

#include "command_table.hpp"
#include "runtime/oneshot.hpp"
#include "runtime/os_error.hpp"
#include "runtime/runtime.hpp"
#include "runtime/task.hpp"
#include "runtime/text.hpp"
#include "shell/app.hpp"
#include "shell/invoke.hpp"
#include "tosk/frame.hpp"
#include "tosk/link_socket.hpp"
#include "tosk/message.hpp"
#include "runtime/readable_wait.hpp"
#include "tosk/serial.hpp"
#include "tosk/state.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace qvl::tosk {

using runtime::ReadableWait;
using runtime::WaitResult;

// ---------------------------------------------------------------- codec ----

namespace {

constexpr std::uint8_t TOSF_MAGIC[4] = {'T', 'O', 'S', 'F'};

// Big-endian: 300 goes out as 01 2C. Callers narrow a length to 16 bits before they get here, so
// checking its range is up to them.
void put_u16(FileBytes& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}

// High byte first. The shift runs from 56 down to 0, so eight bytes are appended whatever the
// value; 300 becomes six zero bytes, then 01 2C.
void put_u64(FileBytes& out, std::uint64_t v) {
  for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

// Needs two bytes in `b`. Nothing is checked here, so the decoders test the buffer's size before
// they call it.
std::uint16_t get_u16(FileByteView b) { return static_cast<std::uint16_t>((b[0] << 8) | b[1]); }

}  // namespace

// Layout: magic (4 bytes), operation (1), path length (2), path, and for a push the file size (8).
// A push of 300 bytes to "a.bin" takes 7 + 5 + 8 = 20 bytes, with 00 05 as the length and 01 2C at
// the very end.
std::optional<FileBytes> encode_tosf_request(const TosfRequest& request) {
  // An overlong path is refused, not cut, since a shortened path would name another file. The
  // length field has 16 bits, so the cast below is lossless only while MAX_REMOTE_PATH is at most
  // 65535.
  if (request.path.size() > MAX_REMOTE_PATH) return std::nullopt;
  // The decoder counts the eight size bytes as part of every push, so a push without a size cannot
  // be framed. A size given with a pull is ignored.
  if (request.op == TosfOp::Push && !request.size) return std::nullopt;
  FileBytes out(std::begin(TOSF_MAGIC), std::end(TOSF_MAGIC));
  out.reserve(7 + request.path.size() + 8);
  out.push_back(static_cast<std::uint8_t>(request.op));
  put_u16(out, static_cast<std::uint16_t>(request.path.size()));
  out.insert(out.end(), request.path.begin(), request.path.end());
  if (request.op == TosfOp::Push) put_u64(out, *request.size);
  return out;
}

// Works on a growing buffer: after NeedMore the caller comes back with more bytes, and on success
// it learns how many the request took, so whatever follows stays with it. Each header field is
// judged as soon as it is in, which refuses a wrong peer without waiting for the rest.
DecodeResult<TosfRequest> decode_tosf_request(FileByteView bytes) {
  // Compares only the bytes that are there: "TO" still matches and leads to NeedMore, "TX" fails
  // at once, and an empty buffer matches trivially.
  const std::size_t have = std::min<std::size_t>(bytes.size(), 4);
  if (!std::equal(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(have), std::begin(TOSF_MAGIC))) {
    return DecodeError{"bad magic"};
  }
  if (bytes.size() < 5) return NeedMore{};
  if (bytes[4] != 1 && bytes[4] != 2) return DecodeError{"unknown operation " + std::to_string(bytes[4])};
  if (bytes.size() < 7) return NeedMore{};
  // The length is at most 65535, so `whole` tops out at 7 + 65535 + 8 = 65550 and cannot overflow.
  const std::size_t length = get_u16(bytes.subspan(5));
  const bool push = bytes[4] == 1;
  const std::size_t whole = 7 + length + (push ? 8 : 0);
  if (bytes.size() < whole) return NeedMore{};
  auto path = bytes.subspan(7, length);
  // Checked only once the whole path is in; a character cut off at the end of a partial buffer
  // would look invalid.
  if (!is_valid_utf8(path)) return DecodeError{"path is not UTF-8"};
  TosfRequest request;
  request.op = push ? TosfOp::Push : TosfOp::Pull;
  request.path.assign(path.begin(), path.end());
  if (push) request.size = decode_u64_be(bytes.subspan(7 + length));
  return Decoded<TosfRequest>{std::move(request), whole};
}

// Layout: status (1 byte), message length (2), message. Unlike a request's path, a long message is
// cut to MAX_REMOTE_PATH bytes. The cut may fall inside a UTF-8 character, so a reader has to cope
// with a broken last one, as utf8_lossy does.
FileBytes encode_tosf_reply(const TosfReply& reply) {
  const std::size_t length = std::min(reply.message.size(), MAX_REMOTE_PATH);
  FileBytes out;
  out.reserve(3 + length);
  out.push_back(reply.status);
  put_u16(out, static_cast<std::uint16_t>(length));
  out.insert(out.end(), reply.message.begin(), reply.message.begin() + static_cast<std::ptrdiff_t>(length));
  return out;
}

// Has no error case: any three bytes form a valid header, and the message is kept as raw bytes
// whose encoding is not judged. read_reply relies on this when it takes the decoded value without
// looking for an error.
DecodeResult<TosfReply> decode_tosf_reply(FileByteView bytes) {
  if (bytes.size() < 3) return NeedMore{};
  const std::size_t length = get_u16(bytes.subspan(1));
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

// Reads the first eight bytes and ignores the rest; the caller must make sure that eight are
// there.
std::uint64_t decode_u64_be(FileByteView bytes) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < 8; ++i) v = (v << 8) | bytes[i];
  return v;
}

// Turns arbitrary bytes into valid UTF-8: good sequences are copied, broken ones become U+FFFD.
// The output can be longer than the input, as one bad byte turns into three, so the reserve is
// only a starting size.
std::string utf8_lossy(FileByteView s) {
  static constexpr char REPLACEMENT[] = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    const std::uint8_t b = s[i];
    if (b < 0x80) {
      out.push_back(static_cast<char>(b));
      ++i;
      continue;
    }
    // Stays 0 for bytes that cannot start a sequence: 80 to BF, C0, C1 and F5 to FF.
    std::size_t length = 0;
    // Only the second byte has lead-dependent limits: E0 and F0 raise the lower one to keep out
    // overlong forms, ED lowers the upper one to keep out surrogates, and F4 lowers it to keep out
    // values above U+10FFFF.
    std::uint8_t lo = 0x80, hi = 0xBF;  // range of the second byte
    if (b >= 0xC2 && b <= 0xDF) {
      length = 2;
    } else if (b == 0xE0) {
      length = 3, lo = 0xA0;
    } else if ((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF) {
      length = 3;
    } else if (b == 0xED) {
      length = 3, hi = 0x9F;
    } else if (b == 0xF0) {
      length = 4, lo = 0x90;
    } else if (b >= 0xF1 && b <= 0xF3) {
      length = 4;
    } else if (b == 0xF4) {
      length = 4, hi = 0x8F;
    }
    if (length == 0) {
      out += REPLACEMENT;
      ++i;
      continue;
    }
    // The longest prefix that can still become a valid sequence is replaced
    // as one unit.
    std::size_t good = 1;
    // Counts how many bytes fit, the lead included. For E2 82 41 it stops at 2, so E2 82 yields
    // one replacement and 41 is then read as "A". For ED A0 80 it stops at 1, and A0 and 80 are
    // each replaced on their own, three replacements in all.
    while (good < length && i + good < s.size()) {
      const std::uint8_t c = s[i + good];
      const bool ok = good == 1 ? (c >= lo && c <= hi) : (c >= 0x80 && c <= 0xBF);
      if (!ok) break;
      ++good;
    }
    if (good == length) {
      out.append(reinterpret_cast<const char*>(s.data() + i), length);
    } else {
      out += REPLACEMENT;
    }
    // `good` is at least 1, so the loop moves on even when the byte after the lead is already
    // wrong.
    i += good;
  }
  return out;
}

// ------------------------------------------------------- datagram route ----

std::uint32_t process_id() {
#ifdef _WIN32
  return static_cast<std::uint32_t>(GetCurrentProcessId());
#else
  return static_cast<std::uint32_t>(getpid());
#endif
}

// Starting at the process id gives programs running side by side different first ids, though their
// ranges may overlap later. The counter wraps at 2^32. Relaxed order is enough, because only the
// uniqueness of the number matters and no other data is published with it.
std::uint32_t next_transfer_id() {
  static std::atomic<std::uint32_t> next{process_id()};
  return next.fetch_add(1, std::memory_order_relaxed);
}

// Sorts a datagram by what it means for transfer `id`. Undecodable data, other message types and
// replies that carry another id all become FileOther, so a late answer to an earlier transfer
// cannot move this one.
FileReplyKind classify_file_reply(FileByteView datagram, std::uint32_t id) {
  auto message = decode_tosk_message(datagram);
  if (!message) return FileOther{};
  if (auto* ack = std::get_if<FileAck>(&*message); ack && ack->id == id) return FileAcked{ack->acked};
  if (auto* result = std::get_if<FileResult>(&*message); result && result->id == id) {
    return FileFinished{result->status, std::move(result->message)};
  }
  return FileOther{};
}

// A transfer may resume: sending starts at the offset the controller already has, clamped to the
// file's size. next_ is initialised from acked_, so acked_ has to be declared before it in the
// class.
UdpPushWindow::UdpPushWindow(std::uint64_t size, std::uint64_t acked, Clock::time_point now,
                             const TransferTiming& timing)
    : size_(size),
      acked_(std::min(acked, size)),
      next_(acked_),
      last_progress_(now),
      last_rewind_(now),
      rewind_interval_(timing.rewind_interval),
      stall_limit_(timing.stall_limit) {}

// Hands out the next piece to send and counts it as sent. With a payload of 1000, a file of 2500
// bytes gives 0-1000, 1000-2000, 2000-2500, then nothing.
std::optional<std::pair<std::uint64_t, std::uint64_t>> UdpPushWindow::next_slice() {
  // The window limits where a slice starts, not where it ends: with a window of 3500 and a payload
  // of 1000, a slice starting at 3000 still goes out and ends at 4000.
  if (next_ >= size_ || next_ >= acked_ + SEND_WINDOW) return std::nullopt;
  const std::uint64_t end = std::min<std::uint64_t>(size_, next_ + FILE_DATA_PAYLOAD);
  const std::pair<std::uint64_t, std::uint64_t> slice{next_, end};
  next_ = end;
  return slice;
}

// True only when the acknowledged offset moves forward. Duplicates and older acknowledgements
// arriving late return false and leave last_progress_ alone, so they cannot hold off a rewind or
// the stall limit. An offset beyond the file, say 5000 of 3000, counts as the size.
bool UdpPushWindow::on_ack(std::uint64_t acked, Clock::time_point now) {
  acked = std::min(acked, size_);
  if (acked <= acked_) return false;
  acked_ = acked;
  last_progress_ = now;
  return true;
}

// Measured from the last acknowledged progress. A rewind does not reset that time, so resending
// alone cannot keep a dead transfer going.
bool UdpPushWindow::stalled(Clock::time_point now) const { return now - last_progress_ > stall_limit_; }

// Goes back to the acknowledged offset when acknowledgements have stopped, which resends whatever
// was lost after it. Both times must be older than the interval: with 200 ms and the last progress
// at 0, a call at 250 rewinds, one at 300 does not (only 50 since the rewind), and one at 460 does
// again.
void UdpPushWindow::maybe_rewind(Clock::time_point now) {
  if (now - last_progress_ > rewind_interval_ && now - last_rewind_ > rewind_interval_) {
    next_ = acked_;
    last_rewind_ = now;
  }
}

// ---------------------------------------------------------- local files ----

namespace {

// Reads the system's last error, so it has to be called right after the failed call, before
// another one overwrites it.
std::string last_error_text() { return runtime::os_error_text(runtime::last_os_error()); }

#ifdef _WIN32
// Two passes: the first asks for the length, the second fills the string. The source length is
// passed explicitly, so `n` counts no terminator. Empty input returns early because
// MultiByteToWideChar reports a zero source length as an error.
std::wstring wide(const std::string& utf8) {
  if (utf8.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}
HANDLE as_handle(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }
#endif

}  // namespace

// Leaves -1, the "no file" value, in the source, so that its destructor closes nothing and each
// handle has one owner.
LocalFile::LocalFile(LocalFile&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

// Closes the file it holds before taking over the other. Without the self-assignment test, close()
// would throw away the very handle that is to be kept.
LocalFile& LocalFile::operator=(LocalFile&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = std::exchange(other.handle_, -1);
  }
  return *this;
}

LocalFile::~LocalFile() { close(); }

bool LocalFile::is_open() const { return handle_ != -1; }

#ifdef _WIN32

// The share flags let others write, rename or delete the file while it is open, so its size may
// change after it was read; the senders check for that.
std::variant<LocalFile, std::string> LocalFile::open_read(const std::string& path) {
  HANDLE h = CreateFileW(wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return last_error_text();
  LocalFile f;
  f.handle_ = reinterpret_cast<std::intptr_t>(h);
  return f;
}

// CREATE_NEW fails when the name exists, so an existing file is not overwritten.
std::variant<LocalFile, std::string> LocalFile::create_new(const std::string& path) {
  HANDLE h = CreateFileW(wide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return last_error_text();
  LocalFile f;
  f.handle_ = reinterpret_cast<std::intptr_t>(h);
  return f;
}

std::variant<std::uint64_t, std::string> LocalFile::size() const {
  LARGE_INTEGER size;
  if (!GetFileSizeEx(as_handle(handle_), &size)) return last_error_text();
  return static_cast<std::uint64_t>(size.QuadPart);
}

// Reads up to `n` bytes at an explicit offset and repeats short reads, so a result below `n` means
// the end of the file was reached. The callers use that to notice a file that has shrunk.
std::variant<std::size_t, std::string> LocalFile::read_at(std::uint64_t offset, std::uint8_t* buffer,
                                                          std::size_t n) const {
  std::size_t done = 0;
  while (done < n) {
    OVERLAPPED at{};
    const std::uint64_t pos = offset + done;
    // The offset travels as two 32-bit halves: 5 GiB is 1 in the high half and 0x40000000 in the
    // low one.
    at.Offset = static_cast<DWORD>(pos);
    at.OffsetHigh = static_cast<DWORD>(pos >> 32);
    // ReadFile takes a 32-bit count, so a larger request is split into steps of at most 1 GiB.
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(n - done, 1u << 30));
    DWORD got = 0;
    if (!ReadFile(as_handle(handle_), buffer + done, want, &got, &at)) {
      // With an offset given this way, reading at or past the end fails with this code instead of
      // returning zero bytes; it counts as the end, not as an error.
      if (GetLastError() == ERROR_HANDLE_EOF) break;
      return last_error_text();
    }
    if (got == 0) break;
    done += got;
  }
  return done;
}

// Writes at the handle's own position, so successive calls append to each other. After an error,
// part of the data may already be in the file.
std::optional<std::string> LocalFile::write_all(const std::uint8_t* data, std::size_t n) {
  while (n > 0) {
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(n, 1u << 30));
    DWORD put = 0;
    if (!WriteFile(as_handle(handle_), data, want, &put, nullptr)) return last_error_text();
    data += put;
    n -= put;
  }
  return std::nullopt;
}

std::optional<std::string> LocalFile::sync() {
  if (!FlushFileBuffers(as_handle(handle_))) return last_error_text();
  return std::nullopt;
}

// May be called repeatedly: the handle is swapped for -1 as it is closed, so a second call, or the
// destructor after an explicit close, does nothing.
void LocalFile::close() {
  if (handle_ == -1) return;
  CloseHandle(as_handle(std::exchange(handle_, -1)));
}

std::optional<std::string> LocalFile::remove(const std::string& path) {
  if (!DeleteFileW(wide(path).c_str())) return last_error_text();
  return std::nullopt;
}

// Takes the place of an existing destination. MOVEFILE_WRITE_THROUGH makes the call return only
// after the move has reached the disk.
std::optional<std::string> LocalFile::replace(const std::string& from, const std::string& to) {
  if (!MoveFileExW(wide(from).c_str(), wide(to).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return last_error_text();
  }
  return std::nullopt;
}

#else

// O_CLOEXEC keeps the descriptor from leaking into programs that this process starts.
std::variant<LocalFile, std::string> LocalFile::open_read(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return last_error_text();
  LocalFile f;
  f.handle_ = fd;
  return f;
}

std::variant<LocalFile, std::string> LocalFile::create_new(const std::string& path) {
  // O_CREAT with O_EXCL fails on an existing name, so two writers cannot end up sharing one file.
  // The process's umask narrows mode 0666.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return last_error_text();
  LocalFile f;
  f.handle_ = fd;
  return f;
}

std::variant<std::uint64_t, std::string> LocalFile::size() const {
  struct stat st {};
  if (::fstat(static_cast<int>(handle_), &st) != 0) return last_error_text();
  return static_cast<std::uint64_t>(st.st_size);
}

// pread leaves the descriptor's position alone, so each call depends only on its arguments. As in
// the Windows version, fewer than `n` bytes means the end of the file.
std::variant<std::size_t, std::string> LocalFile::read_at(std::uint64_t offset, std::uint8_t* buffer,
                                                          std::size_t n) const {
  std::size_t done = 0;
  while (done < n) {
    const ssize_t got = ::pread(static_cast<int>(handle_), buffer + done, n - done, static_cast<off_t>(offset + done));
    if (got < 0) {
      // A signal interrupted the call before any byte was moved, so the same request is simply
      // made again.
      if (errno == EINTR) continue;
      return last_error_text();
    }
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return done;
}

// write may take fewer bytes than offered; the loop goes on from where it stopped until all are
// taken.
std::optional<std::string> LocalFile::write_all(const std::uint8_t* data, std::size_t n) {
  while (n > 0) {
    const ssize_t put = ::write(static_cast<int>(handle_), data, n);
    if (put < 0) {
      if (errno == EINTR) continue;
      return last_error_text();
    }
    data += put;
    n -= static_cast<std::size_t>(put);
  }
  return std::nullopt;
}

std::optional<std::string> LocalFile::sync() {
  if (::fsync(static_cast<int>(handle_)) != 0) return last_error_text();
  return std::nullopt;
}

void LocalFile::close() {
  if (handle_ == -1) return;
  ::close(static_cast<int>(std::exchange(handle_, -1)));
}

std::optional<std::string> LocalFile::remove(const std::string& path) {
  if (::unlink(path.c_str()) != 0) return last_error_text();
  return std::nullopt;
}

// rename puts the new file in place in one step, so a reader sees either the old or the new one.
// It works only within one file system, which is why a pull keeps its temporary file beside the
// destination.
std::optional<std::string> LocalFile::replace(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return last_error_text();
  return std::nullopt;
}

#endif

// ------------------------------------------------------------ transfers ----

std::string push_progress_json(const std::string& path, std::uint64_t acked, std::uint64_t size) {
  return "{\"path\":" + json_string(path) + ",\"acked\":" + std::to_string(acked) + ",\"size\":" +
         std::to_string(size) + "}";
}

std::string pull_progress_json(const std::string& path, std::uint64_t received, std::uint64_t size) {
  return "{\"path\":" + json_string(path) + ",\"received\":" + std::to_string(received) + ",\"size\":" +
         std::to_string(size) + "}";
}

namespace {

using asio::ip::tcp;
using asio::ip::udp;
using Clock = std::chrono::steady_clock;
using Progress = runtime::Sender<TransferProgress>;

// Makes an asynchronous operation hand back its error code as a value instead of throwing, so that
// each step can choose its own error text.
constexpr auto as_tuple = asio::experimental::as_tuple(asio::use_awaitable);

bool would_block(const std::error_code& ec) { return ec == asio::error::would_block || ec == asio::error::try_again; }

std::string endpoint_text(const udp::endpoint& ep) {
  return ep.address().to_string() + ":" + std::to_string(ep.port());
}

// A closed queue (nobody listening any more) is not an error of the transfer.
asio::awaitable<void> report(Progress& progress, std::uint64_t done, std::uint64_t total) {
  const TransferProgress p{done, total};
  co_await progress.send(p);
}

// Unpacks a pool job's outcome: an exception caught on the pool thread is thrown again here, in
// the awaiting coroutine. No value at all means the job went away without reporting, and that is
// thrown as an error too.
template <class R>
asio::awaitable<R> job_result(runtime::OneShotReceiver<std::variant<R, std::exception_ptr>> done) {
  auto got = co_await done.wait();
  if (!got) throw std::runtime_error("blocking job dropped");
  if (auto* thrown = std::get_if<std::exception_ptr>(&*got)) std::rethrow_exception(*thrown);
  co_return std::move(std::get<R>(*got));
}

// Runs a job on the blocking pool; the awaiting coroutine resumes with its
// result (or its exception). g++ 12 destroys a lambda or an aggregate that is
// a temporary of a co_await expression twice, so the job is posted from this
// plain function, and callers name their jobs instead of writing the lambda
// inside the co_await.
template <class F>
auto on_blocking(asio::thread_pool& pool, F&& job) {
  using R = std::invoke_result_t<F&>;
  // The job is posted as soon as on_blocking is called, not when the result is awaited. Its result
  // is stored in a variant, so a job has to return something: R cannot be void.
  auto [tx, rx] = runtime::make_oneshot<std::variant<R, std::exception_ptr>>();
  asio::post(pool, [job = std::move(job), tx = std::move(tx)]() mutable {
    try {
      tx.send(job());
    } catch (...) {
      tx.send(std::current_exception());
    }
  });
  return job_result<R>(std::move(rx));
}

// `got` is how far the file could be read, `size` what it measured when it was opened.
std::string shrank_text(std::uint64_t got, std::uint64_t size) {
  return runtime::fmt_text("dosya beklenenden kısa ({}/{} bayt okunabildi)", got, size);
}

// Opens the local file and reads its size: "{} açılamadı: {}", "{} metadata: {}".
struct OpenedFile {
  // Shared because pool jobs and the detached reader hold the file too; it stays open until the
  // last of them is done, even if the route has already returned.
  std::shared_ptr<LocalFile> file;
  std::uint64_t size = 0;
};
asio::awaitable<std::variant<OpenedFile, std::string>> open_local(asio::thread_pool& pool, const std::string& path) {
  // Takes its own copy of the path, as it runs on another thread. The size is asked of the open
  // handle, not of the path, so it belongs to the very file that will be read.
  auto job = [path]() -> std::variant<OpenedFile, std::string> {
    auto opened = LocalFile::open_read(path);
    if (auto* error = std::get_if<std::string>(&opened)) return runtime::fmt_text("{} açılamadı: {}", path, *error);
    auto file = std::make_shared<LocalFile>(std::get<LocalFile>(std::move(opened)));
    auto size = file->size();
    if (auto* error = std::get_if<std::string>(&size)) return runtime::fmt_text("{} metadata: {}", path, *error);
    return OpenedFile{std::move(file), std::get<std::uint64_t>(size)};
  };
  co_return co_await on_blocking(pool, std::move(job));
}

// A TCP connection with a watchdog: every step gets a deadline, and one
// timer follows the deadline; when it passes with a step still waiting, the
// socket is closed, the step fails and `expired` says why. Steps only move
// the deadline, so the timer is re-armed once per limit, not once per step.
// Everything runs on the strand that the socket and the timer share.
struct WatchedTcp : std::enable_shared_from_this<WatchedTcp> {
  // The object must be owned by a shared_ptr before the first step(), since watch() calls
  // shared_from_this().
  explicit WatchedTcp(const asio::any_io_executor& ex) : socket(ex), timer(ex) {}

  // The next step has until now + `limit`.
  void step(Clock::duration limit) {
    deadline = Clock::now() + limit;
    // Only the first step starts the timer. From then on the handler re-arms itself, and later
    // steps just write a new deadline.
    if (!watching) {
      watching = true;
      watch();
    }
  }
  // Lets the connection go; call it on every way out.
  void stop() {
    // Cancelling is not enough: a handler whose wait has already ended still runs, and this flag
    // makes it return without re-arming or closing the socket.
    stopped = true;
    // cancel() can throw, and stop() is called from a destructor, where an escaping exception
    // would end the program.
    try {
      timer.cancel();
    } catch (...) {
    }
  }

  tcp::socket socket;
  asio::steady_timer timer;
  Clock::time_point deadline = Clock::time_point::max();
  bool watching = false;
  bool stopped = false;
  // Closing the socket makes the waiting step fail with an ordinary cancellation error. This flag
  // tells a time-out from other failures, so callers look at it before the error code.
  bool expired = false;

 private:
  // With a limit of 10 s, the first step at 0 arms the timer for 10. If the last step came at 9,
  // the deadline is 19; the handler at 10 finds it moved and arms the timer for 19. Only a
  // deadline that has really passed closes the socket.
  void watch() {
    timer.expires_at(deadline);
    // The handler holds a shared_ptr, so the connection outlives its owner until the wait ends.
    // Its error code is not needed: `stopped` and the clock decide.
    timer.async_wait([self = shared_from_this()](std::error_code) {
      if (self->stopped) return;
      if (Clock::now() < self->deadline) return self->watch();  // a later step moved it on
      self->expired = true;
      std::error_code ignored;
      self->socket.close(ignored);
    });
  }
};

// Calls stop() on every way out of a route, exceptions included. It must be declared after the
// shared_ptr that owns the connection, so that it is destroyed first.
struct StopWatching {
  WatchedTcp& conn;
  ~StopWatching() { conn.stop(); }
};

// Connects within `limit`. The error text, or nothing when connected.
asio::awaitable<std::optional<std::string>> connect_within(WatchedTcp& conn, tcp::endpoint to, Clock::duration limit) {
  conn.step(limit);
  auto [ec] = co_await conn.socket.async_connect(to, as_tuple);
  if (conn.expired) co_return std::string(TCP_CONNECT_TIMEOUT);
  if (ec) co_return runtime::os_error_text(ec);
  // Failing to turn off send coalescing costs only speed, so the connection is used all the same.
  std::error_code ignored;
  conn.socket.set_option(tcp::no_delay(true), ignored);
  // Reads and writes are tried at once and wait only when the socket is not
  // ready (see read_ready, write_ready).
  if (conn.socket.non_blocking(true, ec); ec) co_return runtime::os_error_text(ec);
  co_return std::nullopt;
}

// What is there, up to `buffer`'s size, without a trip through the scheduler
// when bytes are waiting; otherwise waits for them within the idle limit.
asio::awaitable<std::pair<std::error_code, std::size_t>> read_ready(WatchedTcp& conn, asio::mutable_buffer buffer,
                                                                     Clock::duration idle) {
  for (;;) {
    std::error_code ec;
    // The read is tried before any wait. The end of the stream comes back as an error code with
    // zero bytes, and is left to the caller to interpret.
    const std::size_t n = conn.socket.read_some(buffer, ec);
    if (!would_block(ec)) {
      conn.step(idle);  // bytes moved: the limit starts over
      co_return std::make_pair(ec, n);
    }
    conn.step(idle);
    auto [wait_ec] = co_await conn.socket.async_wait(tcp::socket::wait_read, as_tuple);
    // The wait also ends here when the watchdog has closed the socket; the caller then finds
    // conn.expired set.
    if (wait_ec) co_return std::make_pair(wait_ec, std::size_t{0});
  }
}

// All of `data`, written at once as far as the socket takes it, waiting for
// room within the idle limit.
asio::awaitable<std::error_code> write_ready(WatchedTcp& conn, FileByteView data, Clock::duration idle) {
  // Empty data succeeds without touching the socket or the deadline.
  while (!data.empty()) {
    std::error_code ec;
    const std::size_t n = conn.socket.write_some(asio::buffer(data.data(), data.size()), ec);
    // Restarts the limit on each pass, both after bytes were taken and before a wait for room. A
    // slow peer is therefore tolerated as long as it keeps taking something.
    conn.step(idle);
    if (!ec) {
      data = data.subspan(n);
      continue;
    }
    if (!would_block(ec)) co_return ec;
    auto [wait_ec] = co_await conn.socket.async_wait(tcp::socket::wait_write, as_tuple);
    if (wait_ec) co_return wait_ec;
  }
  co_return std::error_code{};
}

// Chooses the text for a failed step. The time-out is tested first, because the error code then
// only says that the operation was cancelled.
std::string stream_error(const WatchedTcp& conn, const std::error_code& ec) {
  if (conn.expired) return TRANSFER_TIMEOUT;
  if (ec == asio::error::eof) return EARLY_EOF;
  return runtime::os_error_text(ec);
}

// Reads exactly buffer.size() bytes within the idle limit.
asio::awaitable<std::error_code> read_exact(WatchedTcp& conn, std::span<std::uint8_t> buffer, Clock::duration idle) {
  // One deadline covers the whole buffer and is not renewed as bytes trickle in. That suits the
  // short, fixed parts of the exchange; file data goes through read_ready.
  conn.step(idle);
  auto [ec, n] = co_await asio::async_read(conn.socket, asio::buffer(buffer.data(), buffer.size()), as_tuple);
  (void)n;
  co_return ec;
}

// As in read_exact, a single limit covers all of `data`; file data goes through write_ready, which
// renews it.
asio::awaitable<std::error_code> write_all(WatchedTcp& conn, FileByteView data, Clock::duration idle) {
  conn.step(idle);
  auto [ec, n] = co_await asio::async_write(conn.socket, asio::buffer(data.data(), data.size()), as_tuple);
  (void)n;
  co_return ec;
}

// A time-out keeps its bare text; other failures get the prefix that says the reply was being
// read.
std::string reply_error(const WatchedTcp& conn, const std::error_code& ec) {
  if (conn.expired) return TRANSFER_TIMEOUT;
  return runtime::fmt_text("yanıt okunamadı: {}", stream_error(conn, ec));
}

// Reads the reply: the reply, "yanıt okunamadı: {}", or TRANSFER_TIMEOUT.
asio::awaitable<std::variant<TosfReply, std::string>> read_reply(WatchedTcp& conn, Clock::duration idle) {
  // Two stages: the three header bytes first, then exactly as many as they announce. Nothing
  // beyond the reply is consumed, which matters for a pull, where the file's size follows
  // directly.
  FileBytes bytes(3);
  if (auto ec = co_await read_exact(conn, bytes, idle)) co_return reply_error(conn, ec);
  const std::size_t length = (std::size_t{bytes[1]} << 8) | bytes[2];
  bytes.resize(3 + length);
  if (length > 0) {
    if (auto ec = co_await read_exact(conn, std::span(bytes).subspan(3), idle)) co_return reply_error(conn, ec);
  }
  auto decoded = decode_tosf_reply(bytes);
  // The buffer holds exactly 3 + length bytes, so the decoder cannot ask for more and std::get
  // finds the decoded reply.
  co_return std::move(std::get<Decoded<TosfReply>>(decoded).value);
}

std::string server_error(const FileBytes& message) { return runtime::fmt_text("server hatası: {}", utf8_lossy(message)); }

// File bytes between the blocking pool and a connection, as a run of
// TCP_CHUNK pieces (each read or written by one file call), then possibly
// the error that ended the file's side.
struct FileChunk {
  // The buffer is allocated at full length; only its first `size` bytes belong to this piece.
  std::shared_ptr<FileBytes> bytes;
  std::size_t size = 0;
  std::optional<std::string> error;
};

// A hand-over between a pool thread and the connection wakes a thread, which
// costs more than moving a 64 KiB piece; so pieces go over a few at a time,
// and a few hand-overs are in flight, letting the file work and the socket
// work overlap: at most 4 x 4 x 64 KiB between the file and the socket.
constexpr std::size_t PIECES_PER_HANDOVER = 4;
constexpr std::size_t PIPELINE_DEPTH = 4;

// The hand-over buffers of one transfer, allocated once and used round-robin
// by the one side that fills them (fresh large blocks per hand-over cost page
// faults). With two more buffers than the queue holds, a buffer comes round
// again only after the other side has let go of it; should it not have, a
// new one is taken rather than touching it.
class BufferRing {
 public:
  BufferRing() {
    for (auto& b : ring_) b = std::make_shared<FileBytes>(PIECES_PER_HANDOVER * TCP_CHUNK);
  }
  std::shared_ptr<FileBytes> next() {
    auto& b = ring_[turn_++ % ring_.size()];
    // The ring itself holds one reference, and a chunk still in flight holds another. A count
    // above 1 therefore means the other side may still be using the bytes, and the slot gets a new
    // buffer while the old one lives on with that chunk.
    if (b.use_count() > 1) b = std::make_shared<FileBytes>(PIECES_PER_HANDOVER * TCP_CHUNK);
    return b;
  }

 private:
  // Six slots: four for the queue, one being filled and one in the other side's hands. At 4 x 64
  // KiB each, that is 1.5 MiB per transfer.
  std::array<std::shared_ptr<FileBytes>, PIPELINE_DEPTH + 2> ring_;
  std::size_t turn_ = 0;
};

// Reads the first `size` bytes of `file` in TCP_CHUNK pieces ahead of the
// sender; runs on the blocking pool. An error, or the file ending before
// `size`, ends the last hand-over. Stops when the sender has gone.
asio::awaitable<void> read_ahead(std::shared_ptr<LocalFile> file, std::uint64_t size, runtime::Sender<FileChunk> out) {
  BufferRing buffers;
  std::uint64_t offset = 0;
  while (offset < size) {
    FileChunk chunk;
    chunk.bytes = buffers.next();
    // Packs up to four reads into one buffer. A file of 300 KiB goes over as 256 KiB and then 44
    // KiB. Each read is at most TCP_CHUNK long, so four fit the buffer even when one comes back
    // short.
    for (std::size_t i = 0; i < PIECES_PER_HANDOVER && offset < size && !chunk.error; ++i) {
      const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(TCP_CHUNK, size - offset));
      auto got = file->read_at(offset, chunk.bytes->data() + chunk.size, want);
      if (auto* error = std::get_if<std::string>(&got)) {
        chunk.error = std::move(*error);
      } else if (const std::size_t n = std::get<std::size_t>(got); n == 0) {
        // The controller counts on exactly S bytes: a file that shrank since
        // its size was read cannot be completed.
        chunk.error = shrank_text(offset, size);
      } else {
        chunk.size += n;
        offset += n;
      }
    }
    // Noted before the chunk is moved into the queue. The chunk is sent even when it carries an
    // error, so that the bytes read before it, and the error itself, reach the sender.
    const bool last = chunk.error.has_value();
    if (!co_await out.send(std::move(chunk)) || last) co_return;
  }
}

// Steps T1-T8: exactly S bytes of the file after the request, then the reply.
asio::awaitable<TransferResult> push_tcp(asio::thread_pool& pool, WatchedTcp& conn, const std::string& local_path,
                                         const std::string& remote_path, Progress& progress,
                                         const TransferTiming& timing) {
  // The file is opened before anything is sent, because the request announces its size and a local
  // failure should not start an exchange.
  auto opened = co_await open_local(pool, local_path);
  if (auto* error = std::get_if<std::string>(&opened)) co_return std::move(*error);
  auto file = std::get<OpenedFile>(opened).file;
  const std::uint64_t size = std::get<OpenedFile>(opened).size;

  // The encoder gives nothing for an overlong path, and the result is used unchecked below.
  // Callers must have passed path_too_long first, as push_to_device does.
  auto request = encode_tosf_request(TosfRequest{TosfOp::Push, remote_path, size});
  if (auto ec = co_await write_all(conn, *request, timing.tcp_idle_limit)) co_return stream_error(conn, ec);
  co_await report(progress, 0, size);

  auto [pieces_tx, pieces] = runtime::make_bounded_queue<FileChunk>(PIPELINE_DEPTH);
  // The reader has its own hold on the file and the only sender of the queue. If this coroutine
  // returns early, the receiver goes with it, the reader's next send fails and the reader ends.
  runtime::spawn_detached(pool.get_executor(), read_ahead(file, size, std::move(pieces_tx)), "tosk push read-ahead");
  std::uint64_t done = 0;
  // An empty file skips the loop, and the reader sends nothing either; the exchange goes straight
  // to the reply.
  while (done < size) {
    auto chunk = co_await pieces.recv();
    // The queue closed before `size` bytes came and without an error from the reader, so only a
    // general text can be given.
    if (!chunk) co_return runtime::fmt_text("okuma hatası: {}", local_path);
    // One write and one report per 64 KiB piece.
    for (std::size_t at = 0; at < chunk->size;) {
      const std::size_t n = std::min(TCP_CHUNK, chunk->size - at);
      if (auto ec = co_await write_ready(conn, FileByteView(chunk->bytes->data() + at, n), timing.tcp_idle_limit)) {
        if (conn.expired) co_return std::string(TRANSFER_TIMEOUT);
        co_return runtime::fmt_text("gönderim hatası: {}", runtime::os_error_text(ec));
      }
      at += n;
      done += n;
      co_await report(progress, done, size);
    }
    // Looked at after the chunk's bytes have been sent, since they come before the point where
    // reading failed.
    if (chunk->error) co_return std::move(*chunk->error);
  }

  // Having sent every byte is not yet success: the controller's status decides, and its message
  // becomes the error text.
  auto reply = co_await read_reply(conn, timing.tcp_idle_limit);
  if (auto* error = std::get_if<std::string>(&reply)) co_return std::move(*error);
  const auto& answer = std::get<TosfReply>(reply);
  if (answer.status != 0) co_return server_error(answer.message);
  co_return size;
}

// The file's bytes for the datagram sender: what lies between the
// acknowledged offset and the end of the window, read as it goes.
class WindowSource {
 public:
  WindowSource(asio::thread_pool& pool, std::shared_ptr<LocalFile> file, std::uint64_t size)
      : pool_(pool), file_(std::move(file)), size_(size) {}

  // Makes [offset, end) available. An error text when the file cannot be read
  // or ends early.
  asio::awaitable<std::optional<std::string>> ensure(std::uint64_t offset, std::uint64_t end, std::uint64_t acked) {
    // The buffer holds the file's bytes from start_ up to have_end without a gap. Each branch
    // below keeps that true, and view() depends on it.
    const std::uint64_t have_end = start_ + bytes_.size();
    // A resumed transfer comes this way first: start_ is 0 and the buffer empty, so an offset of
    // 200000 lies past have_end and the buffer begins anew there. Rewinds stay inside, as start_
    // does not pass the acknowledged offset.
    if (offset < start_ || offset > have_end) {
      bytes_.clear();
      start_ = offset;
    } else {
      // Bytes below both the acknowledged offset and this slice are not
      // needed again (a rewind goes back only to the acknowledged offset).
      const std::uint64_t keep = std::max(start_, std::min(acked, offset));
      // Erasing shifts the remaining bytes down, so it waits until a whole chunk can go instead of
      // doing that for each datagram.
      if (keep - start_ >= TCP_CHUNK) {
        bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(keep - start_));
        start_ = keep;
      }
    }
    const std::uint64_t from = start_ + bytes_.size();
    if (end <= from) co_return std::nullopt;
    // Reads ahead by up to a chunk so that most slices need no trip to the pool, but not past the
    // end: with size 100000 and from = 65536, it asks for 34464 bytes even if the slice needs only
    // 1000. `end` must not exceed size_.
    const std::size_t want =
        static_cast<std::size_t>(std::max<std::uint64_t>(end - from, std::min<std::uint64_t>(TCP_CHUNK, size_ - from)));
    const std::size_t old = bytes_.size();
    bytes_.resize(old + want);
    auto* into = bytes_.data() + old;
    // `into` points into bytes_, which must not be resized while the job runs; this coroutine is
    // suspended until then and touches nothing.
    auto job = [file = file_, from, into, want] { return file->read_at(from, into, want); };
    auto got = co_await on_blocking(pool_, std::move(job));
    if (auto* error = std::get_if<std::string>(&got)) {
      // Takes back the unfilled tail, so the buffer does not claim bytes that were not read.
      bytes_.resize(old);
      co_return runtime::fmt_text("okuma hatası: {}", *error);
    }
    const std::size_t n = std::get<std::size_t>(got);
    bytes_.resize(old + n);
    // `want` stays within the size measured at opening, so a short read means the file has shrunk
    // since.
    if (n < want) co_return shrank_text(from + n, size_);
    co_return std::nullopt;
  }

  // The range must have been made available by ensure(). The view is good only until the next
  // ensure(), which may erase or reallocate the bytes.
  FileByteView view(std::uint64_t offset, std::uint64_t end) const {
    return FileByteView(bytes_.data() + (offset - start_), static_cast<std::size_t>(end - offset));
  }

 private:
  asio::thread_pool& pool_;
  std::shared_ptr<LocalFile> file_;
  std::uint64_t size_;
  std::uint64_t start_ = 0;
  FileBytes bytes_;
};

// One datagram before `deadline`, into `buffer`: its length, nothing on
// time-out, or the receive error. A wake-up that finds nothing to read keeps
// waiting for the rest of the time.
struct ReceiveTimeout {};
asio::awaitable<std::variant<std::size_t, ReceiveTimeout, std::error_code>> receive_before(
    udp::socket& socket, ReadableWait& readable, std::vector<std::uint8_t>& buffer, Clock::time_point deadline) {
  for (;;) {
    // Tested on each pass and before receiving: once the time is up, even a datagram that is
    // already waiting is left for the next call.
    if (Clock::now() >= deadline) co_return ReceiveTimeout{};
    // A datagram already waiting is taken without a trip through the scheduler.
    std::error_code ec;
    const std::size_t n = socket.receive(asio::buffer(buffer), 0, ec);
    if (!would_block(ec)) {
      if (ec) co_return ec;
      // An empty datagram is a result of length 0, not a time-out.
      co_return n;
    }
    const auto woke = co_await readable.wait(socket, deadline);
    if (woke == WaitResult::Cancelled) co_return std::error_code(asio::error::operation_aborted);
    if (woke == WaitResult::Deadline) co_return ReceiveTimeout{};
  }
}

// One whole datagram, sent at once when the socket takes it, else after
// waiting for room.
asio::awaitable<std::error_code> send_ready(udp::socket& socket, FileByteView datagram) {
  for (;;) {
    std::error_code ec;
    socket.send(asio::buffer(datagram.data(), datagram.size()), 0, ec);
    if (!would_block(ec)) co_return ec;
    auto [wait_ec] = co_await socket.async_wait(udp::socket::wait_write, as_tuple);
    if (wait_ec) co_return wait_ec;
  }
}

// Steps U1-U6 and D1-D9.
asio::awaitable<TransferResult> push_udp(asio::thread_pool& pool, const udp::endpoint& target,
                                         const std::string& local_path, const std::string& remote_path,
                                         Progress& progress, std::uint32_t id, const TransferTiming& timing) {
  auto opened = co_await open_local(pool, local_path);
  if (auto* error = std::get_if<std::string>(&opened)) co_return std::move(*error);
  auto file = std::get<OpenedFile>(opened).file;
  const std::uint64_t size = std::get<OpenedFile>(opened).size;

  udp::socket socket(co_await asio::this_coro::executor);
  std::error_code ec;
  // Reads `ec` by reference, so it reports whichever of the steps below has just failed.
  auto bind_failed = [&] { return runtime::fmt_text("soket açılamadı: {}", runtime::os_error_text(ec)); };
  if (socket.open(udp::v4(), ec); ec) co_return bind_failed();
  disable_udp_connection_reset(socket);
  if (socket.non_blocking(true, ec); ec) co_return bind_failed();
  // Port 0 lets the system pick a free local port.
  if (socket.bind(udp::endpoint(asio::ip::address_v4::any(), 0), ec); ec) co_return bind_failed();
  // Connecting a UDP socket sends nothing. It fixes the peer, so sends need no address and
  // datagrams from other senders are not delivered here.
  if (socket.connect(target, ec); ec) {
    co_return runtime::fmt_text("{} bağlanılamadı: {}", endpoint_text(target), runtime::os_error_text(ec));
  }

  // Encoded once and repeated for each attempt; with the same id, an answer to an earlier attempt
  // still counts.
  const Bytes open_datagram = encode_tosk_message(FileOpen{id, size, remote_path});
  std::vector<std::uint8_t> buffer(FILE_RECV_BUFFER);
  ReadableWait readable(co_await asio::this_coro::executor);

  std::optional<std::uint64_t> resume_at;
  // Sends FileOpen at most open_attempts times, waiting up to open_wait after each. An
  // acknowledgement ends both loops and gives the offset to start from, which is above 0 when the
  // controller already has part of the file.
  for (int attempt = 1; attempt <= timing.open_attempts && !resume_at; ++attempt) {
    if (auto send_ec = co_await send_ready(socket, open_datagram)) co_return runtime::os_error_text(send_ec);
    const auto deadline = Clock::now() + timing.open_wait;
    while (!resume_at) {
      auto got = co_await receive_before(socket, readable, buffer, deadline);
      if (std::holds_alternative<ReceiveTimeout>(got)) break;
      if (auto* error = std::get_if<std::error_code>(&got)) co_return runtime::os_error_text(*error);
      auto reply = classify_file_reply(FileByteView(buffer.data(), std::get<std::size_t>(got)), id);
      if (auto* ack = std::get_if<FileAcked>(&reply)) {
        resume_at = ack->acked;
      } else if (auto* finished = std::get_if<FileFinished>(&reply)) {
        if (finished->status != 0) co_return runtime::fmt_text("server hatası: {}", finished->message);
        co_await report(progress, 0, 0);
        co_return std::uint64_t{0};
      }
      // Anything else leaves the attempt's deadline where it was.
    }
  }
  if (!resume_at) co_return std::string(FILE_OPEN_NO_ANSWER);

  // The window's clocks start only now, so the time spent waiting for the opening answer does not
  // count towards the stall limit.
  UdpPushWindow window(size, *resume_at, Clock::now(), timing);
  co_await report(progress, window.acked(), size);
  WindowSource source(pool, file, size);
  // Message and datagram are kept across slices so that their storage is reused.
  FileData data_message{id, 0, {}};
  Bytes datagram;
  for (;;) {
    // Sends until the window is full or the file's end has been sent. With nothing left to send,
    // each pass just waits for a reply.
    while (auto slice = window.next_slice()) {
      if (auto error = co_await source.ensure(slice->first, slice->second, window.acked())) co_return std::move(*error);
      auto bytes = source.view(slice->first, slice->second);
      data_message.offset = slice->first;
      data_message.data.assign(bytes.begin(), bytes.end());
      datagram.clear();
      encode_tosk_message_into(data_message, datagram);
      if (auto send_ec = co_await send_ready(socket, datagram)) co_return runtime::os_error_text(send_ec);
    }
    // Takes at most one reply per pass. If it opened room in the window, the next pass fills that
    // before waiting again; after a time-out the pass goes on to the stall and rewind checks.
    auto got = co_await receive_before(socket, readable, buffer, Clock::now() + timing.receive_wait);
    if (auto* error = std::get_if<std::error_code>(&got)) co_return runtime::os_error_text(*error);
    if (auto* n = std::get_if<std::size_t>(&got)) {
      auto reply = classify_file_reply(FileByteView(buffer.data(), *n), id);
      // Only FileResult ends the transfer. An acknowledgement of the last byte does not: the loop
      // then keeps waiting for the result, within the stall limit.
      if (auto* finished = std::get_if<FileFinished>(&reply)) {
        if (finished->status != 0) co_return runtime::fmt_text("server hatası: {}", finished->message);
        co_await report(progress, size, size);
        co_return size;
      }
      if (auto* ack = std::get_if<FileAcked>(&reply); ack && window.on_ack(ack->acked, Clock::now())) {
        co_await report(progress, window.acked(), size);
      }
    }
    const auto now = Clock::now();
    // Checked after replies as well as after time-outs, so a peer that keeps repeating old
    // acknowledgements still runs into the limit.
    if (window.stalled(now)) {
      co_return runtime::fmt_text("aktarım ilerlemiyor ({}/{} bayt onaylandı)", window.acked(), size);
    }
    window.maybe_rewind(now);
  }
}

asio::awaitable<TransferResult> route_push(asio::thread_pool& pool, const udp::endpoint& target,
                                           const std::string& local_path, const std::string& remote_path,
                                           Progress& progress, std::uint32_t id, const TransferTiming& timing) {
  auto conn = std::make_shared<WatchedTcp>(co_await asio::this_coro::executor);
  StopWatching stop{*conn};
  // Any connect failure, a time-out included, leads to the datagram route. Once connected the
  // choice is final: an error from push_tcp is returned as it is, and the file is not sent again
  // the other way.
  auto refused = co_await connect_within(*conn, tcp::endpoint(target.address(), FILE_SERVICE_PORT), timing.connect_timeout);
  if (!refused) co_return co_await push_tcp(pool, *conn, local_path, remote_path, progress, timing);
  // No TCP file service: the TOSK port takes the file.
  co_return co_await push_udp(pool, target, local_path, remote_path, progress, id, timing);
}

// The temporary file of a pull lives beside its destination.
std::string temporary_path(const std::string& local_path) {
  // The process id and a counter keep parallel pulls to one destination apart: process 4711 makes
  // "a.bin.4711-0.part", then "a.bin.4711-1.part". Should the name exist all the same, create_new
  // refuses it.
  static std::atomic<std::uint32_t> counter{0};
  return runtime::fmt_text("{}.{}-{}.part", local_path, process_id(), counter.fetch_add(1));
}

// Writes the pieces to `file` as they come, on the blocking pool, and reports
// the bytes written after each. Says how it ended: nothing, or the write
// error (then it stops taking pieces).
asio::awaitable<void> write_behind(std::shared_ptr<LocalFile> file, runtime::Receiver<FileChunk> pieces,
                                   Progress progress, std::uint64_t size,
                                   runtime::OneShotSender<std::optional<std::string>> ended) {
  // This coroutine has its own progress sender, so the progress queue stays open until it has
  // finished as well as the route.
  std::uint64_t written = 0;
  // Ends when pull_data has let go of its sender and the queue is empty, so pieces already handed
  // over are still written.
  while (auto chunk = co_await pieces.recv()) {
    // One file write and one report per piece the connection gave.
    for (std::size_t at = 0; at < chunk->size;) {
      const std::size_t n = std::min(TCP_CHUNK, chunk->size - at);
      // Returning destroys the receiver, which is how pull_data learns to stop: its next send
      // fails, and it then picks up this error.
      if (auto error = file->write_all(chunk->bytes->data() + at, n)) {
        ended.send(std::move(error));
        co_return;
      }
      at += n;
      written += n;
      co_await report(progress, written, size);
    }
  }
  ended.send(std::nullopt);
}

// The data of a pull into `file`, then flushed and renamed over
// `local_path`. An error text on failure; the file is no longer in use then.
asio::awaitable<std::optional<std::string>> pull_data(asio::thread_pool& pool, WatchedTcp& conn,
                                                      std::shared_ptr<LocalFile> file, std::uint64_t size,
                                                      const std::string& temp, const std::string& local_path,
                                                      Progress& progress, const TransferTiming& timing) {
  // Reported before any byte arrives, so a listener learns the total at once, and an empty file
  // gets a report too.
  co_await report(progress, 0, size);
  auto [pieces, pieces_rx] = runtime::make_bounded_queue<FileChunk>(PIPELINE_DEPTH);
  auto [ended_tx, ended] = runtime::make_oneshot<std::optional<std::string>>();
  runtime::spawn_detached(pool.get_executor(), write_behind(file, std::move(pieces_rx), progress, size, std::move(ended_tx)),
                          "tosk pull write-behind");

  std::optional<std::string> error;
  std::uint64_t received = 0;
  BufferRing buffers;
  // For an empty file nothing is read; the empty temporary file still goes through the flush and
  // the rename below.
  while (received < size && !error) {
    // Never more than S: bytes behind the file are not read. Each read asks
    // for at most 64 KiB.
    const std::size_t room =
        static_cast<std::size_t>(std::min<std::uint64_t>(PIECES_PER_HANDOVER * TCP_CHUNK, size - received));
    FileChunk piece;
    piece.bytes = buffers.next();
    // Fills the piece completely before handing it over. A file of 600 KiB goes to the writer as
    // 256, 256 and 88 KiB, however small the single reads were.
    while (piece.size < room) {
      const std::size_t ask = std::min(TCP_CHUNK, room - piece.size);
      auto [ec, n] = co_await read_ready(conn, asio::buffer(piece.bytes->data() + piece.size, ask), timing.tcp_idle_limit);
      // `ask` is above zero here, so a read of zero bytes without an error also means the peer has
      // closed.
      if (ec == asio::error::eof || (!ec && n == 0)) {
        error = PULL_CLOSED_EARLY;
      } else if (ec) {
        error = conn.expired ? std::string(TRANSFER_TIMEOUT) : runtime::os_error_text(ec);
      }
      if (error) break;
      piece.size += n;
    }
    // A partly filled piece is dropped; the temporary file will be removed anyway.
    if (error) break;
    received += piece.size;
    if (!co_await pieces.send(std::move(piece))) break;  // the writer failed: its error follows
  }
  // Must come before the wait below: the writer ends only when the queue is closed, so with the
  // sender still held both sides would wait for each other.
  pieces = {};  // the writer finishes what it has and ends
  // Awaited after a network error too, because the caller closes and removes the file next and the
  // writer must be done with it by then.
  auto written = co_await ended.wait();
  // The connection's error comes first, then a writer that went away without a word, then the
  // writer's own error.
  if (!error && !written) error = runtime::fmt_text("yazma hatası: {}", local_path);
  if (!error && *written) error = std::move(**written);
  if (error) co_return error;

  // The order matters: flushing comes first, so the destination's name does not come to stand for
  // data that is not on disk yet. A failed flush returns before the rename and leaves the
  // destination untouched.
  auto finish = [file, temp, local_path]() -> std::optional<std::string> {
    if (auto failed = file->sync()) return failed;
    file->close();
    if (auto failed = LocalFile::replace(temp, local_path)) {
      return runtime::fmt_text("{} oluşturulamadı: {}", local_path, *failed);
    }
    return std::nullopt;
  };
  co_return co_await on_blocking(pool, std::move(finish));
}

// Steps 4-13 of a pull. The bytes go to a temporary file beside the
// destination, which is renamed over `local_path` only once every byte is in
// it and flushed; on any failure it is removed and the destination keeps
// what it had.
asio::awaitable<TransferResult> pull_tcp(asio::thread_pool& pool, const udp::endpoint& target,
                                         const std::string& remote_path, const std::string& local_path,
                                         Progress& progress, const TransferTiming& timing) {
  auto conn = std::make_shared<WatchedTcp>(co_await asio::this_coro::executor);
  StopWatching stop{*conn};
  // A pull has no datagram route, so a failed connection is final here.
  if (auto error =
          co_await connect_within(*conn, tcp::endpoint(target.address(), FILE_SERVICE_PORT), timing.connect_timeout)) {
    co_return runtime::fmt_text("dosya servisi (TCP {}) yok: {}", FILE_SERVICE_PORT, *error);
  }
  // As with a push, the path's length must have been checked by the caller, here pull_file, since
  // the encoded request is used unchecked.
  auto request = encode_tosf_request(TosfRequest{TosfOp::Pull, remote_path, std::nullopt});
  if (auto ec = co_await write_all(*conn, *request, timing.tcp_idle_limit)) co_return stream_error(*conn, ec);

  auto reply = co_await read_reply(*conn, timing.tcp_idle_limit);
  if (auto* error = std::get_if<std::string>(&reply)) co_return std::move(*error);
  if (const auto& answer = std::get<TosfReply>(reply); answer.status != 0) co_return server_error(answer.message);

  // The eight size bytes follow only a reply with status 0, so the status has to be looked at
  // first.
  FileBytes size_bytes(8);
  if (auto ec = co_await read_exact(*conn, size_bytes, timing.tcp_idle_limit)) co_return stream_error(*conn, ec);
  const std::uint64_t size = decode_u64_be(size_bytes);

  const std::string temp = temporary_path(local_path);
  // Created only after the controller has agreed and named the size, so a refused pull leaves
  // nothing on the disk.
  auto create = [temp] { return LocalFile::create_new(temp); };
  auto created = co_await on_blocking(pool, std::move(create));
  if (auto* error = std::get_if<std::string>(&created)) {
    co_return runtime::fmt_text("{} oluşturulamadı: {}", local_path, *error);
  }
  auto file = std::make_shared<LocalFile>(std::get<LocalFile>(std::move(created)));

  std::optional<std::string> error;
  std::exception_ptr thrown;
  // co_await is not allowed inside a catch block. The exception is therefore stored, the file
  // cleaned up on the pool, and the exception thrown again afterwards.
  try {
    error = co_await pull_data(pool, *conn, file, size, temp, local_path, progress, timing);
  } catch (...) {
    thrown = std::current_exception();
  }
  if (error || thrown) {
    // If the rename failed, the file is closed already and close() does nothing. The returned bool
    // only gives on_blocking a non-void result; it is not looked at, so the transfer's own error
    // is what the caller sees.
    auto remove = [file, temp] {
      file->close();
      return !LocalFile::remove(temp);
    };
    co_await on_blocking(pool, std::move(remove));
  }
  if (thrown) std::rethrow_exception(thrown);
  if (error) co_return std::move(*error);
  co_return size;
}

// Emits one event per report until the queue is closed and drained, then
// says so.
asio::awaitable<void> progress_events(shell::App& app, runtime::Receiver<TransferProgress> queue, std::string path,
                                      bool push, runtime::OneShotSender<bool> drained) {
  // recv() yields nothing once every sender is gone and the queue is empty, so reports made just
  // before the end are still emitted.
  while (auto p = co_await queue.recv()) {
    if (push) {
      (void)app.emit("push-progress", push_progress_json(path, p->done, p->total));
    } else {
      (void)app.emit("pull-progress", pull_progress_json(path, p->done, p->total));
    }
  }
  drained.send(true);
}

// Counts bytes, not characters: a "ş" takes two in UTF-8.
std::optional<std::string> path_too_long(const std::string& remote_path) {
  if (remote_path.size() <= MAX_REMOTE_PATH) return std::nullopt;
  return runtime::fmt_text("uzak yol çok uzun ({} bayt, en fazla {})", remote_path.size(), MAX_REMOTE_PATH);
}

// Starts the progress task of a transfer; the returned receiver says when it
// has emitted everything.
std::pair<Progress, runtime::OneShotReceiver<bool>> start_progress(shell::App& app, const std::string& remote_path,
                                                                   bool push) {
  // The caller gets the only sender at this point. It has to be let go, with any copies made of
  // it, before the returned receiver can fire.
  auto [tx, rx] = runtime::make_bounded_queue<TransferProgress>(PROGRESS_QUEUE_SLOTS);
  auto [done_tx, done_rx] = runtime::make_oneshot<bool>();
  runtime::spawn_detached(app.executor(), progress_events(app, std::move(rx), remote_path, push, std::move(done_tx)),
                          push ? "tosk push progress" : "tosk pull progress");
  return {std::move(tx), std::move(done_rx)};
}

}  // namespace

// Takes its arguments by value because it is spawned as a coroutine of its own; the routes below
// it borrow them by reference for as long as it runs.
asio::awaitable<TransferResult> push_to_device(asio::thread_pool& blocking, udp::endpoint target,
                                               std::string local_path, std::string remote_path,
                                               runtime::Sender<TransferProgress> progress, std::uint32_t id,
                                               TransferTiming timing) {
  if (auto error = path_too_long(remote_path)) co_return std::move(*error);
  auto result = co_await route_push(blocking, target, local_path, remote_path, progress, id, timing);
  progress = {};  // ends the progress task once it has drained
  co_return result;
}

asio::awaitable<TransferResult> push_file(shell::App& app, std::shared_ptr<ToskState> state, std::string local_path,
                                          std::string remote_path, std::optional<std::string> serial,
                                          TransferTiming timing) {
  auto resolved = co_await resolve_target(*state, std::move(serial));
  if (auto* error = std::get_if<std::string>(&resolved)) co_return std::move(*error);
  const udp::endpoint target = std::get<udp::endpoint>(resolved);
  const std::uint32_t id = next_transfer_id();
  auto [progress, drained] = start_progress(app, remote_path, true);
  // The strand keeps the socket, the watchdog's timer and the coroutine from running at the same
  // time, which the unlocked fields of WatchedTcp depend on.
  auto result = co_await asio::co_spawn(
      asio::make_strand(app.executor()),
      push_to_device(app.blocking(), target, std::move(local_path), remote_path, std::move(progress), id, timing),
      asio::use_awaitable);
  // Waiting here puts the last progress event before the command's answer. It works because
  // push_to_device has given up its sender by now.
  co_await drained.wait();
  co_return result;
}

asio::awaitable<TransferResult> pull_file(shell::App& app, std::shared_ptr<ToskState> state, std::string remote_path,
                                          std::string local_path, std::optional<std::string> serial,
                                          TransferTiming timing) {
  auto resolved = co_await resolve_target(*state, std::move(serial));
  if (auto* error = std::get_if<std::string>(&resolved)) co_return std::move(*error);
  // Checked before the progress task is started, so a refused path causes no events and no
  // connection.
  if (auto error = path_too_long(remote_path)) co_return std::move(*error);
  const udp::endpoint target = std::get<udp::endpoint>(resolved);
  auto [progress, drained] = start_progress(app, remote_path, false);
  // Captures nothing and takes everything by value: parameters live in the coroutine's frame,
  // whereas captures would live in the lambda object.
  auto body = [](asio::thread_pool& pool, udp::endpoint to, std::string remote, std::string local, Progress tx,
                 TransferTiming t) -> asio::awaitable<TransferResult> {
    auto result = co_await pull_tcp(pool, to, remote, local, tx, t);
    // Gives up the sender as soon as the pull is over, so that the wait for `drained` below can
    // end.
    tx = {};
    co_return result;
  };
  auto result = co_await asio::co_spawn(
      asio::make_strand(app.executor()),
      body(app.blocking(), target, remote_path, std::move(local_path), std::move(progress), timing),
      asio::use_awaitable);
  co_await drained.wait();
  co_return result;
}

// ------------------------------------------------------------ dispatcher ----

namespace {

using tosk::answer;

// The size is sent as a bare number and the text as an error. The using-declaration above keeps
// the outer `answer` functions visible next to this one, which would otherwise hide them from
// ordinary lookup.
void answer(Reply& reply, const TransferResult& result) {
  if (const auto* n = std::get_if<std::uint64_t>(&result)) {
    reply.ok_raw(std::to_string(*n));
  } else {
    reply.err(std::get<std::string>(result));
  }
}

// Like the other run_ coroutines, it holds the reply and its arguments in its own frame, so they
// last until the command is answered.
asio::awaitable<void> run_serial_open(shell::App& app, std::shared_ptr<ToskState> state, std::string port,
                                      std::uint32_t baud, std::optional<std::string> serial, Reply reply) {
  answer(reply, co_await serial_open(app, std::move(state), std::move(port), baud, std::move(serial)));
}

asio::awaitable<void> run_serial_write(std::shared_ptr<ToskState> state, std::vector<std::uint8_t> data, Reply reply) {
  answer(reply, co_await serial_write(std::move(state), std::move(data)));
}

// Closing yields no result to pass on, so the answer is null in each case.
asio::awaitable<void> run_serial_close(std::shared_ptr<ToskState> state, Reply reply) {
  co_await serial_close(std::move(state));
  reply.ok_null();
}

asio::awaitable<void> run_push(shell::App& app, std::shared_ptr<ToskState> state, std::string local,
                               std::string remote, std::optional<std::string> serial, Reply reply) {
  answer(reply, co_await push_file(app, std::move(state), std::move(local), std::move(remote), std::move(serial)));
}

asio::awaitable<void> run_pull(shell::App& app, std::shared_ptr<ToskState> state, std::string remote,
                               std::string local, std::optional<std::string> serial, Reply reply) {
  answer(reply, co_await pull_file(app, std::move(state), std::move(remote), std::move(local), std::move(serial)));
}

// Built once, on first use. Each handler is lent the arguments and the reply only for its own
// call, so it takes out what it needs and moves the reply into the coroutine it spawns. The text
// keys are the argument names the caller has to use.
const std::vector<CommandRow>& rows() {
  static const std::vector<CommandRow> table = {
      {"serial_open",
       [](shell::App& app, std::shared_ptr<ToskState> state, const Args& a, Reply& reply) {
         auto port = a.text("port");
         auto baud = a.integer<std::uint32_t>("baud");
         auto serial = a.optional_text("serial");
         spawn_command(app, "serial_open",
               run_serial_open(app, std::move(state), std::move(port), baud, std::move(serial), std::move(reply)));
       }},
      {"serial_write",
       [](shell::App& app, std::shared_ptr<ToskState> state, const Args& a, Reply& reply) {
         auto data = a.bytes("data");
         spawn_command(app, "serial_write", run_serial_write(std::move(state), std::move(data), std::move(reply)));
       }},
      {"serial_close",
       [](shell::App& app, std::shared_ptr<ToskState> state, const Args&, Reply& reply) {
         spawn_command(app, "serial_close", run_serial_close(std::move(state), std::move(reply)));
       }},
      {"push_file",
       [](shell::App& app, std::shared_ptr<ToskState> state, const Args& a, Reply& reply) {
         auto local = a.text("localPath");
         auto remote = a.text("remotePath");
         auto serial = a.optional_text("serial");
         spawn_command(app, "push_file",
               run_push(app, std::move(state), std::move(local), std::move(remote), std::move(serial),
                        std::move(reply)));
       }},
      {"pull_file",
       [](shell::App& app, std::shared_ptr<ToskState> state, const Args& a, Reply& reply) {
         auto remote = a.text("remotePath");
         auto local = a.text("localPath");
         auto serial = a.optional_text("serial");
         spawn_command(app, "pull_file",
               run_pull(app, std::move(state), std::move(remote), std::move(local), std::move(serial),
                        std::move(reply)));
       }},
  };
  return table;
}

}  // namespace

bool dispatch_serial_and_files(shell::App& app, shell::InvokeRequest& request) {
  return dispatch_row(rows(), app, request);
}

}  // namespace qvl::tosk
