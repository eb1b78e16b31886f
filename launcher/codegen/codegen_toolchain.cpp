// Toolchain locator, children's environment and process runner.
//
// Where this differs from the pack search it stands in for, on purpose:
// - no shell anywhere: tools are found by a PATH search in this process and
//   started with an argument vector;
// - the project root comes from its variable or the install location only,
//   never from a walk up from the current directory; a pack is a location
//   itself, its "latest" or its "offline", never any subdirectory;
// - PATH and the tool variables change only in the children's environment,
//   and PATH is compared and joined by whole ':'-separated entries, uncut;
// - a path that does not fit its buffer is refused, not cut.
#include "launcher/codegen/codegen_toolchain.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// Finds the project tree, a toolchain pack and the build tools, prepares the environment that
// children get, and runs programs in it. Almost everything hangs on codegen_setup_env: it copies
// this process's environment into g_env, locates a pack, and puts the pack's folders and variables
// into that copy. Tool lookup and spawning then read the PATH of the copy, so a pack's tools win
// over the system's, while settings such as CMAKE or HOME are still read from the real
// environment. The results stay in file-level buffers without a lock, and pointers handed out to
// them go stale at the next setup. Two text helpers at the end serve the update check.
extern char **environ;

namespace {

constexpr size_t kPathSlot = 1400;

char g_exe_dir[1100];
// Also set when the lookup failed, with g_exe_dir left empty, so a failed readlink is not repeated
// on each call.
bool g_exe_dir_known;
char g_pack_dir[1100];
char g_cmake_path[512];
char g_python_path[512];
std::string g_root_env = "TOLVANE_PROJECT_ROOT";
std::string g_cli_script = "tolvane/tolvane_cli.py";
std::string g_marker_cfg = "tarvik/bank00.cfg";

// The children's environment: "NAME=value" texts and the pointer array.
std::vector<std::string> g_env;
// Points into the strings of g_env. Changing a string or growing that vector can move the text, so
// env_rebuild_ptrs has to follow the last env_set before a child is started.
std::vector<char *> g_env_ptrs;
bool g_env_ready;

bool is_dir(const char *p) {
  struct stat st;
  return p && *p && stat(p, &st) == 0 && S_ISDIR(st.st_mode);
}
bool is_file(const char *p) {
  struct stat st;
  return p && *p && stat(p, &st) == 0 && S_ISREG(st.st_mode);
}
bool is_executable(const char *p) { return is_file(p) && access(p, X_OK) == 0; }

// Refuses rather than cuts: n counts no terminator, so a text of exactly `size` characters fails
// too. On failure `out` keeps its former content.
bool copy_to(char *out, size_t size, const char *text) {
  size_t n = std::strlen(text);
  if (!out || n >= size) return false;
  std::memcpy(out, text, n + 1);
  return true;
}

// Copies the environment once; later calls keep the edits made since. Clearing g_env_ready is what
// forces a fresh copy.
void env_from_process() {
  if (g_env_ready) return;
  g_env.clear();
  for (char **e = environ; e && *e; e++) g_env.emplace_back(*e);
  g_env_ready = true;
}

void env_rebuild_ptrs() {
  g_env_ptrs.clear();
  for (std::string &s : g_env) g_env_ptrs.push_back(s.data());
  g_env_ptrs.push_back(nullptr);
}

void env_set(const char *name, const char *value) {
  env_from_process();
  // The '=' belongs to the key, so setting PATH cannot hit an entry such as PATHEXT=. An existing
  // entry is replaced in place, which avoids handing the child two values for one name.
  std::string key = std::string(name) + "=";
  for (std::string &s : g_env)
    if (s.compare(0, key.size(), key) == 0) {
      s = key + value;
      return;
    }
  g_env.push_back(key + value);
}

// Reads this process's environment, not the children's copy, and treats an empty variable as
// unset.
const char *var(const char *name) {
  const char *v = std::getenv(name);
  return v && *v ? v : nullptr;
}

// The parent of a directory: trailing separators and the last element go.
std::string parent_of(const std::string &dir) {
  std::string d = dir;
  while (d.size() > 1 && (d.back() == '/' || d.back() == '\\')) d.pop_back();
  size_t cut = d.find_last_of("/\\");
  if (cut == std::string::npos) return ".";
  if (cut == 0) return "/";
  return d.substr(0, cut);
}

}  // namespace

