// The OpenGL output backend: the fit rule and the screenshot file without a
// context, and, in a real GL 3.3 context under Xvfb (Mesa llvmpipe), the
// pictures it draws with and without shader presets, read back through its
// own screenshots.
#include "host/program/gl/gl_output.h"

#include <gtest/gtest.h>
#include <SDL3/SDL.h>
#include <stb_image_write.h>

#include <dirent.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "exec/title.h"
#include "host/platform/video.h"
#include "host/program/launcher/launcher_window.h"
#include "host/session/host_context.h"
#include "host/session/host_seams.h"
#include "host/session/hotkeys.h"
#include "host/session/present.h"
#include "host/settings/config.h"
#include "host/settings/keymap.h"
#include "tests/host/host_test_util.h"
#include "tests/support/child_env.h"

namespace {

// Checks where the OpenGL output places the picture and which pixels it draws. The GlOutput tests
// are arithmetic on rectangles and header bytes, apart from one that starts this same program
// again under Xvfb with TOLVANE_GL_LIVE set, which is what lets the GlLive tests run. Those share
// one window and one set of VideoOps. Each writes its shader files to a temporary directory, loads
// them with use_shader(), presents a known frame with show() and compares the screenshot with the
// colours worked out from frame_pixel(). Global settings carry over between tests, so SetUp resets
// those the pictures depend on.
TEST(GlOutput, FitRect) {
  struct Case {
    const char *name;
    int fw, fh, ow, oh, aspect;
    bool ignore, integer;
    GlRect expect;
  } cases[] = {
      {"1080p, 4:3", 256, 224, 1920, 1080, 0, false, false, {240, 0, 1440, 1080}},
      {"720p, 4:3", 256, 224, 1280, 720, 0, false, false, {160, 0, 960, 720}},
      {"one pixel short snaps to the edge", 256, 224, 961, 720, 0, false, false, {0, 0, 961, 720}},
      {"aspect ignored", 256, 224, 1920, 1080, 0, true, false, {0, 0, 1920, 1080}},
      {"1:1 square pixels", 256, 224, 512, 448, 1, false, false, {0, 0, 512, 448}},
      {"whole-number scale", 256, 224, 1920, 1080, 1, false, true, {448, 92, 1024, 896}},
      {"no output keeps one pixel", 256, 224, 0, 0, 0, false, false, {0, 0, 1, 1}},
      {"aspect past the table counts as 4:3", 256, 224, 1920, 1080, 9, false, false, {240, 0, 1440, 1080}},
  };
  for (const Case &c : cases) {
    // Two rows worked through: in 1920x1080 a 4:3 picture is 1080 * 4 / 3 = 1440 wide, leaving
    // (1920 - 1440) / 2 = 240 each side. With whole-number scaling 1920 / 256 gives 7 and 1080 /
    // 224 gives 4, the smaller wins, and 1024x896 sits at (448, 92).
    GlRect r = gl_output_fit_rect(c.fw, c.fh, c.ow, c.oh, c.aspect, c.ignore, c.integer);
    EXPECT_EQ(r.x, c.expect.x) << c.name;
    EXPECT_EQ(r.y, c.expect.y) << c.name;
    EXPECT_EQ(r.width, c.expect.width) << c.name;
    EXPECT_EQ(r.height, c.expect.height) << c.name;
  }
}

// The picture each display mode shows in a window, as both outputs work it
// out: their pixel-aspect fit, the title's rectangle, then the classic width
// kept. The wide modes' frames carry side columns the game leaves black, so
// the game's own 256 columns must come out at least as wide as in the 4:3
// mode, at the window's full height when the window is wider than 4:3.
TEST(GlOutput, WideModesNeverShowTheGameNarrowerThanTheClassicOne) {
  // Both settings are global and changed for every window below; they are restored at the end.
  uint8_t saved_aspect = g_host_settings.DisplayAspect, saved_ignore = g_host_settings.IgnoreAspectRatio;
  g_host_settings.IgnoreAspectRatio = 0;
  struct Window {
    const char *name;
    int w, h;
  } windows[] = {
      {"card 0 (Moderna 16:9)", 0, 0}, {"card 1 (Steam Deck)", 0, 0}, {"card 2 (Original 1994)", 0, 0},
      {"1920x1080", 1920, 1080},       {"2560x1080", 2560, 1080},     {"960x720 (4:3)", 960, 720},
      {"800x1000 (tall)", 800, 1000},  {"1281x719 (odd)", 1281, 719},
  };
  // The first three rows take their sizes from the launcher itself, so a changed card is covered
  // without editing the table. The check for a width above 0 catches a card that was not filled
  // in.
  for (int c = 0; c < 3; c++) launcher_card_window(c, &windows[c].w, &windows[c].h);
  struct Shown {
    GlRect gl, sdl;
    int frame_w;
  };
  // Works out one mode's picture for both outputs. The mode goes into the global setting as well
  // as the fit calls, because game_output_size takes no mode argument. The later steps build on
  // the earlier ones: frame size first, then each backend's fit, then the title's rectangle, and
  // the classic width last.
  auto shown = [](int mode, int e, int d) {
    g_host_settings.DisplayAspect = (uint8_t)mode;
    Shown s = {};
    int fh = 0;
    game_output_size(e, d, &s.frame_w, &fh);
    // Extra columns on each side: a 384-wide frame has (384 - 256) / 2 = 64.
    int side = (s.frame_w - 256) / 2;
    GlRect g = gl_output_fit_rect(s.frame_w, fh, e, d, mode, false, false);
    VideoRect v = video_fit_rect(s.frame_w, fh, e, d, mode, false);
    GameRect gr = {g.x, g.y, g.width, g.height}, vr = {v.x, v.y, v.width, v.height};
    game_aspect_rect(s.frame_w, fh, e, d, &gr);
    game_aspect_rect(s.frame_w, fh, e, d, &vr);
    VideoRect gk = video_keep_classic_width({gr.x, gr.y, gr.width, gr.height}, s.frame_w, fh, side, e, d);
    VideoRect vk = video_keep_classic_width({vr.x, vr.y, vr.width, vr.height}, s.frame_w, fh, side, e, d);
    s.gl = {gk.x, gk.y, gk.width, gk.height};
    s.sdl = {vk.x, vk.y, vk.width, vk.height};
    return s;
  };
  for (const Window &win : windows) {
    ASSERT_GT(win.w, 0) << win.name;
    // Mode 0 is the yardstick: its frame has no side columns, so its whole rectangle is the game's
    // 256 columns.
    Shown classic = shown(0, win.w, win.h);
    ASSERT_EQ(classic.frame_w, 256);
    for (int mode = 1; mode <= 2; mode++) {
      Shown wide = shown(mode, win.w, win.h);
      ASSERT_GT(wide.frame_w, 256) << win.name << " mode " << mode;
      for (int out = 0; out < 2; out++) {
        const GlRect &r = out ? wide.sdl : wide.gl, &k = out ? classic.sdl : classic.gl;
        std::string what = std::string(win.name) + (out ? " SDL" : " OpenGL") + " mode " + std::to_string(mode);
        // The game's 256 columns, and where they sit.
        int middle = (int)(((int64_t)r.width * 256 + wide.frame_w / 2) / wide.frame_w);
        // The left edge of the game's columns on screen. For a 384-wide frame shown 1440 wide from
        // x = -80, the middle is 1440 * 256 / 384 = 960 wide and starts at -80 + 240 = 160, just
        // where the 4:3 picture starts in 1280x720.
        int middle_x = r.x + (int)(((int64_t)r.width * (wide.frame_w - 256) / 2) / wide.frame_w);
        // One pixel is allowed for rounding in the scaled widths.
        EXPECT_GE(middle, k.width - 1) << what;
        EXPECT_GE(r.height, k.height) << what;
        EXPECT_LE(abs(middle_x - k.x), 1) << what << ": the game's columns are centred";
        // A centred picture has equal margins, so twice x plus the width gives the window's width;
        // this also holds for a negative x, as in 2 * -80 + 1440 = 1280.
        EXPECT_LE(abs(2 * r.x + r.width - win.w), 1) << what << ": the picture is centred";
      }
    }
  }
  // The preset of the report: 16:9 in its 1280x720 window shows the 4:3
  // picture's 960 columns at full height, with 160 columns of black side
  // columns each side and the rest of them cut.
  Shown modern = shown(1, 1280, 720);
  // The frame is 384 columns at 960 / 256 = 3.75 pixels each, so 1440 wide. Each side has 64 *
  // 3.75 = 240 pixels of extra columns, of which 80 fall outside the window.
  EXPECT_EQ(modern.gl.x, -80);
  EXPECT_EQ(modern.gl.y, 0);
  EXPECT_EQ(modern.gl.width, 1440);
  EXPECT_EQ(modern.gl.height, 720);
  // A frame without side columns, the overlays' frame and a stretched
  // picture are left as they are.
  VideoRect same = video_keep_classic_width({0, 0, 1280, 720}, 256, 224, 0, 1280, 720);
  EXPECT_EQ(same.width, 1280);
  // The geometry is global too, so it is copied whole and put back below.
  FrameGeometry saved_geometry = g_frame_geometry;
  g_frame_geometry.frame_width = 384;
  g_frame_geometry.frame_height = 224;
  g_frame_geometry.extra_columns = 64;
  // Side columns are reported only for a frame whose size matches the current geometry and while
  // the picture is not stretched.
  EXPECT_EQ(video_frame_side_columns(384, 224), 64);
  EXPECT_EQ(video_frame_side_columns(768, 448), 0) << "an overlay's frame at twice the size";
  g_host_settings.IgnoreAspectRatio = 1;
  EXPECT_EQ(video_frame_side_columns(384, 224), 0) << "stretched";
  g_frame_geometry = saved_geometry;
  g_host_settings.DisplayAspect = saved_aspect;
  g_host_settings.IgnoreAspectRatio = saved_ignore;
}

TEST(GlOutput, BmpHeader) {
  uint8_t h[54];
  gl_output_bmp_header(h, 3, 2);
  // For 3 x 2 pixels at 4 bytes the image is 24 bytes and the file 54 + 24 = 78. The other values
  // are the pixel offset 54, the info header size 40, one plane and 32 bits per pixel, all
  // little-endian.
  const uint8_t expect[54] = {'B', 'M', 78, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0, 40, 0, 0, 0, 3, 0, 0, 0, 2, 0, 0, 0, 1,
                              0,   32,  0,  0, 0, 0, 0, 24, 0, 0, 0, 0, 0, 0, 0, 0, 0,  0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  for (int i = 0; i < 54; i++) EXPECT_EQ(h[i], expect[i]) << "byte " << i;
}

// ---- in a GL context

bool live() { return getenv("TOLVANE_GL_LIVE") != nullptr; }

// The GlLive tests, run again in this program under a fresh X server.
TEST(GlOutput, LiveTestsUnderXvfb) {
  // With the variable already set, a display is there and a nested X server would be pointless.
  if (live()) GTEST_SKIP() << "already under Xvfb";
  if (system("command -v xvfb-run >/dev/null 2>&1") != 0) GTEST_SKIP() << "xvfb-run is not installed (Debian xvfb)";
  // The child starts in this directory, so its log and stray files vanish with it.
  TempDir dir;
  std::string log = dir.path + "/live.txt";
  // Both spellings of the video driver variable are set, the older SDL name and the SDL3 one.
  // Software rendering makes the pixels independent of the machine's graphics card, and -a lets
  // xvfb-run move on when a display number is taken. The filter keeps the child to the GlLive
  // tests, and its two output streams go to the log, which becomes the failure message here.
  std::string cmd = "cd '" + dir.path + "' && " + child_env_clean_command() + "TOLVANE_GL_LIVE=1 SDL_VIDEODRIVER=x11 SDL_VIDEO_DRIVER=x11 LIBGL_ALWAYS_SOFTWARE=1 "
                    "ASAN_OPTIONS=detect_leaks=0 xvfb-run -a -n " + child_xvfb_first_display() + " -s '-screen 0 1024x768x24 -noreset' '" + child_self_path() +
                    "' --gtest_filter='GlLive.*' > '" + log + "' 2>&1";
  int rc = system(cmd.c_str());
  std::string text = read_file(log);
  // A child killed by a signal has no exit status, so a normal exit is required first.
  ASSERT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 0) << text;
  // googletest also exits with 0 when nothing matched the filter or everything was skipped, so the
  // log has to show that tests really passed.
  EXPECT_TRUE(child_gtest_passed_some(text)) << "no live test ran\n" << text;
  EXPECT_EQ(text.find("[  SKIPPED ]"), std::string::npos) << "a live test skipped\n" << text;
}

// Stays 0 x 0 when a picture could not be read. at() does not check its range, so callers look at
// the size before they use it.
struct Picture {
  int width = 0, height = 0;
  std::vector<uint32_t> pixels;  // 0x00RRGGBB, top row first
  uint32_t at(int x, int y) const { return pixels[(size_t)y * width + x]; }
};

// A 32-bit BMP as written by the backend (rows bottom first).
Picture read_bmp(const std::string &bytes) {
  Picture p;
  if (bytes.size() < 54 || bytes[0] != 'B' || bytes[1] != 'M') return p;
  // Reads four bytes as little-endian. Each byte is widened to unsigned first, so that the top one
  // can be shifted by 24 without reaching a sign bit.
  auto u32 = [&](size_t i) {
    const unsigned char *b = reinterpret_cast<const unsigned char *>(bytes.data()) + i;
    return (uint32_t)b[0] | (uint32_t)b[1] << 8 | (uint32_t)b[2] << 16 | (uint32_t)b[3] << 24;
  };
  int w = (int)u32(18), h = (int)u32(22);
  // The size is checked against the header's dimensions before any pixel is read, so a truncated
  // file gives an empty picture. A negative height, which BMP uses for rows stored top first, is
  // turned down as well.
  if (w <= 0 || h <= 0 || bytes.size() < 54 + (size_t)w * h * 4) return p;
  p.width = w;
  p.height = h;
  p.pixels.resize((size_t)w * h);
  // Turns the rows over: row 0 of the picture is the last one stored, so with 448 rows y = 0 reads
  // stored row 447. The mask drops the fourth byte, which is not part of the colour.
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) p.pixels[(size_t)y * w + x] = u32(54 + ((size_t)(h - 1 - y) * w + x) * 4) & 0xFFFFFF;
  return p;
}

