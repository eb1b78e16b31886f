// Command line, working directory and ROM choice.
#include "host/settings/cmdline.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "core/file/file_io.h"
#include "diag/host_log.h"
#include "exec/coverage_overrides.h"
#include "exec/title.h"
#include "host/platform/host_util.h"
#include "host/platform/platform.h"
#include "host/platform/text.h"
#include "host/settings/config.h"
#include "host/settings/rom_identity.h"

// Takes the program from its raw arguments to a working directory and a ROM path.
// host_handle_command_line takes the known options out of argv and refuses unknown ones;
// host_anchor_working_dir then moves to the executable's folder or to a nearby one with a
// config.ini; host_choose_rom settles the ROM from an argument, rom.cfg or a dialog. Paths from
// the command line are made absolute during parsing, since the later change of directory would
// give relative ones another meaning. A ROM check leaves the file's bytes in g_checked_rom, and
// host_take_checked_rom hands them over once.
const char *const kRomSearchFolders[6] = {"",
                                          "../",
                                          "../../",
                                          "roms para recompilar/",
                                          "../roms para recompilar/",
                                          "../../roms para recompilar/"};

// ---- Command line -----------------------------------------------------------

static const struct {
  // help2 is a second line of text, or null when one line is enough.
  const char *option, *help1, *help2;
} kUsage[] = {
    {"<rom>", "ROM to run. Optional: the launcher or a", "cached rom.cfg supplies one otherwise."},
    {"--rom <path>", "the same thing under a flag, for callers", "that build a command line programmatically."},
    {"--no-launcher", "boot straight into the game.", nullptr},
    {"--launcher", "force the launcher even with a ROM given.", nullptr},
    {"--config <path>", "use this config.ini instead of anchoring to", "the executable's directory."},
    {"--expose-coverage-mod", "show the optional Coverage Capture mod.", nullptr},
    {"--coverage-capture=on|off", "override capture for this run.", nullptr},
    {"--paused", "start paused.", nullptr},
    {"--script <path>", "run an input script.", nullptr},
    {"--framedump <dir>", "write frames to this directory.", nullptr},
    {"--resume-state <path>", "load this save state before the first frame;",
     "only the restart's own resume.sav is then removed."},
    {"--help, -h", "this message.", nullptr},
};

void host_print_usage_to(FILE *out, const char *program, const char *extra) {
  if (!program || !*program) program = "<game>";
  fprintf(out, "usage: %s [options] [<rom>]\n\n", program);
  for (const auto &u : kUsage) {
    // Help text starts at column 24, two blanks plus a field of 22. An option of 22 characters or
    // more, such as "--coverage-capture=on|off" with 25, is followed by one blank instead.
    if (strlen(u.option) < 22)
      fprintf(out, "  %-22s%s\n", u.option, u.help1);
    else
      fprintf(out, "  %s %s\n", u.option, u.help1);
    if (u.help2) fprintf(out, "%24s%s\n", "", u.help2);
  }
  if (extra && *extra) fputs(extra, out);
}

void host_print_usage(const char *program, const char *extra) { host_print_usage_to(stderr, program, extra); }

// Meant for the words host_parse_args left over: a known option still in argv would be refused
// too. A lone "-" passes, as do words without a dash.
int host_reject_unknown_args(int argc, char **argv, const char *program, const char *extra) {
  for (int i = 1; i < argc; i++) {
    const char *a = argv[i];
    if (a && a[0] == '-' && a[1]) {
      fprintf(stderr, "unknown option: %s\n\n", a);
      host_print_usage(program, extra);
      return 0;
    }
  }
  return 1;
}

