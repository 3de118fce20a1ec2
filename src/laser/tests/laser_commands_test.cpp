// The sixteen laser commands against the simulated laser source, over TCP
// and through the serial relay: the exact request bytes, the answers, and
// the error texts.

#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "laser_test_support.hpp"
#include "runtime/clock.hpp"
#include "sim/tosk_serial_relay.hpp"

namespace qvl::app {
namespace {

using namespace std::chrono_literals;
using testing::answer_text;
using testing::Bytes;
using testing::Carrier;
using testing::LaserRig;

Bytes req(std::uint16_t code, std::uint16_t word) { return sim::jpt_bytes(jpt::jpt_request(code, word)); }
Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

using Command = std::function<asio::awaitable<LaserAnswer>(LaserSerialState&)>;

struct LaserCommands : ::testing::TestWithParam<Carrier> {
    LaserRig rig{GetParam(), GetParam() == Carrier::Tcp ? "127.0.0.151" : "127.0.0.152"};
    std::string call(const Command& c) { return answer_text(rig.run(c(rig.state))); }
    void expect_clean() { EXPECT_TRUE(rig.laser->violations().empty()) << rig.laser->violations().front(); }
};

struct SettingCase {
    const char* name;
    Command command;
    Bytes wire;
};

TEST_P(LaserCommands, settings_send_their_words_and_answer_null) {
    const std::vector<SettingCase> cases = {
        {"red power 100", [](auto& s) { return set_red_power(100, s); }, {0x24, 0x18, 0x00, 0x02, 0x64, 0x00, 0x2A}},
        {"power 50%", [](auto& s) { return set_power_percent(50, s); }, {0x24, 0x01, 0x00, 0x02, 0x00, 0x08, 0x2A}},
        {"power 0%", [](auto& s) { return set_power_percent(0, s); }, req(0x01, 0)},
        {"power 1%", [](auto& s) { return set_power_percent(1, s); }, req(0x01, 41)},
        {"power 100%", [](auto& s) { return set_power_percent(100, s); }, req(0x01, 4096)},
        {"frequence 4000", [](auto& s) { return set_frequence(4000, s); }, req(0x02, 0x0FA0)},
        {"pulse width 500", [](auto& s) { return set_pulse_width(500, s); }, req(0x03, 0x01F4)},
        {"inside control mo power pw", [](auto& s) { return set_inside_control(true, false, true, false, true, s); },
         req(0x08, 0x15)},
        {"inside control power only", [](auto& s) { return set_inside_control(false, false, true, false, false, s); },
         req(0x08, 0x10)},
        {"inside control pw only", [](auto& s) { return set_inside_control(false, false, false, false, true, s); },
         req(0x08, 0x04)},
        {"way laser_red", [](auto& s) { return set_preferred_way("laser_red", s); }, req(0x1E, 2)},
        {"way laser", [](auto& s) { return set_preferred_way("laser", s); }, req(0x1E, 1)},
        {"way red", [](auto& s) { return set_preferred_way("red", s); }, req(0x1E, 0)},
        {"clear alarm", [](auto& s) { return clear_alarm(s); }, {0x24, 0x11, 0x00, 0x02, 0x01, 0x00, 0x2A}},
        // Read-modify-write: 0x17 read back, bit 3 off, bit 5 on.
        {"ext config", [](auto& s) { return set_ext_config(false, true, s); },
         cat({req(0x35, 1), req(0x07, 0x37)})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        rig.laser->clear_log();
        EXPECT_EQ(call(c.command), "null");
        EXPECT_EQ(rig.laser->received(), c.wire);
    }
    expect_clean();
    const auto m = rig.laser->model();
    EXPECT_EQ(m.red_power, 100);
    EXPECT_EQ(m.frequence, 4000);
    EXPECT_EQ(m.pulse_width, 500);
    EXPECT_EQ(m.ext_config, 0x37);
    EXPECT_TRUE(m.alarm_record.empty());
}

TEST_P(LaserCommands, ext_config_keeps_unnamed_bits_it_read) {
    rig.answer(0x35, {0xFF, 0xFF});
    EXPECT_EQ(call([](auto& s) { return set_ext_config(false, false, s); }), "null");
    EXPECT_EQ(rig.laser->received(), cat({req(0x35, 1), req(0x07, 0x17)}));
}

TEST_P(LaserCommands, refused_values_send_nothing) {
    EXPECT_EQ(call([](auto& s) { return set_power_percent(101, s); }),
              "error: Güç yüzdesi 0 ile 100 arasında olmalı: 101");
    EXPECT_EQ(call([](auto& s) { return set_power_percent(1600, s); }),
              "error: Güç yüzdesi 0 ile 100 arasında olmalı: 1600");
    for (const char* bad : {"Laser", "laser ", "", "blue"}) {
        EXPECT_EQ(call([bad](auto& s) { return set_preferred_way(bad, s); }),
                  std::string("error: Geçersiz tercih: \"") + bad + "\" (laser_red, laser veya red olmalı)");
    }
    EXPECT_TRUE(rig.laser->received().empty());
}

TEST_P(LaserCommands, ext_config_read_failure_writes_nothing) {
    rig.silence(0x35);
    EXPECT_EQ(call([](auto& s) { return set_ext_config(true, true, s); }), "error: Response timeout.");
    EXPECT_EQ(rig.laser->received(), req(0x35, 1));  // no write behind the failed read
    rig.answer(0x35, {0x08});                         // one byte: too short to keep
    EXPECT_EQ(call([](auto& s) { return set_ext_config(true, true, s); }),
              "error: reply too short: 1 payload bytes, 2 expected");
    EXPECT_EQ(rig.laser->model().ext_config, 0x17);
}

struct QueryCase {
    const char* name;
    std::uint16_t code;
    Bytes payload;
    Command command;
    std::string answer;
};

TEST_P(LaserCommands, queries_decode_replies) {
    auto way = [](auto& s) { return get_preferred_way(s); };
    auto inside = [](auto& s) { return get_inside_control(s); };
    auto alarms = [](auto& s) { return get_alarm_status(s); };
    auto ext = [](auto& s) { return get_ext_config(s); };
    auto record = [](auto& s) { return get_alarm_record(s); };
    auto sn = [](auto& s) { return get_laser_sn(s); };
    const std::string no_alarm = R"({"optical_temp_ot":false,"board_temp_ot":false,"pre_current_low":false,)"
                                 R"("seed_tec":false,"seed_pulse_lose":false,"power_supply_low":false,)"
                                 R"("optical_temp_lt":false,"board_temp_lt":false})";
    const std::vector<QueryCase> cases = {
        {"way 2", 0x28, {0x02, 0x00}, way, R"("laser_red")"},
        {"way 1", 0x28, {0x01, 0x00}, way, R"("laser")"},
        {"way 0", 0x28, {0x00, 0x00}, way, R"("red")"},
        {"way 3", 0x28, {0x03, 0x00}, way, R"("red")"},
        {"way 258", 0x28, {0x02, 0x01}, way, R"("red")"},
        {"way extra byte", 0x28, {0x02, 0x00, 0xFF}, way, R"("laser_red")"},
        {"inside all", 0x36, {0x1F, 0x00}, inside, R"({"mo":true,"pa":true,"pw":true,"freq":true,"power":true})"},
        {"inside none", 0x36, {0x20, 0x00}, inside, R"({"mo":false,"pa":false,"pw":false,"freq":false,"power":false})"},
        {"inside 15 FF", 0x36, {0x15, 0xFF}, inside, R"({"mo":true,"pa":false,"pw":true,"freq":false,"power":true})"},
        {"alarm bit 0", 0x40, {0x01, 0x00}, alarms,
         R"({"optical_temp_ot":true,"board_temp_ot":false,"pre_current_low":false,"seed_tec":false,)"
         R"("seed_pulse_lose":false,"power_supply_low":false,"optical_temp_lt":false,"board_temp_lt":false})"},
        {"alarm bit 7", 0x40, {0x80, 0x00}, alarms,
         R"({"optical_temp_ot":false,"board_temp_ot":false,"pre_current_low":false,"seed_tec":false,)"
         R"("seed_pulse_lose":false,"power_supply_low":false,"optical_temp_lt":false,"board_temp_lt":true})"},
        {"alarm high byte only", 0x40, {0x00, 0xFF}, alarms, no_alarm},
        {"ext fan", 0x35, {0x08, 0x00}, ext, R"({"fan_speed_control":true,"strengthen_model":false})"},
        {"ext strengthen", 0x35, {0x20, 0x00}, ext, R"({"fan_speed_control":false,"strengthen_model":true})"},
        {"ext unnamed bits", 0x35, {0x17, 0x00}, ext, R"({"fan_speed_control":false,"strengthen_model":false})"},
        {"ext both", 0x35, {0x28, 0x00}, ext, R"({"fan_speed_control":true,"strengthen_model":true})"},
        {"record mixed", 0x52, {0x00, 0x03, 0x00, 0x09, 0x08, 0xFF, 0x01}, record,
         R"(["BoardTempOT","SeedTEC","BoardTempLT"])"},
        {"record capped at ten", 0x52, {1, 2, 3, 4, 5, 6, 7, 8, 1, 2, 3, 4}, record,
         R"(["BoardTempLT","OpticalTempLT","BoardTempOT","OpticalTempOT","PreCurrentLow","PowerSupllyLow",)"
         R"("SeedPulseLose","SeedTEC","BoardTempLT","OpticalTempLT"])"},
        {"record twice", 0x52, {0x03, 0x03}, record, R"(["BoardTempOT","BoardTempOT"])"},
        {"record empty", 0x52, {}, record, "[]"},
        {"record zeros", 0x52, {0, 0, 0}, record, "[]"},
        {"sn with NULs", 0x3F, {0x41, 0x42, 0x43, 0x00, 0x00}, sn, R"("ABC\u0000\u0000")"},
        {"sn empty", 0x3F, {}, sn, R"("")"},
        {"sn bad byte", 0x3F, {0xFF}, sn, "error: invalid utf-8 sequence of 1 bytes from index 0"},
        {"sn cut", 0x3F, {0x41, 0x42, 0xC3}, sn, "error: incomplete utf-8 byte sequence from index 2"},
        {"short alarm reply", 0x40, {0x01}, alarms, "error: reply too short: 1 payload bytes, 2 expected"},
        {"short way reply", 0x28, {}, way, "error: reply too short: 0 payload bytes, 2 expected"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        rig.answer(c.code, c.payload);
        rig.laser->clear_log();
        EXPECT_EQ(call(c.command), c.answer);
        EXPECT_EQ(rig.laser->received(), req(c.code, 1));
    }
    expect_clean();
    // The link is still good after the failures.
    rig.laser->set_script(nullptr);
    EXPECT_EQ(call(way), R"("laser_red")");
}

TEST_P(LaserCommands, alarm_record_read_failure_is_an_error) {
    rig.silence(0x52);
    EXPECT_EQ(call([](auto& s) { return get_alarm_record(s); }), "error: Response timeout.");
}

TEST_P(LaserCommands, status_full_burst) {
    auto m = rig.laser->model();
    m.power = 4096;
    m.frequence = 30;
    m.pulse_width = 200;
    m.status_flags = 0x080F;
    m.red_power = 50;
    rig.laser->set_model(m);
    EXPECT_EQ(call([](auto& s) { return get_laser_status(s); }),
              R"({"pump":true,"power":4096,"frequence":30,"pulse_width":200,"mo":true,"pa":true,"red":true,)"
              R"("red_power":50,"optical_temp":25.0,"tec_temp":25.3,"laser_times":10000,"red_times":1,)"
              R"("d0":true,"d1":false,"d2":false,"d3":false,"d4":false,"d5":false,"d6":false,"d7":false})");
    EXPECT_EQ(rig.laser->received(), cat({req(0x51, 1), req(0x48, 1)}));
    expect_clean();
}

// Scripts the status burst; the red-power reply comes from the model.
void burst(LaserRig& rig, sim::JptReply reply) {
    auto shared = std::make_shared<sim::JptReply>(std::move(reply));
    rig.laser->set_script([shared](const jpt::JptFrame& r, sim::JptLaserModel&) -> std::optional<sim::JptReply> {
        if (r.command() != 0x51) return std::nullopt;
        return *shared;
    });
}

TEST_P(LaserCommands, status_burst_shapes) {
    const auto full = sim::JptLaser::status_frames(rig.laser->model());  // ack, 8 status, 0x79
    const Bytes ack = full[0];
    auto frames = [&](std::initializer_list<int> idx) {
        std::vector<Bytes> v;
        for (int i : idx) v.push_back(full[static_cast<std::size_t>(i)]);
        return v;
    };
    auto status = [&] { return call([](auto& s) { return get_laser_status(s); }); };

    // No end code: the collection ends on the 350 ms silence.
    burst(rig, sim::paced(frames({0, 1, 2, 3, 4, 5, 6, 7, 8}), 100ms));
    EXPECT_NE(status().find(R"("laser_times":10000)"), std::string::npos);

    // Only five kinds: valid, counters zero.
    burst(rig, sim::paced(frames({0, 1, 2, 3, 4, 5, 9}), 0ms));
    EXPECT_NE(status().find(R"("laser_times":0,"red_times":0)"), std::string::npos);

    burst(rig, sim::paced(frames({0, 1, 2, 3, 4, 9}), 0ms));
    EXPECT_EQ(status(), "error: StatusPackage hatası: incomplete status package (4/8 frames)");

    // No acknowledgement: the first status frame (the flags) is discarded as
    // the acknowledgement would be, so the flags read false.
    burst(rig, sim::paced(frames({1, 2, 3, 4, 5, 6, 7, 8, 9}), 0ms));
    const auto s = status();
    EXPECT_NE(s.find(R"({"pump":false,"power":50,)"), std::string::npos) << s;

    // Repeats overwrite and count; unknown codes and short payloads do not count.
    std::vector<Bytes> repeats{ack};
    for (std::uint8_t p = 1; p <= 5; ++p) repeats.push_back(sim::jpt_bytes(0x39, {p, 0x00}));
    repeats.push_back(sim::jpt_bytes(0x51, {0x01, 0x00}));
    repeats.push_back(sim::jpt_bytes(0x3D, {0x01, 0x00}));
    repeats.push_back(sim::jpt_bytes(0x46, {1, 2, 3, 4, 5}));
    repeats.push_back(sim::jpt_bytes(0x8A, {}));
    burst(rig, sim::paced(repeats, 0ms));
    EXPECT_EQ(status(),
              R"({"pump":false,"power":5,"frequence":0,"pulse_width":0,"mo":false,"pa":false,"red":false,)"
              R"("red_power":50,"optical_temp":0.0,"tec_temp":0.0,"laser_times":0,"red_times":0,)"
              R"("d0":false,"d1":false,"d2":false,"d3":false,"d4":false,"d5":false,"d6":false,"d7":false})");

    // Nothing at all.
    burst(rig, sim::JptReply{});
    EXPECT_EQ(status(), "error: StatusPackage hatası: incomplete status package (0/8 frames)");
    expect_clean();
}

TEST_P(LaserCommands, status_burst_split_and_damaged) {
    const auto full = sim::JptLaser::status_frames(rig.laser->model());
    Bytes wire;
    for (std::size_t i = 0; i < full.size(); ++i) {
        if (i == 3) wire = cat({wire, sim::damaged_jpt_bytes(0x3B, {0x01, 0x00})});
        wire = cat({wire, full[i]});
    }
    burst(rig, sim::dribbled(wire, 0ms));
    const auto s = call([](auto& st) { return get_laser_status(st); });
    EXPECT_NE(s.find(R"("laser_times":10000)"), std::string::npos) << s;
}

TEST_P(LaserCommands, chattering_peer_is_cut_off_at_32_frames) {
    std::vector<Bytes> chatter;
    const auto full = sim::JptLaser::status_frames(rig.laser->model());
    for (int i = 0; i < 200; ++i) chatter.push_back(full[1 + static_cast<std::size_t>(i % 8)]);
    auto reply = sim::paced(chatter, 5ms);
    reply.stop_on_next_request = true;
    burst(rig, reply);
    const auto s = call([](auto& st) { return get_laser_status(st); });
    EXPECT_NE(s.find(R"("red_power":50)"), std::string::npos) << s;
    // 1 discarded + 32 collected, then the red-power request went out.
    const auto requests = rig.laser->requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].command(), 0x48);
}

TEST_P(LaserCommands, red_power_failures) {
    rig.silence(0x48);
    EXPECT_EQ(call([](auto& s) { return get_laser_status(s); }), "error: RedPower hatası: Response timeout.");
    rig.answer(0x48, {0x32});
    EXPECT_EQ(call([](auto& s) { return get_laser_status(s); }),
              "error: RedPower hatası: reply too short: 1 payload bytes, 2 expected");
}

TEST_P(LaserCommands, commands_run_one_at_a_time) {
    // A slow burst and a setting started together never interleave.
    auto full = sim::JptLaser::status_frames(rig.laser->model());
    burst(rig, sim::paced(full, 50ms));
    auto status = asio::co_spawn(rig.rt.executor(), get_laser_status(rig.state), asio::use_future);
    auto setting = asio::co_spawn(rig.rt.executor(), set_red_power(7, rig.state), asio::use_future);
    EXPECT_EQ(answer_text(setting.get()), "null");
    EXPECT_TRUE(status.get());
    const auto requests = rig.laser->requests();
    ASSERT_EQ(requests.size(), 3u);
    std::vector<std::uint16_t> order;
    for (const auto& r : requests) order.push_back(r.command());
    EXPECT_TRUE(order == (std::vector<std::uint16_t>{0x51, 0x48, 0x18}) ||
                order == (std::vector<std::uint16_t>{0x18, 0x51, 0x48}));
}

INSTANTIATE_TEST_SUITE_P(laser_carriers, LaserCommands, ::testing::Values(Carrier::Tcp, Carrier::Tosk),
                         [](const ::testing::TestParamInfo<Carrier>& p) { return std::string(p.param == Carrier::Tcp ? "tcp" : "relay"); });

// The same link and laser on a hand-moved clock: the limits fall exactly
// where they are set.
struct LaserCommandsOnClock : ::testing::TestWithParam<Carrier> {
    runtime::ManualClock clock;
    LaserRig rig{GetParam(), GetParam() == Carrier::Tcp ? "127.0.92.2" : "127.0.92.3", clock};

