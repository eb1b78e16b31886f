// Crash handlers and the post-mortem report, run in child processes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <ucontext.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <map>
#include <sstream>
#include <iterator>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>

#include "core/snes/cpu_state.h"
#include "core/snes/machine.h"
#include "diag/crash.h"
#include "diag/crash_dump.h"
#include "diag/host_log.h"
#include "diag_test_util.h"
#include "tests/support/child_env.h"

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
  std::string report, err, copy;  // copy: the first crash_report_ copy's text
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
  if (!o.copies.empty()) o.copy = diag_read_file(dir.path + "/" + o.copies[0]);
  if (!o.copies.empty() && o.copy != o.report) o.copies.push_back("(differs)");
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
       {"\"signal\": \"SIGSEGV (11)\"", "\"signal_name\": \"SIGSEGV\"", "\"access\": \"write\"", "\"total_hits\": 5,\n", "\"fault_addr\": 0,\n", "\"code\": 3221225477"},
       {"*** CRASH (signal 11 SIGSEGV) code=0xC0000005", "access violation: write at 0x0000000000000000"},
       true},
      {"a fault signal sent to itself",
       [] {
         prepare_child(nullptr);
         raise(SIGBUS);
       },
       SIGBUS, 0, "seh", {"\"signal\": \"SIGBUS (7)\"", "\"signal_name\": \"SIGBUS\"", "\"signal\": 7"}, {"*** CRASH (signal 7 SIGBUS)"}, true},
      {"an illegal instruction",
       [] {
         prepare_child(nullptr);
         raise(SIGILL);
       },
       SIGILL, 0, "seh", {"\"signal\": \"SIGILL (4)\"", "\"code\": 3221225501"}, {}, true},
      {"abort",
       [] {
         prepare_child(nullptr);
         abort();
       },
       0, 128 + SIGABRT, "signal", {"\"signal\": \"SIGABRT (6)\"", "\"seh\": null"},
       {"*** CRASH (signal 6) in tarvik func: game_main_loop ***"},
       true},
      {"an unhandled C++ exception",
       [] {
         prepare_child(nullptr);
         // Thrown where nothing catches it (the test framework would).
         std::thread([] { throw std::runtime_error("mapper table missing"); }).join();
       },
       0, 128 + SIGABRT, "signal", {"\"signal\": \"SIGABRT (6)\"", "unhandled C++ exception: mapper table missing"}, {}, true},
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

// The keys of the report's "seh" object, in the order they stand.
std::vector<std::string> seh_keys(const std::string &report) {
  std::vector<std::string> keys;
  size_t at = report.find("\n  \"seh\": {\n");
  if (at == std::string::npos) return keys;
  size_t end = report.find("\n  },\n", at);
  for (size_t p = report.find("\n    \"", at); p < end; p = report.find("\n    \"", p + 1)) {
    size_t from = p + 6, to = report.find('"', from);
    keys.push_back(report.substr(from, to - from));
  }
  return keys;
}

// The seh member keeps the format's keys in its order (code, address,
// last_tarvik_func, then access and fault_addr where they apply); the
// signal's own members follow them.
TEST(CrashReport, TheSehMemberKeepsTheFormatsKeyOrder) {
  SKIP_UNDER_ASAN();
  struct Case {
    const char *name;
    std::function<void()> body;
    std::vector<std::string> keys;
  } cases[] = {
      {"a write to address 0",
       [] {
         prepare_child(nullptr);
         null_write();
       },
       {"code", "address", "last_tarvik_func", "access", "fault_addr", "signal", "signal_name", "signal_code"}},
      {"a fault signal with no faulting address",
       [] {
         prepare_child(nullptr);
         raise(SIGILL);
       },
       {"code", "address", "last_tarvik_func", "signal", "signal_name", "signal_code"}},
  };
  for (const Case &c : cases) {
    Outcome o = crash_run(c.body);
    EXPECT_TRUE(JsonCheck(o.report).ok()) << c.name << "\n" << o.report;
    std::vector<std::string> keys = seh_keys(o.report);
    std::string got;
    for (const std::string &k : keys) got += k + " ";
    EXPECT_EQ(keys, c.keys) << c.name << ": the keys were " << got << "\n" << o.report;
  }
}

// The report's own members (two-space indentation), in the order they stand.
std::vector<std::string> report_keys(const std::string &report) {
  std::vector<std::string> keys;
  for (size_t p = report.find("\n  \""); p != std::string::npos; p = report.find("\n  \"", p + 1)) {
    size_t from = p + 4, to = report.find('"', from);
    keys.push_back(report.substr(from, to - from));
  }
  return keys;
}

// The report format's members in its order: "reason" first, then
// "timestamp"; the signal that ended a run comes after the format's own
// members, just before "threads", which stays last. A signal handler writes
// the recompiled code's sections itself (hence stack_balance_disabled).
TEST(CrashReport, TheReportKeepsTheFormatsMemberOrder) {
  struct Case {
    const char *name;
    std::function<void()> body;
    bool fatal;   // a latched fatal message
    bool signal;  // ended by a signal, whose handler wrote the report
  } cases[] = {
      {"a null write",
       [] {
         prepare_child(nullptr);
         null_write();
       },
       false, true},
      {"abort",
       [] {
         prepare_child(nullptr);
         abort();
       },
       false, true},
      {"the die drill",
       [] {
         prepare_child("die");
         for (int i = 0; i < 200; i++) crash_test();
       },
       true, false},
      {"a plain exit", [] { prepare_child(nullptr); }, false, false},
  };
  for (const Case &c : cases) {
#if defined(CRASH_TEST_UNDER_ASAN)
    if (c.signal) continue;  // the handlers' paths belong to AddressSanitizer there
#endif
    std::vector<std::string> want = {"reason", "timestamp", "build", "os", "sdl", "modules", "breadcrumbs"};
    if (c.fatal) want.push_back("fatal");
    for (const char *k : {"seh", "status", "cpu", "wram", "tarvik_stack", "stack_balance"}) want.push_back(k);
    if (c.signal) want.push_back("stack_balance_disabled");
    for (const char *k : {"unresolved_abandons", "dispatch_log", "ppu_frames", "wram_probes", "dma_events",
                          "execution_share", "trace_recent", "dbpb_recent", "scoped_tripwire", "px_tripwire"})
      want.push_back(k);
    if (c.signal) want.push_back("signal");
    want.push_back("threads");
    Outcome o = crash_run(c.body);
    ASSERT_FALSE(o.report.empty()) << c.name << "\n" << o.err;
    EXPECT_EQ(o.report.rfind("{\n  \"reason\": \"", 0), 0u) << c.name << "\n" << o.report;
    // The kept copy, where there is one, as well as the run report.
    std::vector<std::pair<const char *, const std::string *>> files = {{"last_run_report.json", &o.report}};
    if (c.fatal || c.signal) {
      EXPECT_EQ(o.copies.size(), 1u) << c.name << ": one copy, the report's bytes\n" << o.err;
      files.push_back({"the crash_report_ copy", &o.copy});
    }
    for (const auto &file : files) {
      std::vector<std::string> keys = report_keys(*file.second);
      std::string got;
      for (const std::string &k : keys) got += k + " ";
      EXPECT_EQ(keys, want) << c.name << ", " << file.first << ": the members were " << got;
    }
  }
}

