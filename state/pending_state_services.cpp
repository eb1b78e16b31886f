// Stand-ins for the save-state, rewind and overlay services until they are
// built. Each one a user can reach says so on stderr, one line per use,
// flushed at once (the host runs with fully buffered output); none reports a
// success it did not have.
#include <cstdio>

#include "state/runahead.h"
#include "state/state.h"

static void not_built(const char *what) {
  std::fprintf(stderr, "[state] %s is not built yet\n", what);
  std::fflush(stderr);
}

void rewind_configure(bool, int, int) {}
void rewind_init() {}
void rewind_free() {}
void rewind_tick() {}
void rewind_capture_thumb(const uint32_t *, int, int) {}
int rewind_active() { return 0; }
int rewind_open() {
  not_built("rewind");
  return 0;
}
void rewind_filmstrip_loop(bool *) {}
int rewind_canvas(const uint32_t **image, int *width, int *height) {
  *image = nullptr;
  *width = *height = 0;
  return 0;
}
void rewind_close() {}

bool runahead_active() { return false; }
void runahead_from_env() {}
void runahead_set_frames(int frames) {
  if (frames > 0) not_built("run-ahead");
}
void runahead_set_capture(void (*)(void *, bool), void *) {}
int runahead_frame(uint32_t) { return 0; }
void runahead_free() {}
