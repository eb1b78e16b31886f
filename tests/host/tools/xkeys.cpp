// Types keys into a named X window through the XTest extension, as a person
// would: xkeys WINDOW-NAME KEYSYM... (for example: xkeys "My Game" F11 3 Down);
// KEYSYM+KEYSYM is a chord held together (Alt_L+Return); KEYSYM/down presses
// a key and leaves it held, KEYSYM/up lets it go (so a caller can hold a key
// until it has seen the game read it); --quick before keys sends them without
// pauses.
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
  bool quick = false;
  for (int i = 2; i < argc; i++) {
    // "--quick": the keys after it follow each other without pauses, as a
    // fast typist's do, so several arrive in one pass of the program's loop.
    if (std::strcmp(argv[i], "--quick") == 0) {
      quick = true;
      continue;
    }
    // "Alt_L+Return" is a chord: the keys go down in order, are held, and
    // come up in reverse order.
    KeyCode codes[8];
    int n = 0;
    char word[256];
    std::snprintf(word, sizeof word, "%s", argv[i]);
    bool press = true, release = true;
    if (char *slash = std::strchr(word, '/')) {
      press = std::strcmp(slash + 1, "down") == 0;
      release = std::strcmp(slash + 1, "up") == 0;
      if (!press && !release) {
        std::fprintf(stderr, "xkeys: '%s' is neither KEY/down nor KEY/up\n", argv[i]);
        return 1;
      }
      *slash = 0;
    }
    for (char *part = std::strtok(word, "+"); part && n < 8; part = std::strtok(nullptr, "+")) {
      KeySym sym = XStringToKeysym(part);
      KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(d, sym);
      if (!code) {
        std::fprintf(stderr, "xkeys: unknown key '%s'\n", part);
        return 1;
      }
      codes[n++] = code;
    }
    for (int k = 0; press && k < n; k++) {
      XTestFakeKeyEvent(d, codes[k], True, 0);
      XSync(d, False);
      if (!quick) usleep(n > 1 ? 150000 : 100000);
    }
    if (press && release && n > 1 && !quick) usleep(300000);
    for (int k = n - 1; release && k >= 0; k--) {
      XTestFakeKeyEvent(d, codes[k], False, 0);
      XSync(d, False);
      if (!quick) usleep(n > 1 ? 150000 : 0);
    }
    if (!quick) usleep(250000);
  }
  XCloseDisplay(d);
  return 0;
}
