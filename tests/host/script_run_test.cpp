// The game run by a script and with frame dumps, as an unattended test rig
// would: exit codes, the script's dump against the presented frame, and the
// frame-dump pictures against the frames the host presented.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "core/hash/hashes.h"
#include "host_test_util.h"


namespace {

// Runs the game headless in cwd with extra environment entries; output to log.
int run_game(const std::vector<std::string> &args, const std::vector<std::string> &env, const std::string &cwd,
             const std::string &log) {
  // Frames unpaced: the runs take no longer than their emulation.
  write_file(cwd + "/config.ini", "[General]\nDisableFrameDelay = 1\n");
  // The ROM path goes last, after the caller's options, so an option in args that needs a value
  // must bring it along.
  std::vector<std::string> all = {game_copy(), "--config", cwd + "/config.ini"};
  all.insert(all.end(), args.begin(), args.end());
  all.push_back(TOLVANE_STANDIN_ROM_PATH);
  // SDL's dummy drivers need neither a display nor a sound device, so the tests also run on a
  // machine without them.
  std::vector<std::string> all_env = {"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy"};
  all_env.insert(all_env.end(), env.begin(), env.end());
  // Returns only when the game has exited, so callers can read the log and the dumped files
  // straight away.
  return wait_exit(spawn_logged(all, all_env, cwd, log));
}

// The RGB bytes of a P6 picture, or "" when it is not one of w x h.
std::string ppm_pixels(const std::string &ppm, int w, int h) {
  std::string head = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
  // The size must match exactly: for 256 x 224 that is 15 bytes of heading and 172032 of pixels. A
  // picture that is cut short or has bytes to spare gives "", which callers check before they
  // compare. The cast makes the product a size_t from its first factor on.
  if (ppm.rfind(head, 0) != 0 || ppm.size() != head.size() + (size_t)w * h * 3) return "";
  return ppm.substr(head.size());
}

// B, G, R, X pixels (top row first) as RGB bytes.
std::string bgrx_to_rgb(const std::string &bgrx) {
  std::string rgb;
  // Stops before an incomplete last pixel, so the reads at i + 1 and i + 2 stay inside the string.
  for (size_t i = 0; i + 4 <= bgrx.size(); i += 4) {
    rgb += bgrx[i + 2];
    rgb += bgrx[i + 1];
    rgb += bgrx[i];
  }
  return rgb;
}

}  // namespace

TEST(ScriptRun, SixHundredFramesWithPadInputAndADump) {
  TempDir dir;
  std::string script = dir.path + "/play.script", log = dir.path + "/log.txt", shot = dir.path + "/shot.ppm";
  // The counts in the script add up to 597 and there are three presses; the dump at frame 600 fits
  // one further frame for each press. A change to these numbers must keep the dump on the frame
  // named in TOLVANE_SCREENSHOT_FRAME, or two different frames are compared below.
  write_file(script,
             "# The stand-in title for 600 frames with the pad held in turns.\n"
             "wait 60\n"
             "press start 10\n"
             "wait 100\n"
             "press p1:right+a 200\n"
             "press p2:left 100\n"
             "wait 127\n"
             "dump shot600\n"
             "quit\n");
  int code = run_game({"--script", script}, {"TOLVANE_DUMP_DIR=" + dir.path, "TOLVANE_SCREENSHOT=" + shot,
                                             "TOLVANE_SCREENSHOT_FRAME=600"},
                      dir.path, log);
  std::string text = read_file(log);
  ASSERT_EQ(code, 0) << text;
  // Of the eight commands, the three waits only move the time forward; the three presses, the dump
  // and the quit make the five entries.
  EXPECT_NE(text.find("script: loaded 5 entries from '"), std::string::npos) << text;
  EXPECT_NE(text.find("script f=600 dump shot600 ok"), std::string::npos) << text;
  EXPECT_NE(text.find("script f=600 quit"), std::string::npos) << text;
  std::string presented = ppm_pixels(read_file(shot), 256, 224);
  ASSERT_FALSE(presented.empty()) << "the host's screenshot of frame 600";
  std::string dumped = read_file(dir.path + "/shot600.fb.bgrx");
  // Four bytes per pixel, 229376 in all. The fourth byte is not compared, as the conversion drops
  // it.
  ASSERT_EQ(dumped.size(), 256u * 224 * 4);
  // Compared inside EXPECT_TRUE, so a mismatch does not print both pictures into the test log.
  EXPECT_TRUE(bgrx_to_rgb(dumped) == presented) << "the script's dump is the frame the host presented";
  // 128 KiB, the whole work RAM of the SNES.
  EXPECT_EQ(read_file(dir.path + "/shot600.wram.bin").size(), 131072u);
}

