// Stand-in for the key map until it lands: command rows are recognised so the
// reader accepts them, nothing is bound yet; the player count and layout flag
// are stored in the configuration's module state.
#include "host/config.h"
#include "host/keymap.h"
#include "host/text.h"

static const char *const kKeyRowNames[30] = {
    "Null",         "Controls",         "ControlsP2",      "ControlsP3",    "ControlsP4",
    "ControlsP5",   "ControlsP6",       "ControlsP7",      "ControlsP8",    "Load",
    "Save",         "Fullscreen",       "Reset",           "Pause",         "PauseDimmed",
    "Turbo",        "WindowBigger",     "WindowSmaller",   "VolumeUp",      "VolumeDown",
    "DisplayPerf",  "ToggleRenderer",   "ToggleWidescreen", "SaveStateMenu", "Rewind",
    "Screenshot",   "OpenLauncher",     "ToggleVSync",     "ToggleFrameBlend", "ToggleRunAhead",
};

int key_command_row(const char *name) {
  for (int i = 0; i < 30; i++)
    if (text_iequal(name, kKeyRowNames[i])) return i;
  return -1;
}

bool config_keymap_key(const char *key, const char *) { return key_command_row(key) >= 0; }

bool config_gamepad_map_key(const char *key, const char *) { return key_command_row(key) >= 0; }

void config_bind_default_keys(void) {}

void config_default_pad_map(void) {}

void config_set_player_count(int n) {
  g_config_state.player_count = n < 2 ? 2 : n > 8 ? 8 : n;
}

void config_use_f7_f8_layout(void) { g_config_state.f7_f8_layout = 1; }

void config_enable_launcher_hotkey(void) {}
