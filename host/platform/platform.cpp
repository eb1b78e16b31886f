// POSIX platform layer.
#include "host/platform/platform.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <SDL3/SDL.h>

#include "core/file/file_io.h"
#include "launcher/pages/cvn_dialog.h"

static char g_module_override[4096];
static bool g_module_override_set;

size_t platform_module_path(char *out, size_t size) {
  if (!out || size < 2) return 0;
  if (g_module_override_set) {
    size_t n = strlen(g_module_override);
    if (n == 0 || n >= size) return 0;
    memcpy(out, g_module_override, n + 1);
    return n;
  }
  ssize_t n = readlink("/proc/self/exe", out, size);
  if (n <= 0 || (size_t)n >= size) {
    out[0] = 0;
    return 0;
  }
  out[n] = 0;
  return (size_t)n;
}

void platform_set_module_path_override(const char *path) {
  g_module_override_set = path != nullptr;
  if (path) snprintf(g_module_override, sizeof g_module_override, "%s", path);
}

// Folds "." and ".." and repeated separators of an absolute path in place.
static void platform_fold_path(char *p) {
  char *segs[512];
  int nseg = 0;
  char tmp[PATH_MAX * 2];
  snprintf(tmp, sizeof tmp, "%s", p);
  char *save = nullptr;
  for (char *s = strtok_r(tmp, "/", &save); s; s = strtok_r(nullptr, "/", &save)) {
    if (strcmp(s, ".") == 0) continue;
    if (strcmp(s, "..") == 0) {
      if (nseg) nseg--;
      continue;
    }
    if (nseg < 512) segs[nseg++] = s;
  }
  size_t len = 0;
  p[0] = 0;
  for (int i = 0; i < nseg; i++) {
    size_t n = strlen(segs[i]);
    p[len++] = '/';
    memcpy(p + len, segs[i], n);
    len += n;
  }
  if (len == 0) p[len++] = '/';
  p[len] = 0;
}

int platform_full_path(const char *path, char *out, size_t size) {
  if (!path || !*path || !out || !size) return 0;
  char buf[PATH_MAX * 2];
  if (realpath(path, buf) == nullptr) {
    if (path[0] == '/') {
      snprintf(buf, sizeof buf, "%s", path);
    } else {
      char cwd[PATH_MAX];
      if (!getcwd(cwd, sizeof cwd)) return 0;
      if ((size_t)snprintf(buf, sizeof buf, "%s/%s", cwd, path) >= sizeof buf) return 0;
    }
    platform_fold_path(buf);
  }
  size_t n = strlen(buf);
  if (n + 1 > size) return 0;
  memcpy(out, buf, n + 1);
  return 1;
}

int platform_file_readable(const char *path) {
  if (!path || !*path) return 0;
  int fd = file_open_regular(path, nullptr);
  if (fd < 0) return 0;
  close(fd);
  return 1;
}

int platform_path_exists(const char *path) {
  struct stat st;
  return path && *path && lstat(path, &st) == 0;
}

