// Looks at the X server the way a window test needs: the mapped top-level
// windows with a given title and their size, and a close request (the
// window manager's WM_DELETE_WINDOW) sent to them.
//
//   shell_x11probe list  <title>   -> "count N" then "size W H" per window
//   shell_x11probe close <title>   -> sends the close request to each

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::string title_of(Display* d, Window w) {
  Atom net_name = XInternAtom(d, "_NET_WM_NAME", False);
  Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
  Atom type;
  int format;
  unsigned long n, after;
  unsigned char* data = nullptr;
  std::string out;
  if (XGetWindowProperty(d, w, net_name, 0, 4096, False, utf8, &type, &format, &n, &after, &data) == Success && data) {
    out.assign(reinterpret_cast<char*>(data), n);
    XFree(data);
    return out;
  }
  char* name = nullptr;
  if (XFetchName(d, w, &name) && name) {
    out = name;
    XFree(name);
  }
  return out;
}

// Top-level windows: children of the root, and (under a window manager)
// their children.
void collect(Display* d, Window w, int depth, const std::string& title, std::vector<Window>& out) {
  Window root, parent, *kids = nullptr;
  unsigned n = 0;
  if (!XQueryTree(d, w, &root, &parent, &kids, &n)) return;
  for (unsigned i = 0; i < n; ++i) {
    XWindowAttributes a;
    if (XGetWindowAttributes(d, kids[i], &a) && a.map_state == IsViewable && title_of(d, kids[i]) == title)
      out.push_back(kids[i]);
    else if (depth < 1)
      collect(d, kids[i], depth + 1, title, out);
  }
  if (kids) XFree(kids);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: shell_x11probe list|close <title>\n");
    return 2;
  }
  Display* d = XOpenDisplay(nullptr);
  if (!d) {
    std::fprintf(stderr, "cannot open the display\n");
    return 1;
  }
  std::vector<Window> found;
  collect(d, DefaultRootWindow(d), 0, argv[2], found);
  if (std::strcmp(argv[1], "list") == 0) {
    std::printf("count %zu\n", found.size());
    for (Window w : found) {
      XWindowAttributes a;
      XGetWindowAttributes(d, w, &a);
      std::printf("size %d %d\n", a.width, a.height);
    }
  } else if (std::strcmp(argv[1], "close") == 0) {
    Atom protocols = XInternAtom(d, "WM_PROTOCOLS", False);
    Atom del = XInternAtom(d, "WM_DELETE_WINDOW", False);
    for (Window w : found) {
      XEvent e{};
      e.xclient.type = ClientMessage;
      e.xclient.window = w;
      e.xclient.message_type = protocols;
      e.xclient.format = 32;
      e.xclient.data.l[0] = static_cast<long>(del);
      e.xclient.data.l[1] = CurrentTime;
      XSendEvent(d, w, False, NoEventMask, &e);
    }
    std::printf("closed %zu\n", found.size());
  } else {
    return 2;
  }
  XCloseDisplay(d);
  return 0;
}