// Words it understands are taken out of argv and the others move down in their order, in the
// caller's own array. Returns 0 after a mistake, which it has already printed; *argc is not
// updated then, though argv may have been partly rearranged.
int host_parse_args(int *argc, char ***argv, HostOptions *o) {
  if (!argc || !argv || !o || !*argv) return 0;
  memset(o, 0, sizeof *o);
  // -1 means the option was not given, which differs from 0 for "off".
  o->coverage_capture = -1;
  char **av = *argv;
  int ac = *argc;
  const char *program = ac > 0 && av[0] ? av[0] : "<game>";

  const char *rom_flag = nullptr, *positional = nullptr;
  // Matched by index with kValueOptions below: a new option needs its entry at the same place in
  // both, and the counts of 5 must grow with them.
  const char **value_slots[5] = {&rom_flag, &o->config, &o->script, &o->framedump, &o->resume_state};
  static const char *const kValueOptions[5] = {"--rom", "--config", "--script", "--framedump", "--resume-state"};
  // Starts at 1 because the program name keeps its place.
  int kept = 1;
  for (int i = 1; i < ac; i++) {
    const char *a = av[i];
    if (!a) continue;
    if (strcmp(a, "--help") == 0 || strcmp(a, "-h") == 0) {
      o->help = 1;
      continue;
    }
    if (strcmp(a, "--no-launcher") == 0) { o->no_launcher = 1; continue; }
    if (strcmp(a, "--launcher") == 0) { o->launcher = 1; continue; }
    if (strcmp(a, "--paused") == 0) { o->paused = 1; continue; }
    if (strcmp(a, "--expose-coverage-mod") == 0) { o->expose_coverage_mod = 1; continue; }
    if (const char *v = text_has_prefix(a, "--coverage-capture=")) {
      if (strcmp(v, "on") == 0) {
        o->coverage_capture = 1;
      } else if (strcmp(v, "off") == 0) {
        o->coverage_capture = 0;
      } else {
        fprintf(stderr, "--coverage-capture requires on or off\n");
        return 0;
      }
      continue;
    }
    int value_option = -1;
    for (int k = 0; k < 5; k++)
      if (strcmp(a, kValueOptions[k]) == 0) value_option = k;
    if (value_option >= 0) {
      // The next word is the value whatever it begins with, so a path starting with a dash can be
      // given.
      if (i + 1 >= ac || !av[i + 1]) {
        fprintf(stderr, "%s requires a path\n\n", a);
        host_print_usage(program, nullptr);
        return 0;
      }
      *value_slots[value_option] = av[++i];
      continue;
    }
    // The first bare word is taken as the ROM; a second one stays in argv for the caller.
    if (!positional && a[0] && a[0] != '-') {
      positional = a;
      continue;
    }
    av[kept++] = av[i];
  }
  // Restores the closing null that argv must have after the words moved down.
  av[kept] = nullptr;
  *argc = kept;

  // Help wins over the conflict check below, but a bad --coverage-capture or a missing path has
  // already failed in the loop. Paths are left as typed and no coverage override is set.
  if (o->help) return 1;
  if (o->launcher && o->no_launcher) {
    fprintf(stderr, "--launcher and --no-launcher are mutually exclusive\n\n");
    host_print_usage(program, nullptr);
    return 0;
  }
  // Naming the same path both ways is no conflict and gives no note.
  if (rom_flag && positional && strcmp(rom_flag, positional) != 0)
    fprintf(stderr, "note: --rom %s overrides the positional ROM %s\n", rom_flag, positional);
  o->rom = rom_flag ? rom_flag : positional;

  // A resolved path lives in o->paths and the field points into it, so the options must outlive
  // their users, and a plain copy of the struct still points into the first one. A path that
  // cannot be resolved stays as typed.
  const char **fields[5] = {&o->rom, &o->config, &o->script, &o->framedump, &o->resume_state};
  for (int k = 0; k < 5; k++)
    if (*fields[k] && host_full_path(*fields[k], o->paths[k], sizeof o->paths[k])) *fields[k] = o->paths[k];

  coverage_set_overrides(o->expose_coverage_mod, -1, o->coverage_capture);
  return 1;
}

