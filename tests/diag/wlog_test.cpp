/*
 * Checks the text of two write logs: the call trace, set by TOLVANE_WLOG and fed by
 * wlog_call_begin, wlog_write and wlog_call_end, and the address log, set by TOLVANE_WLOG_ADDR and
 * opened by wlog_addr_init. Settings come from the environment, so the variables are set first,
 * then the log is driven, and wlog_reset_for_tests runs before a log is compared in this process.
 * Registers come from g_cpu and the frame number from g_frame. The halt ends the process, so it is
 * tried in a child.
 */
#include "diag/wlog.h"

#include <gtest/gtest.h>

#include <string>

#include "capture.h"
#include "core/snes/cpu_state.h"
#include "core/snes/machine.h"
#include "diag_test_util.h"

namespace {

struct WlogTest : ::testing::Test {
  DiagTempDir dir;
  void SetUp() override {
    wlog_reset_for_tests();
    for (const char *v : {"TOLVANE_WLOG", "TOLVANE_WLOG_MAXCALLS", "TOLVANE_WLOG_ADDR", "TOLVANE_WLOG_ADDR_CAP",
                          "TOLVANE_WLOG_STATE", "TOLVANE_WLOG_ADDR_HALT"})
      unsetenv(v);
    g_cpu = CpuState{};
    g_frame = 7;
  }
  void TearDown() override {
    wlog_reset_for_tests();
    // Here SetUp serves to clear the variables the test has set; it also leaves g_cpu empty and
    // g_frame at 7.
    SetUp();
  }
};

// A routine as the call stack traces it: entry registers, its writes, exit.
void traced_call(const char *name, int writes) {
  g_cpu.A = 0x1234;
  g_cpu.X = 0x0010;
  g_cpu.Y = 0x0002;
  g_cpu.flag_m = 1;
  g_cpu.DB = 0x7E;
  g_cpu.PB = 0x80;
  wlog_call_begin(name);
  // Widths alternate, starting with one byte. A one-byte write logs only the low byte: 0xAB00
  // gives 00 w1, while the next value gives AB01 w2.
  for (int i = 0; i < writes; i++) wlog_write(0x7E, (uint16_t)(0x2000 + i), (uint16_t)(0xAB00 + i), i % 2 ? 2 : 1);
  // Changed after entry, so that the exit line must show the registers as they are at the exit:
  // A=1234 in CALL, A=00FF in EXIT.
  g_cpu.A = 0x00FF;
  wlog_call_end();
}

}  // namespace

TEST_F(WlogTest, CallTraceOfAKnownRoutine) {
  std::string path = dir.path + "/calls.log";
  setenv("TOLVANE_WLOG", path.c_str(), 1);
  EXPECT_EQ(wlog_enabled(), 1);
  traced_call("vram_payload_handler_M1X1", 2);
  traced_call("silent", 0);  // writes nothing: not counted
  traced_call("second", 1);
  traced_call("third", 1);
  // The silent call takes neither a number nor a place in the limit, so the numbers run 0, 1, 2
  // and the fourth routine is left out.
  EXPECT_EQ(wlog_enabled(), 0) << "three traced calls reach the default limit";
  traced_call("fourth", 1);
  wlog_reset_for_tests();
  EXPECT_EQ(diag_read_file(path),
            "# CALL 0 vram_payload_handler_M1X1 A=1234 X=0010 Y=0002 M=1 Xf=0 DB=7E PB=80\n"
            "7E:2000=00 w1\n"
            "7E:2001=AB01 w2\n"
            "# EXIT 0 A=00FF X=0010 Y=0002 M=1 Xf=0 DB=7E\n"
            "# CALL 1 second A=1234 X=0010 Y=0002 M=1 Xf=0 DB=7E PB=80\n"
            "7E:2000=00 w1\n"
            "# EXIT 1 A=00FF X=0010 Y=0002 M=1 Xf=0 DB=7E\n"
            "# CALL 2 third A=1234 X=0010 Y=0002 M=1 Xf=0 DB=7E PB=80\n"
            "7E:2000=00 w1\n"
            "# EXIT 2 A=00FF X=0010 Y=0002 M=1 Xf=0 DB=7E\n");
}

TEST_F(WlogTest, WithoutAFileNothingIsTraced) {
  EXPECT_EQ(wlog_enabled(), 0);
  traced_call("x", 3);  // must not crash or write anywhere
}

TEST_F(WlogTest, AddressLogWindowCapAndTags) {
  std::string path = dir.path + "/addr.log";
  setenv("TOLVANE_WLOG_ADDR", ("100:1FF:" + path).c_str(), 1);
  // Three lines are allowed, and a write outside the window uses none: $0200 is skipped, the
  // hook's write is the third line and $0150 is dropped. The window includes both its ends and
  // looks at the 16-bit address, so banks 00 and 7F both match.
  setenv("TOLVANE_WLOG_ADDR_CAP", "0x3", 1);
  wlog_addr_init();
  wlog_addr_log(0x00, 0x0100, 0x12, 1, nullptr);
  wlog_addr_log(0x7F, 0x01FF, 0xBEEF, 2, nullptr);
  wlog_addr_log(0x7E, 0x0200, 0x01, 1, nullptr);  // outside the window
  // The hook takes an offset into work RAM: 0x101FE lies past the first 64 KiB, so it is logged as
  // bank 7F, address 01FE.
  wlog_addr_wram_hook(0x101FE, 0x55, "wmdata");
  wlog_addr_log(0x00, 0x0150, 0x01, 1, nullptr);  // past the cap
  wlog_reset_for_tests();
  EXPECT_EQ(diag_read_file(path),
            "f7      00:0100=12 w1 ?\n"
            "f7      7F:01FF=BEEF w2 ?\n"
            "f7      7F:01FE=55 w1 ? via=wmdata\n");
}

