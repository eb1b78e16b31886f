// Code generator driver and deferred rebuild.
//
// Where this differs from the driver it stands in for, on purpose:
// - the generator and every other child get an argument vector, never a
//   command line, so a ROM path with quotes, blanks, '$' or ';' stays one
//   argument; only the pipe's write end is passed on, as standard output;
// - the deferred rebuild is a POSIX shell script,
//   "tarvik_deferred_rebuild.sh", with every value single-quoted; it keeps
//   the build's own exit status apart from the log copy (a failed build is
//   reported as failed, not hidden behind the pipe), and its display-name
//   variable is DISPLAY_NAME, since DISPLAY names the X display;
// - the relaunch starts the script with /bin/sh or the program directly,
//   by path, in a new session with its output in the rebuild log.
#include "launcher/codegen/codegen.h"

#include "core/file/file_io.h"
#include "launcher/model/launcher_records.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

// Runs the source generator for a ROM and hands the following build to a shell script that
// outlives the program. Attaching fills g_codegen with paths and settings and puts the hooks into
// the launcher's game record; the other steps read that shared state, so it has to come first.
// Generating streams the child's output line by line to the log and the progress callback, keeping
// recent error lines for the failure text. Scheduling only writes the script and sets a flag. The
// relaunch then reads the flag, starts either the script or the program from the stored path, and
// ends this process.
CodegenState g_codegen;

