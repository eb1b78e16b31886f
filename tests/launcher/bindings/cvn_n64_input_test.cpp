// The N64 runner's input.cfg.
#include <gtest/gtest.h>

#include "launcher/bindings/cvn_n64_input.h"
#include "tests/launcher/bind_fixture.h"

using namespace launcher_test;

namespace {

// Tests the N64 runner's binding file, in which each line names a device, an input, a slot and a
// field such as key:27. Device 0 is kb and 1 is pad, and each of the 18 inputs has two slots.
// Lines are merged over defaults and held until cvn_n64_cfg_forget; a reset restores one device
// and writes the map of both.
class N64Input : public BindDir {};

// Both values start at -9, so an output left unwritten would show up in the comparison.
std::pair<int, int> get(int device, int input, int slot) {
  int kind = -9, code = -9;
  cvn_n64_cfg_get("input.cfg", device, input, slot, &kind, &code);
  return {kind, code};
}

TEST_F(N64Input, ReadingLines) {
  // A slot 0 line starts its input afresh and empties slot 1. This also removes defaults: pad Z
  // normally has axis+:5 in slot 1, but after "pad.Z.0" that slot reads as empty.
  write_text("input.cfg",
             "# comment\n"
             "kb.START.1=key:44\n"      // only slot 1: slot 0 keeps its default
             "kb.A.1=key:5\n"           // slot 1 before slot 0 ...
             "kb.A.0=key:6\n"           // ... is lost
             "pad.Z.0=joyaxis-:3\n"
             "kb.B.0 =button:2\n"       // a space before "=" does no harm
             "pad.L.0=none\n"
             "pad.R.1=axis+:5\r\n");
  // An empty slot is kind 0 with code -1, and so is a device, input or slot out of range. The
  // keyboard device accepts a button field too, hence {2, 2} for B.
  struct Case {
    int device, input, slot;
    std::pair<int, int> want;
  } cases[] = {
      {0, 3, 0, {1, 40}}, {0, 3, 1, {1, 44}}, {0, 0, 0, {1, 6}},  {0, 0, 1, {0, -1}}, {1, 2, 0, {7, 3}},
      {1, 2, 1, {0, -1}}, {0, 1, 0, {2, 2}},  {1, 8, 0, {0, -1}}, {1, 9, 1, {3, 5}},  {2, 0, 0, {0, -1}},
      {0, 18, 0, {0, -1}}, {0, 0, 2, {0, -1}},
  };
  for (const Case &c : cases)
    EXPECT_EQ(get(c.device, c.input, c.slot), c.want) << c.device << "." << c.input << "." << c.slot;
}

TEST_F(N64Input, ResetWritesTheWholeMap) {
  write_text("input.cfg", "pad.A.0=button:3\nkb.A.0=key:9\n");
  // Only the keyboard goes back to defaults: kb.A changes from key 9 to 27, while the customised
  // pad.A keeps button 3.
  cvn_n64_cfg_reset("input.cfg", 0);
  std::string text = read_text("input.cfg");
  EXPECT_EQ(text.rfind("# Marrow N64 runner input bindings, managed by the launcher's\n"
                       "# per-controller rebinding menu. Format: <dev>.<input>.<idx>=<field>\n", 0), 0u);
  EXPECT_TRUE(contains(text, "\nkb.A.0=key:27\nkb.B.0=key:29\nkb.Z.0=key:225\nkb.Z.1=key:44\n"));
  EXPECT_TRUE(contains(text, "\npad.A.0=button:3\npad.B.0=button:1\n"));
  EXPECT_TRUE(contains(text, "\npad.C_UP.0=axis-:3\n"));
  // Empty slots get no line.
  EXPECT_FALSE(contains(text, "kb.A.1="));
  // Makes the next reads come from the file just written, including pad Z's second slot.
  cvn_n64_cfg_forget();
  EXPECT_EQ(get(1, 0, 0), std::make_pair(2, 3));
  EXPECT_EQ(get(1, 2, 1), std::make_pair(3, 5));
}

TEST_F(N64Input, ADamagedFileIsLeftAsItIs) {
  // Each line fails in its own way: a space after the equals sign, slot 2, an unknown device, an
  // unknown kind, and no dot before the slot.
  const std::string text = "kb.A.0= key:27\nkb.B.2=key:1\njoy.A.0=button:1\nkb.A.0=wheel:1\nkb.A0=key:1\n";
  write_text("input.cfg", text);
  testing::internal::CaptureStderr();
  // A reset normally writes the file; here the lines that could not be read hold it back.
  cvn_n64_cfg_reset("input.cfg", 1);
  std::string err = testing::internal::GetCapturedStderr();
  for (int line = 1; line <= 5; line++)
    EXPECT_TRUE(contains(err, "input.cfg:" + std::to_string(line) + ":")) << "line " << line << "\n" << err;
  EXPECT_EQ(read_text("input.cfg"), text);
  EXPECT_EQ(get(0, 0, 0), std::make_pair(1, 27)) << "skipped lines leave the defaults";
}

TEST(N64Labels, EachKind) {
  // Kinds 1 to 4 look the code up by name and fall back to a general label past the known names:
  // button 14 is D-Pad Right, 15 just "Button". Kinds 5 to 7 print the number. Kind 0 and unknown
  // kinds give an em dash.
  struct Case {
    int kind, code;
    const char *want;
  } cases[] = {{1, 88, "Keypad Enter"}, {1, 600, "Key 600"}, {2, 14, "D-Pad Right"}, {2, 15, "Button"},
               {3, 4, "LT"},            {3, 0, "L-Stick Right"}, {4, 1, "L-Stick Up"}, {4, 9, "Axis-"},
               {5, 3, "Btn 3"},         {6, 2, "Axis 2+"}, {7, 2, "Axis 2-"}, {0, -1, "\xE2\x80\x94"}, {9, 0, "\xE2\x80\x94"}};
  for (const Case &c : cases) {
    char out[32];
    cvn_n64_binding_label(c.kind, c.code, out, sizeof out);
    EXPECT_STREQ(out, c.want) << "kind " << c.kind << " code " << c.code;
  }
  CvnN64Binding b;
  // The number after the colon is required, and the kind word must match in case.
  EXPECT_FALSE(cvn_n64_parse_field("key:", &b));
  EXPECT_FALSE(cvn_n64_parse_field("Key:1", &b));
  EXPECT_TRUE(cvn_n64_parse_field("joyaxis+:12", &b));
  EXPECT_EQ(b.kind, 6);
  EXPECT_EQ(b.code, 12);
}

}  // namespace
