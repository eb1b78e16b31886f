// Runs a piece of a test in a forked child that is given a time limit: a call
// that would wait for good (a FIFO opened with no one at the other end) then
// fails the test instead of holding the whole run.
#pragma once
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

struct ChildResult {
  bool exited;
  int code;    // exit code when exited
  int signal;  // terminating signal otherwise
  bool timed_out = false;  // killed by the watch (run_child_watched)
};

// Runs body in a forked child whose working directory is dir; the child exits
// 0 when body returns. Its standard error comes back through a pipe into *err
// (a file size limit the child sets leaves it whole), and a child still
// running after limit_s seconds is killed and counts as timed out.
inline ChildResult run_child_watched(const std::string &dir, std::string *err, int limit_s,
                                     const std::function<void()> &body) {
  int fds[2];
  if (pipe(fds) != 0) return {false, -1, 0, false};
  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    dup2(fds[1], 2);
    close(fds[1]);
    if (chdir(dir.c_str()) != 0) _exit(90);
    body();
    exit(0);
  }
  close(fds[1]);
  fcntl(fds[0], F_SETFL, O_NONBLOCK);
  err->clear();
  int status = 0;
  bool timed_out = false, done = false;
  for (int waited_ms = 0; !done;) {
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) err->append(buf, (size_t)n);
    if (waitpid(pid, &status, WNOHANG) == pid) {
      done = true;
    } else if (waited_ms >= limit_s * 1000) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      timed_out = done = true;
    } else {
      usleep(10000);
      waited_ms += 10;
    }
  }
  char buf[4096];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) err->append(buf, (size_t)n);
  close(fds[0]);
  return {WIFEXITED(status), WIFEXITED(status) ? WEXITSTATUS(status) : -1, WIFSIGNALED(status) ? WTERMSIG(status) : 0,
          timed_out};
}
