// What the session reaches of the program above it: the in-game launcher (a
// hotkey or a pad gesture opens it) and the OpenGL output (the vsync hotkey,
// the screenshot command and the dimmed pause). The program's files fill the
// record as they are linked in; an empty entry does nothing.
#pragma once
#include <cstdint>

struct HostContext;

struct SessionHooks {
  // The in-game launcher: one scripted self-test step per frame (true when
  // it opens the launcher now), and a whole session in the launcher window,
  // which may end the run.
  bool (*ingame_launcher_selftest_step)(uint32_t frame);
  void (*ingame_launcher_session)(HostContext *ctx, bool *running, const char **exit_reason);
  // The OpenGL output: the vsync mode for its next settings change, and a
  // screenshot of the next present, and the dimmed pause's picture (false
  // when the OpenGL output is not the live one).
  void (*gl_set_vsync)(int mode);
  void (*gl_request_screenshot)(void);
  bool (*gl_redraw_dimmed)(void);
};
extern SessionHooks g_session_hooks;
