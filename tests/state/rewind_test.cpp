// The rewind ring over a test machine whose "frames" change work RAM: the
// settings, capture, wrap, step-back, the memory it takes, refusals, the
// filmstrip's pad input and its canvas.
#include "state/rewind.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/snes/machine.h"
#include "exec/title.h"
#include "state_machine.h"

namespace {

// The test machine's work RAM, which its images hold.
uint8_t *wram() { return g_snes->wram; }

// Changes 32 bytes at an offset that moves by 31 with n, so neighbouring frames overlap in one
// byte: frame 1 writes offsets 31 to 62 and frame 2 writes 62 to 93. The mask wraps the offset
// inside the 128 KiB of work RAM. The byte at 0x10 is written last, so two frames with different
// low bytes of n give different images.
void frame(int n) {
  for (int i = 0; i < 32; i++) wram()[(n * 31 + i) & 0x1FFFF] = (uint8_t)(n + i);
  wram()[0x10] = (uint8_t)n;
}

// Runs the action with stderr captured and returns what it printed, so a test can compare the
// message or drop it. It takes a plain function pointer, so a lambda passed here cannot capture
// locals.
std::string quiet(void (*action)()) {
  ::testing::internal::CaptureStderr();
  action();
  return ::testing::internal::GetCapturedStderr();
}

// A null value removes the variable, while an empty string sets it to empty. The settings table
// needs both, since it checks that an empty variable changes nothing.
void set_env(const char *name, const char *value) {
  if (value) setenv(name, value, 1);
  else unsetenv(name);
}

// Starts a test with zeroed work RAM, no ring and the default settings. Tests then set the
// environment and call rewind_init, which reads it; settings changed after that have no effect
// until rewind_free drops the ring.
class Rewind : public ::testing::Test {
 protected:
  void SetUp() override {
    state_machine();
    std::memset(wram(), 0, 0x20000);
    // The environment wins over rewind_configure, so a variable set in the shell that runs the
    // tests would otherwise change depths and intervals here.
    for (const char *v : {"TOLVANE_REWIND", "TOLVANE_REWIND_DEPTH", "TOLVANE_REWIND_INTERVAL"}) unsetenv(v);
    rewind_free();
    rewind_configure(true, kRewindDefaultDepth, kRewindDefaultInterval);
    rewind_set_host_hooks(nullptr);
  }
  void TearDown() override {
    for (const char *v : {"TOLVANE_REWIND", "TOLVANE_REWIND_DEPTH", "TOLVANE_REWIND_INTERVAL"}) unsetenv(v);
    rewind_free();
    rewind_set_host_hooks(nullptr);
    // A failed ASSERT leaves a test before its own clean-up, so the title hooks are taken out here
    // as well.
    snes_set_game_hooks(nullptr);
  }
  // A ring of `depth` slots capturing every frame; returns each frame's image.
  std::vector<std::vector<uint8_t>> run(int depth, int frames) {
    static char text[16];
    std::snprintf(text, sizeof text, "%d", depth);
    setenv("TOLVANE_REWIND_DEPTH", text, 1);
    setenv("TOLVANE_REWIND_INTERVAL", "1", 1);
    quiet([] { rewind_init(); });
    std::vector<std::vector<uint8_t>> images;
    for (int n = 1; n <= frames; n++) {
      // The image is taken after the frame's change and before the tick, so it is the state that
      // the tick captures. Frame n is images[n - 1]; with 10 frames the newest is images[9].
      frame(n);
      images.push_back(state_image());
      quiet([] { rewind_tick(); });
    }
    return images;
  }
};

// The rows pin the limits: a depth is held between 4 and 240 and an interval between 1 and 60. The
// history in the message is depth times interval at 60 frames a second, so 30 snapshots every 2
// frames give 1.0 s and 4 every 2 give 0.13, printed as 0.1. When rewind is off the depth reads 0,
// the interval keeps its value and nothing is printed.
TEST_F(Rewind, SettingsComeFromTheEnvironmentOverTheConfiguration) {
  struct Case {
    const char *name;
    const char *off, *depth, *interval;
    bool configured_on;
    int configured_depth, configured_interval;
    int active, want_depth, want_interval;
    const char *said;
  } cases[] = {
      {"defaults", nullptr, nullptr, nullptr, true, 0, 0, 1, 60, 6,
       "[snes_rewind] 60 snapshots every 6 frames (6.0s of history)\n"},
      {"configured", nullptr, nullptr, nullptr, true, 30, 2, 1, 30, 2,
       "[snes_rewind] 30 snapshots every 2 frames (1.0s of history)\n"},
      {"depth 1 gives 4", nullptr, "1", nullptr, true, 30, 2, 1, 4, 2,
       "[snes_rewind] 4 snapshots every 2 frames (0.1s of history)\n"},
      {"depth 1000 gives 240, interval 99 gives 60", nullptr, "1000", "99", true, 0, 0, 1, 240, 60,
       "[snes_rewind] 240 snapshots every 60 frames (240.0s of history)\n"},
      {"interval 0 gives 1", nullptr, nullptr, "0", true, 0, 0, 1, 60, 1,
       "[snes_rewind] 60 snapshots every 1 frames (1.0s of history)\n"},
      {"empty values change nothing", "", "", "", true, 0, 0, 1, 60, 6,
       "[snes_rewind] 60 snapshots every 6 frames (6.0s of history)\n"},
      {"TOLVANE_REWIND=0 switches it off", "0", nullptr, nullptr, true, 0, 0, 0, 0, 6, ""},
      {"configured off", nullptr, "10", nullptr, false, 0, 0, 0, 0, 6, ""},
  };
  for (const Case &c : cases) {
    rewind_free();
    rewind_configure(c.configured_on, c.configured_depth, c.configured_interval);
    // Zeros in the table are shorthand for the defaults: this second call replaces the ones just
    // configured, so those rows expect 60 and 6.
    if (c.configured_depth == 0) rewind_configure(c.configured_on, kRewindDefaultDepth, kRewindDefaultInterval);
    set_env("TOLVANE_REWIND", c.off);
    set_env("TOLVANE_REWIND_DEPTH", c.depth);
    set_env("TOLVANE_REWIND_INTERVAL", c.interval);
    std::string said = quiet([] { rewind_init(); });
    RewindInfo info = rewind_info();
    EXPECT_EQ(info.active, c.active) << c.name;
    EXPECT_EQ(info.depth, c.want_depth) << c.name;
    EXPECT_EQ(info.interval, c.want_interval) << c.name;
    EXPECT_EQ(said, c.said) << c.name;
    // The settings are still in place, so a silent second call shows that the existing ring was
    // kept.
    EXPECT_EQ(quiet([] { rewind_init(); }), "") << c.name << ": a second init builds nothing";
  }
}

TEST_F(Rewind, CapturesEveryIntervalAndTheFifthOfFourOverwritesTheFirst) {
  setenv("TOLVANE_REWIND_DEPTH", "4", 1);
  setenv("TOLVANE_REWIND_INTERVAL", "3", 1);
  quiet([] { rewind_init(); });
  std::vector<std::vector<uint8_t>> captured;
  for (int n = 1; n <= 15; n++) {
    frame(n);
    // With an interval of 3, frames 3, 6, 9, 12 and 15 are captured. The copy is made before the
    // tick so that it holds the same state as the snapshot.
    if (n % 3 == 0) captured.push_back(state_image());
    quiet([] { rewind_tick(); });
    // The count follows the captures until the ring is full: frame 9 gives 3, and frame 15 would
    // give 5 but stays at 4.
    EXPECT_EQ(rewind_info().count, n / 3 > 4 ? 4 : n / 3) << "after frame " << n;
  }
  ASSERT_EQ(captured.size(), 5u);
  for (int back = 0; back < 4; back++) {
    const RewindSlot *s = rewind_snapshot(back);
    ASSERT_NE(s, nullptr) << back;
    ASSERT_TRUE(s->valid) << back;
    // Snapshot 0 is the newest, captured[4] from frame 15, and snapshot 3 is captured[1] from
    // frame 6. The image of frame 3, captured[0], is the one overwritten.
    EXPECT_EQ(std::vector<uint8_t>(s->image, s->image + s->length), captured[4 - (size_t)back])
        << "snapshot " << back << " back";
  }
  // With four snapshots held, 4 is the first index past the oldest and must give null just as a
  // negative one does.
  for (int bad : {-1, 4, 1000}) EXPECT_EQ(rewind_snapshot(bad), nullptr) << bad;
}

TEST_F(Rewind, SteppingBackNAndApplyingGivesTheStateOfNCapturesEarlier) {
  struct Case {
    int back;
  } cases[] = {{0}, {1}, {3}, {9}};
  for (const Case &c : cases) {
    // Drops the ring of the previous case, as rewind_init would keep it and its snapshots.
    rewind_free();
    std::vector<std::vector<uint8_t>> images = run(60, 10);
    const uint64_t loads = snes_state_load_count();
    ASSERT_EQ(rewind_open(), 1) << c.back;
    for (int i = 0; i < c.back; i++) rewind_step(-1);
    EXPECT_EQ(rewind_info().selection, c.back);
    rewind_apply();
    EXPECT_FALSE(rewind_active()) << c.back;
    EXPECT_EQ(state_image(), images[9 - (size_t)c.back]) << "back " << c.back;
    // Applying drops the snapshots newer than the chosen one: going 3 back from 10 leaves 7, with
    // the applied one in front.
    EXPECT_EQ(rewind_info().count, 10 - c.back) << "back " << c.back << ": the applied one stays the newest";
    // One rewind counts as exactly one state load, however many steps were taken to choose the
    // snapshot.
    EXPECT_EQ(snes_state_load_count(), loads + 1) << c.back;
    // Capture goes on from there: the next one follows the applied snapshot.
    frame(100);
    const std::vector<uint8_t> next = state_image();
    quiet([] { rewind_tick(); });
    const RewindSlot *s = rewind_snapshot(0);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(std::vector<uint8_t>(s->image, s->image + s->length), next) << c.back;
    s = rewind_snapshot(1);
    EXPECT_EQ(std::vector<uint8_t>(s->image, s->image + s->length), images[9 - (size_t)c.back]) << c.back;
  }
}

// The ring keeps the newest image whole and the older ones as deltas: over
// random runs (frames changing a few bytes, stretches or all of work RAM,
// rewinds of random depth in between) every snapshot reads back, and every
// rewind loads, exactly the image a ring of whole images kept.
TEST_F(Rewind, DeltasGiveBackTheImagesOfARingOfWholeImages) {
  struct Case {
    int depth, captures;
    unsigned seed;
  } cases[] = {{4, 30, 1}, {7, 60, 2}, {60, 150, 3}};
  for (const Case &c : cases) {
    rewind_free();
    std::memset(wram(), 0, 0x20000);
    static char text[16];
    std::snprintf(text, sizeof text, "%d", c.depth);
    setenv("TOLVANE_REWIND_DEPTH", text, 1);
    setenv("TOLVANE_REWIND_INTERVAL", "1", 1);
    quiet([] { rewind_init(); });
    // The model the ring is checked against. It goes through the same captures, evictions and
    // rewinds, but holds whole images.
    std::vector<std::vector<uint8_t>> plain;  // newest last, at most depth
    unsigned x = c.seed;
    // A fixed generator, so a failure can be run again from the seed and capture number in its
    // message. The unsigned product wraps by definition, and the shift drops the low bits, which
    // repeat after short periods in a generator of this form.
    auto next = [&x] { return x = x * 1103515245u + 12345u, x >> 8; };
    for (int n = 0; n < c.captures; n++) {
      const unsigned kind = next() % 5;
      if (kind == 4) {
        // All of work RAM: deltas that wrap the log around its end.
        for (unsigned i = 0; i < 0x20000; i++) wram()[i] = (uint8_t)next();
      } else if (kind == 0) {
        for (int i = 0; i < 3; i++) wram()[next() & 0x1FFFF] = (uint8_t)next();
      } else if (kind == 1) {
        // The stretch may be empty and may run past the end of work RAM, where the mask carries it
        // on at offset 0.
        const unsigned at = next() & 0x1FFFF, len = next() % 9000;
        for (unsigned i = 0; i < len; i++) wram()[(at + i) & 0x1FFFF] = (uint8_t)next();
      } else if (kind == 2) {
        frame(n);
      }  // kind 3: nothing changes between the two captures
      plain.push_back(state_image());
      // Drops the oldest once there is one image more than the depth, as the ring does when a
      // capture takes the oldest slot.
      if ((int)plain.size() > c.depth) plain.erase(plain.begin());
      quiet([] { rewind_tick(); });
      ASSERT_EQ(rewind_info().count, (int)plain.size()) << c.seed << " capture " << n;
      // Reads back the whole history after each capture, not just the newest, so a delta damaged
      // by a later capture shows up at the capture that damaged it.
      for (int back = 0; back < (int)plain.size(); back++) {
        const RewindSlot *s = rewind_snapshot(back);
        ASSERT_TRUE(s && s->valid && s->image) << c.seed << " capture " << n << " back " << back;
        ASSERT_EQ(std::vector<uint8_t>(s->image, s->image + s->length), plain[plain.size() - 1 - (size_t)back])
            << c.seed << " capture " << n << " back " << back;
      }
      // Rewinds after about one capture in seven. Two snapshots are needed because the browser
      // does not open with fewer. The step may be 0, which loads the newest snapshot and drops
      // nothing.
      if (next() % 7 == 0 && plain.size() >= 2) {
        const int back = (int)(next() % plain.size());
        ASSERT_EQ(rewind_open(), 1);
        for (int i = 0; i < back; i++) rewind_step(-1);
        rewind_apply();
        // Copied before the resize below cuts the model. After the cut the chosen image is the
        // newest one, as it is in the ring.
        const std::vector<uint8_t> want = plain[plain.size() - 1 - (size_t)back];
        plain.resize(plain.size() - (size_t)back);
        ASSERT_EQ(state_image(), want) << c.seed << " capture " << n << ": rewind " << back;
        ASSERT_EQ(rewind_info().count, (int)plain.size());
      }
    }
    const RewindInfo info = rewind_info();
    // held_bytes must stay below ring_bytes even with captures that rewrite all of work RAM among
    // the random ones.
    EXPECT_LT(info.held_bytes, info.ring_bytes) << c.seed << ": the deltas take less than whole images";
  }
}

// A title block of a length the test sets: images that grow, shrink, and
// outgrow their slot.
std::vector<uint8_t> g_tail;
// Writes a four-byte length and then the bytes, so the size of the whole image follows g_tail. An
// empty block is the length alone.
void tail_write(StateStream *s) {
  uint8_t n[4];
  const uint32_t len = (uint32_t)g_tail.size();
  std::memcpy(n, &len, 4);
  state_transfer(s, n, 4);
  if (len) state_transfer(s, g_tail.data(), len);
}
// Mirrors tail_write. Loading an image also sets g_tail, so a state image taken after a rewind has
// the length and bytes of the snapshot.
void tail_read(StateStream *s, int) {
  uint8_t n[4];
  state_transfer(s, n, 4);
  uint32_t len;
  std::memcpy(&len, n, 4);
  // The length comes from the image, so it is checked before it sizes the vector. A length above 1
  // MiB refuses the load and leaves g_tail as it was.
  if (len > (1u << 20)) return state_refuse(s);
  g_tail.resize(len);
  if (len) state_transfer(s, g_tail.data(), len);
}
GameInfo tail_title() {
  GameInfo g = {};
  g.id = "rwtail";
  g.state_write = tail_write;
  g.state_read = tail_read;
  return g;
}
GameInfo g_tail_title = tail_title();

// Each capture is written over the newest image: when images change length
// (the older one longer, shorter, or ending inside a block) every snapshot
// still reads back and loads as it was taken, and a capture that does not
// fit its slot after it has overwritten part of the newest image leaves that
// image and the whole history as they were. An image that only gets shorter
// (the title block cut, its bytes kept) changes no byte in the block it now
// ends in, so the older image's end there must still be kept.
TEST_F(Rewind, ImagesOfChangingLengthAndACaptureThatDoesNotFit) {
  // One capture of the run. The title block is filled with new bytes unless same is set, in which
  // case it is just cut to the new length and keeps its contents.
  struct Step {
    int tail;           // the title block's length; -1: too long for a slot
    bool change;        // work RAM changes before the capture
    bool same = false;  // the title block keeps the bytes it had, cut to its length
  };
  // The first step must be a capture that fits: until an image has been measured the slot size is
  // not known, and a length of -1 would come out as an empty block.
  const Step steps[] = {{0, false},  {300, true},  {300, false}, {10, true},   {700, false}, {-1, true},
                        {0, false},  {5000, true}, {-1, false},  {257, true},  {256, true},  {1, false},
                        {-1, true},  {-1, true},   {40, true},   {40, false},  {-1, true},   {3000, true},
                        // Cut by a byte, inside a block, by blocks; then a shorter block cut again.
                        {2999, false, true}, {2950, false, true}, {2600, false, true}, {900, true},
                        {899, false, true}};
  // There are 23 steps, 18 of which fit. A depth of 4 therefore wraps and has failed captures on a
  // full ring, while a depth of 60 never fills.
  for (int depth : {4, 60}) {
    rewind_free();
    std::memset(wram(), 0, 0x20000);
    g_tail.clear();
    snes_set_game_hooks(&g_tail_title);
    static char text[16];
    std::snprintf(text, sizeof text, "%d", depth);
    setenv("TOLVANE_REWIND_DEPTH", text, 1);
    setenv("TOLVANE_REWIND_INTERVAL", "1", 1);
    quiet([] { rewind_init(); });
    std::vector<std::vector<uint8_t>> plain;  // what a ring of whole images holds, newest last
    // Runs in step with plain, entry for entry, so both are erased and resized together.
    std::vector<bool> lost;                   // a slot a failed capture took from the oldest
    int n = 0;
    for (const Step &st : steps) {
      n++;
      if (st.change) frame(n * 7);
      // The same sum as a slot's size: the image, an eighth more and 4096 bytes. For an image of
      // 8000 bytes it is 13096. A title block as long as the slot cannot fit, because the rest of
      // the image comes on top of it.
      const uint64_t slot = rewind_info().image_size ? rewind_info().image_size * 9 / 8 + 4096 : 0;
      if (st.same) {
        g_tail.resize((size_t)st.tail);
      } else {
        // The fill value depends on the step number, so the block differs from the previous one
        // even where the lengths are equal.
        g_tail.assign(st.tail >= 0 ? (size_t)st.tail : (size_t)slot, (uint8_t)(n * 3 + 1));
        // Breaks the flat fill at every 97th byte, so the block is not one repeated value and a
        // misplaced piece of it can be noticed.
        for (size_t i = 0; i < g_tail.size(); i += 97) g_tail[i] = (uint8_t)(i + n);
      }
      const std::vector<uint8_t> image = state_image();
      quiet([] { rewind_tick(); });
      if (st.tail >= 0) {
        plain.push_back(image);
        lost.push_back(false);
        // The oldest entry goes when a capture succeeds on a full ring. If a failed capture had
        // already taken that slot, its lost mark goes with it.
        if ((int)plain.size() > depth) plain.erase(plain.begin()), lost.erase(lost.begin());
      } else if ((int)plain.size() == depth) {
        // On a full ring the failed capture has already claimed the oldest slot, so that snapshot
        // is gone although the count stays the same. A second failure in a row takes the same slot
        // again. On a ring that is not full the capture uses a free slot and nothing is lost.
        lost[0] = true;  // the oldest slot is the one the capture took
      }
      ASSERT_EQ(rewind_info().count, (int)plain.size()) << depth << " step " << n;
      for (int back = 0; back < (int)plain.size(); back++) {
        const RewindSlot *s = rewind_snapshot(back);
        ASSERT_NE(s, nullptr);
        const size_t at = plain.size() - 1 - (size_t)back;
        if (lost[at]) {
          // A lost slot is still counted and returned, but marked invalid. Code that walks the
          // history has to test valid as well as null.
          EXPECT_FALSE(s->valid) << depth << " step " << n << " back " << back;
          continue;
        }
        ASSERT_TRUE(s->valid && s->image) << depth << " step " << n << " back " << back;
        ASSERT_EQ(std::vector<uint8_t>(s->image, s->image + s->length), plain[at])
            << depth << " step " << n << " back " << back;
      }
    }
    // Rewinds to the one before the newest, then to the oldest whole one.
    for (int round = 0; round < 2; round++) {
      // The first round goes one back and the second to the oldest left. With a depth of 4 that is
      // 1 back from 4 snapshots, then 2 back from the remaining 3.
      int back = round == 0 ? 1 : (int)plain.size() - 1;
      while (back > 0 && lost[plain.size() - 1 - (size_t)back]) back--;
      ASSERT_GT(back, 0) << depth;
      ASSERT_EQ(rewind_open(), 1);
      for (int i = 0; i < back; i++) rewind_step(-1);
      rewind_apply();
      // A copy, because the resize below may remove the entries around it and the image is still
      // needed for the comparison.
      const std::vector<uint8_t> want = plain[plain.size() - 1 - (size_t)back];
      plain.resize(plain.size() - (size_t)back);
      lost.resize(plain.size());
      EXPECT_EQ(state_image(), want) << depth << ": rewind " << back;
    }
    // The hooks stay in until the rewinds are over, since loading a snapshot needs tail_read to
    // take in the title block.
    snes_set_game_hooks(nullptr);
  }
}

TEST_F(Rewind, TheBrowserNeedsTwoSnapshotsAndClampsItsSelection) {
  run(4, 1);
  // A single snapshot leaves nothing older to choose, so the browser refuses to open.
  EXPECT_EQ(rewind_open(), 0) << "one snapshot";
  frame(2);
  quiet([] { rewind_tick(); });
  ASSERT_EQ(rewind_open(), 1);
  // Five steps on two snapshots must stop at index 1, and five the other way at index 0, without
  // wrapping round.
  for (int i = 0; i < 5; i++) rewind_step(-1);
  EXPECT_EQ(rewind_info().selection, 1);
  for (int i = 0; i < 5; i++) rewind_step(1);
  EXPECT_EQ(rewind_info().selection, 0);
  rewind_step(-1);
  rewind_close();
  EXPECT_FALSE(rewind_active());
  // Closing without applying sets the selection back to 0 and keeps both snapshots, which the
  // reopening below relies on.
  EXPECT_EQ(rewind_info().selection, 0);
  // Nothing is captured while the browser is open.
  ASSERT_EQ(rewind_open(), 1);
  // The interval is 1, so this tick would capture if the browser were closed. The count staying at
  // 2 shows the pause.
  frame(3);
  quiet([] { rewind_tick(); });
  EXPECT_EQ(rewind_info().count, 2);
  rewind_step(-1);
  rewind_apply();
  // The first apply dropped the newer snapshot and closed the browser. A second one must not load
  // or drop anything more, so the count stays at 1.
  rewind_apply();  // closed: nothing
  EXPECT_EQ(rewind_info().count, 1);
}

// Turns down whatever image it is given, so a load fails at the title's own check although the
// image itself is well formed.
uint8_t refuse(const uint8_t *, size_t) { return 0; }
GameInfo refusing_title() {
  GameInfo g = {};
  g.id = "rwtest";
  g.state_validate = refuse;
  return g;
}
GameInfo g_refusing = refusing_title();

TEST_F(Rewind, ARefusedSnapshotKeepsTheMachineAndTheWholeHistory) {
  run(8, 5);
  snes_set_game_hooks(&g_refusing);
  // Taken with the title hooks already in place, so this image and the one after the refusal are
  // made under the same title.
  const std::vector<uint8_t> before = state_image();
  ASSERT_EQ(rewind_open(), 1);
  rewind_step(-1);
  rewind_step(-1);
  std::string said = quiet([] { rewind_apply(); });
  EXPECT_EQ(said, "[snes_rewind] snapshot 2 refused; staying put\n");
  EXPECT_FALSE(rewind_active());
  // Going 2 back would have cut the history from 5 to 3. All 5 remain because nothing may be
  // dropped until the load has succeeded.
  EXPECT_EQ(rewind_info().count, 5);
  EXPECT_EQ(state_image(), before);
}

TEST_F(Rewind, MemoryIsMeasuredOnceAndEachSlotTakesAnEighthMore) {
  setenv("TOLVANE_REWIND_DEPTH", "6", 1);
  setenv("TOLVANE_REWIND_INTERVAL", "1", 1);
  quiet([] { rewind_init(); });
  const uint64_t size = state_image().size();
  // The first capture measures the image, which is when the size message appears. It counts 6 bare
  // images and leaves out the spare room in the slots, unlike ring_bytes below.
  std::string said = quiet([] { rewind_tick(); });
  char want[128];
  std::snprintf(want, sizeof want, "[snes_rewind] snapshot is %zu bytes; ring is %.1f MB\n", (size_t)size,
                6.0 * (double)size / 1048576.0);
  EXPECT_EQ(said, want);
  // Twenty more captures go round the ring of 6 several times, and none of them may measure it
  // again.
  for (int n = 0; n < 20; n++) {
    frame(n);
    EXPECT_EQ(quiet([] { rewind_tick(); }), "") << "measured once";
  }
  RewindInfo info = rewind_info();
  EXPECT_EQ(info.image_size, size);
  EXPECT_EQ(info.count, 6);
  EXPECT_EQ(info.ring_bytes, 6 * (size + size / 8 + 4096)) << "slots grow once, never past depth";
  rewind_free();
  info = rewind_info();
  EXPECT_EQ(info.ring_bytes, 0u);
  EXPECT_EQ(info.count, 0);
  // Freeing drops the memory and the snapshots but not the settings: rewind is still switched on,
  // and a new rewind_init is needed to build the ring.
  EXPECT_EQ(info.active, 1);
  EXPECT_EQ(info.initialised, 0);
}

// The label is interval times selection over 60, to one decimal: 6 x 5 gives 0.5 and 1 x 59 gives
// 0.98, shown as 1.0. The case 7 x 3 is exactly 0.35 and must round up to 0.4; printing that
// quotient as a double with one decimal would give 0.3, as the nearest double lies just below
// 0.35.
TEST_F(Rewind, TimeLabels) {
  struct Case {
    int interval, selection;
    const char *want;
  } cases[] = {{6, 0, "-0.0S"}, {6, 5, "-0.5S"}, {6, 10, "-1.0S"}, {1, 59, "-1.0S"},
               {1, 1, "-0.0S"}, {60, 239, "-239.0S"}, {7, 3, "-0.4S"}};
  for (const Case &c : cases) {
    char out[32];
    rewind_time_label(c.interval, c.selection, out, sizeof out);
    EXPECT_STREQ(out, c.want) << c.interval << " x " << c.selection;
  }
}

TEST_F(Rewind, ThumbnailsSampleTheFrameOpaque) {
  std::vector<uint32_t> frame_pixels(256 * 224);
  // A pixel holds its own position with a zero alpha, so a thumbnail pixel tells where it was
  // sampled. At half size, thumbnail pixel (64, 56) comes from (128, 112) and must read
  // 0xFF007080, with the alpha filled in.
  for (int y = 0; y < 224; y++)
    for (int x = 0; x < 256; x++) frame_pixels[(size_t)y * 256 + x] = (uint32_t)(y << 8 | x);
  run(4, 1);
  // The picture is handed over before the tick whose capture takes it. The capture made inside run
  // came earlier and therefore has none.
  rewind_capture_thumb(frame_pixels.data(), 256, 224);
  frame(2);
  quiet([] { rewind_tick(); });
  const RewindSlot *s = rewind_snapshot(0);
  ASSERT_TRUE(s && s->has_thumb);
  EXPECT_FALSE(rewind_snapshot(1)->has_thumb) << "no thumbnail was taken before the first capture";
  struct Case {
    int x, y;
  } cases[] = {{0, 0}, {127, 111}, {64, 56}, {1, 1}};
  for (const Case &c : cases)
    EXPECT_EQ(s->thumbnail[c.y * kRewindThumbWidth + c.x], 0xFF000000u | (uint32_t)(c.y * 2) << 8 | (uint32_t)(c.x * 2))
        << c.x << "," << c.y;
}

// The filmstrip's pad: new presses step, a held direction repeats after 350
// ms every 90 ms, A applies, B closes; the host hears of each step.
struct Pass {
  // The clock and the held buttons that one pass of the loop sees. In the scripts 0x40 is Left,
  // 0x80 is Right and 0x100 is A.
  uint64_t ms;
  uint32_t buttons;
};
std::vector<Pass> g_passes;
size_t g_pass;
uint64_t g_now;
std::vector<std::string> g_log;
std::vector<int> g_overlay;
uint32_t g_held_mask;
uint64_t g_loads_seen;
int g_after_load;
// Once the script has run out the clock stands at the last time it gave.
uint64_t fake_ticks() {
  if (g_pass < g_passes.size()) g_now = g_passes[g_pass].ms;
  return g_now;
}
// Past the end of the script A reads as held, so a loop still open after a script that ended with
// A up gets a press to close on.
uint32_t fake_buttons() { return g_pass < g_passes.size() ? g_passes[g_pass].buttons : 0x100; }
// Sleeping moves the script on, without any real waiting. The scripts rely on the loop sleeping
// once between passes.
void fake_sleep(uint32_t) { g_pass++; }
RewindHostHooks fake_host() {
  RewindHostHooks h = {};
  h.log = [](const char *line) { g_log.push_back(line); };
  h.overlay_open = [](bool open) { g_overlay.push_back(open ? 1 : 0); };
  h.buttons = fake_buttons;
  // The masks are gathered with OR, so a test has to clear g_held_mask before the loop runs.
  h.hold_buttons = [](uint32_t b) { g_held_mask |= b; };
  h.loads_seen = [](uint64_t n) { g_loads_seen = n; };
  h.after_load = [] { g_after_load++; };
  h.ticks_ms = fake_ticks;
  h.sleep_ms = fake_sleep;
  return h;
}

TEST_F(Rewind, FilmstripPadScrubsWithRepeatAndApplies) {
  // Interval 1 and 20 frames fill 20 slots, so images[19] is the newest and the applied one, 3
  // back, leaves a count of 17.
  std::vector<std::vector<uint8_t>> images = run(60, 20);
  const RewindHostHooks host = fake_host();
  rewind_set_host_hooks(&host);
  g_log.clear();
  g_overlay.clear();
  g_held_mask = 0;
  g_after_load = 0;
  g_pass = 0;
  // Left pressed at 0 ms (1 step), held: repeats at 350, 440, 530 (3 more);
  // released, Right tapped (1 newer), then A.
  g_passes = {{0, 0x40},   {100, 0x40}, {349, 0x40}, {350, 0x40}, {400, 0x40}, {440, 0x40},
              {530, 0x40}, {600, 0},    {610, 0x80}, {620, 0},    {630, 0x100}};
  ASSERT_EQ(rewind_open(), 1);
  bool running = true;
  ::testing::internal::CaptureStderr();
  rewind_filmstrip_loop(&running);
  ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(running);
  EXPECT_FALSE(rewind_active());
  EXPECT_EQ(state_image(), images[19 - 3]) << "4 steps older, 1 newer: 3 back";
  EXPECT_EQ(rewind_info().count, 17);
  ASSERT_EQ(g_log.size(), 2u);
  EXPECT_EQ(g_log[0],
            "rewind filmstrip OPEN - guest frozen until it closes (pad B, or Escape; Left/Right scrub, A or Enter commits)");
  // The 11 pumps are the 11 entries of the script: A is pressed in the last one and closes the
  // strip in that same pass.
  EXPECT_EQ(g_log[1], "rewind filmstrip CLOSED after 11 pumps - guest resuming");
  EXPECT_EQ(g_overlay, (std::vector<int>{1, 0}));
  EXPECT_EQ(g_loads_seen, snes_state_load_count()) << "the applied snapshot is no load the host rebuilds for";
  EXPECT_EQ(g_after_load, 1);
  EXPECT_EQ(g_held_mask, 0x100u) << "A, still held, reaches the game only after release";
}

TEST_F(Rewind, FilmstripKeysAndQuit) {
  struct Case {
    const char *name;
    std::vector<int> keys;
    int back;  // -1: closed without applying
  } cases[] = {
      {"Left Left Return", {kRewindKeyLeft, kRewindKeyLeft, kRewindKeyReturn}, 2},
      {"Left Right Space", {kRewindKeyLeft, kRewindKeyLeft, kRewindKeyRight, kRewindKeySpace}, 1},
      {"Escape", {kRewindKeyLeft, kRewindKeyEscape}, -1},
      {"other keys do nothing", {'x', kRewindKeyLeft, 'q', kRewindKeyReturn}, 1},
  };
  for (const Case &c : cases) {
    rewind_free();
    std::vector<std::vector<uint8_t>> images = run(60, 5);
    // The state before opening, which Escape must leave in place even though a step was made
    // first.
    const std::vector<uint8_t> now = state_image();
    ASSERT_EQ(rewind_open(), 1) << c.name;
    for (int k : c.keys) rewind_filmstrip_key(k, 0);
    EXPECT_FALSE(rewind_active()) << c.name;
    EXPECT_EQ(state_image(), c.back < 0 ? now : images[4 - (size_t)c.back]) << c.name;
  }
  // A quit closes the loop at once, without applying.
  rewind_free();
  run(60, 5);
  const RewindHostHooks host = fake_host();
  rewind_set_host_hooks(&host);
  g_passes = {{0, 0x40}};
  g_pass = 0;
  ASSERT_EQ(rewind_open(), 1);
  // The loop starts with running already false while the script holds Left, so neither the step
  // nor an apply may touch the machine.
  bool running = false;
  const std::vector<uint8_t> now = state_image();
  rewind_filmstrip_loop(&running);
  EXPECT_FALSE(rewind_active());
  EXPECT_EQ(state_image(), now);
}

}  // namespace

