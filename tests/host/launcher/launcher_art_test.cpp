// Launcher art: the colour key on its own, and images turned into OpenGL
// textures in a real context under Xvfb (damaged, oversized and huge files
// give no texture and no crash).
#include "host/program/launcher/launcher_art.h"

#include <SDL3/SDL.h>
#include <GL/gl.h>
#include <gtest/gtest.h>
#include <stb_image_write.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/host/host_test_util.h"
#include "tests/support/child_env.h"

namespace {

// Turns 0xRRGGBB values into opaque RGBA bytes, four per pixel in row order: 0x102030 becomes 16,
// 32, 48, 255. Alpha starts at 255, so any other value later is the colour key's work.
std::vector<uint8_t> picture(const std::vector<uint32_t> &rgb) {
  std::vector<uint8_t> px;
  for (uint32_t c : rgb) px.insert(px.end(), {uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c), 255});
  return px;
}

// The tolerance applies to each channel separately and is inclusive. 0x112131 is 1 off in all
// three channels and goes at tolerance 1, though the differences add up to 3. 0x103030 is 16 off
// in green alone and stays until 16. A negative tolerance turns the key off, so not even the first
// pixel is cleared.
TEST(LauncherArt, ColourKeyClearsPixelsNearTheTopLeftOne) {
  const std::vector<uint32_t> rgb = {0x102030, 0x102030, 0x112131, 0x0F1F2F, 0x103030, 0xFFFFFF};
  struct Case {
    int tolerance;
    std::vector<int> alpha;
  } cases[] = {
      {-1, {255, 255, 255, 255, 255, 255}},
      {0, {0, 0, 255, 255, 255, 255}},
      {1, {0, 0, 0, 0, 255, 255}},
      {16, {0, 0, 0, 0, 0, 255}},
      {255, {0, 0, 0, 0, 0, 0}},
  };
  for (const Case &c : cases) {
    std::vector<uint8_t> px = picture(rgb);
    launcher_art_colour_key(px.data(), 3, 2, c.tolerance);
    for (size_t i = 0; i < rgb.size(); i++)
      EXPECT_EQ(px[i * 4 + 3], c.alpha[i]) << "tolerance " << c.tolerance << " pixel " << i;
  }
}

// The poster's bitmap fallback sizes a BMP from its header alone, so a
// header that promises more pixels than the cap is refused undecoded.
TEST(LauncherArt, BmpSizeComesFromTheHeader) {
  // Builds just the first 26 bytes of a BMP, enough for the size fields and nothing more: a 4-byte
  // height at offset 22 ends exactly at 26.
  auto header = [](uint32_t info_size, int32_t w, int32_t h) {
    std::string b = "BM" + std::string(24, '\0');
    // BMP numbers are little-endian, so the lowest byte goes first.
    auto put = [&](size_t at, uint32_t v, int bytes) {
      for (int i = 0; i < bytes; i++) b[at + i] = char(v >> (8 * i));
    };
    put(14, info_size, 4);
    // The 12-byte header stores width and height as 16-bit values, which puts the height at 20
    // instead of 22.
    if (info_size == 12) {
      put(18, (uint32_t)w, 2);
      put(20, (uint32_t)h, 2);
    } else {
      put(18, (uint32_t)w, 4);
      put(22, (uint32_t)h, 4);
    }
    return b;
  };
  // A negative height marks a bitmap stored top row first, so -240 is reported as 240, while a
  // negative width is refused. The 60000 x 60000 row succeeds because this function only reports
  // the size; the limit is the caller's business.
  struct Case {
    const char *name;
    std::string bytes;
    bool ok;
    int w, h;
  } cases[] = {
      {"plain", header(40, 320, 224), true, 320, 224},
      {"top-down", header(124, 256, -240), true, 256, 240},
      {"a header promising 60000 x 60000", header(40, 60000, 60000), true, 60000, 60000},
      {"old OS/2 header", header(12, 64, 32), true, 64, 32},
      {"zero width", header(40, 0, 10), false, 0, 0},
      {"negative width", header(40, -5, 10), false, 0, 0},
      {"unknown info header", header(20, 5, 5), false, 0, 0},
      {"cut short", header(40, 5, 5).substr(0, 20), false, 0, 0},
      {"not a bitmap", "PNG and more bytes than a header", false, 0, 0},
  };
  TempDir dir;
  for (const Case &c : cases) {
    std::string path = dir.path + "/a.bmp";
    write_file(path, c.bytes);
    // Starting from -1 shows that a refused file sets both sizes to 0 instead of leaving them
    // untouched.
    int w = -1, h = -1;
    EXPECT_EQ(launcher_art_bmp_size(path.c_str(), &w, &h), c.ok) << c.name;
    EXPECT_EQ(w, c.w) << c.name;
    EXPECT_EQ(h, c.h) << c.name;
  }
  int w = -1, h = -1;
  EXPECT_FALSE(launcher_art_bmp_size((dir.path + "/missing.bmp").c_str(), &w, &h));
}

