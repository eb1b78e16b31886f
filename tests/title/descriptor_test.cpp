// This title's records and display callbacks.
#include "exec/title.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/hash/hashes.h"
#include "core/ppu/ppu.h"
#include "core/snes/snes.h"

namespace {

// The two display settings the host hands over, here the test's own.
struct ModeGuard {
  // The display callbacks read these bytes through the addresses the constructor hands over, so a
  // test changes mode by writing guard.aspect between calls.
  uint8_t aspect = 0, ignore = 0;
  ModeGuard() { game_set_display_settings(&aspect, &ignore); }
  // Withdraws the addresses before the two bytes go out of scope; a later display call would
  // otherwise read a dead stack object.
  ~ModeGuard() { game_set_display_settings(nullptr, nullptr); }
};

TEST(TitleRecords, DescriptorNamesTheBuiltRomAndItsHooks) {
  const GameDescriptor &d = g_game_descriptor;
  ASSERT_NE(d.display_name, nullptr);
  ASSERT_EQ(d.game_info, &g_game_info);
  ASSERT_NE(g_game_info.run_frame, nullptr);
  EXPECT_EQ(std::string(d.game_id), std::string("tolvane-") + d.rom_crc32);
  EXPECT_EQ(std::string(d.rom_sha256).size(), 64u);
  EXPECT_EQ(std::string(d.rom_crc32).size(), 8u);
  ASSERT_EQ(d.display_mode_count, 4);
  for (int i = 0; i < d.display_mode_count; i++) EXPECT_NE(d.display_mode_labels[i], nullptr) << i;

  // The digests are those of the ROM this tree built.
  std::vector<uint8_t> rom;
  if (FILE *f = std::fopen(TOLVANE_STANDIN_ROM_PATH, "rb")) {
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) rom.insert(rom.end(), buf, buf + n);
    std::fclose(f);
  }
  ASSERT_FALSE(rom.empty()) << TOLVANE_STANDIN_ROM_PATH;
  uint8_t digest[32];
  sha256(rom.data(), rom.size(), digest);
  char hex[65];
  // Each turn writes two digits and a terminator at 2 * i, and the next turn overwrites that
  // terminator. The last one, for i = 31, lands on hex[64], hence the 65 bytes.
  for (int i = 0; i < 32; i++) std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
  EXPECT_STREQ(d.rom_sha256, hex);
  char crc[9];
  std::snprintf(crc, sizeof crc, "%08x", crc32(rom.data(), rom.size()));
  EXPECT_STREQ(d.rom_crc32, crc);
}

TEST(TitleDisplay, AspectRectangles) {
  ModeGuard guard;
  // The largest rectangle of the mode's shape, centred. 4:3 at 720 high is 960 wide and leaves
  // (1280 - 960) / 2 = 160 on the left; in 800x1000 the width is the limit, so the height is 600
  // and y is 200.
  struct Case {
    const char *name;
    int mode, w, h;
    GameRect want;
  } cases[] = {
      {"4:3 in 1280x720", 0, 1280, 720, {160, 0, 960, 720}},
      {"16:9 in 1280x720", 1, 1280, 720, {0, 0, 1280, 720}},
      {"16:10 in 1280x720", 2, 1280, 720, {64, 0, 1152, 720}},
      {"stretched in 1280x720", 3, 1280, 720, {0, 0, 1280, 720}},
      {"4:3 in a tall 800x1000", 0, 800, 1000, {0, 200, 800, 600}},
      {"4:3 in an empty area", 0, 0, 720, {0, 0, 0, 0}},
      {"stretched in an empty area", 3, 0, 720, {0, 0, 1, 720}},
      {"out-of-range mode fills", 9, 640, 480, {0, 0, 640, 480}},
  };
  for (const Case &c : cases) {
    guard.aspect = (uint8_t)c.mode;
    // No case expects -1, so a field the call leaves unwritten fails even where 0 is wanted.
    GameRect r = {-1, -1, -1, -1};
    game_aspect_rect(256, 224, c.w, c.h, &r);
    EXPECT_EQ(r.x, c.want.x) << c.name;
    EXPECT_EQ(r.y, c.want.y) << c.name;
    EXPECT_EQ(r.width, c.want.width) << c.name;
    EXPECT_EQ(r.height, c.want.height) << c.name;
  }
  game_aspect_rect(256, 224, 100, 100, nullptr);  // no rectangle: nothing happens
  GameRect none = game_fit_aspect(0.0, 100, 100);
  EXPECT_EQ(none.width, 0) << "an aspect that is not positive";
}

TEST(TitleDisplay, OutputSizeByMode) {
  ModeGuard guard;
  struct Case {
    // The wide modes are the 256 columns plus the extra ones on both sides: 256 + 2 * 64 = 384 and
    // 256 + 2 * 48 = 352. Mode 7 is out of range and gets the plain width.
    int mode, width;
  } cases[] = {{0, 256}, {1, 384}, {2, 352}, {3, 256}, {7, 256}};
  for (const Case &c : cases) {
    guard.aspect = (uint8_t)c.mode;
    int w = 0, h = 0;
    game_output_size(1920, 1080, &w, &h);
    EXPECT_EQ(w, c.width) << "mode " << c.mode;
    EXPECT_EQ(h, 224) << "mode " << c.mode;
  }
}

TEST(TitleDisplay, WidescreenColumnsFollowTheModeUnlessTheAspectIsIgnored) {
  ModeGuard guard;
  Snes *saved = g_snes;
  Snes machine = {};
  Ppu *ppu = ppu_new();
  // Checked before g_snes is replaced, since a failed ASSERT returns at once and would leave the
  // global pointing at this stack frame.
  ASSERT_NE(ppu, nullptr);
  machine.ppu = ppu;
  g_snes = &machine;
  struct Case {
    const char *name;
    int mode;
    bool ignore;
    int extra_max;
  } cases[] = {
      {"4:3", 0, false, 0},       {"16:9", 1, false, 64},        {"16:10", 2, false, 48},
      {"stretched", 3, false, 0}, {"16:9, aspect ignored", 1, true, 0}, {"16:10, aspect ignored", 2, true, 0},
  };
  for (const Case &c : cases) {
    // Every case starts from 20 extra columns and PAL on, so the zeros expected below must come
    // from the call and not from the case before.
    ppu_set_extra_columns(ppu, 20);
    ppu_set_pal(ppu, 1);
    guard.aspect = (uint8_t)c.mode;
    guard.ignore = c.ignore;
    game_apply_widescreen(1);
    EXPECT_EQ(ppu->extra_max, c.extra_max) << c.name;
    EXPECT_EQ(ppu->extra_left, 0) << c.name;
    EXPECT_EQ(ppu->pal, 0) << c.name << ": PAL cleared";
  }
  // The local ppu still holds the pointer for the free at the end.
  machine.ppu = nullptr;
  game_apply_widescreen(1);  // no PPU: nothing happens
  g_snes = saved;
  std::free(ppu);
}

}  // namespace