// The window is exactly twice the frame in both directions, so window pixel (x, y) shows frame
// pixel (x / 2, y / 2). Most of the expected pictures below rely on this.
constexpr int kFrameW = 256, kFrameH = 224, kWinW = 512, kWinH = 448;

// The test frame: red follows x, green y, blue a checker of both.
uint32_t frame_pixel(int x, int y, int shift = 0) {
  // Red differs in each column and green in each row, so a picture that is moved or flipped cannot
  // match. Blue is 0x20 or 0xC0 in 8 x 8 squares and never 0, which keeps the picture apart from
  // black borders. The shift changes red alone and tells successive frames apart.
  uint32_t r = (uint32_t)(x + shift) & 0xFF, g = (uint32_t)y & 0xFF, b = ((x / 8 + y / 8) & 1) ? 0xC0 : 0x20;
  return r << 16 | g << 8 | b;
}

class GlLive : public testing::Test {
 protected:
  // Shared by the whole suite, as the context is created once. A null window means that set-up did
  // not succeed or the tests are not live.
  static SDL_Window *window;
  static VideoOps ops;
  TempDir dir;
  CwdGuard cwd;
  // Owns the path text, because g_host_settings.Shader only points into it.
  std::string shader;

  static void SetUpTestSuite() {
    // Failures here simply leave window null; SetUp turns that into a skip or a failed assertion
    // for each test.
    if (!live()) return;
    if (!SDL_Init(SDL_INIT_VIDEO)) return;
    gl_output_install(&ops);
    window = SDL_CreateWindow("gl output test", kWinW, kWinH, SDL_WINDOW_OPENGL);
    if (!window) return;
    // No preset is named while the backend starts, so init does not depend on shader files.
    g_host_settings.Shader = nullptr;
    if (!ops.init(window)) window = nullptr;
  }
  static void TearDownTestSuite() {
    if (!window) return;
    // The backend is shut down while its window and SDL still exist.
    gl_output_shutdown();
    SDL_DestroyWindow(window);
    window = nullptr;
    SDL_Quit();
  }
  void SetUp() override {
    if (!live()) GTEST_SKIP() << "runs under Xvfb through GlOutput.LiveTestsUnderXvfb";
    ASSERT_NE(window, nullptr) << SDL_GetError();
    // The backend writes to screenshots/ relative to the working directory, so each test gets its
    // own.
    ASSERT_EQ(chdir(dir.path.c_str()), 0);
    g_host_settings.DisplayAspect = 0;
    // Stretching fills the window with no borders, which gives the exact doubling the comparisons
    // expect.
    g_host_settings.IgnoreAspectRatio = 1;
    g_host_settings.LinearFiltering = 0;
    // Drops a preset left loaded by the test before, as the backend outlives each test.
    use_shader("");
  }
  // Loads a preset (empty: none) and returns what the loader printed.
  std::string use_shader(const std::string &path) {
    // The member is set first, since the setting points into its text and must stay valid after
    // this call returns.
    shader = path;
    g_host_settings.Shader = shader.empty() ? nullptr : shader.c_str();
    testing::internal::CaptureStderr();
    ops.settings_changed();
    return testing::internal::GetCapturedStderr();
  }
  void put(const std::string &name, const std::string &text) { write_file(dir.path + "/" + name, text); }
  // Presents one frame and returns the window's picture from a screenshot.
  Picture show(int shift = 0) {
    uint32_t *pixels = nullptr;
    int pitch = 0;
    // The backend lends the pixel memory for one frame. The pitch is in bytes, so rows are pitch /
    // 4 pixels apart, which need not equal the frame's width.
    ops.begin_frame(kFrameW, kFrameH, &pixels, &pitch);
    if (!pixels) return Picture{};
    for (int y = 0; y < kFrameH; y++)
      for (int x = 0; x < kFrameW; x++) pixels[(size_t)y * (pitch / 4) + x] = frame_pixel(x, y, shift);
    // The request must be in place before end_frame, which draws the window, reads it back and
    // writes the file.
    gl_output_request_screenshot();
    testing::internal::CaptureStdout();
    ops.end_frame();
    return screenshot(testing::internal::GetCapturedStdout());
  }
  // The screenshot a present wrote (said: what it printed), removed after.
  Picture screenshot(const std::string &said) {
    Picture p;
    DIR *d = opendir("screenshots");
    if (!d) return p;
    // Every BMP found must be one that the printed text names. The files are removed as they are
    // read, so the next call cannot pick up an old picture; with none found the result is empty.
    while (dirent *e = readdir(d)) {
      std::string name = e->d_name;
      if (name.size() < 4 || name.substr(name.size() - 4) != ".bmp") continue;
      std::string path = "screenshots/" + name;
      EXPECT_NE(said.find("Screenshot saved: " + path), std::string::npos) << said;
      p = read_bmp(read_file(path));
      remove(path.c_str());
    }
    closedir(d);
    return p;
  }
};
SDL_Window *GlLive::window;
VideoOps GlLive::ops;