// A dump with a file of its bundle refused (a link at its name) says
// "partial", leaves the link's target as it was, and the run goes on.
TEST(ScriptRun, ADumpWithAFileRefusedIsPartial) {
  TempDir dir;
  std::string script = dir.path + "/t.script", log = dir.path + "/log.txt", victim = dir.path + "/victim.txt";
  write_file(script, "wait 5\ndump snap\nquit\n");
  write_file(victim, "keep");
  // The link has to stand there before the game starts. Its name is the dump's name from the
  // script plus the suffix of the work RAM file, so just this one file of the bundle is hit.
  ASSERT_EQ(symlink(victim.c_str(), (dir.path + "/snap.wram.bin").c_str()), 0);
  int code = run_game({"--script", script}, {"TOLVANE_DUMP_DIR=" + dir.path}, dir.path, log);
  std::string text = read_file(log);
  EXPECT_EQ(code, 0) << text;
  EXPECT_NE(text.find("script f=5 dump snap partial"), std::string::npos) << text;
  EXPECT_EQ(text.find("dump snap ok"), std::string::npos) << text;
  EXPECT_NE(text.find("script f=5 quit"), std::string::npos) << text;
  EXPECT_EQ(read_file(victim), "keep");
}

// Only the first two scripts are refused on loading. The third loads and fails while it runs,
// because its condition gets 0 frames to come true, and the last one ends normally at frame 0.
TEST(ScriptRun, FaultyScriptsStopTheGameBeforeItStarts) {
  struct Case {
    const char *text;
    int code;
    const char *message;
  } cases[] = {
      {"press a\nbogus\n", 1, ".script:2: unknown command 'bogus'"},
      {"turbo maybe\n", 3, ".script:1: expected 'turbo on' or 'turbo off'"},
      {"until 0100 == 5 0\nquit\n", 3, "until 00100 timed out after 0 frames"},
      {"quit\n", 0, "script f=0 quit"},
  };
  for (const Case &c : cases) {
    TempDir dir;
    std::string script = dir.path + "/t.script", log = dir.path + "/log.txt";
    write_file(script, c.text);
    int code = run_game({"--script", script}, {}, dir.path, log);
    std::string text = read_file(log);
    EXPECT_EQ(code, c.code) << c.text << "\n" << text;
    EXPECT_NE(text.find(c.message), std::string::npos) << c.text << "\n" << text;
    // Leaves out the timeout and the clean quit, which both get as far as running. For a script
    // that does not load, the log must not show that SDL was started.
    if (c.code != 0 && std::string(c.text).find("until") == std::string::npos) {
      EXPECT_EQ(text.find("SDL init ok"), std::string::npos) << "refused before start-up: " << c.text;
    }
  }
}