// Returns -1 to go on, or the exit code to end with: 0 after the help, 2 after a mistake. On -1
// the program name has been stepped over, so *argv starts at the first word left.
int host_handle_command_line(int *argc, char ***argv, HostOptions *options) {
  // Read before parsing, and guarded, because argc or argv may be null here; host_parse_args is
  // what refuses that.
  const char *program = argc && argv && *argv && *argc > 0 ? (*argv)[0] : nullptr;
  if (!host_parse_args(argc, argv, options)) return 2;
  if (options->help) {
    // Asked for, the usage is the program's output; after a mistake it
    // goes to stderr with the error.
    host_print_usage_to(stdout, program, nullptr);
    fflush(stdout);
    return 0;
  }
  if (!host_reject_unknown_args(*argc, *argv, program, nullptr)) return 2;
  if (*argc > 0) {
    (*argv)++;
    (*argc)--;
  }
  return -1;
}

// ---- Executable directory -----------------------------------------------------

int host_module_path(char *out, size_t size) {
  if (!out || size < 2) return 0;
  return platform_module_path(out, size) > 0;
}

static bool host_is_separator(char c) { return c == '/' || c == '\\'; }

// The result ends in a separator, so a file name can be appended directly: "/opt/game/run" gives
// "/opt/game/". When the path is unknown or does not fit, the result is "./", which the callers
// take as "folder not known".
void host_exe_dir(char *buffer, size_t size) {
  if (!buffer || !size) return;
  char module[1024];
  size_t n = platform_module_path(module, sizeof module);
  size_t last = 0;
  bool found = false;
  for (size_t i = 0; i < n; i++)
    if (host_is_separator(module[i])) last = i, found = true;
  // last + 1 characters are copied, so the strict comparison leaves room for the closing null.
  if (n >= 1 && found && last + 1 < size) {
    memcpy(buffer, module, last + 1);
    buffer[last + 1] = 0;
    return;
  }
  snprintf(buffer, size, "./");
}

// Recognizes the "./" that host_exe_dir falls back to. A path such as "../x" does not match.
static bool host_dir_is_relative(const char *dir) {
  return dir[0] == '.' && (dir[1] == 0 || host_is_separator(dir[1]));
}

// Resolves into a local buffer first, so out is untouched on failure and callers can keep what
// they had. Neither the resolved path nor its closing null is ever cut off: if they do not fit,
// the result is 0.
int host_full_path(const char *path, char *out, size_t size) {
  if (!path || !*path || !out) return 0;
  char full[1024];
  if (!platform_full_path(path, full, sizeof full)) return 0;
  size_t n = strlen(full);
  if (n + 1 > size) return 0;
  memcpy(out, full, n + 1);
  return 1;
}

// Returns 1 only for a full path. A bare name was found by the shell through its search path, so
// resolving it against the current directory could name another file; it is copied as typed with
// 0.
int host_program_file(const char *argv0, char *out, size_t size) {
  if (!out || !size) return 0;
  out[0] = 0;
  if (!argv0) return 0;
  bool has_dir = false;
  for (const char *p = argv0; *p; p++) has_dir |= host_is_separator(*p);
  if (has_dir && host_full_path(argv0, out, size)) return 1;
  // A name that does not fit leaves out empty, not shortened.
  if ((size_t)snprintf(out, size, "%s", argv0) >= size) out[0] = 0;
  return 0;
}

int host_exe_base_name(char *out, size_t size) {
  char module[1024];
  if (!out || !size || !platform_module_path(module, sizeof module)) return 0;
  const char *name = module;
  for (const char *p = module; *p; p++)
    if (host_is_separator(*p)) name = p + 1;
  size_t n = strlen(name);
  // The ending is dropped in either case, so "demo.EXE" gives "demo"; a file named just ".exe"
  // keeps its name, as nothing would be left.
  if (n > 4 && text_iequal(name + n - 4, ".exe")) n -= 4;
  if (n == 0 || n + 1 > size) return 0;
  memcpy(out, name, n);
  out[n] = 0;
  return 1;
}