    // A failed case can leave a command waiting on this clock with the state
    // locked, and the rig's close would wait for it for ever: let every
    // limit pass so the command ends and the case fails at once.
    void TearDown() override {
        if (!HasFailure()) return;
        for (int i = 0; i < 20; ++i) {
            clock.advance(10s);
            std::this_thread::sleep_for(20ms);
        }
    }
};

TEST_P(LaserCommandsOnClock, slow_chatter_is_cut_off_at_4_seconds) {
    std::vector<Bytes> chatter;
    const auto full = sim::JptLaser::status_frames(rig.laser->model());
    for (int i = 0; i < 40; ++i) chatter.push_back(full[1 + static_cast<std::size_t>(i % 8)]);
    auto reply = sim::paced(chatter, 300ms);  // inside the 350 ms gap limit; 12 s in all
    reply.stop_on_next_request = true;
    burst(rig, reply);
    const auto t0 = clock.now();
    auto status = asio::co_spawn(rig.rt.executor(), get_laser_status(rig.state), asio::use_future);
    // Each move waits for the laser's next frame and for our gap after the
    // last one: every frame comes inside the gap.
    for (int k = 1; k <= 13; ++k) {
        ASSERT_TRUE(clock.wait_armed(t0 + k * 300ms)) << k;
        ASSERT_TRUE(clock.wait_armed(t0 + (k - 1) * 300ms + 350ms)) << k;
        clock.advance_to(t0 + k * 300ms);
    }
    // After the frame at 3.9 s only the 4 s cap is left of our limits. The
    // laser arms its next beat after it has written that frame, which may be
    // after we have read it: moved on first, the clock would put it at 4.3 s.
    ASSERT_TRUE(clock.wait_armed(t0 + 4s));
    ASSERT_TRUE(clock.wait_armed(t0 + 4200ms));
    EXPECT_EQ(rig.laser->requests().size(), 1u);
    clock.advance_to(t0 + 4s);
    for (int i = 0; i < 5000 && rig.laser->requests().size() < 2; ++i) std::this_thread::sleep_for(1ms);
    const auto requests = rig.laser->requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].command(), 0x48);  // the red power, sent at the cap
    // The laser answers once its chatter has stopped, at its next beat.
    ASSERT_TRUE(clock.wait_armed(t0 + 4200ms));
    ASSERT_TRUE(clock.wait_armed(t0 + 4500ms));  // our wait for that answer
    clock.advance_to(t0 + 4200ms);
    const auto s = answer_text(status.get());
    EXPECT_NE(s.find(R"("red_power":50)"), std::string::npos) << s;
}