// An orderly exit with a message for the player (a ROM that cannot load)
// keeps the message in the run report and keeps one copy of it, whether the
// report is written at the message (as the host's fatal-error routine does)
// or only at the exit.
TEST(CrashReport, AnOrderlyExitWithAMessageKeepsOneCopy) {
  struct Case {
    const char *name;
    bool report_at_the_message;
  } cases[] = {{"latched, then exit", false}, {"reported at the message, then exit", true}};
  for (const Case &c : cases) {
    bool at_message = c.report_at_the_message;
    Outcome o = crash_run([at_message] {
      prepare_child(nullptr);
      if (at_message) crash_report_fatal("unable to load rom");
      else crash_set_fatal("unable to load rom");
      host_log("after the message");
      exit(1);
    });
    EXPECT_TRUE(o.result.exited && o.result.code == 1) << c.name;
    EXPECT_TRUE(has(o.report, "\"reason\": \"atexit\"")) << c.name << "\n" << o.report;
    EXPECT_TRUE(has(o.report, "\"fatal\": \"unable to load rom\"")) << c.name << "\n" << o.report;
    EXPECT_EQ(o.copies.size(), 1u) << c.name << ": one copy, identical to the report\n" << o.err;
    EXPECT_TRUE(has(o.err, "[post_mortem] crash report preserved: /")) << c.name << "\n" << o.err;
    // Written at the message, the report stands as it was then.
    EXPECT_EQ(has(o.report, "after the message"), !at_message) << c.name;
  }
}

// The die drill through a fatal-error routine like the host's: the report
// and its copy are written before the box, which names the copy; a SIGTERM
// while the box is up (its default action: no exit hook runs) loses neither.
void notice_to_file(const char *message);
void box_then_sigterm(const char *message) {
  const char *copy = crash_report_fatal(message);
  notice_to_file((std::string(message) + "\n\nCrash report: " + copy).c_str());
  signal(SIGTERM, SIG_DFL);
  raise(SIGTERM);
}

TEST(CrashReport, TheDieDrillWritesItsReportBeforeTheBox) {
  DiagTempDir dir;
  ChildResult r = run_child(dir.path, dir.path + "/stderr.txt", [] {
    prepare_child("die");
    crash_set_fatal_routine(box_then_sigterm);
    for (int i = 0; i < 200; i++) crash_test();
  });
  EXPECT_FALSE(r.exited);
  EXPECT_EQ(r.signal, SIGTERM);
  std::string report = diag_read_file(dir.path + "/last_run_report.json");
  EXPECT_TRUE(JsonCheck(report).ok()) << report;
  EXPECT_TRUE(has(report, "\"fatal\": \"TOLVANE_CRASH_TEST=die drill\"")) << report;
  std::vector<std::string> copies = diag_list(dir.path, "crash_report_");
  ASSERT_EQ(copies.size(), 1u) << diag_read_file(dir.path + "/stderr.txt");
  EXPECT_EQ(diag_read_file(dir.path + "/" + copies[0]), report);
  char where[4096];
  ASSERT_TRUE(realpath(dir.path.c_str(), where));
  EXPECT_EQ(diag_read_file(dir.path + "/notice.txt"),
            "TOLVANE_CRASH_TEST=die drill\n\nCrash report: " + std::string(where) + "/" + copies[0]);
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
    EXPECT_FALSE(has(o.report, "\n  \"signal\": ")) << c.name << ": no signal ended the run";
    // The report carries only the variables it names: nothing of the environment.
    EXPECT_FALSE(has(o.report, "PATH=")) << c.name;
  }
}

// Starts a thread that names itself and sleeps; with block it blocks every
// signal first. Returns once the thread has its name.
void start_named_thread(const char *name, bool block) {
  struct Args {
    const char *name;
    bool block;
    std::atomic<int> *named;
  };
  static std::atomic<int> named{0};
  int before = named.load();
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
        (*a.named)++;
        for (;;) pause();
        return nullptr;
      },
      new Args{name, block, &named});
  while (named.load() == before) usleep(1000);
}