// Returns 0 when the executable's folder is not known, so that each caller picks its own fallback.
// In that case out is not written; a result that is too long leaves it empty.
int host_exe_relative_path(const char *name, char *out, size_t size) {
  if (!name || !out || !size) return 0;
  char dir[1024];
  host_exe_dir(dir, sizeof dir);
  if (host_dir_is_relative(dir)) return 0;
  if ((size_t)snprintf(out, size, "%s%s", dir, name) >= size) {
    out[0] = 0;
    return 0;
  }
  return 1;
}

// ---- Anchoring -----------------------------------------------------------------

int host_anchor_to_exe_dir(void) {
  char dir[1024];
  host_exe_dir(dir, sizeof dir);
  if (host_dir_is_relative(dir)) return 0;
  char probe[1024];
  bool writable;
  if ((size_t)snprintf(probe, sizeof probe, "%s%s", dir, kFolderLockName) < sizeof probe &&
      platform_folder_lock_held(probe)) {
    // A running copy's folder gets no probe: the system is asked instead, and
    // the lock start-up takes next ends this copy there.
    writable = faccessat(AT_FDCWD, dir, W_OK | X_OK, AT_EACCESS) == 0;
  } else {
    // The probe never follows a symlink and never opens an existing file, so
    // a name planted in a shared directory cannot be truncated or removed.
    writable = (size_t)snprintf(probe, sizeof probe, "%s.tolvane_write_probe", dir) < sizeof probe &&
               platform_write_probe(probe);
    // EEXIST only says that the name is taken, perhaps by a probe left behind, and nothing about
    // the folder, so a second name with the process number is tried. The test relies on errno
    // still being the probe's.
    if (!writable && errno == EEXIST) {
      writable = (size_t)snprintf(probe, sizeof probe, "%s.tolvane_write_probe.%ld", dir, (long)getpid()) <
                     sizeof probe &&
                 platform_write_probe(probe);
    }
  }
  if (!writable) {
    fprintf(stderr,
            "[Launcher] Executable directory '%s' is not writable; config and saves stay in the current directory.\n",
            dir);
    return 0;
  }
  if (!platform_chdir(dir)) {
    fprintf(stderr, "[Launcher] Could not change directory to '%s'.\n", dir);
    return 0;
  }
  fprintf(stderr, "[Launcher] Config/saves anchored to '%s'.\n", dir);
  return 1;
}

// Creates path with the default configuration; never replaces an existing file.
static bool host_create_default_config(const char *path) {
  // lstat sees a link itself, so a link whose target is gone also counts as an existing file.
  struct stat st;
  if (lstat(path, &st) == 0) return false;
  const char *text = default_config_text();
  return file_publish(path, text, strlen(text), false, nullptr) != 0;
}

