// Per-controller pad bindings: the new file, the rewrite and repair on open,
// bindings per GUID, the kept foreign sections, and a damaged file.
#include <gtest/gtest.h>

#include "launcher/bindings/cvn_bind_pads.h"
#include "tests/launcher/bind_fixture.h"

using namespace launcher_test;

namespace {

// Drives the pad binding functions through real INI files and compares both the returned values
// and the exact file text. The bindings stay in memory between calls: the first call for a path
// loads it, and calls that change something write it back. A test that wants the file read anew
// therefore has to call pad_binds_clear_all first. The layout passed in decides the action names,
// defaults and key column width, and an empty or unknown GUID falls back to the file's shared
// [mapping].
class PadBinds : public BindDir {};

// The buffer starts uninitialised, so the callee must write a terminated string even for an action
// it does not have; action 99 below depends on that.
std::string binding(const PadBindSpec *layout, const char *path, const char *guid, int action) {
  char out[48];
  pad_binds_get_binding(layout, path, guid, action, out, sizeof out);
  return out;
}

TEST_F(PadBinds, NewPsxFileHasTheHeaderAndOnlyTheDefaultMapping) {
  pad_binds_open(&cvn_psx_pad_spec, "input.ini");
  std::string text = read_text("input.ini");
  // rfind with position 0 can match only at the very start, so comparing with 0 is a prefix test.
  // The other tests use the same idiom.
  EXPECT_EQ(text.rfind("; duvessa input mapping. PSX buttons are active when any listed\n", 0), 0u);
  EXPECT_TRUE(contains(text, "\n[controller]\nenabled = true\ndevice = 0\ndeadzone = 3277\n\n[mapping]\n"
                             "up        = dpup\ndown      = dpdown\n"));
  EXPECT_TRUE(contains(text, "rs_right  = rightx+\n\n"));
  // No controller has been stored yet, so neither a per-GUID section nor the list of names may
  // appear. The text "[mapping." with its dot does not match the plain [mapping] header.
  EXPECT_FALSE(contains(text, "\n[mapping."));
  EXPECT_FALSE(contains(text, "\n[gamepads]"));
}

TEST_F(PadBinds, OpenRewritesOnlyWhenTheFileNeedsIt) {
  // One stick key is enough to count the file as current, even though the other seven are absent.
  // The third case carries ls_up so that only the clash can trigger the rewrite: up and down both
  // read dpdown, and up goes back to its default dpup.
  struct Case {
    const char *name, *text;
    bool rewritten;
    const char *up;  // [mapping] binding of "up" afterwards
  } cases[] = {
      {"no stick keys", "[mapping]\nup = dpup\n", true, "dpup"},
      {"one stick key", "[mapping]\nup = dpup\nls_up = lefty-\n", false, "dpup"},
      {"up and down on one source", "[mapping]\nup = dpdown\ndown = dpdown\nls_up = lefty-\n", true, "dpup"},
  };
  for (const Case &c : cases) {
    // Without this the bindings loaded for the preceding case would answer for the same path and
    // the new text would not be read.
    pad_binds_clear_all();
    write_text("input.ini", c.text);
    pad_binds_open(&cvn_psx_pad_spec, "input.ini");
    EXPECT_EQ(read_text("input.ini") != c.text, c.rewritten) << c.name;
    EXPECT_EQ(binding(&cvn_psx_pad_spec, "input.ini", "", 0), c.up) << c.name;
    if (c.rewritten) {
      // The rewritten file lists the stick keys that the input lacked.
      EXPECT_TRUE(contains(read_text("input.ini"), "ls_left   = leftx-\n")) << c.name;
    }
  }
}

TEST_F(PadBinds, BindingsFollowTheControllerIdentity) {
  // The same GUID is spelled in lower case in [gamepads] and in capitals in its section, and both
  // must lead to one controller. The name comes from [gamepads], not from the section's own name
  // key.
  write_text("input.ini",
             "[gamepads]\n"
             "03000000aaaa0000 = Left Pad\n"
             "[mapping]\n"
             "cross = b\n"
             "ls_up = lefty-\n"
             "[mapping.03000000AAAA0000]\n"
             "name = Ignored\n"
             "deadzone = 250\n"
             "cross = A, B\n"
             "circle = NONE\n"
             "[mapping.03000000bbbb0000]\n"
             "cross = x\n");
  const char *a = "03000000aaaa0000", *b = "03000000bbbb0000";
  // Actions are indexes into the layout: 5 is circle and 6 is cross. For cross the lookup tries
  // the controller's section first and then [mapping], so the unknown GUID gets b.
  struct Case {
    const char *guid;
    int action;
    const char *want;
  } cases[] = {
      {a, 6, "a"},              // first of a list, lower-cased
      {b, 6, "x"},              // the other controller keeps its own
      {"0300ffff", 6, "b"},     // unknown controller: the file's mapping
      {a, 5, "b"},              // unbound on the device: the layout's default
      {a, 99, "(unbound)"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(binding(&cvn_psx_pad_spec, "input.ini", c.guid, c.action), c.want) << c.guid << " action " << c.action;
  char name[64];
  pad_binds_name(&cvn_psx_pad_spec, "input.ini", a, name, sizeof name);
  EXPECT_STREQ(name, "Left Pad");
  // The file says 250, which is limited to 100; a controller without a section gets 10.
  EXPECT_EQ(pad_binds_deadzone(&cvn_psx_pad_spec, "input.ini", a), 100);
  EXPECT_EQ(pad_binds_deadzone(&cvn_psx_pad_spec, "input.ini", "unknown"), 10);
  // The second controller counts although it has a section but no [gamepads] line, and the lookups
  // of unknown GUIDs above added nothing.
  EXPECT_EQ(pad_binds_count(&cvn_psx_pad_spec, "input.ini"), 2);
}

TEST_F(PadBinds, ChangesSurviveAReloadAndForeignSectionsAreKept) {
  write_text("input.ini",
             "; my notes\n"
             "[controller]\n"
             "# runtime comment\n"
             "enabled = true\n"
             "\n"
             "[mapping]\n"
             "; dropped comment\n"
             "ls_up = lefty-\n");
  // The last two arguments are the custom-name flag and the deadzone in percent, which come back
  // below as name_custom = 1 and 42.
  pad_binds_set_device(&cvn_psx_pad_spec, "input.ini", "0300abcd12345678", "Arcade Stick", 1, 42);
  pad_binds_rename(&cvn_psx_pad_spec, "input.ini", "0300ffff", "Spare");
  std::string text = read_text("input.ini");
  // Sections the bindings do not own are copied with their comments, while [gamepads] and the
  // mapping sections are generated again. That is why the comment inside [mapping] is lost.
  EXPECT_EQ(text.rfind("; my notes\n[controller]\n# runtime comment\nenabled = true\n[gamepads]\n", 0), 0u) << text;
  EXPECT_FALSE(contains(text, "dropped comment"));
  EXPECT_TRUE(contains(text, "[mapping.0300abcd12345678]\ndeadzone  = 42\nname_custom = 1\nup        = dpup\n"));

  // From here on the answers must come from the written file, not from memory.
  pad_binds_clear_all();
  char guid[40], name[64];
  ASSERT_EQ(pad_binds_device_at(&cvn_psx_pad_spec, "input.ini", 0, guid, sizeof guid, name, sizeof name), 1);
  EXPECT_STREQ(guid, "0300abcd12345678");
  EXPECT_STREQ(name, "Arcade Stick");
  EXPECT_EQ(pad_binds_deadzone(&cvn_psx_pad_spec, "input.ini", guid), 42);
  // Renaming alone marks a name as custom, also for a controller that the rename itself added.
  EXPECT_EQ(pad_binds_name_is_custom(&cvn_psx_pad_spec, "input.ini", "0300ffff"), 1);
  EXPECT_EQ(read_text("input.ini"), text) << "reading the written file changes nothing";

  pad_binds_forget(&cvn_psx_pad_spec, "input.ini", guid);
  EXPECT_EQ(pad_binds_count(&cvn_psx_pad_spec, "input.ini"), 1);
  // The bare GUID is searched for, so this covers the [gamepads] line as well as the section
  // header.
  EXPECT_FALSE(contains(read_text("input.ini"), "0300abcd12345678"));
}

TEST_F(PadBinds, FallbackNamesAndKeyWidths) {
  // "Gamepad" is too generic to tell two pads apart, so the stored name is built from the last
  // eight characters of the GUID. A missing name with a GUID as short as "short" gives plain
  // "Controller".
  pad_binds_set_device(&cvn_psx_pad_spec, "psx.ini", "0300abcd12345678", "Gamepad", 0, -1);
  pad_binds_set_device(&cvn_psx_pad_spec, "psx.ini", "short", nullptr, 0, -1);
  char name[64];
  pad_binds_device_at(&cvn_psx_pad_spec, "psx.ini", 0, nullptr, 0, name, sizeof name);
  // The literal is split because a hex escape takes every hex digit that follows, so the 12345678
  // would otherwise become part of \xA6.
  EXPECT_STREQ(name, "Controller \xE2\x80\xA6" "12345678");
  pad_binds_device_at(&cvn_psx_pad_spec, "psx.ini", 1, nullptr, 0, name, sizeof name);
  EXPECT_STREQ(name, "Controller");
  EXPECT_EQ(pad_binds_device_at(&cvn_psx_pad_spec, "psx.ini", 2, nullptr, 0, name, sizeof name), 0);
  EXPECT_TRUE(contains(read_text("psx.ini"), "\nname_custom = 0\n"));

  // Keys are padded to 11 characters in this layout and to 9 in the PSX one. A longer key such as
  // name_custom in the PSX file is written whole. The deadzone of -1 asks for the layout's
  // default, here 15.
  pad_binds_set_device(&cvn_n64_pad_spec, "n64.ini", "0300abcd", "Pad", 0, -1);
  std::string n64 = read_text("n64.ini");
  EXPECT_TRUE(contains(n64, "\nstick_right = leftx+\n"));
  EXPECT_TRUE(contains(n64, "\na           = a\n"));
  EXPECT_TRUE(contains(n64, "[mapping.0300abcd]\ndeadzone    = 15\n"));
}

TEST_F(PadBinds, ADamagedFileKeepsItsTextAndNamesTheLine) {
  const std::string text =
      "[mapping]\n"
      "ls_up = lefty-\n"
      "up dpup\n"
      "[mapping.0300aaaa]\n"
      "trigger_left = lefttrigger\n";
  write_text("input.ini", text);
  // Capturing starts before the first call because the file is loaded, and its lines reported,
  // inside pad_binds_set_device.
  testing::internal::CaptureStderr();
  pad_binds_set_device(&cvn_psx_pad_spec, "input.ini", "0300aaaa", "Pad", 1, 20);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(contains(err, "input.ini:3:")) << err;
  EXPECT_TRUE(contains(err, "input.ini:5:")) << err;
  EXPECT_TRUE(contains(err, "kept as it is")) << err;
  EXPECT_EQ(read_text("input.ini"), text);
  EXPECT_EQ(pad_binds_deadzone(&cvn_psx_pad_spec, "input.ini", "0300aaaa"), 20) << "the change stays in memory";
}

TEST_F(PadBinds, NamesAndGuidsCannotBreakTheFile) {
  // An empty GUID would produce the header "[mapping.]", so both calls must do nothing.
  pad_binds_set_device(&cvn_psx_pad_spec, "input.ini", "", "No Guid", 0, -1);
  pad_binds_reset_device(&cvn_psx_pad_spec, "input.ini", "");
  // The name ends at its first line break; otherwise the rest would be read back as a section and
  // a binding.
  pad_binds_rename(&cvn_psx_pad_spec, "input.ini", "0300aaaa", "Pad\n[mapping]\nup = back");
  EXPECT_EQ(pad_binds_count(&cvn_psx_pad_spec, "input.ini"), 1);
  std::string text = read_text("input.ini");
  EXPECT_FALSE(contains(text, "[mapping.]"));
  EXPECT_TRUE(contains(text, "[gamepads]\n0300aaaa = Pad\n\n[mapping]\nup        = dpup\n")) << text;
  testing::internal::CaptureStderr();
  // Dropping the memory makes the rename load the file again, so a malformed line would be
  // reported in the captured text.
  pad_binds_clear_all();
  pad_binds_rename(&cvn_psx_pad_spec, "input.ini", "0300aaaa", "Pad 2");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "the written file reads back cleanly";
}

TEST_F(PadBinds, SeventeenthControllerIsDropped) {
  char guid[40];
  for (int i = 0; i < 17; i++) {
    // The index runs from 0 to 16, so the GUIDs are 03000000 to 03000016 and the last one finds
    // all 16 places taken.
    snprintf(guid, sizeof guid, "0300%04d", i);
    pad_binds_set_device(&cvn_n64_pad_spec, "input.ini", guid, "Pad", 0, -1);
  }
  EXPECT_EQ(pad_binds_count(&cvn_n64_pad_spec, "input.ini"), 16);
  EXPECT_FALSE(contains(read_text("input.ini"), "03000016"));
}

TEST(PathSibling, TakesTheLastSeparatorOfEitherKind) {
  // The second path mixes separators: the backslash comes last, so the cut is made there and the
  // backslash is kept. Without a separator, or with a null path, the bare file name remains.
  struct Case {
    const char *file, *want;
  } cases[] = {
      {"/games/psx/keybinds.ini", "/games/psx/input.ini"},
      {"C:\\games/psx\\keybinds.ini", "C:\\games/psx\\input.ini"},
      {"keybinds.ini", "input.ini"},
      {nullptr, "input.ini"},
  };
  for (const Case &c : cases) {
    char out[64];
    cvn_input_ini_beside(c.file, out, sizeof out);
    EXPECT_STREQ(out, c.want) << (c.file ? c.file : "(null)");
  }
  // Eight bytes hold seven characters and the terminator, so "/a/input.ini" is cut after
  // "/a/inpu".
  char small[8];
  cvn_path_sibling("/a/b", "input.ini", small, sizeof small);
  EXPECT_STREQ(small, "/a/inpu");
}

}  // namespace
