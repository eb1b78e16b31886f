// The launcher window's pages laid out in a real window: SDL, OpenGL 3.3 and
// Dear ImGui under a fresh X server (Xvfb, Mesa llvmpipe), drawn as the
// window draws them at its smallest size and at 1280 x 720, read back and
// written as PNG files (into the test's folder, or the folder named by
// LAUNCHER_LAYOUT_SHOTS for a person to look at). The checks are those a
// player would make of the pictures: no line runs past the page, the pad
// column of the Controls page has the room its words need.
#include <SDL3/SDL.h>
#include <SDL3/SDL_opengl.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_impl_opengl3.h>
#include <imgui_impl_sdl3.h>
#include <imgui_internal.h>
#include <stb_image_write.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "exec/title.h"
#include "host/platform/host_util.h"
#include "host/program/launcher/launcher_window.h"
#include "host/program/launcher/launcher_window_ui.h"
#include "host/settings/config.h"
#include "tests/host/host_test_util.h"
#include "tests/support/child_env.h"

namespace {

bool live() { return getenv("TOLVANE_LAYOUT_LIVE") != nullptr; }

// The live tests, run again in this program under a fresh X server.
TEST(LauncherLayout, LiveTestsUnderXvfb) {
  if (live()) GTEST_SKIP() << "already under Xvfb";
  if (system("command -v xvfb-run >/dev/null 2>&1") != 0) GTEST_SKIP() << "xvfb-run is not installed (Debian xvfb)";
  TempDir dir;
  std::string log = dir.path + "/live.txt";
  const char *keep = getenv("LAUNCHER_LAYOUT_SHOTS");
  std::string cmd = "cd '" + dir.path + "' && " + child_env_clean_command() +
                    "TOLVANE_LAYOUT_LIVE=1 SDL_VIDEODRIVER=x11 SDL_VIDEO_DRIVER=x11 LIBGL_ALWAYS_SOFTWARE=1 " +
                    (keep ? "LAUNCHER_LAYOUT_SHOTS='" + std::string(keep) + "' " : std::string()) +
                    "ASAN_OPTIONS=detect_leaks=0 xvfb-run -a -n " + child_xvfb_first_display() + " -s '-screen 0 1400x900x24 -noreset' '" + child_self_path() +
                    "' --gtest_filter='LauncherLayoutLive.*' > '" + log + "' 2>&1";
  int rc = system(cmd.c_str());
  std::string text = read_file(log);
  ASSERT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 0) << text;
  EXPECT_TRUE(child_gtest_passed_some(text)) << "no live test ran\n" << text;
  EXPECT_EQ(text.find("[  SKIPPED ]"), std::string::npos) << "a live test skipped\n" << text;
}

class LauncherLayoutLive : public testing::Test {
 protected:
  TempDir dir;
  CwdGuard cwd;
  SDL_Window *window_ = nullptr;
  SDL_GLContext gl_ = nullptr;
  ImGuiContext *ctx_ = nullptr;
  Window w_ = {};
  int width_ = 0, height_ = 0;
  std::vector<unsigned char> rgb_;

