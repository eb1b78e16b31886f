/*
 * Feeds small scripts to the script module, mostly as in-memory text, and checks return codes,
 * stderr messages, button masks and the bytes left in g_ram. The loaded script, the host hooks,
 * g_ram and g_frame are shared by the whole process, so the fixture resets them before each test.
 * A load comes first and replaces the script before it; then script_step runs once per frame, and
 * its effects show in the returned mask, in g_ram, through the hooks or as dump files.
 */
#include "diag/script.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "capture.h"
#include "core/snes/machine.h"
#include "diag_test_util.h"

namespace {

// Loads text under the made-up name t.script, which is why expected messages start with it. The
// size goes along with the pointer, so a NUL inside the text does not shorten it.
int load(const std::string &text, std::string *messages = nullptr) {
  StderrCapture cap;
  int rc = script_load_text("t.script", text.data(), text.size());
  std::string out = cap.take();
  if (messages) *messages = out;
  return rc;
}

struct ScriptTest : ::testing::Test {
  void SetUp() override {
    script_unload();
    memset(g_ram, 0, sizeof g_ram);
    g_frame = 0;
    script_set_host_hooks(ScriptHostHooks{});
  }
  void TearDown() override { script_unload(); }
};

std::vector<uint32_t> steps(int n) {
  StderrCapture cap;
  std::vector<uint32_t> out;
  for (int i = 0; i < n; i++) out.push_back(script_step());
  return out;
}

}  // namespace

TEST_F(ScriptTest, FaultyLinesRefuseTheScriptWithTheirLineNumber) {
  struct Case {
    const char *text;
    int rc;
    const char *message;  // expected in the output, with the file and line
  } cases[] = {
      {"press a\nfrobnicate 3\n", 1, "t.script:2: unknown command 'frobnicate'"},
      {"press q\n", 1, "t.script:1: unknown button 'q'"},
      {"press a+\n", 1, "t.script:1: unknown button ''"},
      {"press a 0\n", 1, "t.script:1: bad press line"},
      {"press a 5x\n", 1, "t.script:1: bad press line"},
      {"wait\n", 1, "t.script:1: bad wait line"},
      {"wait -3\n", 1, "t.script:1: bad wait line"},
      {"wait 2147483647\nwait 1\npress a\n", 1, "t.script:2: bad wait line"},
      {"until 7E0100 == 5\n", 1, "t.script:1: bad until line: until 7E0100 == 5"},
      {"until 0100 < 5\n", 1, "t.script:1: bad until line"},
      {"until 0100 ==\n", 1, "t.script:1: bad until line"},
      {"until 0100 == 100\n", 1, "t.script:1: bad until line"},
      {"until16 1FFFF == 5\n", 1, "t.script:1: bad until16 line"},
      {"poke 1FFFF 0102\n", 1, "t.script:1: bytes run past the end of work RAM"},
      {"poke 100 123\n", 1, "t.script:1: HEX must be"},
      {"poke 100 zz\n", 1, "t.script:1: bad hexadecimal digit"},
      {"poke 20000 00\n", 1, "t.script:1: bad address"},
      {"pokefor 100 01 0\n", 1, "t.script:1: bad pokefor line"},
      {"loadstate 16\n", 1, "t.script:1: loadstate needs a slot from 0 to 15"},
      {"loadstate\n", 1, "t.script:1: bad loadstate line"},
      {"dump ../escape\n", 1, "t.script:1: dump names must be"},
      {"dump a/b\n", 1, "t.script:1: dump names must be"},
      {"quit now\n", 1, "t.script:1: bad quit line"},
      {"turbo maybe\n", 3, "t.script:1: expected 'turbo on' or 'turbo off': turbo maybe"},
      {"renderer swap\n", 3, "t.script:1: expected 'renderer toggle'"},
      {"press a\n\n# fine\nwait x\npress zz\n", 1, "t.script:4: bad wait line"},
  };
  for (const Case &c : cases) {
    std::string messages;
    EXPECT_EQ(load(c.text, &messages), c.rc) << c.text;
    EXPECT_NE(messages.find(c.message), std::string::npos) << c.text << "\n" << messages;
    EXPECT_NE(messages.find("refused"), std::string::npos) << c.text;
    // Entries of good lines must go too: the first row has a valid press before its fault.
    EXPECT_EQ(script_entry_count(), 0) << c.text;
  }
  std::string messages;
  load("press a\n\n# fine\nwait x\npress zz\n", &messages);
  EXPECT_NE(messages.find("t.script:5: unknown button 'zz'"), std::string::npos) << "every fault is named\n" << messages;
}