void codegen_set_exe_dir(const char *dir) {
  // A null or overlong folder clears the flag, so the next codegen_exe_dir goes back to asking the
  // system.
  g_exe_dir_known = dir && copy_to(g_exe_dir, sizeof g_exe_dir, dir);
  if (!g_exe_dir_known) g_exe_dir[0] = 0;
}

const char *codegen_exe_dir() {
  if (!g_exe_dir_known) {
    g_exe_dir_known = true;
    char buf[sizeof g_exe_dir];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    // readlink neither terminates its result nor reports a cut, so a result that fills all the
    // room given is taken as cut and dropped.
    if (n > 0 && (size_t)n < sizeof buf - 1) {
      buf[n] = 0;
      std::string dir = parent_of(buf);
      copy_to(g_exe_dir, sizeof g_exe_dir, dir.c_str());
    }
  }
  return g_exe_dir;
}

void codegen_set_root_names(const char *root_env, const char *cli_script, const char *marker_cfg) {
  g_root_env = root_env && *root_env ? root_env : "TOLVANE_PROJECT_ROOT";
  g_cli_script = cli_script && *cli_script ? cli_script : "tolvane/tolvane_cli.py";
  g_marker_cfg = marker_cfg && *marker_cfg ? marker_cfg : "tarvik/bank00.cfg";
}

// Adds a slash only when the folder is not empty and has no separator at its end; an empty folder
// therefore yields the bare name. When the result does not fit, `out` becomes an empty text.
int codegen_path_join(char *out, size_t size, const char *directory, const char *name) {
  if (!out || size == 0) return 0;
  std::string d = directory ? directory : "";
  if (!d.empty() && d.back() != '/' && d.back() != '\\') d += '/';
  d += name ? name : "";
  if (d.size() >= size) {
    out[0] = 0;
    return 0;
  }
  std::memcpy(out, d.c_str(), d.size() + 1);
  return 1;
}

void codegen_make_dirs(const char *path) {
  if (!path) return;
  size_t n = std::strlen(path);
  if (n == 0 || n >= kPathSlot) return;
  std::string p = path;
  // Makes each parent in turn: for "/a/b" first "/a" here, then the full path below. Starting at 1
  // skips the root slash. Errors are ignored because existing parents fail as well, so callers
  // must check the outcome themselves.
  for (size_t i = 1; i < n; i++)
    if (p[i] == '/' || p[i] == '\\') mkdir(p.substr(0, i).c_str(), 0755);
  mkdir(path, 0755);
}

// Both the script and the marker file must be present, so a folder holding just one of them is not
// taken for the project.
int codegen_is_project_root(const char *directory) {
  char a[1100], b[1100];
  return codegen_path_join(a, sizeof a, directory, g_cli_script.c_str()) && is_file(a) &&
         codegen_path_join(b, sizeof b, directory, g_marker_cfg.c_str()) && is_file(b);
}

int codegen_find_project_root(char *out, size_t size) {
  // A variable naming a folder that is no project root is passed over, and the search goes on
  // beside the executable.
  if (const char *root = var(g_root_env.c_str()))
    if (codegen_is_project_root(root)) return copy_to(out, size, root) ? 1 : 0;
  const char *exe = codegen_exe_dir();
  if (!*exe) return 0;
  std::string candidates[] = {exe, parent_of(exe)};
  for (const std::string &c : candidates)
    if (codegen_is_project_root(c.c_str())) return copy_to(out, size, c.c_str()) ? 1 : 0;
  return 0;
}

// Fills the slots in order of precedence with the locations whose variable is set, whether or not
// the folders exist. A path too long for its slot is skipped and the slot reused, so the first
// `count` slots are usable without gaps.
int codegen_cache_dirs(char (*slots)[1400], int maximum) {
  struct Source {
    const char *variable, *below;
  } sources[] = {
      {"OSTRAND_TOOLCHAIN_CACHE", nullptr},
      {"OSTRAND_DATA_HOME", "toolchains/cmake-clang-v1"},
      {"LOCALAPPDATA", "ostrand/toolchains/cmake-clang-v1"},
      {"XDG_DATA_HOME", "ostrand/toolchains/cmake-clang-v1"},
      {"HOME", ".local/share/ostrand/toolchains/cmake-clang-v1"},
  };
  int count = 0;
  if (maximum > 6) maximum = 6;
  for (const Source &s : sources) {
    if (count >= maximum) break;
    const char *v = var(s.variable);
    if (!v) continue;
    bool fits = s.below ? codegen_path_join(slots[count], kPathSlot, v, s.below) : copy_to(slots[count], kPathSlot, v);
    if (fits) count++;
  }
  return count;
}