// The variable is set only on the command line of the child run, so it tells the child from the
// normal run.
bool live() { return getenv("TOLVANE_ART_LIVE") != nullptr; }

// The ArtLive tests, run again in this program under a fresh X server.
TEST(LauncherArt, LiveTestsUnderXvfb) {
  // Keeps the child from starting a further X server and child of its own.
  if (live()) GTEST_SKIP() << "already under Xvfb";
  if (system("command -v xvfb-run >/dev/null 2>&1") != 0) GTEST_SKIP() << "xvfb-run is not installed (Debian xvfb)";
  TempDir dir;
  std::string log = dir.path + "/live.txt";
  // The child runs this same program with only the ArtLive tests. Software rendering removes the
  // need for a graphics card, and -a lets xvfb-run look for a free display number from the given
  // one upward.
  std::string cmd = "cd '" + dir.path + "' && " + child_env_clean_command() + "TOLVANE_ART_LIVE=1 SDL_VIDEODRIVER=x11 SDL_VIDEO_DRIVER=x11 LIBGL_ALWAYS_SOFTWARE=1 "
                    "ASAN_OPTIONS=detect_leaks=0 xvfb-run -a -n " + child_xvfb_first_display() + " -s '-screen 0 640x480x24 -noreset' '" + child_self_path() +
                    "' --gtest_filter='ArtLive.*' > '" + log + "' 2>&1";
  int rc = system(cmd.c_str());
  std::string text = read_file(log);
  // The child's whole output is the failure message, since its log goes away with the temporary
  // folder.
  ASSERT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 0) << text;
  // GoogleTest also exits with 0 when the filter matches nothing or when tests skip, so the exit
  // code alone does not prove that a texture was ever made.
  EXPECT_TRUE(child_gtest_passed_some(text)) << "no live test ran\n" << text;
  EXPECT_EQ(text.find("[  SKIPPED ]"), std::string::npos) << "a live test skipped\n" << text;
}

// Window and context are shared by the whole suite, while each test gets its own folder. Creation
// failures are not reported where they happen: they leave context null, and SetUp then fails each
// test with the SDL error.
class ArtLive : public testing::Test {
 protected:
  static SDL_Window *window;
  static SDL_GLContext context;
  TempDir dir;