TEST_F(ScriptTest, SizesAreBounded) {
  std::string messages;
  EXPECT_EQ(load(std::string(300, 'w') + "\n", &messages), 1);
  EXPECT_NE(messages.find("t.script:1: line longer than 255 characters"), std::string::npos) << messages;
  std::string nul = "press a\n";
  // The NUL replaces the e of press; the string keeps its 8 characters, so the parser gets the
  // whole line.
  nul[2] = 0;
  EXPECT_EQ(load(nul, &messages), 1);
  std::string many;
  for (int i = 0; i < 257; i++) many += "forcepoke 100 01\n";
  EXPECT_EQ(load(many, &messages), 1);
  EXPECT_NE(messages.find("t.script:257: more than 256 forcepoke lines"), std::string::npos);
  // The 7 characters of the prefix and 248 digits make 255, which gives 124 bytes. With 250 digits
  // the line has 257 characters, and the digit count stays even so that the length is what fails.
  EXPECT_EQ(load("poke 0 " + std::string(248, 'a') + "\n"), 0) << "the longest patch a 255-character line holds";
  EXPECT_EQ(load("poke 0 " + std::string(250, 'a') + "\n"), 1);
}

TEST_F(ScriptTest, UnreadableFileRefusesTheRun) {
  DiagTempDir dir;
  StderrCapture cap;
  EXPECT_EQ(script_load((dir.path + "/missing.script").c_str()), 1);
  EXPECT_NE(cap.take().find("script: cannot open '"), std::string::npos);
}

TEST_F(ScriptTest, WaitThenPressHoldsTheButtonForItsFrames) {
  ASSERT_EQ(load("wait 10\npress a 5\n"), 0);
  std::vector<uint32_t> got = steps(17);
  // Calls 1 to 10 are the wait, calls 11 to 15 hold a (bit 0x100) and the last two return 0 again.
  for (int i = 0; i < 17; i++) EXPECT_EQ(got[i], (i >= 10 && i < 15) ? 0x100u : 0u) << "step call " << i + 1;
  EXPECT_FALSE(script_finished()) << "running out of entries is not finishing";
}

TEST_F(ScriptTest, ButtonNames) {
  // Each port has 12 bits, port 2 above port 1: start is 0x8, so p2:start is 0x8 << 12 = 0x8000.
  // Comma and bar join names as plus does: 0x10 + 0x1 + 0x800 = 0x811. One bad part, as in a++b,
  // makes the whole result 0.
  struct Case {
    const char *text;
    uint32_t bits;
  } cases[] = {{"a", 0x100},         {"p2:start", 0x8000}, {"p2:start+p1:a", 0x8100}, {"up,b|r", 0x811},
               {"select", 0x4},      {"A", 0},             {"a++b", 0},               {"", 0},
               {"p3:a", 0}};
  StderrCapture cap;
  for (const Case &c : cases) EXPECT_EQ(script_buttons(c.text), c.bits) << c.text;
}

TEST_F(ScriptTest, PressMarksThePortsItUses) {
  ASSERT_EQ(load("press p2:start+p1:a\n"), 0);
  // Bit 0 stands for port 1 and bit 1 for port 2. They are set by the load, before any step, and
  // the second load must not keep port 1 from the first.
  EXPECT_EQ(script_present_bits(), 3u);
  EXPECT_EQ(steps(1)[0], 0x8100u);
  ASSERT_EQ(load("press p2:x\n"), 0);
  EXPECT_EQ(script_present_bits(), 2u);
}

TEST_F(ScriptTest, UntilWaitsForWorkRamAndTimesOut) {
  ASSERT_EQ(load("until 0100 == 5\npress b\n"), 0);
  EXPECT_EQ(steps(3), (std::vector<uint32_t>{0, 0, 0}));
  g_ram[0x100] = 5;
  EXPECT_EQ(steps(1)[0], 1u) << "the condition holds and the press runs in the same frame";
  EXPECT_FALSE(script_until_timed_out());

  // Work RAM at 0x200 is 0, so the condition fails at once. The script also holds a quit, so
  // script_finished alone would not tell a timeout from a normal end.
  ASSERT_EQ(load("until16 0200 != 0 0\nquit\n"), 0);
  steps(1);
  EXPECT_TRUE(script_finished());
  EXPECT_TRUE(script_until_timed_out()) << "a timeout of 0 fails on the first failed check";

  ASSERT_EQ(load("until 0300 == 1\n"), 0);
  // A limit of N gives up on failed check N + 1: with 0 that is the first, with 36000 the one made
  // by the extra step below.
  std::vector<uint32_t> got = steps(36000);
  EXPECT_FALSE(script_finished()) << "the default allows 36000 failed checks";
  steps(1);
  EXPECT_TRUE(script_until_timed_out());

  ASSERT_EQ(load("until16 0400 == 1234\nquit\n"), 0);
  // The operand is hexadecimal, and the bytes 34 12 make 0x1234. The load above must also have
  // cleared the timeout flag of the script before it.
  g_ram[0x400] = 0x34;
  g_ram[0x401] = 0x12;
  steps(1);
  EXPECT_TRUE(script_finished());
  EXPECT_FALSE(script_until_timed_out()) << "a 16-bit value is read little-endian";
}

