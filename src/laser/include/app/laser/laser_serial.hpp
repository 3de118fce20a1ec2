#pragma once
// The laser-source link and the laser commands. The link is JPT over TCP
// (port 27184) or carried through the controller's serial relay; one lives
// in LaserSerialState from connect_serial until the next connect_serial
// replaces it. Each command body takes its parsed arguments and the state
// and answers a JSON text or an error text; register_laser_commands puts
// them into the command table.

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "app/core/state.hpp"
#include "app/laser/tosk_jpt.hpp"
#include "jpt/client.hpp"
#include "toolkit/result.hpp"
#include "jpt/status.hpp"
#include "jpt/tcp.hpp"

namespace qvl::app {

class CommandTable;

class LaserLink {
public:
    using Tosk = std::unique_ptr<ToskJptTransport>;
    using Tcp = std::unique_ptr<jpt::JptTcpTransport>;

    explicit LaserLink(Tosk t) : v_(std::move(t)) {}
    explicit LaserLink(Tcp t) : v_(std::move(t)) {}

    bool is_tcp() const { return std::holds_alternative<Tcp>(v_); }
    bool is_tosk() const { return std::holds_alternative<Tosk>(v_); }
    jpt::JptTransport& transport();

    // The argument-side work of three settings; errors keep the exchange's text.
    asio::awaitable<toolkit::Result<toolkit::Done>> set_inside_control(bool mo, bool pa, bool power, bool freq, bool pw);
    // Reads the configuration first (all zero when that fails) and writes it
    // back with the two named bits changed.
    asio::awaitable<toolkit::Result<toolkit::Done>> set_ext_config(bool fan_speed_control, bool strengthen_model);
    // Only "laser_red", "laser" and "red"; anything else is refused unsent.
    asio::awaitable<toolkit::Result<toolkit::Done>> set_preferred_way(std::string_view way);

private:
    std::variant<Tosk, Tcp> v_;
};

// A command's answer: the JSON text of its result, or its error text.
using LaserAnswer = toolkit::Result<std::string>;

inline constexpr const char* JPT_TCP_TIMEOUT_TEXT = "JPT TCP bağlantı timeout ({})";
inline constexpr const char* JPT_TCP_ERROR_TEXT = "JPT TCP bağlantı hatası: {}";
inline constexpr const char* TOSK_SERIAL_TIMEOUT_TEXT = "tosk seri bağlantı timeout";
inline constexpr const char* TOSK_SERIAL_ERROR_TEXT = "tosk seri bağlantı hatası: {}";
inline constexpr const char* STATUS_ERROR_TEXT = "StatusPackage hatası: {}";
inline constexpr const char* RED_POWER_ERROR_TEXT = "RedPower hatası: {}";
inline constexpr const char* INCOMPLETE_STATUS_TEXT = "incomplete status package ({}/8 frames)";
inline constexpr std::uint16_t POWER_PERCENT_MAX = 100;

// Opens TCP to ip:27184 within 3 s; unless `legacy`, falls back to the
// serial relay within 5 s. Success swaps the link in under the state lock.
asio::awaitable<LaserAnswer> connect_serial(asio::any_io_executor ex, std::string ip, std::optional<bool> legacy,
                                            LaserSerialState& state);

asio::awaitable<LaserAnswer> get_laser_status(LaserSerialState& state);
asio::awaitable<LaserAnswer> get_laser_sn(LaserSerialState& state);
asio::awaitable<LaserAnswer> get_inside_control(LaserSerialState& state);
asio::awaitable<LaserAnswer> set_inside_control(bool mo, bool pa, bool power, bool freq, bool pw,
                                                LaserSerialState& state);
asio::awaitable<LaserAnswer> get_ext_config(LaserSerialState& state);
asio::awaitable<LaserAnswer> set_ext_config(bool fan_speed_control, bool strengthen_model, LaserSerialState& state);
asio::awaitable<LaserAnswer> get_alarm_status(LaserSerialState& state);
asio::awaitable<LaserAnswer> get_alarm_record(LaserSerialState& state);
asio::awaitable<LaserAnswer> clear_alarm(LaserSerialState& state);
asio::awaitable<LaserAnswer> set_red_power(std::uint16_t value, LaserSerialState& state);
asio::awaitable<LaserAnswer> set_power_percent(std::uint16_t value, LaserSerialState& state);
asio::awaitable<LaserAnswer> set_frequence(std::uint16_t value, LaserSerialState& state);
asio::awaitable<LaserAnswer> set_pulse_width(std::uint16_t value, LaserSerialState& state);
asio::awaitable<LaserAnswer> get_preferred_way(LaserSerialState& state);
asio::awaitable<LaserAnswer> set_preferred_way(std::string value, LaserSerialState& state);

// The record get_laser_status answers, from a status package and the red
// pointer power.
LaserStatus laser_status_from(const jpt::StatusPackage& package, std::uint16_t red_power);

// Adds connect_serial and the sixteen laser commands to the command table.
void register_laser_commands(CommandTable& table);

}  // namespace qvl::app