// Tries the executable's folder first. If that is declined, it looks for config.ini in the current
// directory and the two above it, and stays where it is when none has one. After that, a missing
// config.ini is created from the defaults.
void host_anchor_working_dir(const char *program_path) {
  int anchored = host_anchor_to_exe_dir();
  char cwd[4064];
  if (!anchored && platform_get_cwd(cwd, sizeof cwd)) {
    char dir[4064];
    snprintf(dir, sizeof dir, "%s", cwd);
    // From "/a/b/c" the three rounds try "/a/b/c", "/a/b" and "/a".
    for (int level = 0; level < 3; level++) {
      char cfg[4096];
      snprintf(cfg, sizeof cfg, "%s/config.ini", dir);
      if (platform_file_readable(cfg)) {
        // Level 0 is the current directory itself, so there is nothing to change to.
        if (level > 0) {
          printf("Found config.ini in %s\n", dir);
          platform_chdir(dir);
        }
        break;
      }
      // The parent is the text before the last separator; the root has none.
      if (strcmp(dir, "/") == 0) break;
      char *sep = nullptr;
      for (char *p = dir; *p; p++)
        if (host_is_separator(*p)) sep = p;
      if (!sep) break;
      // The separator of the root must stay: "/games" becomes "/", where cutting at it would leave
      // an empty path.
      if (sep == dir)
        sep[1] = 0;
      else
        *sep = 0;
    }
  }

  // Nothing is made in a folder another running copy holds: the lock
  // start-up takes next ends this copy there.
  if (!platform_file_readable("config.ini") && !platform_folder_lock_held(kFolderLockName)) {
    if (host_create_default_config("config.ini")) {
      printf("[config.ini] Generated config.ini in the anchored directory\n");
    } else {
      // Second choice when the working directory cannot take the file: the folder part of the
      // program path as it was given. A bare program name has none, and then no file is made.
      const char *end = nullptr;
      if (program_path)
        for (const char *p = program_path; *p; p++)
          if (host_is_separator(*p)) end = p;
      // The limit matches pdir with its closing null, so the folder is copied whole. A program
      // directly under the root is left out, as its folder part would be empty.
      if (end && end > program_path && (size_t)(end - program_path) < 1012) {
        char pdir[1012], target[1040];
        snprintf(pdir, sizeof pdir, "%.*s", (int)(end - program_path), program_path);
        snprintf(target, sizeof target, "%s/%s", pdir, kFolderLockName);
        bool held = platform_folder_lock_held(target);
        snprintf(target, sizeof target, "%s/config.ini", pdir);
        if (held) {
          fprintf(stderr, "Warning: %s is another running copy's folder; config.ini is not written there\n", pdir);
        } else if (host_create_default_config(target)) {
          printf("[config.ini] Generated %s\n", target);
          // Moves only after the file was created there, so that config.ini and the working
          // directory stay together.
          if (!platform_chdir(pdir)) fprintf(stderr, "Warning: could not chdir to %s\n", pdir);
        } else {
          fprintf(stderr, "Warning: could not write default config.ini to %s\n", target);
        }
      }
    }
  }
  fflush(stdout);

  char now[4064];
  host_log("config dir anchored: %s (exe-dir anchor: %s)", platform_get_cwd(now, sizeof now) ? now : "(unknown)",
           anchored ? "ok" : "declined");
}

// ---- rom.cfg and the ROM search ------------------------------------------------

// When this run started: a temporary file older than that is no write in
// progress of this run.
static const struct timespec s_run_started = [] {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return ts;
}();

// The folder part of `path` into out ("." when it has none).
static void folder_of(const char *path, char *out, size_t size) {
  const char *slash = strrchr(path, '/');
  if (!slash) snprintf(out, size, ".");
  else if (slash == path) snprintf(out, size, "/");
  else snprintf(out, size, "%.*s", (int)(slash - path), path);
}

// Goes through the executable's folder, the current directory and the config file's folder, each
// real folder once, and returns how many files were removed. config_path may be null or empty.
int host_remove_stale_temporaries(const char *config_path) {
  static const char *const kNames[] = {"rom.cfg", "config.ini", "keybinds.ini", nullptr};
  char dirs[3][1024] = {};
  char exe[512];
  if (host_exe_relative_path("rom.cfg", exe, sizeof exe)) folder_of(exe, dirs[0], sizeof dirs[0]);
  snprintf(dirs[1], sizeof dirs[1], ".");
  if (config_path && config_path[0]) folder_of(config_path, dirs[2], sizeof dirs[2]);
  // realpath may write up to PATH_MAX bytes, 4096 on Linux, so these entries must not be made
  // smaller.
  char seen[3][4096] = {};
  int total = 0;
  for (int i = 0; i < 3; i++) {
    if (!dirs[i][0]) continue;
    // Resolved so that two spellings of one folder, such as "." and its full path, compare equal.
    // If that fails, the text is compared as it stands.
    if (!realpath(dirs[i], seen[i])) snprintf(seen[i], sizeof seen[i], "%s", dirs[i]);
    bool again = false;
    for (int j = 0; j < i; j++) again = again || strcmp(seen[j], seen[i]) == 0;
    if (again) continue;
    int n = file_remove_stale_temporaries_of(dirs[i], kNames, s_run_started);
    if (n > 0) {
      printf("*** Removed %d temporary file%s that interrupted writes left in %s\n", n, n == 1 ? "" : "s", seen[i]);
      fflush(stdout);
    }
    total += n;
  }
  return total;
}

