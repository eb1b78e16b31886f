// The battery RAM written during play, over a machine whose frame function
// stands in for a title's and writes battery RAM through the bus when the
// case says so. The clock is the test's: one frame is 1000/60 ms.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/snes/bus.h"
#include "core/snes/cpu_state.h"
#include "exec/frame_runner.h"
#include "exec/title.h"
#include "machine/machine.h"
#include "state/battery.h"
#include "state/slots.h"
#include "tests/core/test_machine.h"
#include "tests/state/state_files.h"

namespace {

// Frames at which the title writes battery RAM, and the value it writes.
int (*g_writes_at)(uint32_t frame);
uint32_t g_frame_no;

void title_frame() {
  int v = g_writes_at ? g_writes_at(g_frame_no) : -1;
  if (v >= 0) snes_bus_write8(&g_cpu, 0x70, 0x0010, (uint8_t)v);
  g_frame_no++;
}

GameInfo make_hooks() {
  GameInfo info = {};
  info.id = "batterywatch";
  info.save_prefix = "save";
  info.run_frame = title_frame;
  info.reset_frame = game_reset_frame;
  return info;
}
GameInfo g_hooks = make_hooks();

class BatteryWatch : public InTempFolder {
 protected:
  void SetUp() override {
    InTempFolder::SetUp();
    g_frame_no = 0;
    g_writes_at = nullptr;
    snes_set_game_hooks(&g_hooks);
    HeaderSpec h;
    h.rom_byte = 0x05;
    h.chipset = 0x02;
    h.ram_byte = 0x03;  // 8 KiB
    image_ = make_image(0x8000, h);
    ASSERT_NE(SnesInit(image_.data(), image_.size()), nullptr);
  }
  void TearDown() override {
    snes_set_game_hooks(nullptr);
    InTempFolder::TearDown();
  }
  // Runs frames with the watch after each; the publishes counted.
  uint32_t play(uint32_t frames) {
    uint32_t before = sram_publish_count();
    for (uint32_t i = 0; i < frames; i++) {
      snes_run_frame(0);
      now_ms_ += 1000.0 / 60.0;
      sram_watch((uint64_t)now_ms_);
    }
    return sram_publish_count() - before;
  }
  std::string ram() const { return std::string((const char *)g_snes->cart->sram, (size_t)g_snes->cart->sram_size); }
  std::vector<uint8_t> image_;
  double now_ms_ = 100000.0;
};

TEST_F(BatteryWatch, NothingIsWrittenWhileTheRamDoesNotChange) {
  mkdir("saves", 0777);
  put_file("saves/save.srm", std::string(8192, 0x11));
  sram_load();
  const uint32_t before = sram_publish_count();
  EXPECT_EQ(play(600), 0u);
  EXPECT_EQ(sram_flush(), 1);
  EXPECT_EQ(sram_save_at_exit(), 1);
  EXPECT_EQ(sram_publish_count(), before) << "unchanged battery RAM was written";
  EXPECT_FALSE(file_there("saves/save.srm.bak"));
  // Writing the value a byte already holds is no change either.
  g_writes_at = [](uint32_t f) { return f == 5 ? 0x11 : -1; };
  EXPECT_EQ(play(600), 0u);
}

TEST_F(BatteryWatch, AChangeIsWrittenAboutTwoSecondsLater) {
  sram_load();
  const uint32_t before = sram_publish_count();
  g_writes_at = [](uint32_t f) { return f == 10 ? 0x42 : -1; };
  EXPECT_EQ(play(10 + 110), 0u) << "written before the RAM had been quiet for 2 s";
  EXPECT_EQ(play(20), 1u);
  EXPECT_EQ(file_bytes("saves/save.srm"), ram());
  EXPECT_EQ((uint8_t)file_bytes("saves/save.srm")[0x10], 0x42);
  EXPECT_EQ(play(600), 0u) << "written again without a change";
  EXPECT_EQ(sram_save_at_exit(), 1);
  EXPECT_EQ(sram_publish_count(), before + 1) << "the exit wrote an unchanged battery RAM";
}

TEST_F(BatteryWatch, RamThatKeepsChangingIsWrittenEveryFewSeconds) {
  sram_load();
  g_writes_at = [](uint32_t f) { return (int)(f & 0xFF); };
  // Eleven seconds of a title that writes every frame: once every 5 s.
  EXPECT_EQ(play(660), 2u);
  EXPECT_EQ(file_bytes("saves/save.srm").size(), 8192u);
}

TEST_F(BatteryWatch, StateFilesAndTheExitWriteAPendingChange) {
  sram_load();
  g_writes_at = [](uint32_t f) { return f == 0 ? 0x33 : f == 2 ? 0x44 : -1; };
  play(1);
  const uint32_t before = sram_publish_count();
  testing::internal::CaptureStdout();
  ASSERT_TRUE(savestate_slot_ok(1, 3));
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(sram_publish_count(), before + 1) << "a state save did not write the battery RAM first";
  EXPECT_EQ((uint8_t)file_bytes("saves/save.srm")[0x10], 0x33);
  play(2);
  EXPECT_EQ(sram_save_at_exit(), 1);
  EXPECT_EQ((uint8_t)file_bytes("saves/save.srm")[0x10], 0x44);
  EXPECT_EQ((uint8_t)file_bytes("saves/save.srm.bak")[0x10], 0x33);
}

// A state load writes the battery RAM of its own moment without a single bus
// write: the watch must notice the load, so that once play has been quiet the
// file holds the battery RAM the game plays on.
TEST_F(BatteryWatch, AStateLoadThatBringsOtherBatteryRamIsNoticed) {
  sram_load();
  g_writes_at = [](uint32_t f) { return f == 0 ? 0x33 : f == 2 ? 0x44 : -1; };
  play(1);
  testing::internal::CaptureStdout();
  ASSERT_TRUE(savestate_slot_ok(1, 3));
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(play(200), 1u) << "the title's later write was not written";
  ASSERT_EQ((uint8_t)file_bytes("saves/save.srm")[0x10], 0x44);

  testing::internal::CaptureStdout();
  ASSERT_TRUE(savestate_slot_ok(0, 3));
  testing::internal::GetCapturedStdout();
  ASSERT_EQ((uint8_t)ram()[0x10], 0x33) << "the load did not bring the battery RAM of its moment";
  play(300);
  EXPECT_EQ(file_bytes("saves/save.srm"), ram()) << "the watch did not notice the load's battery RAM";
}

TEST_F(BatteryWatch, ANewCartridgeEndsTheWatch) {
  sram_load();
  g_writes_at = [](uint32_t) { return 0x55; };
  ASSERT_NE(SnesInit(image_.data(), image_.size()), nullptr);
  EXPECT_EQ(play(600), 0u) << "the watch wrote a cartridge it never loaded";
  EXPECT_EQ(sram_flush(), 1);
  EXPECT_FALSE(file_there("saves/save.srm"));
}

// A failed write is said by the replacement and tried again a few seconds
// later, not every frame.
TEST_F(BatteryWatch, AFailedWriteIsTriedAgainLater) {
  sram_load();
  g_writes_at = [](uint32_t f) { return f == 0 ? 0x66 : -1; };
  ASSERT_EQ(mkdir("saves", 0777), 0);
  ASSERT_EQ(mkdir("saves/save.srm", 0777), 0);  // a folder where the file goes
  testing::internal::CaptureStderr();
  EXPECT_EQ(play(180), 0u);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("saves/save.srm is not a file"), std::string::npos) << err;
  size_t says = 0;
  for (size_t at = err.find("not a file"); at != std::string::npos; at = err.find("not a file", at + 1)) says++;
  EXPECT_LE(says, 1u) << err;
  ASSERT_EQ(rmdir("saves/save.srm"), 0);
  EXPECT_EQ(play(360), 1u) << "never written once the path was free";
  EXPECT_EQ((uint8_t)file_bytes("saves/save.srm")[0x10], 0x66);
}

}  // namespace
