// The second half's panels in a real window: SDL, OpenGL 3.3 and Dear
// ImGui's own backends under a fresh X server (Xvfb, Mesa llvmpipe). The
// panels are drawn for a few frames, a click goes through SDL's event queue,
// and the picture read back must show them.
#include <gtest/gtest.h>
#include <SDL3/SDL.h>
#include <SDL3/SDL_opengl.h>
#include <imgui.h>
#include <imgui_impl_opengl3.h>
#include <imgui_impl_sdl3.h>
#include <imgui_internal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "launcher/model/cvn_state.h"
#include "launcher/pages/cvn_pages.h"
#include "launcher/pages/cvn_password.h"
#include "launcher/pages/cvn_shader_panel.h"
#include "launcher/pages/cvn_widgets.h"
#include "launcher/pages/imgui_hooks/item_hooks.h"
#include "tests/launcher/launcher_fixture.h"
#include "tests/launcher/page_driver.h"
#include "tests/support/child_env.h"

using namespace launcher_test;

namespace {

// The variable is set only on the command line of the child process, so it tells the two runs of
// this program apart.
bool live() { return getenv("TOLVANE_PAGES2_LIVE") != nullptr; }

class Pages2Window : public LauncherDir {};

// The live tests, run again in this program under a fresh X server.
TEST_F(Pages2Window, LiveTestsUnderXvfb) {
  // Keeps a child from starting a child of its own if this test is ever run there.
  if (live()) GTEST_SKIP() << "already under Xvfb";
  if (system("command -v xvfb-run >/dev/null 2>&1") != 0) GTEST_SKIP() << "xvfb-run is not installed (Debian xvfb)";
  std::string log = path("live.txt");
  // The child runs in the test's own directory, draws with software OpenGL and logs to live.txt.
  // The -a option lets xvfb-run try further display numbers when the first is taken. Leak
  // detection is off there, so leaks do not turn its exit status into a failure.
  std::string cmd = "cd '" + dir_.string() +
                    "' && " + child_env_clean_command() + "TOLVANE_PAGES2_LIVE=1 SDL_VIDEODRIVER=x11 LIBGL_ALWAYS_SOFTWARE=1 "
                    "ASAN_OPTIONS=detect_leaks=0 xvfb-run -a -n " + child_xvfb_first_display() + " -s '-screen 0 1024x768x24 -noreset' '" +
                    child_self_path() + "' --gtest_filter='Pages2Live.*' > '" + log + "' 2>&1";
  // system() returns a wait status, not an exit code, hence the two macros below. On failure the
  // child's whole output becomes the message.
  int rc = system(cmd.c_str());
  std::string text = read_text(log);
  ASSERT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 0) << text;
  // A zero exit status is not enough: a filter that matches nothing and a test that skips itself
  // both end with success. This check and the next rule out both.
  EXPECT_TRUE(child_gtest_passed_some(text)) << "no live test ran\n" << text;
  EXPECT_EQ(text.find("[  SKIPPED ]"), std::string::npos) << "a live test skipped\n" << text;
}

