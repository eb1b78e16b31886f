/*
 * Checks how shader presets get from files on disk to a choice in the settings. Temporary folders
 * are filled with files, links and odd names, a scan turns them into the global table
 * cvn_shader_presets, and the tests compare its names, order and paths. The panel is then driven
 * by clicks, with scripted file dialogs and a replaced folder opener, to see which path it stores.
 * The presets folder and the table are global, so the fixture sets the folder before a test and
 * resets both afterwards.
 */
#include "launcher/pages/cvn_shader_panel.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "launcher/model/cvn_state.h"
#include "tests/launcher/dialog_fake.h"
#include "tests/launcher/page_driver.h"

using namespace launcher_test;

namespace {

using page_driver::PageDriver;
using page_driver::test_style;

class CvnPresets : public FakeDialogDir {
 protected:
  void SetUp() override {
    FakeDialogDir::SetUp();
    std::filesystem::create_directories(path("prog/assets/shaders"));
    cvn_set_presets_dir(path("prog/assets/shaders").c_str());
  }
  // Both the folder setting and the table outlive the test, so they are reset here, before the
  // base class ends the use of the temporary directory.
  void TearDown() override {
    cvn_set_presets_dir(nullptr);
    cvn_shader_presets.count = 0;
    FakeDialogDir::TearDown();
  }
  // The path is relative to the presets folder, and missing parent folders are made, so
  // "deep/er/x.glsl" needs no preparation.
  void preset(const std::string &rel) {
    std::filesystem::path p = path("prog/assets/shaders/" + rel);
    std::filesystem::create_directories(p.parent_path());
    write_text(p.string(), "// shader\n");
  }
  // Scans anew on each call, so files added or a folder changed since the last call show up. The
  // names come in table order, which lets a comparison check the sorting too.
  std::vector<std::string> names() {
    cvn_scan_shader_presets();
    std::vector<std::string> out;
    for (int i = 0; i < cvn_shader_presets.count; i++) out.push_back(cvn_shader_presets.rows[i].name);
    return out;
  }
};

// Slashes, dashes and underscores become blanks, word starts are capitalised and the shader
// extension goes, whatever its case. Other capitals stay, as in "Mixed CASE Name". A dot in a
// folder name is kept, and a file called just ".glslp" has no extension to lose.
TEST(CvnPresetNames, DisplayNamesAndHiddenPaths) {
  struct Case {
    const char *rel, *name;
  } cases[] = {
      {"crt/crt-geom.glslp", "Crt Crt Geom"}, {"lcd_grid.glsl", "Lcd Grid"},   {"a.b/plain", "A.b Plain"},
      {"x/.glslp", "X .glslp"},                {"mixed-CASE_name.GLSL", "Mixed CASE Name"},
  };
  char out[256];
  for (const Case &c : cases) {
    cvn_preset_display_name(c.rel, out, sizeof out);
    EXPECT_STREQ(out, c.name) << c.rel;
  }
  // One path part starting with an underscore or a dot hides the file, be it folder or file name.
  // An underscore inside a name, as in crt_geom, does not.
  EXPECT_TRUE(cvn_path_is_hidden("_passes/blur.glsl"));
  EXPECT_TRUE(cvn_path_is_hidden("crt/.x.glsl"));
  EXPECT_FALSE(cvn_path_is_hidden("crt/crt_geom.glsl"));
}

TEST_F(CvnPresets, ListsOnlyVisibleShaderFilesSortedByName) {
  for (const char *f : {"crt/crt-geom.glslp", "_passes/blur.glsl", ".hidden/x.glslp", "readme.txt", "b.GLSL", "A.glsl",
                        "deep/er/x.glsl"})
    preset(f);
  // A directory with a shader extension must not be taken for a file.
  std::filesystem::create_directories(path("prog/assets/shaders/folder.glsl"));
  // Of the seven files, those under _passes and .hidden and the text file drop out. "b.GLSL" shows
  // that the extension's case does not matter, and the order is that of the display names.
  EXPECT_EQ(names(), (std::vector<std::string>{"A", "B", "Crt Crt Geom", "Deep Er X"}));
  EXPECT_EQ(std::string(cvn_shader_presets.rows[2].path), path("prog/assets/shaders/crt/crt-geom.glslp"));
  cvn_set_presets_dir(path("nowhere").c_str());
  // A folder that does not exist empties the table instead of leaving the rows of the last scan.
  EXPECT_TRUE(names().empty());
}

TEST_F(CvnPresets, LinksBadNamesAndFloodsStayOut) {
  preset("good.glsl");
  std::filesystem::create_directories(path("outside/sub"));
  write_text(path("outside/secret.glsl"), "x");
  write_text(path("outside/sub/deep.glsl"), "x");
  // Three kinds of link: to a folder outside, to a file outside, and back to the presets folder
  // itself. Following the last one would walk in circles or list good.glsl again.
  std::filesystem::create_directory_symlink(path("outside"), path("prog/assets/shaders/linked"));
  std::filesystem::create_symlink(path("outside/secret.glsl"), path("prog/assets/shaders/file-link.glsl"));
  std::filesystem::create_symlink(path("prog/assets/shaders"), path("prog/assets/shaders/loop"));
  // A line break, a control byte and a byte that is not valid UTF-8: none of these names may reach
  // the list.
  preset("bad\nname.glsl");
  preset("bad\x01.glsl");
  preset("bad\xff.glsl");
  EXPECT_EQ(names(), (std::vector<std::string>{"Good"}));

  // Forty files more than the table can hold. The scan must stop at the limit, and the strict
  // comparison below shows that the kept rows are sorted and hold no name twice.
  for (int i = 0; i < CVN_MAX_PRESETS + 40; i++) preset("many/p" + std::to_string(i) + ".glsl");
  cvn_scan_shader_presets();
  EXPECT_EQ(cvn_shader_presets.count, CVN_MAX_PRESETS);
  for (int i = 1; i < cvn_shader_presets.count; i++)
    ASSERT_LT(strcmp(cvn_shader_presets.rows[i - 1].name, cvn_shader_presets.rows[i].name), 0) << i;
}

TEST_F(CvnPresets, StoredPathDependsOnTheConsole) {
  preset("crt/crt-geom.glslp");
  std::filesystem::create_directories(path("elsewhere"));
  // The working directory is moved beside prog, which makes the two ways of storing a path give
  // different results.
  std::filesystem::current_path(path("elsewhere"));
  auto snes = make_state("snes");
  snes->platform_name = "SUPER NINTENDO";
  auto other = make_state("psx");
  other->platform_name = "PLAYSTATION";
  std::string file = path("prog/assets/shaders/crt/crt-geom.glslp");
  char out[1024];
  cvn_preset_stored_path(snes.get(), file.c_str(), out, sizeof out);
  // On the Super Nintendo the path is stored from "assets/" on, whatever the working directory.
  // For the other console it is relative to the working directory, here one step up and into prog.
  EXPECT_STREQ(out, "assets/shaders/crt/crt-geom.glslp");
  cvn_preset_stored_path(other.get(), file.c_str(), out, sizeof out);
  EXPECT_STREQ(out, "../prog/assets/shaders/crt/crt-geom.glslp");
  // Two spellings of one file count as the same: the absolute path and the relative one just made.
  // Empty, null and the folder above do not match.
  EXPECT_TRUE(cvn_same_file(file.c_str(), out));
  EXPECT_FALSE(cvn_same_file(file.c_str(), ""));
  EXPECT_FALSE(cvn_same_file(file.c_str(), nullptr));
  EXPECT_FALSE(cvn_same_file(file.c_str(), path("prog/assets/shaders").c_str()));
}

TEST_F(CvnPresets, ShaderRowChoosesBrowsesAndClears) {
  preset("crt/crt-geom.glslp");
  // From here the stored "assets/shaders/..." path leads to the preset, so the panel can recognise
  // it and show its name.
  std::filesystem::current_path(path("prog"));
  auto s = make_state("snes");
  s->platform_name = "SUPER NINTENDO";
  PageDriver d;
  auto body = [&] { cvn_shader_panel(s.get(), &test_style, 0); };
  d.frame(body);
  EXPECT_FALSE(d.item("##shader_preset")) << "no custom shaders: no row";

  s->custom_shader_supported = 1;
  d.frame(body);
  EXPECT_TRUE(d.item("##shader_preset"));
  EXPECT_TRUE(d.text("None"));
  ASSERT_TRUE(d.click("Clear", body));  // disabled while empty
  ASSERT_TRUE(d.click("##shader_preset", body));
  ASSERT_TRUE(d.click("Crt Crt Geom", body));
  EXPECT_STREQ(s->settings.custom_shader_path, "assets/shaders/crt/crt-geom.glslp");
  EXPECT_EQ(s->settings.output_method, 2) << "a shader makes the renderer OpenGL";
  d.frame(body);
  EXPECT_TRUE(d.text("Crt Crt Geom"));

  install();
  write_text(path("mine.glsl"), "x");
  answer(path("mine.glsl"), 0);
  ASSERT_TRUE(d.click("Browse", body));
  // A file from outside the presets folder keeps its full path, and the row then calls it "Custom"
  // because no preset matches.
  EXPECT_STREQ(s->settings.custom_shader_path, path("mine.glsl").c_str());
  auto log = calls();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_TRUE(has(log[0], "--title=Select GLSL shader"));
  EXPECT_TRUE(has(log[0], "--file-filter=GLSL shader (.glsl .glslp) | *.glsl *.glslp"));
  d.park(body);
  EXPECT_TRUE(d.text("Custom"));
  ASSERT_TRUE(d.click("##shader_preset", body));
  EXPECT_TRUE(d.item("Custom")) << "the disabled entry of the custom path";
  // The first click closes the open list, the second reaches the button.
  ASSERT_TRUE(d.click("Clear", body));
  ASSERT_TRUE(d.click("Clear", body));
  EXPECT_STREQ(s->settings.custom_shader_path, "");
}

// The shell hook is a plain function pointer and cannot capture, so it leaves the opened path
// here.
std::string g_opened;

TEST_F(CvnPresets, FolderButtonCreatesAndOpensOnlyThePresetsFolder) {
  // Nothing has created prog2, so the folder's existence after the click is the panel's own work.
  cvn_set_presets_dir(path("prog2/assets/shaders").c_str());
  auto s = make_state("snes");
  s->custom_shader_supported = 1;
  PageDriver d;
  // ImGui keeps this hook in its current context, so it is set after the driver exists. Replacing
  // it also keeps the test from opening a real file manager.
  ImGui::GetPlatformIO().Platform_OpenInShellFn = [](ImGuiContext *, const char *p) {
    g_opened = p;
    return true;
  };
  g_opened.clear();
  auto body = [&] { cvn_shader_panel(s.get(), &test_style); };
  ASSERT_TRUE(d.click("Folder", body));
  EXPECT_TRUE(std::filesystem::is_directory(path("prog2/assets/shaders")));
  EXPECT_EQ(g_opened, path("prog2/assets/shaders"));
}

}  // namespace
