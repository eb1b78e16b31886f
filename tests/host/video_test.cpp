// The renderer list offered to the user and the choice of a renderer from the
// configuration. The SDL backend's picture itself is checked through the game
// in a real window (desktop_main_test.cpp).
#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "host/platform/video.h"
#include "host/settings/config.h"

namespace {

// Matches the id exactly; -1 means no row has it, so a test that needs a real row checks for that
// first.
int row_of(const char *id) {
  for (int i = 0; i < video_renderer_count(); i++)
    if (!strcmp(video_renderer_row(i)->id, id)) return i;
  return -1;
}

// A render driver SDL offers besides OpenGL and the software renderer, or "".
std::string other_driver() {
  for (int i = 0; i < video_renderer_count(); i++) {
    const char *id = video_renderer_row(i)->id;
    // strcmp gives nonzero for a difference, so this returns the first id that differs from all
    // three.
    if (strcmp(id, "auto") && strcmp(id, "opengl") && strcmp(id, "software")) return id;
  }
  return "";
}

// saved is filled when the fixture is constructed, ahead of SetUp and the test body, so it holds
// the settings from before the test. The settings and the SDL hint both live for the process;
// without TearDown one test's choice would carry into the next.
struct VideoChoice : testing::Test {
  HostSettings saved = g_host_settings;
  void SetUp() override { SDL_ResetHint(SDL_HINT_RENDER_DRIVER); }
  void TearDown() override {
    g_host_settings = saved;
    SDL_ResetHint(SDL_HINT_RENDER_DRIVER);
  }
};

TEST(VideoRenderers, ListStartsWithAutoAndOpenGLAndNamesEachDriverOnce) {
  int n = video_renderer_count();
  ASSERT_GE(n, 2);
  EXPECT_LE(n, kVideoRendererMax);
  EXPECT_STREQ(video_renderer_row(0)->id, "auto");
  EXPECT_STREQ(video_renderer_row(0)->name, "Auto");
  EXPECT_STREQ(video_renderer_row(1)->id, "opengl");
  EXPECT_STREQ(video_renderer_row(1)->name, "OpenGL");
  EXPECT_EQ(video_renderer_row(n), nullptr);
  EXPECT_EQ(video_renderer_row(-1), nullptr);
  std::set<std::string> ids;
  const char *const *names = video_renderer_names();
  for (int i = 0; i < n; i++) {
    const VideoRendererRow *row = video_renderer_row(i);
    EXPECT_TRUE(ids.insert(row->id).second) << row->id << " listed twice";
    EXPECT_STRNE(row->id, "opengles2");
    EXPECT_STRNE(row->id, "opengles");
    EXPECT_NE(row->id[0], 0) << "row " << i;
    // EXPECT_EQ on C strings compares addresses, so the entry in names must point at the row's own
    // name, not at a copy with equal text.
    EXPECT_EQ(names[i], row->name) << "row " << i;
  }
  // Every render driver of this SDL is offered (there are fewer than 12 here),
  // in SDL's order, with the display names of the known ones.
  int at = 2;
  // Rows 0 and 1 are taken, so SDL's drivers are matched from row 2. If SDL gave vulkan, opengl
  // and software, opengl would be skipped, vulkan would be row 2, software row 3, and at would end
  // at 4, which must equal n.
  for (int i = 0; i < SDL_GetNumRenderDrivers(); i++) {
    std::string id = SDL_GetRenderDriver(i);
    if (id == "opengl" || id == "opengles2" || id == "opengles") continue;
    // Stops the test before a row past the end, which is null, is dereferenced.
    ASSERT_LT(at, n) << id;
    EXPECT_EQ(video_renderer_row(at)->id, id);
    const char *want = id == "software" ? "Software" : id == "vulkan" ? "Vulkan" : id == "gpu" ? "SDL3_GPU" : id.c_str();
    EXPECT_STREQ(video_renderer_row(at)->name, want);
    at++;
  }
  EXPECT_EQ(at, n);
}

TEST_F(VideoChoice, ConfiguredRendererIsFoundOrFallsBackToAuto) {
  // Checked ahead of the table, whose expected rows call row_of: a -1 there would become the
  // expected answer.
  ASSERT_GE(row_of("software"), 0) << "SDL always has its software renderer";
  struct Case {
    const char *name;
    const char *renderer;
    int output_method;
    int row;
    bool warns;
  } cases[] = {
      {"no renderer, SDL output", "", 0, 0, false},
      {"no renderer, software output", "", 1, row_of("software"), false},
      {"no renderer, OpenGL output", "", 2, 1, false},
      {"named software", "software", 0, row_of("software"), false},
      {"auto follows an OpenGL output (what every rewrite writes)", "auto", 2, 1, false},
      {"auto follows a software output", "auto", 1, row_of("software"), false},
      {"auto with SDL output", "auto", 0, 0, false},
      {"a driver this platform lacks", "direct3d11", 0, 0, true},
      {"names are matched exactly", "Software", 0, 0, true},
  };
  for (const Case &c : cases) {
    snprintf(g_host_settings.Renderer, sizeof g_host_settings.Renderer, "%s", c.renderer);
    g_host_settings.OutputMethod = (uint8_t)c.output_method;
    // Captured anew per case, so the comparison below covers all of stderr: a case without a
    // warning must print nothing.
    testing::internal::CaptureStderr();
    EXPECT_EQ(find_configured_renderer(), c.row) << c.name;
    std::string err = testing::internal::GetCapturedStderr();
    std::string warning = std::string("[video] Renderer '") + c.renderer + "' is not available in this build; using Auto\n";
    EXPECT_EQ(err, c.warns ? warning : "") << c.name;
  }
}

TEST_F(VideoChoice, ChoosingSetsTheOutputMethodAndTheDriverHint) {
  // Must outlive cases, whose last entry points into its text. With no such driver, that entry
  // turns into a second negative-index case that expects Auto.
  std::string other = other_driver();
  struct Case {
    const char *name;
    int index;
    const char *renderer;
    int output_method;
    const char *hint;  // null: none set
  } cases[] = {
      {"auto", 0, "auto", 0, nullptr},
      {"OpenGL", 1, "opengl", 2, nullptr},
      {"software sets no hint", row_of("software"), "software", 1, nullptr},
      {"an index outside the list is auto", 99, "auto", 0, nullptr},
      {"a negative index is auto", -1, "auto", 0, nullptr},
      {"another SDL driver is requested by hint", other.empty() ? -1 : row_of(other.c_str()),
       other.empty() ? "auto" : other.c_str(), 0, other.empty() ? nullptr : other.c_str()},
  };
  for (const Case &c : cases) {
    SDL_ResetHint(SDL_HINT_RENDER_DRIVER);
    // Starts from 2, so a case that expects 0 or 1 fails if choose_renderer leaves the field
    // alone.
    g_host_settings.OutputMethod = 2;
    choose_renderer(c.index);
    EXPECT_STREQ(g_host_settings.Renderer, c.renderer) << c.name;
    EXPECT_EQ(g_host_settings.OutputMethod, c.output_method) << c.name;
    const char *hint = SDL_GetHint(SDL_HINT_RENDER_DRIVER);
    // EXPECT_STREQ takes two nulls as equal but a null and a string as different, so a null in the
    // table demands that no hint is set.
    EXPECT_STREQ(hint, c.hint) << c.name;
  }
}

}  // namespace