// Counts pixels of pic that differ from want(x, y) by more than tolerance in
// any channel, and describes the first.
template <typename F>
int differences(const Picture &pic, F want, int tolerance, std::string *first) {
  // An empty picture has no pixels to differ and gives 0, so the callers' size assertions carry
  // weight. The text in first is written only when something differs.
  int n = 0;
  for (int y = 0; y < pic.height; y++)
    for (int x = 0; x < pic.width; x++) {
      uint32_t a = pic.at(x, y), b = want(x, y);
      bool same = true;
      // Compares blue, green and red one at a time at shifts 0, 8 and 16, because the difference
      // of the packed values would mix the channels.
      for (int s = 0; s < 24; s += 8) same = same && abs((int)((a >> s) & 0xFF) - (int)((b >> s) & 0xFF)) <= tolerance;
      // The second half both counts the pixel and asks whether it is the first; it runs only for a
      // differing pixel because of the short-circuit.
      if (!same && !n++) {
        char text[96];
        snprintf(text, sizeof text, "first at (%d, %d): %06x, expected %06x", x, y, a, b);
        *first = text;
      }
    }
  return n;
}

uint32_t invert(uint32_t c) { return ~c & 0xFFFFFF; }

// Both stages live in one source, which is compiled once with VERTEX and once with FRAGMENT
// defined. Alpha is set to 1 whatever the texture holds.
const char kPassThrough[] =
    "#version 330\n"
    "#if defined(VERTEX)\n"
    "in vec2 VertexCoord; in vec2 TexCoord; out vec2 tex; uniform mat4 MVPMatrix;\n"
    "void main() { gl_Position = MVPMatrix * vec4(VertexCoord, 0.0, 1.0); tex = TexCoord; }\n"
    "#elif defined(FRAGMENT)\n"
    "in vec2 tex; out vec4 FragColor; uniform sampler2D Texture;\n"
    "void main() { FragColor = vec4(texture(Texture, tex).rgb, 1.0); }\n"
    "#endif\n";

