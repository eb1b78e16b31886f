// The Genesis runtime's input sections.
#include <gtest/gtest.h>

#include "launcher/bindings/cvn_genesis_input.h"
#include "tests/launcher/bind_fixture.h"

using namespace launcher_test;

namespace {

// Exercises the key and pad bindings that share a settings file with other sections. Players count
// from 0 in the calls, so player 1 is section [input.p2], and inputs are indexes with Up at 0 and
// Mode at 11. A load merges the file over built-in defaults and is kept until
// cvn_genesis_binds_forget, which is why the reset test calls it before each new file.
class GenesisInput : public BindDir {};

TEST_F(GenesisInput, ReadingKeysAndPads) {
  // Key names are exact, so "key.up" does not replace "key.Up", and [video] contributes nothing.
  // An axis without a sign means the positive direction: axis:3 reads as index 3, sign 1.
  write_text("settings.ini",
             "[video]\nkey.Up = 5\n"
             "[input.p2]\n"
             "  key.Up = 26\n"
             "key.up = 4\n"
             "pad.A = axis:1:-\n"
             "pad.B = axis:3\n"
             "pad.C = none\n"
             "pad.X = trigger\n"
             "pad.Y = button:7\n"
             "[input.p3\n"
             "key.Down = 9\n");
  // Kind 0 is unbound, 1 a button and 2 an axis. The last two entries lie just past the four
  // players and twelve inputs and must read as empty.
  struct Case {
    int player, input, key, kind, index, sign;
  } cases[] = {
      {1, 0, 26, 1, 11, 0}, {1, 4, 17, 2, 1, -1}, {1, 5, 16, 2, 3, 1}, {1, 6, 54, 0, 0, 0},
      {1, 8, 24, 0, 0, 0},  {1, 9, 18, 1, 7, 0},  {1, 1, 9, 1, 12, 0},  // "[input.p3" without "]" changes nothing
      {0, 0, 82, 1, 11, 0}, {3, 0, 0, 1, 11, 0},  {4, 0, 0, 0, 0, 0},   {0, 12, 0, 0, 0, 0},
  };
  testing::internal::CaptureStderr();
  cvn_genesis_binds_get_key("settings.ini", 0, 0);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(contains(err, "settings.ini:9: not button:")) << err;
  EXPECT_FALSE(contains(err, "settings.ini:8:")) << err;
  for (const Case &c : cases) {
    // Starting values that no binding has show that all three outputs are written, even for an
    // index out of range.
    int kind = -1, index = -1, sign = -9;
    cvn_genesis_binds_get_pad("settings.ini", c.player, c.input, &kind, &index, &sign);
    EXPECT_EQ(cvn_genesis_binds_get_key("settings.ini", c.player, c.input), c.key) << c.player << "/" << c.input;
    EXPECT_EQ(kind, c.kind) << c.player << "/" << c.input;
    EXPECT_EQ(index, c.index) << c.player << "/" << c.input;
    EXPECT_EQ(sign, c.sign) << c.player << "/" << c.input;
  }
}

TEST_F(GenesisInput, ResetRewritesOnlyThatPlayersLines) {
  // The first file lacks a final line break, which has to be added before the new section. In the
  // second, the old key.Up changes in place, while "key.up" stays as a different key.
  struct Case {
    const char *name, *before, *after;
  } cases[] = {
      {"missing section", "[video]\nscale = 2",
       "[video]\nscale = 2\n\n[input.p2]\nkey.Up = 12\nkey.Down = 14\n"},
      {"lines keep their places", "[input.p2]\nkey.Up = 1\n# mine\nkey.up = 3\nkey.Down=2\n\n[other]\nx = 1\n",
       "[input.p2]\nkey.Up = 12\n# mine\nkey.up = 3\nkey.Down = 14\nkey.Left = 13\n"},
  };
  for (const Case &c : cases) {
    cvn_genesis_binds_forget();
    write_text("settings.ini", c.before);
    cvn_genesis_binds_reset("settings.ini", 1);
    std::string text = read_text("settings.ini");
    EXPECT_EQ(text.rfind(c.after, 0), 0u) << c.name << "\n" << text;
    EXPECT_TRUE(contains(text, "pad.Mode = button:4\n")) << c.name;
  }
  // This is still the file of the last case, the one with [other] behind the player's section.
  std::string text = read_text("settings.ini");
  EXPECT_TRUE(contains(text, "key.Mode = 56\npad.Up = button:11\n"));
  EXPECT_TRUE(contains(text, "pad.Mode = button:4\n\n[other]\nx = 1\n")) << "new lines go before the blank line";
  cvn_genesis_binds_forget();
  // The reloaded Up is 12, so the "key.up = 3" line left in the file has no effect.
  EXPECT_EQ(cvn_genesis_binds_get_key("settings.ini", 1, 0), 12);
}

TEST(GenesisNames, IndexAndTrim) {
  EXPECT_EQ(cvn_genesis_input_index("Mode"), 11);
  EXPECT_EQ(cvn_genesis_input_index("mode"), -1);
  // Trimming removes spaces, tabs and both line-end characters at the edges but leaves the spaces
  // around the equals sign.
  char text[] = " \tkey.A = 4 \r\n";
  EXPECT_STREQ(cvn_genesis_trim(text), "key.A = 4");
}

}  // namespace