TEST(CrashReport, OtherThreadsGiveTheirRegistersAndStacks) {
  // One thread that answers the capture and gives its whole stack, and one
  // that blocks every signal: it is read from outside, its registers and the
  // frame it stopped in, at a crash and at a normal exit alike.
  struct Case {
    const char *name;
    bool crash;
  } cases[] = {{"a crash", true}, {"a normal exit", false}};
  for (const Case &c : cases) {
#if defined(CRASH_TEST_UNDER_ASAN)
    if (c.crash) continue;
#endif
    bool crash = c.crash;
    Outcome o = crash_run([crash] {
      prepare_child(nullptr);
      start_named_thread("tolvane-audio", false);
      start_named_thread("tolvane-deaf", true);
      if (crash) null_write();
    });
    if (crash) {
      EXPECT_EQ(o.result.signal, SIGSEGV);
    } else {
      EXPECT_TRUE(o.result.exited && o.result.code == 0) << c.name;
    }
    EXPECT_TRUE(JsonCheck(o.report).ok()) << c.name << "\n" << o.report;
    for (const char *name : {"tolvane-audio", "tolvane-deaf"}) {
      size_t at = o.report.find(std::string("\"name\":\"") + name + "\",\"rip\":");
      ASSERT_NE(at, std::string::npos) << c.name << " " << name << "\n" << o.report;
      std::string entry = o.report.substr(at, o.report.find("]}", at) - at);
      EXPECT_GT(number_after(entry, "\"rip\":"), 0) << c.name << " " << name << ": " << entry;
      EXPECT_GT(number_after(entry, "\"rsp\":"), 0) << c.name << " " << name << ": " << entry;
      EXPECT_TRUE(has(entry, "\"frames\":[{\"i\":0,")) << c.name << " " << name << ": " << entry;
      // The deaf one's stack cannot be walked from outside: the frame it stopped in.
      if (std::string(name) == "tolvane-deaf") EXPECT_FALSE(has(entry, "{\"i\":1,")) << c.name << ": " << entry;
      else EXPECT_TRUE(has(entry, "{\"i\":1,")) << c.name << " " << name << ": " << entry;
    }
  }
}

// A thread that blocks every signal (so it is read from outside) and keeps a
// pointer into a block of known bytes in a local of its own stack while it
// waits: 128 bytes past the block's page-aligned start, so the window around
// it spans two pages. Returns the pointer.
uint8_t *start_keeper_thread() {
  static uint8_t *block;
  static std::atomic<int> ready{0};
  uint8_t *start = static_cast<uint8_t *>(aligned_alloc(4096, 8192));
  for (int i = 0; i < 8192; i++) start[i] = (uint8_t)(i * 7 + 3);
  block = start + 128;
  pthread_t t;
  pthread_create(
      &t, nullptr,
      [](void *) -> void * {
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, nullptr);
        pthread_setname_np(pthread_self(), "tolvane-keeper");
        volatile uintptr_t kept = (uintptr_t)block;
        ready.store(1);
        for (;;) pause();
        return reinterpret_cast<void *>(kept);
      },
      nullptr);
  while (!ready.load()) usleep(1000);
  return block;
}

// The crash drill's dump, read back by the format's own reader: every thread
// of the report is there with its registers (the one that answered the
// capture, the one that blocks every signal, the crashing one), their stacks,
// the loaded objects with the scan's counts, and a window of the memory a
// stack word points at, around the block the test planted.
TEST(CrashReport, TheDumpHoldsEveryThreadAndTheMemoryItsStackPointsAt) {
  SKIP_UNDER_ASAN();
  DiagTempDir dir;
  ChildResult r = run_child(dir.path, dir.path + "/stderr.txt", [] {
    prepare_child("1");
    start_named_thread("tolvane-audio", false);
    uint8_t *block = start_keeper_thread();
    FILE *f = fopen("planted.txt", "w");
    if (!f) _exit(94);
    fprintf(f, "%llu\n", (unsigned long long)(uintptr_t)block);
    fclose(f);
    for (int i = 0; i < 200; i++) crash_test();
  });
  EXPECT_EQ(r.signal, SIGSEGV);
  std::string report = diag_read_file(dir.path + "/last_run_report.json");
  std::vector<std::string> dumps = diag_list(dir.path, "crash_minidump_");
  ASSERT_EQ(dumps.size(), 1u) << diag_read_file(dir.path + "/stderr.txt");
  std::string bytes = diag_read_file(dir.path + "/" + dumps[0]);
  static CrashDump dump;
  ASSERT_TRUE(crash_dump_read(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size(), &dump));
  EXPECT_TRUE(dump.whole);
  EXPECT_TRUE(dump.has_info);
  EXPECT_EQ(dump.signal, (uint32_t)SIGSEGV);

  // Every thread of the report, each with its registers and (but the
  // crashing one, whose stack is the STAK record) its stack from its sp.
  size_t listed = 0;
  for (size_t at = report.find("{\"tid\":"); at != std::string::npos; at = report.find("{\"tid\":", at + 1)) {
    uint64_t tid = (uint64_t)std::atoll(report.c_str() + at + 7);
    const CrashDumpThread *t = nullptr;
    for (int i = 0; i < dump.thread_count; i++)
      if (dump.threads[i].tid == tid) t = &dump.threads[i];
    listed++;
    ASSERT_NE(t, nullptr) << "thread " << tid << " is not in the dump";
    EXPECT_GT(t->regs_len, 0u) << t->name;
    EXPECT_GT(t->pc, 0u) << t->name;
    EXPECT_GT(t->frame_count, 0u) << t->name;
    EXPECT_EQ(number_after(report, "\"rip\":", at), (long long)t->pc) << t->name << ": the report's registers";
#if defined(__x86_64__)
    // The registers are in the signal context's REG_* order, whoever read them.
    uint64_t sp;
    memcpy(&sp, t->regs + 8 * REG_RSP, 8);
    EXPECT_EQ(sp, t->sp) << t->name;
#endif
    const CrashDumpRange *stack = nullptr;
    for (int i = 0; i < dump.range_count; i++) {
      const CrashDumpRange &g = dump.ranges[i];
      if ((strcmp(g.tag, "TSTK") == 0 && g.tid == tid) || (strcmp(g.tag, "STAK") == 0 && tid == dump.tid)) stack = &g;
    }
    ASSERT_NE(stack, nullptr) << t->name << ": no stack";
    EXPECT_EQ(stack->start, t->sp) << t->name;
    EXPECT_GT(stack->len, 0u) << t->name;
  }
  EXPECT_EQ(listed, 3u) << report;
  EXPECT_EQ(dump.thread_count, 3);

  // The block the keeper's stack points at: the window from 256 bytes
  // before it to 768 after.
  uint64_t planted = std::strtoull(diag_read_file(dir.path + "/planted.txt").c_str(), nullptr, 10);
  ASSERT_NE(planted, 0u);
  EXPECT_NE(crash_dump_bytes_at(&dump, planted - 256, 1024), nullptr) << "no window around the planted pointer";
  const uint8_t *held = crash_dump_bytes_at(&dump, planted - 128, 896);
  ASSERT_NE(held, nullptr);
  for (int i = 0; i < 896; i++) ASSERT_EQ(held[i], (uint8_t)(i * 7 + 3)) << "byte " << i << " of the block";
  EXPECT_EQ(crash_dump_bytes_at(&dump, planted + 1024, 1), nullptr) << "the window goes on past its end";

  // The loaded objects: the test program itself with its build id, and the
  // scan counts what points into it (the return addresses on its stacks).
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  bool found = false;
  for (int i = 0; i < dump.module_count; i++) {
    const CrashDumpModule &m = dump.modules[i];
    if (std::string(m.path, m.path_len) != std::string(self, (size_t)n)) continue;
    found = true;
    EXPECT_GT(m.size, 0u);
    EXPECT_EQ(m.build_id_len, 20u) << "a GNU build id";
    EXPECT_GT(m.references, 0u);
  }
  EXPECT_TRUE(found) << "the program is not among the dump's " << dump.module_count << " objects";
}

