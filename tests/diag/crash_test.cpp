// Crash handlers and the post-mortem report, run in child processes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <ucontext.h>

#include <algorithm>
#include <atomic>
#include <map>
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
       {"\"signal\": \"SIGSEGV (11)\"", "\"signal_name\": \"SIGSEGV\"", "\"access\": \"write\"", "\"total_hits\": 5,\n", "\"fault_addr\": 0\n", "\"code\": 3221225477"},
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
  SKIP_UNDER_ASAN();
  // One thread that answers the capture, and one that blocks every signal:
  // it is listed without registers and the report still ends.
  Outcome o = crash_run([] {
    prepare_child(nullptr);
    start_named_thread("tolvane-audio", false);
    start_named_thread("tolvane-deaf", true);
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

struct DumpRecord {
  std::string tag, payload;
};

// The records after the dump's magic, in file order.
std::vector<DumpRecord> dump_records(const std::string &dump) {
  std::vector<DumpRecord> out;
  for (size_t at = 8; at + 8 <= dump.size();) {
    uint32_t len;
    memcpy(&len, dump.data() + at + 4, 4);
    if (at + 8 + len > dump.size()) break;
    out.push_back({dump.substr(at, 4), dump.substr(at + 8, len)});
    at += 8 + len;
  }
  return out;
}

uint64_t u64_at(const std::string &p, size_t at) {
  uint64_t v = 0;
  if (at + 8 <= p.size()) memcpy(&v, p.data() + at, 8);
  return v;
}

TEST(CrashReport, TheDumpHoldsEveryThreadsRegistersAndStack) {
  SKIP_UNDER_ASAN();
  DiagTempDir dir;
  ChildResult r = run_child(dir.path, dir.path + "/stderr.txt", [] {
    prepare_child(nullptr);
    start_named_thread("tolvane-audio", false);
    start_named_thread("tolvane-deaf", true);
    null_write();
  });
  EXPECT_EQ(r.signal, SIGSEGV);
  std::string report = diag_read_file(dir.path + "/last_run_report.json");
  std::vector<std::string> dumps = diag_list(dir.path, "crash_minidump_");
  ASSERT_EQ(dumps.size(), 1u) << diag_read_file(dir.path + "/stderr.txt");
  std::vector<DumpRecord> records = dump_records(diag_read_file(dir.path + "/" + dumps[0]));
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records.back().tag, "MAPS") << "the dump is whole";
  struct Thread {
    std::string name;
    uint64_t rip = 0, rsp = 0;
    uint32_t regs = 0, frames = 0;
    size_t stack = 0;
    uint64_t stack_start = 0;
  };
  std::map<uint64_t, Thread> threads;
  for (const DumpRecord &rec : records) {
    const std::string &p = rec.payload;
    if (rec.tag == "THRD" && p.size() >= 8 + 64 + 24 + 4) {
      Thread &t = threads[u64_at(p, 0)];
      t.name = std::string(p.data() + 8, strnlen(p.data() + 8, 64));
      t.rip = u64_at(p, 72);
      t.rsp = u64_at(p, 80);
      memcpy(&t.regs, p.data() + 96, 4);
      if (p.size() >= 100 + t.regs + 4) memcpy(&t.frames, p.data() + 100 + t.regs, 4);
      EXPECT_EQ(p.size(), 100 + t.regs + 4 + 8 * (size_t)t.frames) << t.name;
#if defined(__x86_64__)
      // The saved registers are the kernel's, in their REG_* order.
      if (t.regs) {
        EXPECT_EQ(u64_at(p, 100 + 8 * REG_RSP), t.rsp) << t.name;
      }
#endif
    } else if (rec.tag == "TSTK" && p.size() >= 16) {
      Thread &t = threads[u64_at(p, 0)];
      t.stack_start = u64_at(p, 8);
      t.stack = p.size() - 16;
    }
  }
  // Every thread of the report is in the dump: the crashing one, the one that
  // answered (with its registers and its stack bytes) and the deaf one
  // (listed without them).
  size_t listed = 0;
  for (size_t at = report.find("{\"tid\":"); at != std::string::npos; at = report.find("{\"tid\":", at + 1)) {
    uint64_t tid = (uint64_t)std::atoll(report.c_str() + at + 7);
    EXPECT_EQ(threads.count(tid), 1u) << "thread " << tid << " is not in the dump";
    listed++;
  }
  EXPECT_EQ(listed, 3u) << report;
  EXPECT_EQ(threads.size(), listed);
  bool audio = false, deaf = false;
  for (const auto &[tid, t] : threads) {
    if (t.name == "tolvane-audio") {
      audio = true;
      EXPECT_GT(t.rip, 0u);
      EXPECT_GT(t.regs, 0u);
      EXPECT_GT(t.frames, 0u);
      EXPECT_EQ(t.stack_start, t.rsp);
      EXPECT_GT(t.stack, 0u);
    } else if (t.name == "tolvane-deaf") {
      deaf = true;
      EXPECT_EQ(t.rip, 0u);
      EXPECT_EQ(t.regs, 0u);
      EXPECT_EQ(t.stack, 0u);
    } else {
      // The crashing thread: its registers here, its stack in the STAK record.
      EXPECT_GT(t.regs, 0u) << t.name;
      EXPECT_GT(t.frames, 0u) << t.name;
    }
  }
  EXPECT_TRUE(audio && deaf);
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
__attribute__((noinline)) void orderly_exit_with_a_message() {
  crash_set_fatal("unable to load rom");
  crash_set_orderly_exit();
  exit(1);
}

// The report of an orderly exit with a message gives file and line as a
// crash's does (a plain exit keeps the plain names, see above).
TEST(CrashReport, AnOrderlyExitWithAMessageGivesFileAndLine) {
  if (!have_addr2line()) GTEST_SKIP() << "addr2line (binutils) is not installed";
  Outcome o = crash_run([] {
    prepare_child(nullptr);
    orderly_exit_with_a_message();
  });
  EXPECT_TRUE(o.result.exited && o.result.code == 1);
  EXPECT_TRUE(JsonCheck(o.report).ok()) << o.report;
  size_t at = o.report.find("orderly_exit_with_a_message()\",\"file\":");
  ASSERT_NE(at, std::string::npos) << o.report;
  std::string frame = o.report.substr(at, o.report.find('}', at) - at);
  EXPECT_TRUE(has(frame, "tests/diag/crash_test.cpp\"")) << frame;
  EXPECT_EQ(number_after(frame, "\"line\":"), source_line("tests/diag/crash_test.cpp", "  exit(1);\n}\n\n// The report of")) << frame;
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