int platform_is_directory(const char *path) {
  struct stat st;
  return path && *path && stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

int platform_list_directory(const char *path, int (*fn)(const char *name, void *data), void *data) {
  DIR *d = opendir(path);
  if (!d) return 0;
  while (struct dirent *e = readdir(d)) {
    if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
    if (!fn(e->d_name, data)) break;
  }
  closedir(d);
  return 1;
}

int platform_get_cwd(char *out, size_t size) {
  if (!out || !size) return 0;
  if (!getcwd(out, size)) {
    out[0] = 0;
    return 0;
  }
  return 1;
}

int platform_chdir(const char *path) { return path && chdir(path) == 0; }

int platform_mkdir(const char *path) { return mkdir(path, 0777); }

// The lock lives as long as its descriptor: the process holds it to its end,
// and neither a relaunched copy nor a program it starts inherits it. The
// folder itself is locked as well, so that a copy that finds something
// other than a file at the lock's name (and locks only the folder) is still
// kept out by one that holds the file.
static int s_folder_lock = -1, s_folder_dir_lock = -1;

// The folder that holds lock_path, opened for its lock; -1 when it cannot be.
static int open_lock_folder(const char *lock_path) {
  char folder[PATH_MAX];
  const char *slash = strrchr(lock_path, '/');
  if (slash) snprintf(folder, sizeof folder, "%.*s", (int)(slash - lock_path + 1), lock_path);
  else snprintf(folder, sizeof folder, ".");
  return open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// The lock on the folder that holds lock_path: 1 held, 0 another process
// holds it, -1 it cannot be taken.
static int lock_folder_itself(const char *lock_path) {
  int fd = open_lock_folder(lock_path);
  if (fd < 0) return -1;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int held = errno == EWOULDBLOCK;
    close(fd);
    return held ? 0 : -1;
  }
  s_folder_dir_lock = fd;
  return 1;
}

static bool plain_file_or_nothing(const char *path) {
  struct stat sb;
  return lstat(path, &sb) != 0 || S_ISREG(sb.st_mode);
}

int platform_lock_folder(const char *lock_path) {
  if (s_folder_lock >= 0 || s_folder_dir_lock >= 0) return 1;
  int fd = open(lock_path, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644);
  struct stat sb;
  if (fd >= 0 && (fstat(fd, &sb) != 0 || !S_ISREG(sb.st_mode))) {
    close(fd);
    fd = -1;
    errno = EINVAL;
  }
  if (fd < 0) {
    // A folder, a link, a FIFO or a socket at the name, or a file that
    // cannot be opened: the folder itself keeps it to one copy.
    const int err = errno;
    const int held = lock_folder_itself(lock_path);
    if (held == 1) return 2;
    if (held == 0) return 0;
    errno = err;
    return plain_file_or_nothing(lock_path) ? -1 : -2;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int held = errno == EWOULDBLOCK;
    close(fd);
    return held ? 0 : -1;
  }
  s_folder_lock = fd;
  // A copy that could lock only the folder holds it: this one is second.
  if (lock_folder_itself(lock_path) == 0) {
    platform_unlock_folder();
    return 0;
  }
  return 1;
}

void platform_unlock_folder(void) {
  if (s_folder_lock >= 0) close(s_folder_lock);
  if (s_folder_dir_lock >= 0) close(s_folder_dir_lock);
  s_folder_lock = s_folder_dir_lock = -1;
}

int platform_folder_lock_held(const char *lock_path) {
  // A shared lock is refused only where an exclusive one is held, so two
  // copies asking at once do not see each other as running.
  struct stat sb;
  if (lstat(lock_path, &sb) == 0 && S_ISREG(sb.st_mode)) {
    int fd = open(lock_path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd >= 0) {
      bool held = fstat(fd, &sb) == 0 && S_ISREG(sb.st_mode) && flock(fd, LOCK_SH | LOCK_NB) != 0 &&
                  errno == EWOULDBLOCK;
      close(fd);
      if (held) return 1;
    }
  }
  int fd = open_lock_folder(lock_path);
  if (fd < 0) return 0;
  bool held = flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  close(fd);
  return held;
}

int platform_write_probe(const char *path) {
  int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return 0;
  close(fd);
  unlink(path);
  return 1;
}

double platform_seconds(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

double platform_process_cpu_seconds(void) {
  struct rusage ru;
  if (getrusage(RUSAGE_SELF, &ru) != 0) return -1;
  return (double)ru.ru_utime.tv_sec + (double)ru.ru_utime.tv_usec / 1e6 +
         (double)ru.ru_stime.tv_sec + (double)ru.ru_stime.tv_usec / 1e6;
}

int platform_code_page_is_utf8(unsigned *code_page) {
  if (code_page) *code_page = 65001;
  return 1;
}

static void (*g_message_box_hook)(int, const char *, const char *);

void platform_set_message_box_hook(void (*hook)(int, const char *, const char *)) {
  g_message_box_hook = hook;
}

static bool platform_video_is_dummy(void) {
  const char *names[] = {"SDL_VIDEO_DRIVER", "SDL_VIDEODRIVER"};
  for (const char *n : names) {
    const char *v = getenv(n);
    if (v && strcmp(v, "dummy") == 0) return true;
  }
  return false;
}

void platform_wrap_message(const char *text, char *out, size_t size, int columns) {
  if (!out || size == 0) return;
  out[0] = 0;
  if (!text) return;
  if (columns < 8) columns = 8;
  size_t w = 0;
  int column = 0;
  for (const char *p = text; *p && w + 1 < size;) {
    if (*p == '\n') {
      out[w++] = *p++;
      column = 0;
      continue;
    }
    // The next word and the blank before it.
    const char *word = p;
    while (*word == ' ') word++;
    const char *end = word;
    while (*end && *end != ' ' && *end != '\n') end++;
    int blanks = (int)(word - p), length = (int)(end - word);
    if (column > 0 && column + blanks + length > columns) {
      out[w++] = '\n';
      column = 0;
      p = word;
      continue;
    }
    // A word longer than a line is cut at the line's end.
    for (; p < end && w + 1 < size; p++) {
      if (column >= columns && *p != ' ') {
        out[w++] = '\n';
        column = 0;
        if (w + 1 >= size) break;
      }
      if (column == 0 && *p == ' ') continue;
      out[w++] = *p;
      column++;
    }
  }
  out[w] = 0;
}

// ---- message boxes, each in a process of its own ----------------------------
//
// SDL's X11 box draws in a forked copy of the game, which kept every
// descriptor the game had open (the folder's lock among them) and outlived a
// game ended while the box was up, so the next start found the folder held.
// A box is drawn instead by the game's executable started afresh with
// kBoxSwitch: every descriptor closed, in a process group of its own that
// ends with the game (a notice given as the game ends is the one box left
// up on its own).

static const char kBoxSwitch[] = "--tolvane-message-box";

// In the box's process: a SIGTERM (the game's end, through the parent-death
// signal, or a task manager's) takes the whole group, SDL's drawing child too.
static void box_end_group(int) {
  if (getpgrp() == getpid()) kill(0, SIGKILL);
  _exit(1);
}

// Before main, in every program built with this layer: when started as a
// box's process (program, kBoxSwitch, kind, title, text), show it and end.
__attribute__((constructor)) static void platform_box_process(void) {
  static char cmdline[32 * 1024];
  int fd = open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  size_t n = 0;
  while (n + 1 < sizeof cmdline) {
    ssize_t r = read(fd, cmdline + n, sizeof cmdline - 1 - n);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    n += (size_t)r;
  }
  close(fd);
  cmdline[n] = 0;
  const char *args[5] = {};
  size_t count = 0;
  for (size_t at = 0; at < n && count < 5; at += strlen(cmdline + at) + 1) args[count++] = cmdline + at;
  if (count < 5 || strcmp(args[1], kBoxSwitch) != 0) return;
  struct sigaction end = {};
  end.sa_handler = box_end_group;
  sigemptyset(&end.sa_mask);
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaction(sig, &end, nullptr);
  static char wrapped[8192];
  platform_wrap_message(args[4], wrapped, sizeof wrapped, kMessageBoxColumns);
  bool shown = SDL_ShowSimpleMessageBox(args[2][0] == '1' ? SDL_MESSAGEBOX_WARNING : SDL_MESSAGEBOX_ERROR, args[3],
                                        wrapped, nullptr);
  _exit(shown ? 0 : 1);
}

// Starts a box's process; its id, or -1. with_game: it ends when the calling
// thread does (the parent-death signal) and sits in a group of its own;
// otherwise it starts a session of its own and stays until it is answered.
// Only system calls between the clone and the exec, so a signal handler may
// call it: a bare clone rather than fork(), whose handlers take locks (the
// allocator's) that a crashed thread may hold.
static pid_t box_spawn(int kind, const char *title, const char *text, bool with_game) {
  static char kind_text[2];
  kind_text[0] = kind == 1 ? '1' : '0';
  kind_text[1] = 0;
  const char *argv[] = {"tolvane-message-box", kBoxSwitch, kind_text, title ? title : "", text ? text : "", nullptr};
  pid_t parent = getpid();
  pid_t child = (pid_t)syscall(SYS_clone, (long)SIGCHLD, 0L, 0L, 0L, 0L);
  if (child != 0) return child < 0 ? -1 : child;
  if (with_game) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) _exit(0);  // the game ended before this line
    setpgid(0, 0);
  } else {
    setsid();
  }
  // Nothing of the game's: no descriptor (its lock, its logs, its X
  // connection), no folder, no blocked signal.
  if (syscall(SYS_close_range, 0u, ~0u, 0u) != 0) {
    struct rlimit limit;
    long most = getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < 65536 ? (long)limit.rlim_cur : 65536;
    for (long fd = 0; fd < most; fd++) close((int)fd);
  }
  int null_fd = open("/dev/null", O_RDWR);
  if (null_fd == 0) {
    dup2(0, 1);
    dup2(0, 2);
  }
  if (chdir("/") != 0) _exit(127);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  execve("/proc/self/exe", const_cast<char *const *>(argv), environ);
  _exit(127);
}