namespace {

// Kept outside CodegenState, so attaching again, which resets that state, does not lose the path.
char g_relaunch_path[512];

// Treats an empty string like a null one. Where the two must differ, as with funcs_h, the caller
// tests the pointer itself.
const char *or_default(const char *v, const char *fallback) { return v && *v ? v : fallback; }

// Copies what fits, ends it with a zero and returns true only if nothing was cut. With size 4,
// "abcd" leaves "abc" and returns false. Null text counts as empty, and source and target must not
// overlap.
bool copy_cut(char *out, size_t size, const char *text) {
  if (!out || size == 0) return false;
  const char *t = text ? text : "";
  size_t n = std::strlen(t), kept = n < size ? n : size - 1;
  std::memcpy(out, t, kept);
  out[kept] = 0;
  return n < size;
}

// stat follows links, so a link to a regular file passes, while a directory or a dangling link
// does not.
bool is_regular(const char *p) {
  struct stat st;
  return p && *p && stat(p, &st) == 0 && S_ISREG(st.st_mode);
}

// Inside single quotes the shell expands nothing, so only the quote itself needs care: it closes
// the string, adds an escaped quote and opens the string again. The value it's becomes 'it'\''s',
// and null becomes ''.
std::string sh_quote(const char *v) {
  std::string out = "'";
  for (const char *p = v ? v : ""; *p; p++) {
    if (*p == '\'') out += "'\\''";
    else out += *p;
  }
  return out + "'";
}

// Logging is optional: with no build directory, or when the file cannot be opened, s.log stays
// null and the run goes on without it. An open log just gets a new banner.
void open_log_with_banner(const char *what) {
  CodegenState &s = g_codegen;
  if (s.log) {
    std::fprintf(s.log, "\n==== %s ====\n", what);
    std::fflush(s.log);
    return;
  }
  if (!s.build_dir[0]) return;
  codegen_make_dirs(s.build_dir);
  if (!codegen_path_join(s.log_path, sizeof s.log_path, s.build_dir, "tolvane_rebuild.log")) return;
  // O_APPEND puts each write at the current end of the file, where the rebuild script's tee -a
  // also adds its lines. O_CLOEXEC keeps this descriptor from leaking into child programs.
  int fd = open(s.log_path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  s.log = fdopen(fd, "a");
  // fdopen takes over the descriptor only on success, so it has to be closed here on failure.
  if (!s.log) {
    close(fd);
    return;
  }
  std::fprintf(s.log, "\n==== %s ====\n", what);
  std::fflush(s.log);
}

}  // namespace

// Returns 1 once the project root and the generator script are found, even if no build tools are.
// rebuild_mode becomes 1 only when the build directory and program path fit as well. Apart from
// the log, a call that passes the first check discards all earlier state, even if it then fails.
int codegen_attach_state(const CodegenConfig *config, int *rebuild_mode) {
  if (rebuild_mode) *rebuild_mode = 0;
  if (!config || !config->target || !*config->target || !config->exe_name || !*config->exe_name) return 0;
  CodegenState &s = g_codegen;
  // Saved before the reset below, which would otherwise lose the open handle and the name that
  // belongs to it.
  FILE *log = s.log;
  char log_path[sizeof s.log_path];
  std::memcpy(log_path, s.log_path, sizeof log_path);
  s = CodegenState{};
  s.log = log;  // the log stays open for the life of the process
  std::memcpy(s.log_path, log_path, sizeof log_path);
  // Copies pointers and not the texts behind them, so strings that are read from s.config later
  // must outlive this call. The fields copied with copy_cut do not depend on the caller.
  s.config = *config;
  copy_cut(s.display_name, sizeof s.display_name, or_default(config->display_name, "Game"));
  copy_cut(s.cfg_dir, sizeof s.cfg_dir, or_default(config->cfg_dir, "tarvik"));
  copy_cut(s.out_dir, sizeof s.out_dir, or_default(config->out_dir, "src/gen"));
  // Three cases: null passes the default header, an empty string leaves --funcs-h out because
  // pass_funcs_h stays 0, and any other text is passed as given.
  if (!config->funcs_h) {
    copy_cut(s.funcs_h, sizeof s.funcs_h, "tarvik/funcs.h");
    s.pass_funcs_h = 1;
  } else if (*config->funcs_h) {
    copy_cut(s.funcs_h, sizeof s.funcs_h, config->funcs_h);
    s.pass_funcs_h = 1;
  }
  copy_cut(s.target, sizeof s.target, config->target);
  s.cfg_roots = config->cfg_roots;
  copy_cut(s.exe_dir, sizeof s.exe_dir, codegen_exe_dir());

  codegen_set_root_names(config->root_env, config->cli_script, config->marker_cfg);
  if (!codegen_find_project_root(s.project_root, sizeof s.project_root)) return 0;
  if (!codegen_path_join(s.cli_path, sizeof s.cli_path, s.project_root,
                         or_default(config->cli_script, "tolvane/tolvane_cli.py")) ||
      !is_regular(s.cli_path))
    return 0;
  char ignored[200];
  // The result is ignored because missing tools do not stop the attach; codegen_generate and
  // codegen_schedule_rebuild look for them again.
  codegen_find_build_tools(ignored, sizeof ignored);
  copy_cut(s.cmake_path, sizeof s.cmake_path, codegen_cmake_path());
  copy_cut(s.python_path, sizeof s.python_path, codegen_python_path());
  copy_cut(s.pack_dir, sizeof s.pack_dir, codegen_pack_dir());
  // Set only after the root and script checks. A return before this point leaves it 0 from the
  // reset, and generating and scheduling then refuse to run.
  s.attached = 1;

  const char *build = std::getenv(or_default(config->build_env, "TOLVANE_BUILD_DIR"));
  // A value from the environment is taken as it is, while the configured name, or "build", is
  // joined to the project root.
  bool fits = build && *build ? copy_cut(s.build_dir, sizeof s.build_dir, build)
                              : codegen_path_join(s.build_dir, sizeof s.build_dir, s.project_root,
                                                  or_default(config->build_dir_name, "build"));
  fits = fits && codegen_path_join(s.exe_path, sizeof s.exe_path, s.build_dir, config->exe_name);
  // A cut path would name some other place, so if either does not fit both are emptied. The empty
  // build_dir is what makes codegen_schedule_rebuild refuse.
  if (!fits) s.build_dir[0] = s.exe_path[0] = 0;
  // The open log follows the build directory when an attach moves it.
  char wanted[sizeof s.log_path];
  if (s.log && !(s.build_dir[0] && codegen_path_join(wanted, sizeof wanted, s.build_dir, "tolvane_rebuild.log") &&
                 std::strcmp(wanted, s.log_path) == 0)) {
    // The next open_log_with_banner opens a log in the new directory, if there is one.
    std::fclose(s.log);
    s.log = nullptr;
    s.log_path[0] = 0;
  }
  if (rebuild_mode) *rebuild_mode = fits ? 1 : 0;
  return 1;
}

// If the state cannot be set up, the game record is left untouched. Otherwise the generate and
// toolchain hooks go in at once, while the rebuild hook needs a usable build directory; without it
// the texts ask for a manual rebuild.
void codegen_attach(LauncherGame *game, const CodegenConfig *config) {
  if (!game) return;
  int rebuild = 0;
  if (!codegen_attach_state(config, &rebuild)) return;
  CodegenState &s = g_codegen;
  game->generate_enabled = 1;
  game->generate_step_label = "2. Generate C sources & rebuild";
  game->generate_busy_text = "Generating sources…";
  game->generate_hook = codegen_generate;
  game->toolchain_enabled = 1;
  game->tools_ready_hook = codegen_tools_ready;
  game->install_hook = codegen_install_toolchain;
  game->hooks_enabled = 1;
  game->update_check_hook = codegen_check_update;
  if (rebuild) {
    game->setup_action_label = "Generate & rebuild…";
    game->setup_help_text = or_default(config->help_rebuild,
                                       "Regenerates sources with the local tolvane SDK, then quits and rebuilds via a "
                                       "helper so the running program is not replaced under itself. You must legally "
                                       "own this ROM.");
    game->generate_done_text = "Sources ready — building…";
    game->rebuild_hook = codegen_schedule_rebuild;
    game->rebuild_enabled = 1;
    game->rebuild_exits = 1;
    game->rebuild_busy_text = "Scheduling rebuild…";
    game->rebuild_exit_text = "Exiting for the rebuild — a helper will finish the build…";
  } else {
    game->setup_action_label = "Generate sources…";
    game->setup_help_text = or_default(config->help_sources,
                                       "Regenerates sources with the local tolvane SDK. CMake/build dir not found — "
                                       "rebuild manually with cmake --build, then relaunch.");
    game->generate_done_text = "Sources generated. Rebuild manually, then relaunch.";
  }
  // The wizard is forced when the generated sources are missing, or asked
  // for by the setting (a value starting with '0' does not ask).
  char marker[1100];
  // A marker path too long to form counts as missing, and the short circuit keeps is_regular from
  // reading an unfinished buffer. The flags are only ever raised here, so a game that already
  // requires setup keeps doing so.
  bool forced = !codegen_path_join(marker, sizeof marker, s.project_root,
                                   or_default(config->generated_marker, "src/gen/dispatch_v2.c")) ||
                !is_regular(marker);
  if (!forced) {
    const char *force = std::getenv(or_default(config->force_env, "TOLVANE_FORCE_SETUP"));
    forced = force && *force && *force != '0';
  }
  if (forced) game->setup_forced = game->setup_required = 1;
}

void codegen_attach_wizard(LauncherGame *game, const char *title) {
  // Static because the state keeps the pointers in config after this function returns; a local
  // buffer would leave them dangling.
  static char base[256];
  char self[1100];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  // readlink adds no final zero and cuts long results silently. A result that fills all 1099 bytes
  // may be cut, so it is turned down like an error.
  if (n <= 0 || (size_t)n >= sizeof self - 1) return;
  self[n] = 0;
  const char *name = std::strrchr(self, '/');
  name = name ? name + 1 : self;
  if (!*name || !copy_cut(base, sizeof base, name)) return;
  static CodegenConfig config;
  config = CodegenConfig{};
  config.display_name = title;
  // The program's file name serves as both the build target and the executable name: /opt/game/foo
  // gives "foo" for each. The CMake target must therefore be named like the program.
  config.target = base;
  config.exe_name = base;
  config.cfg_roots = 1;
  codegen_attach(game, &config);
}

// Fills argv with borrowed pointers into g_codegen and rom, so both must stay unchanged until the
// child has started. With every option present there are 19 arguments, 20 slots with the closing
// null, which fits the 32 that codegen_run_generator passes.
int codegen_generator_argv(const char *rom, const char **argv, int max) {
  CodegenState &s = g_codegen;
  int n = 0;
  auto add = [&](const char *a) {
    // Leaves the last slot free for the null; arguments beyond that are dropped.
    if (n < max - 1) argv[n++] = a;
  };
  add(s.python_path);
  add(s.cli_path);
  add("generate");
  add("--project-root");
  add(s.project_root);
  add("--rom");
  add(rom);
  add("--cfg-dir");
  add(s.cfg_dir);
  add("--out-dir");
  add(s.out_dir);
  if (s.pass_funcs_h) {
    add("--funcs-h");
    add(s.funcs_h);
  }
  if (s.cfg_roots) add("--cfg-roots");
  if (s.config.expected_crc32 && *s.config.expected_crc32) {
    add("--expected-crc32");
    add(s.config.expected_crc32);
  }
  if (s.config.expected_sha256 && *s.config.expected_sha256) {
    add("--expected-sha256");
    add(s.config.expected_sha256);
  }
  add("--json-progress");
  argv[n] = nullptr;
  return n;
}

// Besides writing the line to stderr and the log, it scans it for trouble, and
// codegen_failure_text builds its message from what is gathered here.
void codegen_log_line(const char *line) {
  if (!line) return;
  CodegenState &s = g_codegen;
  std::fprintf(stderr, "  %s\n", line);
  if (s.log) {
    std::fprintf(s.log, "%s\n", line);
    std::fflush(s.log);
  }
  // Only the first match sets the hint; codegen_generate clears it for each run.
  if (std::strstr(line, "still dirty after 100 tries") && !s.failure_hint[0])
    copy_cut(s.failure_hint, sizeof s.failure_hint,
             "Files in this folder are dated in the future (zip from another time zone). In this folder run: find . "
             "-exec touch {} +");
  // Matching is case-sensitive, hence the three spellings of error. The loop stops at the first
  // mark found, so a line with several is stored once.
  static const char *const kMarks[] = {"error", "Error", "ERROR", "FAILED", "undefined reference", "fatal",
                                       "No such file", "ninja: build stopped"};
  for (const char *m : kMarks)
    if (std::strstr(line, m)) {
      if (s.error_count == 6) {
        std::memmove(s.error_lines[0], s.error_lines[1], sizeof s.error_lines[0] * 5);
        s.error_count = 5;
      }
      copy_cut(s.error_lines[s.error_count++], sizeof s.error_lines[0], line);
      break;
    }
}

// Sorts the generator's output. A line that does not start with '{' is plain text and goes to the
// log; the rest are JSON events, of which "phase" moves the progress display and "log" and "error"
// carry a message for both log and callback.
void codegen_progress_line(const char *line, CodegenProgressFn progress, void *user) {
  if (!line || !*line) return;
  if (line[0] != '{') {
    codegen_log_line(line);
    return;
  }
  if (!progress) return;
  char event[64];
  codegen_json_get_string(line, "event", event, sizeof event);
  if (std::strcmp(event, "phase") == 0) {
    // The callback gets a pointer into this static buffer, so the text changes with the next phase
    // event.
    static char message[4096];
    char phase[64];
    codegen_json_get_string(line, "message", message, sizeof message);
    codegen_json_get_string(line, "phase", phase, sizeof phase);
    // Stands for no known fraction and is passed on when the event has no readable number.
    float fraction = -1.0f;
    // Reads the number by hand: "pct": 0.42 gives 0.42, with blanks allowed around the colon. For
    // a value such as null, strtod consumes nothing, end stays at p + 1 and the fraction remains
    // -1. The number is not clamped.
    if (const char *p = std::strstr(line, "\"pct\"")) {
      p += 5;
      while (*p == ' ' || *p == '\t') p++;
      if (*p == ':') {
        char *end;
        double v = std::strtod(p + 1, &end);
        if (end != p + 1) fraction = (float)v;
      }
    }
    // An event without a message shows its phase name instead; with neither, the callback receives
    // null.
    if (!message[0] && phase[0]) copy_cut(message, sizeof message, phase);
    progress(user, fraction, message[0] ? message : nullptr);
  } else if (std::strcmp(event, "log") == 0 || std::strcmp(event, "error") == 0) {
    static char message[4096];
    if (codegen_json_get_string(line, "message", message, sizeof message)) {
      codegen_log_line(message);
      progress(user, -1.0f, message);
    }
  }
}

// The message gets a short form limited by its buffer, while stderr gets all the stored error
// lines, even when no message buffer was given.
void codegen_failure_text(char *message, size_t size, const char *what, int code) {
  CodegenState &s = g_codegen;
  if (message && size) {
    std::snprintf(message, size, "%s failed (exit %d).", what, code);
    // Bytes left, counting the final zero. For size 200, "tolvane generate failed (exit 2)." takes
    // 33, so 167 remain. The checks against 8 and 12 skip an addition that would hardly show any
    // text.
    auto room = [&] { return size - std::strlen(message); };
    auto append = [&](const char *fmt, const char *v) {
      size_t used = std::strlen(message);
      std::snprintf(message + used, size - used, fmt, v);
    };
    if (s.failure_hint[0] && room() > 8) append("\n%s", s.failure_hint);
    // Newest first and at most two: with six stored lines it adds number 5 and then 4, each cut to
    // 120 characters.
    for (int i = s.error_count - 1, shown = 0; i >= 0 && shown < 2 && room() > 8; i--, shown++)
      append("\n%.120s", s.error_lines[i]);
    if (s.log_path[0] && room() > 12) append("\nLog: %s", s.log_path);
  }
  std::fprintf(stderr, "tolvane-codegen: %s failed (exit %d)\n", what, code);
  if (s.failure_hint[0]) std::fprintf(stderr, "tolvane-codegen: %s\n", s.failure_hint);
  for (int i = 0; i < s.error_count; i++) std::fprintf(stderr, "tolvane-codegen:   %s\n", s.error_lines[i]);
  if (s.log_path[0]) std::fprintf(stderr, "tolvane-codegen: full log: %s\n", s.log_path);
}

namespace {

// The generator's output, cut into lines for the progress callback.
struct GeneratorLines {
  CodegenProgressFn progress;
  void *user;
  char line[1024];
  size_t len;
};

// Chunks can end in the middle of a line, so text gathers until a newline hands it on. Carriage
// returns are dropped, and a line over 1023 bytes loses its tail while the search for the newline
// goes on.
bool generator_output(void *user, const char *bytes, size_t n) {
  GeneratorLines &g = *static_cast<GeneratorLines *>(user);
  for (size_t i = 0; i < n; i++) {
    char c = bytes[i];
    if (c == '\r') continue;
    if (c == '\n') {
      g.line[g.len] = 0;
      codegen_progress_line(g.line, g.progress, g.user);
      g.len = 0;
    } else if (g.len < sizeof g.line - 1) {
      g.line[g.len++] = c;
    }
  }
  return true;
}

}  // namespace

// Returns 1 only for exit status 0. Each failure path leaves its reason in message, if the caller
// gave a buffer.
int codegen_run_generator(const char *rom, CodegenProgressFn progress, void *user, char *message, size_t size) {
  auto say = [&](const char *text) {
    if (message && size) std::snprintf(message, size, "%s", text);
    return 0;
  };
  const char *argv[32];
  codegen_generator_argv(rom, argv, 32);
  CodegenSpawn how = {g_codegen.project_root, -1, -1, 1, 0};
  GeneratorLines lines = {progress, user, {}, 0};
  unsigned long code = 1;
  if (!codegen_run_hidden(argv, &code, &how, generator_output, &lines)) return say("Failed to spawn tolvane generate.");
  // Output that ends without a newline leaves a last line here, often the error that matters, so
  // it is passed on before the status is judged.
  if (lines.len) {
    lines.line[lines.len] = 0;
    codegen_progress_line(lines.line, progress, user);
  }
  if (code == 0) return 1;
  // Status 3 has its own meaning, a ROM that failed verification, so the gathered error lines are
  // not added.
  if (code == 3) return say("ROM verification failed (wrong dump).");
  codegen_failure_text(message, size, "tolvane generate", (int)code);
  return 0;
}

int codegen_generate(const char *rom, char *out, size_t out_size, char *message, size_t size, CodegenProgressFn progress,
                     void *user) {
  auto say = [&](const char *text) {
    if (message && size) std::snprintf(message, size, "%s", text);
    return 0;
  };
  CodegenState &s = g_codegen;
  if (!s.attached) return say("Local codegen tools are not available.");
  if (!rom || !*rom) return say("No ROM selected.");
  // Looked up again because the tools may have been installed since the attach; the two paths
  // below are then refreshed for the generator call.
  if (!codegen_find_build_tools(message, size)) return 0;
  copy_cut(s.python_path, sizeof s.python_path, codegen_python_path());
  copy_cut(s.cmake_path, sizeof s.cmake_path, codegen_cmake_path());
  // Without this reset a failure would also show error lines and the hint from an earlier run.
  s.error_count = 0;
  s.failure_hint[0] = 0;
  open_log_with_banner("tolvane generate");
  std::fprintf(stderr, "tolvane-codegen: ==== %s ====\n", "tolvane generate");
  if (progress) progress(user, 0.02f, "Starting tolvane generate…");
  if (!codegen_run_generator(rom, progress, user, message, size)) return 0;
  // On success the result handed back is the ROM's own path, not a generated file.
  if (out && out_size) copy_cut(out, out_size, rom);
  if (progress) progress(user, 1.0f, "Generate complete");
  return 1;
}

// Writes a temporary file and renames it over the final name, so a half-written script never
// stands under helper_path. Call it in the process that is about to exit, because that process's
// id goes into the script.
int codegen_write_rebuild_script(char *message, size_t size) {
  CodegenState &s = g_codegen;
  if (!codegen_path_join(s.helper_path, sizeof s.helper_path, s.build_dir, "tarvik_deferred_rebuild.sh")) {
    if (message && size) std::snprintf(message, size, "Failed to form helper path.");
    return 0;
  }
  codegen_make_dirs(s.build_dir);
  std::string tmp = std::string(s.helper_path) + ".tmp";
  FILE *f = std::fopen(tmp.c_str(), "wb");
  if (!f) {
    if (message && size) std::snprintf(message, size, "Failed to write rebuild helper: %s", s.helper_path);
    return 0;
  }
  std::string text = "#!/bin/sh\n# " + std::string("rebuilding after the program exits\n");
  struct Var {
    // The null value marks PARENT_PID, which the loop below fills with this process's id; the
    // others point into g_codegen.
    const char *name, *value;
  } vars[] = {
      {"PARENT_PID", nullptr}, {"CMAKE", s.cmake_path}, {"BUILD_DIR", s.build_dir}, {"EXE", s.exe_path},
      {"ROOT", s.project_root}, {"TARGET", s.target}, {"DISPLAY_NAME", s.display_name}, {"PACK", s.pack_dir},
  };
  std::string pid = std::to_string((long)getpid());
  for (const Var &v : vars) text += std::string(v.name) + "=" + sh_quote(v.value ? v.value : pid.c_str()) + "\n";
  // The script polls once a second until this process is gone and configures only when
  // CMakeCache.txt is missing, first touching files dated in the future. In the build line, output
  // goes through tee to descriptor 3, the script's own output, while the status goes to descriptor
  // 4, which the substitution captures. A successful build therefore leaves just 0 in status,
  // whatever tee returns. Only then is the program started.
  text +=
      "LOG=\"$BUILD_DIR/tolvane_rebuild.log\"\n"
      "printf 'Waiting for %s to exit...\\n' \"$DISPLAY_NAME\"\n"
      "while kill -0 \"$PARENT_PID\" 2>/dev/null; do sleep 1; done\n"
      "if [ -n \"$PACK\" ] && [ -f \"$PACK/env.sh\" ]; then . \"$PACK/env.sh\"; fi\n"
      "cd \"$ROOT\" || exit 1\n"
      "if [ ! -f \"$BUILD_DIR/CMakeCache.txt\" ]; then\n"
      "  find . -path ./build -prune -o -type f -newermt now -exec touch {} +\n"
      "  echo Configuring...\n"
      "  if ! \"$CMAKE\" -S \"$ROOT\" -B \"$BUILD_DIR\" -G Ninja -DCMAKE_BUILD_TYPE=Release; then\n"
      "    echo\n"
      "    echo 'Configure failed. Fix the errors above, then retry.'\n"
      "    exit 1\n"
      "  fi\n"
      "fi\n"
      "echo Building...\n"
      "exec 3>&1\n"
      "# The build's own status, not that of the log copy after the pipe.\n"
      "status=$( { { \"$CMAKE\" --build \"$BUILD_DIR\" --parallel --target \"$TARGET\" 2>&1; echo $? >&4; } "
      "| tee -a \"$LOG\" >&3; } 4>&1 )\n"
      "if [ \"$status\" != 0 ]; then\n"
      "  echo\n"
      "  echo 'Build failed. Fix the errors above, then rebuild manually.'\n"
      "  exit 1\n"
      "fi\n"
      "printf 'Starting %s...\\n' \"$DISPLAY_NAME\"\n"
      "cd \"$ROOT\" && exec \"$EXE\" --launcher\n";
  bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  // fclose comes first so that it runs even after a short write; it can also report an error that
  // shows up only when the buffer is flushed.
  ok = (std::fclose(f) == 0) && ok;
  if (!ok || std::rename(tmp.c_str(), s.helper_path) != 0) {
    std::remove(tmp.c_str());
    if (message && size) std::snprintf(message, size, "Failed to write rebuild helper: %s", s.helper_path);
    return 0;
  }
  // The relaunch hands the script to /bin/sh and does not need this bit; running it by path does.
  chmod(s.helper_path, 0755);
  return 1;
}

// Nothing is built here. It makes sure of the tools, writes the script and returns its path in
// out; the build starts after codegen_relaunch has ended the process.
int codegen_schedule_rebuild(void *, char *out, size_t out_size, char *message, size_t size,
                             CodegenProgressFn progress, void *user) {
  CodegenState &s = g_codegen;
  // Cleared first, so after a failed attempt the relaunch starts the program and not an old
  // script.
  s.rebuild_scheduled = 0;
  if (!s.attached || !s.build_dir[0]) {
    if (message && size) std::snprintf(message, size, "Project tree is not available.");
    return 0;
  }
  char tools[300];
  if (!codegen_find_build_tools(tools, sizeof tools)) {
    if (progress) progress(user, 0.02f, "Toolchain missing — fetching…");
    if (!codegen_install_toolchain(1, nullptr, message, size, progress, user)) return 0;
  }
  // Refreshed after a possible install, since the script takes both values as fixed text.
  copy_cut(s.cmake_path, sizeof s.cmake_path, codegen_cmake_path());
  copy_cut(s.pack_dir, sizeof s.pack_dir, codegen_pack_dir());
  if (!s.cmake_path[0]) {
    if (message && size) std::snprintf(message, size, "CMake build environment is not available.");
    return 0;
  }
  if (progress) progress(user, 0.40f, "Scheduling rebuild after exit…");
  if (!codegen_write_rebuild_script(message, size)) return 0;
  s.rebuild_scheduled = 1;
  if (out && out_size) copy_cut(out, out_size, s.helper_path);
  if (progress) progress(user, 1.0f, "Exiting so the rebuild can finish…");
  return 1;
}

void codegen_set_relaunch_path(const char *path) { copy_cut(g_relaunch_path, sizeof g_relaunch_path, path); }

// Returns 0 when no path is set or out is too small. In the second case out holds a cut path that
// must not be used.
int codegen_relaunch_path(char *out, size_t size) {
  if (!out || size == 0 || !g_relaunch_path[0]) return 0;
  return copy_cut(out, size, g_relaunch_path) ? 1 : 0;
}

void codegen_relaunch(const char *rom) {
  char path[512];
  if (!codegen_relaunch_path(path, sizeof path)) {
    std::fprintf(stderr, "tolvane-codegen: relaunch requested but no path\n");
    std::exit(1);
  }
  if (rom && *rom) {
    // Under its own name, never through a link standing there.
    std::string line = std::string(rom) + "\n";
    file_publish("rom.cfg", line.data(), line.size(), false, nullptr);
  }
  CodegenState &s = g_codegen;
  int log_fd = s.log ? fileno(s.log) : -1;
  // The log's descriptor serves as both output and error of the script, or -1 when no log is open.
  CodegenSpawn how = {s.project_root[0] ? s.project_root : nullptr, log_fd, log_fd, 0, 1};
  int pid;
  bool started;
  if (s.rebuild_scheduled) {
    std::fprintf(stderr, "tolvane-codegen: starting deferred rebuild helper\n");
    // In this branch the stored path has to be the script's, as the shell reads it as one.
    const char *argv[] = {"/bin/sh", path, nullptr};
    started = codegen_spawn(argv, &how, &pid);
  } else {
    std::fprintf(stderr, "tolvane-codegen: relaunching %s\n", path);
    how.stdout_fd = how.stderr_fd = -1;
    const char *argv[] = {path, "--launcher", nullptr};
    // A path that is not absolute is not tried and counts as a failed start.
    started = path[0] == '/' && codegen_spawn(argv, &how, &pid);
  }
  if (!started) {
    std::fprintf(stderr, "tolvane-codegen: CreateProcess failed\n");
    std::fflush(stderr);
    _exit(1);
  }
  // _exit skips the flushing and exit handlers of a normal end, so stderr is flushed by hand. The
  // log needs nothing here, as each write to it is flushed at once.
  std::fflush(stderr);
  _exit(0);
}
