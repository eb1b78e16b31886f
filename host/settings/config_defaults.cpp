// The text written to a new config.ini, in the title's key layout.
#include "host/settings/config.h"

#include <cstring>

#include "exec/title.h"
#include "host/platform/host_util.h"
#include "host/platform/text.h"

// ---- Default text ---------------------------------------------------------

static const char kDefaultConfig[] =
    "[General]\n"
    "# Automatically save state on quit and reload on start\n"
    "Autosave = 0\n"
    "\n"
    "# Disable the SDL_Delay that happens each frame (slightly better\n"
    "# perf if your display is set to exactly 60hz)\n"
    "DisableFrameDelay = 0\n"
    "\n"
    "# Run-ahead: frames run ahead of the picture to cut input lag\n"
    "# (0 = off, at most 4). A key for ToggleRunAhead under [KeyMap]\n"
    "# adds one frame per press.\n"
    "RunAhead = 0\n"
    "\n"
    "[Graphics]\n"
    "# Window size (Auto or WidthxHeight)\n"
    "WindowSize = Auto\n"
    "\n"
    "# Fullscreen mode (0=windowed, 1=desktop fullscreen, 2=fullscreen w/mode change)\n"
    "Fullscreen = 0\n"
    "\n"
    "# Window scale (1=100%, 2=200%, 3=300%, etc.)\n"
    "WindowScale = 3\n"
    "\n"
    "# Use the optimized SNES PPU implementation\n"
    "NewRenderer = 1\n"
    "\n"
    "# Don't keep the aspect ratio\n"
    "IgnoreAspectRatio = 0\n"
    "\n"
    "# Remove the sprite limits per scan line\n"
    "NoSpriteLimits = 1\n"
    "\n"
    "[Sound]\n"
    "EnableAudio = 1\n"
    "# 0..100; VolumeUp / VolumeDown move it in 5% steps and show a bar.\n"
    "Volume = 100\n"
    "AudioFreq = 32000\n"
    "AudioChannels = 2\n"
    "AudioSamples = 2048\n"
    "\n"
    "[KeyMap]\n"
    "# This section is for system-level shortcuts (save/load state,\n"
    "# fullscreen, pause, etc.). The 12 SNES controller buttons live\n"
    "# in keybinds.ini next to the executable.\n"
    "Fullscreen = Alt+Return\n"
    "Reset = Ctrl+r\n"
    "Pause = Shift+p\n"
    "PauseDimmed = p\n"
    "Turbo = Tab\n"
    "WindowBigger = Ctrl+Up\n"
    "WindowSmaller = Ctrl+Down\n"
    "VolumeUp = Keypad +\n"
    "VolumeDown = Keypad -\n"
    "DisplayPerf = f\n"
    "ToggleRenderer = r\n"
    "# Rewind is on: a snapshot every 6 frames, the last 60 kept (6 s,\n"
    "# about 18.5 MB). Rewind below (or Select+R3 on a pad) opens the\n"
    "# strip: Left/Right pick a moment, Return or Space goes back to it,\n"
    "# Escape closes. TOLVANE_REWIND=0 in the environment turns it off.\n"
    "SaveStateMenu = F11\n"
    "Rewind = F12\n"
    "Load =      F1,     F2,     F3,     F4,     F5,     F6,     F7,     F8,     F9,     F10\n"
    "Save = Shift+F1,Shift+F2,Shift+F3,Shift+F4,Shift+F5,Shift+F6,Shift+F7,Shift+F8,Shift+F9,Shift+F10\n"
    "\n"
    "[GamepadMap]\n"
    "# Enable each player's gamepad slot. SDL_GameController-compatible\n"
    "# controllers (Xbox, PlayStation, Switch Pro, etc.) auto-detect\n"
    "# when plugged in. Set to false to force keyboard-only.\n"
    "EnableGamepad1 = true\n"
    "EnableGamepad2 = true\n"
    "\n"
    "# Default Xbox-layout mapping. Order matches kKeys_Controls:\n"
    "#   Up, Down, Left, Right, Select, Start, A, B, X, Y, L, R\n"
    "# Edit + restart to rebind. Shoulder = L1/Lb (top), trigger = L2.\n"
    "Controls =   DpadUp, DpadDown, DpadLeft, DpadRight, Back, Start, B, A, Y, X, Lb, Rb\n"
    "ControlsP2 = DpadUp, DpadDown, DpadLeft, DpadRight, Back, Start, B, A, Y, X, Lb, Rb\n";

// Picks the text in three steps: the title's own text if it has one, else kDefaultConfig as it
// stands, else a copy with the F7/F8 key lines swapped in. The caller never owns the result and
// must not free it. The layout flag is read on each call, so it has to be set before the text is
// asked for.
const char *default_config_text(void) {
  const GameDescriptor *d = g_host_descriptor;
  // A title's text is returned untouched, even when f7_f8_layout is set, so it has to carry the
  // right key lines itself.
  if (d && d->default_config) return d->default_config;
  if (!config_state().f7_f8_layout) return kDefaultConfig;
  // Built on the first call that needs it and kept for the rest of the run, so later calls return
  // the same pointer.
  static char *f7_f8_text;
  if (!f7_f8_text) {
    // Each "from" must equal a whole line of kDefaultConfig, spacing and newline included; if only
    // one of the two is edited, the line is silently left unswapped. The three rows belong
    // together: the menu and rewind take F7 and F8, so load slots 7 and 8 move to F11 and F12 and
    // no key is bound twice. The Save line uses Shift and needs no change.
    static const struct {
      const char *from, *to;
    } kSwaps[] = {
        {"SaveStateMenu = F11\n", "SaveStateMenu = F7\n"},
        {"Rewind = F12\n", "Rewind = F8\n"},
        {"Load =      F1,     F2,     F3,     F4,     F5,     F6,     F7,     F8,     F9,     F10\n",
         "Load = F1,F2,F3,F4,F5,F6,F11,F12,F9,F10\n"},
    };
    TextBuffer b = {};
    const char *p = kDefaultConfig;
    while (*p) {
      // Never null here, because every line of kDefaultConfig, the last one included, ends in a
      // newline. Keep it so when adding lines.
      const char *nl = strchr(p, '\n');
      size_t n = (size_t)(nl - p) + 1;
      const char *line = p;
      size_t line_len = n;
      // Compares with p, the original line, so a replacement is not swapped again. "Rewind = F12"
      // with its newline is 13 bytes and goes out as 12.
      for (const auto &s : kSwaps)
        if (strlen(s.from) == n && memcmp(p, s.from, n) == 0) line = s.to, line_len = strlen(s.to);
      text_buffer_append(&b, line, line_len);
      // Steps by the original line's length, not line_len, which may differ after a swap.
      p += n;
    }
    // Adds the terminating NUL, since the lines were appended without one.
    text_buffer_append(&b, "", 1);
    f7_f8_text = b.data;
  }
  return f7_f8_text;
}
