// The desktop host's entry point: start-up in its fixed order, then the frame
// loop, the shutdown and the optional relaunch.
#pragma once
#include <cstdint>

struct GameDescriptor;
struct KnownRomRow;

// 0 normal end (also --help), 1 start-up failure or failed relaunch, 2 bad
// descriptor or command line, 3 when a script's "until" step timed out.
int tolvane_desktop_main(const GameDescriptor *descriptor, int argc, char **argv);

// Process-wide start-up state.
struct DesktopState {
  char launcher_title[160];
  double simulation_hz;
  const char *program_path;
  const char *program_file;  // the program's absolute path (files found beside it), or null
  const char *config_path;
  char rom_path[1024];
  KnownRomRow *accepted;
  int accepted_count;
  char own_row_name[160];
  uint8_t expected_sha256[32];
  uint32_t expected_crc32;
  bool expected_ok;
  bool mods_active;
  char mod_state_path[1100];
  int32_t widescreen_columns;
  bool widescreen_flag;
};
extern DesktopState g_desktop;