// Stands in for addr2line: keeps what was on disk when it was started, then
// names every address as named_by_fake at fake.cpp:7.
const char kFakeSymbolizer[] =
    "#!/bin/sh\n"
    "cp last_run_report.json seen_report.json\n"
    "ls > seen_files.txt\n"
    "shift 4\n"
    "for a in \"$@\"; do printf 'named_by_fake\\nfake.cpp:7\\n'; done\n";

void notice_to_file(const char *message) {
  int fd = open("notice.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return;
  if (write(fd, message, strlen(message)) < 0) {
  }
  close(fd);
}

// The report is whole, and the dump written, before the symbolizer starts:
// a slow one never holds them back. What it names comes into the report
// after, and the notice then gives the signal and both files' whole paths.
TEST(CrashReport, TheReportIsWholeBeforeTheSymbolizerRuns) {
  SKIP_UNDER_ASAN();
  DiagTempDir dir;
  ChildResult r = run_child(dir.path, dir.path + "/stderr.txt", [] {
    int fd = open("fake-addr2line", O_WRONLY | O_CREAT | O_TRUNC, 0755);
    if (fd < 0 || write(fd, kFakeSymbolizer, sizeof kFakeSymbolizer - 1) < 0) _exit(91);
    close(fd);
    char cwd[1024];
    if (!getcwd(cwd, sizeof cwd)) _exit(92);
    setenv("TOLVANE_ADDR2LINE", (std::string(cwd) + "/fake-addr2line").c_str(), 1);
    prepare_child(nullptr);
    crash_set_notice_routine(notice_to_file);
    null_write();
  });
  EXPECT_EQ(r.signal, SIGSEGV);
  std::string seen = diag_read_file(dir.path + "/seen_report.json");
  ASSERT_FALSE(seen.empty()) << "the symbolizer did not run\n" << diag_read_file(dir.path + "/stderr.txt");
  EXPECT_TRUE(JsonCheck(seen).ok()) << seen;
  EXPECT_TRUE(has(seen, "\"reason\": \"seh\"")) << seen;
  EXPECT_TRUE(has(seen, "\"signal\": \"SIGSEGV (11)\"")) << seen;
  EXPECT_TRUE(has(seen, "\"frames\":[{\"i\":0,")) << seen;
  EXPECT_FALSE(has(seen, "fake.cpp")) << seen;
  EXPECT_TRUE(has(diag_read_file(dir.path + "/seen_files.txt"), "crash_minidump_")) << "the dump comes before the symbolizer";
  std::string report = diag_read_file(dir.path + "/last_run_report.json");
  EXPECT_TRUE(JsonCheck(report).ok()) << report;
  EXPECT_TRUE(has(report, "\"name\":\"named_by_fake\",\"file\":\"fake.cpp\",\"line\":7}")) << report;
  std::vector<std::string> copies = diag_list(dir.path, "crash_report_");
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(diag_read_file(dir.path + "/" + copies[0]), report) << "the copy is the final report";
  EXPECT_TRUE(diag_list(dir.path, "last_run_report.json.").empty()) << "no file left half-way";
  char where[4096];
  ASSERT_TRUE(realpath(dir.path.c_str(), where));
  std::string notice = diag_read_file(dir.path + "/notice.txt");
  std::vector<std::string> dumps = diag_list(dir.path, "crash_minidump_");
  ASSERT_EQ(dumps.size(), 1u);
  EXPECT_TRUE(has(notice, "SIGSEGV (11)")) << notice;
  EXPECT_TRUE(has(notice, "Crash report: " + std::string(where) + "/" + copies[0])) << notice;
  EXPECT_TRUE(has(notice, "Dump: " + std::string(where) + "/" + dumps[0])) << notice;
  EXPECT_TRUE(has(diag_read_file(dir.path + "/stderr.txt"), "[post_mortem] dump written: " + std::string(where) + "/"))
      << "the dump is named by its whole path";
}

// A quitting function of the test's own, so its file and line are known.
__attribute__((noinline)) void exit_with(const char *message) {
  if (message) crash_set_fatal(message);
  exit(1);
}

// The report of every exit, a plain one and one with a message, gives file
// and line as a crash's does. addr2line is given the time it needs (on a
// loaded machine more than an exit's usual wait, which
// APlainExitIsNamedWithinAFifthOfASecond holds to): what is checked here is
// what the names say.
TEST(CrashReport, EveryExitGivesFileAndLine) {
  if (!have_addr2line()) GTEST_SKIP() << "addr2line (binutils) is not installed";
  struct Case {
    const char *name, *message;
  } cases[] = {{"a plain exit", nullptr}, {"an exit with a message", "unable to load rom"}};
  for (const Case &c : cases) {
    const char *message = c.message;
    Outcome o = crash_run([message] {
      prepare_child(nullptr);
      crash_set_exit_symbolize_ms_for_tests(60000);
      exit_with(message);
    });
    EXPECT_TRUE(o.result.exited && o.result.code == 1) << c.name;
    EXPECT_TRUE(JsonCheck(o.report).ok()) << c.name << "\n" << o.report;
    size_t at = o.report.find("exit_with(char const*)\",\"file\":");
    ASSERT_NE(at, std::string::npos) << c.name << "\n" << o.report;
    std::string frame = o.report.substr(at, o.report.find('}', at) - at);
    EXPECT_TRUE(has(frame, "tests/diag/crash_test.cpp\"")) << c.name << ": " << frame;
    EXPECT_EQ(number_after(frame, "\"line\":"), source_line("tests/diag/crash_test.cpp", "  exit(1);\n}\n\n// The report of every"))
        << c.name << ": " << frame;
  }
}

double monotonic_seconds() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

// A plain exit is named as a crash is, and never held up by the symbolizer
// for more than 0.2 s: with the real addr2line the report writer's own frame
// (where it takes the threads' stacks; after a return from main the game's
// only frame with a line) has its file and line; one that never answers
// costs the exit no more either, and the report stands without its names.
TEST(CrashReport, APlainExitIsNamedWithinAFifthOfASecond) {
  struct Case {
    const char *name;
    const char *symbolizer;  // a script for TOLVANE_ADDR2LINE, or null for the real one
    bool named;
  } cases[] = {
      {"the real addr2line", nullptr, true},
      {"a symbolizer that never answers", "#!/bin/sh\nexec sleep 30\n", false},
  };
  for (const Case &c : cases) {
    if (!c.symbolizer && !have_addr2line()) continue;
    DiagTempDir dir;
    const char *script = c.symbolizer;
    ChildResult r = run_child(dir.path, dir.path + "/stderr.txt", [script] {
      // What is timed is the exit's own wait, not the machine's load: the
      // child and its symbolizer run ahead of other work where the test may
      // raise them (as root), so a busy machine does not starve them.
      (void)setpriority(PRIO_PROCESS, 0, -10);
      if (script) {
        std::ofstream("slow-addr2line") << script;
        chmod("slow-addr2line", 0755);
        char cwd[1024];
        if (!getcwd(cwd, sizeof cwd)) _exit(92);
        setenv("TOLVANE_ADDR2LINE", (std::string(cwd) + "/slow-addr2line").c_str(), 1);
      } else {
        unsetenv("TOLVANE_ADDR2LINE");
      }
      // Registered before the exit hook, so it runs after it: the exit's end
      // is read in the child, not when the test gets round to reaping it.
      atexit([] {
        char when[64];
        snprintf(when, sizeof when, "%.6f", monotonic_seconds());
        std::ofstream("exit_ended.txt") << when;
      });
      prepare_child(nullptr);
      char when[64];
      snprintf(when, sizeof when, "%.6f", monotonic_seconds());
      std::ofstream("exit_began.txt") << when;
      exit(0);
    });
    std::string ended = diag_read_file(dir.path + "/exit_ended.txt");
    ASSERT_FALSE(ended.empty()) << c.name << ": the exit did not come to its end";
    double took = std::atof(ended.c_str()) - std::atof(diag_read_file(dir.path + "/exit_began.txt").c_str());
    EXPECT_TRUE(r.exited && r.code == 0) << c.name;
    EXPECT_LT(took, 0.2) << c.name << ": the exit took " << took << " s";
    std::string report = diag_read_file(dir.path + "/last_run_report.json");
    EXPECT_TRUE(JsonCheck(report).ok()) << c.name << "\n" << report;
    // The report writer's frame (which frames the optimiser folds into it
    // is its business), with a line in write_report's body.
    size_t at = report.find("\"name\":\"crash_internal::write_report(");
    if (c.named) {
      ASSERT_NE(at, std::string::npos) << c.name << "\n" << report;
      std::string frame = report.substr(at, report.find('}', at) - at);
      EXPECT_TRUE(has(frame, "diag/crash_report.cpp\"")) << c.name << ": " << frame;
      long long line = number_after(frame, "\"line\":");
      int body = source_line("diag/crash_report.cpp", "\nvoid write_report(const char *reason") + 1;
      EXPECT_TRUE(line > body && line < body + 120) << c.name << ": " << frame;
    } else {
      EXPECT_EQ(at, std::string::npos) << c.name << "\n" << report;
      EXPECT_FALSE(has(report, "\"file\":\"/")) << c.name << ": nothing named\n" << report;
    }
  }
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

// The child of AnUnwritableFolderNeverStopsTheGame: this test program
// started again with the case in this variable. As root it runs as nobody,
// for whom the read-only folder stays read-only.
constexpr const char *kUnwritableCase = "TOLVANE_TEST_UNWRITABLE_CASE";

[[noreturn]] void unwritable_folder_child(bool crash) {
  if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)) _exit(77);
  if (access(".", W_OK) == 0) _exit(77);
  prepare_child(nullptr);
  for (int i = 0; i < 10; i++) host_log("still running %d", i);
  if (crash) null_write();
  exit(0);
}

