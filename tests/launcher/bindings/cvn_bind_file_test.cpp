// Line access of the binding files, and every reader against hostile files:
// none crashes, and a file that a reader cannot take whole is left as it was.
#include <gtest/gtest.h>

#include "launcher/bindings/cvn_bind_file.h"
#include "launcher/bindings/cvn_bind_model.h"
#include "launcher/bindings/cvn_ini_keys.h"
#include "tests/launcher/bind_fixture.h"

using namespace launcher_test;

namespace {

class BindFile : public BindDir {};

// Every reader and writer a player's clicks can reach, for one console.
void touch_every_binding(const char *system) {
  StatePtr s = make_state(system);
  s->settings.input_source[0] = 2;
  snprintf(s->settings.pad_guid[0], 40, "0300aaaa");
  cvn_refresh_all_binding_labels(s.get());
  cvn_nes_camera_labels(s.get());
  cvn_bind_action(s.get(), 1, 0, 0, 4);
  cvn_psx_assign_pad(s.get(), 1);
  cvn_n64_assign_pad(s.get(), 1);
  cvn_reset_bindings(s.get(), 1);
  for (int j = 0; j < 24; j++) EXPECT_LT(strlen(s->pad_labels[0][j]), 32u) << system;
}

struct BindReader {
  const char *system, *file;
};
const BindReader kBindReaders[] = {{"psx", "keybinds.ini"},     {"psx", "input.ini"},    {"n64", "input.cfg"},
                                   {"n64", "input.ini"},        {"nes", "keybinds.ini"}, {"genesis", "settings.ini"},
                                   {"gb", "runtime_prefs.ini"}, {"snes", "config.ini"}};

TEST_F(BindFile, LinesSplitAtLineFeeds) {
  struct Case {
    const char *name;
    std::string text;
    std::vector<std::string> lines;
  } cases[] = {
      {"empty", "", {}},
      {"last line without a line feed", "a\nb", {"a", "b"}},
      {"CRLF", "a\r\n\r\nb\r\n", {"a", "", "b"}},
      {"lone CR stays", "a\rb\n", {"a\rb"}},
      {"NUL inside a line", std::string("a\0b\n", 4), {std::string("a\0b", 3)}},
  };
  for (const Case &c : cases) {
    write_text("f.txt", c.text);
    std::vector<std::string> lines;
    EXPECT_TRUE(cvn_bind_read_lines("f.txt", lines)) << c.name;
    EXPECT_EQ(lines, c.lines) << c.name;
  }
  std::vector<std::string> lines = {"x"};
  EXPECT_FALSE(cvn_bind_read_lines("missing.txt", lines));
  EXPECT_TRUE(lines.empty());
}

TEST_F(BindFile, HostileFilesNeitherCrashNorGetLost) {
  const std::string hostile[] = {
      std::string(5000, 'a') + "\n",
      "[" + std::string(300, 'x') + "\n=" + std::string(3000, '=') + "\n",
      std::string("[player1]\nup = \0\xff\xfe\n", 18),
      "[mapping.\n[mapping." + std::string(200, 'f') + "]\nup = " + std::string(400, 'b') + "\n",
      "[\n]\n[]\n=\n==\n.=.\n..=none\nkb..0=key:1\nkb.A.-1=key:1\nkb.A.0=key:99999999999999999999\n",
      "[player1]\nup = Up, Down, Left\ncross = ,\n" + std::string(256, ' ') + "x=1\n",
      "[input.p1]\nkey.Up=\npad.Up=axis:\npad.Down=axis\npad.A=button:\nkeyboard.up.0=key:\n",
  };
  // WHOLE: a file written anew, so a damaged one stays as it is; LINES: one
  // that keeps other owners' lines; EDITED: single lines edited in place.
  enum Kept { WHOLE, LINES, EDITED };
  struct Reader {
    const char *system, *file;
    Kept kept;
  } readers[] = {{"psx", "keybinds.ini", WHOLE}, {"psx", "input.ini", LINES},    {"n64", "input.cfg", WHOLE},
                 {"n64", "input.ini", LINES},    {"nes", "keybinds.ini", EDITED}, {"genesis", "settings.ini", EDITED},
                 {"gb", "runtime_prefs.ini", EDITED}, {"snes", "config.ini", EDITED}};
  testing::internal::CaptureStderr();
  for (const Reader &r : readers) {
    for (size_t i = 0; i < sizeof hostile / sizeof hostile[0]; i++) {
      forget_all_bindings();
      write_text(r.file, hostile[i]);
      touch_every_binding(r.system);
      std::string after = read_text(r.file);
      if (r.kept == WHOLE) {
        EXPECT_EQ(after, hostile[i]) << r.system << " " << r.file << " case " << i;
      }
      if (r.kept == LINES) {
        // Every line of the damaged file is still there, in its order.
        std::vector<std::string> before_lines, after_lines;
        write_text("before.txt", hostile[i]);
        cvn_bind_read_lines("before.txt", before_lines);
        cvn_bind_read_lines(r.file, after_lines);
        size_t at = 0;
        for (const std::string &l : after_lines)
          if (at < before_lines.size() && l == before_lines[at]) at++;
        EXPECT_EQ(at, before_lines.size()) << r.system << " " << r.file << " case " << i;
      }
    }
  }
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(contains(err, "launcher: keybinds.ini:1: line too long"));
}

// A file the reader cannot take whole, because it is too large or a read
// fails part-way, is refused by name, and no writer puts the part it holds
// (or nothing) in its place.
TEST_F(BindFile, FilesReadOnlyInPartAreRefusedAndNeverWrittenBack) {
  std::string lines = "[player1]\nup = Up\n[input.p1]\nkey.Up = 82\n# a note the player wrote\n";
  std::string large = lines;
  while (large.size() <= CVN_BIND_FILE_MAX) large += "# " + std::string(60, 'x') + "\n";
  struct Case {
    const char *name, *says;
    std::string text;
    long fail_after;
  } cases[] = {
      {"a read that fails after 20 bytes", "read failed after 20 bytes", lines + std::string(5000, '#') + "\n", 20},
      {"a read that fails at once", "read failed after 0 bytes", lines, 0},
      {"a file over the size cap", "larger than 1024 KiB", large, -1},
  };
  for (const Case &c : cases) {
    for (const BindReader &r : kBindReaders) {
      forget_all_bindings();
      write_text(r.file, c.text);
      cvn_bind_fail_reads_after(c.fail_after);
      testing::internal::CaptureStderr();
      touch_every_binding(r.system);
      std::string err = testing::internal::GetCapturedStderr();
      cvn_bind_fail_reads_after(-1);
      EXPECT_EQ(read_text(r.file), c.text) << c.name << ": " << r.system << " " << r.file;
      EXPECT_TRUE(contains(err, std::string("launcher: ") + r.file + ": " + c.says))
          << c.name << ": " << r.system << " " << r.file << "\n" << err;
    }
    std::vector<std::string> got = {"x"};
    write_text("f.txt", c.text);
    cvn_bind_fail_reads_after(c.fail_after);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(cvn_bind_read_lines("f.txt", got)) << c.name;
    EXPECT_FALSE(cvn_ini_set_value("f.txt", "player1", "up", "Down")) << c.name << ": the writer refuses";
    testing::internal::GetCapturedStderr();
    cvn_bind_fail_reads_after(-1);
    EXPECT_TRUE(got.empty()) << c.name << ": no cut list";
    EXPECT_EQ(read_text("f.txt"), c.text) << c.name;
    if (c.fail_after >= 0) {
      // Read whole again, the file is the writers' once more.
      EXPECT_TRUE(cvn_ini_set_value("f.txt", "player1", "up", "Down")) << c.name;
      EXPECT_TRUE(contains(read_text("f.txt"), "up = Down")) << c.name;
    }
  }
}

}  // namespace
