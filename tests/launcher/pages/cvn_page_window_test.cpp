// The pages in a real window: under a fresh X server (Xvfb) with SDL 3 and
// the OpenGL 3 backend, each group of pages is drawn, a screenshot is saved
// into the test's folder for a person to look at, and the labels are checked
// through ImGui's item queries.
#include <SDL3/SDL.h>
#include <SDL3/SDL_opengl.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_impl_opengl3.h>
#include <imgui_impl_sdl3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "launcher/model/cvn_state.h"
#include "launcher/pages/cvn_pages.h"
#include "tests/launcher/launcher_fixture.h"
#include "tests/launcher/page_driver.h"
#include "tests/support/child_env.h"

using launcher_test::LauncherDir;
using launcher_test::make_state;

namespace {

// The variable marks the child process that runs under Xvfb. Its presence is what counts; the
// value is not read.
bool live() { return getenv("TOLVANE_PAGES_LIVE") != nullptr; }

// A separate suite name keeps this launcher test out of the child's filter: "PageWindowLive.*"
// does not match "PageWindow.LiveTestsUnderXvfb", so the child cannot start another child.
class PageWindow : public LauncherDir {};

TEST_F(PageWindow, LiveTestsUnderXvfb) {
  if (live()) GTEST_SKIP() << "already under Xvfb";
  // A machine without xvfb-run skips the test instead of failing it.
  if (system("command -v xvfb-run >/dev/null 2>&1") != 0) GTEST_SKIP() << "xvfb-run is not installed (Debian xvfb)";
  std::string log = path("live.txt");
  // Runs this same test binary again with the live filter. The virtual screen of 1400x900 has room
  // for the 1280x800 window, OpenGL is rendered in software, and leak detection is off for the
  // child. Its output goes to a log that the checks below quote on failure.
  std::string cmd = "cd '" + dir_.string() + "' && " + child_env_clean_command() + "TOLVANE_PAGES_LIVE=1 TOLVANE_PAGES_SHOTS='" + dir_.string() +
                    "' SDL_VIDEODRIVER=x11 LIBGL_ALWAYS_SOFTWARE=1 "
                    "ASAN_OPTIONS=detect_leaks=0 xvfb-run -a -n " + child_xvfb_first_display() + " -s '-screen 0 1400x900x24 -noreset' '" + child_self_path() +
                    "' --gtest_filter='PageWindowLive.*' > '" + log + "' 2>&1";
  int rc = system(cmd.c_str());
  std::ifstream f(log);
  std::stringstream text;
  text << f.rdbuf();
  // The result of system is a wait status, so a normal exit is checked before the exit code is
  // read.
  ASSERT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 0) << text.str();
  // Exit code 0 is not enough: gtest also returns 0 when the filter matches nothing or when the
  // tests skip. The next two checks rule out both.
  EXPECT_TRUE(child_gtest_passed_some(text.str())) << "no live test ran\n" << text.str();
  EXPECT_EQ(text.str().find("[  SKIPPED ]"), std::string::npos) << "a live test skipped\n" << text.str();
  // The screenshots stay in this test's folder until it ends; a person who
  // wants to look at them names a folder to copy them to.
  const char *keep = getenv("TOLVANE_KEEP_PAGE_SHOTS");
  // These names must match the names in the live test's case table, since both sides build the
  // file name pages_<name>.ppm from them.
  for (const char *group : {"game", "settings", "controller"}) {
    std::string shot = path(std::string("pages_") + group + ".ppm");
    EXPECT_TRUE(launcher_test::exists(shot)) << shot;
    if (keep && keep[0]) {
      std::string to = std::string(keep) + "/pages_" + group + ".ppm";
      // Overwriting lets repeated runs use the same folder. The folder must already exist:
      // copy_file does not create it and throws on failure.
      std::filesystem::copy_file(shot, to, std::filesystem::copy_options::overwrite_existing);
      printf("screenshot kept: %s\n", to.c_str());
    }
  }
}

// Writes the window's pixels as a binary PPM, top row first.
bool save_ppm(const std::string &file, int w, int h) {
  std::vector<unsigned char> rgb((size_t)w * h * 3);
  // The default alignment of 4 pads each row. At a width of 1281, a row of 3843 bytes would take
  // 3844 and overrun the tightly sized buffer; an alignment of 1 keeps rows at w * 3.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, w, h, GL_RGB, GL_UNSIGNED_BYTE, rgb.data());
  FILE *out = fopen(file.c_str(), "wb");
  if (!out) return false;
  fprintf(out, "P6\n%d %d\n255\n", w, h);
  // OpenGL returns the bottom row first and PPM wants the top row first, so the rows are written
  // from last to first.
  for (int y = h - 1; y >= 0; y--) fwrite(rgb.data() + (size_t)y * w * 3, 1, (size_t)w * 3, out);
  // Buffered data may reach the disk as late as fclose, so its result decides whether the write
  // succeeded.
  return fclose(out) == 0;
}