int codegen_writable_cache_dir(char *out, size_t size) {
  char slots[1][1400];
  // Just the first configured location is considered; when it cannot be made, the later ones are
  // not tried.
  if (codegen_cache_dirs(slots, 1) < 1) return 0;
  codegen_make_dirs(slots[0]);
  if (!is_dir(slots[0])) return 0;
  return copy_to(out, size, slots[0]) ? 1 : 0;
}

int codegen_pack_tool(const char *pack, const char *name, char *out, size_t size) {
  std::string rel = std::string("bin/") + (name ? name : "");
  return codegen_path_join(out, size, pack, rel.c_str());
}

int codegen_pack_has_cmake(const char *directory) {
  char tool[1100];
  return codegen_pack_tool(directory, "cmake", tool, sizeof tool) && is_file(tool);
}

// The folder itself comes before its "latest", and that before "offline". These two are the names
// codegen_install_toolchain unpacks into, so both sides must change together.
int codegen_find_pack(const char *directory, char *out, size_t size) {
  if (!is_dir(directory)) return 0;
  if (codegen_pack_has_cmake(directory)) return copy_to(out, size, directory) ? 1 : 0;
  for (const char *sub : {"latest", "offline"}) {
    char p[1100];
    if (codegen_path_join(p, sizeof p, directory, sub) && codegen_pack_has_cmake(p))
      return copy_to(out, size, p) ? 1 : 0;
  }
  return 0;
}

// Earlier candidates win: the explicit variable, then "toolchain" beside the executable, then the
// one in the project root, then the cache folders. A candidate without a pack, or whose path does
// not fit `out`, is passed over.
int codegen_find_toolchain(char *out, size_t size) {
  std::vector<std::string> candidates;
  if (const char *d = var("OSTRAND_TOOLCHAIN_DIR")) candidates.emplace_back(d);
  char p[1100];
  if (*codegen_exe_dir() && codegen_path_join(p, sizeof p, codegen_exe_dir(), "toolchain")) candidates.emplace_back(p);
  char root[1024];
  if (codegen_find_project_root(root, sizeof root) && codegen_path_join(p, sizeof p, root, "toolchain"))
    candidates.emplace_back(p);
  char slots[6][1400];
  int n = codegen_cache_dirs(slots, 6);
  for (int i = 0; i < n; i++) candidates.emplace_back(slots[i]);
  for (const std::string &c : candidates)
    if (codegen_find_pack(c.c_str(), out, size)) return 1;
  return 0;
}

// The result points into g_env and holds until that entry changes or the environment is rebuilt.
const char *codegen_child_getenv(const char *name) {
  env_from_process();
  size_t n = std::strlen(name);
  for (const std::string &s : g_env)
    if (s.size() > n && s.compare(0, n, name) == 0 && s[n] == '=') return s.c_str() + n + 1;
  return nullptr;
}

void codegen_path_prepend(const char *directory) {
  if (!directory || !*directory) return;
  const char *old = codegen_child_getenv("PATH");
  std::string path = old ? old : "";
  size_t start = 0;
  // The bound is inclusive so that an empty last entry is looked at too. A folder already listed
  // stays where it is and is not moved to the front. Whole entries are compared: "/usr/b" does not
  // match "/usr/bin".
  while (start <= path.size()) {
    size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    if (path.compare(start, end - start, directory) == 0 && std::strlen(directory) == end - start) return;
    start = end + 1;
  }
  std::string value = path.empty() ? std::string(directory) : std::string(directory) + ":" + path;
  env_set("PATH", value.c_str());
}

const char *codegen_pack_dir() { return g_pack_dir; }