std::string fragment_shader(const std::string &pragmas, const std::string &uniforms, const std::string &body) {
  return "#version 330\n" + pragmas +
         "#if defined(VERTEX)\n"
         "in vec2 VertexCoord; in vec2 TexCoord; out vec2 tex; uniform mat4 MVPMatrix;\n"
         "void main() { gl_Position = MVPMatrix * vec4(VertexCoord, 0.0, 1.0); tex = TexCoord; }\n"
         "#elif defined(FRAGMENT)\n"
         "in vec2 tex; out vec4 FragColor; uniform sampler2D Texture;\n" +
         uniforms + "void main() { vec4 c = texture(Texture, tex); " + body + " }\n#endif\n";
}

TEST_F(GlLive, WithoutAPresetTheWindowIsTheFrameAtTwiceItsSize) {
  Picture a = show();
  // The size is asserted before the comparison, which would find no difference in an empty
  // picture.
  ASSERT_EQ(a.width, kWinW);
  ASSERT_EQ(a.height, kWinH);
  std::string first;
  EXPECT_EQ(differences(a, [](int x, int y) { return frame_pixel(x / 2, y / 2); }, 0, &first), 0) << first;
  // The second screenshot comes right after the first, while its flash is
  // still fading: the flash is drawn after the read-back, never into it.
  Picture b = show();
  EXPECT_EQ(differences(b, [](int x, int y) { return frame_pixel(x / 2, y / 2); }, 0, &first), 0) << first;
}

