// The X11 errors the game lives through.
//
// SDL's X11 driver wakes a window that waits for events (SDL_WaitEvent) by
// sending it an event over a second connection of its own, and it does so
// for every event it queues during the wait, a key press among them. The X
// server keeps the order of requests within one connection only: a wake-up
// sent as a key closes the window (Escape, or Return that plays) can reach
// the server after the window's destruction on the main connection, on a
// busy machine. The BadWindow that comes back is harmless, since an event for
// a window that is gone has no one to read it, but Xlib's default handler
// ends the process with exit 1 (when SDL closes that connection, as the
// launcher's window goes). This handler drops exactly that error, with a
// line in the log, and hands every other one to the handler it replaced.
//
// The game does not link libX11: the handler goes into the copy SDL has
// loaded, which is kept loaded from then on, so the handler and the one it
// replaced stay valid while SDL's video closes and opens again.
#include "host/platform/platform.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstring>

#include <SDL3/SDL.h>

#if __has_include(<X11/Xlib.h>)
#include <X11/Xlib.h>

namespace {

using XErrorFn = int (*)(Display *, XErrorEvent *);

constexpr unsigned char kXSendEvent = 25;  // the core protocol's SendEvent request

XErrorFn s_replaced;
void *s_x11;

int x11_error(Display *display, XErrorEvent *e) {
  if (e->error_code == BadWindow && e->request_code == kXSendEvent) {
    fprintf(stderr, "[host] X11: an event for window 0x%lx was dropped: the window had already closed\n",
            (unsigned long)e->resourceid);
    fflush(stderr);
    return 0;
  }
  return s_replaced ? s_replaced(display, e) : 0;
}

}  // namespace

void platform_x11_guard_errors(void) {
  const char *driver = SDL_GetCurrentVideoDriver();
  if (!driver || strcmp(driver, "x11") != 0) return;
  if (!s_x11) s_x11 = dlopen("libX11.so.6", RTLD_NOW | RTLD_NOLOAD);
  if (!s_x11) return;
  XErrorFn (*set_handler)(XErrorFn) = reinterpret_cast<XErrorFn (*)(XErrorFn)>(dlsym(s_x11, "XSetErrorHandler"));
  if (!set_handler) return;
  XErrorFn old = set_handler(x11_error);
  if (old != x11_error) s_replaced = old;
}

#else

void platform_x11_guard_errors(void) {}

#endif
