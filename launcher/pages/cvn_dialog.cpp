// Desktop file dialogs through zenity or kdialog. Divergences from a plain
// dialog wrapper:
// - there is no dialog library: the program is looked up on PATH and started
//   with an argument vector, its answer read from its standard output; no
//   shell ever sees a title, pattern or path;
// - the XDG desktop portal is not used: it would need a D-Bus client library
//   the launcher does not otherwise link;
// - a chosen path that does not fit the caller's buffer is refused (a cut
//   path names another file), not cut;
// - a save dialog that answers with an existing folder gives 0;
// - the program is shown only the patterns the filter check can accept.
#include "launcher/pages/cvn_dialog.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern char **environ;

const char *const cvn_dialog_filter_message =
    "That file type is not allowed for this picker.\nPlease choose a file matching the filter (for PlayStation "
    "discs, select the .cue sheet).";

namespace {

constexpr size_t k_answer_cap = 16384;  // a dialog's answer is one path
constexpr int k_max_args = 16;

enum DialogKind { DIALOG_OPEN, DIALOG_SAVE, DIALOG_FOLDER, DIALOG_WARNING };
enum Backend { BACKEND_NONE, BACKEND_ZENITY, BACKEND_KDIALOG };

const char *or_default(const char *text, const char *fallback) { return text && text[0] ? text : fallback; }

void say(const char *fmt, const char *arg) {
  fprintf(stderr, fmt, arg);
  fflush(stderr);
}

bool is_executable_file(const char *path) {
  struct stat st;
  return stat(path, &st) == 0 && S_ISREG(st.st_mode) && access(path, X_OK) == 0;
}

// The program's absolute path on PATH; false when it is not there.
bool find_program(const char *name, char *out, size_t size) {
  const char *path = getenv("PATH");
  if (!path) return false;
  const char *p = path;
  while (true) {
    const char *end = strchr(p, ':');
    size_t n = end ? (size_t)(end - p) : strlen(p);
    if (n > 0) {
      int w = snprintf(out, size, "%.*s/%s", (int)n, p, name);
      if (w > 0 && (size_t)w < size && is_executable_file(out)) return true;
    }
    if (!end) break;
    p = end + 1;
  }
  out[0] = 0;
  return false;
}

bool has_display() {
  const char *x = getenv("DISPLAY"), *w = getenv("WAYLAND_DISPLAY");
  return (x && x[0]) || (w && w[0]);
}

// Which program answers, and where it is; prints why when none can.
Backend pick_backend(char *program, size_t size) {
  if (!has_display()) {
    say("launcher: no file dialog available (%s)\n", "no display");
    return BACKEND_NONE;
  }
  const char *desktop = getenv("XDG_CURRENT_DESKTOP");
  bool kde = desktop && strstr(desktop, "KDE");
  if (kde && find_program("kdialog", program, size)) return BACKEND_KDIALOG;
  if (find_program("zenity", program, size)) return BACKEND_ZENITY;
  if (find_program("kdialog", program, size)) return BACKEND_KDIALOG;
  say("launcher: no file dialog available (%s)\n", "neither zenity nor kdialog is installed");
  return BACKEND_NONE;
}

// Runs the program with argv; -1 when it could not start or ended abnormally,
// else its exit code, with the first line of its output in answer.
int run_dialog(const char *program, const char *const *argv, char *answer, size_t answer_size) {
  answer[0] = 0;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  pid_t pid;
  int rc = posix_spawn(&pid, program, &actions, nullptr, const_cast<char *const *>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    return -1;
  }
  size_t got = 0;
  char chunk[1024];
  while (true) {
    ssize_t n = read(fds[0], chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    size_t take = (size_t)n;
    if (got + take > answer_size - 1) take = answer_size - 1 - got;
    memcpy(answer + got, chunk, take);
    got += take;
  }
  close(fds[0]);
  answer[got] = 0;
  char *nl = strchr(answer, '\n');
  if (nl) *nl = 0;
  size_t len = strlen(answer);
  if (len > 0 && answer[len - 1] == '\r') answer[len - 1] = 0;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return -1;
  if (!WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

struct ArgList {
  const char *argv[k_max_args + 1];
  int count;
  char storage[4][1536];  // composed "--opt=value" words and filter texts
  int used;
};

void arg(ArgList &a, const char *word) {
  if (a.count < k_max_args) a.argv[a.count++] = word;
  a.argv[a.count] = nullptr;
}

char *scratch(ArgList &a) { return a.used < 4 ? a.storage[a.used++] : nullptr; }

// "--name=value" as one word; false when it does not fit.
bool arg_joined(ArgList &a, const char *name, const char *value) {
  char *s = scratch(a);
  if (!s) return false;
  int n = snprintf(s, sizeof a.storage[0], "%s%s", name, value);
  if (n < 0 || (size_t)n >= sizeof a.storage[0]) return false;
  arg(a, s);
  return true;
}

// The patterns separated by blanks; false when they do not fit. Only those
// the filter check can accept ("*", "*.*", "*.ext") are shown, so no word
// handed to the program begins with '-'.
bool join_patterns(char *out, size_t size, const char *const *patterns, int count) {
  size_t w = 0;
  out[0] = 0;
  for (int i = 0; i < count; i++) {
    if (!patterns[i] || patterns[i][0] != '*') continue;
    int n = snprintf(out + w, size - w, "%s%s", w ? " " : "", patterns[i]);
    if (n < 0 || (size_t)n >= size - w) return false;
    w += (size_t)n;
  }
  return true;
}

// The filter word of the program, or no word when there are no patterns.
bool add_filter(ArgList &a, Backend backend, const char *const *patterns, int count, const char *description) {
  if (!patterns || count < 1) return true;
  char list[1024];
  if (!join_patterns(list, sizeof list, patterns, count)) return false;
  if (!list[0]) return true;
  char desc[512];
  snprintf(desc, sizeof desc, "%s", or_default(description, list));
  // '|' separates the parts of both programs' filter texts.
  for (char *c = desc; *c; c++)
    if (*c == '|') *c = '/';
  char *s = scratch(a);
  if (!s) return false;
  int n = backend == BACKEND_ZENITY ? snprintf(s, sizeof a.storage[0], "--file-filter=%s | %s", desc, list)
                                    : snprintf(s, sizeof a.storage[0], "%s|%s", list, desc);
  if (n < 0 || (size_t)n >= sizeof a.storage[0]) return false;
  arg(a, s);
  return true;
}

// Shows one dialog; -1 when none could run, 0 cancelled, 1 with the answer.
int show(DialogKind kind, const char *title, const char *const *patterns, int count, const char *description,
         const char *start, char *answer, size_t answer_size) {
  char program[1100];
  Backend backend = pick_backend(program, sizeof program);
  if (backend == BACKEND_NONE) return -1;
  ArgList a;
  a.count = 0;
  a.used = 0;
  a.argv[0] = nullptr;
  arg(a, program);
  bool ok = true;
  if (backend == BACKEND_ZENITY) {
    if (kind == DIALOG_WARNING) {
      arg(a, "--warning");
      arg(a, "--no-markup");
      ok = arg_joined(a, "--title=", title) && arg_joined(a, "--text=", cvn_dialog_filter_message);
    } else {
      arg(a, "--file-selection");
      if (kind == DIALOG_SAVE) arg(a, "--save");
      if (kind == DIALOG_FOLDER) arg(a, "--directory");
      ok = arg_joined(a, "--title=", title);
      if (ok && kind == DIALOG_FOLDER && start && start[0]) {
        // A trailing '/' makes zenity open the folder rather than select it.
        char *s = scratch(a);
        int n = s ? snprintf(s, sizeof a.storage[0], "--filename=%s%s", start,
                             start[strlen(start) - 1] == '/' ? "" : "/")
                  : -1;
        ok = n > 0 && (size_t)n < sizeof a.storage[0];
        if (ok) arg(a, s);
      }
      if (ok && kind != DIALOG_FOLDER) ok = add_filter(a, backend, patterns, count, description);
    }
  } else {
    ok = arg_joined(a, "--title=", title);
    if (kind == DIALOG_WARNING) {
      arg(a, "--sorry");
      arg(a, cvn_dialog_filter_message);
    } else {
      arg(a, kind == DIALOG_OPEN ? "--getopenfilename"
                                 : kind == DIALOG_SAVE ? "--getsavefilename" : "--getexistingdirectory");
      // kdialog takes the start folder as a word of its own; keep it from
      // reading as an option.
      const char *where = start && start[0] ? start : ".";
      if (where[0] == '-') {
        ok = ok && arg_joined(a, "./", where);
      } else {
        arg(a, where);
      }
      if (ok && kind != DIALOG_FOLDER) ok = add_filter(a, backend, patterns, count, description);
    }
  }
  if (!ok) {
    say("launcher: file dialog not shown (%s)\n", "its title or patterns are too long");
    return -1;
  }
  int code = run_dialog(program, a.argv, answer, answer_size);
  if (code == 0) return 1;
  if (code == 1) return 0;
  char what[64];
  snprintf(what, sizeof what, "exit %d", code);
  fprintf(stderr, "launcher: file dialog %s failed (%s)\n", program, what);
  fflush(stderr);
  return -1;
}

// Copies a chosen path whole into out; a path that would be cut is refused.
int take_answer(const char *answer, char *out, size_t out_size) {
  size_t n = strlen(answer);
  if (n == 0) return 0;
  if (n >= out_size) {
    fprintf(stderr, "launcher: the chosen path is too long (%zu bytes); choose another\n", n);
    fflush(stderr);
    return 0;
  }
  memcpy(out, answer, n + 1);
  return 1;
}

int file_dialog(DialogKind kind, const char *title, const char *const *patterns, int pattern_count,
                const char *description, char *out, size_t out_size) {
  if (!out || out_size == 0) return -1;
  out[0] = 0;
  static char answer[k_answer_cap];
  const char *const *pats = pattern_count > 0 ? patterns : nullptr;
  int r = show(kind, title, pats, pats ? pattern_count : 0, description, nullptr, answer, sizeof answer);
  if (r != 1) return r;
  if (!take_answer(answer, out, out_size)) return 0;
  if (kind == DIALOG_OPEN) return cvn_dialog_reject_filtered(title, pats, pats ? pattern_count : 0, out) ? 0 : 1;
  struct stat st;
  if (stat(out, &st) == 0 && S_ISDIR(st.st_mode)) {
    out[0] = 0;
    return 0;
  }
  return 1;
}

bool ascii_equal_nocase(const char *a, const char *b) {
  for (; *a && *b; a++, b++) {
    char x = *a, y = *b;
    if (x >= 'A' && x <= 'Z') x = (char)(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = (char)(y - 'A' + 'a');
    if (x != y) return false;
  }
  return *a == *b;
}

}  // namespace

bool cvn_dialog_filter_accepts(const char *const *patterns, int pattern_count, const char *path) {
  if (!patterns || pattern_count < 1) return true;
  if (!path) path = "";
  const char *name = path;
  for (const char *c = path; *c; c++)
    if (*c == '/' || *c == '\\') name = c + 1;
  const char *ext = strrchr(name, '.');
  for (int i = 0; i < pattern_count; i++) {
    const char *p = patterns[i];
    if (!p || !p[0]) continue;
    if (strcmp(p, "*") == 0 || strcmp(p, "*.*") == 0) return true;
    if (p[0] == '*' && p[1] == '.' && p[2] && ext && ascii_equal_nocase(ext, p + 1)) return true;
  }
  return false;
}

int cvn_dialog_reject_filtered(const char *title, const char *const *patterns, int pattern_count, char *path) {
  if (cvn_dialog_filter_accepts(patterns, pattern_count, path)) return 0;
  char answer[256];
  if (show(DIALOG_WARNING, or_default(title, "Select file"), nullptr, 0, nullptr, nullptr, answer, sizeof answer) < 0)
    say("launcher: %s\n", cvn_dialog_filter_message);
  if (path) path[0] = 0;
  return 1;
}

int cvn_dialog_open_file(const char *title, const char *const *patterns, int pattern_count, const char *description,
                         char *out, size_t out_size) {
  return file_dialog(DIALOG_OPEN, or_default(title, "Select file"), patterns, pattern_count, description, out,
                     out_size);
}

int cvn_dialog_save_file(const char *title, const char *const *patterns, int pattern_count, const char *description,
                         char *out, size_t out_size) {
  return file_dialog(DIALOG_SAVE, or_default(title, "Save file"), patterns, pattern_count, description, out,
                     out_size);
}

int cvn_dialog_select_folder(const char *title, const char *default_path, char *out, size_t out_size) {
  if (!out || out_size == 0) return -1;
  out[0] = 0;
  static char answer[k_answer_cap];
  int r = show(DIALOG_FOLDER, or_default(title, "Select folder"), nullptr, 0, nullptr, default_path, answer,
               sizeof answer);
  if (r != 1) return r;
  return take_answer(answer, out, out_size);
}
