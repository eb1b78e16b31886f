// MSU-1 through the register dispatch and the audio pull, over packs written
// into a temporary folder per test: a sine per track so the frequency and
// the loop point can be measured in the pulled audio.
#include "core/msu1/msu1.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/apu/apu.h"
#include "core/apu/audio_pull.h"
#include "core/apu/dsp.h"
#include "tests/core/test_machine.h"

namespace {

namespace fs = std::filesystem;

constexpr uint8_t kOpenBus = 0x5A;

struct Frame {
  int16_t l, r;
};

std::vector<uint8_t> frame_bytes(const std::vector<Frame> &frames) {
  std::vector<uint8_t> b;
  for (const Frame &f : frames) {
    const uint16_t l = (uint16_t)f.l, r = (uint16_t)f.r;
    b.insert(b.end(), {(uint8_t)l, (uint8_t)(l >> 8), (uint8_t)r, (uint8_t)(r >> 8)});
  }
  return b;
}

std::vector<uint8_t> header(const char sig[4], uint32_t loop) {
  return {(uint8_t)sig[0], (uint8_t)sig[1], (uint8_t)sig[2], (uint8_t)sig[3],
          (uint8_t)loop,   (uint8_t)(loop >> 8), (uint8_t)(loop >> 16), (uint8_t)(loop >> 24)};
}

std::vector<uint8_t> cat(std::vector<uint8_t> a, const std::vector<uint8_t> &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Left: a sine of `hz` at 44100 Hz; right: the frame number.
std::vector<Frame> sine_with_ramp(int frames, double hz) {
  std::vector<Frame> v;
  for (int i = 0; i < frames; i++)
    v.push_back({(int16_t)std::lround(12000 * std::sin(2 * M_PI * hz * i / 44100.0)), (int16_t)i});
  return v;
}

class Msu1Test : public testing::Test {
 protected:
  fs::path dir;
  Snes *machine = nullptr;
  AudioPullState saved_pull;

  void SetUp() override {
    std::string tmpl = testing::TempDir() + "msu1_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir = tmpl;
    machine = test_machine();
    saved_pull = g_audio_pull;
    quiet_sound_unit(44100);
    unsetenv("TOLVANE_MSU1");
    msu1_init();
  }
  void TearDown() override {
    unsetenv("TOLVANE_MSU1");
    msu1_init();  // closes the files before the folder goes
    g_audio_pull = saved_pull;
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  // An empty S-DSP ring and a pull that is priming: the resampler writes
  // silence, so the pulled audio is the track alone.
  void quiet_sound_unit(double rate) {
    Dsp *d = machine->apu->dsp;
    d->ring_read = d->ring_write;
    g_audio_pull = AudioPullState{rate, 1, -1.0, 0.0, 0, 0, 0, 0, 0, 0, 0, 0};
  }
  void write_file(const std::string &name, const std::vector<uint8_t> &bytes) {
    FILE *f = std::fopen((dir / name).c_str(), "wb");
    ASSERT_NE(f, nullptr) << name;
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
  // TOLVANE_MSU1 naming the base "<dir>/game" directly.
  void use_pack() {
    setenv("TOLVANE_MSU1", (dir / "game").c_str(), 1);
    msu1_init();
  }
  void w(uint16_t a, uint8_t v) { snes_io_write(a, v); }
  uint8_t r(uint16_t a) { return snes_io_read(a, kOpenBus); }
  void select(uint16_t track) {
    w(0x2004, (uint8_t)track);
    w(0x2005, (uint8_t)(track >> 8));
  }
  void seek(uint32_t offset) {
    for (int i = 0; i < 4; i++) w((uint16_t)(0x2000 + i), (uint8_t)(offset >> (8 * i)));
  }
  std::vector<Frame> pull(int frames) {
    std::vector<int16_t> pcm(2 * (size_t)frames, 0x7777);
    snes_audio_pull(pcm.data(), frames, 2);
    std::vector<Frame> out;
    for (int i = 0; i < frames; i++) out.push_back({pcm[2 * i], pcm[2 * i + 1]});
    return out;
  }
  std::vector<Frame> pull_blocks(int blocks, int frames) {
    std::vector<Frame> all;
    for (int i = 0; i < blocks; i++) {
      std::vector<Frame> b = pull(frames);
      all.insert(all.end(), b.begin(), b.end());
    }
    return all;
  }
};

}  // namespace

TEST_F(Msu1Test, PulledTrackKeepsItsFrequencyAndLoopsToItsLoopPoint) {
  // 3000 frames, loop point 1000: a 441 Hz sine is 100 frames a period, so
  // the loop is seamless and the ramp on the right shows where it landed.
  write_file("game-1.pcm", cat(header("MSU1", 1000), frame_bytes(sine_with_ramp(3000, 441))));
  use_pack();
  select(1);
  w(0x2007, 0x03);  // play, repeat
  EXPECT_EQ(r(0x2000), 0x31) << "revision 1, playing, repeat";

  // At the track's own rate the pull copies it frame for frame.
  std::vector<Frame> out = pull_blocks(6, 800);
  for (size_t k = 0; k < out.size(); k++) {
    const int want = k < 3000 ? (int)k : 1000 + (int)(k - 3000) % 2000;
    ASSERT_EQ(out[k].r, want) << "output frame " << k;
  }

  // At 48000 Hz: the same pitch in real time, and the loop lands on frame 1000.
  select(1);
  w(0x2007, 0x03);
  quiet_sound_unit(48000);
  out = pull_blocks(60, 800);  // one second
  int rising = 0;
  for (size_t k = 1; k < out.size(); k++) rising += out[k - 1].l < 0 && out[k].l >= 0;
  EXPECT_NEAR(rising, 441, 2) << "sine frequency in the pulled audio";
  size_t drop = 0;
  while (drop + 1 < out.size() && out[drop + 1].r >= out[drop].r) drop++;
  ASSERT_LT(drop + 1, out.size()) << "the track never looped";
  EXPECT_NEAR((double)drop, 2999 * 48000.0 / 44100.0, 2) << "end of the first pass, in output frames";
  // The frame after the drop may blend the track's last frame with its loop
  // point; the one after that is past the seam.
  EXPECT_NEAR(std::min(out[drop + 1].r, out[drop + 2].r), 1000, 2) << "first frames after the loop";
}

TEST_F(Msu1Test, TrackMixesOverTheSoundUnitAtItsVolume) {
  std::vector<Frame> track;
  for (int i = 0; i < 4000; i++) track.push_back({(int16_t)(i * 8), (int16_t)(-i * 8)});
  write_file("game-2.pcm", frame_bytes(track));  // no header: plays and loops from byte 0
  use_pack();

  // The sound unit holds a steady (1000, -1000), already primed.
  Dsp *d = machine->apu->dsp;
  for (int i = 0; i < 6000; i++) {
    d->ring[d->ring_write & (kDspRingFrames - 1)][0] = 1000;
    d->ring[d->ring_write & (kDspRingFrames - 1)][1] = -1000;
    d->ring_write++;
  }
  g_audio_pull.waiting_to_prime = 0;
  g_audio_pull.smoothed_level = 2136;
  g_audio_pull.fade_out_left = 0;

  select(2);
  w(0x2007, 0x01);
  struct Case {
    uint8_t volume;
    int first;  // track frame at the start of the pull
  } cases[] = {{255, 0}, {128, 500}, {0, 1000}, {77, 1500}};
  for (const Case &c : cases) {
    w(0x2006, c.volume);
    std::vector<Frame> out = pull(500);
    for (int i = 0; i < 500; i += 37) {
      const int s = (c.first + i) * 8;
      const int left = std::min(32767, 1000 + c.volume * s / 255);
      const int right = std::max(-32768, -1000 + c.volume * -s / 255);
      ASSERT_EQ(out[i].l, left) << "volume " << int(c.volume) << ", frame " << i;
      ASSERT_EQ(out[i].r, right) << "volume " << int(c.volume) << ", frame " << i;
    }
  }

  // Without repeat the track stops at its end and the rest is the sound unit.
  w(0x2006, 255);
  w(0x2007, 0x01);
  std::vector<Frame> out = pull(2100);  // frames 2000..3999, then 100 past the end
  EXPECT_EQ(out[1999].l, std::min(32767, 1000 + 3999 * 8));
  EXPECT_EQ(out[2000].l, 1000);
  EXPECT_EQ(out[2099].l, 1000);
  EXPECT_EQ(r(0x2000) & 0x10, 0) << "playing cleared at the end";
  EXPECT_EQ(pull(10)[0].l, 1000) << "nothing more plays";
}

TEST_F(Msu1Test, ShortLoopRegionKeepsPlayingAcrossAPull) {
  // Loop 2990..2999 is ten frames, far less than one pull.
  write_file("game-3.pcm", cat(header("MSU1", 2990), frame_bytes(sine_with_ramp(3000, 441))));
  use_pack();
  select(3);
  w(0x2007, 0x03);
  std::vector<Frame> out = pull_blocks(3, 1024);
  for (size_t k = 0; k < out.size(); k++) {
    const int want = k < 3000 ? (int)k : 2990 + (int)(k - 3000) % 10;
    ASSERT_EQ(out[k].r, want) << "output frame " << k;
  }
  EXPECT_EQ(r(0x2000) & 0x10, 0x10) << "still playing";
}

TEST_F(Msu1Test, DataFileSeeksAndReadsWithinItsEnd) {
  std::vector<uint8_t> data(1000);
  for (size_t i = 0; i < data.size(); i++) data[i] = (uint8_t)(i * 7 + 3);
  write_file("game.msu", data);
  use_pack();

  for (int i = 0; i < 6; i++) EXPECT_EQ(r((uint16_t)(0x2002 + i)), (uint8_t)"S-MSU1"[i]) << "identification " << i;
  EXPECT_EQ(r(0x2001), data[0]) << "reads start at byte 0 before any seek";
  EXPECT_EQ(r(0x2001), data[1]);

  struct Case {
    uint32_t offset;
    int reads;
    const char *what;
  } cases[] = {{500, 4, "middle"},          {997, 5, "across the end"},      {1000, 2, "at the end"},
               {0x00FFFF00, 2, "past the end"}, {0x010001F4, 2, "top byte set"}, {0, 3, "back to the start"}};
  for (const Case &c : cases) {
    seek(c.offset);
    for (int i = 0; i < c.reads; i++) {
      const uint64_t at = (uint64_t)c.offset + i;
      const uint8_t want = at < data.size() ? data[at] : 0;
      EXPECT_EQ(r(0x2001), want) << c.what << ": read " << i;
    }
  }
}

TEST_F(Msu1Test, WithoutAPackTheChipStaysInactive) {
  // Unset: the registers are open bus and writes are dropped.
  EXPECT_FALSE(msu1_is_active());
  EXPECT_EQ(r(0x2002), kOpenBus);
  w(0x2006, 0);
  EXPECT_EQ(g_msu1.volume, 255);

  // Automatic base: inactive until the ROM path comes.
  setenv("TOLVANE_MSU1", "AUTO", 1);
  msu1_init();
  EXPECT_FALSE(msu1_is_active());
  EXPECT_EQ(r(0x2000), kOpenBus);
  struct Case {
    const char *rom, *base;
  } cases[] = {{"C:/roms/game.sfc", "C:/roms/game"},
               {"old.dir/game", "old.dir/game"},
               {"C:\\roms.v2\\game", "C:\\roms.v2\\game"},
               {"game.tar.smc", "game.tar"}};
  for (const Case &c : cases) {
    setenv("TOLVANE_MSU1", "On", 1);
    msu1_init();
    msu1_set_rom_path(c.rom);
    EXPECT_TRUE(msu1_is_active()) << c.rom;
    EXPECT_STREQ(msu1_base_path(), c.base) << c.rom;
    msu1_set_rom_path("/other.sfc");
    EXPECT_STREQ(msu1_base_path(), c.base) << "a second ROM path is ignored";
  }

  // A base with no files beside it: active, but nothing to play or read.
  use_pack();
  ASSERT_TRUE(msu1_is_active());
  w(0x2007, 0x01);
  EXPECT_EQ(r(0x2000), 0x01) << "a control write before any track select does not play";
  select(5);
  w(0x2007, 0x03);
  EXPECT_EQ(r(0x2000), 0x29) << "missing track with repeat set";
  EXPECT_EQ(r(0x2001), 0) << "no data file";
  seek(10);
  EXPECT_EQ(r(0x2001), 0);
  std::vector<Frame> out = pull(64);
  for (const Frame &f : out) ASSERT_EQ(f.l, 0);
}

TEST_F(Msu1Test, PackFolderPicksTheCommonestTrackPrefix) {
  for (const char *name : {"theme-1.pcm", "theme-2.pcm", "x-7.PCM", "a.pcm", "-55.pcm", "solo-.pcm", "notes.txt"})
    write_file(name, {});
  fs::create_directory(dir / "sub-9.pcm.d");
  setenv("TOLVANE_MSU1", (dir.string() + "/").c_str(), 1);
  msu1_init();
  EXPECT_EQ(std::string(msu1_base_path()), (dir / "theme").string());

  // A folder of no tracks keeps the folder itself as the base.
  fs::create_directory(dir / "empty");
  setenv("TOLVANE_MSU1", (dir / "empty").c_str(), 1);
  msu1_init();
  EXPECT_EQ(std::string(msu1_base_path()), (dir / "empty").string());
}

TEST_F(Msu1Test, DamagedTracksAreNeverReadPastTheirEnd) {
  const std::vector<uint8_t> body = frame_bytes({{10, -10}, {20, -20}, {30, -30}});
  struct Case {
    const char *what;
    std::vector<uint8_t> bytes;
    bool directory;
    uint8_t control;
    uint8_t status;  // after the control write
    std::vector<Frame> first;  // pulled at the track's rate
    bool playing_after;
  } cases[] = {
      {"empty file", {}, false, 0x03, 0x31, {{0, 0}, {0, 0}}, false},
      {"shorter than a frame", {1, 2, 3}, false, 0x03, 0x31, {{0, 0}}, false},
      {"a header's worth short of 8 bytes", {'M', 'S', 'U', '1', 9, 9, 9}, false, 0x01, 0x11,
       {{0x534D, 0x3155}, {0, 0}}, false},
      {"header only", header("MSU1", 0), false, 0x03, 0x31, {{0, 0}}, false},
      {"wrong signature: not a header, loops to byte 0", cat(header("MSU2", 2), body), false, 0x03, 0x31,
       {{0x534D, 0x3255}, {2, 0}, {10, -10}, {20, -20}, {30, -30}, {0x534D, 0x3255}}, true},
      {"loop point past the end", cat(header("MSU1", 0xFFFFFFFF), body), false, 0x03, 0x31,
       {{10, -10}, {20, -20}, {30, -30}, {0, 0}}, false},
      {"stray bytes after the last frame", cat(cat(header("MSU1", 1), body), {0x55, 0x66}), false, 0x03, 0x31,
       {{10, -10}, {20, -20}, {30, -30}, {20, -20}, {30, -30}, {20, -20}}, true},
      {"a folder in the track's place", {}, true, 0x03, 0x29, {{0, 0}}, false},
  };
  use_pack();
  uint16_t track = 10;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = "game-" + std::to_string(track) + ".pcm";
    if (c.directory) fs::create_directory(dir / name);
    else write_file(name, c.bytes);
    quiet_sound_unit(44100);
    select(track++);
    w(0x2007, c.control);
    EXPECT_EQ(r(0x2000), c.status);
    std::vector<Frame> out = pull(64);
    for (size_t i = 0; i < c.first.size(); i++) {
      EXPECT_EQ(out[i].l, c.first[i].l) << "frame " << i;
      EXPECT_EQ(out[i].r, c.first[i].r) << "frame " << i;
    }
    EXPECT_EQ((r(0x2000) & 0x10) != 0, c.playing_after);
  }

  // A folder where the data file should be reads as a missing data file.
  fs::create_directory(dir / "game.msu");
  use_pack();
  EXPECT_EQ(r(0x2001), 0);
}
