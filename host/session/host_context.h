// The state the program creates once and hands down to the session: the
// input words, the pad slots, the loop's state, the two pad gestures, turbo,
// the pause, the modal requests and the parsed configuration's module state.
// Each part is written by the file that owns it (the loop by frame_loop, the
// pads and pad words by gamepad, the keyboard and command words, turbo, the
// pause and the requests by hotkeys, the configuration's state by the
// settings reader and key map); the other files read it, and ask its owner
// through a function for a change.
#pragma once

#include "host/session/frame_loop.h"
#include "host/session/gamepad.h"
#include "host/session/hotkeys.h"
#include "host/settings/config_state.h"

struct HostContext {
  HostInput input;
  PadSlot pads[8];
  FrameLoop loop;
  PadGesture rewind_gesture, launcher_gesture;
  bool turbo;   // no pacing, every 16th frame presented
  bool paused;  // no frames run; the audio device is paused
  bool requests[kRequestCount];  // overlays to open at the loop's next pass
  ConfigState config;
};

// Everything as before start-up: every pad slot free, the configuration's
// state at its start values, the rest zero.
void host_context_init(HostContext *ctx);