void codegen_setup_env() {
  // Without this reset, entries from a pack found earlier would remain after the pack has changed
  // or gone.
  g_env_ready = false;  // start again from this process's environment
  env_from_process();
  g_pack_dir[0] = 0;
  if (codegen_find_toolchain(g_pack_dir, sizeof g_pack_dir)) {
    char p[1100];
    // Each prepend goes in front of the one before, so when all are new the final order is python,
    // python/bin, bin, then the old PATH.
    if (codegen_path_join(p, sizeof p, g_pack_dir, "bin")) codegen_path_prepend(p);
    if (codegen_path_join(p, sizeof p, g_pack_dir, "python/bin") && is_dir(p)) codegen_path_prepend(p);
    if (codegen_path_join(p, sizeof p, g_pack_dir, "python") && is_dir(p)) codegen_path_prepend(p);
    env_set("OSTRAND_TOOLCHAIN_DIR", g_pack_dir);
    // Variables are set just for parts the pack really has, so for a missing part the child keeps
    // the value it inherited. CC and CXX steer cmake's compiler choice; SDL3_DIR and ZLIB_ROOT
    // steer its package searches.
    if (codegen_pack_tool(g_pack_dir, "clang", p, sizeof p) && is_file(p)) env_set("CC", p);
    if (codegen_pack_tool(g_pack_dir, "clang++", p, sizeof p) && is_file(p)) env_set("CXX", p);
    if (codegen_path_join(p, sizeof p, g_pack_dir, "deps/lib/cmake/SDL3") && is_dir(p)) env_set("SDL3_DIR", p);
    char z[1100];
    if (codegen_path_join(z, sizeof z, g_pack_dir, "deps/include/zlib.h") && is_file(z) &&
        codegen_path_join(p, sizeof p, g_pack_dir, "deps"))
      env_set("ZLIB_ROOT", p);
    // Keeps the user's own site-packages out of the generator's Python, so that its modules do not
    // depend on the player's account.
    env_set("PYTHONNOUSERSITE", "1");
  }
  // Has to come last, after every change to g_env, and runs without a pack too, since the
  // environment was copied afresh above.
  env_rebuild_ptrs();
}

char *const *codegen_child_env() {
  // Lets a child be started before any setup ran; it then gets a plain copy of this process's
  // environment.
  if (!g_env_ready || g_env_ptrs.empty()) {
    env_from_process();
    env_rebuild_ptrs();
  }
  return g_env_ptrs.data();
}

int codegen_which(const char *name, char *out, size_t size) {
  if (!name || !*name) return 0;
  // A name with a slash is taken as a path and never looked up in PATH.
  if (std::strchr(name, '/')) return is_executable(name) && copy_to(out, size, name) ? 1 : 0;
  const char *path = codegen_child_getenv("PATH");
  if (!path) return 0;
  std::string all = path;
  size_t start = 0;
  while (start <= all.size()) {
    size_t end = all.find(':', start);
    if (end == std::string::npos) end = all.size();
    std::string dir = all.substr(start, end - start);
    start = end + 1;
    if (dir.empty() || dir[0] != '/') continue;  // relative entries would follow the current directory
    char p[1100];
    if (codegen_path_join(p, sizeof p, dir.c_str(), name) && is_executable(p)) return copy_to(out, size, p) ? 1 : 0;
  }
  return 0;
}

const char *codegen_cmake_path() { return g_cmake_path; }
const char *codegen_python_path() { return g_python_path; }