class Pages2Live : public LauncherDir {
 protected:
  void SetUp() override {
    LauncherDir::SetUp();
    // The skip leaves SetUp at once, but TearDown still runs. The window, GL and ImGui pointers
    // are then null, and TearDown tests them for that reason.
    if (!live()) GTEST_SKIP() << "runs under Xvfb through Pages2Window.LiveTestsUnderXvfb";
    ASSERT_TRUE(SDL_Init(SDL_INIT_VIDEO)) << SDL_GetError();
    // SDL reads these attributes when it creates the window and the context, so they have to come
    // first.
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    window_ = SDL_CreateWindow("launcher pages", kW, kH, SDL_WINDOW_OPENGL);
    ASSERT_NE(window_, nullptr) << SDL_GetError();
    gl_ = SDL_GL_CreateContext(window_);
    ASSERT_NE(gl_, nullptr) << SDL_GetError();
    SDL_GL_MakeCurrent(window_, gl_);
    ctx_ = ImGui::CreateContext();
    // Without file names ImGui writes neither its settings nor its log to disk.
    ImGui::GetIO().IniFilename = nullptr;
    ImGui::GetIO().LogFilename = nullptr;
    ASSERT_TRUE(ImGui_ImplSDL3_InitForOpenGL(window_, gl_));
    ASSERT_TRUE(ImGui_ImplOpenGL3_Init("#version 330"));
    // A global pointer for code that is not handed a style; TearDown sets it back to null.
    cvn_current_style = &page_driver::test_style;
  }
  void TearDown() override {
    // Taken down in reverse order: the renderer backend needs both the ImGui and the GL context
    // while it frees its objects, so these go later, and SDL itself goes last.
    if (ctx_) {
      ImGui_ImplOpenGL3_Shutdown();
      ImGui_ImplSDL3_Shutdown();
      ImGui::DestroyContext(ctx_);
    }
    cvn_current_style = nullptr;
    if (gl_) SDL_GL_DestroyContext(gl_);
    if (window_) SDL_DestroyWindow(window_);
    SDL_Quit();
    LauncherDir::TearDown();
  }
  // One frame: SDL's events to ImGui, the body in a window covering the
  // client area, drawn and presented; the picture read back.
  void frame(const std::function<void()> &body) {
    SDL_Event e;
    while (SDL_PollEvent(&e)) ImGui_ImplSDL3_ProcessEvent(&e);
    // Both backends go before ImGui::NewFrame, which uses the display size, the time and the input
    // they provide.
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplSDL3_NewFrame();
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
    ImGui::Begin("launcher", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
    body();
    ImGui::End();
    ImGui::Render();
    glViewport(0, 0, kW, kH);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    // One 32-bit value for each pixel, matching the four bytes that glReadPixels writes.
    pixels_.assign((size_t)kW * kH, 0);
    // Read before the swap, because the content of the back buffer is undefined after it.
    glReadPixels(0, 0, kW, kH, GL_RGBA, GL_UNSIGNED_BYTE, pixels_.data());
    SDL_GL_SwapWindow(window_);
  }
  // Pixels of the read-back picture (rows bottom first) that are not black.
  int lit(int x0, int y0, int x1, int y1) const {
    // OpenGL delivers the bottom row first, so the row is flipped: y 0 at the top is row 599 in
    // the buffer. The mask drops the alpha byte, which the clear colour sets even where the
    // picture is black. The right and lower limits are not counted, and the area must lie inside
    // the window.
    int n = 0;
    for (int y = y0; y < y1; y++)
      for (int x = x0; x < x1; x++)
        if ((pixels_[(size_t)(kH - 1 - y) * kW + x] & 0xFFFFFF) != 0) n++;
    return n;
  }
  // Moves the pointer and presses the button but does not let go. The caller draws a frame before
  // release_at, because an ImGui button reacts to the release by default and needs to have seen
  // the press first.
  void click_at(float x, float y) {
    SDL_Event e;
    SDL_zero(e);
    e.type = SDL_EVENT_MOUSE_MOTION;
    // The SDL backend looks up the window by this id and drops events that belong to none of its
    // own.
    e.motion.windowID = SDL_GetWindowID(window_);
    e.motion.x = x;
    e.motion.y = y;
    SDL_PushEvent(&e);
    SDL_zero(e);
    e.type = SDL_EVENT_MOUSE_BUTTON_DOWN;
    e.button.windowID = SDL_GetWindowID(window_);
    e.button.button = SDL_BUTTON_LEFT;
    e.button.down = true;
    e.button.clicks = 1;
    e.button.x = x;
    e.button.y = y;
    SDL_PushEvent(&e);
  }
  void release_at(float x, float y) {
    SDL_Event e;
    SDL_zero(e);
    // SDL_zero has left button.down false, which suits a release.
    e.type = SDL_EVENT_MOUSE_BUTTON_UP;
    e.button.windowID = SDL_GetWindowID(window_);
    e.button.button = SDL_BUTTON_LEFT;
    e.button.x = x;
    e.button.y = y;
    SDL_PushEvent(&e);
  }
  static constexpr int kW = 800, kH = 600;
  SDL_Window *window_ = nullptr;
  SDL_GLContext gl_ = nullptr;
  ImGuiContext *ctx_ = nullptr;
  std::vector<uint32_t> pixels_;
};

// The seed is the id scope the item was made in. With it a test can work out which label an id
// belongs to.
struct Seen {
  ImGuiID id;
  ImRect bb;
  ImGuiID seed;
};
// Global because the hook that fills it is a function pointer without captures.
std::vector<Seen> g_seen;

TEST_F(Pages2Live, PanelsDrawAndAClickReachesTheSolarPage) {
  auto s = make_state("psx");
  s->has_solar_sensor = 1;
  s->has_battery_save = 1;
  s->custom_shader_supported = 1;
  s->bios_used = 1;
  s->rom_selected = 1;
  s->disc.disc_verdict = 1;
  std::string save = path("game.srm");
  write_text(save, "SAVE");
  s->battery_save_path = save.c_str();
  cvn_set_presets_dir(path("shaders").c_str());
  // Every item the frame adds, to find the button to click.
  ImItemHookSink sink;
  sink.user = nullptr;
  sink.item_add = [](void *, ImGuiID id, const ImRect &bb, ImGuiID seed) { g_seen.push_back({id, bb, seed}); };
  sink.item_info = nullptr;
  ctx_->TestEngine = &sink;
  ctx_->TestEngineHookItems = true;
  auto body = [&] {
    // Cleared on each frame, so the rectangles used below are those of the last frame drawn.
    g_seen.clear();
    cvn_solar_page(s.get(), &page_driver::test_style);
    ImGui::Separator();
    cvn_system_page(s.get(), &page_driver::test_style);
    ImGui::Separator();
    cvn_password_panel(s.get(), &page_driver::test_style);
    ImGui::Separator();
    cvn_shader_panel(s.get(), &page_driver::test_style);
    ImGui::Separator();
    cvn_disc_check_panel(s.get(), &page_driver::test_style, 400);
  };
  // ImGui may need more than one frame to settle its layout, so a few are drawn before anything is
  // measured.
  for (int i = 0; i < 3; i++) frame(body);
  EXPECT_GT(lit(0, 0, kW, kH / 2), 2000) << "the top half shows the pages";
  ImRect fixed;
  bool found = false;
  // An ImGui id is the hash of the label with its scope as seed. Hashing "Fixed" with each item's
  // own seed finds the button without knowing the scopes it sits in.
  for (const Seen &it : g_seen)
    if (ImHashStr("Fixed", 0, it.seed) == it.id) {
      fixed = it.bb;
      found = true;
    }
  ASSERT_TRUE(found);
  // Being reported to the hook does not prove that anything was painted, so the button's own area
  // is checked in the picture as well.
  EXPECT_GT(lit((int)fixed.Min.x, (int)fixed.Min.y, (int)fixed.Max.x, (int)fixed.Max.y), 100) << "the button is drawn";
  ImVec2 c = fixed.GetCenter();
  // Press and release fall into separate frames, and one more frame follows before the setting is
  // read.
  click_at(c.x, c.y);
  frame(body);
  release_at(c.x, c.y);
  frame(body);
  frame(body);
  EXPECT_EQ(s->settings.solar_fixed, 1) << "the click went through SDL to the page";
  // The sink is a local variable, so it is detached before the test ends; TearDown still uses the
  // context afterwards.
  ctx_->TestEngine = nullptr;
  ctx_->TestEngineHookItems = false;
  cvn_set_presets_dir(nullptr);
}

}  // namespace
