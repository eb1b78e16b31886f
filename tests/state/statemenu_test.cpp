// The save-state menu: opening, input, actions on real slot files in a
// temporary folder, thumbnails and its picture.
#include "state/statemenu.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "state/osd.h"
#include "state/state.h"
#include "state_files.h"
#include "state_machine.h"
#include "tests/state/overlay_clock.h"
#include "tests/state/reference_picture.h"

namespace {

// kSelectR is two buttons in one word, 0x004 for Select and 0x800 for R (0x804 together), so tests
// can also send either half alone.
constexpr uint32_t kSelectR = 0x804, kB = 0x1, kA = 0x100, kX = 0x200, kUp = 0x10, kDown = 0x20;

// Each test gets an empty working folder, the fake overlay host, and a menu and toast put back to
// their starting state, since that state is global and would otherwise carry over from one test to
// the next.
class StateMenu : public InTempFolder {
 protected:
  void SetUp() override {
    // The base goes first: "saves" is a relative path, so the working directory has to be the
    // temporary one before the menu touches a file.
    InTempFolder::SetUp();
    FakeOverlayHost::install();
    statemenu_reset();
    osd_reset();
  }
  void TearDown() override {
    // The resets run while the fake host is still installed, and the folder is left last, the
    // reverse of SetUp.
    statemenu_reset();
    osd_reset();
    FakeOverlayHost::uninstall();
    InTempFolder::TearDown();
  }
  // Opens the menu through the gesture, as a player would. The call with 0 first makes the next
  // Select+R a new press even if the last call left it held. The two pad calls then let the menu
  // see the combination held and released, so that the test's own first press counts as new.
  static void open_menu() {
    statemenu_open_gesture(0);
    ASSERT_EQ(statemenu_open_gesture(kSelectR), 1);
    statemenu_pad(kSelectR, 0);
    statemenu_pad(0, 0);
  }
  // A frame whose pixel (x, y) tells where it came from.
  static std::vector<uint32_t> frame(int w, int h, uint32_t tag) {
    std::vector<uint32_t> f(w * h);
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++) f[y * w + x] = tag ^ (uint32_t(y) << 12 | uint32_t(x));
    return f;
  }
};

TEST_F(StateMenu, OpensOncePerSelectRPress) {
  // One pad word per frame. Letting go of Select alone is enough to arm the gesture again: in the
  // second case the 0x800 frame and the 0 frame each come before a further opening, which makes
  // three.
  struct Case {
    const char *what;
    std::vector<uint32_t> pads;
    int opens;
  } cases[] = {
      {"held for several frames", {kSelectR, kSelectR, kSelectR | kA, kSelectR}, 1},
      {"released and pressed again", {kSelectR, 0x800, kSelectR, 0, kSelectR}, 3},
      {"Select then R", {0x004, kSelectR}, 1},
      {"Select alone", {0x004, 0x004}, 0},
      {"R alone", {0x800}, 0},
  };
  for (const Case &cs : cases) {
    statemenu_reset();
    int opens = 0;
    for (uint32_t p : cs.pads) {
      opens += statemenu_open_gesture(p);
      // Closing at once means a held combination is always judged against a closed menu, so a
      // second opening would show up in the count.
      if (statemenu_active()) statemenu_close();
    }
    EXPECT_EQ(opens, cs.opens) << cs.what;
  }
}

TEST_F(StateMenu, KeysSelectAndClose) {
  struct Case {
    // Keys follow the number row, '1' to '=' giving 0 to 11, and 'q' gives 12. An auto-repeated
    // '5' and the unbound 'x' change nothing; 0x1B (Escape) and 0x08 (Backspace) close.
    int key, repeat;
    int selection;  // -1: the menu closes
  } cases[] = {
      {'1', 0, 0},  {'9', 0, 8},  {'0', 0, 9},  {'-', 0, 10},  {'=', 0, 11},
      {'q', 0, 12}, {'5', 1, 0},  {'x', 0, 0},  {0x1B, 0, -1}, {0x08, 0, -1},
  };
  for (const Case &cs : cases) {
    // The selection outlives a close, so without this reset the 12 left by 'q' would still stand
    // when '5' and 'x' are expected to leave 0.
    statemenu_reset();
    open_menu();
    statemenu_key(cs.key, cs.repeat);
    if (cs.selection < 0) {
      EXPECT_FALSE(statemenu_active()) << "key " << cs.key;
    } else {
      EXPECT_TRUE(statemenu_active()) << "key " << cs.key;
      EXPECT_EQ(statemenu_selection(), cs.selection) << "key " << cs.key << (cs.repeat ? " (repeat)" : "");
    }
  }
  // A closed menu ignores keys.
  statemenu_reset();
  statemenu_key('4', 0);
  EXPECT_EQ(statemenu_selection(), 0);
}