// Each call searches anew and overwrites the stored cmake and python paths. A failure may leave
// one of them filled, so they count only after a return of 1.
int codegen_find_build_tools(char *message, size_t size) {
  auto fail = [&](const char *text) {
    if (message && size) std::snprintf(message, size, "%s", text);
    return 0;
  };
  codegen_setup_env();
  g_cmake_path[0] = g_python_path[0] = 0;
  bool pack = g_pack_dir[0] != 0;
  if (pack) {
    codegen_pack_tool(g_pack_dir, "cmake", g_cmake_path, sizeof g_cmake_path);
    for (const char *c : {"python/bin/python3", "python/bin/python3.exe", "python/python.exe", "python/python3.exe"}) {
      char p[1100];
      if (codegen_path_join(p, sizeof p, g_pack_dir, c) && is_file(p) && copy_to(g_python_path, sizeof g_python_path, p))
        break;
    }
  } else {
    const char *cm = var("CMAKE");
    if (!(cm && is_file(cm) && copy_to(g_cmake_path, sizeof g_cmake_path, cm)) &&
        !codegen_which("cmake", g_cmake_path, sizeof g_cmake_path))
      return fail("cmake was not found (no toolchain pack, none on PATH).");
  }
  // Reached with a pack as well: one without its own Python falls back to the PYTHON variable and
  // then to PATH.
  if (!g_python_path[0]) {
    const char *py = var("PYTHON");
    bool found = py && is_file(py) && copy_to(g_python_path, sizeof g_python_path, py);
    for (const char *name : {"python3", "python"})
      if (!found) found = codegen_which(name, g_python_path, sizeof g_python_path);
    if (!found) return fail("python3 was not found (no toolchain pack, none on PATH).");
  }
  char cc[1100];
  // Only the presence of a compiler matters here; its path is not kept.
  bool compiler = pack && codegen_pack_tool(g_pack_dir, "clang", cc, sizeof cc) && is_file(cc);
  for (const char *name : {"cc", "clang", "gcc"})
    if (!compiler) compiler = codegen_which(name, cc, sizeof cc);
  if (!compiler) return fail("No C compiler found (toolchain pack incomplete?).");
  return 1;
}

// More than a query: it rebuilds the children's environment and the stored tool paths.
int codegen_tools_ready() { return codegen_find_build_tools(nullptr, 0); }

int codegen_spawn(const char *const *argv, const CodegenSpawn *how, int *pid_out) {
  if (!argv || !argv[0]) return 0;
  char program[1100];
  // Resolved here, against the children's PATH, because posix_spawn itself does no PATH search.
  // The child still sees argv[0] as the caller wrote it.
  if (!codegen_which(argv[0], program, sizeof program)) return 0;
  CodegenSpawn plain = {nullptr, -1, -1, 0, 0};
  if (!how) how = &plain;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (how->keep_stdin == 0) posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // File actions run in the order added, so these copies onto 1 and 2 must precede the closes
  // below, which also close the original descriptors.
  if (how->stdout_fd >= 0) posix_spawn_file_actions_adddup2(&actions, how->stdout_fd, 1);
  if (how->stderr_fd >= 0) posix_spawn_file_actions_adddup2(&actions, how->stderr_fd, 2);
  if (how->cwd && *how->cwd) posix_spawn_file_actions_addchdir_np(&actions, how->cwd);
  // Descriptors above the standard three are closed in the child.
  long top = sysconf(_SC_OPEN_MAX);
  // Bounds the number of fcntl probes per start when the limit is unknown or very large.
  if (top < 0 || top > 4096) top = 4096;
  for (int fd = 3; fd < top; fd++)
    if (fcntl(fd, F_GETFD) != -1) posix_spawn_file_actions_addclose(&actions, fd);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // A session of its own detaches the child from the launcher's terminal and process group.
  if (how->new_session) posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  pid_t pid;
  int rc = posix_spawn(&pid, program, &actions, &attr, const_cast<char *const *>(argv), codegen_child_env());
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return 0;
  if (pid_out) *pid_out = pid;
  return 1;
}

// A started child's end: its exit code, 128 + signal, or 1.
static unsigned long codegen_wait(int pid) {
  int status = 0;
  // A signal may interrupt the wait, which is then resumed; any other error means no status can be
  // had, and 1 is reported.
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return 1;
  if (WIFEXITED(status)) return (unsigned long)WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128ul + (unsigned long)WTERMSIG(status);
  return 1;
}

