// Writes the pixels of one X11 window (found by its exact title) as a binary
// PPM to standard output, for the screen's window test.
//   screen_x11grab <title>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Walks the window tree depth first from the root, testing a window before its children, then
// dumps the first match pixel by pixel, with a distinct exit code for each checked failure, all
// returned before any output is written.
Window find(Display* d, Window w, const char* title) {
  char* name = nullptr;
  if (XFetchName(d, w, &name) && name) {
    const bool match = std::strcmp(name, title) == 0;
    XFree(name);
    if (match) return w;
  }
  Window root = 0, parent = 0, *children = nullptr;
  unsigned n = 0;
  Window found = 0;
  if (XQueryTree(d, w, &root, &parent, &children, &n)) {
    // Children come in stacking order, bottom first, so of two siblings with the same title the
    // lower one wins.
    for (unsigned i = 0; i < n && !found; ++i) found = find(d, children[i], title);
    if (children) XFree(children);
  }
  return found;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  Display* d = XOpenDisplay(nullptr);
  if (!d) return 3;
  const Window w = find(d, DefaultRootWindow(d), argv[1]);
  if (!w) return 4;
  XWindowAttributes a;
  XGetWindowAttributes(d, w, &a);
  // The server rejects this request with BadMatch unless the window is viewable and lies fully on
  // the screen.
  XImage* img = XGetImage(d, w, 0, 0, static_cast<unsigned>(a.width), static_cast<unsigned>(a.height), AllPlanes, ZPixmap);
  if (!img) return 5;
  std::printf("P6\n%d %d\n255\n", a.width, a.height);
  for (int y = 0; y < a.height; ++y) {
    for (int x = 0; x < a.width; ++x) {
      const unsigned long p = XGetPixel(img, x, y);
      // The fixed shifts need 8-bit channels with red on top: pixel 0x336699 gives 0x33, 0x66,
      // 0x99.
      const unsigned char rgb[3] = {static_cast<unsigned char>((p & img->red_mask) >> 16),
                                    static_cast<unsigned char>((p & img->green_mask) >> 8),
                                    static_cast<unsigned char>(p & img->blue_mask)};
      std::fwrite(rgb, 1, 3, stdout);
    }
  }
  XDestroyImage(img);
  XCloseDisplay(d);
  return 0;
}