TEST_F(GlLive, AspectFitLeavesBlackBorders) {
  g_host_settings.IgnoreAspectRatio = 0;
  g_host_settings.DisplayAspect = 0;  // 4:3: 298.67 x 224 shown, 512 x 384 in 512 x 448
  Picture a = show();
  ASSERT_EQ(a.width, kWinW);
  // 512 wide at 4:3 is 384 high, leaving (448 - 384) / 2 = 32 rows above and below.
  GlRect r = gl_output_fit_rect(kFrameW, kFrameH, kWinW, kWinH, 0, false, false);
  ASSERT_EQ(r.y, 32);
  ASSERT_EQ(r.height, 384);
  EXPECT_EQ(a.at(kWinW / 2, r.y - 1), 0u) << "top border";
  EXPECT_EQ(a.at(kWinW / 2, r.y + r.height), 0u) << "bottom border";
  // This pixel is 0x000020, close to black but not equal to it, so a picture starting one row late
  // would be noticed.
  EXPECT_EQ(a.at(0, r.y), frame_pixel(0, 0)) << "the picture's first pixel";
}

TEST_F(GlLive, TwoPassPresetInvertsThenScalesByTwo) {
  put("invert.glsl", fragment_shader("", "", "FragColor = vec4(1.0 - c.rgb, 1.0);"));
  put("copy.glsl", kPassThrough);
  // The first pass stays at 256 x 224 and the second doubles it to the window's 512 x 448.
  // Filtering is off in both, so each colour must arrive exactly.
  put("two.glslp",
      "shaders = 2\n"
      "shader0 = invert.glsl\nscale_type0 = source\nscale0 = 1.0\nfilter_linear0 = false\n"
      "shader1 = copy.glsl\nscale_type1 = source\nscale1 = 2.0\nfilter_linear1 = false\n");
  std::string said = use_shader(dir.path + "/two.glslp");
  ASSERT_TRUE(gl_output_has_preset()) << said;
  Picture a = show();
  ASSERT_EQ(a.width, kWinW);
  std::string first;
  EXPECT_EQ(differences(a, [](int x, int y) { return invert(frame_pixel(x / 2, y / 2)); }, 0, &first), 0) << first;
}

TEST_F(GlLive, ViewportPassAtHalfSizeRendersHalfTheViewport) {
  // A first pass at half the viewport, read back by the last pass with
  // nearest filtering: every 2 x 2 block of the window is one pixel of it.
  put("copy.glsl", kPassThrough);
  // The scale type is written with a capital here, so the test also covers reading it without
  // regard to case.
  put("half.glslp",
      "shaders = 2\nshader0 = copy.glsl\nscale_type0 = Viewport\nscale0 = 0.5\nfilter_linear0 = false\n"
      "shader1 = copy.glsl\nfilter_linear1 = false\n");
  ASSERT_TRUE(use_shader(dir.path + "/half.glslp").empty() || gl_output_has_preset());
  ASSERT_TRUE(gl_output_has_preset());
  Picture a = show();
  ASSERT_EQ(a.width, kWinW);
  std::string first;
  // 512 x 448 at half is 256 x 224: the frame itself, shown at 2x.
  EXPECT_EQ(differences(a, [](int x, int y) { return frame_pixel(x / 2, y / 2); }, 0, &first), 0) << first;
}

TEST_F(GlLive, ParameterValuesFromThePresetChangeTheOutput) {
  put("gain.glsl", fragment_shader("#pragma parameter GAIN \"Gain\" 1.0 0.0 2.0 0.1\n",
                                   "#ifdef PARAMETER_UNIFORM\nuniform float GAIN;\n#else\n#define GAIN 1.0\n#endif\n",
                                   "FragColor = vec4(c.rgb * GAIN, 1.0);"));
  struct Case {
    const char *name, *lines;
    double gain;
  } cases[] = {
      {"the shader's initial value", "", 1.0},
      {"a value from the preset", "parameters = GAIN\nGAIN = 0.5\n", 0.5},
      {"a value past the maximum is held to it", "parameters = GAIN\nGAIN = 7\n", 2.0},
  };
  for (const Case &c : cases) {
    put("gain.glslp", std::string("shaders = 1\nshader0 = gain.glsl\nfilter_linear0 = false\nscale_type0 = viewport\n") +
                          c.lines);
    // The cases reuse one path, and an unchanged path is not loaded again, so the preset is
    // unloaded in between.
    use_shader("");
    std::string said = use_shader(dir.path + "/gain.glslp");
    ASSERT_TRUE(gl_output_has_preset()) << c.name << "\n" << said;
    Picture a = show();
    ASSERT_EQ(a.width, kWinW) << c.name;
    // Scales each channel on its own and holds it to 255: 0xC0 (192) becomes 96 at gain 0.5 and
    // 255 at gain 2.0. The comparison allows one step for rounding on the graphics side.
    auto want = [&c](int x, int y) {
      uint32_t p = frame_pixel(x / 2, y / 2), out = 0;
      for (int s = 0; s < 24; s += 8) {
        double v = ((p >> s) & 0xFF) * c.gain;
        out |= (uint32_t)(v > 255 ? 255 : v + 0.5) << s;
      }
      return out;
    };
    std::string first;
    EXPECT_EQ(differences(a, want, 1, &first), 0) << c.name << ": " << first;
  }
}