TEST_F(StateMenu, PadMovesWrapsRepeatsAndCloses) {
  open_menu();
  statemenu_pad(kUp, 0);
  EXPECT_EQ(statemenu_selection(), 12) << "up from SLOT 01 wraps to QUICK";
  // Letting go between presses makes the next one new, so it moves at once instead of waiting for
  // the repeat delay.
  statemenu_pad(0, 1);
  statemenu_pad(kDown, 2);
  EXPECT_EQ(statemenu_selection(), 0) << "down from QUICK wraps to SLOT 01";
  statemenu_pad(0, 3);
  // Held down from t = 1000: a move at once, after 350 ms, then every 90 ms.
  struct Step {
    // 1349 and 1439 lie one millisecond before a move is due. 1600 falls between the moves at 1530
    // and 1620.
    uint64_t t;
    int selection;
  } steps[] = {{1000, 1}, {1349, 1}, {1350, 2}, {1439, 2}, {1440, 3}, {1530, 4}, {1600, 4}};
  for (const Step &s : steps) {
    statemenu_pad(kDown, s.t);
    EXPECT_EQ(statemenu_selection(), s.selection) << "at " << s.t;
  }
  // Down has been held since 1000, and adding Up does not restart its timing: 1530 + 90 = 1620
  // moves the selection from 4 to 5.
  statemenu_pad(kDown | kUp, 1620);
  EXPECT_EQ(statemenu_selection(), 5) << "down wins over up, repeating at 1620";
  statemenu_pad(0, 1700);
  statemenu_pad(kB, 1710);
  EXPECT_FALSE(statemenu_active()) << "B closes";
  open_menu();
  // Select alone comes first, so the combination is completed by the following call, while the
  // menu is open.
  statemenu_pad(0x004, 10);
  statemenu_pad(kSelectR, 20);
  EXPECT_FALSE(statemenu_active()) << "a new Select+R closes";
  EXPECT_EQ(statemenu_selection(), 5) << "the selection survives closing";
}

TEST_F(StateMenu, ButtonHeldAtCloseReachesTheGameOnlyAfterRelease) {
  open_menu();
  statemenu_pad(kB | kA, 0);  // B closes while A is held too
  ASSERT_FALSE(statemenu_active());
  // Buttons down at the close are withheld one by one until seen up. X was not among them and
  // passes at once.
  EXPECT_EQ(statemenu_take_buttons(kB | kA | kX), kX);
  EXPECT_EQ(statemenu_take_buttons(kA), 0u) << "A still held since the close";
  // The result is 0 either way; the call matters because it reports A as released, which lets the
  // next press through.
  EXPECT_EQ(statemenu_take_buttons(0), 0u);
  EXPECT_EQ(statemenu_take_buttons(kA | kB), kA | kB) << "pressed again after release";
}

TEST_F(StateMenu, SaveWritesTheSlotAndItsThumbnail) {
  state_machine();
  std::vector<uint32_t> f = frame(256, 224, 0x00ABC000);
  // The frame has to be captured before the menu opens, because an open menu takes no captures.
  statemenu_capture_thumb(f.data(), 256, 224);
  open_menu();
  statemenu_key('3', 0);
  statemenu_pad(kX, 100);
  EXPECT_TRUE(statemenu_active()) << "the menu stays open after a save";
  EXPECT_STREQ(statemenu_status(), "SAVED SLOT 03");
  EXPECT_STREQ(osd_toast_text(), "Slot 3 saved");
  ASSERT_TRUE(file_there("saves/save2.sav"));
  std::string thumb = file_bytes("saves/save2.sav.thumb");
  // A 12-byte head, then 128 x 112 pixels of 4 bytes: 57356 bytes in all. The head is four
  // letters, then width 0x80 and height 0x70, low byte first; the explicit length 12 keeps the
  // zero bytes in the string.
  ASSERT_EQ(thumb.size(), 12u + 128 * 112 * 4);
  EXPECT_EQ(thumb.substr(0, 12), std::string("STHB\x80\0\0\0\x70\0\0\0", 12));
  // Row r from source row 224 r / 112, column c from 256 c / 128, opaque.
  struct Px {
    int c, r;
  } probes[] = {{0, 0}, {127, 0}, {5, 50}, {127, 111}};
  for (const Px &p : probes) {
    const unsigned char *b = reinterpret_cast<const unsigned char *>(thumb.data()) + 12 + 4 * (p.r * 128 + p.c);
    uint32_t got = b[0] | b[1] << 8 | b[2] << 16 | uint32_t(b[3]) << 24;
    // Thumbnail pixel (5, 50) comes from row 224 * 50 / 112 = 100 and column 256 * 5 / 128 = 10.
    // The frame holds 0x00AD800A there, so 0xFFAD800A is expected.
    EXPECT_EQ(got, f[(224 * p.r / 112) * 256 + 256 * p.c / 128] | 0xFF000000u) << "thumb pixel " << p.c << "," << p.r;
  }
  // The quick slot has its own file and words.
  statemenu_key('q', 0);
  // X must be seen released, or the second save would not count as a new press.
  statemenu_pad(0, 110);
  statemenu_pad(kX, 120);
  EXPECT_STREQ(statemenu_status(), "QUICK STATE SAVED");
  EXPECT_STREQ(osd_toast_text(), "Quick state saved");
  char quick[128];
  savestate_slot_path(12, quick, sizeof quick);
  EXPECT_TRUE(file_there(std::string(quick) + ".thumb")) << quick;
}