INSTANTIATE_TEST_SUITE_P(laser_carriers, LaserCommandsOnClock, ::testing::Values(Carrier::Tcp, Carrier::Tosk),
                         [](const ::testing::TestParamInfo<Carrier>& p) { return std::string(p.param == Carrier::Tcp ? "tcp" : "relay"); });

TEST(laser_commands, no_link_answers_and_sends_nothing) {
    runtime::Runtime rt(2);
    auto state = make_laser_serial_state();
    const std::vector<Command> all = {
        [](auto& s) { return get_laser_status(s); },     [](auto& s) { return get_laser_sn(s); },
        [](auto& s) { return get_inside_control(s); },   [](auto& s) { return get_ext_config(s); },
        [](auto& s) { return get_alarm_status(s); },     [](auto& s) { return get_alarm_record(s); },
        [](auto& s) { return get_preferred_way(s); },    [](auto& s) { return clear_alarm(s); },
        [](auto& s) { return set_red_power(1, s); },     [](auto& s) { return set_power_percent(1, s); },
        [](auto& s) { return set_frequence(1, s); },     [](auto& s) { return set_pulse_width(1, s); },
        [](auto& s) { return set_ext_config(true, true, s); },
        [](auto& s) { return set_inside_control(true, true, true, true, true, s); },
        [](auto& s) { return set_preferred_way("laser", s); },
    };
    for (const auto& c : all) {
        EXPECT_EQ(answer_text(testing::run_on(rt, c(state))), "error: Laser serial bağlantısı yok");
    }
}