TEST_F(GlLive, PreviousFrameIsBoundOnceTheHistoryHasIt) {
  put("prev.glsl", fragment_shader("", "uniform sampler2D PrevTexture;\n",
                                   "FragColor = vec4(texture(PrevTexture, tex).rgb, 1.0);"));
  put("prev.glslp", "shaders = 1\nshader0 = prev.glsl\nfilter_linear0 = false\n");
  std::string said = use_shader(dir.path + "/prev.glslp");
  ASSERT_TRUE(gl_output_has_preset()) << said;
  // This picture is not looked at; it only puts a first frame into the history.
  show(0);
  // The shader samples nothing but PrevTexture, so each picture must carry the shift of the call
  // before: 0 here and 7 in the next.
  Picture b = show(7);  // shows the frame before it
  Picture c = show(9);
  std::string first;
  EXPECT_EQ(differences(b, [](int x, int y) { return frame_pixel(x / 2, y / 2, 0); }, 0, &first), 0) << first;
  EXPECT_EQ(differences(c, [](int x, int y) { return frame_pixel(x / 2, y / 2, 7); }, 0, &first), 0) << first;
}

TEST_F(GlLive, LookUpImagesOfAnyChannelCountAndRowLength) {
  // 3 x 2 images: RGB rows of 9 bytes and grey rows of 3, neither a multiple
  // of 4; each comes out as its own colours, nearest-filtered over the window.
  const uint8_t rgb[18] = {255, 0, 0, 0, 255, 0, 0, 0, 255, 10, 20, 30, 40, 50, 60, 70, 80, 90};
  const uint8_t grey[6] = {0, 100, 200, 50, 150, 250};
  struct Case {
    const char *name;
    int channels;
    const uint8_t *bytes;
  } cases[] = {{"RGB", 3, rgb}, {"grey", 1, grey}};
  // The uniform has the name that the preset lists under textures, which is how the image reaches
  // the shader.
  put("lut.glsl", fragment_shader("", "uniform sampler2D lut;\n", "FragColor = vec4(texture(lut, tex).rgb, 1.0);"));
  for (const Case &c : cases) {
    std::string image = dir.path + "/lut.png";
    // The last argument is the row length in bytes, 9 for RGB and 3 for grey, with no padding.
    ASSERT_TRUE(stbi_write_png(image.c_str(), 3, 2, c.channels, c.bytes, 3 * c.channels)) << c.name;
    put("lut.glslp", "shaders = 1\nshader0 = lut.glsl\ntextures = lut\nlut = lut.png\nlut_linear = false\n");
    use_shader("");
    std::string said = use_shader(dir.path + "/lut.glslp");
    ASSERT_TRUE(gl_output_has_preset()) << c.name << "\n" << said;
    // A loader that merely warned about the image would still leave a preset, so silence is
    // required too.
    EXPECT_EQ(said, "") << c.name;
    Picture a = show();
    ASSERT_EQ(a.width, kWinW) << c.name;
    auto want = [&c](int x, int y) {
      // Finds the image cell under the pixel's centre in whole numbers. For columns, x = 170 gives
      // 341 * 3 / 1024 = 0 and x = 171 gives 343 * 3 / 1024 = 1; for rows the step lies between y
      // = 223 and y = 224.
      int col = (2 * x + 1) * 3 / (2 * kWinW), row = (2 * y + 1) * 2 / (2 * kWinH);
      const uint8_t *p = c.bytes + (row * 3 + col) * c.channels;
      // A grey value fills all three channels: 100 becomes 0x646464.
      return c.channels == 3 ? (uint32_t)p[0] << 16 | (uint32_t)p[1] << 8 | p[2] : (uint32_t)p[0] * 0x010101u;
    };
    // Pixels at the column and row edges may round either way.
    int off = 0;
    for (int y = 0; y < kWinH; y++)
      for (int x = 0; x < kWinW; x++) {
        // Leaves out the columns next to a cell boundary, such as 170 and 171, and the two rows
        // either side of the middle.
        bool edge = (x * 3) % kWinW > kWinW - 3 || (x * 3) % kWinW < 3 || y == kWinH / 2 || y == kWinH / 2 - 1;
        // Counts each wrong pixel but reports only the first, so a bad image does not flood the
        // log.
        if (!edge && a.at(x, y) != want(x, y) && !off++)
          ADD_FAILURE() << c.name << ": first difference at (" << x << ", " << y << "): " << std::hex << a.at(x, y)
                        << ", expected " << want(x, y);
      }
    EXPECT_EQ(off, 0) << c.name;
  }
}

