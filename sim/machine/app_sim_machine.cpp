// One whole simulated machine at one address, for the application's window
// tests: the machine controller (discovery, control, file data), and on
// request the TOSK controller streaming ffmpeg's test pattern and the JPT
// laser source on its TCP port. Meant to run inside the machine's network
// namespace, so the discovery socket hears the PC's broadcasts.
//
//   app_sim_machine --address A --name N --serial S [--lan a.b.c.d]
//                   [--screen --width W --height H --fps F --seconds T --work DIR
//                    [--slices N | --slice-max-size BYTES] [--still-seconds S] [--keyframes-on-request]
//                    [--bframes B] [--number-bits K] [--sent-lines] [--loss P --seed S]]
//                   [--laser --optical-raw R --tec-raw R --power P] [--data-close-delay-ms M]
//                   [--mirror --width W --height H --fps F --seconds T --work DIR]
//
// --keyframes-on-request: the stream has one key frame, at its start, and a
// key-frame request starts it over there; otherwise a key frame every second.
//
// --loss drops each fragment the TOSK controller sends (resends too) with
// probability P (0.05: 5 %), from the random sequence of --seed.
//
// --mirror runs an older controller's mirroring server on port 27183 in place
// of the TOSK controller, streaming the same test pattern over and over.
//
// Prints "READY" once everything listens, then one line per event:
//   PROBE <source ip>                          (the first probe of each source)
//   HEADER <kind> <size> <name>                (an upload header)
//   UPLOAD <bytes> <fnv1a hex> <header size>   (a finished data connection)
//   JPT <command hex> <word>                   (a laser setting request)
//   HELLO <n>                                  (the TOSK controller's Hellos)
//   TOUCH <down|move|up> <seq> <x> <y>         (a touch the TOSK controller received)
//   LOSS nacks <n> keyframe-requests <n> resent <n> lost <n>  (what the application
//                                               asked again, the fragments sent again for
//                                               it, and those --loss dropped)
//   MIRROR <launchers> <controls>              (connections the mirroring server accepted)
//   CONTROL <hex>                              (a whole control message it received)
//   SENT <picture> <steady clock us>           (--sent-lines: a slice of a picture left;
//                                               pictures counted in sending order from 0)
//   VIOLATION <text>
// A line "close-launchers" on standard input closes the mirroring server's
// launcher connections. Ends when its standard input closes.
#include <asio/io_context.hpp>
#include <asio/executor_work_guard.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "sim/jpt_laser.hpp"
#include "sim/mirror_server.hpp"
#include "sim/tosk_controller.hpp"
#include "sim/tosk_controller_stream.hpp"
#include "sim/zovid_machine.hpp"
#include "sim_args.hpp"

