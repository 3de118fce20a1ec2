// Writes the pixels of one X11 window (found by its exact title) as a binary
// PPM to standard output, for the screen's window test.
//   screen_x11grab <title>
#include <cstdio>

#include "x11_window.hpp"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  Display* d = XOpenDisplay(nullptr);
  if (!d) return 3;
  const Window w = qvl::window_rig::find_window(d, DefaultRootWindow(d), argv[1]);
  if (!w) return 4;
  XWindowAttributes a;
  XGetWindowAttributes(d, w, &a);
  XImage* img = XGetImage(d, w, 0, 0, static_cast<unsigned>(a.width), static_cast<unsigned>(a.height), AllPlanes, ZPixmap);
  if (!img) return 5;
  std::printf("P6\n%d %d\n255\n", a.width, a.height);
  for (int y = 0; y < a.height; ++y) {
    for (int x = 0; x < a.width; ++x) {
      const auto rgb = qvl::window_rig::rgb_at(img, x, y);
      std::fwrite(rgb.data(), 1, rgb.size(), stdout);
    }
  }
  XDestroyImage(img);
  XCloseDisplay(d);
  return 0;
}