TEST_F(GlLive, FloatAndSrgbFramebuffersKeepThePicture) {
  put("copy.glsl", kPassThrough);
  // Eight-bit and float targets must return the values unchanged. The sRGB target encodes on
  // writing and decodes on reading, which may cost one step per channel.
  struct Case {
    const char *name, *line;
    int tolerance;
  } cases[] = {{"8-bit", "", 0}, {"float", "float_framebuffer0 = true\n", 0}, {"sRGB", "srgb_framebuffer0 = true\n", 1}};
  for (const Case &c : cases) {
    put("fb.glslp", std::string("shaders = 2\nshader0 = copy.glsl\nfilter_linear0 = false\n") + c.line +
                        "shader1 = copy.glsl\nfilter_linear1 = false\n");
    use_shader("");
    std::string said = use_shader(dir.path + "/fb.glslp");
    ASSERT_TRUE(gl_output_has_preset()) << c.name << "\n" << said;
    Picture a = show();
    ASSERT_EQ(a.width, kWinW) << c.name;
    std::string first;
    EXPECT_EQ(differences(a, [](int x, int y) { return frame_pixel(x / 2, y / 2); }, c.tolerance, &first), 0)
        << c.name << ": " << first;
  }
}

TEST_F(GlLive, FrameCountFollowsItsModulo) {
  // Dividing by 255 makes the red byte of the output equal to the count itself, so shifting a
  // pixel right by 16 reads it back.
  put("count.glsl", fragment_shader("", "uniform float FrameCount;\n", "FragColor = vec4(FrameCount / 255.0, 0.0, 0.0, 1.0);"));
  put("count.glslp", "shaders = 1\nshader0 = count.glsl\nframe_count_mod0 = 3\n");
  std::string said = use_shader(dir.path + "/count.glslp");
  ASSERT_TRUE(gl_output_has_preset()) << said;
  std::string seen;
  // The count starts at 0 with the first frame after loading and wraps at 3, so five frames read
  // 0, 1, 2, 0, 1.
  for (int i = 0; i < 5; i++) seen += std::to_string(show().at(10, 10) >> 16);
  EXPECT_EQ(seen, "01201");
}

TEST_F(GlLive, BrokenPresetsFallBackToPlainOutputWithTheirMessage) {
  put("copy.glsl", kPassThrough);
  put("bad.glsl", fragment_shader("", "", "FragColor = this_is_not_glsl;"));
  // The file includes itself from its second line, which is the line number the expected message
  // carries.
  put("loop.glsl", "#version 330\n#include loop.glsl\n");
  // A null preset means that the file is removed, so loading meets a missing one. The messages are
  // matched as parts of the output, since the loader may print more around them.
  struct Case {
    const char *name, *preset, *says;
  } cases[] = {
      {"a missing preset", nullptr, "Unable to read file"},
      {"a shader that does not compile", "shaders = 1\nshader0 = bad.glsl\n",
       "Error compiling fragment shader in file 'bad.glsl'"},
      {"a missing pass source", "shaders = 2\nshader0 = copy.glsl\nshader1 = gone.glsl\n",
       "Couldn't read shader in file 'gone.glsl'"},
      {"a pass without a source", "shaders = 2\nshader0 = copy.glsl\n", "shader1 attribute missing"},
      {"an include loop", "shaders = 1\nshader0 = loop.glsl\n", "loop.glsl:2: #include loop"},
      {"a pass count out of range", "shaders = 40\n", "test.glslp:1: 'shaders' must be 1 to 20"},
      {"a scale out of range", "shaders = 1\nshader0 = copy.glsl\nscale0 = 0\n", "test.glslp:3: scale0 must be"},
  };
  for (const Case &c : cases) {
    if (c.preset) put("test.glslp", c.preset);
    else remove((dir.path + "/test.glslp").c_str());
    // The path is the same for each case, so the setting has to change before the next load is
    // attempted.
    use_shader("");
    std::string said = use_shader(dir.path + "/test.glslp");
    EXPECT_FALSE(gl_output_has_preset()) << c.name;
    EXPECT_NE(said.find(c.says), std::string::npos) << c.name << "\n" << said;
    EXPECT_NE(said.find("not loaded; drawing without it"), std::string::npos) << c.name << "\n" << said;
    // Drawing must go on after a failed load, with the same picture as if no preset had been
    // named.
    Picture a = show();
    std::string first;
    EXPECT_EQ(differences(a, [](int x, int y) { return frame_pixel(x / 2, y / 2); }, 0, &first), 0)
        << c.name << ": " << first;
  }
}

TEST_F(GlLive, ShippedPresetsLoad) {
  // The last name is a shader rather than a preset: a bare .glsl file can be loaded as well.
  for (const char *name : {"sharp-pixel.glslp", "crt-soft.glslp", "sharp-pixel.glsl"}) {
    std::string said = use_shader(std::string(TOLVANE_SOURCE_DIR) + "/assets/shaders/" + name);
    EXPECT_TRUE(gl_output_has_preset()) << name << "\n" << said;
    EXPECT_EQ(said.find("Error"), std::string::npos) << name << "\n" << said;
    Picture a = show();
    // Only the size is checked, as these shaders change the colours on purpose.
    EXPECT_EQ(a.width, kWinW) << name;
    use_shader("");
  }
}

