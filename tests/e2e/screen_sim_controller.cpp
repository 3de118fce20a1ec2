// The simulated TOSK controller as a process of its own, for the screen's
// window test and benchmark: streams ffmpeg's test pattern and reports every
// touch it receives on standard output.
//
//   screen_sim_controller --address 127.0.0.N [--port P] [--width W] [--height H]
//                         [--fps F] [--seconds S] [--loops L] [--work DIR]
//                         [--slices N] [--bframes B]
//
// Prints "READY <address:port>" once it listens, then one line per received
// touch, "TOUCH <down|move|up> <seq> <x> <y>", and "HELLO <n>" per new Hello.
// Ends when its standard input closes.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>
#include <variant>

#include "sim/tosk_controller.hpp"
#include "sim/tosk_controller_stream.hpp"
#include "sim_args.hpp"

namespace {

using qvl::e2e::arg;

}  // namespace

int main(int argc, char** argv) {
  using namespace qvl;
  try {
    const sim::H264Options h = e2e::h264_options(argc, argv, {.width = 1080, .height = 1920, .fps = 30, .seconds = 4});
    const std::filesystem::path work = arg(argc, argv, "--work", std::filesystem::temp_directory_path().string());
    const auto file = work / ("screen-" + std::to_string(h.width) + "x" + std::to_string(h.height) + "-" +
                              std::to_string(h.fps) + "-s" + std::to_string(h.slices) + "-b" +
                              std::to_string(h.bframes) + ".h264");
    std::string error;
    auto bytes = sim::make_h264_bytes(file, h, error);
    if (!bytes) {
      std::cerr << error << "\n";
      return 2;
    }

    sim::ToskControllerOptions o;
    o.address = arg(argc, argv, "--address", "127.0.0.1");
    o.port = static_cast<std::uint16_t>(std::stoul(arg(argc, argv, "--port", "0")));
    o.width = h.width;
    o.height = h.height;
    o.fps = h.fps;
    o.loops = static_cast<unsigned>(std::stoul(arg(argc, argv, "--loops", "1000")));
    o.stream = sim::split_annex_b(*bytes);
    sim::ToskController controller(o);
    std::cout << "READY " << controller.address_text() << std::endl;

    std::atomic<bool> done{false};
    std::thread stdin_watch([&] {
      std::string line;
      while (std::getline(std::cin, line)) {
      }
      done = true;
    });

    std::size_t seen = 0;
    std::size_t hellos = 0;
    while (!done) {
      controller.wait_received([&](const auto& all) { return all.size() > seen; }, std::chrono::milliseconds(100));
      auto all = controller.received();
      for (; seen < all.size(); ++seen) {
        const auto& m = all[seen].message;
        if (!m) continue;
        if (auto* d = std::get_if<tosk::TouchDown>(&*m)) {
          std::cout << "TOUCH down " << d->seq << " " << d->x << " " << d->y << std::endl;
        } else if (auto* mv = std::get_if<tosk::TouchMove>(&*m)) {
          std::cout << "TOUCH move " << mv->seq << " " << mv->x << " " << mv->y << std::endl;
        } else if (auto* u = std::get_if<tosk::TouchUp>(&*m)) {
          std::cout << "TOUCH up " << u->seq << " " << u->x << " " << u->y << std::endl;
        }
      }
      if (controller.hellos_answered() != hellos) {
        hellos = controller.hellos_answered();
        std::cout << "HELLO " << hellos << std::endl;
      }
    }
    stdin_watch.join();
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "screen_sim_controller: " << e.what() << "\n";
    return 1;
  }
}