namespace {

std::string hex_of(const std::vector<std::uint8_t>& bytes) {
  std::string out;
  char two[3];
  for (auto b : bytes) {
    std::snprintf(two, sizeof two, "%02x", static_cast<unsigned>(b));
    out += two;
  }
  return out;
}

using qvl::sim_machine::arg;
using qvl::sim_machine::flag;
using qvl::sim_machine::h264_options;

std::array<std::uint8_t, 4> octets(const std::string& text) {
  const auto b = asio::ip::make_address_v4(text).to_bytes();
  return {b[0], b[1], b[2], b[3]};
}

// The requests that change the laser source; the reads are polled all the time.
bool is_setting(std::uint16_t command) {
  switch (command) {
    case 0x01: case 0x02: case 0x03: case 0x07: case 0x08: case 0x11: case 0x18: case 0x1E:
      return true;
    default:
      return false;
  }
}

void say(const std::string& line) { std::cout << line << std::endl; }

// Per message of an Annex B stream, the picture (in sending order) its slice
// belongs to, or -1 for a message that is not a slice; pictures as the
// controller sends them.
std::vector<long> picture_of(const std::vector<qvl::sim::Bytes>& stream) {
  std::vector<long> out(stream.size(), -1);
  long picture = 0;
  for (std::size_t pos = 0; pos < stream.size(); ++picture) {
    for (const std::size_t end = qvl::sim::picture_end(stream, pos); pos < end; ++pos) {
      const int type = qvl::sim::nal_type(stream[pos]);
      if (type == 1 || type == 5) out[pos] = picture;
    }
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace qvl;
  try {
    const std::string address = arg(argc, argv, "--address", "127.0.0.1");

    asio::io_context io;
    auto work = asio::make_work_guard(io);
    std::thread io_thread([&] { io.run(); });
    struct Joiner {
      asio::io_context& io;
      decltype(work)& w;
      std::thread& t;
      ~Joiner() {
        w.reset();
        io.stop();
        if (t.joinable()) t.join();
      }
    } joiner{io, work, io_thread};

    sim::ZovidMachineOptions mo;
    mo.address = address;
    mo.discovery_bind = "0.0.0.0";
    mo.name = arg(argc, argv, "--name", "Vantrel");
    mo.serial_number = arg(argc, argv, "--serial", "QV0001");
    mo.lan_address = octets(arg(argc, argv, "--lan", address));
    mo.data_close_delay = std::chrono::milliseconds(std::stoi(arg(argc, argv, "--data-close-delay-ms", "0")));
    sim::ZovidMachine machine(io.get_executor(), mo);
    machine.start();

    std::unique_ptr<sim::ToskController> screen;
    std::vector<long> picture_at;  // per message of the screen's stream
    long per_loop = 0;             // pictures in one play of it
    const bool sent_lines = flag(argc, argv, "--sent-lines");
    std::unique_ptr<sim::MirrorServer> mirror;
    if (flag(argc, argv, "--screen") || flag(argc, argv, "--mirror")) {
      const sim::H264Options h = h264_options(argc, argv, {.width = 1280, .height = 800, .fps = 30, .seconds = 3});
      const std::filesystem::path dir = arg(argc, argv, "--work", std::filesystem::temp_directory_path().string());
      const auto file = dir / "app-e2e-screen.h264";
      std::string error;
      auto bytes = sim::make_h264_bytes(file, h, error);
      if (!bytes) {
        std::cerr << error << "\n";
        return 2;
      }
      if (flag(argc, argv, "--mirror")) {
        auto pictures = sim::mirror_packets_from_h264(*bytes, h.fps);
        sim::MirrorScript script;
        script.name_field = sim::mirror_name_field(mo.name);
        script.width = h.width;
        script.height = h.height;
        script.packet_gap = std::chrono::microseconds(1000000 / std::max(1u, h.fps));
        // The pictures again and again, time stamps going on; the config once.
        const std::uint64_t span = static_cast<std::uint64_t>(h.seconds * 1e6);
        for (int loop = 0; loop < 20; ++loop) {
          for (const auto& p : pictures) {
            if (p.is_config && loop > 0) continue;
            auto q = p;
            q.pts += span * static_cast<std::uint64_t>(loop);
            script.packets.push_back(std::move(q));
          }
        }
        mirror = std::make_unique<sim::MirrorServer>(
            io.get_executor(), asio::ip::tcp::endpoint(asio::ip::make_address_v4(address), 27183), std::move(script));
      } else {
        sim::ToskControllerOptions o;
        o.address = address;
        o.port = 27183;
        o.width = h.width;
        o.height = h.height;
        o.fps = h.fps;
        o.loops = 1000;
        o.restart_from_top = h.single_keyframe;
        o.loss = std::stod(arg(argc, argv, "--loss", "0"));
        o.seed = static_cast<std::uint32_t>(std::stoul(arg(argc, argv, "--seed", "1")));
        o.stream = sim::split_annex_b(*bytes);
        picture_at = picture_of(o.stream);
        per_loop = picture_at.empty() ? 0 : *std::max_element(picture_at.begin(), picture_at.end()) + 1;
        screen = std::make_unique<sim::ToskController>(o);
      }
    }

    std::shared_ptr<sim::JptLaser> laser;
    std::unique_ptr<sim::JptLaserTcp> laser_tcp;
    if (flag(argc, argv, "--laser")) {
      laser = std::make_shared<sim::JptLaser>();
      auto model = laser->model();
      model.optical_raw = static_cast<std::uint16_t>(std::stoul(arg(argc, argv, "--optical-raw", "450")));
      model.tec_raw = static_cast<std::uint16_t>(std::stoul(arg(argc, argv, "--tec-raw", "253")));
      // What the status reports as the output power (percent), until a setting changes it.
      model.power = static_cast<std::uint16_t>(std::stoul(arg(argc, argv, "--power", "50")));
      laser->set_model(model);
      laser_tcp = std::make_unique<sim::JptLaserTcp>(
          io.get_executor(), laser, asio::ip::tcp::endpoint(asio::ip::make_address_v4(address), 27184));
    }
    say("READY");

    std::atomic<bool> done{false};
    std::thread stdin_watch([&] {
      std::string line;
      while (std::getline(std::cin, line)) {
        if (line == "close-launchers" && mirror) mirror->close_launchers();
      }
      done = true;
    });

    std::set<std::string> sources;
    std::size_t headers = 0, uploads = 0, requests = 0, violations = 0, laser_violations = 0, hellos = 0;
    std::size_t nacks = 0, keyframe_requests = 0, resent = 0, lost = 0, screen_seen = 0;
    std::size_t controls = 0, mirror_violations = 0, sent = 0;
    std::pair<int, int> mirror_links{0, 0};
    while (!done) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      for (const auto& s : machine.probe_sources()) {
        const auto ip = s.address().to_string();
        if (sources.insert(ip).second) say("PROBE " + ip);
      }
      const auto hs = machine.headers();
      for (; headers < hs.size(); ++headers) {
        const auto& h = hs[headers];
        say("HEADER " + std::to_string(static_cast<int>(h.kind)) + " " + std::to_string(h.size) + " " + h.name);
      }
      const auto us = machine.uploads();
      for (; uploads < us.size(); ++uploads) {
        const auto& u = us[uploads];
        std::ostringstream line;
        line << "UPLOAD " << u.bytes << " " << std::hex << u.fnv1a << std::dec << " "
             << (u.header ? std::to_string(u.header->size) : std::string("-"));
        say(line.str());
      }
      const auto vs = machine.violations();
      for (; violations < vs.size(); ++violations) say("VIOLATION " + vs[violations]);
      if (laser) {
        const auto rs = laser->requests();
        for (; requests < rs.size(); ++requests) {
          const auto& r = rs[requests];
          if (!is_setting(r.command())) continue;
          const auto p = r.payload();
          const unsigned word = p.size() >= 2 ? static_cast<unsigned>(p[0] | (p[1] << 8)) : 0;
          char hex[8];
          std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned>(r.command()));
          say(std::string("JPT ") + hex + " " + std::to_string(word));
        }
        const auto lv = laser->violations();
        for (; laser_violations < lv.size(); ++laser_violations) say("VIOLATION laser: " + lv[laser_violations]);
      }
      if (mirror) {
        const std::pair<int, int> links{mirror->launchers(), mirror->controls()};
        if (links != mirror_links) {
          mirror_links = links;
          say("MIRROR " + std::to_string(links.first) + " " + std::to_string(links.second));
        }
        const auto ms = mirror->control_messages();
        for (; controls < ms.size(); ++controls) say("CONTROL " + hex_of(ms[controls]));
        const auto mv = mirror->violations();
        for (; mirror_violations < mv.size(); ++mirror_violations) say("VIOLATION mirror: " + mv[mirror_violations]);
      }
      if (screen && screen->hellos_answered() != hellos) {
        hellos = screen->hellos_answered();
        say("HELLO " + std::to_string(hellos));
      }
      if (screen && sent_lines && per_loop > 0) {
        const auto ms = screen->sent_messages();
        for (; sent < ms.size(); ++sent) {
          const long p = picture_at[ms[sent].position];
          if (p < 0) continue;
          const auto left =
              std::chrono::duration_cast<std::chrono::microseconds>(ms[sent].last_fragment_at.time_since_epoch());
          say("SENT " + std::to_string(static_cast<long>(ms[sent].loop) * per_loop + p) + " " +
              std::to_string(left.count()));
        }
      }
      if (screen) {
        const auto all = screen->received();
        for (; screen_seen < all.size(); ++screen_seen) {
          const auto& m = all[screen_seen].message;
          if (!m) continue;
          if (const auto* d = std::get_if<tosk::TouchDown>(&*m)) {
            say("TOUCH down " + std::to_string(d->seq) + " " + std::to_string(d->x) + " " + std::to_string(d->y));
          } else if (const auto* mv = std::get_if<tosk::TouchMove>(&*m)) {
            say("TOUCH move " + std::to_string(mv->seq) + " " + std::to_string(mv->x) + " " + std::to_string(mv->y));
          } else if (const auto* u = std::get_if<tosk::TouchUp>(&*m)) {
            say("TOUCH up " + std::to_string(u->seq) + " " + std::to_string(u->x) + " " + std::to_string(u->y));
          }
        }
        // Losses the application noticed: for a picture that looks wrong.
        const auto n = screen->received_of<tosk::Nack>().size();
        const auto k = screen->received_of<tosk::KeyframeRequest>().size();
        // A Nack is logged before its fragments go out again: the count of
        // those is watched on its own.
        const auto r = screen->resent_fragments();
        const auto l = screen->lost_fragments();
        if (n != nacks || k != keyframe_requests || r != resent || l != lost) {
          nacks = n;
          keyframe_requests = k;
          resent = r;
          lost = l;
          say("LOSS nacks " + std::to_string(n) + " keyframe-requests " + std::to_string(k) + " resent " +
              std::to_string(r) + " lost " + std::to_string(l));
        }
      }
    }
    stdin_watch.join();
    laser_tcp.reset();
    if (mirror) mirror->stop();
    mirror.reset();
    screen.reset();
    machine.stop();
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "app_sim_machine: " << e.what() << "\n";
    return 1;
  }
}