TEST(ScriptRun, FrameDumpsMatchThePresentedFrames) {
  TempDir dir;
  std::string dump = dir.path + "/frames", shots = dir.path + "/shots", log = dir.path + "/log.txt";
  // The screenshot folder is made here, while the folder for the frame dumps is left for the game
  // to create.
  mkdir(shots.c_str(), 0777);
  int code = run_game({"--framedump", dump},
                      {"TOLVANE_RUN_FRAMES=10", "TOLVANE_FRAMEDUMP_PIXELS=1", "TOLVANE_SCREENSHOT_DIR=" + shots},
                      dir.path, log);
  std::string text = read_file(log);
  ASSERT_EQ(code, 0) << text;
  // No range is given, so the dump runs from frame 0 to the largest 32-bit number.
  EXPECT_NE(text.find("framedump: writing to '" + dump + "' frames 0..4294967295"), std::string::npos) << text;
  // Ten frames are numbered 0 to 9 in both sets of files, so equal numbers must mean the same
  // frame.
  for (int f = 0; f < 10; f++) {
    char name[64];
    snprintf(name, sizeof name, "/frame_%06d", f);
    std::string bmp = read_file(dump + name + ".bmp");
    // 14 bytes of file header and 40 of info header come before the pixels, which take four bytes
    // each.
    ASSERT_EQ(bmp.size(), 54u + 256 * 224 * 4) << name;
    snprintf(name, sizeof name, "/present_%06d.ppm", f);
    std::string presented = ppm_pixels(read_file(shots + name), 256, 224);
    ASSERT_FALSE(presented.empty()) << name;
    // The rows are compared in file order with a picture that starts at the top, so the bitmap
    // must be stored top row first and not bottom-up, as is usual for BMP.
    EXPECT_TRUE(bgrx_to_rgb(bmp.substr(54)) == presented) << "frame " << f;
    snprintf(name, sizeof name, "/frame_%06d", f);
    std::string wram = read_file(dump + name + "_wram.bin");
    ASSERT_EQ(wram.size(), 131072u);
    char crc[16];
    // The JSON has to hold the checksum of the very bytes in the memory file, as 0x and eight
    // capital hex digits.
    snprintf(crc, sizeof crc, "0x%08X", crc32(wram.data(), wram.size()));
    EXPECT_NE(read_file(dump + name + ".json").find(crc), std::string::npos) << name;
  }
}

TEST(ScriptRun, UnwritableFrameDumpFolderIsReportedAndTheGameGoesOn) {
  TempDir dir;
  std::string blocker = dir.path + "/file", log = dir.path + "/log.txt";
  // A plain file where a parent folder is needed makes creation fail even for root, whom
  // permission bits would not stop.
  write_file(blocker, "x");
  int code = run_game({"--framedump", blocker + "/sub"}, {"TOLVANE_RUN_FRAMES=5"}, dir.path, log);
  std::string text = read_file(log);
  EXPECT_EQ(code, 0) << text;
  EXPECT_NE(text.find("framedump: cannot create '"), std::string::npos) << text;
  EXPECT_NE(text.find("RUN_FRAMES reached after 5 frames"), std::string::npos) << text;
}

// The browser self-tests: at frame 20 the browser opens, X saves to the slot
// and A loads it back; at frame 50 the load test opens it again and loads.
TEST(ScriptRun, BrowserSelfTestsSaveAndLoadThroughTheMenu) {
  TempDir dir;
  std::string log = dir.path + "/log.txt";
  // The 80 frames leave room for the load at frame 50; a lower budget would end the run before
  // that step.
  int code = run_game({}, {"TOLVANE_RUN_FRAMES=80", "TOLVANE_OVERLAY_SELFTEST=20", "TOLVANE_OVERLAY_SELFTEST_SAVELOAD=1",
                           "TOLVANE_OVERLAY_SELFTEST_LOADAT=50"},
                      dir.path, log);
  std::string text = read_file(log);
  EXPECT_EQ(code, 0) << text;
  for (const char *line :
       {"[overlay_selftest] opening save-state browser at frame 20\n", "[overlay_selftest] pad X (save)...\n",
        "[overlay_selftest] pad A (load)...\n", "[overlay_selftest] pumped 30 present passes, closed: ok\n",
        "[overlay_selftest] loading the state saved earlier, at frame 50\n", "[overlay_selftest] load issued\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line << text;
  // The first visit must be over before the second begins. The loop above has already reported
  // either text if it is missing.
  EXPECT_LT(text.find("closed: ok"), text.find("at frame 50")) << text;
  EXPECT_TRUE(std::filesystem::exists(dir.path + "/saves/save0.sav")) << "the X press saved no slot";
}