void platform_message_box(int kind, const char *title, const char *text) {
  if (g_message_box_hook) {
    g_message_box_hook(kind, title, text);
    return;
  }
  if (platform_video_is_dummy()) return;
  // What the log says about it is out before the box waits for the player.
  fflush(stdout);
  fflush(stderr);
  // SDL turns SIGTERM and SIGINT into a quit event, which nothing reads
  // while the box is up: they end the process as they would without SDL,
  // and the box's process with it.
  struct sigaction plain = {}, old_term, old_int;
  plain.sa_handler = SIG_DFL;
  sigemptyset(&plain.sa_mask);
  sigaction(SIGTERM, &plain, &old_term);
  sigaction(SIGINT, &plain, &old_int);
  bool shown = false;
  pid_t box = box_spawn(kind, title, text, true);
  if (box > 0) {
    int status = 0;
    pid_t got;
    while ((got = waitpid(box, &status, 0)) < 0 && errno == EINTR) {
    }
    // 127: the executable could not be started again.
    shown = got < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 127;
  }
  if (!shown) {
    // The box is as wide as its longest line: lines of a few hundred pixels
    // keep it on a small screen.
    static char wrapped[8192];
    platform_wrap_message(text ? text : "", wrapped, sizeof wrapped, kMessageBoxColumns);
    SDL_ShowSimpleMessageBox(kind == 0 ? SDL_MESSAGEBOX_ERROR : SDL_MESSAGEBOX_WARNING, title ? title : "", wrapped,
                             nullptr);
  }
  sigaction(SIGTERM, &old_term, nullptr);
  sigaction(SIGINT, &old_int, nullptr);
}