class PageWindowLive : public LauncherDir {
 protected:
  void SetUp() override {
    LauncherDir::SetUp();
    if (!live()) GTEST_SKIP() << "runs under Xvfb only";
  }
};

TEST_F(PageWindowLive, EachGroupDrawsItsLabels) {
  ASSERT_TRUE(SDL_Init(SDL_INIT_VIDEO)) << SDL_GetError();
  const int w = 1280, h = 800;
  // The context attributes must be set before the window and the context are created. They ask for
  // 3.3 core, which the "#version 330" shaders below rely on.
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_Window *window = SDL_CreateWindow("launcher pages", w, h, SDL_WINDOW_OPENGL);
  ASSERT_NE(window, nullptr) << SDL_GetError();
  SDL_GLContext gl = SDL_GL_CreateContext(window);
  ASSERT_NE(gl, nullptr) << SDL_GetError();
  SDL_GL_MakeCurrent(window, gl);
  {
    page_driver::PageDriver d(
        [] {
          // Both backends must begin their frame before ImGui begins its own.
          ImGui_ImplOpenGL3_NewFrame();
          ImGui_ImplSDL3_NewFrame();
        },
        [&] {
          glViewport(0, 0, w, h);
          glClearColor(0.08f, 0.09f, 0.11f, 1);
          glClear(GL_COLOR_BUFFER_BIT);
          // This draws into the back buffer without swapping, so the pixels can still be read
          // after draw_view returns.
          ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
        },
        (float)w, (float)h);
    // The backends keep their data in the current ImGui context, so they start after the driver
    // exists and shut down before the block ends it.
    ASSERT_TRUE(ImGui_ImplSDL3_InitForOpenGL(window, gl));
    ASSERT_TRUE(ImGui_ImplOpenGL3_Init("#version 330"));
    struct Case {
      const char *name;
      int view;
      std::vector<const char *> labels;
    } cases[] = {
        {"game", 0, {"game", "Browse For ROM", "PLAYER 1", "Configure", "##src"}},
        {"settings", 1, {"disp", "DISPLAY", "##fullscreen", "AUDIO", "HOTKEYS"}},
        {"controller", 2, {"cfg_src", "CONTROLLER - PLAYER 1", "##dz", "cfg_binds", "Auto Map All"}},
    };
    for (const Case &c : cases) {
      auto s = make_state("snes");
      s->view = c.view;
      s->max_players = 2;
      s->settings.window_scale = 2;
      s->settings.volume = 80;
      // ImGui sizes some things from the previous frame, so the layout gets a few frames before
      // the screenshot.
      for (int f = 0; f < 3; f++) d.draw_view(s.get());
      // Into the folder of the test that started this run, so it survives this test.
      const char *shots = getenv("TOLVANE_PAGES_SHOTS");
      std::string shot = (shots ? std::string(shots) : dir_.string()) + "/pages_" + c.name + ".ppm";
      // Must come before the swap, after which the contents of the back buffer are undefined.
      ASSERT_TRUE(save_ppm(shot, w, h)) << shot;
      printf("screenshot: %s\n", shot.c_str());
      SDL_GL_SwapWindow(window);
      for (const char *label : c.labels)
        EXPECT_TRUE(d.item(label) || d.text(label)) << c.name << ": missing " << label;
      // Something was drawn beyond the clear colour.
      std::ifstream f(shot, std::ios::binary);
      std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
      size_t lit = 0;
      // Skips the header by counting back from the end of the file. The clear colour is about 20,
      // 23, 28 in bytes, so bytes above 100 come from drawn content; a white pixel adds 3 to the
      // count.
      for (size_t i = bytes.size() - (size_t)w * h * 3; i < bytes.size(); i++) lit += (unsigned char)bytes[i] > 100;
      EXPECT_GT(lit, 1000u) << c.name << ": the screenshot is blank";
    }
    // The renderer backend frees its OpenGL objects here, so this must happen while the GL context
    // still exists.
    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplSDL3_Shutdown();
  }
  SDL_GL_DestroyContext(gl);
  SDL_DestroyWindow(window);
  SDL_Quit();
}

}  // namespace
