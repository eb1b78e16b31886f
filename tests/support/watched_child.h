// Runs a piece of a test in a forked child that is given a time limit: a call
// that would wait for good (a FIFO opened with no one at the other end) then
// fails the test instead of holding the whole run.
#pragma once
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>

struct WatchedChild {
  bool exited = false;     // ended through _exit (code below)
  int code = -1;
  bool timed_out = false;  // still running at the limit, and killed
  std::string err;         // what it printed on standard error
};

// Runs body in a child whose standard error comes back in `err`; the child
// ends with exit code 0 when body returns. One still running after limit_s
// seconds is killed and counts as timed out.
inline WatchedChild run_watched_child(int limit_s, const std::function<void()> &body) {
  WatchedChild r;
  int fds[2];
  if (pipe(fds) != 0) return r;
  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    dup2(fds[1], 2);
    close(fds[1]);
    body();
    fflush(nullptr);
    _exit(0);
  }
  close(fds[1]);
  if (pid < 0) {
    close(fds[0]);
    return r;
  }
  struct timespec start, now;
  clock_gettime(CLOCK_MONOTONIC, &start);
  for (;;) {
    struct pollfd p = {fds[0], POLLIN, 0};
    if (poll(&p, 1, 100) > 0) {
      char buf[4096];
      ssize_t n = read(fds[0], buf, sizeof buf);
      if (n > 0) {
        r.err.append(buf, (size_t)n);
        continue;
      }
      if (n == 0) break;  // the child's end closed: it ended (or closed stderr)
    }
    clock_gettime(CLOCK_MONOTONIC, &now);
    if (now.tv_sec - start.tv_sec >= limit_s) {
      kill(pid, SIGKILL);
      r.timed_out = true;
      break;
    }
  }
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  r.exited = !r.timed_out && WIFEXITED(status);
  r.code = r.exited ? WEXITSTATUS(status) : -1;
  return r;
}
