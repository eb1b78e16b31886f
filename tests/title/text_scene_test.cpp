// A whole frame through the title's frame function and render hook: the
// mode 1 text scene program, drawn into a framebuffer and compared with the
// committed golden image, which is first checked at pixels worked out by
// hand from the program's glyphs, map position and palette.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/ppu/ppu.h"
#include "core/snes/snes.h"
#include "exec/title.h"
#include "machine/machine.h"
#include "test_program.h"

namespace {

constexpr int kW = 256, kH = 224;
const char *kGolden = TOLVANE_SOURCE_DIR "/tests/title/golden/text_scene.ppm";

// The framebuffer as R, G, B bytes per pixel.
std::vector<uint8_t> rgb_of(const uint32_t *fb) {
  std::vector<uint8_t> out;
  for (int i = 0; i < kW * kH; i++) {
    out.push_back((uint8_t)(fb[i] >> 16));
    out.push_back((uint8_t)(fb[i] >> 8));
    out.push_back((uint8_t)fb[i]);
  }
  return out;
}

// Pixels of a binary PPM of kW x kH, or empty.
std::vector<uint8_t> read_ppm(const char *path) {
  std::vector<uint8_t> file = read_whole_file(path);
  std::string head = "P6\n256 224\n255\n";
  if (file.size() != head.size() + kW * kH * 3 || std::string(file.begin(), file.begin() + head.size()) != head)
    return {};
  return std::vector<uint8_t>(file.begin() + head.size(), file.end());
}

// Three frames of the program drawn with the given render flags.
std::vector<uint8_t> render_scene(uint32_t render_flags) {
  std::vector<uint8_t> rom = read_test_program("textscene.sfc");
  EXPECT_FALSE(rom.empty()) << "textscene.sfc was not built";
  snes_set_game_hooks(&g_game_info);
  Snes *snes = SnesInit(rom.data(), rom.size());
  EXPECT_NE(snes, nullptr);
  if (!snes) return {};
  static uint32_t fb[kW * kH];
  ppu_begin_drawing(snes->ppu, fb, kW * 4, render_flags);
  for (int i = 0; i < 3; i++) {
    snes_run_frame(0);
    g_game_info.render();
  }
  snes_set_game_hooks(nullptr);
  EXPECT_EQ(g_ram[0x0F00], 0xA5) << "the program did not finish its set-up";
  return rgb_of(fb);
}

int count_differences(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b, int *first) {
  int diffs = 0;
  *first = -1;
  for (int i = 0; i < kW * kH; i++) {
    if (a[i * 3] != b[i * 3] || a[i * 3 + 1] != b[i * 3 + 1] || a[i * 3 + 2] != b[i * 3 + 2]) {
      if (*first < 0) *first = i;
      diffs++;
    }
  }
  return diffs;
}

TEST(TextScene, FrameMatchesHandCheckedGoldenImage) {
  std::vector<uint8_t> got = render_scene(0);
  ASSERT_EQ(got.size(), (size_t)kW * kH * 3);

  if (const char *out = std::getenv("TOLVANE_WRITE_GOLDEN")) {
    FILE *f = std::fopen(out, "wb");
    ASSERT_NE(f, nullptr) << out;
    std::fprintf(f, "P6\n256 224\n255\n");
    std::fwrite(got.data(), 1, got.size(), f);
    std::fclose(f);
    GTEST_SKIP() << "golden image written to " << out;
  }

  std::vector<uint8_t> golden = read_ppm(kGolden);
  ASSERT_FALSE(golden.empty()) << kGolden << " is missing or not a 256x224 binary PPM";

  // Backdrop $5000 is blue 20 -> 165 (82 at brightness 7, 8/16 of it, as the
  // accuracy reference shows it); text $03FF is red and green 31 -> 255.
  struct Pixel {
    const char *what;
    int x, row;
    bool text;
    bool dim = false;
  } pixels[] = {
      {"top-left corner", 0, 0, false},
      {"H row 0, left stem", 104, 96, true},
      {"H row 0, gap", 106, 96, false},
      {"H row 0, right stem", 109, 96, true},
      {"H row 3, bar", 107, 99, true},
      {"H row 3, past the bar", 111, 99, false},
      {"H row 7, blank", 104, 103, false},
      {"E row 1, stem", 113, 97, true},
      {"E row 1, beside the stem", 114, 97, false},
      {"O row 0, corner", 136, 96, false},
      {"O row 0, top", 137, 96, true},
      {"line above the text", 104, 95, false},
      {"last bright row", 255, 111, false},
      {"first row after the HDMA switch", 0, 112, false, true},
      {"first row after the HDMA switch, right edge", 255, 112, false, true},
      {"bottom-right corner", 255, 223, false, true},
  };
  for (const Pixel &p : pixels) {
    const uint8_t *g = &golden[(p.row * kW + p.x) * 3];
    uint8_t want[3] = {0, 0, (uint8_t)(p.dim ? 82 : 165)};
    if (p.text) want[0] = 255, want[1] = 255, want[2] = 0;
    EXPECT_EQ(g[0], want[0]) << p.what << ": red";
    EXPECT_EQ(g[1], want[1]) << p.what << ": green";
    EXPECT_EQ(g[2], want[2]) << p.what << ": blue";
  }

  int first = -1;
  EXPECT_EQ(count_differences(got, golden, &first), 0)
      << "first differing pixel at column " << first % kW << ", row " << first / kW;
}

TEST(TextScene, LayeredRendererDrawsTheSamePicture) {
  std::vector<uint8_t> golden = read_ppm(kGolden);
  ASSERT_FALSE(golden.empty()) << kGolden;
  std::vector<uint8_t> got = render_scene(kPpuRenderLayered);
  ASSERT_EQ(got.size(), golden.size());
  int first = -1;
  EXPECT_EQ(count_differences(got, golden, &first), 0)
      << "first differing pixel at column " << first % kW << ", row " << first / kW;
}

}  // namespace
