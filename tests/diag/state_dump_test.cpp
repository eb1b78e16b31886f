/*
 * Dumps a freshly made machine into a temporary folder and checks the files by size and content,
 * the return code (0 or -1) and the messages. The fixture points g_snes at a new machine over
 * g_ram and puts the old pointer back afterwards; the audio statistics outlive a test as well and
 * are reset on both sides. Known values are planted in the machine or the pixels first, then
 * looked for in the files read back.
 */
#include "diag/state_dump.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "capture.h"
#include "core/cart/cart.h"
#include "core/ppu/ppu.h"
#include "core/snes/machine.h"
#include "core/snes/snes.h"
#include "diag/audiostats.h"
#include "diag_test_util.h"

namespace {

struct StateDumpTest : ::testing::Test {
  DiagTempDir dir;
  Snes *saved = nullptr;
  void SetUp() override {
    saved = g_snes;
    g_snes = snes_new(g_ram);
    audiostats_reset_for_tests();
  }
  void TearDown() override {
    g_snes = saved;  // the test machine is left to the process (no destructor in the core)
    audiostats_reset_for_tests();
  }
};

size_t lines(const std::string &t) { return (size_t)std::count(t.begin(), t.end(), '\n'); }

}  // namespace

TEST_F(StateDumpTest, BundleHoldsEveryFile) {
  static uint32_t fb[224 * 256];
  // Each pixel holds its own index, so a byte read back tells which pixel it came from.
  for (int i = 0; i < 224 * 256; i++) fb[i] = (uint32_t)i;
  g_snes->ppu->vram[0] = 0x1234;
  audiostats_cpu_port_write(1, 0x42);
  StderrCapture cap;
  EXPECT_EQ(state_dump(dir.path.c_str(), "s", fb, 1024, 0, 224, 9), 0) << cap.take();
  cap.take();
  // The BMP is a 54-byte header and 224 rows of 256 * 3 = 768 bytes, a multiple of 4, so the rows
  // need no padding.
  struct Case {
    const char *suffix;
    size_t size;  // 0: not checked
  } cases[] = {{".fb.bgrx", 256 * 224 * 4}, {".fb.bmp", 54 + 256 * 3 * 224}, {".wram.bin", 131072},
               {".vram.bin", 65536},        {".cgram.bin", 512},             {".oam.bin", 544},
               {".apu_ram.bin", 65536},     {".regs.json", 0},               {".ppuw.tsv", 0},
               {".dma.tsv", 0},             {".apu.tsv", 0},                 {".info.json", 0}};
  for (const Case &c : cases) {
    std::string body = diag_read_file(dir.path + "/s" + c.suffix);
    EXPECT_FALSE(body.empty()) << c.suffix;
    if (c.size) {
      EXPECT_EQ(body.size(), c.size) << c.suffix;
    }
  }
  EXPECT_EQ(diag_read_file(dir.path + "/s.vram.bin").substr(0, 2), "\x34\x12");
  EXPECT_EQ(lines(diag_read_file(dir.path + "/s.dma.tsv")), 1u);
  std::string apu = diag_read_file(dir.path + "/s.apu.tsv");
  EXPECT_NE(apu.find("\tcpu_wr\t1\t42\t0\n"), std::string::npos) << apu;
  EXPECT_TRUE(JsonCheck(diag_read_file(dir.path + "/s.regs.json")).ok());
  std::string info = diag_read_file(dir.path + "/s.info.json");
  EXPECT_TRUE(JsonCheck(info).ok()) << info;
  EXPECT_NE(info.find("\"fb_width\": 256, \"fb_height\": 224"), std::string::npos) << info;
  EXPECT_FALSE(diag_read_file(dir.path + "/s.sram.bin").size()) << "no battery RAM, no file";
  std::string bmp = diag_read_file(dir.path + "/s.fb.bmp");
  // Bottom row first: the first pixel stored is column 0 of row 223.
  uint32_t first = 223 * 256;
  // 223 * 256 is 57088, or 0xDF00, so the first two stored bytes are 00 and DF.
  EXPECT_EQ((uint8_t)bmp[54], (uint8_t)first);
  EXPECT_EQ((uint8_t)bmp[55], (uint8_t)(first >> 8));
}

