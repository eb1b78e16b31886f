// Helpers shared by the host tests: temporary directories and small files.
#pragma once
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/child_env.h"
#include "tests/support/temp_dir.h"

inline void write_file(const std::string &path, const std::string &bytes) {
  std::ofstream f(path, std::ios::binary);
  f << bytes;
}

inline std::string read_file(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

inline bool file_exists(const std::string &path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// Restores the working directory at the end of a scope.
struct CwdGuard {
  char saved[4096];
  CwdGuard() {
    if (!getcwd(saved, sizeof saved)) saved[0] = 0;
  }
  ~CwdGuard() {
    if (saved[0] && chdir(saved)) {
    }
  }
};

// The game built beside the running test program.
inline std::string built_game_path() {
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return "";
  self[n] = 0;
  std::string dir(self);
  return dir.substr(0, dir.rfind('/') + 1) + "hollowmere";
}

// A copy of the game in a project-like tree of its own (root/build/bin/
// hollowmere): what the game writes beside itself (rom.cfg, keybinds.ini, an
// anchored config.ini) stays in the test's temporary folder and never
// reaches the build's executable folder, where a player's files live. A real
// copy, not a link: the executable's folder is where /proc/self/exe points.
struct GameTree {
  TempDir dir;
  std::string root, bin, game;
  GameTree() {
    char buf[4096];
    root = realpath(dir.path.c_str(), buf) ? buf : dir.path;
    bin = root + "/build/bin";
    game = bin + "/hollowmere";
    std::error_code ec;
    std::filesystem::create_directories(bin, ec);
    std::filesystem::copy_file(built_game_path(), game, ec);
    chmod(game.c_str(), 0755);
  }
};

// One copy for a whole test program.
inline const std::string &game_copy() {
  static GameTree tree;
  return tree.game;
}

// Starts args[0] (looked up on PATH when it has no slash) in the folder cwd
// with the test program's environment less its TOLVANE_ and SDL_ entries and
// the test runner's (tests/support/child_env.h), plus env; stdout and stderr
// go to log (appended when append is set). -1 when it cannot start.
inline pid_t spawn_logged(const std::vector<std::string> &args, const std::vector<std::string> &env,
                          const std::string &cwd, const std::string &log, bool append = false) {
  extern char **environ;
  std::vector<char *> argv;
  for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> env_text;
  for (char **e = environ; *e; e++) {
    std::string entry = *e;
    if (entry.rfind("TOLVANE_", 0) == 0 || entry.rfind("SDL_", 0) == 0 || child_env_is_runners(*e)) continue;
    env_text.push_back(entry);
  }
  for (const std::string &e : env) env_text.push_back(e);
  std::vector<char *> envp;
  for (std::string &e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | (append ? O_APPEND : O_TRUNC), 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// The exit code of a started program, 128 + the signal when one ended it, -1
// when it never started.
inline int wait_exit(pid_t pid) {
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// As wait_exit, but a program still running after `seconds` is killed and
// gives -1.
inline int wait_exit_within(pid_t pid, int seconds) {
  for (int i = 0; pid > 0 && i < seconds * 10; i++) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    usleep(100000);
  }
  if (pid > 0) {
    kill(pid, SIGKILL);
    wait_exit(pid);
  }
  return -1;
}