TEST_F(GlLive, ShaderSettingReloadsOnlyWhenItChanges) {
  put("copy.glsl", kPassThrough);
  put("one.glslp", "shaders = 1\nshader0 = copy.glsl\n");
  use_shader(dir.path + "/one.glslp");
  ASSERT_TRUE(gl_output_has_preset());
  // The same path again: the file is gone, but nothing is reloaded.
  remove((dir.path + "/one.glslp").c_str());
  std::string said = use_shader(dir.path + "/one.glslp");
  EXPECT_TRUE(gl_output_has_preset()) << said;
  // A second load would have failed on the removed file and printed a message, so silence shows
  // that none was tried.
  EXPECT_EQ(said, "");
  use_shader("");
  EXPECT_FALSE(gl_output_has_preset()) << "an empty Shader frees the preset";
}

TEST_F(GlLive, ScreenshotHotkeyWritesTheWindow) {
  // The hotkey acts according to the output method, so this backend's is selected for the call and
  // the present, and the setting goes back to 0 afterwards.
  g_host_settings.OutputMethod = 2;
  // Nothing is written yet; the file appears when the next frame is presented.
  hotkey_screenshot();
  uint32_t *pixels = nullptr;
  int pitch = 0;
  ops.begin_frame(kFrameW, kFrameH, &pixels, &pitch);
  ASSERT_NE(pixels, nullptr);
  // A single flat colour is enough, since only the file's presence, size and one pixel are
  // checked.
  for (int i = 0; i < kFrameW * kFrameH; i++) pixels[i] = 0x00336699;
  testing::internal::CaptureStdout();
  ops.end_frame();
  std::string said = testing::internal::GetCapturedStdout();
  g_host_settings.OutputMethod = 0;
  EXPECT_NE(said.find("Screenshot saved: screenshots/screenshot_"), std::string::npos) << said;
  // Two more screenshots at once (the hotkey would wait half a second): the
  // same second's name is taken, and both files are kept.
  for (int i = 0; i < 2; i++) {
    gl_output_request_screenshot();
    ops.begin_frame(kFrameW, kFrameH, &pixels, &pitch);
    ASSERT_NE(pixels, nullptr);
    for (int k = 0; k < kFrameW * kFrameH; k++) pixels[k] = 0x00336699;
    testing::internal::CaptureStdout();
    ops.end_frame();
    said += testing::internal::GetCapturedStdout();
  }
  // The first and the last match lie at different places only if more than one file was reported.
  EXPECT_NE(said.find(".bmp\n"), said.rfind(".bmp\n")) << said;
  int files = 0;
  DIR *d = opendir("screenshots");
  ASSERT_NE(d, nullptr);
  while (dirent *e = readdir(d)) {
    std::string name = e->d_name;
    if (name.size() > 4 && name.substr(name.size() - 4) == ".bmp") {
      files++;
      Picture p = read_bmp(read_file("screenshots/" + name));
      ASSERT_EQ(p.width, kWinW) << name;
      EXPECT_EQ(p.at(kWinW / 2, kWinH / 2), 0x336699u) << name;
    }
  }
  closedir(d);
  // One from the hotkey and two from the loop; a reused name would have overwritten a file and
  // left fewer.
  EXPECT_EQ(files, 3);
}

TEST_F(GlLive, DimmedPauseDarkensTheLastPictureWithAndWithoutAPreset) {
  put("copy.glsl", kPassThrough);
  put("one.glslp", "shaders = 1\nshader0 = copy.glsl\nfilter_linear0 = false\n");
  static HostContext ctx;
  host_context_init(&ctx);
  for (const std::string preset : {"", "one.glslp"}) {
    // The preset must be settled before the frame is shown, since the pause draws that last frame
    // again through the same path.
    use_shader(preset.empty() ? "" : dir.path + "/" + preset);
    ASSERT_EQ(gl_output_has_preset(), !preset.empty());
    Picture shown = show(5);
    ASSERT_EQ(shown.width, kWinW) << preset;
    // P: the paused picture is the last frame under black at alpha 0x9F,
    // drawn at once, with no frame run in between.
    ctx.paused = false;
    // Asked for before the hotkey, because the hotkey itself presents the dimmed picture and so
    // writes the screenshot.
    gl_output_request_screenshot();
    testing::internal::CaptureStdout();
    hotkey_dispatch(&ctx, kCmdPauseDimmed, true);
    Picture dimmed = screenshot(testing::internal::GetCapturedStdout());
    EXPECT_TRUE(ctx.paused);
    ASSERT_EQ(dimmed.width, kWinW) << preset;
    // Black at alpha 0x9F (159) leaves 96 / 255 of each channel: 0xC0 (192) becomes 72. A
    // difference of 2 is allowed, as this truncates and the blending may round.
    auto want = [](int x, int y) {
      uint32_t p = frame_pixel(x / 2, y / 2, 5), out = 0;
      for (int s = 0; s < 24; s += 8) out |= (((p >> s) & 0xFF) * (255 - 0x9F) / 255) << s;
      return out;
    };
    std::string first;
    EXPECT_EQ(differences(dimmed, want, 2, &first), 0) << "preset '" << preset << "': " << first;
    // The same command a second time resumes, which also leaves the context unpaused for the next
    // preset.
    hotkey_dispatch(&ctx, kCmdPauseDimmed, true);
    EXPECT_FALSE(ctx.paused);
    // The next frame is drawn as it is.
    Picture next = show(5);
    EXPECT_EQ(differences(next, [](int x, int y) { return frame_pixel(x / 2, y / 2, 5); }, 0, &first), 0)
        << "preset '" << preset << "': " << first;
  }
}

}  // namespace