TEST_F(StateDumpTest, PictureWidthFollowsSideColumnsAndPitch) {
  // The side columns count only when the pitch has room for both sides: 256 + 2 * 48 = 352 pixels
  // of 4 bytes are 1408. One byte less gives the plain 256.
  struct Case {
    int pitch, side, width;
  } cases[] = {{1408, 48, 352}, {1024, 48, 256}, {1024, 0, 256}, {1407, 48, 256}};
  for (const Case &c : cases)
    EXPECT_EQ(state_dump_picture_width(c.pitch, c.side), c.width) << c.pitch << "/" << c.side;
  // Taken from column 48 when the pitch holds only 256 columns past it.
  static uint32_t fb[1408 / 4 * 2];
  for (int i = 0; i < 1408 / 4 * 2; i++) fb[i] = (uint32_t)i;
  StderrCapture cap;
  // This pitch is 304 pixels, one side of 48 plus 256, so the width stays 256 and each row starts
  // at column 48. The first byte is then the low byte of fb[48].
  ASSERT_EQ(state_dump_write_bmp24(dir.path.c_str(), "w", fb, 1024 + 48 * 4, 48, 2), 0);
  std::string raw = diag_read_file(dir.path + "/w.fb.bgrx");
  ASSERT_EQ(raw.size(), 256u * 2 * 4);
  EXPECT_EQ((uint8_t)raw[0], 48);
}

TEST_F(StateDumpTest, EmptyDirectoryWritesIntoTheWorkingFolder) {
  // Runs in a child whose working folder is the temporary one, since an empty directory means the
  // current folder. _exit keeps the child from running the test program's exit handlers. Null
  // pixels with height 0 still count as success.
  ChildResult r = run_child(dir.path, dir.path + "/err.txt", [] { _exit(state_dump("", "here", nullptr, 1024, 0, 0, 0) == 0 ? 0 : 1); });
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(diag_read_file(dir.path + "/here.wram.bin").size(), 131072u);
  EXPECT_FALSE(diag_read_file(dir.path + "/here.fb.bmp").size()) << "no pixels, no picture";
}

TEST_F(StateDumpTest, UnsafeNamesAndMissingFoldersFail) {
  StderrCapture cap;
  for (const char *name : {"../x", "a/b", "", "a\\b"})
    EXPECT_EQ(state_dump(dir.path.c_str(), name, nullptr, 1024, 0, 0, 0), -1) << name;
  EXPECT_EQ(state_dump((dir.path + "/missing").c_str(), "n", nullptr, 1024, 0, 0, 0), -1);
  EXPECT_NE(cap.take().find("state_dump: cannot open '"), std::string::npos);
}

// Any file of the bundle refused (a link or a FIFO at its name) or not
// written fails the dump, the text files and the APU memory as much as the
// memory files: the message names the file and what stands there, the link's
// target keeps its bytes and the FIFO gets nothing.
TEST_F(StateDumpTest, AnyFileRefusedFailsTheDump) {
  static uint32_t fb[224 * 256];
  const char *const suffixes[] = {".fb.bgrx", ".fb.bmp",  ".wram.bin", ".vram.bin", ".cgram.bin", ".oam.bin",
                                  ".apu_ram.bin", ".regs.json", ".ppuw.tsv", ".dma.tsv", ".apu.tsv", ".info.json"};
  for (const char *suffix : suffixes) {
    for (bool fifo : {false, true}) {
      // A new folder for each round, so exactly one name of the bundle is taken.
      DiagTempDir here;
      const std::string path = here.path + "/s" + suffix, victim = here.path + "/victim.txt";
      temp_write(victim, "keep");
      int reader = -1;
      if (fifo) {
        ASSERT_EQ(mkfifo(path.c_str(), 0600), 0) << suffix;
        // With a reader open, a writer's open would succeed and its bytes would wait in the FIFO
        // to be seen. O_NONBLOCK lets this open return although there is no writer.
        reader = open(path.c_str(), O_RDONLY | O_NONBLOCK);
        ASSERT_GE(reader, 0) << suffix;
      } else {
        ASSERT_EQ(symlink(victim.c_str(), path.c_str()), 0) << suffix;
      }
      const char *what = fifo ? "a FIFO" : "a link";
      StderrCapture cap;
      EXPECT_EQ(state_dump(here.path.c_str(), "s", fb, 1024, 0, 224, 9), -1) << suffix << " at " << what;
      std::string err = cap.take();
      EXPECT_NE(err.find("state_dump: cannot open '" + path + "': " + what + " stands there, not a file"),
                std::string::npos)
          << suffix << ": " << err;
      EXPECT_EQ(diag_read_file(victim), "keep") << suffix << ": written through the link";
      if (reader >= 0) {
        char byte;
        // 0 means that no writer holds the FIFO, -1 that the read failed, as it does when nothing
        // is waiting; 1 would be a written byte.
        EXPECT_LE(read(reader, &byte, 1), 0) << suffix << ": written into the FIFO";
        close(reader);
      }
      // The other files are still written.
      EXPECT_EQ(diag_read_file(here.path + (strcmp(suffix, ".wram.bin") ? "/s.wram.bin" : "/s.vram.bin")).size(),
                strcmp(suffix, ".wram.bin") ? 131072u : 65536u)
          << suffix;
    }
  }
}
