// Watches one X11 window (found by its exact title) for S seconds and prints
// a line each time something is drawn into it, as the X server saw it: the
// benchmarks' view of the application's repaints from outside.
//   x11_paints <title> <seconds> [--region X Y W H] [--grab X Y W H STEP]
// Coordinates are the window's. Prints "WINDOW <id> <width> <height>", then
// per repaint
//   PAINT <CLOCK_MONOTONIC ns> <x> <y> <w> <h> <area> [<hex>]
// (bounding box and area of what was drawn, within --region when given;
// repaints outside it are left out), where <hex> is the RGB of every STEP-th
// pixel of the --grab rectangle's every STEP-th row, read right after the
// repaint; and at the end "END <repaints>".
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>
#include <poll.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "x11_window.hpp"

namespace {

long long now_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

struct Rect {
  int x = 0, y = 0, w = 0, h = 0;
};

Rect clip(const Rect& a, const Rect& b) {
  const int x0 = std::max(a.x, b.x), y0 = std::max(a.y, b.y);
  const int x1 = std::min(a.x + a.w, b.x + b.w), y1 = std::min(a.y + a.h, b.y + b.h);
  return x1 > x0 && y1 > y0 ? Rect{x0, y0, x1 - x0, y1 - y0} : Rect{};
}

bool read_rect(int argc, char** argv, int& i, Rect& r) {
  if (i + 4 >= argc) return false;
  r = {std::atoi(argv[i + 1]), std::atoi(argv[i + 2]), std::atoi(argv[i + 3]), std::atoi(argv[i + 4])};
  i += 4;
  return r.w > 0 && r.h > 0;
}

// The sampled pixels of `g` as hex, or nothing when the window cannot be read.
std::string sample(Display* d, Window w, const Rect& g, int step) {
  XImage* img = XGetImage(d, w, g.x, g.y, static_cast<unsigned>(g.w), static_cast<unsigned>(g.h), AllPlanes, ZPixmap);
  if (!img) return "-";
  std::string out;
  char hex[8];
  for (int y = 0; y < g.h; y += step) {
    for (int x = 0; x < g.w; x += step) {
      const auto rgb = qvl::window_rig::rgb_at(img, x, y);
      std::snprintf(hex, sizeof hex, "%02x%02x%02x", rgb[0], rgb[1], rgb[2]);
      out += hex;
    }
  }
  XDestroyImage(img);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: x11_paints <title> <seconds> [--region X Y W H] [--grab X Y W H STEP]\n");
    return 2;
  }
  const double seconds = std::atof(argv[2]);
  bool have_region = false, have_grab = false;
  Rect region, grab;
  int step = 1;
  for (int i = 3; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--region" && read_rect(argc, argv, i, region)) {
      have_region = true;
    } else if (a == "--grab" && read_rect(argc, argv, i, grab) && i + 1 < argc) {
      step = std::max(1, std::atoi(argv[++i]));
      have_grab = true;
    } else {
      std::fprintf(stderr, "x11_paints: bad argument %s\n", a.c_str());
      return 2;
    }
  }
  Display* d = XOpenDisplay(nullptr);
  if (!d) return 3;
  int damage_event = 0, damage_error = 0, fixes_event = 0, fixes_error = 0;
  if (!XDamageQueryExtension(d, &damage_event, &damage_error) || !XFixesQueryExtension(d, &fixes_event, &fixes_error)) {
    std::fprintf(stderr, "x11_paints: the X server has no DAMAGE or XFIXES extension\n");
    return 3;
  }
  const Window w = qvl::window_rig::find_window(d, DefaultRootWindow(d), argv[1]);
  if (!w) return 4;
  XWindowAttributes attrs;
  XGetWindowAttributes(d, w, &attrs);
  const Rect whole{0, 0, attrs.width, attrs.height};
  if (!have_region) region = whole;
  if (have_grab) grab = clip(grab, whole);
  std::printf("WINDOW %lu %d %d\n", static_cast<unsigned long>(w), attrs.width, attrs.height);
  std::fflush(stdout);

  // One event when the window's damage stops being empty; taking the damage
  // away (below) re-arms it, so a burst of rectangles is one repaint.
  const Damage damage = XDamageCreate(d, w, XDamageReportNonEmpty);
  const XserverRegion parts = XFixesCreateRegion(d, nullptr, 0);
  // A new damage object starts with the whole window: not a repaint.
  XSync(d, False);
  XDamageSubtract(d, damage, None, None);
  XSync(d, False);
  while (XPending(d)) {
    XEvent skipped;
    XNextEvent(d, &skipped);
  }
  const long long end = now_ns() + static_cast<long long>(seconds * 1e9);
  long repaints = 0;
  pollfd pfd{ConnectionNumber(d), POLLIN, 0};
  for (;;) {
    if (!XPending(d)) {
      const long long left = end - now_ns();
      if (left <= 0) break;
      poll(&pfd, 1, static_cast<int>(std::min<long long>(left / 1000000 + 1, 1000)));
      if (!XPending(d)) continue;
    }
    XEvent e;
    XNextEvent(d, &e);
    if (e.type != damage_event + XDamageNotify) continue;
    const long long at = now_ns();
    XDamageSubtract(d, damage, None, parts);
    int n = 0;
    XRectangle* rects = XFixesFetchRegion(d, parts, &n);
    long area = 0;
    int x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;
    for (int i = 0; i < n; ++i) {
      const Rect r = clip({rects[i].x, rects[i].y, rects[i].width, rects[i].height}, region);
      if (r.w <= 0) continue;
      area += static_cast<long>(r.w) * r.h;
      x0 = std::min(x0, r.x);
      y0 = std::min(y0, r.y);
      x1 = std::max(x1, r.x + r.w);
      y1 = std::max(y1, r.y + r.h);
    }
    if (rects) XFree(rects);
    if (area == 0) continue;
    ++repaints;
    std::printf("PAINT %lld %d %d %d %d %ld", at, x0, y0, x1 - x0, y1 - y0, area);
    if (have_grab && grab.w > 0) std::printf(" %s", sample(d, w, grab, step).c_str());
    std::printf("\n");
    std::fflush(stdout);
  }
  std::printf("END %ld\n", repaints);
  XFixesDestroyRegion(d, parts);
  XDamageDestroy(d, damage);
  XCloseDisplay(d);
  return 0;
}