void platform_notice_box(int kind, const char *title, const char *text) {
  if (g_message_box_hook) {
    g_message_box_hook(kind, title, text);
    return;
  }
  if (platform_video_is_dummy()) return;
  box_spawn(kind, title, text, false);
}

// The stand-in where no dialog can run: it says so and reports a cancel.
static int platform_no_dialog(char *out, size_t size) {
  if (out && size) out[0] = 0;
  fprintf(stderr, "[Launcher] No file dialog is available in this build.\n");
  return 0;
}

namespace {
struct RomDialogWait {
  std::atomic<int> state;  // 0 waiting, 1 chosen, 2 cancelled, 3 no dialog could run
  char path[4096];
};

// SDL answers from its event pump (the desktop portal) or from a thread of
// its own (zenity).
void SDLCALL rom_dialog_done(void *user, const char *const *files, int filter) {
  (void)filter;
  RomDialogWait *w = static_cast<RomDialogWait *>(user);
  if (!files) {
    fprintf(stderr, "[Launcher] SDL file dialog unavailable: %s\n", SDL_GetError());
    w->state.store(3);
    return;
  }
  if (files[0] && files[0][0] && strlen(files[0]) < sizeof w->path) {
    memcpy(w->path, files[0], strlen(files[0]) + 1);
    w->state.store(1);
  } else {
    if (files[0] && files[0][0]) fprintf(stderr, "[Launcher] The chosen path is too long; choose another\n");
    w->state.store(2);
  }
}

// SDL's dialog: 1 chosen, 0 cancelled, -1 when it could not run.
int sdl_rom_dialog(char *out, size_t size) {
  bool started = !SDL_WasInit(SDL_INIT_EVENTS);
  if (started && !SDL_InitSubSystem(SDL_INIT_EVENTS)) return -1;
  static const SDL_DialogFileFilter kFilters[] = {{"SNES ROMs (*.sfc;*.smc)", "sfc;smc"}, {"All Files (*.*)", "*"}};
  static RomDialogWait wait;
  wait.state.store(0);
  wait.path[0] = 0;
  SDL_PropertiesID props = SDL_CreateProperties();
  SDL_SetPointerProperty(props, SDL_PROP_FILE_DIALOG_FILTERS_POINTER, (void *)kFilters);
  SDL_SetNumberProperty(props, SDL_PROP_FILE_DIALOG_NFILTERS_NUMBER, 2);
  SDL_SetStringProperty(props, SDL_PROP_FILE_DIALOG_TITLE_STRING, "Select SNES ROM");
  SDL_ShowFileDialogWithProperties(SDL_FILEDIALOG_OPENFILE, rom_dialog_done, &wait, props);
  while (wait.state.load() == 0) {
    SDL_PumpEvents();
    SDL_Delay(10);
  }
  SDL_DestroyProperties(props);
  if (started) SDL_QuitSubSystem(SDL_INIT_EVENTS);
  int state = wait.state.load();
  if (state == 3) return -1;
  if (state == 2) return 0;
  if (strlen(wait.path) >= size) {
    fprintf(stderr, "[Launcher] The chosen path is too long (%zu bytes); choose another\n", strlen(wait.path));
    return 0;
  }
  memcpy(out, wait.path, strlen(wait.path) + 1);
  return 1;
}

// SDL's dialog (the desktop portal or zenity), else the launcher library's
// zenity or kdialog, else the stand-in's message.
int platform_desktop_rom_dialog(char *out, size_t size) {
  if (!out || !size) return 0;
  int r = sdl_rom_dialog(out, size);
  if (r >= 0) return r;
  static const char *const kPatterns[2] = {"*.sfc", "*.smc"};
  r = cvn_dialog_open_file("Select SNES ROM", kPatterns, 2, "SNES ROMs (*.sfc;*.smc)", out, size);
  if (r >= 0) return r;
  return platform_no_dialog(out, size);
}
}  // namespace

static int (*g_open_rom_dialog)(char *, size_t) = platform_desktop_rom_dialog;

int platform_open_rom_dialog(char *out, size_t size) {
  if (out && size) out[0] = 0;
  return g_open_rom_dialog(out, size);
}

void platform_set_open_rom_dialog(int (*dialog)(char *out, size_t size)) {
  g_open_rom_dialog = dialog ? dialog : platform_desktop_rom_dialog;
}