namespace {

// Each capture's thumbnail is one flat colour: 0xFF000000 | frame number.
void run_with_thumbnails(int frames) {
  setenv("TOLVANE_REWIND_DEPTH", "60", 1);
  // Six frames at 60 a second make a snapshot a tenth of a second, which is why 5 back is labelled
  // -0.5S in the canvas test.
  setenv("TOLVANE_REWIND_INTERVAL", "6", 1);
  quiet([] { rewind_init(); });
  static std::vector<uint32_t> picture(256 * 224);
  for (int n = 1; n <= frames * 6; n++) {
    frame(n);
    // The picture is offered at each frame, but the capture at n = 6k takes the one just given,
    // coloured k. With 10 captures the snapshot b back therefore has the colour 10 - b.
    std::fill(picture.begin(), picture.end(), (uint32_t)(n / 6));
    rewind_capture_thumb(picture.data(), 256, 224);
    quiet([] { rewind_tick(); });
  }
}

uint32_t at(const uint32_t *c, int x, int y) { return c[y * kRewindCanvasWidth + x]; }

// The right and bottom edges are left out, so neighbouring areas can share a limit without sharing
// pixels.
bool has_colour(const uint32_t *c, int x0, int y0, int x1, int y1, uint32_t colour) {
  for (int y = y0; y < y1; y++)
    for (int x = x0; x < x1; x++)
      if (at(c, x, y) == colour) return true;
  return false;
}

TEST_F(Rewind, FilmstripCanvas) {
  const uint32_t *c = nullptr;
  // Starts at values a canvas cannot have, so the 0 read back for the width shows that the closed
  // call wrote it.
  int w = -1, h = -1;
  EXPECT_EQ(rewind_canvas(&c, &w, &h), 0) << "closed";
  EXPECT_EQ(c, nullptr);
  EXPECT_EQ(w, 0);

  run_with_thumbnails(10);
  ASSERT_EQ(rewind_open(), 1);
  for (int i = 0; i < 5; i++) rewind_step(-1);
  ASSERT_EQ(rewind_canvas(&c, &w, &h), 1);
  ASSERT_EQ(w, 512);
  ASSERT_EQ(h, 176);
  // Selection 5 of 10: columns show 7..2 back, the selected one third.
  struct Probe {
    // Columns are 78 pixels apart, and offset 40 lies inside a thumbnail. The selected frame is
    // two pixels thick, so offsets 11 and 12 are both white; the others are one pixel thick, so
    // offset 12 is already picture. The track has 488 pixels from x 12 to 499 and is filled for
    // 217, about 4/9, as selection 5 is 4 of the 9 steps from the oldest to the newest.
    const char *what;
    int x, y;
    uint32_t want;
  } probes[] = {
      {"background", 300, 120, 0xE0101014},
      {"footer band", 300, 170, 0xFF171B25},
      {"track filled to 217", 12 + 216, 31, 0xFFE0E0E0},
      {"track past the fill", 12 + 217, 31, 0xFF303030},
      {"track end", 499, 33, 0xFF303030},
      {"selected frame, outer", 78 * 2 + 11, 41, 0xFFFFFFFF},
      {"selected frame, inner", 78 * 2 + 12, 42, 0xFFFFFFFF},
      {"selected thumbnail is 5 back", 78 * 2 + 40, 70, 0xFF000000u | 5},
      {"leftmost column is 7 back", 78 * 0 + 40, 70, 0xFF000000u | 3},
      {"its frame", 78 * 0 + 11, 41, 0xFF404048},
      {"inside its frame is thumbnail", 78 * 0 + 12, 42, 0xFF000000u | 3},
      {"rightmost column is 2 back", 78 * 5 + 40, 70, 0xFF000000u | 8},
  };
  for (const Probe &p : probes) EXPECT_EQ(at(c, p.x, p.y), p.want) << p.what;
  EXPECT_TRUE(has_colour(c, 12, 10, 12 + 96, 26, 0xFFFFD24D)) << "REWIND title";
  // The label has five characters of 16 pixels, so it takes x 420 to 499. The next check finds
  // none of its colour to the left of that.
  EXPECT_TRUE(has_colour(c, 500 - 16 * 5, 10, 500, 26, 0xFFE2E5EB)) << "-0.5S label ending at 500";
  EXPECT_FALSE(has_colour(c, 0, 10, 500 - 16 * 5, 26, 0xFFE2E5EB)) << "label starts where it should";
  EXPECT_TRUE(has_colour(c, 12, 145, 31, 164, 0xFF6BE06B)) << "A button";
  EXPECT_TRUE(has_colour(c, 120, 145, 139, 164, 0xFFFF6B6B)) << "B button";

  // The oldest selected: a 2-pixel track.
  for (int i = 0; i < 20; i++) rewind_step(-1);
  ASSERT_EQ(rewind_canvas(&c, &w, &h), 1);
  // With 10 snapshots the selection stops at 9 back, where the fill keeps a width of 2: x 12 and
  // 13 are lit and 14 is not.
  EXPECT_EQ(at(c, 13, 31), 0xFFE0E0E0u);
  EXPECT_EQ(at(c, 14, 31), 0xFF303030u);
  EXPECT_EQ(at(c, 78 * 0 + 40, 70), 0xFF000000u | 1) << "the oldest stands left";
}

TEST_F(Rewind, FilmstripWindowWithFewSnapshotsShowsThemAllNewestRight) {
  for (int count = 2; count <= 5; count++) {
    // The ring must be built anew for each count, or the snapshots of the previous round would
    // still be in it.
    rewind_free();
    run_with_thumbnails(count);
    ASSERT_EQ(rewind_open(), 1) << count;
    const uint32_t *c;
    int w, h;
    ASSERT_EQ(rewind_canvas(&c, &w, &h), 1);
    for (int j = 0; j < 6; j++) {
      // The last of the six columns is the newest. With 3 snapshots, columns 3, 4 and 5 show the
      // colours 1, 2 and 3, and columns 0 to 2 show the bare background.
      const int back = 5 - j;
      const uint32_t want = back < count ? 0xFF000000u | (uint32_t)(count - back) : 0xE0101014;
      EXPECT_EQ(at(c, 78 * j + 40, 70), want) << count << " snapshots, column " << j;
    }
  }
}

}  // namespace