  static void SetUpTestSuite() {
    if (!live() || !SDL_Init(SDL_INIT_VIDEO)) return;
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    window = SDL_CreateWindow("art test", 64, 64, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    // SDL makes the new context current on this thread, which the OpenGL calls in the tests rely
    // on.
    if (window) context = SDL_GL_CreateContext(window);
  }
  static void TearDownTestSuite() {
    // The context goes before the window it was created for, and both pointers are cleared so that
    // nothing refers to destroyed objects.
    if (context) SDL_GL_DestroyContext(context);
    if (window) SDL_DestroyWindow(window);
    context = nullptr;
    window = nullptr;
    SDL_Quit();
  }
  void SetUp() override {
    // The skip returns at once, so a normal run never reaches the context check.
    if (!live()) GTEST_SKIP() << "runs under Xvfb through LauncherArt.LiveTestsUnderXvfb";
    ASSERT_NE(context, nullptr) << SDL_GetError();
  }
  // The texture's pixels as OpenGL holds them.
  std::vector<uint8_t> texels(const ArtTexture &t) {
    std::vector<uint8_t> px((size_t)t.width * t.height * 4);
    glBindTexture(GL_TEXTURE_2D, t.texture);
    // With alignment 1 the rows are packed without padding, matching the width * height * 4 bytes
    // reserved above.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    return px;
  }
};
// Static members start out null, which is what SetUp and the teardown test for when setup returned
// early.
SDL_Window *ArtLive::window;
SDL_GLContext ArtLive::context;

TEST_F(ArtLive, LoadsAnImageWithAndWithoutTheColourKey) {
  std::string png = dir.path + "/poster.png";
  // Pixels 0 and 2 are the key colour, and pixel 4 is one step off in green, so tolerance 1 has to
  // clear it as well.
  std::vector<uint8_t> rgba = picture({0x00FF00, 0x112233, 0x00FF00, 0xFFFFFF, 0x00FE00, 0x000000});
  // The last argument is the row length in bytes, 3 pixels times 4.
  ASSERT_TRUE(stbi_write_png(png.c_str(), 3, 2, 4, rgba.data(), 12));
  ArtTexture plain = launcher_art_texture_load(png.c_str());
  ASSERT_NE(plain.texture, 0u);
  EXPECT_EQ(plain.width, 3);
  EXPECT_EQ(plain.height, 2);
  // Equality over the whole buffer also proves that the rows are not flipped and the alpha is left
  // alone.
  EXPECT_EQ(texels(plain), rgba);
  ArtTexture keyed = launcher_art_texture_load_keyed(png.c_str(), 1);
  ASSERT_NE(keyed.texture, 0u);
  std::vector<uint8_t> got = texels(keyed);
  const int alpha[6] = {0, 255, 0, 255, 0, 255};
  for (int i = 0; i < 6; i++) EXPECT_EQ(got[i * 4 + 3], alpha[i]) << "pixel " << i;
  // Freeing twice deletes once; a null record is nothing.
  launcher_art_texture_free(&plain);
  EXPECT_EQ(plain.texture, 0u);
  launcher_art_texture_free(&plain);
  launcher_art_texture_free(nullptr);
  launcher_art_texture_free(&keyed);
  // Catches an OpenGL error raised by any earlier load, read or free, since the error flag stays
  // set until it is read.
  EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
}

TEST_F(ArtLive, BadFilesGiveNoTexture) {
  // A PNG header that promises 5000 x 5000 pixels (more than the limit), one
  // that promises a picture its data does not hold, a file that is no image,
  // a missing file and a folder.
  std::string big = dir.path + "/big.png";
  std::vector<uint8_t> one = picture({0x123456});
  ASSERT_TRUE(stbi_write_png(big.c_str(), 1, 1, 4, one.data(), 4));
  std::string bytes = read_file(big);
  // PNG stores its numbers big-endian, with the width at offset 16 and the height at 20. Only
  // those fields are patched here; the rest of the file is still that of a 1 x 1 picture.
  auto put32 = [&](std::string &s, size_t at, uint32_t v) {
    for (int i = 0; i < 4; i++) s[at + i] = char(v >> (24 - 8 * i));
  };
  std::string huge = bytes;
  // 5000 x 5000 is 25000000 pixels, above the limit of 16777216 (4096 x 4096).
  put32(huge, 16, 5000);
  put32(huge, 20, 5000);
  write_file(big, huge);
  std::string cut = dir.path + "/cut.png";
  std::string damaged = bytes;
  // 64 x 64 is well within the limit, so this file gets past the size check and has to fail in
  // decoding.
  put32(damaged, 16, 64);
  put32(damaged, 20, 64);
  // The last 12 bytes are the closing IEND chunk: length, type and checksum, 4 bytes each.
  write_file(cut, damaged.substr(0, damaged.size() - 12));
  std::string text = dir.path + "/text.png";
  write_file(text, "not an image at all");
  struct Case {
    const char *name;
    std::string path;
    const char *message;  // part of what stderr says, or null for none
  } cases[] = {
      {"5000 x 5000", big, "more than 16777216 pixels"},
      {"damaged", cut, "damaged image"},
      {"not an image", text, "not an image"},
      {"missing", dir.path + "/none.png", nullptr},
      {"folder", dir.path, "not a regular file"},
  };
  for (const Case &c : cases) {
    testing::internal::CaptureStderr();
    ArtTexture t = launcher_art_texture_load(c.path.c_str());
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(t.texture, 0u) << c.name;
    EXPECT_EQ(t.width, 0) << c.name;
    // A missing file must stay silent, as art is optional, whereas a path that exists but cannot
    // be used has to say why.
    if (c.message) EXPECT_NE(err.find(c.message), std::string::npos) << c.name << ": " << err;
    else EXPECT_EQ(err, "") << c.name;
  }
}

}  // namespace
