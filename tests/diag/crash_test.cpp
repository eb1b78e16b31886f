// Crash handlers and the post-mortem report, run in child processes.
#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>

#include "core/snes/cpu_state.h"
#include "core/snes/machine.h"
#include "diag/crash.h"
#include "diag/host_log.h"
#include "diag_test_util.h"

namespace {

// A call stack of one generated function, as the host's hooks would report it.
const CrashExecHooks kFakeExec = {
    [] { return "game_main_loop"; },
    [] { return 1; },
    [](int level) -> const char * { return level == 0 ? "game_main_loop" : nullptr; },
    [] { return 0x808123u; },
    [] { return (uint64_t)5; },
    [] { return 1; },
    [] { return (uint64_t)0; },
    [](FILE *f) { fprintf(f, "  \"stack_balance\": [],\n"); },
    [](FILE *f) { fprintf(f, "  \"unresolved_abandons\": {\"total_hits\": 5},\n"); },
    [](FILE *f) { fprintf(f, "  \"dispatch_log\": {\"disabled\":true},\n"); },
};

// Puts recognisable state in place, as a running game would have it.
void prepare_child(const char *crash_test_mode) {
  host_log_reset_for_tests();
  crash_test_rearm();
  if (crash_test_mode) setenv("TOLVANE_CRASH_TEST", crash_test_mode, 1);
  else unsetenv("TOLVANE_CRASH_TEST");
  crash_install_handlers();
  crash_set_exec_hooks(kFakeExec);
  host_report("Hollowmere", "1.2");
  host_log("a breadcrumb with \"quotes\"\tand a tab");
  g_frame = 4321;
  g_cpu.A = 0x1234;
  g_cpu.PB = 0x80;
  g_ram[0x0100] = 7;
}

// A real fault: the undefined-behaviour checker must not turn it into an exit.
__attribute__((no_sanitize("undefined"), noinline)) void null_write() {
  volatile int *volatile target = nullptr;
  *target = 42;
}

struct Outcome {
  ChildResult result;
  std::string report, err;
  std::vector<std::string> copies, dumps;
};

Outcome crash_run(const std::function<void()> &body) {
  DiagTempDir dir;
  Outcome o;
  o.result = run_child(dir.path, dir.path + "/stderr.txt", body);
  o.report = diag_read_file(dir.path + "/last_run_report.json");
  o.err = diag_read_file(dir.path + "/stderr.txt");
  o.copies = diag_list(dir.path, "crash_report_");
  o.dumps = diag_list(dir.path, "crash_minidump_");
  if (!o.dumps.empty()) {
    std::string dump = diag_read_file(dir.path + "/" + o.dumps[0]);
    if (dump.rfind("TVDUMP01INFO", 0) != 0) o.dumps.push_back("(bad magic)");
  }
  if (!o.copies.empty() && diag_read_file(dir.path + "/" + o.copies[0]) != o.report) o.copies.push_back("(differs)");
  return o;
}

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// AddressSanitizer owns the fault signals in the sanitizer tree and ends the
// child its own way, so the fault paths are checked in the plain tree only.
// (g++ names it __SANITIZE_ADDRESS__, clang a feature.)
#if defined(__SANITIZE_ADDRESS__)
#define CRASH_TEST_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define CRASH_TEST_UNDER_ASAN 1
#endif
#endif
#if defined(CRASH_TEST_UNDER_ASAN)
#define SKIP_UNDER_ASAN() GTEST_SKIP() << "fault signals belong to AddressSanitizer in this tree"
#else
#define SKIP_UNDER_ASAN() (void)0
#endif

TEST(CrashReport, CrashPathsLeaveAReport) {
  SKIP_UNDER_ASAN();
  struct Case {
    const char *name;
    std::function<void()> body;
    int signal;     // expected terminating signal, or 0
    int exit_code;  // expected exit code when signal is 0
    const char *reason;
    std::vector<std::string> report_has;
    std::vector<std::string> err_has;
    bool crash_files;
  } cases[] = {
      {"a real null write",
       [] {
         prepare_child(nullptr);
         null_write();
       },
       SIGSEGV, 0, "seh",
       {"\"signal_name\": \"SIGSEGV\"", "\"access\": \"write\"", "\"total_hits\": 5,\n", "\"fault_addr\": 0\n", "\"code\": 3221225477"},
       {"*** CRASH (signal 11 SIGSEGV) code=0xC0000005", "access violation: write at 0x0000000000000000"},
       true},
      {"a fault signal sent to itself",
       [] {
         prepare_child(nullptr);
         raise(SIGBUS);
       },
       SIGBUS, 0, "seh", {"\"signal_name\": \"SIGBUS\"", "\"signal\": 7"}, {"*** CRASH (signal 7 SIGBUS)"}, true},
      {"an illegal instruction",
       [] {
         prepare_child(nullptr);
         raise(SIGILL);
       },
       SIGILL, 0, "seh", {"\"code\": 3221225501"}, {}, true},
      {"abort",
       [] {
         prepare_child(nullptr);
         abort();
       },
       0, 128 + SIGABRT, "signal", {"\"seh\": null"}, {"*** CRASH (signal 6) in tarvik func: game_main_loop ***"},
       true},
      {"an unhandled C++ exception",
       [] {
         prepare_child(nullptr);
         // Thrown where nothing catches it (the test framework would).
         std::thread([] { throw std::runtime_error("mapper table missing"); }).join();
       },
       0, 128 + SIGABRT, "signal", {"unhandled C++ exception: mapper table missing"}, {}, true},
      {"the write drill",
       [] {
         prepare_child("1");
         for (int i = 0; i < 200; i++) crash_test();
       },
       SIGSEGV, 0, "seh", {"TOLVANE_CRASH_TEST firing (mode=1)", "\"access\": \"write\""}, {}, true},
      {"the die drill",
       [] {
         prepare_child("die");
         for (int i = 0; i < 200; i++) crash_test();
       },
       0, 1, "atexit", {"\"fatal\": \"TOLVANE_CRASH_TEST=die drill\"", "\"seh\": null"},
       // The copy is named by its whole path.
       {"FATAL: TOLVANE_CRASH_TEST=die drill", "[post_mortem] crash report preserved: /"}, false},
  };
  for (const Case &c : cases) {
    Outcome o = crash_run(c.body);
    if (c.signal) {
      EXPECT_FALSE(o.result.exited) << c.name;
      EXPECT_EQ(o.result.signal, c.signal) << c.name;
    } else {
      EXPECT_TRUE(o.result.exited) << c.name;
      EXPECT_EQ(o.result.code, c.exit_code) << c.name;
    }
    ASSERT_FALSE(o.report.empty()) << c.name << "\n" << o.err;
    EXPECT_TRUE(JsonCheck(o.report).ok()) << c.name << "\n" << o.report;
    EXPECT_TRUE(has(o.report, std::string("\"reason\": \"") + c.reason + "\"")) << c.name;
    for (const std::string &part : {std::string("\"game\": \"Hollowmere\""), std::string("\"frame\": 4321"),
                                    std::string("\"A\": 4660"), std::string("\"PB\": 128"),
                                    std::string("\"last_func\": \"game_main_loop\""),
                                    std::string("a breadcrumb with \\\"quotes\\\"\\tand a tab"),
                                    std::string("\"GameMode_0100\": [7,"),
                                    std::string("\"interp_pc\": 8421667"), std::string("\"frames\": [\"game_main_loop\"]"), std::string("\"threads\": [\n")})
      EXPECT_TRUE(has(o.report, part)) << c.name << " lacks " << part << "\n" << o.report;
    for (const std::string &part : c.report_has) EXPECT_TRUE(has(o.report, part)) << c.name << " lacks " << part;
    for (const std::string &part : c.err_has) EXPECT_TRUE(has(o.err, part)) << c.name << " stderr lacks " << part << "\n" << o.err;
    EXPECT_EQ(o.copies.size(), 1u) << c.name << ": the archive copy, identical to the report";
    EXPECT_EQ(o.dumps.size(), c.crash_files ? 1u : 0u) << c.name << ": the dump file";
  }
}

// An orderly exit with a message for the player (a ROM that cannot load)
// keeps the message in the run report and archives no copy.
TEST(CrashReport, OrderlyExitWithAMessageArchivesNoCopy) {
  Outcome o = crash_run([] {
    prepare_child(nullptr);
    crash_set_fatal("unable to load rom");
    crash_set_orderly_exit();
    exit(1);
  });
  EXPECT_TRUE(o.result.exited);
  EXPECT_EQ(o.result.code, 1);
  EXPECT_TRUE(has(o.report, "\"reason\": \"atexit\"")) << o.report;
  EXPECT_TRUE(has(o.report, "\"fatal\": \"unable to load rom\"")) << o.report;
  EXPECT_TRUE(o.copies.empty()) << o.err;
  EXPECT_FALSE(has(o.err, "crash report preserved")) << o.err;
}

// The number after `key` at the first place it appears after `from`; -1 when absent.
long long number_after(const std::string &text, const std::string &key, size_t from = 0) {
  size_t at = text.find(key, from);
  if (at == std::string::npos) return -1;
  return std::atoll(text.c_str() + at + key.size());
}

// The line of `needle` in one of our own sources, counted from 1.
int source_line(const char *file, const char *needle) {
  std::string text = diag_read_file(std::string(TOLVANE_SOURCE_DIR) + "/" + file);
  size_t at = text.find(needle);
  if (at == std::string::npos) return -1;
  return 1 + (int)std::count(text.begin(), text.begin() + (long)at, '\n');
}

bool have_addr2line() { return system("command -v addr2line >/dev/null 2>&1") == 0; }

TEST(CrashReport, FaultFramesNameTheCrashingThread) {
  SKIP_UNDER_ASAN();
  Outcome o = crash_run([] {
    prepare_child(nullptr);
    null_write();
  });
  // The calling thread carries registers and a native stack whose first
  // frame is the faulting function, with its file and line.
  size_t at = o.report.find("\"frames\":[{\"i\":0,\"pc\":");
  ASSERT_NE(at, std::string::npos) << o.report;
  if (!have_addr2line()) GTEST_SKIP() << "addr2line (binutils) is not installed";
  size_t end = o.report.find("\"line\":", at);
  ASSERT_NE(end, std::string::npos) << o.report;
  std::string first = o.report.substr(at, end + 20 - at);
  EXPECT_TRUE(has(first, "null_write")) << first;
  EXPECT_TRUE(has(first, "tests/diag/crash_test.cpp\"")) << first;
  EXPECT_EQ(number_after(first, "\"line\":"), source_line("tests/diag/crash_test.cpp", "*target = 42;")) << first;
}

TEST(CrashReport, NormalExitWritesAnAtexitReportOnly) {
  struct Case {
    const char *name;
    bool fatal;
  } cases[] = {{"plain exit", false}, {"exit after a latched fatal message", true}};
  for (const Case &c : cases) {
    bool fatal = c.fatal;
    Outcome o = crash_run([fatal] {
      prepare_child(nullptr);
      if (fatal) crash_set_fatal("No mutex");
    });
    EXPECT_TRUE(o.result.exited && o.result.code == 0) << c.name;
    EXPECT_TRUE(JsonCheck(o.report).ok()) << c.name << "\n" << o.report;
    EXPECT_TRUE(has(o.report, "\"reason\": \"atexit\"")) << c.name;
    EXPECT_TRUE(has(o.report, "\"seh\": null,")) << c.name;
    // Outside a signal handler the recompiled code's own writers run.
    EXPECT_TRUE(has(o.report, "\"unresolved_abandons\": {\"total_hits\": 5},")) << c.name;
    EXPECT_EQ(has(o.report, "\"fatal\": \"No mutex\""), fatal) << c.name;
    EXPECT_EQ(o.copies.size(), fatal ? 1u : 0u) << c.name;
    EXPECT_TRUE(o.dumps.empty()) << c.name;
    // The report carries only the variables it names: nothing of the environment.
    EXPECT_FALSE(has(o.report, "PATH=")) << c.name;
  }
}

TEST(CrashReport, OtherThreadsGiveTheirRegistersAndStacks) {
  SKIP_UNDER_ASAN();
  // One thread that answers the capture, and one that blocks every signal:
  // it is listed without registers and the report still ends.
  Outcome o = crash_run([] {
    prepare_child(nullptr);
    static std::atomic<int> named{0};
    auto start = [](const char *name, bool block) {
      struct Args {
        const char *name;
        bool block;
      };
      pthread_t t;
      pthread_create(
          &t, nullptr,
          [](void *arg) -> void * {
            Args a = *static_cast<Args *>(arg);
            delete static_cast<Args *>(arg);
            if (a.block) {
              sigset_t all;
              sigfillset(&all);
              pthread_sigmask(SIG_BLOCK, &all, nullptr);
            }
            pthread_setname_np(pthread_self(), a.name);
            named++;
            for (;;) pause();
            return nullptr;
          },
          new Args{name, block});
    };
    start("tolvane-audio", false);
    start("tolvane-deaf", true);
    while (named < 2) usleep(1000);
    null_write();
  });
  EXPECT_EQ(o.result.signal, SIGSEGV);
  EXPECT_TRUE(JsonCheck(o.report).ok()) << o.report;
  size_t audio = o.report.find("\"name\":\"tolvane-audio\",\"rip\":");
  ASSERT_NE(audio, std::string::npos) << o.report;
  EXPECT_GT(number_after(o.report, "\"rip\":", audio), 0) << o.report;
  EXPECT_GT(number_after(o.report, "\"rsp\":", audio), 0) << o.report;
  EXPECT_NE(o.report.find("\"frames\":[{\"i\":0,", audio), std::string::npos) << o.report;
  EXPECT_TRUE(has(o.report, "\"name\":\"tolvane-deaf\",\"rip\":0,\"rsp\":0,\"rbp\":0,\"frames\":[]}")) << o.report;
}

// The dump's stack record holds the mapping that holds sp, from sp to that
// mapping's end. A line of /proc/self/maps gives start-end with the end
// outside the mapping: with sp at the very end of one mapping, it is the next
// mapping, starting there, whose bytes are kept.
TEST(CrashReport, TheStackRecordStartsInTheMappingThatBeginsAtSp) {
  SKIP_UNDER_ASAN();
#if !defined(__x86_64__) && !defined(__aarch64__)
  GTEST_SKIP() << "the stack pointer is set by hand on x86-64 and AArch64 only";
#else
  // Three mappings back to back, told apart by their protection: one page
  // read-only, then the sixteen read-write pages the record must hold, then a
  // page no one may touch.
  const size_t page = (size_t)sysconf(_SC_PAGESIZE);
  const size_t kept = 16 * page;
  uint8_t *base = static_cast<uint8_t *>(mmap(nullptr, kept + 2 * page, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(base, MAP_FAILED);
  struct Unmap {
    void *at;
    size_t size;
    ~Unmap() { munmap(at, size); }
  } unmap{base, kept + 2 * page};
  uint8_t *edge = base + page;
  ASSERT_EQ(mprotect(edge, kept, PROT_READ | PROT_WRITE), 0);
  // The first half stays zero, so an unwinder that looks above sp finds no
  // return address there.
  for (size_t i = kept / 2; i < kept; i++) edge[i] = (uint8_t)(i * 13 + 7);
  ASSERT_EQ(mprotect(base, page, PROT_READ), 0);

  DiagTempDir dir;
  ChildResult r = run_child(dir.path, dir.path + "/stderr.txt", [edge] {
    prepare_child(nullptr);
#if defined(__x86_64__)
    asm volatile("mov %0, %%rsp\n\tud2" : : "r"(edge) : "memory");
#else
    asm volatile("mov sp, %0\n\t.inst 0x00000000" : : "r"(edge) : "memory");
#endif
  });
  std::vector<std::string> dumps = diag_list(dir.path, "crash_minidump_");
  std::string dump = dumps.empty() ? std::string() : diag_read_file(dir.path + "/" + dumps[0]);
  std::string stack;
  uint64_t start = 0;
  bool found = false;
  for (size_t at = 8; at + 8 <= dump.size();) {
    uint32_t len;
    memcpy(&len, dump.data() + at + 4, 4);
    if (at + 8 + len > dump.size()) break;
    if (dump.compare(at, 4, "STAK") == 0 && len >= 8) {
      memcpy(&start, dump.data() + at + 8, 8);
      stack = dump.substr(at + 16, len - 8);
      found = true;
    }
    at += 8 + len;
  }
  EXPECT_FALSE(r.exited) << diag_read_file(dir.path + "/stderr.txt");
  EXPECT_EQ(r.signal, SIGILL);
  ASSERT_EQ(dumps.size(), 1u) << diag_read_file(dir.path + "/stderr.txt");
  ASSERT_TRUE(found) << "no stack record in the dump";
  EXPECT_EQ(start, (uint64_t)(uintptr_t)edge);
  ASSERT_EQ(stack.size(), kept) << "the record does not hold the mapping that starts at sp";
  EXPECT_EQ(memcmp(stack.data(), edge, kept), 0) << "the record's bytes are not the mapping's";
#endif
}

TEST(CrashReport, NoThreadListGivesThreadsError) {
  Outcome o = crash_run([] {
    prepare_child(nullptr);
    crash_set_task_dir_for_tests("/nonexistent/task");
  });
  EXPECT_TRUE(JsonCheck(o.report).ok()) << o.report;
  EXPECT_TRUE(has(o.report, "  \"threads\": [],\n  \"threads_error\": \"snapshot_failed\"\n}\n")) << o.report;
}

TEST(CrashReport, AnUnwritableFolderNeverStopsTheGame) {
  DiagTempDir dir;
  std::string ro = dir.path + "/ro";
  ASSERT_EQ(mkdir(ro.c_str(), 0555), 0);
  struct Case {
    const char *name;
    bool crash;
  } cases[] = {{"normal exit", false}, {"crash", true}};
  for (const Case &c : cases) {
    bool crash = c.crash;
    std::string err_path = dir.path + "/err.txt";
    ChildResult r = run_child(ro, err_path, [crash] {
      // As root the folder stays writable: run as nobody instead.
      if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(77);
      if (access(".", W_OK) == 0) _exit(77);
      prepare_child(nullptr);
      for (int i = 0; i < 10; i++) host_log("still running %d", i);
      if (crash) null_write();
    });
    if (r.exited && r.code == 77) GTEST_SKIP() << "the read-only folder is writable for this user (root without a way out)";
    std::string err = diag_read_file(err_path);
    if (crash) EXPECT_EQ(r.signal, SIGSEGV) << c.name;
    else EXPECT_TRUE(r.exited && r.code == 0) << c.name << "\n" << err;
    EXPECT_TRUE(has(err, "still running 9")) << c.name;
    EXPECT_TRUE(has(err, "[post_mortem] cannot write ./last_run_report.json: Permission denied")) << c.name << "\n" << err;
    EXPECT_TRUE(diag_list(ro, "").size() <= 2u) << c.name;  // only . and ..
  }
}

TEST(CrashReport, ALogNobodyReadsNeverStopsTheGame) {
  DiagTempDir dir;
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  close(fds[0]);  // nobody will ever read
  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], 2);
    if (chdir(dir.path.c_str()) != 0) _exit(90);
    prepare_child(nullptr);
    for (int i = 0; i < 100; i++) host_log("into a closed pipe %d", i);
    _exit(0);
  }
  close(fds[1]);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

}  // namespace
