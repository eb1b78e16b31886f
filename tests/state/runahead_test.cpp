// Run-ahead over a test machine whose "frame" is a small deterministic step:
// the settings, the frame's sequence of real frame, snapshot, look-ahead and
// rollback, the host block, and the ways it switches itself off. The
// equality test on the stand-in title's own frames is in tests/title.
#include "state/runahead.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/apu/apu.h"
#include "core/apu/apu_sync.h"
#include "core/apu/dsp.h"
#include "core/snes/bus.h"
#include "core/snes/cpu_state.h"
#include "core/snes/io_dispatch.h"
#include "core/snes/machine.h"
#include "core/snes/snes.h"
#include "exec/title.h"
#include "state_machine.h"

namespace {

// One "frame": work RAM, the processor's clock, the frame counter and a few
// latches move as a function of the input; the sound ring gets samples
// unless run-ahead muted it.
int g_frames_run;
std::vector<uint32_t> g_frames_seen;  // g_frame at the start of each run
std::vector<uint8_t> g_present_skip;  // the presentation-skip byte each run saw
// The step depends on its own earlier results, so one leftover from a look-ahead frame that was
// not rolled back spreads into each later frame's state.
bool fake_frame(uint32_t input) {
  g_frames_run++;
  g_frames_seen.push_back(g_frame);
  g_present_skip.push_back(g_snes->present_skip);
  // The start moves with the frame counter: at g_frame 3 the 64 bytes from 21 to 84 change. The
  // mask keeps the index inside the 128 KB of work RAM.
  for (int i = 0; i < 64; i++) g_ram[(g_frame * 7 + i) & 0x1FFFF] ^= (uint8_t)(input + i);
  // Adds 1 to 4 depending on the low two input bits, so input 0x80 adds 1 and input 3 adds 4.
  g_ram[0x100] = (uint8_t)(g_ram[0x100] + 1 + (input & 3));
  g_cpu.master_clock += kMasterPerFrame;
  g_cpu.A = (uint16_t)(g_cpu.A * 3 + input);
  g_snes->chip_clock = g_cpu.master_clock - 40;  // not the value a load derives
  g_hdmaen_last = (uint8_t)(g_frame * 5);
  g_fastrom = g_frame & 1;
  g_apu_touch += 256;
  if (!snes_audio_suppressed()) {
    Dsp *dsp = g_snes->apu->dsp;
    // A reader that keeps up, as the audio thread does: at most a frame queued.
    dsp->ring_read = dsp->ring_write;
    // Only the write index moves, by 534; no sample data is written, since the tests compare just
    // the index.
    dsp_set_write_index(dsp, dsp_get_write_index(dsp) + 534);
  }
  g_frame++;
  return false;
}

// The host's capture callback: what each call saw.
struct Capture {
  // One entry per call, while the two vectors below grow only on kept calls, so their positions do
  // not line up with this one.
  std::vector<bool> kept;
  std::vector<uint32_t> frame_at_kept;
  std::vector<uint8_t> ram100_at_kept;
} g_capture;
void record_capture(void *, bool kept) {
  g_capture.kept.push_back(kept);
  if (kept) {
    g_capture.frame_at_kept.push_back(g_frame);
    g_capture.ram100_at_kept.push_back(g_ram[0x100]);
  }
}

// Takes a plain function pointer, so only lambdas without captures fit. That is why the tests pass
// values in and out through static variables.
std::string run_quiet(void (*action)()) {
  ::testing::internal::CaptureStderr();
  action();
  return ::testing::internal::GetCapturedStderr();
}

class Runahead : public ::testing::Test {
 protected:
  void SetUp() override {
    state_machine();
    std::memset(g_ram, 0, sizeof g_ram);
    g_frame = 0;
    g_frames_run = 0;
    g_frames_seen.clear();
    g_present_skip.clear();
    g_capture = Capture{};
    // Brings the count back to zero whatever ran before, and swallows the line that a change
    // prints, so it can't reach a test's expected text.
    run_quiet([] { runahead_set_frames(0); });
    runahead_set_frame_runner(fake_frame);
    runahead_set_capture(record_capture, nullptr);
    // A value from the shell that starts the tests would otherwise be picked up by
    // runahead_from_env.
    unsetenv("TOLVANE_RUNAHEAD");
  }
  void TearDown() override {
    run_quiet([] { runahead_set_frames(0); });
    runahead_free();
    runahead_set_frame_runner(nullptr);
    runahead_set_capture(nullptr, nullptr);
    // Tests that install the title hooks don't remove them themselves; without this the next test
    // would run with them.
    snes_set_game_hooks(nullptr);
  }
};

TEST_F(Runahead, SettingsClampAndAnnounceOnlyChanges) {
  struct Case {
    const char *name;
    int before;
    const char *env;  // null: runahead_set_frames(set) instead
    int set;
    int after;
    const char *said;
  } cases[] = {
      {"env 9 gives 4", 0, "9", 0, 4, "[runahead] 4 frame(s)\n"},
      {"env -3 gives 0", 2, "-3", 0, 0, "[runahead] 0 frame(s) (off)\n"},
      {"env -3 when already off says nothing", 0, "-3", 0, 0, ""},
      {"an empty env changes nothing", 3, "", 0, 3, ""},
      {"set 2", 0, nullptr, 2, 2, "[runahead] 2 frame(s)\n"},
      {"set the same count says nothing", 2, nullptr, 2, 2, ""},
      {"set 100 gives 4", 1, nullptr, 100, 4, "[runahead] 4 frame(s)\n"},
  };
  for (const Case &c : cases) {
    // Going through 0 first gives each case the same starting point, so the previous case's count
    // has no say in what is printed.
    run_quiet([] { runahead_set_frames(0); });
    static int before;
    // Assigned apart from the declaration because a static's initializer runs only once, which
    // would freeze the first case's value.
    before = c.before;
    run_quiet([] { runahead_set_frames(before); });
    static const Case *current;
    current = &c;
    std::string said = run_quiet([] {
      if (current->env) {
        setenv("TOLVANE_RUNAHEAD", current->env, 1);
        runahead_from_env();
      } else {
        runahead_set_frames(current->set);
      }
    });
    unsetenv("TOLVANE_RUNAHEAD");
    EXPECT_EQ(runahead_frames(), c.after) << c.name;
    EXPECT_EQ(said, c.said) << c.name;
    EXPECT_EQ(runahead_active(), c.after > 0) << c.name;
  }
}

// A run with run-ahead leaves the machine as a run without it; the kept
// picture is the one `count` frames later; the frame and load counters and
// the sound ring are those of the real frames only.
TEST_F(Runahead, EachCountRunsThatManyLookAheadFramesAndRollsBackExactly) {
  // Held values and changes both occur, so rollback is checked across steady input as well as at
  // the frames where it switches.
  const uint32_t inputs[] = {0, 1, 1, 0x80, 0x80, 0x80, 3, 0, 0x100, 0x100};
  constexpr int kFrames = sizeof inputs / sizeof inputs[0];
  // Reference: no run-ahead.
  std::vector<std::vector<uint8_t>> reference;
  std::vector<uint32_t> write_index;
  state_machine();
  std::memset(g_ram, 0, sizeof g_ram);
  g_frame = 0;
  // Each count below starts from these same bytes, which makes its frames comparable with the one
  // reference run.
  const std::vector<uint8_t> start = state_image();
  for (uint32_t input : inputs) {
    fake_frame(input);
    reference.push_back(state_image());
    write_index.push_back(snes_dsp_write_index());
  }
  for (int count : {1, 2, 4}) {
    ASSERT_TRUE(savestate_load_mem(start.data(), start.size()));
    // The reference run began at frame 0, and the RAM offset, the HDMA latch and the FastROM flag
    // in fake_frame all follow from this counter.
    g_frame = 0;
    g_capture = Capture{};
    g_frames_run = 0;
    static int n;
    n = count;
    run_quiet([] { runahead_set_frames(n); });
    // Read after the savestate_load_mem above, so that explicit load is already in the number and
    // any later rise comes from a rollback.
    const uint64_t loads = snes_state_load_count();
    for (int k = 0; k < kFrames; k++) {
      static uint32_t in;
      in = inputs[k];
      static int result;
      run_quiet([] { result = runahead_frame(in); });
      ASSERT_EQ(result, 1) << "count " << count << " frame " << k;
      // One real frame plus count look-ahead frames per call: with count 2 the total is 3 after
      // the first call and 30 after the tenth.
      ASSERT_EQ(g_frames_run, (k + 1) * (count + 1)) << "count " << count << ": look-ahead frames of frame " << k;
      ASSERT_EQ(g_frame, (uint32_t)k + 1) << "count " << count << ": frame counter after frame " << k;
      ASSERT_EQ(snes_state_load_count(), loads) << "count " << count << ": a rollback counted as a load";
      ASSERT_EQ(state_image(), reference[(size_t)k]) << "count " << count << ": machine differs after frame " << k;
      ASSERT_EQ(snes_dsp_write_index(), write_index[(size_t)k]) << "count " << count << ": look-ahead sound in the ring";
      // With count 4 the first call runs the real frame to counter 1 and then four more, so the
      // picture is kept at counter 5 although g_frame is back at 1 afterwards.
      ASSERT_EQ(g_capture.frame_at_kept.back(), (uint32_t)(k + 1 + count))
          << "count " << count << ": the kept picture is not that of the last look-ahead frame";
    }
    // Per frame: the title's render after the real frame, then the kept picture.
    ASSERT_EQ(g_capture.kept.size(), (size_t)kFrames * 2);
    // Calls come in pairs: even positions are the real frame's and not kept, odd ones are the last
    // look-ahead frame's and kept.
    for (size_t i = 0; i < g_capture.kept.size(); i++) EXPECT_EQ(g_capture.kept[i], i % 2 == 1) << "call " << i;
  }
}

TEST_F(Runahead, LookAheadFramesRunWithThePresentationSkipped) {
  run_quiet([] { runahead_set_frames(3); });
  // Both values are tried because starting from 0 alone would not notice code that simply clears
  // the byte afterwards.
  for (uint8_t before : {0, 1}) {
    g_present_skip.clear();
    g_snes->present_skip = before;
    run_quiet([] { runahead_frame(0); });
    // Count 3 gives four runs: the real frame sees the caller's byte and the three look-ahead
    // frames see 1.
    EXPECT_EQ(g_present_skip, (std::vector<uint8_t>{before, 1, 1, 1})) << "skip byte before: " << (int)before;
    EXPECT_EQ(g_snes->present_skip, before) << "put back";
  }
  g_snes->present_skip = 0;
}

TEST_F(Runahead, OffOrWithoutAMachineTheHostRunsTheFrame) {
  EXPECT_EQ(runahead_frame(0), 0);
  EXPECT_EQ(g_frames_run, 0);
  run_quiet([] { runahead_set_frames(1); });
  Snes *keep = g_snes;
  // The count stays at 1 here, so the refusals below come from the missing machine alone. The
  // pointer must be back before TearDown and later tests use it.
  g_snes = nullptr;
  EXPECT_FALSE(runahead_active());
  EXPECT_EQ(runahead_frame(0), 0);
  g_snes = keep;
  EXPECT_EQ(g_frames_run, 0);
}

TEST_F(Runahead, NoCaptureCallbackSwitchesItOffOnce) {
  run_quiet([] { runahead_set_frames(2); });
  runahead_set_capture(nullptr, nullptr);
  static int result;
  std::string said = run_quiet([] { result = runahead_frame(0); });
  // A result of 0 tells the host to run the frame, so the check has to come before the real frame;
  // otherwise that frame would run twice.
  EXPECT_EQ(result, 0);
  EXPECT_EQ(g_frames_run, 0) << "the host runs this frame itself";
  EXPECT_EQ(runahead_frames(), 0);
  EXPECT_EQ(said, "[runahead] host provided no frame capture; disabling run-ahead\n");
}

// Set by each test: 0 makes run-ahead refuse the frame, 3 matches what title_write puts out.
size_t g_title_size;
size_t title_size() { return g_title_size; }
size_t title_write(uint8_t *buffer, size_t capacity) {
  if (capacity < 3) return 0;
  std::memcpy(buffer, "abc", 3);
  return 3;
}
std::string g_title_restored;
int g_title_accepts = 1;
int title_read(const uint8_t *buffer, size_t size) {
  // Recorded before answering, so a test can see that the block arrived even when the title turns
  // it down.
  g_title_restored.assign(reinterpret_cast<const char *>(buffer), size);
  return g_title_accepts;
}
GameInfo title_hooks() {
  GameInfo g = {};
  g.id = "ratest";
  g.runahead_extra_size = title_size;
  g.runahead_write = title_write;
  g.runahead_read = title_read;
  return g;
}
// Lives at namespace scope, so the pointer given to snes_set_game_hooks stays good for the whole
// run.
GameInfo g_title = title_hooks();

TEST_F(Runahead, TheHundredAndTwentiethRefusalInARowSwitchesItOff) {
  snes_set_game_hooks(&g_title);
  run_quiet([] { runahead_set_frames(1); });
  g_title_size = 0;
  // Stops one short of the limit: with a limit of 120 these are 119 silent refusals, and the call
  // after the loop is the one that switches off.
  for (int i = 1; i < kRunaheadRefusalLimit; i++) {
    std::string said = run_quiet([] { runahead_frame(0); });
    ASSERT_EQ(said, "") << "refusal " << i;
    ASSERT_EQ(runahead_frames(), 1) << "refusal " << i;
  }
  // A refused frame still runs its real frame once and makes one capture call, so both totals
  // equal the number of refusals.
  EXPECT_EQ(g_frames_run, kRunaheadRefusalLimit - 1) << "a refused frame runs no look-ahead";
  EXPECT_EQ(g_capture.kept.size(), (size_t)kRunaheadRefusalLimit - 1);
  std::string said = run_quiet([] { runahead_frame(0); });
  EXPECT_EQ(said, "[runahead] this build cannot rewind the game's execution position; disabling run-ahead\n");
  EXPECT_EQ(runahead_frames(), 0);
}

TEST_F(Runahead, AnAcceptedFrameRestartsTheRefusalCount) {
  snes_set_game_hooks(&g_title);
  run_quiet([] { runahead_set_frames(1); });
  for (int i = 0; i < 2 * kRunaheadRefusalLimit; i++) {
    // Frames 99, 199 and so on are accepted. With a limit of 120, the 240 frames hold 238 refusals
    // but no more than 99 in a row, so only a count that restarts leaves run-ahead on.
    g_title_size = i % 100 == 99 ? 3 : 0;
    run_quiet([] { runahead_frame(0); });
  }
  EXPECT_EQ(runahead_frames(), 1);
}

TEST_F(Runahead, TheTitleBlockTravelsWithTheSnapshot) {
  snes_set_game_hooks(&g_title);
  g_title_size = 3;
  g_title_restored.clear();
  const uint64_t budget = savestate_snapshot_budget();
  EXPECT_EQ(budget, kRunaheadImageBudget + kRunaheadVideoSize + kRbrsTail + 3);
  std::vector<uint8_t> snap(budget);
  const uint64_t size = savestate_snapshot(snap.data(), snap.size());
  const uint64_t image = state_image().size();
  // The parts lie in this order: image, title block, video block, tail. The image may use less
  // than its budget, so offsets come from the returned size.
  ASSERT_EQ(size, image + 3 + kRunaheadVideoSize + kRbrsTail);
  EXPECT_EQ(std::memcmp(&snap[image], "abc", 3), 0);
  const uint64_t length_at = size - kRbrsTail;
  // The tail opens with a four-byte little-endian length that covers the title and video blocks
  // but not the tail itself. The RBRS block follows it.
  EXPECT_EQ(snap[length_at] | snap[length_at + 1] << 8 | snap[length_at + 2] << 16, 3 + kRunaheadVideoSize);
  EXPECT_EQ(std::memcmp(&snap[length_at + 4], "RBRS", 4), 0);

  struct Case {
    const char *name;
    int accepts;
    bool ok;
  } cases[] = {{"the title takes its block", 1, true}, {"the title refuses its block", 0, false}};
  for (const Case &c : cases) {
    g_title_accepts = c.accepts;
    g_title_restored.clear();
    EXPECT_EQ(savestate_rollback(snap.data(), size), c.ok) << c.name;
    EXPECT_EQ(g_title_restored, "abc") << c.name;
  }
  // SetUp does not reset this flag, so the refusing case would carry over into later tests.
  g_title_accepts = 1;
}

TEST_F(Runahead, RollbackRefusesWhatIsNoSnapshot) {
  std::vector<uint8_t> snap(savestate_snapshot_budget());
  const uint64_t size = savestate_snapshot(snap.data(), snap.size());
  ASSERT_GT(size, kRbrsTail);
  struct Case {
    const char *name;
    void (*spoil)(std::vector<uint8_t> &b, uint64_t &size);
  } cases[] = {
      {"no bytes", [](std::vector<uint8_t> &, uint64_t &n) { n = 0; }},
      {"only the tail", [](std::vector<uint8_t> &, uint64_t &n) { n = kRbrsTail; }},
      {"wrong magic", [](std::vector<uint8_t> &b, uint64_t &n) { b[n - kRbrsBlockSize] = 'X'; }},
      {"wrong version", [](std::vector<uint8_t> &b, uint64_t &n) { b[n - kRbrsBlockSize + 4] = 6; }},
      {"blocks longer than the snapshot", [](std::vector<uint8_t> &b, uint64_t &n) { b[n - kRbrsTail + 3] = 0x7F; }},
      {"blocks shorter than the journal", [](std::vector<uint8_t> &b, uint64_t &n) {
         // Zeroes the whole length field, so the snapshot claims to have no blocks between image
         // and tail.
         for (int i = 0; i < 4; i++) b[n - kRbrsTail + i] = 0;
       }},
      {"image cut short", [](std::vector<uint8_t> &b, uint64_t &n) {
         // Slides the intact tail down over the last 100 bytes before it. Magic, version and
         // length still read correctly, so only the missing bytes can give the cut away. The
         // ranges may overlap, hence memmove.
         std::memmove(&b[n - kRbrsTail - 100], &b[n - kRbrsTail], kRbrsTail);
         n -= 100;
       }},
  };
  const std::vector<uint8_t> before = state_image();
  for (const Case &c : cases) {
    std::vector<uint8_t> b = snap;
    uint64_t n = size;
    c.spoil(b, n);
    EXPECT_FALSE(savestate_rollback(b.data(), n)) << c.name;
    // Returning false is not enough: a refusal must come before anything is written to the
    // machine.
    EXPECT_EQ(state_image(), before) << c.name << ": the machine changed";
  }
  EXPECT_FALSE(savestate_rollback(nullptr, size));
}

TEST_F(Runahead, HostBlockPutsBackWhatTheImageLoaderDerives) {
  uint8_t block[kRbrsBlockSize];
  fake_frame(5);
  savestate_rbrs_capture(block);
  // The magic is followed by version 7 as a little-endian 32-bit value.
  EXPECT_EQ(std::memcmp(block, "RBRS\x07\x00\x00\x00", 8), 0);
  const uint64_t clock = g_snes->chip_clock;
  const uint8_t hdmaen = g_hdmaen_last, fastrom = g_fastrom;
  const uint32_t frame = g_frame;
  uint8_t *const wram = g_cpu.wram;
  // Moves each value away from the block: the counter goes from 1 to 2, the HDMA latch from 0 to 5
  // and the FastROM flag from 0 to 1, so a restore that skips one shows.
  fake_frame(9);
  g_cpu.wram = nullptr;
  ASSERT_TRUE(savestate_rbrs_restore(block));
  EXPECT_EQ(g_snes->chip_clock, clock);
  EXPECT_EQ(g_hdmaen_last, hdmaen);
  EXPECT_EQ(g_fastrom, fastrom);
  EXPECT_EQ(g_frame, frame);
  EXPECT_EQ(g_cpu.wram, nullptr) << "the WRAM pointer is stored, never restored";
  // Must be back before the second capture, because the pointer is part of the block and a null
  // there would make the comparison fail.
  g_cpu.wram = wram;
  uint8_t again[kRbrsBlockSize];
  savestate_rbrs_capture(again);
  EXPECT_EQ(std::memcmp(again, block, kRbrsBlockSize), 0) << "restore then capture is not the block";

  block[0] = 'X';
  // Moves the machine past the block's state first; otherwise a wrongly accepted block would write
  // back equal values and go unnoticed.
  fake_frame(1);
  const uint64_t moved = g_snes->chip_clock;
  EXPECT_FALSE(savestate_rbrs_restore(block));
  EXPECT_EQ(g_snes->chip_clock, moved) << "a refused block changed the machine";
}

}  // namespace