TEST(CrashReport, AnUnwritableFolderNeverStopsTheGame) {
  if (const char *which = getenv(kUnwritableCase)) unwritable_folder_child(strcmp(which, "crash") == 0);
  DiagTempDir dir;
  // Nobody may not reach the checkout (a clone in a home of mode 700): the
  // child is started afresh with what it reads at exit, the sanitizer's
  // suppressions, in this test's folder.
  std::string lsan, error;
  ASSERT_TRUE(child_lsan_options_in(dir.path, &lsan, &error)) << error;
  std::string ro = dir.path + "/ro";
  ASSERT_EQ(mkdir(ro.c_str(), 0555), 0);
  struct Case {
    const char *name;
    bool crash;
  } cases[] = {{"normal exit", false}, {"crash", true}};
  for (const Case &c : cases) {
    bool crash = c.crash;
    std::string err_path = dir.path + "/err.txt", out_path = dir.path + "/out.txt";
    ChildResult r = run_child(ro, err_path, [&] {
      int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (out < 0 || dup2(out, 1) < 0) _exit(91);
      child_env_clean();
      setenv(kUnwritableCase, crash ? "crash" : "exit", 1);
      if (!lsan.empty()) setenv("LSAN_OPTIONS", lsan.c_str(), 1);
      execl("/proc/self/exe", "test_diag", "--gtest_filter=CrashReport.AnUnwritableFolderNeverStopsTheGame",
            nullptr);
      _exit(92);
    });
    if (r.exited && r.code == 77) GTEST_SKIP() << "the read-only folder is writable for this user (root without a way out)";
    std::string err = diag_read_file(err_path);
    if (crash) EXPECT_EQ(r.signal, SIGSEGV) << c.name << "\n" << err;
    else EXPECT_TRUE(r.exited && r.code == 0) << c.name << " (code " << r.code << ")\n" << err;
    EXPECT_TRUE(has(err, "still running 9")) << c.name << "\n" << err << diag_read_file(out_path);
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

namespace {

// What stands at the report's name is never waited on: a FIFO with no reader
// (the open would wait for one), a FIFO someone holds open and a folder are
// refused with the reason, and the game ends as it would have.
TEST(CrashReport, WhatStandsAtTheReportsNameNeverHoldsAnExit) {
  enum Thing { kFifo, kFifoWithReader, kFolder };
  struct Case {
    const char *name;
    Thing thing;
    bool crash;
    const char *says;
  } cases[] = {
      {"a FIFO, at a normal exit", kFifo, false, "not a regular file"},
      {"a FIFO, in a crash", kFifo, true, "not a regular file"},
      {"a FIFO a reader holds open, at a normal exit", kFifoWithReader, false, "not a regular file"},
      {"a FIFO a reader holds open, in a crash", kFifoWithReader, true, "not a regular file"},
      {"a folder, at an exit with a fatal message", kFolder, false, "Is a directory"},
  };
  for (const Case &c : cases) {
#if defined(CRASH_TEST_UNDER_ASAN)
    if (c.crash) continue;  // the fault signals belong to AddressSanitizer here
#endif
    DiagTempDir dir;
    std::string at = dir.path + "/last_run_report.json";
    int reader = -1;
    ASSERT_EQ(c.thing == kFolder ? mkdir(at.c_str(), 0755) : mkfifo(at.c_str(), 0644), 0) << c.name;
    if (c.thing == kFifoWithReader) {
      reader = open(at.c_str(), O_RDONLY | O_NONBLOCK);
      ASSERT_GE(reader, 0) << c.name;
    }
    bool crash = c.crash;
    std::string err;
    ChildResult r = run_child_watched(dir.path, &err, 20, [crash] {
      prepare_child(nullptr);
      crash_set_fatal("a message that keeps a copy");
      if (crash) null_write();
    });
    if (reader >= 0) close(reader);
    EXPECT_FALSE(r.timed_out) << c.name << ": the exit waited on what stands at the report's name\n" << err;
    if (crash) {
      EXPECT_EQ(r.signal, SIGSEGV) << c.name;
    } else {
      EXPECT_TRUE(r.exited && r.code == 0) << c.name;
    }
    EXPECT_TRUE(has(err, std::string("[post_mortem] cannot write ./last_run_report.json: ") + c.says + "\n"))
        << c.name << "\n" << err;
    EXPECT_FALSE(has(err, "crash report preserved")) << c.name << ": nothing was written to keep";
    EXPECT_TRUE(diag_list(dir.path, "crash_report_").empty()) << c.name;
    struct stat st;
    ASSERT_EQ(lstat(at.c_str(), &st), 0) << c.name;
    EXPECT_EQ(c.thing == kFolder ? S_ISDIR(st.st_mode) : S_ISFIFO(st.st_mode), true) << c.name << ": left as it was";
  }
}

// A report whose writes fail (here the file size limit, 2 KiB, well under a
// report) is not counted as written: the failure is said with its cause,
// and no copy of the short file is kept or named to the player.
TEST(CrashReport, AFailedWriteIsSaidAndNothingCountsAsWritten) {
  struct Case {
    const char *name;
    bool crash;
  } cases[] = {{"an exit with a fatal message", false}, {"a crash", true}};
  for (const Case &c : cases) {
#if defined(CRASH_TEST_UNDER_ASAN)
    if (c.crash) continue;
#endif
    DiagTempDir dir;
    bool crash = c.crash;
    std::string err;
    ChildResult r = run_child_watched(dir.path, &err, 30, [crash] {
      prepare_child(nullptr);
      crash_set_notice_routine(notice_to_file);
      crash_set_fatal("a message that keeps a copy");
      // A write past the limit fails with EFBIG instead of ending the child.
      signal(SIGXFSZ, SIG_IGN);
      rlimit limit = {2048, 2048};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(93);
      if (crash) null_write();
    });
    EXPECT_FALSE(r.timed_out) << c.name;
    if (crash) {
      EXPECT_EQ(r.signal, SIGSEGV) << c.name;
    } else {
      EXPECT_TRUE(r.exited && r.code == 0) << c.name << "\n" << err;
    }
    EXPECT_TRUE(has(err, "[post_mortem] cannot write ./last_run_report.json: File too large\n")) << c.name << "\n" << err;
    EXPECT_FALSE(has(err, "crash report preserved")) << c.name << "\n" << err;
    EXPECT_TRUE(diag_list(dir.path, "crash_report_").empty()) << c.name;
    EXPECT_TRUE(diag_list(dir.path, "last_run_report.json.").empty()) << c.name << ": no file left half-way";
    if (crash) {
      EXPECT_TRUE(has(diag_read_file(dir.path + "/notice.txt"), "Crash report: (not written)")) << c.name;
    }
  }
}

// Where the kernel put this process's argument and environment strings
// (/proc/self/stat's arg_start and env_start, the lower of the two); a forked
// child has them at the same place.
uint64_t argument_strings_start() {
  std::string stat = diag_read_file("/proc/self/stat");
  size_t at = stat.rfind(')');
  if (at == std::string::npos) return 0;
  std::istringstream fields(stat.substr(at + 2));
  std::vector<std::string> f((std::istream_iterator<std::string>(fields)), std::istream_iterator<std::string>());
  if (f.size() < 48) return 0;
  uint64_t arg = std::stoull(f[45]), env = std::stoull(f[47]);  // fields 48 and 50, counted from 3
  return std::min(arg, env);
}

__attribute__((noinline)) void null_write_holding(const char *volatile *kept) {
  (void)kept;
  null_write();
}

// The dump leaves out the command line and the environment: no stack record
// and no memory window reaches into the strings at the top of the main
// thread's stack, even where a stack word points at one of them, and the
// strings' bytes are nowhere in the file. The crashing stack is still there.
TEST(CrashReport, TheDumpHoldsNoArgumentOrEnvironmentStrings) {
  SKIP_UNDER_ASAN();
  uint64_t strings = argument_strings_start();
  ASSERT_GT(strings, 0u);
  DiagTempDir dir;
  ChildResult r = run_child(dir.path, dir.path + "/stderr.txt", [] {
    prepare_child(nullptr);
    // A pointer to an environment string in a stack word, as a getenv
    // result in a local would be.
    const char *volatile kept = getenv("PATH");
    null_write_holding(&kept);
  });
  EXPECT_EQ(r.signal, SIGSEGV);
  std::vector<std::string> dumps = diag_list(dir.path, "crash_minidump_");
  ASSERT_EQ(dumps.size(), 1u) << diag_read_file(dir.path + "/stderr.txt");
  std::string bytes = diag_read_file(dir.path + "/" + dumps[0]);
  // Two environment entries side by side, as they lie there only (read
  // after the child ran, so no copy of them was in its memory).
  std::string environ_text = diag_read_file("/proc/self/environ");
  size_t first = environ_text.find('\0'), second = environ_text.find('\0', first + 1);
  ASSERT_NE(second, std::string::npos) << "the test needs two environment variables";
  std::string pair = environ_text.substr(0, second);
  EXPECT_FALSE(has(bytes, pair)) << "the environment is in the dump";
  static CrashDump dump;
  ASSERT_TRUE(crash_dump_read(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size(), &dump));
  ASSERT_TRUE(dump.whole);
  // The strings run to the end of their mapping.
  uint64_t strings_end = 0;
  std::istringstream maps(std::string(dump.maps, dump.maps_len));
  for (std::string line; std::getline(maps, line);) {
    uint64_t lo = std::stoull(line, nullptr, 16), hi = std::stoull(line.substr(line.find('-') + 1), nullptr, 16);
    if (strings >= lo && strings < hi) strings_end = hi;
  }
  ASSERT_GT(strings_end, strings);
  bool crash_stack = false;
  for (int i = 0; i < dump.range_count; i++) {
    const CrashDumpRange &g = dump.ranges[i];
    EXPECT_FALSE(g.start < strings_end && g.start + g.len > strings)
        << g.tag << " at 0x" << std::hex << g.start << " + 0x" << g.len << " reaches the strings at 0x" << strings;
    if (std::string(g.tag) == "STAK" && g.start == dump.sp && g.len > 0) crash_stack = true;
  }
  EXPECT_TRUE(crash_stack) << "the crashing stack is in the dump";
}

// A disk that fills while the kept copy is written: the first write goes
// half out, the next fails.
ssize_t full_disk_write(int fd, const void *data, size_t len) {
  static bool wrote_some;
  if (!wrote_some && len > 1) {
    wrote_some = true;
    return write(fd, data, len / 2);
  }
  errno = ENOSPC;
  return -1;
}

// A copy that could not be written whole is not left behind (neither empty
// nor short), and stderr says the copy failed and why; the report itself is
// whole, and the notice says no copy was written.
TEST(CrashReport, ACopyThatCannotBeWrittenIsRemovedAndSaid) {
  struct Case {
    const char *name;
    bool crash;
  } cases[] = {{"an exit with a fatal message", false}, {"a crash", true}};
  for (const Case &c : cases) {
#if defined(CRASH_TEST_UNDER_ASAN)
    if (c.crash) continue;
#endif
    DiagTempDir dir;
    bool crash = c.crash;
    std::string err;
    ChildResult r = run_child_watched(dir.path, &err, 30, [crash] {
      prepare_child(nullptr);
      crash_set_notice_routine(notice_to_file);
      crash_set_copy_writer_for_tests(full_disk_write);
      if (crash) null_write();
      crash_report_fatal("a message that keeps a copy");
      exit(1);
    });
    EXPECT_FALSE(r.timed_out) << c.name;
    if (crash) {
      EXPECT_EQ(r.signal, SIGSEGV) << c.name;
    } else {
      EXPECT_TRUE(r.exited && r.code == 1) << c.name << "\n" << err;
    }
    EXPECT_TRUE(diag_list(dir.path, "crash_report_").empty()) << c.name << ": the failed copy is left behind";
    char where[4096];
    ASSERT_TRUE(realpath(dir.path.c_str(), where));
    EXPECT_TRUE(has(err, "[post_mortem] cannot keep a copy of the report as " + std::string(where) + "/crash_report_"))
        << c.name << "\n" << err;
    EXPECT_TRUE(has(err, ".json: No space left on device (./last_run_report.json is whole)\n")) << c.name << "\n" << err;
    EXPECT_FALSE(has(err, "crash report preserved")) << c.name << "\n" << err;
    std::string report = diag_read_file(dir.path + "/last_run_report.json");
    EXPECT_TRUE(JsonCheck(report).ok()) << c.name << "\n" << report;
    if (crash) {
      EXPECT_TRUE(has(diag_read_file(dir.path + "/notice.txt"), "Crash report: (not written)")) << c.name;
    }
  }
}

// A symbolizer that names a function and a file in bytes that are not
// UTF-8 (as a symbol or a path on disk may be).
const char kLatinSymbolizer[] =
    "#!/bin/sh\n"
    "shift 4\n"
    "for a in \"$@\"; do printf 'caf\\351_\\377\\nsrc/\\300\\257d\\355\\240\\200.cpp:7\\n'; done\n";

// Every report is valid JSON whatever bytes the names it copies hold: the
// symbolizer's function and file names, a module's path, a thread's name.
// Bytes that are no UTF-8 become U+FFFD; the rest stays as it was.
TEST(CrashReport, NamesThatAreNotUtf8StillGiveValidJson) {
  SKIP_UNDER_ASAN();
  DiagTempDir dir;
  ChildResult r = run_child(dir.path, dir.path + "/stderr.txt", [] {
    int fd = open("latin-addr2line", O_WRONLY | O_CREAT | O_TRUNC, 0755);
    if (fd < 0 || write(fd, kLatinSymbolizer, sizeof kLatinSymbolizer - 1) < 0) _exit(91);
    close(fd);
    char cwd[1024];
    if (!getcwd(cwd, sizeof cwd)) _exit(92);
    setenv("TOLVANE_ADDR2LINE", (std::string(cwd) + "/latin-addr2line").c_str(), 1);
    // A mapped file whose name is Latin-1.
    int lib = open("lib\xe9t\xe9.so", O_RDWR | O_CREAT | O_TRUNC, 0644);
    if (lib < 0 || ftruncate(lib, 4096) != 0) _exit(93);
    if (mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE, lib, 0) == MAP_FAILED) _exit(94);
    pthread_setname_np(pthread_self(), "main\xff\xfe");
    prepare_child(nullptr);
    null_write();
  });
  EXPECT_EQ(r.signal, SIGSEGV);
  std::string report = diag_read_file(dir.path + "/last_run_report.json");
  ASSERT_FALSE(report.empty()) << diag_read_file(dir.path + "/stderr.txt");
  EXPECT_TRUE(JsonCheck(report).ok()) << report;
  const std::string bad = "\xef\xbf\xbd";
  for (const std::string &part : {"\"name\":\"caf" + bad + "_" + bad + "\",\"file\":\"src/" + bad + bad + "d" + bad + bad + bad + ".cpp\",\"line\":7}",
                                  "lib" + bad + "t" + bad + ".so\"", "\"name\":\"main" + bad + bad + "\""})
    EXPECT_TRUE(has(report, part)) << "lacks " << part << "\n" << report;
  std::vector<std::string> copies = diag_list(dir.path, "crash_report_");
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(diag_read_file(dir.path + "/" + copies[0]), report);
}

// The symbolizer is looked for in PATH's folders named from the root only: a
// relative entry (here "tools", where the game's folder holds a planted
// addr2line) is passed over, as it is by a shell's toolchain driver, and the
// next folder's is used.
TEST(CrashReport, TheSymbolizerSkipsRelativePathEntries) {
  SKIP_UNDER_ASAN();
  struct Case {
    const char *name;
    const char *path;  // "$REAL" stands for a folder with a working addr2line
    bool named;        // the real one ran
  } cases[] = {
      {"a relative entry before the real one", "tools:$REAL", true},
      {"an empty entry (the working folder) before the real one", ":$REAL", true},
      {"\".\" and \"./tools\" only", ".:./tools", false},
  };
  for (const Case &c : cases) {
    DiagTempDir dir;
    std::string real = dir.path + "/real";
    ASSERT_EQ(mkdir((dir.path + "/tools").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(real.c_str(), 0755), 0);
    const std::string planted = "#!/bin/sh\n: > \"$PWD/planted_ran\"\nshift 4\nfor a in \"$@\"; do printf 'planted\\nplanted.cpp:1\\n'; done\n";
    const std::string good = "#!/bin/sh\nshift 4\nfor a in \"$@\"; do printf 'named_by_real\\nreal.cpp:3\\n'; done\n";
    for (const std::string &at : {dir.path + "/tools/addr2line", dir.path + "/addr2line"}) {
      std::ofstream(at) << planted;
      chmod(at.c_str(), 0755);
    }
    std::ofstream(real + "/addr2line") << good;
    chmod((real + "/addr2line").c_str(), 0755);
    std::string path = c.path;
    size_t at = path.find("$REAL");
    if (at != std::string::npos) path.replace(at, 5, real);
    ChildResult r = run_child(dir.path, dir.path + "/stderr.txt", [path] {
      unsetenv("TOLVANE_ADDR2LINE");
      setenv("PATH", path.c_str(), 1);
      prepare_child(nullptr);
      null_write();
    });
    EXPECT_EQ(r.signal, SIGSEGV) << c.name;
    std::string report = diag_read_file(dir.path + "/last_run_report.json");
    EXPECT_TRUE(JsonCheck(report).ok()) << c.name << "\n" << report;
    EXPECT_FALSE(has(report, "planted")) << c.name << "\n" << report;
    EXPECT_FALSE(access((dir.path + "/planted_ran").c_str(), F_OK) == 0) << c.name << ": the planted addr2line ran";
    EXPECT_EQ(has(report, "\"name\":\"named_by_real\",\"file\":\"real.cpp\",\"line\":3}"), c.named) << c.name << "\n" << report;
  }
}

// The report's timestamp and its files' stamps from a given time, in every
// month that matters to the day count: January and February belong to the
// year they are in, leap days and centuries included.
TEST(CrashReport, TheClockTextNamesTheDayAndTheYear) {
  struct Case {
    int64_t seconds;
    const char *iso, *stamp;
  } cases[] = {
      // Checked against date -u -d @seconds.
      {0, "1970-01-01T00:00:00Z", "19700101_000000"},
      {951782400, "2000-02-29T00:00:00Z", "20000229_000000"},
      {1704067199, "2023-12-31T23:59:59Z", "20231231_235959"},
      {1704067200, "2024-01-01T00:00:00Z", "20240101_000000"},
      {1709251199, "2024-02-29T23:59:59Z", "20240229_235959"},
      {1709251200, "2024-03-01T00:00:00Z", "20240301_000000"},
      {1767225600, "2026-01-01T00:00:00Z", "20260101_000000"},
      {4107542399, "2100-02-28T23:59:59Z", "21000228_235959"},
      {4107542400, "2100-03-01T00:00:00Z", "21000301_000000"},
      {253402300799, "9999-12-31T23:59:59Z", "99991231_235959"},
      // Before 1970 and past 9999 there is no text.
      {-1, "", "unknown"},
      {253402300800, "", "unknown"},
  };
  for (const Case &c : cases) {
    char iso[32], stamp[32];
    crash_utc_text(c.seconds, true, iso);
    crash_utc_text(c.seconds, false, stamp);
    EXPECT_STREQ(iso, c.iso) << c.seconds;
    EXPECT_STREQ(stamp, c.stamp) << c.seconds;
  }
}

}  // namespace