// Returns whether the program was started and waited for; how it ended is told by `exit_code`
// alone, which is 1 until known. With an `output` function the child's standard output goes to a
// pipe, replacing any stdout_fd in `how`.
int codegen_run_hidden(const char *const *argv, unsigned long *exit_code, const CodegenSpawn *how,
                       CodegenOutputFn output, void *user) {
  if (exit_code) *exit_code = 1;
  CodegenSpawn plain = {nullptr, -1, -1, 0, 0};
  CodegenSpawn run = how ? *how : plain;
  int fds[2] = {-1, -1};
  if (output) {
    if (pipe2(fds, O_CLOEXEC) != 0) return 0;
    run.stdout_fd = fds[1];
  }
  int pid;
  bool started = codegen_spawn(argv, &run, &pid) != 0;
  // The parent's copy of the write end has to go before reading, else read would never see the end
  // of the output.
  if (output) close(fds[1]);
  if (started && output) {
    char buf[65536];
    for (;;) {
      ssize_t n = read(fds[0], buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      // A callback that returns false stops the child, as write_capped does past its cap. The
      // child is still waited for below, so no zombie remains; death by SIGTERM (15) gives the
      // code 143.
      if (!output(user, buf, (size_t)n)) {
        kill(pid, SIGTERM);
        break;
      }
    }
  }
  if (output) close(fds[0]);
  if (!started) return 0;
  unsigned long code = codegen_wait(pid);
  if (exit_code) *exit_code = code;
  return 1;
}

// Scans text instead of parsing JSON: the first place where the quoted key is followed by a colon
// and a string wins, at whatever depth. A value too long for `out` is cut, and an empty one
// returns 0 just like a missing key.
int codegen_json_get_string(const char *json, const char *key, char *out, size_t size) {
  if (!out || size == 0) return 0;
  out[0] = 0;
  if (!json || !key) return 0;
  char pattern[96];
  int n = std::snprintf(pattern, sizeof pattern, "\"%s\"", key);
  if (n < 0 || (size_t)n >= sizeof pattern) return 0;
  // JSON allows blanks around the colon, and GitHub's answers have one after
  // it ("tag_name": "v1.2").
  auto blanks = [](const char *q) {
    while (*q == ' ' || *q == '\t' || *q == '\r' || *q == '\n') q++;
    return q;
  };
  const char *p = nullptr;
  for (const char *at = std::strstr(json, pattern); at; at = std::strstr(at + 1, pattern)) {
    const char *q = blanks(at + n);
    // Skips a match that is itself a value, such as "version" in {"kind": "version"}, where no
    // colon follows.
    if (*q != ':') continue;
    q = blanks(q + 1);
    if (*q != '"') continue;
    p = q + 1;
    break;
  }
  if (!p) return 0;
  size_t w = 0;
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  while (*p && *p != '"' && w + 1 < size) {
    char c = *p++;
    if (c == '\\') {
      if (!*p) {
        out[w++] = '\\';
        break;
      }
      char e = *p++;
      switch (e) {
        case 'b': c = '\b'; break;
        case 'f': c = '\f'; break;
        case 'n': c = '\n'; break;
        case 'r': c = '\r'; break;
        case 't': c = '\t'; break;
        case 'u': {
          int value = 0, i = 0;
          for (; i < 4; i++) {
            // The terminator is no hex digit, so a text that ends inside the escape stops here and
            // is not read past.
            int h = hex(*p);
            if (h < 0) break;
            value = value * 16 + h;
            p++;
          }
          c = (i == 4 && value >= 32 && value <= 126) ? (char)value : '?';
          break;
        }
        default: c = e; break;
      }
    }
    out[w++] = c;
  }
  out[w] = 0;
  return w > 0 ? 1 : 0;
}

// Compares number by number, not as text: "v1.9" against "v1.10" finds 1 equal, then 9 < 10, and
// returns 1.
int codegen_version_newer(const char *installed, const char *latest) {
  const char *a = installed ? installed : "", *b = latest ? latest : "";
  if (*a == 'v' || *a == 'V') a++;
  if (*b == 'v' || *b == 'V') b++;
  for (;;) {
    bool a_end = !*a, b_end = !*b;
    // With all numbers equal so far, the longer text is the newer: "1.2" against "1.2.1" returns
    // 1, the reverse or two equal texts 0.
    if (a_end || b_end) return a_end && !b_end ? 1 : 0;
    char *ea, *eb;
    long x = std::strtol(a, &ea, 10), y = std::strtol(b, &eb, 10);
    if (x != y) return x < y ? 1 : 0;
    // A component that reads no number ends the text, so the loop always moves.
    a = ea == a ? a + std::strlen(a) : ea;
    b = eb == b ? b + std::strlen(b) : eb;
    if (*a == '.') a++;
    if (*b == '.') b++;
  }
}
