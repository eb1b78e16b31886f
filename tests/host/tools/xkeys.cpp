// Types keys into a named X window through the XTest extension, as a person
// would: xkeys WINDOW-NAME KEYSYM... (for example: xkeys "My Game" F11 3 Down).
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

static Window find_window(Display *d, Window w, const char *name) {
  char *title = nullptr;
  if (XFetchName(d, w, &title) && title) {
    bool match = std::strcmp(title, name) == 0;
    XFree(title);
    if (match) return w;
  }
  Window root, parent, *kids = nullptr;
  unsigned n = 0;
  if (!XQueryTree(d, w, &root, &parent, &kids, &n)) return 0;
  Window found = 0;
  for (unsigned i = 0; i < n && !found; i++) found = find_window(d, kids[i], name);
  if (kids) XFree(kids);
  return found;
}

int main(int argc, char **argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: xkeys WINDOW-NAME KEYSYM...\n");
    return 2;
  }
  Display *d = XOpenDisplay(nullptr);
  if (!d) {
    std::fprintf(stderr, "xkeys: cannot open the display\n");
    return 1;
  }
  Window w = 0;
  for (int tries = 0; tries < 100 && !w; tries++) {
    w = find_window(d, DefaultRootWindow(d), argv[1]);
    if (!w) usleep(50000);
  }
  if (!w) {
    std::fprintf(stderr, "xkeys: no window named '%s'\n", argv[1]);
    return 1;
  }
  XWindowAttributes a;
  XGetWindowAttributes(d, w, &a);
  int x = 0, y = 0;
  Window child;
  XTranslateCoordinates(d, w, DefaultRootWindow(d), a.width / 2, a.height / 2, &x, &y, &child);
  XRaiseWindow(d, w);
  XTestFakeMotionEvent(d, -1, x, y, 0);
  XSetInputFocus(d, w, RevertToParent, CurrentTime);
  XSync(d, False);
  usleep(200000);
  for (int i = 2; i < argc; i++) {
    KeySym sym = XStringToKeysym(argv[i]);
    KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(d, sym);
    if (!code) {
      std::fprintf(stderr, "xkeys: unknown key '%s'\n", argv[i]);
      return 1;
    }
    XTestFakeKeyEvent(d, code, True, 0);
    XSync(d, False);
    usleep(100000);
    XTestFakeKeyEvent(d, code, False, 0);
    XSync(d, False);
    usleep(250000);
  }
  XCloseDisplay(d);
  return 0;
}
