// The code generator driver: the attach step's state, the generator run with
// its JSON progress lines, the failure summary and rebuild log, and the
// deferred rebuild with its relaunch.
#pragma once

#include <cstddef>
#include <cstdio>

#include "launcher/codegen/codegen_toolchain.h"

struct LauncherGame;

// The description of the game's project; null or empty texts select the
// defaults.
struct CodegenConfig {
  const char *display_name;      // "Game"
  const char *root_env;          // "TOLVANE_PROJECT_ROOT"
  const char *build_env;         // "TOLVANE_BUILD_DIR"
  const char *force_env;         // "TOLVANE_FORCE_SETUP"
  const char *cli_script;        // "tolvane/tolvane_cli.py"
  const char *marker_cfg;        // "tarvik/bank00.cfg"
  const char *cfg_dir;           // "tarvik"
  const char *out_dir;           // "src/gen"
  const char *funcs_h;           // null: "tarvik/funcs.h"; empty: left out
  const char *generated_marker;  // "src/gen/dispatch_v2.c"
  const char *build_dir_name;    // "build"
  const char *target;            // required
  const char *exe_name;          // required
  const char *expected_crc32;
  const char *expected_sha256;
  int cfg_roots;
  const char *help_rebuild;
  const char *help_sources;
};

struct CodegenState {
  CodegenConfig config;
  int attached;
  int rebuild_scheduled;
  char project_root[1024];
  char cli_path[1100];
  char python_path[512];
  char cmake_path[512];
  char build_dir[1100];
  char exe_path[1100];
  char helper_path[1100];
  char display_name[128];
  char cfg_dir[256];
  char out_dir[256];
  char funcs_h[256];
  char target[256];
  int pass_funcs_h;
  int cfg_roots;
  char exe_dir[1100];
  char pack_dir[1100];
  char log_path[1400];
  FILE *log;
  char failure_hint[240];
  char error_lines[6][200];
  int error_count;
};

extern CodegenState g_codegen;

// Fills the state from the config and finds the project tree: 1 when it is
// usable (`attached`). `rebuild_mode` (when given) tells whether a build
// directory is known. The launcher record's hooks and texts are written by
// the caller from this state.
int codegen_attach_state(const CodegenConfig *config, int *rebuild_mode);

// Offers the generator's actions to the launcher: the setup-wizard block of
// the game record, from the state codegen_attach_state fills. Nothing happens
// without a record, a config with a target and an executable name, or a
// usable project tree.
void codegen_attach(LauncherGame *game, const CodegenConfig *config);
// codegen_attach for this program: the title as display name, the
// executable's base name as target and executable.
void codegen_attach_wizard(LauncherGame *game, const char *title);

int codegen_generate(const char *rom, char *out, size_t out_size, char *message, size_t size, CodegenProgressFn progress,
                     void *user);
int codegen_schedule_rebuild(void *ignored, char *out, size_t out_size, char *message, size_t size,
                             CodegenProgressFn progress, void *user);
int codegen_run_generator(const char *rom, CodegenProgressFn progress, void *user, char *message, size_t size);
void codegen_progress_line(const char *line, CodegenProgressFn progress, void *user);
void codegen_log_line(const char *line);
void codegen_failure_text(char *message, size_t size, const char *what, int code);
int codegen_write_rebuild_script(char *message, size_t size);
// Records what codegen_relaunch starts: the rebuild script, or the program.
void codegen_set_relaunch_path(const char *path);
int codegen_relaunch_path(char *out, size_t size);
[[noreturn]] void codegen_relaunch(const char *rom);

// The generator's argument vector for a ROM, as codegen_run_generator runs
// it (texts of g_codegen and the ROM path; null-terminated); its length.
int codegen_generator_argv(const char *rom, const char **argv, int max);
