/*
 * The tests check the built-in console descriptors and the three helpers that copy text into fixed
 * buffers. A descriptor is looked up by id, and its counts bound the arrays it points to, so the
 * tests compare counts first and index with them afterwards. The copy helpers differ in what they
 * do when the text does not fit: plain text and fields are cut, paths are refused.
 */
#include "launcher/model/cvn_state.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

TEST(State, DescriptorTable) {
  struct Case {
    const char *id, *display, *medium;
    int actions, players, key_slots, memcard_mode, disc, fixed_rate;
    const char *first_action, *last_action;
  } cases[] = {
      {"snes", "SUPER NINTENDO", "ROM", 12, 2, 1, 1, 0, 0, "Up", "Select"},
      {"psx", "PLAYSTATION", "Disc", 24, 8, 2, 2, 1, 1, "Up", "R-Stick Right"},
      {"gba", "GAME BOY ADVANCE", "ROM", 10, 1, 0, 1, 0, 0, "Up", "Select"},
      {"n64", "NINTENDO 64", "ROM", 18, 4, 1, 1, 0, 0, "A", "Stick Right"},
      {"nes", "NINTENDO ENTERTAINMENT SYSTEM", "ROM", 8, 4, 0, 1, 0, 1, "Up", "Select"},
      {"genesis", "SEGA GENESIS", "ROM", 12, 4, 1, 1, 0, 0, "Up", "Mode"},
      {"gb", "GAME BOY", "ROM", 8, 1, 2, 1, 0, 0, "Up", "Select"},
      {"gbc", "GAME BOY COLOR", "ROM", 8, 1, 2, 1, 0, 0, "Up", "Select"},
      {"nds", "NINTENDO DS", "ROM", 12, 1, 0, 0, 0, 1, "Up", "Select"},
  };
  for (const Case &c : cases) {
    const CvnSystem *s = cvn_system_by_id(c.id);
    // A missing descriptor ends the test here, as the lines below read through the pointer.
    ASSERT_NE(s, nullptr) << c.id;
    EXPECT_STREQ(s->display_name, c.display) << c.id;
    EXPECT_STREQ(s->medium, c.medium) << c.id;
    EXPECT_EQ(s->action_count, c.actions) << c.id;
    EXPECT_EQ(s->player_limit, c.players) << c.id;
    EXPECT_EQ(s->key_slots, c.key_slots) << c.id;
    EXPECT_EQ(s->memcard_mode, c.memcard_mode) << c.id;
    EXPECT_EQ(s->disc_based, c.disc) << c.id;
    EXPECT_EQ(s->fixed_audio_rate, c.fixed_rate) << c.id;
    EXPECT_STREQ(s->actions[0].name, c.first_action) << c.id;
    // Checking both ends of the list catches an action added or dropped without its count being
    // changed.
    EXPECT_STREQ(s->actions[c.actions - 1].name, c.last_action) << c.id;
    // The grid is optional, and a null one skips the loop. Its cells are indexes into the actions,
    // so a cell equal to action_count would already read past the end.
    for (int i = 0; s->action_grid && i < s->grid_columns * s->grid_rows; i++) {
      EXPECT_LT(s->action_grid[i], s->action_count) << c.id << " grid entry " << i;
    }
  }
  EXPECT_EQ(cvn_system_by_id("SNES"), nullptr) << "ids are compared exactly";
  EXPECT_EQ(cvn_system_by_id(nullptr), nullptr);
  const CvnSystem *snes = cvn_system_by_id("snes");
  EXPECT_EQ(snes->short_id, nullptr);
  // Bits 0 to 10 give 0x7FF, bit 14 adds 0x4000 and bit 15 adds 0x8000, which makes 0xC7FF.
  EXPECT_EQ(snes->hotkey_mask, 0x0C7FF) << "hotkeys 0-10, 14 and 15";
  const CvnSystem *n64 = cvn_system_by_id("n64");
  // Grid order and list order differ here: the N64 list starts with "A", but the first grid cell
  // points to "D-Pad Up".
  EXPECT_STREQ(n64->actions[n64->action_grid[0]].name, "D-Pad Up");
  EXPECT_EQ(n64->pak_per_player, 1);
  const CvnSystem *gen = cvn_system_by_id("genesis");
  ASSERT_EQ(gen->pad_type_count, 2);
  EXPECT_EQ(gen->pad_types[0].action_count, 8);
  EXPECT_STREQ(cvn_system_by_id("nes")->renderer_names[0], "Accelerated");
}

TEST(State, CopyTextCutsButCopyPathRefuses) {
  char small[8];
  cvn_copy_text(small, sizeof small, "abcdefghij");
  // Eight bytes hold seven characters and the terminator.
  EXPECT_STREQ(small, "abcdefg");
  cvn_copy_text(small, sizeof small, nullptr);
  EXPECT_STREQ(small, "");

  char path[8] = "old";
  EXPECT_FALSE(cvn_copy_path(path, sizeof path, "/a/b/cdef"));
  EXPECT_STREQ(path, "") << "a cut path would name another file";
  // Seven characters and the terminator fill the eight bytes exactly, the longest path that is
  // accepted.
  EXPECT_TRUE(cvn_copy_path(path, sizeof path, "/a/b/cd"));
  EXPECT_STREQ(path, "/a/b/cd");

  // A callee's field without its terminator.
  char field[4] = {'A', 'B', 'C', 'D'};
  char out[16];
  // The source size bounds the read, as no terminator would stop it after "D".
  cvn_copy_field(out, sizeof out, field, sizeof field);
  EXPECT_STREQ(out, "ABCD");
  cvn_copy_field(out, 3, field, sizeof field);
  EXPECT_STREQ(out, "AB");
}