// Reading and writing both get the name here, so they agree on the file: next to the executable,
// or in the current directory when that folder is not known or the path is too long.
static void host_rom_cfg_path(char out[512]) {
  if (!host_exe_relative_path("rom.cfg", out, 512)) snprintf(out, 512, "rom.cfg");
}

int host_read_rom_cfg(char *out, size_t size) {
  if (!out || !size) return 0;
  out[0] = 0;
  char path[512];
  host_rom_cfg_path(path);
  FILE *f = file_fopen_regular(path, nullptr);
  if (!f) return 0;
  // Only the first line counts. fgets takes an int, so a larger size is held to 0x7FFFFFFF.
  if (!fgets(out, (int)(size > 0x7FFFFFFF ? 0x7FFFFFFF : size), f)) out[0] = 0;
  fclose(f);
  // Both line-end characters are stripped, so a file saved with CR LF gives the same path as one
  // with LF.
  size_t n = strlen(out);
  while (n && (out[n - 1] == '\r' || out[n - 1] == '\n')) out[--n] = 0;
  return n > 0;
}

// Returns 1 also when the file already holds this path and nothing was written.
int host_write_rom_cfg(const char *rom_path) {
  if (!rom_path || !*rom_path) return 0;
  char path[512];
  host_rom_cfg_path(path);
  std::string line(rom_path);
  line += '\n';
  // Written only when it changes, under its own name: a link standing there
  // is replaced by the file, never followed to whatever it names, and a
  // failed write keeps the last ROM.
  std::string old;
  // The limit is one byte more than the wanted line, so a longer file that merely begins with it
  // cannot compare equal.
  if (file_read_regular(path, line.size() + 1, &old, nullptr) == 0 && old == line) return 1;
  std::string message;
  int ok = file_publish(path, line.data(), line.size(), false, &message);
  if (!message.empty()) fprintf(stderr, "%s\n", message.c_str());
  return ok;
}

int host_file_exists(const char *path) { return platform_file_readable(path); }

int host_rom_open_dialog(char *out, size_t size) { return platform_open_rom_dialog(out, size); }

// Full form of a found relative path, or the path itself when that fails.
static int host_found(const char *path, char *out, size_t size) {
  if (!host_full_path(path, out, size)) snprintf(out, size, "%s", path);
  return 1;
}