TEST_F(ScriptTest, PokesAndForcedBytes) {
  // Bytes land in the order written. The two forced bytes at 1FFFE fill the last two places of the
  // 131072-byte work RAM.
  ASSERT_EQ(load("poke 10 AABB\npokefor 20 01 3\nforcepoke 1FFFE CCDD\n"), 0);
  steps(1);
  EXPECT_EQ(g_ram[0x10], 0xAA);
  EXPECT_EQ(g_ram[0x11], 0xBB);
  steps(4);  // one frame between entries, then three active frames
  EXPECT_EQ(g_ram[0x20], 1);
  g_ram[0x20] = 0;
  steps(6);
  EXPECT_EQ(g_ram[0x20], 0) << "pokefor stops after its frames";
  EXPECT_EQ(g_ram[0x1FFFE], 0xCC);
  // Both bytes are cleared and no step follows, so only script_apply_forcepokes can bring them
  // back.
  g_ram[0x1FFFE] = 0;
  g_ram[0x1FFFF] = 0;
  script_apply_forcepokes();
  EXPECT_EQ(g_ram[0x1FFFE], 0xCC);
  EXPECT_EQ(g_ram[0x1FFFF], 0xDD);
}

TEST_F(ScriptTest, QuitAloneEndsOnTheFirstFrame) {
  ASSERT_EQ(load("quit\n"), 0);
  StderrCapture cap;
  EXPECT_EQ(script_step(), 0u);
  EXPECT_TRUE(script_finished());
  EXPECT_FALSE(script_until_timed_out());
  EXPECT_NE(cap.take().find("script f=0 quit"), std::string::npos);
}

// The hook lambdas capture nothing, so they record their calls here. Slots run from 0 to 15, so -1
// means not called.
static int g_loaded_slot = -1, g_resets;
static bool g_turbo;
TEST_F(ScriptTest, HostCommandsGoThroughTheHooks) {
  ScriptHostHooks h = {};
  h.load_slot = [](int slot) { g_loaded_slot = slot; };
  h.console_reset = [] { g_resets++; };
  h.set_turbo = [](bool on) { g_turbo = on; };
  h.toggle_renderer = [] { return "reference"; };
  script_set_host_hooks(h);
  ASSERT_EQ(load("turbo on\nloadstate 7\nreset\nrenderer toggle\nturbo off\nquit\n"), 0);
  StderrCapture cap;
  script_step();
  EXPECT_TRUE(g_turbo);
  // The bound ends the loop if the script gets stuck; the check of script_finished below then
  // fails.
  for (int i = 0; i < 10 && !script_finished(); i++) script_step();
  std::string out = cap.take();
  EXPECT_EQ(g_loaded_slot, 7);
  EXPECT_EQ(g_resets, 1);
  EXPECT_FALSE(g_turbo);
  EXPECT_TRUE(script_finished());
  EXPECT_NE(out.find("renderer=reference"), std::string::npos) << out;
}

// A whole bundle is said "ok", and only that.
TEST_F(ScriptTest, DumpWritesABundleIntoTheDumpFolder) {
  DiagTempDir dir;
  setenv("TOLVANE_DUMP_DIR", dir.path.c_str(), 1);
  ASSERT_EQ(load("dump snap\nquit\n"), 0);
  StderrCapture cap;
  script_step();
  std::string out = cap.take();
  unsetenv("TOLVANE_DUMP_DIR");
  EXPECT_NE(out.find("script f=0 dump snap ok\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("partial"), std::string::npos) << "a whole dump is said ok alone\n" << out;
  EXPECT_EQ(diag_read_file(dir.path + "/snap.wram.bin").size(), 131072u);
  EXPECT_FALSE(diag_read_file(dir.path + "/snap.info.json").empty());
}

// A dump with a file of its bundle refused is reported partial (the
// reason may follow on its line), never "ok".
TEST_F(ScriptTest, DumpWithAFileRefusedIsReportedPartial) {
  for (const char *suffix : {".info.json", ".wram.bin", ".apu.tsv"}) {
    DiagTempDir dir;
    const std::string victim = dir.path + "/victim.txt";
    temp_write(victim, "keep");
    ASSERT_EQ(symlink(victim.c_str(), (dir.path + "/snap" + suffix).c_str()), 0) << suffix;
    setenv("TOLVANE_DUMP_DIR", dir.path.c_str(), 1);
    // SetUp runs once for all three suffixes, so each round unloads the script of the round
    // before.
    script_unload();
    ASSERT_EQ(load("dump snap\nquit\n"), 0);
    StderrCapture cap;
    script_step();
    std::string out = cap.take();
    unsetenv("TOLVANE_DUMP_DIR");
    size_t at = out.find("script f=0 dump snap partial");
    ASSERT_NE(at, std::string::npos) << suffix << ": " << out;
    const std::string rest = out.substr(at + strlen("script f=0 dump snap partial"), 2);
    EXPECT_TRUE(rest[0] == '\n' || rest == ": ") << suffix << ": the word stands alone: " << out;
    EXPECT_EQ(out.find("dump snap ok"), std::string::npos) << suffix << ": " << out;
    EXPECT_EQ(out.find("dump snap failed"), std::string::npos) << suffix << ": " << out;
    EXPECT_EQ(diag_read_file(victim), "keep") << suffix;
  }
}
