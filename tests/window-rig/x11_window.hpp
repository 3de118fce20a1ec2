#pragma once
// What the window tests' X tools share: a window found by its exact title,
// and a pixel of an image read from it as RGB.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <array>
#include <cstring>

namespace qvl::window_rig {

// The first window below `w` (itself included) whose WM_NAME is `title`, or 0.
inline Window find_window(Display* d, Window w, const char* title) {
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
    for (unsigned i = 0; i < n && !found; ++i) found = find_window(d, children[i], title);
    if (children) XFree(children);
  }
  return found;
}

// The pixel at (x, y) of a 24-bit true-colour image.
inline std::array<unsigned char, 3> rgb_at(XImage* img, int x, int y) {
  const unsigned long p = XGetPixel(img, x, y);
  return {static_cast<unsigned char>((p & img->red_mask) >> 16), static_cast<unsigned char>((p & img->green_mask) >> 8),
          static_cast<unsigned char>(p & img->blue_mask)};
}

}  // namespace qvl::window_rig