// Tries the title's file name and then its other endings; each name is looked for next to the
// executable first and then in the search folders. The first readable file wins, and its content
// is not checked here. With nothing found, out is empty and the result 0.
int locate_rom(char *out, size_t size) {
  const GameDescriptor *d = g_host_descriptor;
  if (!d || !d->rom_file_name || !*d->rom_file_name || !out || !size) return 0;
  // One place for the title's own name and three for the endings in kExt; a longer kExt needs more
  // room here.
  char names[4][512];
  int count = 0;
  snprintf(names[count++], sizeof names[0], "%s", d->rom_file_name);
  const char *dot = strrchr(d->rom_file_name, '.');
  if (dot) {
    static const char *const kExt[3] = {".smc", ".sfc", ".SMC"};
    for (const char *ext : kExt)
      snprintf(names[count++], sizeof names[0], "%.*s%s", (int)(dot - d->rom_file_name), d->rom_file_name, ext);
  }
  // A name is tried in every folder before the next one, so the title's exact name in a far folder
  // beats another ending in a near one.
  for (int i = 0; i < count; i++) {
    char path[2600];
    if (host_exe_relative_path(names[i], path, sizeof path) && host_file_exists(path)) {
      snprintf(out, size, "%s", path);
      return 1;
    }
    for (const char *prefix : kRomSearchFolders) {
      snprintf(path, sizeof path, "%s%s", prefix, names[i]);
      if (host_file_exists(path)) return host_found(path, out, size);
    }
  }
  // Generic names come last, so a file with the title's own name is preferred wherever it was
  // found.
  static const char *const kGeneric[] = {"rom.sfc", "rom.smc", "../rom.sfc", "../rom.smc"};
  for (const char *g : kGeneric)
    if (host_file_exists(g)) return host_found(g, out, size);
  out[0] = 0;
  return 0;
}

// ---- ROM choice ------------------------------------------------------------------

// The candidate the last check read, kept for the start-up: it loads these
// bytes under this digest instead of reading and hashing the file again.
static RomCheckedFile g_checked_rom;
// The path g_checked_rom was read from, compared as text: another spelling of the same file does
// not match.
static char g_checked_path[1024];

static void host_drop_checked_rom() {
  free(g_checked_rom.data);
  memset(&g_checked_rom, 0, sizeof g_checked_rom);
  g_checked_path[0] = 0;
}

// Ownership of the bytes passes to the caller on 1. The kept copy is given up in either case, so
// asking with another path also discards it and a second call finds nothing.
int host_take_checked_rom(const char *path, RomCheckedFile *out) {
  bool same = g_checked_rom.data && path && strcmp(path, g_checked_path) == 0;
  if (same && out) {
    *out = g_checked_rom;
    // Cleared before the drop below, which would otherwise free the bytes the caller now owns.
    g_checked_rom.data = nullptr;
  }
  host_drop_checked_rom();
  return same && out;
}

// The command-line ROM's warning, for the note on screen at start.
static int g_rom_warning;
static char g_rom_warning_name[256];

// 0 means no warning, 1 an unverified ROM, 2 one that looks cut short. The name points into a
// static buffer that the next check overwrites.
int host_rom_start_warning(const char **name) {
  if (name) *name = g_rom_warning_name;
  return g_rom_warning;
}

