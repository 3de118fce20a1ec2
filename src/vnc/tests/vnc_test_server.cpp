// A small VNC server for tests, over libvncserver's server API: a known
// pattern on its screen, every pointer event printed as
// "pointer <mask> <x> <y>" on standard output. Ends on SIGTERM, closing its
// connections.
//
//   vnc_test_server --listen 127.0.0.85 [--port 5900] [--size 320x200]
//                   [--seed 0] [--password secret]

#include <rfb/rfb.h>

#include <arpa/inet.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      unsigned char* p = &fb[(static_cast<std::size_t>(y) * width + x) * 4];
      p[0] = static_cast<unsigned char>((x * 7 + seed) & 255);
      p[1] = static_cast<unsigned char>((y * 5 + seed) & 255);
      p[2] = static_cast<unsigned char>(((x / 16 + y / 16) % 2) * 200 + seed);
      p[3] = 0;
    }
  screen->frameBuffer = reinterpret_cast<char*>(fb.data());
  screen->ptrAddEvent = on_pointer;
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
  while (running && rfbIsActive(screen)) rfbProcessEvents(screen, 10000);
  rfbShutdownServer(screen, TRUE);
  screen->frameBuffer = nullptr;
  rfbScreenCleanup(screen);
  return 0;
}