TEST_F(StateMenu, ThumbnailComesFromTheScreenshotWhenThereIsOne) {
  state_machine();
  // Static, because the callbacks are plain function pointers and their lambdas cannot capture a
  // local.
  static std::vector<uint32_t> shot;
  shot = frame(512, 448, 0x00123000);
  struct Case {
    const char *what;
    bool (*callback)(uint32_t *, int *, int *);
    bool from_shot;
  } cases[] = {
      {"a good screenshot",
       [](uint32_t *out, int *w, int *h) {
         std::copy(shot.begin(), shot.end(), out);
         *w = 512, *h = 448;
         return true;
       },
       true},
      {"a failed screenshot", [](uint32_t *, int *, int *) { return false; }, false},
      {"a screenshot of no size",
       [](uint32_t *, int *w, int *h) {
         *w = 0, *h = 448;
         return true;
       },
       false},
      {"no callback", nullptr, false},
  };
  std::vector<uint32_t> captured = frame(256, 224, 0x00777000);
  for (const Case &cs : cases) {
    statemenu_reset();
    statemenu_set_screenshot(cs.callback);
    statemenu_capture_thumb(captured.data(), 256, 224);
    ASSERT_EQ(statemenu_save_slot(4), 1) << cs.what;
    const uint32_t *t = statemenu_current_thumb();
    ASSERT_NE(t, nullptr) << cs.what;
    // Pixel (70, 60) comes from row 240, column 280 of the screenshot (0x001D3118) or row 120,
    // column 140 of the captured frame (0x0070F08C), so the value tells which source was used.
    uint32_t want = cs.from_shot ? shot[(448 * 60 / 112) * 512 + 512 * 70 / 128] : captured[120 * 256 + 140];
    EXPECT_EQ(t[60 * 128 + 70], want | 0xFF000000u) << cs.what;
  }
  // While the menu is open the frame is not captured.
  statemenu_reset();
  open_menu();
  statemenu_capture_thumb(captured.data(), 256, 224);
  // The reset left no thumbnail, so null here shows that the capture was ignored.
  EXPECT_EQ(statemenu_current_thumb(), nullptr);
}