// Returns 1 to use the file and 0 to refuse it. With a context, a file from the command line is
// used whatever the verdict, with a warning; one from rom.cfg or the dialog must have verdict 0.
// Without a context nothing is checked and the file is used.
int host_rom_candidate_check(const char *path, int from_command_line, const RomChoiceContext *ctx) {
  g_rom_warning = 0;
  g_rom_warning_name[0] = 0;
  if (!ctx) return 1;
  const char *title = ctx->title && *ctx->title ? ctx->title : "This game";
  char message[1536];
  // The bytes of an earlier candidate are freed first, as the call below fills the same record.
  host_drop_checked_rom();
  int verdict = rom_identify_file_kept(path, ctx->rows, ctx->row_count, ctx->expected_sha256, title, ctx->hint,
                                       nullptr, message, sizeof message, &g_checked_rom);
  // A copy cut short is said as such: its digest alone reads like any other
  // unknown dump.
  char cut[256] = "";
  if (verdict != 0 && g_checked_rom.data) rom_cut_short_text(g_checked_rom.data, g_checked_rom.size, cut, sizeof cut);
  if (cut[0]) text_appendf(message, sizeof message, " %s", cut);
  // Bytes whose path does not fit in g_checked_path could not be matched later, so they are
  // dropped at once.
  if (g_checked_rom.data) {
    if (path && strlen(path) < sizeof g_checked_path) snprintf(g_checked_path, sizeof g_checked_path, "%s", path);
    else host_drop_checked_rom();
  }
  if (verdict == 0) return 1;
  static const char *const kCaptions[5] = {"ROM verified", "Wrong ROM", "ROM not recognized", "Archive, not a ROM",
                                           "ROM unreadable"};
  const char *caption = verdict >= 1 && verdict <= 4 ? kCaptions[verdict] : kCaptions[0];
  fprintf(stderr, "[Launcher] %s: '%s'\n[Launcher] %s\n", caption, path, message);
  if (from_command_line) {
    // What is unreadable or no ROM, the start-up refuses next with its reason.
    if (verdict != 4) {
      fprintf(stderr, "[Launcher] Warning: continuing anyway with an unverified ROM\n");
      // Said on screen too once play starts: stderr is not where a player looks.
      const char *slash = path ? strrchr(path, '/') : nullptr;
      // Only the file name is shown, without its folder.
      snprintf(g_rom_warning_name, sizeof g_rom_warning_name, "%s", slash ? slash + 1 : path ? path : "");
      g_rom_warning = cut[0] ? 2 : 1;
    }
    return 1;
  }
  // A rom.cfg naming a file that is gone is no mistake of the user's: the
  // dialog simply opens next.
  if (!(verdict == 4 && !platform_path_exists(path))) {
    // What to do next, with the dump to pick where the message does not
    // name it already.
    char wanted[256], next[400];
    rom_wanted_text(ctx->rows, ctx->row_count, ctx->expected_sha256, wanted, sizeof wanted);
    // The wanted dump is added only if the message does not contain it, so the box does not name
    // it twice.
    if (wanted[0] && !strstr(message, wanted))
      snprintf(next, sizeof next, "Pick another file in the dialog that opens next: %s needs %s.", title, wanted);
    else
      snprintf(next, sizeof next, "Pick another file in the dialog that opens next.");
    char text[2000];
    snprintf(text, sizeof text, "%s\n\n%s", message, next);
    platform_message_box(1, caption, text);
  }
  // A refused file's bytes must not stay for the start-up to take.
  host_drop_checked_rom();
  return 0;
}

// rom.cfg is written by the start-up once this ROM has loaded: a chosen file
// that fails to load must not replace the ROM remembered last.
static int host_accept_rom(char *out) {
  printf("[Launcher] ROM: %s\n", out);
  fflush(stdout);
  return 1;
}

// The first usable value decides: if the check refuses it, the result is 0 and neither rom.cfg nor
// the dialog is tried. Otherwise rom.cfg comes first and then the dialog, until a file is accepted
// or the dialog gives none. A null check accepts the first path found.
int host_choose_rom_from(int count, const char *const *values, char *out, size_t size, RomCandidateCheck check,
                         const RomChoiceContext *context) {
  if (!out || !size) return 0;
  out[0] = 0;
  // Starts at 1, so values[0] is not looked at, as with a program name in argv.
  for (int i = 1; values && i < count; i++) {
    const char *v = values[i];
    if (!v || !*v || v[0] == '-') continue;
    if (!host_full_path(v, out, size)) snprintf(out, size, "%s", v);
    if (check && !check(out, 1, context)) return 0;
    return host_accept_rom(out);
  }
  host_read_rom_cfg(out, size);
  // A path from rom.cfg is used on the first round without a dialog. Clearing out after a refusal
  // is what makes the next round ask; without it the same file would be checked for ever.
  while (out[0] || host_rom_open_dialog(out, size)) {
    if (!check || check(out, 0, context)) return host_accept_rom(out);
    out[0] = 0;
  }
  fprintf(stderr, "[Launcher] No ROM selected - exiting.\n");
  out[0] = 0;
  return 0;
}

int host_choose_rom(int count, const char *const *values, char *out, size_t size, const RomChoiceContext *context) {
  return host_choose_rom_from(count, values, out, size, host_rom_candidate_check, context);
}
