/*
 * Runs each key name through two parsers that ignore case and give 0 for a name they do not know;
 * the psx one also takes names such as "LAlt", "rmb" and "Mouse1" to "mouse5".
 */
#include "launcher/model/key_names.h"

#include <gtest/gtest.h>

#include <string>

TEST(KeyNames, NamesAndAliasesOfBothParsers) {
  // Forty characters, to show that an overlong name gives 0.
  const std::string long_name(40, 'q');
  struct Case {
    const char *name;
    int plain, psx;
  } cases[] = {
      {"Return", 40, 40},
      {"RETURN", 40, 40},
      {"enter", 40, 40},
      {"Left Shift", 225, 225},
      {"keypad enter", 88, 88},
      {"lshift", 225, 225},
      {"LAlt", 0, 226},
      {"esc", 41, 41},
      {"Mouse1", 0, 513},
      {"mouse5", 0, 517},
      {"mouse6", 0, 0},
      {"mouse12", 0, 0},
      {"rmb", 0, 515},
      {"None", 0, 0},
      {"", 0, 0},
      {nullptr, 0, 0},
      {long_name.c_str(), 0, 0},
      {"no such key", 0, 0},
  };
  for (const Case &c : cases) {
    const char *label = c.name ? c.name : "(null)";
    EXPECT_EQ(cvn_scancode_from_name(c.name), c.plain) << label;
    EXPECT_EQ(cvn_psx_key_from_name(c.name), c.psx) << label;
  }
}
