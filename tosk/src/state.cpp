#include "tosk/state.hpp"

#include "platform/os_error.hpp"
#include "runtime/text.hpp"
#include "tosk/address.hpp"

namespace qvl::tosk {

std::string invalid_address_text(const std::string& serial) { return runtime::fmt_text("geçersiz adres: {}", serial); }

asio::awaitable<std::optional<std::string>> send_tosk_message(ToskState& state, const ToskMessage& message) {
  auto slot = co_await state.client->lock();
  if (!*slot) co_return std::string(NOT_CONNECTED);
  auto socket = (*slot)->socket;
  const Bytes datagram = encode_tosk_message(message);
  auto ec = co_await socket->send(ByteView(datagram));
  if (ec) co_return platform::os_error_text(ec);
  co_return std::nullopt;
}

asio::awaitable<toolkit::Result<asio::ip::udp::endpoint>> resolve_target(ToskState& state,
                                                                          std::optional<std::string> serial) {
  using toolkit::Error;
  if (serial) {
    auto endpoint = co_await parse_device_address(*serial, *state.clock);
    if (!endpoint) co_return Error{invalid_address_text(*serial)};
    co_return *endpoint;
  }
  auto slot = co_await state.client->lock();
  if (!*slot) co_return Error{NO_ADDRESS_NO_DEVICE};
  co_return (*slot)->device;
}

asio::awaitable<void> end_client(ToskClient& client) {
  client.ending->store(true);
  for (auto& task : client.tasks) task.abort();
  client.tasks.clear();
  // Every datagram a task had already started is ahead of this one on the
  // socket's strand, so the peer sees nothing of the old link after it.
  const ToskMessage bye = Disconnect{};
  co_await client.socket->send(bye);
}

}  // namespace qvl::tosk