  void SetUp() override {
    if (!live()) GTEST_SKIP() << "runs under Xvfb through LauncherLayout.LiveTestsUnderXvfb";
    ASSERT_EQ(chdir(dir.path.c_str()), 0);
    g_host_frame_width = 256;
    ASSERT_TRUE(SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMEPAD)) << SDL_GetError();
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  }
  void TearDown() override { close(); SDL_Quit(); }

  // Opens the window at width x height with the window's state as a run
  // with this config.ini starts it.
  void open(int width, int height, const std::string &config) {
    close();
    write_file("config.ini", config);
    testing::internal::CaptureStderr();
    read_config(nullptr);
    testing::internal::GetCapturedStderr();
    width_ = width, height_ = height;
    window_ = SDL_CreateWindow("Hollowmere \xE2\x80\x94 Launcher", width, height, SDL_WINDOW_OPENGL);
    ASSERT_NE(window_, nullptr) << SDL_GetError();
    gl_ = SDL_GL_CreateContext(window_);
    ASSERT_NE(gl_, nullptr) << SDL_GetError();
    SDL_GL_MakeCurrent(window_, gl_);
    ctx_ = ImGui::CreateContext();
    ImGui::GetIO().IniFilename = nullptr;
    ImGui::GetIO().LogFilename = nullptr;
    w_ = Window{};
    w_.window = window_;
    w_.gl = gl_;
    w_.action = -1;
    w_.refresh_hz = 60;
    w_.s = height / 1080.0f;
    if (w_.s < 0.8f) w_.s = 0.8f;
    if (w_.s > 2.5f) w_.s = 2.5f;
    LauncherGame game = {};
    game.display_name = "Hollowmere";
    launcher_window_init(&w_.st, nullptr, &game, "Hollowmere Launcher", nullptr);
    w_.row = launcher_catalog_find("Hollowmere");
    w_.title = "Hollowmere";
    load_fonts(w_);
    apply_theme(w_.s);
    ASSERT_TRUE(ImGui_ImplSDL3_InitForOpenGL(window_, gl_));
    ASSERT_TRUE(ImGui_ImplOpenGL3_Init("#version 330"));
  }
  void close() {
    if (ctx_) {
      ImGui_ImplOpenGL3_Shutdown();
      ImGui_ImplSDL3_Shutdown();
      ImGui::DestroyContext(ctx_);
      ctx_ = nullptr;
    }
    if (gl_) SDL_GL_DestroyContext(gl_);
    if (window_) SDL_DestroyWindow(window_);
    gl_ = nullptr;
    window_ = nullptr;
  }

  // Draws the page as the window does for a few frames (the layout settles
  // over two) and reads the last one back.
  void draw(int page) {
    w_.st.page = page;
    for (int i = 0; i < 4; i++) {
      SDL_Event e;
      while (SDL_PollEvent(&e)) ImGui_ImplSDL3_ProcessEvent(&e);
      ImGui_ImplOpenGL3_NewFrame();
      ImGui_ImplSDL3_NewFrame();
      ImGui::NewFrame();
      ImGui::PushFont(w_.fonts.regular, 19 * w_.s);
      draw_frame(w_);
      ImGui::PopFont();
      ImGui::Render();
      glViewport(0, 0, width_, height_);
      glClearColor(kBackground.x, kBackground.y, kBackground.z, 1.0f);
      glClear(GL_COLOR_BUFFER_BIT);
      ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
      if (i == 3) {
        rgb_.assign((size_t)width_ * height_ * 3, 0);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, width_, height_, GL_RGB, GL_UNSIGNED_BYTE, rgb_.data());
      }
      SDL_GL_SwapWindow(window_);
    }
  }
  // The picture read back as a PNG (top row first) in the test's folder and,
  // when LAUNCHER_LAYOUT_SHOTS names one, there too.
  void shot(const std::string &name) {
    std::vector<unsigned char> top(rgb_.size());
    size_t row = (size_t)width_ * 3;
    for (int y = 0; y < height_; y++) memcpy(&top[(size_t)y * row], &rgb_[(size_t)(height_ - 1 - y) * row], row);
    std::string file = name + ".png";
    EXPECT_NE(stbi_write_png(file.c_str(), width_, height_, 3, top.data(), (int)row), 0) << file;
    if (const char *keep = getenv("LAUNCHER_LAYOUT_SHOTS"))
      stbi_write_png((std::string(keep) + "/" + file).c_str(), width_, height_, 3, top.data(), (int)row);
  }
  // The table of the Controls page, as the last frame laid it out.
  const ImGuiTable *controls_table() const {
    ImGuiContext &g = *GImGui;
    for (int i = 0; i < g.Tables.GetMapSize(); i++)
      if (const ImGuiTable *t = g.Tables.TryGetMapData(i))
        if (t->ColumnsCount == 3 && t->LastFrameActive == g.FrameCount) return t;
    return nullptr;
  }
};

constexpr struct {
  int width, height;
} kSizes[] = {{kLauncherMinWidth, kLauncherMinHeight}, {1280, 720}};

// Every page, without a ROM and with config.ini lines to check: the top
// notice, the Play page's notices and every page's lines stay inside the
// right column, wrapped where they are long.
TEST_F(LauncherLayoutLive, NoLineRunsPastThePage) {
  for (auto size : kSizes) {
    open(size.width, size.height, "[Graphics]\nWindowScale = abc\nVSync = maybe\n[KeyMap]\nTurbo = Bogus\n");
    for (int page = 0; page < 4; page++) {
      draw(page);
      char name[64];
      snprintf(name, sizeof name, "page%d_%dx%d", page, size.width, size.height);
      shot(name);
      // Each of the window's panels: the furthest its items reached, against
      // the edge it clips them at.
      int panels = 0;
      for (ImGuiWindow *win : GImGui->Windows) {
        if (!strstr(win->Name, "##launcher") || !win->WasActive) continue;
        panels++;
        EXPECT_LE(win->DC.CursorMaxPos.x, win->InnerClipRect.Max.x + 1)
            << name << ": " << win->Name << " has an item past its edge by "
            << win->DC.CursorMaxPos.x - win->InnerClipRect.Max.x << " pixels";
        EXPECT_LE(win->InnerClipRect.Max.x, (float)size.width) << name << ": " << win->Name;
      }
      EXPECT_GE(panels, 3) << name;
    }
  }
}

// The Controls page: the pad column gets room for its longest words on one
// line ("B (derecha) / Círculo / stick izquierdo" wraps once at most), and
// no column is narrower than a third of the widest.
TEST_F(LauncherLayoutLive, ControlsPadColumnHasRoom) {
  for (auto size : kSizes) {
    open(size.width, size.height, "");
    draw(2);
    char name[64];
    snprintf(name, sizeof name, "controls_%dx%d", size.width, size.height);
    shot(name);
    const ImGuiTable *t = controls_table();
    ASSERT_NE(t, nullptr) << name;
    float widths[3];
    for (int c = 0; c < 3; c++) widths[c] = t->Columns[c].WidthGiven;
    float widest = std::max(widths[0], std::max(widths[1], widths[2]));
    for (int c = 0; c < 3; c++) EXPECT_GE(widths[c] * 3, widest) << name << ": column " << c << " is cramped";
    // The longest pad entry, a button and the stick, in two lines at most.
    float need = ImGui::CalcTextSize("B (derecha) / Círculo").x;
    EXPECT_GE(widths[2], need) << name << ": the pad column cuts a button's name";
  }
}

}  // namespace