TEST(laser_commands, closed_tcp_link_reports_and_stays) {
    LaserRig rig(Carrier::Tcp, "127.0.0.153");
    rig.tcp->drop_connections();
    EXPECT_EQ(answer_text(rig.run(get_laser_sn(rig.state))), "error: Connection closed.");
    // The next send may already meet the peer's reset.
    EXPECT_EQ(answer_text(rig.run(get_laser_status(rig.state))).rfind("error: StatusPackage hatası: ", 0), 0u);
    auto still = rig.run([&]() -> asio::awaitable<bool> { co_return static_cast<bool>(*co_await rig.state.link->lock()); }());
    EXPECT_TRUE(still);
}

TEST(laser_controller_relay, commands_through_the_simulated_controller) {
    // The laser source behind the simulated controller's own serial relay.
    runtime::Runtime rt(4);
    auto laser = std::make_shared<sim::JptLaser>();
    sim::SerialRelayOptions options;
    options.address = testing::udp_loopback("127.0.0.154");
    sim::ToskSerialRelay relay(options);
    sim::JptLaserOnSerialRelay device(relay, laser);
    auto state = make_laser_serial_state();
    auto t = testing::run_on(rt, open_tosk_serial(rt.executor(), options.address, relay.endpoint().port(),
                                                  LASER_SERIAL_DEVICE, LASER_SERIAL_BAUD));
    ASSERT_TRUE(t) << t.error();
    testing::run_on(rt, [&]() -> asio::awaitable<bool> {
        *co_await state.link->lock() = std::make_shared<LaserLink>(std::move(t.value()));
        co_return true;
    }());
    const auto s = answer_text(testing::run_on(rt, get_laser_status(state)));
    EXPECT_NE(s.find(R"("red_power":50,"optical_temp":25.0,"tec_temp":25.3)"), std::string::npos) << s;
    EXPECT_EQ(answer_text(testing::run_on(rt, set_pulse_width(500, state))), "null");
    EXPECT_EQ(relay.port_bytes(), cat({req(0x51, 1), req(0x48, 1), req(0x03, 500)}));
    EXPECT_TRUE(laser->violations().empty());
    testing::run_on(rt, [&]() -> asio::awaitable<bool> {
        (co_await state.link->lock())->reset();
        co_return true;
    }());
}

}  // namespace
}  // namespace qvl::app
