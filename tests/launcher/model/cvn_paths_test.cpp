/*
 * These tests pin down how paths are joined to a base folder and when two launcher predicates, for
 * features and for player 1's pad, answer yes. Path cases are plain string pairs. The predicate
 * tests change one field of a state at a time, so each answer can be traced to that change. The
 * pad test also writes the global list of connected pads.
 */
#include "launcher/model/cvn_paths.h"

#include <cstring>
#include <string>

#include "tests/launcher/launcher_fixture.h"

using namespace launcher_test;

TEST(Paths, NormalizeWithBothSeparators) {
  // A path counts as absolute with a letter, a colon and a separator, or with a leading separator.
  // "C:foo" and "1:/x" fail that and are joined to the base. A null or empty path gives the base
  // back with no slash added.
  struct Case {
    const char *path, *base, *want;
  } cases[] = {
      {"C:\\games\\x.cue", "D:\\app\\", "C:/games/x.cue"},
      {"\\\\server\\share\\a", "D:\\app\\", "//server/share/a"},
      {"/usr/share/x", "/opt/app/", "/usr/share/x"},
      {"assets/shaders", "D:\\app\\", "D:/app/assets/shaders"},
      {"assets", "D:/app", "D:/app/assets"},
      {nullptr, "D:/app/", "D:/app/"},
      {"", "/opt/app", "/opt/app"},
      {"1:/x", "/opt/app/", "/opt/app/1:/x"},
      {"C:foo", "/b", "/b/C:foo"},
      {"rel\\dir", "", "rel/dir"},
  };
  for (const Case &c : cases) {
    const char *got = cvn_normalize_path_with_base(c.path, c.base);
    ASSERT_NE(got, nullptr) << (c.path ? c.path : "(null)");
    EXPECT_STREQ(got, c.want) << (c.path ? c.path : "(null)");
  }
}

TEST(Paths, TooLongIsRefusedNotCut) {
  std::string longp(5000, 'a');
  EXPECT_EQ(cvn_normalize_path_with_base(longp.c_str(), "/b"), nullptr);
  // 4090 characters plus the 6 of "/base/" make 4096, or 4097 bytes with the terminator, so the
  // joined length is what gets refused.
  std::string near(4090, 'a');
  EXPECT_EQ(cvn_normalize_path_with_base(near.c_str(), "/base/"), nullptr);
  const char *base_only = cvn_normalize_path("x");  // SDL's base folder
  ASSERT_NE(base_only, nullptr);
  EXPECT_EQ(base_only[strlen(base_only) - 1], 'x');
}

TEST(Paths, HasFeature) {
  static const char *const ids[] = {"a"};
  auto s = make_state();
  EXPECT_FALSE(cvn_has_feature(s.get()));
  s->renderer_choice_supported = 1;
  EXPECT_TRUE(cvn_has_feature(s.get())) << "no renderer list given";
  s->renderer_ids = ids;
  s->renderer_count = 0;
  EXPECT_FALSE(cvn_has_feature(s.get())) << "an empty list was given";
  s->rewind_supported = 1;
  EXPECT_TRUE(cvn_has_feature(s.get()));
  EXPECT_FALSE(cvn_has_feature(nullptr));
}

TEST(Paths, Player1PadReady) {
  auto n64 = make_state("n64");
  cvn_connected_pads.count = 0;
  EXPECT_TRUE(cvn_player1_pad_ready(n64.get()));
  EXPECT_TRUE(cvn_player1_pad_ready(nullptr));

  auto psx = make_state("psx");
  psx->settings.input_source[0] = 1;
  EXPECT_FALSE(cvn_player1_pad_ready(psx.get())) << "keyboard player";
  psx->settings.input_source[0] = 2;
  psx->player_pad_instance[0] = 7;
  EXPECT_FALSE(cvn_player1_pad_ready(psx.get())) << "no pad connected";
  cvn_connected_pads.count = 1;
  cvn_connected_pads.rows[0] = CvnConnectedPad{7, "Pad", "", 0, 0.0f};
  EXPECT_TRUE(cvn_player1_pad_ready(psx.get())) << "by instance";
  // Instance 9 does not match the player's 7, so the answer now hangs on the GUID.
  cvn_connected_pads.rows[0] = CvnConnectedPad{9, "Pad", "abc", 0, 0.0f};
  EXPECT_FALSE(cvn_player1_pad_ready(psx.get()));
  strcpy(psx->settings.pad_guid[0], "abc");
  EXPECT_TRUE(cvn_player1_pad_ready(psx.get())) << "by GUID";
  // The pad list is global and would leak into later tests.
  cvn_connected_pads.count = 0;
}
