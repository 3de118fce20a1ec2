#include "app/laser/laser_serial.hpp"

#include "app/core/dispatch.hpp"
#include "app/contract/records.hpp"
#include "runtime/deadline.hpp"
#include "runtime/text.hpp"

namespace qvl::app {

using toolkit::Done;
using toolkit::Result;
using JptError = toolkit::Error;
using runtime::fmt_text;

namespace {

constexpr const char* POWER_PERCENT_TEXT = "Güç yüzdesi 0 ile 100 arasında olmalı: {}";
constexpr const char* PREFERRED_WAY_TEXT = "Geçersiz tercih: \"{}\" (laser_red, laser veya red olmalı)";

// Callers name lambdas and braced values before awaiting (see
// runtime/await_rule.hpp).
asio::awaitable<LaserAnswer> refuse(std::string text) { co_return JptError{std::move(text)}; }

// Runs a command body inside the laser command frame and writes its value
// as JSON once the state lock is released.
template <class Body>
asio::awaitable<LaserAnswer> laser_command(LaserSerialState& state, Body body) {
    auto result = co_await jpt::with_laser_link(*state.link, std::move(body));
    if (!result) co_return JptError{result.error()};
    if constexpr (std::is_same_v<std::remove_cvref_t<decltype(result.value())>, Done>) {
        co_return std::string("null");
    } else {
        co_return to_json(result.value());
    }
}

Outcome to_outcome(LaserAnswer answer) {
    if (!answer) return Outcome::error(answer.error());
    return Outcome::json(std::move(answer.value()));
}

}  // namespace

jpt::JptTransport& LaserLink::transport() {
    return std::visit([](auto& t) -> jpt::JptTransport& { return *t; }, v_);
}

asio::awaitable<Result<Done>> LaserLink::set_inside_control(bool mo, bool pa, bool power, bool freq, bool pw) {
    // The word follows the record's field order, not the argument order.
    return jpt::set_inside_control(transport(), jpt::InsideControlFlags{mo, pa, pw, freq, power});
}

asio::awaitable<Result<Done>> LaserLink::set_ext_config(bool fan_speed_control, bool strengthen_model) {
    auto current = co_await jpt::read_ext_config(transport());
    // Writing guessed zeros over bits we could not read would change the
    // laser source's other settings behind the operator's back.
    if (!current) co_return JptError{current.error()};
    auto flags = current.value();
    flags.bit[3] = fan_speed_control;
    flags.bit[5] = strengthen_model;
    co_return co_await jpt::write_ext_config(transport(), flags);
}

asio::awaitable<Result<Done>> LaserLink::set_preferred_way(std::string_view way) {
    const auto code = jpt::way_code(way);
    if (!code) co_return JptError{fmt_text(PREFERRED_WAY_TEXT, way)};
    co_return co_await jpt::set_preferred_way(transport(), *code);
}

LaserStatus laser_status_from(const jpt::StatusPackage& p, std::uint16_t red_power) {
    LaserStatus s;
    s.pump = p.flags[3];
    s.power = p.power;
    s.frequence = p.frequence;
    s.pulse_width = p.pulse_width;
    s.mo = p.flags[1];
    s.pa = p.flags[0];
    s.red = p.flags[2];
    s.red_power = red_power;
    s.optical_temp = p.optical_temp;
    s.tec_temp = p.tec_temp;
    s.laser_times = p.laser_times;
    s.red_times = p.red_times;
    // Flags 4 to 11 appear as d7 down to d0.
    s.d0 = p.flags[11];
    s.d1 = p.flags[10];
    s.d2 = p.flags[9];
    s.d3 = p.flags[8];
    s.d4 = p.flags[7];
    s.d5 = p.flags[6];
    s.d6 = p.flags[5];
    s.d7 = p.flags[4];
    return s;
}

asio::awaitable<LaserAnswer> connect_serial(asio::any_io_executor ex, std::string ip, std::optional<bool> legacy,
                                            LaserSerialState& state) {
    const std::string address = ip + ":" + std::to_string(jpt::JPT_TCP_PORT);
    std::shared_ptr<LaserLink> link;
    const auto& clock = *state.clock;
    auto tcp = co_await jpt::connect_jpt_tcp_within(ex, address, jpt::JPT_TCP_CONNECT_TIMEOUT, clock);
    if (auto* t = std::get_if<LaserLink::Tcp>(&tcp)) {
        link = std::make_shared<LaserLink>(std::move(*t));
    } else if (legacy.value_or(false)) {
        if (std::holds_alternative<jpt::TcpTimedOut>(tcp)) co_return JptError{fmt_text(JPT_TCP_TIMEOUT_TEXT, address)};
        co_return JptError{fmt_text(JPT_TCP_ERROR_TEXT, std::get<JptError>(tcp).text)};
    } else {
        using Opened = Result<std::unique_ptr<ToskJptTransport>>;
        auto open = [ex, ip, &clock]() {
            return open_tosk_serial(ex, ip, TOSK_PORT, LASER_SERIAL_DEVICE, LASER_SERIAL_BAUD, clock);
        };
        auto opened = co_await runtime::with_deadline<Opened>(ex, TOSK_SERIAL_OPEN_TIMEOUT, std::move(open),
                                                              std::string("tosk serial open"), clock);
        if (!opened) co_return JptError{TOSK_SERIAL_TIMEOUT_TEXT};
        if (!*opened) co_return JptError{fmt_text(TOSK_SERIAL_ERROR_TEXT, opened->error())};
        link = std::make_shared<LaserLink>(std::move(opened->value()));
    }
    auto guard = co_await state.link->lock();
    auto old = std::exchange(*guard, std::move(link));
    old.reset();  // closed under the lock: no command is using it now
    co_return std::string("null");
}

asio::awaitable<LaserAnswer> get_laser_status(LaserSerialState& state) {
    return laser_command(state, [](LaserLink& link) -> asio::awaitable<Result<LaserStatus>> {
        auto burst = co_await jpt::read_status_burst(link.transport());
        if (!burst) co_return JptError{fmt_text(STATUS_ERROR_TEXT, burst.error())};
        jpt::StatusPackage package;
        for (const auto& frame : burst.value()) {
            if (auto m = jpt::decode_status_message(frame.command(), frame.payload())) package.add(*m);
        }
        if (package.frames < jpt::STATUS_MIN_FRAMES) {
            co_return JptError{fmt_text(STATUS_ERROR_TEXT, fmt_text(INCOMPLETE_STATUS_TEXT, package.frames))};
        }
        auto red = co_await jpt::read_red_power(link.transport());
        if (!red) co_return JptError{fmt_text(RED_POWER_ERROR_TEXT, red.error())};
        co_return laser_status_from(package, red.value());
    });
}

asio::awaitable<LaserAnswer> get_laser_sn(LaserSerialState& state) {
    return laser_command(state, [](LaserLink& link) -> asio::awaitable<Result<std::string>> {
        auto payload = co_await jpt::read_laser_sn(link.transport());
        if (!payload) co_return JptError{payload.error()};
        co_return jpt::utf8_text(payload.value());
    });
}

asio::awaitable<LaserAnswer> get_inside_control(LaserSerialState& state) {
    return laser_command(state, [](LaserLink& link) -> asio::awaitable<Result<InsideControlStatus>> {
        auto f = co_await jpt::read_inside_control(link.transport());
        if (!f) co_return JptError{f.error()};
        co_return InsideControlStatus{f->mo, f->pa, f->pw, f->freq, f->power};
    });
}

asio::awaitable<LaserAnswer> set_inside_control(bool mo, bool pa, bool power, bool freq, bool pw,
                                                LaserSerialState& state) {
    return laser_command(state, [=](LaserLink& link) { return link.set_inside_control(mo, pa, power, freq, pw); });
}

asio::awaitable<LaserAnswer> get_ext_config(LaserSerialState& state) {
    return laser_command(state, [](LaserLink& link) -> asio::awaitable<Result<ExtConfig>> {
        auto f = co_await jpt::read_ext_config(link.transport());
        if (!f) co_return JptError{f.error()};
        co_return ExtConfig{f->fan_speed_control(), f->strengthen_model()};
    });
}

asio::awaitable<LaserAnswer> set_ext_config(bool fan_speed_control, bool strengthen_model, LaserSerialState& state) {
    return laser_command(state, [=](LaserLink& link) { return link.set_ext_config(fan_speed_control, strengthen_model); });
}

asio::awaitable<LaserAnswer> get_alarm_status(LaserSerialState& state) {
    return laser_command(state, [](LaserLink& link) -> asio::awaitable<Result<AlarmStatus>> {
        auto a = co_await jpt::read_alarm_status(link.transport());
        if (!a) co_return JptError{a.error()};
        co_return AlarmStatus{a->optical_temp_ot, a->board_temp_ot,   a->pre_current_low, a->seed_tec,
                              a->seed_pulse_lose, a->power_supply_low, a->optical_temp_lt, a->board_temp_lt};
    });
}

asio::awaitable<LaserAnswer> get_alarm_record(LaserSerialState& state) {
    return laser_command(state, [](LaserLink& link) -> asio::awaitable<Result<std::vector<std::string>>> {
        // A failed read is reported as such: an empty list would read as "no alarms".
        auto record = co_await jpt::read_alarm_record(link.transport());
        if (!record) co_return JptError{record.error()};
        co_return jpt::alarm_record_names(record.value());
    });
}

asio::awaitable<LaserAnswer> clear_alarm(LaserSerialState& state) {
    return laser_command(state, [](LaserLink& link) { return jpt::clear_alarm(link.transport()); });
}

asio::awaitable<LaserAnswer> set_red_power(std::uint16_t value, LaserSerialState& state) {
    return laser_command(state, [=](LaserLink& link) { return jpt::set_red_power(link.transport(), value); });
}

asio::awaitable<LaserAnswer> set_power_percent(std::uint16_t value, LaserSerialState& state) {
    if (value > POWER_PERCENT_MAX) return refuse(fmt_text(POWER_PERCENT_TEXT, value));
    return laser_command(state, [=](LaserLink& link) { return jpt::set_power_percent(link.transport(), value); });
}

asio::awaitable<LaserAnswer> set_frequence(std::uint16_t value, LaserSerialState& state) {
    return laser_command(state, [=](LaserLink& link) { return jpt::set_frequence(link.transport(), value); });
}

asio::awaitable<LaserAnswer> set_pulse_width(std::uint16_t value, LaserSerialState& state) {
    return laser_command(state, [=](LaserLink& link) { return jpt::set_pulse_width(link.transport(), value); });
}

asio::awaitable<LaserAnswer> get_preferred_way(LaserSerialState& state) {
    return laser_command(state, [](LaserLink& link) -> asio::awaitable<Result<std::string>> {
        auto w = co_await jpt::read_preferred_way(link.transport());
        if (!w) co_return JptError{w.error()};
        co_return std::string(jpt::preferred_way_text(w.value()));
    });
}

asio::awaitable<LaserAnswer> set_preferred_way(std::string value, LaserSerialState& state) {
    if (!jpt::way_code(value)) return refuse(fmt_text(PREFERRED_WAY_TEXT, value));
    return laser_command(state, [value](LaserLink& link) { return link.set_preferred_way(value); });
}

void register_laser_commands(CommandTable& t) {
    using Ctx = CommandContext;
    using Query = asio::awaitable<LaserAnswer> (*)(LaserSerialState&);
    using Setting = asio::awaitable<LaserAnswer> (*)(std::uint16_t, LaserSerialState&);
    // The commands without JSON arguments, and those with one u16 `value`;
    // the JSON arguments are read before the state.
    const std::pair<const char*, Query> queries[] = {
        {"get_laser_status", get_laser_status}, {"get_laser_sn", get_laser_sn},
        {"get_inside_control", get_inside_control}, {"get_ext_config", get_ext_config},
        {"get_alarm_status", get_alarm_status}, {"get_alarm_record", get_alarm_record},
        {"clear_alarm", clear_alarm}, {"get_preferred_way", get_preferred_way},
    };
    const std::pair<const char*, Setting> settings[] = {
        {"set_red_power", set_red_power}, {"set_power_percent", set_power_percent},
        {"set_frequence", set_frequence}, {"set_pulse_width", set_pulse_width},
    };
    for (const auto& row : queries) {
        t.add(row.first, [query = row.second](Ctx& c) -> asio::awaitable<Outcome> {
            auto state = c.state<LaserSerialState>();
            co_return to_outcome(co_await query(*state));
        });
    }
    for (const auto& row : settings) {
        t.add(row.first, [setting = row.second](Ctx& c) -> asio::awaitable<Outcome> {
            auto value = c.args().u16("value");
            auto state = c.state<LaserSerialState>();
            co_return to_outcome(co_await setting(value, *state));
        });
    }
    t.add("connect_serial", [](Ctx& c) -> asio::awaitable<Outcome> {
        auto ip = c.args().text("ip");
        auto legacy = c.args().optional_boolean("legacy");
        auto state = c.state<LaserSerialState>();
        co_return to_outcome(co_await connect_serial(c.app().executor(), std::move(ip), legacy, *state));
    });
    t.add("set_preferred_way", [](Ctx& c) -> asio::awaitable<Outcome> {
        auto value = c.args().text("value");
        auto state = c.state<LaserSerialState>();
        co_return to_outcome(co_await set_preferred_way(std::move(value), *state));
    });
    t.add("set_ext_config", [](Ctx& c) -> asio::awaitable<Outcome> {
        auto fan = c.args().boolean("fanSpeedControl");
        auto strengthen = c.args().boolean("strengthenModel");
        auto state = c.state<LaserSerialState>();
        co_return to_outcome(co_await set_ext_config(fan, strengthen, *state));
    });
    t.add("set_inside_control", [](Ctx& c) -> asio::awaitable<Outcome> {
        auto mo = c.args().boolean("mo");
        auto pa = c.args().boolean("pa");
        auto power = c.args().boolean("power");
        auto freq = c.args().boolean("freq");
        auto pw = c.args().boolean("pw");
        auto state = c.state<LaserSerialState>();
        co_return to_outcome(co_await set_inside_control(mo, pa, power, freq, pw, *state));
    });
}

}  // namespace qvl::app
