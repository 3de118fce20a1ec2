#include "runtime/runtime.hpp"
#include "runtime/text.hpp"
#include "runtime/deadline.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/ip/udp.hpp>
#include <asio/strand.hpp>
#include <gtest/gtest.h>

#include <cerrno>
#include <future>
#include <string_view>
#include <system_error>
#include <stdexcept>
#include <thread>

#include "platform/os_error.hpp"
#include "platform/system.hpp"

using namespace std::chrono_literals;

namespace {

const int kNoEntry = qvl::platform::os_codes().file_not_found;
const int kDenied = qvl::platform::os_codes().access_denied;

TEST(OsError, SystemMessageThenCode) {
  auto t = qvl::platform::os_error_text(kNoEntry);
  auto suffix = " (os error " + std::to_string(kNoEntry) + ")";
  ASSERT_GT(t.size(), suffix.size());
  EXPECT_EQ(t.substr(t.size() - suffix.size()), suffix);
  EXPECT_EQ(t.find("Unknown error"), std::string::npos);
}

TEST(OsError, EachCategoryGivesTheSystemTextOrItsOwn) {
  using qvl::platform::os_error_text;
  const int refused = asio::error::connection_refused;  // ECONNREFUSED or WSAECONNREFUSED
  const int aborted = asio::error::operation_aborted;
  struct Case {
    const char* what;
    std::error_code code;
    std::string expected;
    bool os = true;
  };
  const Case cases[] = {
      {"system", std::error_code(kNoEntry, std::system_category()), os_error_text(kNoEntry)},
      {"asio.system", asio::error::make_error_code(asio::error::connection_refused), os_error_text(refused)},
      // Not Asio's own "Operation aborted.": the system's text and code.
      {"asio.system aborted", asio::error::make_error_code(asio::error::operation_aborted), os_error_text(aborted)},
      // errno values: on Windows they read as the Windows error they stand for.
      {"generic file", std::make_error_code(std::errc::no_such_file_or_directory), os_error_text(kNoEntry)},
      {"generic denied", std::make_error_code(std::errc::permission_denied), os_error_text(kDenied)},
      {"generic socket", std::make_error_code(std::errc::connection_refused), os_error_text(refused)},
      // No Windows error for this one: there the C runtime's text and errno value.
      {"generic without a Windows code", std::make_error_code(std::errc::is_a_directory),
       qvl::platform::IS_WINDOWS ? std::generic_category().message(EISDIR) + " (os error " + std::to_string(EISDIR) + ")"
                                 : os_error_text(EISDIR)},
      // Not OS errors: their own message, no code.
      {"asio.misc", asio::error::make_error_code(asio::error::eof),
       asio::error::make_error_code(asio::error::eof).message(), false},
      {"future", std::make_error_code(std::future_errc::broken_promise),
       std::make_error_code(std::future_errc::broken_promise).message(), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string t = os_error_text(c.code);
    EXPECT_EQ(t, c.expected);
    EXPECT_EQ(t.find(" (os error ") != std::string::npos, c.os) << t;
  }
}

TEST(Text, PlaceholdersInOrder) {
  using qvl::runtime::fmt_text;
  EXPECT_EQ(fmt_text("invalid args `{}` for command `{}`: {}", "value", "set_red_power", "x"),
            "invalid args `value` for command `set_red_power`: x");
  EXPECT_EQ(fmt_text("({}/8 frames)", 4), "(4/8 frames)");
  EXPECT_EQ(fmt_text("byte {}", static_cast<unsigned char>(200)), "byte 200");
  EXPECT_EQ(fmt_text("no args {}"), "no args {}");
  EXPECT_EQ(fmt_text("{}", std::string("a{}b")), "a{}b");
}

TEST(WaitReadable, TimesOutWithoutConsumingAndSeesData) {
  asio::io_context io;
  asio::ip::udp::socket rx(io, asio::ip::udp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  asio::ip::udp::socket tx(io, asio::ip::udp::v4());
  std::vector<bool> seen;
  std::string got;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        seen.push_back(co_await qvl::runtime::wait_readable(rx, 20ms));
        tx.send_to(asio::buffer("hi", 2), rx.local_endpoint());
        seen.push_back(co_await qvl::runtime::wait_readable(rx, 5s));
        char buf[16];
        auto n = rx.receive(asio::buffer(buf));  // the wait left the datagram in place
        got.assign(buf, n);
      },
      asio::detached);
  io.run();
  EXPECT_EQ(seen, (std::vector<bool>{false, true}));
  EXPECT_EQ(got, "hi");
}

}  // namespace