TEST_F(WlogTest, AddressLogStateLine) {
  std::string path = dir.path + "/addr.log";
  setenv("TOLVANE_WLOG_ADDR", ("0:FFFF:" + path).c_str(), 1);
  setenv("TOLVANE_WLOG_STATE", "1", 1);
  wlog_addr_init();
  // The state line reads memory relative to D: offsets $34 to $36 lie at 0x134 to 0x136, and 34 12
  // 7E, low byte first, is 7E1234. Offset $57 is 0x157.
  g_cpu.D = 0x0100;
  g_ram[0x136] = 0x7E;
  g_ram[0x134] = 0x34;
  g_ram[0x135] = 0x12;
  g_ram[0x157] = 0x99;
  wlog_addr_log(0x00, 0x0010, 0x01, 1, nullptr);
  wlog_reset_for_tests();
  std::string text = diag_read_file(path);
  EXPECT_NE(text.find(" D=0100 "), std::string::npos) << text;
  EXPECT_NE(text.find(" p34=7E1234 "), std::string::npos) << text;
  EXPECT_NE(text.find(" p57=99\n"), std::string::npos) << text;
  // The fixture does not clear g_ram, so the test does it itself.
  memset(g_ram, 0, sizeof g_ram);
}

TEST_F(WlogTest, HaltEndsTheRunWithCode42) {
  // The two-byte write at $01FF puts its low byte 12 there and its high byte at $0200, the address
  // the halt setting watches with 80 as the minimum.
  struct Case {
    const char *window;
    uint16_t value;
    const char *cap;
    int code;
  } cases[] = {
      {"100:2FF", 0x8012, nullptr, 42},  // high byte lands on $200 and is at least $80
      {"100:2FF", 0x7F12, nullptr, 0},   // below the minimum
      {"300:3FF", 0x8012, nullptr, 0},   // outside the window: not logged, no halt
      {"100:2FF", 0x8012, "0", 0},       // past the cap
  };
  for (const Case &c : cases) {
    std::string path = dir.path + "/halt.log", err = dir.path + "/halt.err";
    ChildResult r = run_child(dir.path, err, [&] {
      setenv("TOLVANE_WLOG_ADDR", (std::string(c.window) + ":" + path).c_str(), 1);
      setenv("TOLVANE_WLOG_ADDR_HALT", "200:80", 1);
      if (c.cap) setenv("TOLVANE_WLOG_ADDR_CAP", c.cap, 1);
      wlog_addr_init();
      wlog_addr_log(0x7E, 0x01FF, c.value, 2, nullptr);
      // Reached only when there was no halt, so 0 and 42 tell the cases apart.
      _exit(0);
    });
    EXPECT_EQ(r.code, c.code) << c.window << " " << c.value;
    if (c.code == 42) {
      EXPECT_NE(diag_read_file(err).find("[wlog_addr] HALT: write of 80 to g_ram[0200] at frame=7"), std::string::npos)
          << diag_read_file(err);
    }
  }
}

// Both logs are written only as files: a link at the name is not followed
// (its target keeps its bytes) and a FIFO is neither waited on nor written
// into; the message names the file and what stands there, and the log stays
// off.
TEST_F(WlogTest, LogsRefuseLinksAndFifos) {
  struct Case {
    const char *name;
    bool address_log, fifo;
  } cases[] = {
      {"call trace at a link", false, false},
      {"call trace at a FIFO", false, true},
      {"address log at a link", true, false},
      {"address log at a FIFO", true, true},
  };
  for (const Case &c : cases) {
    // Called by hand, since a variable or log state of the round before would otherwise carry
    // over.
    SetUp();
    DiagTempDir here;
    const std::string path = here.path + "/w.log", victim = here.path + "/victim.txt";
    temp_write(victim, "keep");
    int reader = -1;
    if (c.fifo) {
      ASSERT_EQ(mkfifo(path.c_str(), 0600), 0) << c.name;
      reader = open(path.c_str(), O_RDONLY | O_NONBLOCK);  // a writer would not wait: its bytes would show
      ASSERT_GE(reader, 0) << c.name;
    } else {
      ASSERT_EQ(symlink(victim.c_str(), path.c_str()), 0) << c.name;
    }
    StderrCapture cap;
    if (c.address_log) {
      setenv("TOLVANE_WLOG_ADDR", ("0:FFFF:" + path).c_str(), 1);
      wlog_addr_init();
      wlog_addr_log(0x7E, 0x0010, 0x01, 1, nullptr);
    } else {
      setenv("TOLVANE_WLOG", path.c_str(), 1);
      EXPECT_EQ(wlog_enabled(), 0) << c.name;
      traced_call("refused", 2);
    }
    wlog_reset_for_tests();
    std::string err = cap.take();
    const std::string says = std::string(c.address_log ? "[wlog_addr]" : "[wlog]") + " cannot open '" + path +
                             "' for writing: " + (c.fifo ? "a FIFO" : "a link") + " stands there, not a file";
    EXPECT_NE(err.find(says), std::string::npos) << c.name << ": " << err;
    EXPECT_EQ(diag_read_file(victim), "keep") << c.name << ": written through the link";
    if (reader >= 0) {
      char byte;
      EXPECT_LE(read(reader, &byte, 1), 0) << c.name << ": written into the FIFO";
      close(reader);
    }
  }
}