TEST_F(StateMenu, LoadsAndEmptySlots) {
  state_machine(8192, kCartLoRom, 7);
  const std::vector<uint8_t> saved = state_image();
  open_menu();
  statemenu_key('3', 0);
  statemenu_pad(kX, 0);
  statemenu_pad(0, 1);
  // A different seed replaces the contents that were saved, so the final comparison can only hold
  // if the load really brings them back.
  state_machine(8192, kCartLoRom, 99);
  // Empty entries: the status and toast name the label number.
  struct Case {
    int key;
    const char *status, *toast;
  } cases[] = {{'5', "SLOT 05 IS EMPTY", "Slot 5 empty"}, {'q', "QUICK SLOT IS EMPTY", "Quick slot is empty"}};
  for (const Case &cs : cases) {
    statemenu_key(cs.key, 0);
    statemenu_pad(kA, 2);
    statemenu_pad(0, 3);
    EXPECT_TRUE(statemenu_active()) << cs.status;
    EXPECT_STREQ(statemenu_status(), cs.status);
    EXPECT_STREQ(osd_toast_text(), cs.toast);
  }
  // A zero-byte state file counts as empty.
  put_file("saves/save6.sav", "");
  // Key '7' selects index 6, hence save6.sav under the label SLOT 07. The folder already exists
  // because the save to slot 3 made it.
  statemenu_key('7', 0);
  statemenu_pad(kA, 4);
  statemenu_pad(0, 5);
  EXPECT_STREQ(statemenu_status(), "SLOT 07 IS EMPTY");
  // A damaged one fails to load and the menu stays.
  put_file("saves/save7.sav", "SLTR garbage");
  statemenu_key('8', 0);
  statemenu_pad(kA, 6);
  statemenu_pad(0, 7);
  EXPECT_STREQ(statemenu_status(), "LOAD FAILED: SLOT 08");
  EXPECT_TRUE(statemenu_active());
  // A good one loads and closes the menu.
  statemenu_key('3', 0);
  statemenu_pad(kA, 8);
  EXPECT_FALSE(statemenu_active());
  EXPECT_STREQ(osd_toast_text(), "Slot 3 loaded");
  EXPECT_EQ(state_image(), saved);
}

TEST_F(StateMenu, ThumbnailFilesMustBeWhole) {
  // put_file does not create folders, and nothing has been saved yet in this test.
  ASSERT_EQ(mkdir("saves", 0777), 0);
  std::string good("STHB\x80\0\0\0\x70\0\0\0", 12);
  // Read low byte first, these four bytes are the pixel 0xFF302010 looked for in the canvas below.
  for (int i = 0; i < 128 * 112; i++) good += std::string("\x10\x20\x30\xFF", 4);
  struct Case {
    const char *what;
    std::string bytes;
    bool present;
  } cases[] = {
      {"whole", good, true},
      {"one byte short", good.substr(0, good.size() - 1), false},
      {"head only", good.substr(0, 12), false},
      {"another magic", "XTHB" + good.substr(4), false},
      {"another width", good.substr(0, 4) + std::string("\x40\0\0\0", 4) + good.substr(8), false},
      {"empty", "", false},
  };
  for (const Case &cs : cases) {
    put_file("saves/save0.sav.thumb", cs.bytes);
    // Resetting after the file is written and before the menu opens makes each case's picture
    // depend on its own file.
    statemenu_reset();
    open_menu();
    const uint32_t *img;
    int w, h;
    // The canvas is 512 pixels wide, so the probe below is column 108 + 58 = 166 of row 52 + 3 +
    // 50 = 105.
    ASSERT_TRUE(statemenu_canvas(&img, &w, &h));
    // The middle of SLOT 01's thumbnail area.
    EXPECT_EQ(img[(52 + 3 + 50) * 512 + 108 + 58] == 0xFF302010u, cs.present) << cs.what;
  }
}

TEST_F(StateMenu, Picture) {
  // Two thumbnails and no state files, so the picture holds no file times.
  ASSERT_EQ(mkdir("saves", 0777), 0);
  for (int slot : {0, 1}) {
    std::string t("STHB\x80\0\0\0\x70\0\0\0", 12);
    for (int y = 0; y < 112; y++)
      for (int x = 0; x < 128; x++) {
        // The gradients reach 254 across and 222 down, so they fit a byte without wrapping; the
        // third byte, 40 or 200, tells the two slots apart.
        unsigned char px[4] = {static_cast<unsigned char>(x * 2), static_cast<unsigned char>(y * 2),
                               static_cast<unsigned char>(slot ? 200 : 40), 0xFF};
        t.append(reinterpret_cast<char *>(px), 4);
      }
    put_file("saves/save" + std::to_string(slot) + ".sav.thumb", t);
  }
  open_menu();
  // Index 1 has a thumbnail but no state file, and a thumbnail alone does not make a slot count as
  // filled.
  statemenu_key('2', 0);
  statemenu_pad(kA, 0);  // an empty slot: the status line shows
  const uint32_t *img;
  int w, h;
  ASSERT_TRUE(statemenu_canvas(&img, &w, &h));
  ASSERT_EQ(w, 512);
  ASSERT_EQ(h, 448);
  expect_matches_reference("statemenu.ppm", img, w, h);
  statemenu_close();
  // img still points at the picture from before, so the null checked next has to be written by
  // this call.
  EXPECT_EQ(statemenu_canvas(&img, &w, &h), 0);
  EXPECT_EQ(img, nullptr);
}

}  // namespace
