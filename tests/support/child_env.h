// What a child process a test starts is given of the test program's
// environment and files.
//
// A child never inherits the test runner's settings for this program: the
// shard it was given (gtest's GTEST_TOTAL_SHARDS and GTEST_SHARD_INDEX), its
// filter, XML output and status files. A child that is a test program would
// otherwise run another slice of tests than the one it was started for, or
// write the parent's files.
//
// A child that runs as another user (nobody, when the tests run as root)
// cannot be assumed to reach the checkout: it may sit in a folder only its
// owner can read (a home of mode 700). Such a child reads what it needs from
// a folder of the test's own, mode 755.
#pragma once
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

// Whether an environment entry ("NAME=value") is the test runner's.
inline bool child_env_is_runners(const char *entry) {
  static const char *const kPrefixes[] = {"GTEST_", "TESTBRIDGE_"};
  static const char *const kNames[] = {"TEST_PREMATURE_EXIT_FILE", "TEST_SHARD_INDEX", "TEST_TOTAL_SHARDS",
                                       "TEST_SHARD_STATUS_FILE", "XML_OUTPUT_FILE"};
  for (const char *p : kPrefixes)
    if (strncmp(entry, p, strlen(p)) == 0) return true;
  for (const char *n : kNames) {
    size_t len = strlen(n);
    if (strncmp(entry, n, len) == 0 && entry[len] == '=') return true;
  }
  return false;
}

// The names of the runner's entries in this process's environment.
inline std::vector<std::string> child_env_runners_names() {
  extern char **environ;
  std::vector<std::string> names;
  for (char **e = environ; *e; e++)
    if (child_env_is_runners(*e)) {
      const char *eq = strchr(*e, '=');
      names.emplace_back(*e, eq ? (size_t)(eq - *e) : strlen(*e));
    }
  return names;
}

// In a forked child before it starts another program: drops the runner's
// entries from its environment.
inline void child_env_clean() {
  for (const std::string &name : child_env_runners_names()) unsetenv(name.c_str());
}

// For a shell command: "env -u NAME ... " to put before the program it
// starts (empty when there is nothing to drop).
inline std::string child_env_clean_command() {
  std::string out;
  for (const std::string &name : child_env_runners_names()) out += "-u " + name + " ";
  return out.empty() ? out : "env " + out;
}

// LSAN_OPTIONS for a child that runs as another user, into *options: the
// suppressions file it names is copied into `dir` (made mode 755, the copy
// 644) and the copy named instead; the value is unchanged when it names no
// file, and empty when LSAN_OPTIONS is unset. False when the copy cannot be
// made, with the reason in *error.
inline bool child_lsan_options_in(const std::string &dir, std::string *options, std::string *error) {
  const char *now = getenv("LSAN_OPTIONS");
  *options = now ? now : "";
  static const char kKey[] = "suppressions=";
  size_t at = options->find(kKey);
  while (at != std::string::npos && at > 0 && strchr(": ,", (*options)[at - 1]) == nullptr)
    at = options->find(kKey, at + 1);
  if (at == std::string::npos) return true;
  size_t start = at + sizeof kKey - 1, end = options->find_first_of(": ,", start);
  if (end == std::string::npos) end = options->size();
  std::string from = options->substr(start, end - start), to = dir + "/lsan.supp";
  std::error_code ec;
  if (chmod(dir.c_str(), 0755) != 0 ||
      !std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, ec) ||
      chmod(to.c_str(), 0644) != 0) {
    *error = "cannot copy the suppressions file " + from + " to " + to;
    return false;
  }
  *options = options->substr(0, start) + to + options->substr(end);
  return true;
}

// Whether a test program's output says it ran and passed at least one test
// ("[  PASSED  ] 0 tests." is a run that selected none).
inline bool child_gtest_passed_some(const std::string &output) {
  static const char kPassed[] = "[  PASSED  ] ";
  size_t at = output.rfind(kPassed);
  return at != std::string::npos && atoi(output.c_str() + at + sizeof kPassed - 1) > 0;
}

// A test's X server runs with -noreset: Xvfb starts afresh when its last
// client goes, and a client that connects meanwhile (the game opening its
// window as the launcher's closes) finds no display ("x11 not available").
//
// The display number a test's X server (xvfb-run -a -n) starts looking
// from. xvfb-run takes the first number without a lock file: tests started
// at once from one number can pick the same one, and then one of the servers
// fails to start. From a number of each process's own they seldom meet.
inline std::string child_xvfb_first_display() { return std::to_string(100 + (getpid() % 4000) * 8); }

// This test program's own path, to start it again as a child (under Xvfb).
inline std::string child_self_path() {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  buf[n > 0 ? n : 0] = 0;
  return buf;
}
