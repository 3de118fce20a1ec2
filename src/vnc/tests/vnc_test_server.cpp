// A small VNC server for tests, over libvncserver's server API: a known
// pattern on its screen, every pointer event printed as
// "pointer <mask> <x> <y>" on standard output. Ends on SIGTERM, closing its
// connections.
//
//   vnc_test_server --listen 127.0.0.85 [--port 5900] [--size 320x200]
//                   [--seed 0] [--password secret]
//
// For the page benchmark, lines on standard input repaint at a rate:
// "full <per second>" the whole screen, "tile <per second>" a 64x64 tile
// at (64, 64), "static" nothing. Each repaint carries its number in the
// rectangle's first pixel (red, green, blue = bits 0-7, 8-15, 16-23) and is
// printed as "sent <number> <wall clock in microseconds>"; when an update
// has been encoded and written to a client, "written <number> <wall clock>"
// follows, with the newest repaint's number (the server's own part of the
// latency).

#include <rfb/rfb.h>

#include <arpa/inet.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <string>
#include <vector>

namespace {

volatile std::sig_atomic_t running = 1;

void on_term(int) { running = 0; }

void on_pointer(int mask, int x, int y, rfbClientPtr client) {
  std::printf("pointer %d %d %d\n", mask, x, y);
  std::fflush(stdout);
  rfbDefaultPtrAddEvent(mask, x, y, client);
}

unsigned last_number = 0;

long long wall_us() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

void on_update_written(rfbClientPtr, int) {
  if (last_number == 0) return;
  std::printf("written %u %lld\n", last_number, wall_us());
  std::fflush(stdout);
}

void fill_pattern(unsigned char* fb, int width, int x0, int y0, int w, int h, int seed) {
  for (int y = y0; y < y0 + h; ++y)
    for (int x = x0; x < x0 + w; ++x) {
      unsigned char* p = &fb[(static_cast<std::size_t>(y) * width + x) * 4];
      p[0] = static_cast<unsigned char>((x * 7 + seed) & 255);
      p[1] = static_cast<unsigned char>((y * 5 + seed) & 255);
      p[2] = static_cast<unsigned char>(((x / 16 + y / 16) % 2) * 200 + seed);
      p[3] = 0;
    }
}

// The benchmark's repaint mode, read from standard input without blocking.
struct Repaint {
  bool full = false;
  double rate = 0;  // repaints a second; 0 = static
  std::string line;

  void poll_input() {
    pollfd pfd{0, POLLIN, 0};
    while (::poll(&pfd, 1, 0) > 0 && (pfd.revents & POLLIN)) {
      char buf[256];
      const ssize_t n = ::read(0, buf, sizeof buf);
      if (n <= 0) return;
      line.append(buf, static_cast<std::size_t>(n));
      for (std::size_t nl; (nl = line.find('\n')) != std::string::npos; line.erase(0, nl + 1)) {
        char mode[16] = {};
        double r = 0;
        if (std::sscanf(line.substr(0, nl).c_str(), "%15s %lf", mode, &r) >= 1) {
          full = std::strcmp(mode, "full") == 0;
          rate = std::strcmp(mode, "static") == 0 ? 0 : r;
        }
      }
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  std::string listen = "127.0.0.1", password;
  int port = 5900, width = 320, height = 200, seed = 0;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string k = argv[i], v = argv[i + 1];
    if (k == "--listen") listen = v;
    else if (k == "--port") port = std::atoi(v.c_str());
    else if (k == "--size") std::sscanf(v.c_str(), "%dx%d", &width, &height);
    else if (k == "--seed") seed = std::atoi(v.c_str());
    else if (k == "--password") password = v;
  }
  std::signal(SIGTERM, on_term);
  std::signal(SIGPIPE, SIG_IGN);
  rfbLogEnable(0);

  int fake_argc = 1;
  rfbScreenInfoPtr screen = rfbGetScreen(&fake_argc, argv, width, height, 8, 3, 4);
  if (!screen) return 1;
  // Bytes red, green, blue, unused: the pattern the tests compute too.
  std::vector<unsigned char> fb(static_cast<std::size_t>(width) * height * 4);
  fill_pattern(fb.data(), width, 0, 0, width, height, seed);
  screen->frameBuffer = reinterpret_cast<char*>(fb.data());
  screen->ptrAddEvent = on_pointer;
  screen->displayFinishedHook = on_update_written;
  screen->autoPort = FALSE;
  screen->port = port;
  screen->ipv6port = 0;  // IPv4 on the given address only
  screen->listenInterface = inet_addr(listen.c_str());
  screen->alwaysShared = TRUE;
  const char* passwords[] = {password.c_str(), nullptr};
  if (!password.empty()) {
    screen->authPasswdData = static_cast<void*>(passwords);
    screen->passwordCheck = rfbCheckPasswordByList;
  }
  // No cursor drawn into the picture: the pattern arrives as it is.
  rfbSetCursor(screen, nullptr);
  rfbInitServer(screen);
  if (screen->listenSock < 0) return 2;
  std::printf("ready\n");
  std::fflush(stdout);
  Repaint repaint;
  unsigned number = 0;
  auto next = std::chrono::steady_clock::now();
  while (running && rfbIsActive(screen)) {
    repaint.poll_input();
    const auto now = std::chrono::steady_clock::now();
    if (repaint.rate > 0 && now >= next) {
      next = now + std::chrono::microseconds(static_cast<long>(1e6 / repaint.rate));
      const int x0 = repaint.full ? 0 : std::min(64, width - 64), y0 = repaint.full ? 0 : std::min(64, height - 64);
      const int w = repaint.full ? width : 64, h = repaint.full ? height : 64;
      ++number;
      // A new pattern each time, so that no encoding can send less.
      fill_pattern(fb.data(), width, x0, y0, w, h, static_cast<int>(number));
      unsigned char* first = &fb[(static_cast<std::size_t>(y0) * width + x0) * 4];
      first[0] = static_cast<unsigned char>(number & 255);
      first[1] = static_cast<unsigned char>((number >> 8) & 255);
      first[2] = static_cast<unsigned char>((number >> 16) & 255);
      rfbMarkRectAsModified(screen, x0, y0, x0 + w, y0 + h);
      last_number = number;
      std::printf("sent %u %lld\n", number, wall_us());
      std::fflush(stdout);
    }
    rfbProcessEvents(screen, repaint.rate > 0 ? 1000 : 10000);
  }
  rfbShutdownServer(screen, TRUE);
  screen->frameBuffer = nullptr;
  rfbScreenCleanup(screen);
  return 0;
}
