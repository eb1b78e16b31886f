// The stand-ins of features not built yet: each use a player can reach says
// so in one line, flushed at once, even with the fully buffered output the
// desktop host sets up.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "state/runahead.h"
#include "state/state.h"

namespace {

std::string slurp(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

struct Output {
  std::string out, err;
};

// Runs action in a child whose stdout and stderr are files behind 4 KiB full
// buffers, and which ends without flushing them: only what the action
// flushed itself reaches the files.
Output run_buffered(void (*action)()) {
  char dir[] = "/tmp/tolvane_state_XXXXXX";
  if (!mkdtemp(dir)) return {};
  std::string out_path = std::string(dir) + "/out", err_path = std::string(dir) + "/err";
  fflush(stdout);
  fflush(stderr);
  pid_t pid = fork();
  if (pid == 0) {
    int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(2);
    static char out_buffer[4096], err_buffer[4096];
    setvbuf(stdout, out_buffer, _IOFBF, sizeof out_buffer);
    setvbuf(stderr, err_buffer, _IOFBF, sizeof err_buffer);
    action();
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  Output o = {slurp(out_path), slurp(err_path)};
  unlink(out_path.c_str());
  unlink(err_path.c_str());
  rmdir(dir);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  return o;
}

TEST(PendingStateServices, EachUseSaysItIsNotBuiltAtOnce) {
  struct Case {
    const char *name;
    void (*action)();
    const char *out, *err;
  } cases[] = {
      {"opening rewind", [] { rewind_open(); }, "", "[state] rewind is not built yet\n"},
      {"asking for run-ahead", [] { runahead_set_frames(2); }, "", "[state] run-ahead is not built yet\n"},
      {"run-ahead off says nothing", [] { runahead_set_frames(0); }, "", ""},
  };
  for (const Case &c : cases) {
    Output o = run_buffered(c.action);
    EXPECT_EQ(o.out, c.out) << c.name;
    EXPECT_EQ(o.err, c.err) << c.name;
  }
}

}  // namespace
