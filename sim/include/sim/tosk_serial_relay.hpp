// A simulated controller's serial relay on UDP: answers SerialOpen, carries
// SerialData both ways and takes SerialClose, on a loopback address of its
// own. The port behind it is an echo, a sink the test reads, or a real tty
// (for instance one end of a pty pair made by socat), so real tty bytes pass
// through. Faults on demand: no answer, a late answer, a refusal, an answer
// from another port or from a foreign address, loss of serial bytes.
//
// It runs on its own thread and io_context; every method is thread-safe.
#pragma once

#include <asio/ip/udp.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sim/tosk_datagram_log.hpp"
#include "tosk/message.hpp"

namespace qvl::sim {

struct SerialRelayOptions {
  std::string address = "127.0.0.1";
  std::uint16_t port = 0;  // 0: chosen by the system

  // The SerialOpen of each channel socket that is answered: 1 for the first;
  // 0 for none.
  int answer_open_try = 1;
  std::uint8_t open_status = 0;
  std::string open_message;
  std::chrono::milliseconds open_delay{0};  // the answer leaves this late
  bool answer_from_other_port = false;      // the answer leaves from a second socket of the same address
  // When set, every SerialOpen is first answered with an opening
  // SerialOpenResult from this other address (a peer that is not the target).
  std::string foreign_address;

  // Serial bytes lost on their way from the channel to the port (0..1).
  double loss = 0;
  std::uint32_t seed = 1;
  bool echo = false;  // bytes written to the port come straight back
  // The port is this tty: SerialOpen opens it raw at the baud, SerialClose
  // closes it (POSIX only).
  std::string tty_path;

  // Datagrams of other kinds: a returned message goes back to the sender.
  std::function<std::optional<tosk::ToskMessage>(const tosk::ToskMessage&)> on_other;
};

struct RelayDatagram {
  SimClock::time_point at;
  asio::ip::udp::endpoint from;
  tosk::Bytes bytes;
  std::optional<tosk::ToskMessage> message;  // nothing when it does not decode
};

class ToskSerialRelay {
 public:
  explicit ToskSerialRelay(SerialRelayOptions options);
  ~ToskSerialRelay();
  ToskSerialRelay(const ToskSerialRelay&) = delete;
  ToskSerialRelay& operator=(const ToskSerialRelay&) = delete;

  asio::ip::udp::endpoint endpoint() const;
  // "127.0.0.N:port", as a caller would pass it.
  std::string address_text() const;

  std::vector<RelayDatagram> received() const { return log().records(); }
  bool wait_received(const std::function<bool(const std::vector<RelayDatagram>&)>& done,
                     std::chrono::milliseconds timeout) {
    return log().wait(done, timeout);
  }
  template <class M>
  std::vector<std::pair<SimClock::time_point, M>> received_of() const {
    return log().template of<M>();
  }
  // When each SerialOpen was answered.
  std::vector<SimClock::time_point> answers() const;

  // To the sender of the last SerialOpen.
  void send(const tosk::ToskMessage& message);
  // Bytes from the port to the channel, as one SerialData.
  void send_serial(tosk::Bytes bytes);

  // What reached the port (after loss), in order.
  tosk::Bytes port_bytes() const;
  bool port_open() const;

 private:
  struct Impl;
  DatagramLog<RelayDatagram>& log() const;
  std::shared_ptr<Impl> impl_;
};

}  // namespace qvl::sim
