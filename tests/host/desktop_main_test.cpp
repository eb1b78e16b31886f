// The game executable started as a user would: exit codes of start-up, a
// headless run under SDL's dummy drivers, and the same frame in a real X
// window under Xvfb.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "diag/wlog.h"
#include "exec/title.h"
#include "host/program/desktop_main.h"
#include "host/settings/config.h"
#include "host_test_util.h"
#include "tests/launcher/dialog_fake.h"


namespace {

std::string standin_rom() { return TOLVANE_STANDIN_ROM_PATH; }

// A program that draws a picture from its first frames; the stand-in ROM
// where the title tests' programs are not built.
std::string picture_rom() {
#ifdef TOLVANE_TEXT_SCENE_ROM
  return TOLVANE_TEXT_SCENE_ROM;
#else
  return standin_rom();
#endif
}

size_t distinct_colours(const std::string &ppm) {
  size_t at = ppm.find("255\n");
  if (at == std::string::npos) return 0;
  std::set<std::string> colours;
  for (size_t i = at + 4; i + 3 <= ppm.size(); i += 3) colours.insert(ppm.substr(i, 3));
  return colours.size();
}

// Runs argv with extra environment entries, in the folder cwd when one is
// given; stdout and stderr go to log.
int run(const std::vector<std::string> &args, const std::vector<std::string> &env, const std::string &log,
        const std::string &cwd = "") {
  // The game writes its run report into its working directory: the given
  // one, else the log's folder (never the build tree).
  return wait_exit(spawn_logged(args, env, cwd.empty() ? log.substr(0, log.rfind('/')) : cwd, log));
}

const std::vector<std::string> kHeadless = {"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy"};

TEST(DesktopMain, DescriptorNeedsNameAndGameInfo) {
  char name[] = "hollowmere";
  char *argv[] = {name, nullptr};
  EXPECT_EQ(tolvane_desktop_main(nullptr, 1, argv), 2);
  GameDescriptor d = {};
  d.display_name = "Test";
  EXPECT_EQ(tolvane_desktop_main(&d, 1, argv), 2);
}

// Runs start-up as far as --help and, when the write-log halt's dump slot
// was filled, calls it as the halt would. Exit 2: start-up failed; 1: the
// slot is empty.
void start_up_then_halt_dump() {
  static const GameInfo info = {};
  GameDescriptor d = {};
  d.display_name = "Test";
  d.game_info = &info;
  char name[] = "hollowmere", help[] = "--help";
  char *argv[] = {name, help, nullptr};
  int rc = tolvane_desktop_main(&d, 2, argv);
  if (rc != 0) _exit(2);
  if (!wlog_halt_dump_hook) _exit(1);
  wlog_halt_dump_hook(512, stderr);
  fflush(stderr);
  _exit(0);
}

// In a child process, since start-up installs process-wide handlers.
TEST(DesktopMain, StartUpInstallsTheHaltDump) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(start_up_then_halt_dump(), ::testing::ExitedWithCode(0),
              "\\[interp_recent\\] last 0 interp steps \\(of 0 total\\)");
}

TEST(DesktopMain, StartUpExitCodes) {
  GameTree tree;
  std::string game = tree.game;
  ASSERT_TRUE(file_exists(game)) << game;
  TempDir dir;
  std::string config = dir.path + "/config.ini";
  // A run that only prints the usage or refuses its command line leaves no
  // run report in its working directory; a ROM that fails to load is a run
  // of the game and ends with one.
  struct Case {
    const char *name;
    std::vector<std::string> args;
    int code;
    const char *says;
    bool report;
  } cases[] = {
      {"help", {"--help"}, 0, "--no-launcher", false},
      {"-h", {"-h"}, 0, "--no-launcher", false},
      {"help wins over an unknown option", {"--help", "--bogus"}, 0, "--no-launcher", false},
      {"unknown option", {"--bogus"}, 2, "unknown option: --bogus", false},
      {"--version, which the game does not have", {"--version"}, 2, "unknown option: --version", false},
      {"missing ROM file", {dir.path + "/absent.sfc"}, 1, "Error: unable to load rom", true},
      {"ROM too large to be one", {dir.path + "/huge.sfc"}, 1, "Error: unable to load rom", true},
      // An empty file is a ROM that fails to load, like one a byte short of
      // the smallest image, not a start without a cartridge.
      {"empty ROM file", {dir.path + "/empty.sfc"}, 1, "Error: unable to load rom", true},
      {"ROM one byte short", {dir.path + "/short.sfc"}, 1, "Error: unable to load rom", true},
  };
  struct Small {
    const char *name;
    size_t size;
  } small[] = {{"/empty.sfc", 0}, {"/short.sfc", 32767}};
  for (const Small &f : small) {
    std::vector<char> bytes(f.size, 0);
    FILE *out = fopen((dir.path + f.name).c_str(), "wb");
    ASSERT_NE(out, nullptr) << f.name;
    if (f.size) {
      ASSERT_EQ(fwrite(bytes.data(), 1, bytes.size(), out), bytes.size()) << f.name;
    }
    fclose(out);
  }
  {
    FILE *f = fopen((dir.path + "/huge.sfc").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(fseek(f, (16 << 20) + 1024, SEEK_SET), 0);
    fputc(0, f);
    fclose(f);
  }
  for (const Case &c : cases) {
    std::vector<std::string> args = {game, "--config", config};
    args.insert(args.end(), c.args.begin(), c.args.end());
    std::string log = dir.path + "/log.txt", report = dir.path + "/last_run_report.json";
    remove(report.c_str());
    EXPECT_EQ(run(args, kHeadless, log), c.code) << c.name;
    EXPECT_NE(read_file(log).find(c.says), std::string::npos) << c.name << "\n" << read_file(log);
    EXPECT_EQ(file_exists(report), c.report) << c.name;
  }
}

// A second copy started on a folder another copy runs in says so and ends
// before it writes anything there: no config.ini, battery save, slot or
// report of the first copy is replaced. The first copy is stood in for by a
// holder of the folder's lock; once it lets go, the same start plays.
TEST(DesktopMain, SecondCopyOnOneFolderEndsWithoutWriting) {
  const std::string &game = game_copy();
  TempDir dir, logs;
  const std::string config = dir.path + "/config.ini", log = logs.path + "/second.log";
  write_file(config, "[General]\nAutosave = 1\n");
  int holder = open((dir.path + "/.tolvane.lock").c_str(), O_RDWR | O_CREAT, 0644);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
  std::vector<std::string> env = kHeadless;
  env.push_back("TOLVANE_RUN_FRAMES=30");
  EXPECT_EQ(run({game, "--config", config, standin_rom()}, env, log, dir.path), 1) << read_file(log);
  EXPECT_NE(read_file(log).find("[folder] Hollowmere is already running in " + dir.path), std::string::npos)
      << read_file(log);
  std::set<std::string> left;
  for (const auto &entry : std::filesystem::directory_iterator(dir.path)) left.insert(entry.path().filename());
  EXPECT_EQ(left, (std::set<std::string>{".tolvane.lock", "config.ini"})) << "the second copy wrote into the folder";
  EXPECT_EQ(read_file(config), "[General]\nAutosave = 1\n");
  close(holder);
  EXPECT_EQ(run({game, "--config", config, standin_rom()}, env, log, dir.path), 0) << read_file(log);
  EXPECT_TRUE(file_exists(dir.path + "/last_run_report.json")) << "the copy that holds the folder writes there";
}

// Something other than a file at .tolvane.lock (a folder, a link, a FIFO)
// no longer turns the one-copy rule off: the folder itself is locked
// instead, so a second copy is refused as it is with the file (the first
// stood in for by a holder of the folder's lock), and the copy that runs
// holds the folder. A copy that finds a plain file there (one the first
// could not open) and takes its lock is refused by the folder's all the
// same. Nothing at the name is changed.
TEST(DesktopMain, SecondCopyIsRefusedWhateverStandsAtTheLockName) {
  const std::string &game = game_copy();
  struct Case {
    const char *name, *kind;  // kind: what the log calls it, null for a file
    mode_t type;
    int (*make)(const std::string &path);
  } cases[] = {
      {"a plain file", nullptr, S_IFREG,
       [](const std::string &p) {
         write_file(p, "");
         return file_exists(p) ? 0 : -1;
       }},
      {"a folder", "a folder", S_IFDIR, [](const std::string &p) { return mkdir(p.c_str(), 0755); }},
      {"a link to a file", "a link", S_IFLNK, [](const std::string &p) { return symlink("config.ini", p.c_str()); }},
      {"a link to nothing", "a link", S_IFLNK, [](const std::string &p) { return symlink("nothing", p.c_str()); }},
      {"a FIFO", "a FIFO", S_IFIFO, [](const std::string &p) { return mkfifo(p.c_str(), 0644); }},
  };
  for (const Case &c : cases) {
    TempDir dir, logs;
    const std::string config = dir.path + "/config.ini", log = logs.path + "/game.log";
    const std::string lock = dir.path + "/.tolvane.lock";
    write_file(config, "[General]\nAutosave = 1\n");
    ASSERT_EQ(c.make(lock), 0) << c.name;
    std::vector<std::string> env = kHeadless;
    env.push_back("TOLVANE_RUN_FRAMES=30");
    {
      int holder = open(dir.path.c_str(), O_RDONLY | O_DIRECTORY);
      ASSERT_GE(holder, 0);
      ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
      EXPECT_EQ(run({game, "--config", config, standin_rom()}, env, log, dir.path), 1) << c.name << read_file(log);
      EXPECT_NE(read_file(log).find("[folder] Hollowmere is already running in " + dir.path), std::string::npos)
          << c.name << read_file(log);
      // The line names what stands at the lock's name: the other copy
      // holds the folder, not a lock file.
      if (c.kind) {
        EXPECT_NE(read_file(log).find(" (.tolvane.lock is " + std::string(c.kind) +
                                      ", not a file: it holds the folder itself); this copy ends without writing "
                                      "there\n"),
                  std::string::npos)
            << c.name << read_file(log);
      }
      std::set<std::string> left;
      for (const auto &entry : std::filesystem::directory_iterator(dir.path)) left.insert(entry.path().filename());
      EXPECT_EQ(left, (std::set<std::string>{".tolvane.lock", "config.ini"}))
          << c.name << ": the second copy wrote into the folder";
      close(holder);
    }
    // The copy that plays holds the folder for as long as it runs.
    std::vector<std::string> long_env = kHeadless;
    long_env.push_back("TOLVANE_RUN_FRAMES=1000000");
    pid_t first = spawn_logged({game, "--config", config, standin_rom()}, long_env, dir.path, log);
    ASSERT_GT(first, 0);
    bool entered = false;
    for (int i = 0; i < 600 && !entered; i++) {
      entered = read_file(log).find("entering main loop") != std::string::npos;
      if (!entered) usleep(50000);
    }
    EXPECT_TRUE(entered) << c.name << read_file(log);
    int probe = open(dir.path.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(probe, 0);
    EXPECT_NE(flock(probe, LOCK_EX | LOCK_NB), 0) << c.name << ": the running copy does not hold the folder";
    close(probe);
    if (!c.kind) {
      probe = open(lock.c_str(), O_RDONLY);
      ASSERT_GE(probe, 0);
      EXPECT_NE(flock(probe, LOCK_EX | LOCK_NB), 0) << c.name << ": the running copy does not hold the file";
      close(probe);
    }
    kill(first, SIGTERM);
    EXPECT_EQ(wait_exit(first), 0) << c.name << read_file(log);
    if (c.kind)
      EXPECT_NE(read_file(log).find("/.tolvane.lock is " + std::string(c.kind) +
                                    ", not a file; the folder itself is locked instead"),
                std::string::npos)
          << c.name << read_file(log);
    else
      EXPECT_EQ(read_file(log).find("folder lock:"), std::string::npos) << c.name << read_file(log);
    struct stat st;
    ASSERT_EQ(lstat(lock.c_str(), &st), 0) << c.name;
    EXPECT_EQ(st.st_mode & S_IFMT, c.type) << c.name << ": what stood at the name was replaced";
  }
}

// A second copy started beside the executable, without --config, as a
// double-click starts it: the anchoring that finds the folder is done before
// the refusal and writes nothing there either (no write probe, no
// config.ini), so the folder's listing and every time in it stay as they
// were, whatever holds it (the lock file, or the folder itself where a
// folder or a file stands at the name).
TEST(DesktopMain, RefusedCopyBesideTheExecutableTouchesNothingInTheFolder) {
  TempDir tmp, logs;
  char buf[4096];
  const std::string dir = realpath(tmp.path.c_str(), buf) ? buf : tmp.path;
  const std::string game = dir + "/hollowmere", lock = dir + "/.tolvane.lock", log = logs.path + "/second.log";
  std::error_code ec;
  ASSERT_TRUE(std::filesystem::copy_file(built_game_path(), game, ec)) << ec.message();
  chmod(game.c_str(), 0755);
  struct Case {
    const char *name;
    bool folder_at_name, hold_folder;
  } cases[] = {
      {"a file, its lock held", false, false},
      {"a folder, the folder held", true, true},
      {"a file, the folder held", false, true},
  };
  // Each name with its kind, size and modification time, the folder's own
  // under ".".
  auto listing = [&dir] {
    std::set<std::string> out;
    std::vector<std::string> names = {"."};
    for (const auto &entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename());
    for (const std::string &name : names) {
      struct stat st;
      if (lstat((dir + "/" + name).c_str(), &st) != 0) continue;
      out.insert(name + " " + std::to_string(st.st_mode & S_IFMT) + " " + std::to_string(st.st_size) + " " +
                 std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec));
    }
    return out;
  };
  for (const Case &c : cases) {
    for (const auto &entry : std::filesystem::directory_iterator(dir))
      if (entry.path() != game) std::filesystem::remove_all(entry.path(), ec);
    if (c.folder_at_name) ASSERT_EQ(mkdir(lock.c_str(), 0755), 0) << c.name;
    else write_file(lock, "");
    int holder = c.hold_folder ? open(dir.c_str(), O_RDONLY | O_DIRECTORY) : open(lock.c_str(), O_RDWR);
    ASSERT_GE(holder, 0) << c.name;
    ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0) << c.name;
    // Times long past, so that any change the copy makes shows at once.
    const struct timespec past[2] = {{946684800, 0}, {946684800, 0}};
    for (const char *name : {"/hollowmere", "/.tolvane.lock", ""})
      ASSERT_EQ(utimensat(AT_FDCWD, (dir + name).c_str(), past, AT_SYMLINK_NOFOLLOW), 0) << c.name << name;
    const std::set<std::string> before = listing();
    std::vector<std::string> env = kHeadless;
    env.push_back("TOLVANE_RUN_FRAMES=30");
    EXPECT_EQ(run({game, standin_rom()}, env, log, dir), 1) << c.name << read_file(log);
    EXPECT_NE(read_file(log).find("[folder] Hollowmere is already running in " + dir), std::string::npos)
        << c.name << read_file(log);
    EXPECT_EQ(listing(), before) << c.name << ": the refused copy wrote into the folder\n" << read_file(log);
    close(holder);
  }
}

// In a folder that cannot be written, whatever stands at .tolvane.lock, the
// game still plays: nothing it could write there would replace another
// copy's files.
TEST(DesktopMain, AReadOnlyFolderWithNoFileAtTheLockNameStillPlays) {
  if (geteuid() != 0 || system("unshare -m true 2>/dev/null") != 0)
    GTEST_SKIP() << "no mount namespace for a read-only folder";
  const std::string &game = game_copy();
  TempDir dir, logs;
  const std::string log = logs.path + "/game.log";
  write_file(dir.path + "/config.ini", "[General]\nDisableFrameDelay = 1\n");
  ASSERT_EQ(mkdir((dir.path + "/.tolvane.lock").c_str(), 0755), 0);
  const std::string command =
      "mount --bind -o ro \"$1\" \"$1\" && cd \"$1\" && exec \"$0\" --config \"$1/config.ini\" \"$2\"";
  std::vector<std::string> env = kHeadless;
  env.push_back("TOLVANE_RUN_FRAMES=10");
  run({"unshare", "-m", "sh", "-c", command, game, dir.path, standin_rom()}, env, log, dir.path);
  const std::string text = read_file(log);
  EXPECT_NE(text.find("exit: RUN_FRAMES reached after 10 frames"), std::string::npos) << text;
  EXPECT_EQ(text.find("already running"), std::string::npos) << text;
}

// A frame budget that is no whole count (negative, a word, a float, a value
// past 32 bits) refuses the run with the variable and its value named,
// before anything is written: an unattended run neither goes on without an
// end nor stops after one frame. A run that does start is ended after 20 s.
// (An empty one counts as unset: see the test after this one.)
TEST(DesktopMain, AFrameBudgetThatIsNoCountRefusesTheRun) {
  const std::string &game = game_copy();
  for (const char *value : {"-1", "abc", "1e9", "4294967296"}) {
    TempDir dir, logs;
    const std::string log = logs.path + "/log.txt";
    std::vector<std::string> env = kHeadless;
    env.push_back(std::string("TOLVANE_RUN_FRAMES=") + value);
    pid_t pid = spawn_logged({game, "--config", dir.path + "/config.ini", standin_rom()}, env, dir.path, log);
    ASSERT_GT(pid, 0);
    int code = wait_exit_within(pid, 20);
    const std::string text = read_file(log);
    EXPECT_EQ(code, 1) << '"' << value << "\": " << text;
    EXPECT_NE(text.find(std::string("TOLVANE_RUN_FRAMES=\"") + value + "\" is not a frame count"), std::string::npos)
        << '"' << value << "\": " << text;
    EXPECT_EQ(text.find("entering main loop"), std::string::npos) << '"' << value << "\": " << text;
    std::set<std::string> left;
    for (const auto &entry : std::filesystem::directory_iterator(dir.path)) left.insert(entry.path().filename());
    EXPECT_EQ(left, std::set<std::string>{}) << '"' << value << "\": the refused run wrote into its folder";
  }
}

// An empty frame budget counts as unset: the run starts and goes on without
// a limit (here until its script quits; a run still going after 20 s is
// ended and fails).
TEST(DesktopMain, AnEmptyFrameBudgetCountsAsUnset) {
  const std::string &game = game_copy();
  TempDir dir, logs;
  const std::string log = logs.path + "/log.txt", script = logs.path + "/quit.script";
  write_file(script, "wait 30\nquit\n");
  std::vector<std::string> env = kHeadless;
  env.push_back("TOLVANE_RUN_FRAMES=");
  pid_t pid = spawn_logged({game, "--config", dir.path + "/config.ini", "--script", script, standin_rom()}, env,
                           dir.path, log);
  ASSERT_GT(pid, 0);
  int code = wait_exit_within(pid, 20);
  const std::string text = read_file(log);
  EXPECT_EQ(code, 0) << text;
  EXPECT_EQ(text.find("is not a frame count"), std::string::npos) << text;
  EXPECT_NE(text.find("script f=30 quit"), std::string::npos) << "the script ended the run, not a budget\n" << text;
}

TEST(DesktopMain, HeadlessRunEndsAfterItsFrameBudget) {
  GameTree tree;
  std::string game = tree.game;
  ASSERT_TRUE(file_exists(standin_rom())) << standin_rom();
  TempDir dir;
  std::string log = dir.path + "/log.txt", shot = dir.path + "/shot.ppm";
  std::vector<std::string> env = kHeadless;
  env.push_back("TOLVANE_RUN_FRAMES=120");
  env.push_back("TOLVANE_SCREENSHOT=" + shot);
  env.push_back("TOLVANE_SCREENSHOT_FRAME=100");
  // The game writes its battery save under "saves" in the working directory.
  int code = run({game, "--config", dir.path + "/config.ini", standin_rom()}, env, log, dir.path);
  std::string text = read_file(log);
  EXPECT_EQ(code, 0) << text;
  const char *lines[] = {"host_report: Hollowmere",
                         "config parsed: output=0",
                         "rom resolved: " ,
                         "SDL init ok: video=dummy audio=dummy",
                         "rom loaded: 1048576 bytes",
                         "SnesInit: ok",
                         "window created: ",
                         "renderer initialized: sdl",
                         "audio device opened: freq=",
                         "entering main loop",
                         "first frame simulated",
                         "screenshot: wrote " ,
                         "exit: RUN_FRAMES reached after 120 frames",
                         "video totals: simulations=120 presentations=120"};
  size_t at = 0;
  for (const char *line : lines) {
    size_t found = text.find(line, at);
    EXPECT_NE(found, std::string::npos) << "missing or out of order: " << line << "\n" << text;
    if (found != std::string::npos) at = found;
  }
  EXPECT_EQ(read_file(shot).rfind("P6\n256 224\n255\n", 0), 0u);
  EXPECT_TRUE(file_exists(tree.bin + "/rom.cfg")) << "the ROM is remembered beside the game that ran";
  EXPECT_TRUE(file_exists(tree.bin + "/keybinds.ini"));
}

// A SIGTERM (or a window close) while start-up runs ends the run: SDL makes
// the signal a quit event, which start-up leaves for the frame loop's first
// pass instead of throwing it away. keybinds.ini, written beside the game
// just after SDL has started, says when start-up is past that point.
TEST(DesktopMain, SigtermDuringStartUpEndsTheRun) {
  GameTree tree;
  TempDir dir;
  std::string log = dir.path + "/log.txt";
  std::vector<std::string> env = kHeadless;
  env.push_back("TOLVANE_RUN_FRAMES=100000");
  pid_t pid = spawn_logged({tree.game, "--config", dir.path + "/config.ini", standin_rom()}, env, dir.path, log);
  ASSERT_GT(pid, 0);
  for (int i = 0; i < 30000 && !file_exists(tree.bin + "/keybinds.ini"); i++) usleep(1000);
  EXPECT_TRUE(file_exists(tree.bin + "/keybinds.ini"));
  kill(pid, SIGTERM);
  int status = 0;
  pid_t done = 0;
  for (int i = 0; i < 600 && done == 0; i++) {
    done = waitpid(pid, &status, WNOHANG);
    if (done == 0) usleep(100000);
  }
  if (done == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    FAIL() << "the game played on after SIGTERM\n" << read_file(log);
  }
  std::string text = read_file(log);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << text;
  EXPECT_NE(text.find("exit: SDL_QUIT event after"), std::string::npos) << text;
}

// The start command of the README, from the project's root: the game anchors
// to its own folder, and keybinds.ini is made and read there, not in a
// folder named after the relative program path below it.
TEST(DesktopMain, ReadmeStartCommandKeepsKeybindsBesideTheGame) {
  GameTree tree;
  std::vector<std::string> env = kHeadless;
  env.push_back("TOLVANE_RUN_FRAMES=1");
  std::string log = tree.root + "/log.txt";
  const std::string keybinds = tree.bin + "/keybinds.ini";
  ASSERT_EQ(run({"build/bin/hollowmere", "--no-launcher", standin_rom()}, env, log, tree.root), 0) << read_file(log);
  std::string text = read_file(log);
  EXPECT_NE(text.find("[Keybinds] Wrote " + keybinds + "\n"), std::string::npos) << text;
  EXPECT_NE(text.find("config dir anchored: " + tree.bin + " (exe-dir anchor: ok)"), std::string::npos) << text;
  EXPECT_TRUE(file_exists(keybinds));
  EXPECT_TRUE(file_exists(tree.bin + "/config.ini"));
  EXPECT_TRUE(file_exists(tree.bin + "/rom.cfg"));
  EXPECT_FALSE(file_exists(tree.bin + "/build")) << "nothing below the game's folder";
  EXPECT_FALSE(file_exists(tree.root + "/keybinds.ini"));

  write_file(keybinds, "[player1]\nstart = Space\n");
  ASSERT_EQ(run({"build/bin/hollowmere", "--no-launcher", standin_rom()}, env, log, tree.root), 0) << read_file(log);
  text = read_file(log);
  EXPECT_NE(text.find("[Keybinds] Loaded " + keybinds + "\n"), std::string::npos) << text;
  EXPECT_EQ(read_file(keybinds), "[player1]\nstart = Space\n") << "the player's file is read, not replaced";
}

// An absolute ROM path names one file: when it is missing, start-up says so
// and stops, and never runs a file found by joining a search folder before it.
TEST(DesktopMain, MissingAbsoluteRomIsReportedNotReplaced) {
  GameTree tree;
  const std::string rom = tree.root + "/game.sfc";  // absent
  // What "../" joined before that path names, seen from root/w.
  const std::string decoy_dir = tree.root + "/" + tree.root.substr(1);
  std::error_code ec;
  std::filesystem::create_directories(decoy_dir, ec);
  std::filesystem::create_directories(tree.root + "/w", ec);
  std::filesystem::copy_file(standin_rom(), decoy_dir + "/game.sfc", ec);
  ASSERT_TRUE(file_exists(decoy_dir + "/game.sfc"));
  std::vector<std::string> env = kHeadless;
  env.push_back("TOLVANE_RUN_FRAMES=1");
  std::string log = tree.root + "/log.txt";
  int code = run({tree.game, "--config", tree.root + "/config.ini", rom}, env, log, tree.root + "/w");
  std::string text = read_file(log);
  EXPECT_EQ(code, 1) << text;
  EXPECT_NE(text.find("rom: " + rom + ": no such file\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("rom loaded"), std::string::npos) << text;
}

TEST(DesktopMain, SettingsMadeSafeBeforeSdlStarts) {
  GameTree tree;
  std::string game = tree.game;
  struct Case {
    const char *name;
    const char *config;
    const char *env;
    const char *says;
    bool present;
  } cases[] = {
      {"too low a rate opens at 44100", "[Sound]\nAudioFreq = 8000\nAudioSamples = 1000\n", nullptr,
       "audio device opened: freq=44100 (want 44100) ch=2 samples=2048", true},
      {"a window size is used unscaled", "[Graphics]\nWindowSize = 800x600\nWindowScale = 3\n", nullptr,
       "window created: 800x600", true},
      {"the scale multiplies the base size", "[Graphics]\nWindowScale = 3\n", nullptr, "window created: 960x720", true},
      {"audio off", "[Sound]\nEnableAudio = 0\n", nullptr, "audio disabled in config", true},
      {"a rate wider than 16 bits is refused, not wrapped", "[Sound]\nAudioFreq = 100000\n", nullptr,
       "audio device opened: freq=32040 (want 32040)", true},
      {"a scale wider than 8 bits is refused, not wrapped: the default 3 stays", "[Graphics]\nWindowScale = 300\n",
       nullptr, "window created: 960x720", true},
      {"debug port above 65535", "", "TOLVANE_DEBUG_PORT=65536", "Ignoring invalid TOLVANE_DEBUG_PORT='65536'", true},
      {"debug port 0", "", "TOLVANE_DEBUG_PORT=0", "Ignoring invalid TOLVANE_DEBUG_PORT='0'", true},
      {"debug port with letters", "", "TOLVANE_DEBUG_PORT=12ab", "Ignoring invalid TOLVANE_DEBUG_PORT='12ab'", true},
      {"debug port in hexadecimal", "", "TOLVANE_DEBUG_PORT=0x1F90", "Ignoring invalid", false},
  };
  for (const Case &c : cases) {
    TempDir dir;
    write_file(dir.path + "/config.ini", c.config);
    std::vector<std::string> env = kHeadless;
    env.push_back("TOLVANE_RUN_FRAMES=1");
    if (c.env) env.push_back(c.env);
    std::string log = dir.path + "/log.txt";
    EXPECT_EQ(run({game, "--config", dir.path + "/config.ini", standin_rom()}, env, log, dir.path), 0) << c.name;
    std::string text = read_file(log);
    EXPECT_EQ(text.find(c.says) != std::string::npos, c.present) << c.name << "\n" << text;
  }
}

// An X window dump (xwd's format, ZPixmap of 24 or 32 bits a pixel) as
// 0x00RRGGBB pixels; empty when the file is not one.
struct WindowPicture {
  int width = 0, height = 0;
  std::vector<uint32_t> pixels;
};

WindowPicture read_xwd(const std::string &bytes) {
  WindowPicture pic;
  auto field = [&bytes](size_t i) -> uint32_t {
    const unsigned char *p = reinterpret_cast<const unsigned char *>(bytes.data()) + i * 4;
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
  };
  if (bytes.size() < 100) return pic;
  uint32_t header_size = field(0), format = field(2), width = field(4), height = field(5), byte_order = field(7);
  uint32_t bpp = field(11), bytes_per_line = field(12), masks[3] = {field(14), field(15), field(16)};
  uint32_t colours = field(19);
  if (field(1) != 7 || format != 2 || (bpp != 24 && bpp != 32) || width == 0 || height == 0 || width > 8192 ||
      height > 8192)
    return pic;
  uint64_t data = (uint64_t)header_size + (uint64_t)colours * 12;
  if (data + (uint64_t)bytes_per_line * height > bytes.size() || bytes_per_line < width * (bpp / 8)) return pic;
  pic.width = (int)width;
  pic.height = (int)height;
  pic.pixels.resize((size_t)width * height);
  for (uint32_t y = 0; y < height; y++)
    for (uint32_t x = 0; x < width; x++) {
      const unsigned char *p = reinterpret_cast<const unsigned char *>(bytes.data()) + data +
                               (uint64_t)y * bytes_per_line + x * (bpp / 8);
      uint32_t v = 0;
      for (uint32_t b = 0; b < bpp / 8; b++)
        v |= (uint32_t)p[b] << (byte_order == 0 ? 8 * b : 8 * (bpp / 8 - 1 - b));
      uint32_t rgb = 0;
      for (int c = 0; c < 3; c++) {
        uint32_t m = masks[c];
        if (!m) continue;
        int shift = __builtin_ctz(m);
        rgb |= (((v & m) >> shift) & 0xFF) << (16 - 8 * c);
      }
      pic.pixels[(size_t)y * width + x] = rgb;
    }
  return pic;
}

// A binary PPM as 0x00RRGGBB pixels.
WindowPicture read_ppm(const std::string &bytes) {
  WindowPicture pic;
  int w = 0, h = 0, n = 0;
  if (sscanf(bytes.c_str(), "P6\n%d %d\n255\n%n", &w, &h, &n) != 2 || n == 0 || w <= 0 || h <= 0 ||
      bytes.size() < (size_t)n + (size_t)w * h * 3)
    return pic;
  pic.width = w;
  pic.height = h;
  for (int i = 0; i < w * h; i++) {
    const unsigned char *p = reinterpret_cast<const unsigned char *>(bytes.data()) + n + i * 3;
    pic.pixels.push_back((uint32_t)p[0] << 16 | (uint32_t)p[1] << 8 | p[2]);
  }
  return pic;
}

TEST(DesktopMain, XwdReaderFollowsMasksAndByteOrder) {
  // A 2 x 1 dump, 32 bits a pixel, least significant byte first, no colours.
  std::string x(100, '\0');
  auto put = [&x](size_t i, uint32_t v) {
    for (int b = 0; b < 4; b++) x[i * 4 + b] = (char)(v >> (24 - 8 * b));
  };
  uint32_t header[] = {100, 7, 2, 24, 2, 1, 0, 0, 32, 0, 32, 32, 8, 4, 0xFF0000, 0xFF00, 0xFF};
  for (size_t i = 0; i < sizeof header / sizeof header[0]; i++) put(i, header[i]);
  x += std::string("\x33\x22\x11\x00\xCC\xBB\xAA\x00", 8);
  WindowPicture pic = read_xwd(x);
  ASSERT_EQ(pic.width, 2);
  EXPECT_EQ(pic.pixels[0], 0x112233u);
  EXPECT_EQ(pic.pixels[1], 0xAABBCCu);
  put(7, 1);  // most significant byte first
  pic = read_xwd(x);
  ASSERT_EQ(pic.width, 2);
  EXPECT_EQ(pic.pixels[0], 0x221100u);
  EXPECT_EQ(read_xwd(x.substr(0, 105)).width, 0) << "a cut dump is refused";
}

// The game in a real X window: the window's own pixels, taken by the X server
// (xwd), against the frame the headless run presented. The window is an exact
// 2x of the frame, nearest-neighbour, filling the window.
TEST(DesktopMain, RealWindowShowsTheHeadlessFrame) {
  if (system("command -v xvfb-run >/dev/null 2>&1") != 0) GTEST_SKIP() << "xvfb-run is not installed (Debian xvfb)";
  if (system("command -v xwd >/dev/null 2>&1") != 0) GTEST_SKIP() << "xwd is not installed (Debian x11-apps)";
  GameTree tree;
  std::string game = tree.game;
  TempDir dir;
  std::string headless = dir.path + "/headless.ppm", marker = dir.path + "/marker.ppm";
  std::string dump = dir.path + "/window.xwd", config = dir.path + "/config.ini";
  // The stretched display mode: the title's presentation rectangle fills the
  // window, which the pixel aspect leaves alone too.
  write_file(config,
             "[Graphics]\nWindowSize = 512x448\nDisplayAspect = Stretch\nIgnoreAspectRatio = 1\nLinearFiltering = 0\n");
  ASSERT_EQ(run({game, "--config", config, picture_rom()},
                {"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy", "TOLVANE_RUN_FRAMES=40",
                 "TOLVANE_SCREENSHOT_FRAME=30", "TOLVANE_SCREENSHOT=" + headless},
                dir.path + "/a.txt", dir.path),
            0)
      << read_file(dir.path + "/a.txt");
  WindowPicture frame = read_ppm(read_file(headless));
  ASSERT_EQ(frame.width, 256);
  ASSERT_EQ(frame.height, 224);
#ifdef TOLVANE_TEXT_SCENE_ROM
  EXPECT_GT(distinct_colours(read_file(headless)), 1u) << "the text scene shows a picture";
#endif

  // Under Xvfb: start the game, wait until its frame-60 screenshot is complete
  // (the scene has long been still and frame 59 is on screen), dump the window
  // from the X server, then close the game as a window manager would.
  // Both backends: the SDL renderer and the OpenGL output without a preset.
  size_t ppm_size = 15 + 256 * 224 * 3;
  struct Backend {
    const char *name, *graphics;
  } backends[] = {{"SDL renderer", ""}, {"OpenGL", "OutputMethod = OpenGL\n"}};
  for (const Backend &b : backends) {
    std::string x_config = dir.path + "/x_config.ini";
    write_file(x_config, "[Graphics]\n" + std::string(b.graphics) + read_file(config).substr(11));
    remove(marker.c_str());
    remove(dump.c_str());
    std::string script =
        "\"$GAME\" --config \"$CONFIG\" \"$ROM\" & pid=$!; i=0; "
        "while [ \"$(stat -c %s \"$MARKER\" 2>/dev/null)\" != " + std::to_string(ppm_size) +
        " ] && [ $i -lt 600 ] && kill -0 $pid 2>/dev/null; do sleep 0.05; i=$((i+1)); done; "
        "xwd -silent -nobdrs -name 'Hollowmere Recompiled' -out \"$DUMP\"; shot=$?; "
        "kill -TERM $pid; wait $pid; game=$?; echo \"xwd=$shot game=$game\"; [ $shot -eq 0 ] && [ $game -eq 0 ]";
    std::vector<std::string> x_env = {
        "SDL_AUDIODRIVER=dummy", "SDL_VIDEODRIVER=x11", "TOLVANE_RUN_FRAMES=100000", "TOLVANE_SCREENSHOT_FRAME=60",
        "TOLVANE_SCREENSHOT=" + marker, "GAME=" + game, "CONFIG=" + x_config, "ROM=" + picture_rom(), "MARKER=" + marker,
        "DUMP=" + dump,
        // The X11 path through libdbus keeps allocations to the end of the
        // process; sanitizer builds would count them against the game. The
        // headless runs still check for leaks.
        "ASAN_OPTIONS=detect_leaks=0"};
    int code = run({"xvfb-run", "-a", "-n", child_xvfb_first_display(), "-s", "-screen 0 1024x768x24 -noreset", "sh", "-c", script}, x_env, dir.path + "/b.txt",
                   dir.path);
    std::string text = read_file(dir.path + "/b.txt");
    ASSERT_EQ(code, 0) << b.name << "\n" << text;
    EXPECT_NE(text.find("SDL init ok: video=x11"), std::string::npos) << b.name << "\n" << text;
    if (b.graphics[0]) {
      EXPECT_NE(text.find("renderer initialized: opengl"), std::string::npos) << text;
    }
    WindowPicture window = read_xwd(read_file(dump));
    ASSERT_EQ(window.width, 512) << b.name << "\n" << text;
    ASSERT_EQ(window.height, 448) << b.name << "\n" << text;
    int differ = 0, first_x = -1, first_y = -1;
    for (int y = 0; y < 448; y++)
      for (int x = 0; x < 512; x++)
        if (window.pixels[(size_t)y * 512 + x] != frame.pixels[(size_t)(y / 2) * 256 + x / 2]) {
          if (!differ++) first_x = x, first_y = y;
        }
    EXPECT_EQ(differ, 0) << b.name << ": window pixels that differ from the headless frame; the first at (" << first_x << ", "
                         << first_y << "): window " << std::hex
                         << (differ ? window.pixels[(size_t)first_y * 512 + first_x] : 0) << ", frame "
                         << (differ ? frame.pixels[(size_t)(first_y / 2) * 256 + first_x / 2] : 0);
  }
}

// A config.ini as every rewrite leaves it ("Renderer = auto"), then the
// README's Picture lines (OutputMethod = OpenGL and a preset): the game in a
// real X window draws through OpenGL with the preset, here one that inverts
// the picture, and says nothing about shaders being unsupported.
TEST(DesktopMain, RewrittenConfigStillDrawsOpenGLWithThePreset) {
  if (system("command -v xvfb-run >/dev/null 2>&1") != 0) GTEST_SKIP() << "xvfb-run is not installed (Debian xvfb)";
  if (system("command -v xwd >/dev/null 2>&1") != 0) GTEST_SKIP() << "xwd is not installed (Debian x11-apps)";
  GameTree tree;
  TempDir dir;
  std::string headless = dir.path + "/headless.ppm", marker = dir.path + "/marker.ppm";
  std::string dump = dir.path + "/window.xwd", config = dir.path + "/config.ini";
  write_file(config,
             "[Graphics]\nWindowSize = 512x448\nDisplayAspect = Stretch\nIgnoreAspectRatio = 1\nLinearFiltering = 0\n");
  ASSERT_EQ(run({tree.game, "--config", config, picture_rom()},
                {"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy", "TOLVANE_RUN_FRAMES=40",
                 "TOLVANE_SCREENSHOT_FRAME=30", "TOLVANE_SCREENSHOT=" + headless},
                dir.path + "/a.txt", dir.path),
            0)
      << read_file(dir.path + "/a.txt");
  WindowPicture frame = read_ppm(read_file(headless));
  ASSERT_EQ(frame.width, 256);

  // The rewrite the launcher bridge makes when the player picks the output,
  // the renderer and the shader, from the settings a fresh game process
  // starts with (not an earlier test's).
  g_host_settings = HostSettings{};
  read_config(config.c_str());
  static const ConfigKey kOutput[] = {{"Graphics", "OutputMethod"}, {"Graphics", "Renderer"}, {"Graphics", "Shader"}};
  config_mark_changed(kOutput, 3);
  WriteConfigFile(config.c_str());
  std::string text = read_file(config);
  ASSERT_NE(text.find("Renderer = auto\n"), std::string::npos) << text;
  ASSERT_NE(text.find("OutputMethod = SDL\n"), std::string::npos) << text;
  write_file(dir.path + "/invert.glsl",
             "#version 330\n#if defined(VERTEX)\n"
             "in vec2 VertexCoord; in vec2 TexCoord; out vec2 tex; uniform mat4 MVPMatrix;\n"
             "void main() { gl_Position = MVPMatrix * vec4(VertexCoord, 0.0, 1.0); tex = TexCoord; }\n"
             "#elif defined(FRAGMENT)\n"
             "in vec2 tex; out vec4 FragColor; uniform sampler2D Texture;\n"
             "void main() { FragColor = vec4(1.0 - texture(Texture, tex).rgb, 1.0); }\n#endif\n");
  write_file(dir.path + "/copy.glsl",
             "#version 330\n#if defined(VERTEX)\n"
             "in vec2 VertexCoord; in vec2 TexCoord; out vec2 tex; uniform mat4 MVPMatrix;\n"
             "void main() { gl_Position = MVPMatrix * vec4(VertexCoord, 0.0, 1.0); tex = TexCoord; }\n"
             "#elif defined(FRAGMENT)\n"
             "in vec2 tex; out vec4 FragColor; uniform sampler2D Texture;\n"
             "void main() { FragColor = vec4(texture(Texture, tex).rgb, 1.0); }\n#endif\n");
  write_file(dir.path + "/invert.glslp",
             "shaders = 2\n"
             "shader0 = invert.glsl\nscale_type0 = source\nscale0 = 1.0\nfilter_linear0 = false\n"
             "shader1 = copy.glsl\nscale_type1 = source\nscale1 = 2.0\nfilter_linear1 = false\n");
  auto replace_line = [&](const std::string &from, const std::string &to) {
    size_t at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
  };
  replace_line("OutputMethod = SDL\n", "OutputMethod = OpenGL\n");
  replace_line("Shader = \n", "Shader = " + dir.path + "/invert.glslp\n");
  write_file(config, text);

  size_t ppm_size = 15 + 256 * 224 * 3;
  std::string script =
      "\"$GAME\" --config \"$CONFIG\" \"$ROM\" & pid=$!; i=0; "
      "while [ \"$(stat -c %s \"$MARKER\" 2>/dev/null)\" != " + std::to_string(ppm_size) +
      " ] && [ $i -lt 600 ] && kill -0 $pid 2>/dev/null; do sleep 0.05; i=$((i+1)); done; "
      "xwd -silent -nobdrs -name 'Hollowmere Recompiled' -out \"$DUMP\"; shot=$?; "
      "kill -TERM $pid; wait $pid; game=$?; echo \"xwd=$shot game=$game\"; [ $shot -eq 0 ] && [ $game -eq 0 ]";
  std::vector<std::string> x_env = {
      "SDL_AUDIODRIVER=dummy", "SDL_VIDEODRIVER=x11", "TOLVANE_RUN_FRAMES=100000", "TOLVANE_SCREENSHOT_FRAME=60",
      "TOLVANE_SCREENSHOT=" + marker, "GAME=" + tree.game, "CONFIG=" + config, "ROM=" + picture_rom(),
      "MARKER=" + marker, "DUMP=" + dump, "LIBGL_ALWAYS_SOFTWARE=1", "ASAN_OPTIONS=detect_leaks=0"};
  int code = run({"xvfb-run", "-a", "-n", child_xvfb_first_display(), "-s", "-screen 0 1024x768x24 -noreset", "sh", "-c", script}, x_env, dir.path + "/b.txt",
                 dir.path);
  std::string log = read_file(dir.path + "/b.txt");
  ASSERT_EQ(code, 0) << log;
  EXPECT_NE(log.find("renderer initialized: opengl"), std::string::npos) << log;
  EXPECT_EQ(log.find("Shader"), std::string::npos) << "no message about the shader\n" << log;
  EXPECT_EQ(log.find("not loaded"), std::string::npos) << log;
  WindowPicture window = read_xwd(read_file(dump));
  ASSERT_EQ(window.width, 512) << log;
  ASSERT_EQ(window.height, 448) << log;
  int differ = 0;
  for (int y = 0; y < 448; y++)
    for (int x = 0; x < 512; x++)
      if ((window.pixels[(size_t)y * 512 + x] & 0xFFFFFF) != (~frame.pixels[(size_t)(y / 2) * 256 + x / 2] & 0xFFFFFF))
        differ++;
  EXPECT_EQ(differ, 0) << "window pixels that are not the inverted frame";
}

// With a Shader line and another renderer named on purpose, one message says
// why the preset is not used and what would use it.
TEST(DesktopMain, ShaderWithAnotherRendererGetsOneClearMessage) {
  std::string game = game_copy();
  TempDir dir;
  struct Case {
    const char *name, *graphics, *says;
  } cases[] = {
      {"software named", "Renderer = software\nShader = x.glslp\n",
       "Warning: Shader = x.glslp is not used: shader presets need the OpenGL renderer, and [Graphics] Renderer = "
       "software chooses another"},
      {"auto with SDL output", "Renderer = auto\nOutputMethod = SDL\nShader = x.glslp\n",
       "Warning: Shader = x.glslp is not used: shader presets need the OpenGL renderer ([Graphics] OutputMethod = "
       "OpenGL)"},
  };
  for (const Case &c : cases) {
    std::string config = dir.path + "/config.ini", log = dir.path + "/log.txt";
    write_file(config, std::string("[Graphics]\n") + c.graphics);
    std::vector<std::string> env = kHeadless;
    env.push_back("TOLVANE_RUN_FRAMES=2");
    ASSERT_EQ(run({game, "--config", config, standin_rom()}, env, log), 0) << c.name << "\n" << read_file(log);
    std::string text = read_file(log);
    size_t at = text.find(c.says);
    EXPECT_NE(at, std::string::npos) << c.name << "\n" << text;
    EXPECT_EQ(text.find("Shader", text.find('\n', at)), std::string::npos) << c.name << ": one message\n" << text;
  }
}

// Files that are no ROM: each ends with its cause in the message (stderr
// carries the same text as the box) and exit code 1; the ROM that played
// before stays in rom.cfg, and the run report keeps the message and one copy.
TEST(DesktopMain, BadRomsSayWhyAndKeepTheRememberedRom) {
  GameTree tree;
  std::vector<std::string> env = kHeadless;
  env.push_back("TOLVANE_RUN_FRAMES=2");
  std::string log = tree.root + "/log.txt";
  ASSERT_EQ(run({tree.game, "--no-launcher", standin_rom()}, env, log, tree.root), 0) << read_file(log);
  std::string remembered = read_file(tree.bin + "/rom.cfg");
  ASSERT_EQ(remembered, standin_rom() + "\n");
  mkdir((tree.root + "/folder.sfc").c_str(), 0755);
  write_file(tree.root + "/notes.sfc", "these are my notes, not a ROM");
  write_file(tree.root + "/zeros.sfc", std::string(1 << 20, '\0'));
  {
    // Zeros but for one header past 4 MiB: map mode, checksum pair, reset vector.
    std::string exhi(0x410000, '\0');
    exhi[0x40FFC0 + 21] = 0x35;
    exhi[0x40FFC0 + 30] = exhi[0x40FFC0 + 31] = '\xFF';
    exhi[0x40FFC0 + 61] = '\x80';
    write_file(tree.root + "/exhirom.sfc", exhi);
  }
  struct Case {
    const char *name, *file, *cause;
  } cases[] = {
      {"missing file", "/absent.sfc", "no such file"},
      {"a folder", "/folder.sfc", "not a readable file"},
      {"a text file renamed", "/notes.sfc", "rom too small (29 bytes"},
      {"1 MiB of zeros", "/zeros.sfc",
       "not a Super Nintendo ROM (every byte of it is $00): no place a cartridge header sits holds two of a "
       "plausible map mode, a checksum matching its complement and a reset vector into ROM"},
      // A fault of its header is a sentence of its own, as the launcher says it.
      {"an ExHiROM image", "/exhirom.sfc",
       "Its header stands at $40FFC0, past 4 MiB: an ExHiROM image, a board this build does not map."},
  };
  for (const Case &c : cases) {
    std::string rom = tree.root + c.file;
    EXPECT_EQ(run({tree.game, "--no-launcher", rom}, env, log, tree.root), 1) << c.name;
    std::string text = read_file(log);
    EXPECT_NE(text.find("Error: unable to load rom\n\n" + rom + ":\n" + c.cause), std::string::npos)
        << c.name << "\n" << text;
    // Then what to do next: another file, the dump the game needs.
    size_t next = text.find("\n\nStart the game again and pick another file: Hollowmere needs ");
    EXPECT_NE(next, std::string::npos) << c.name << "\n" << text;
    EXPECT_NE(text.find(" (SHA-256 ", next), std::string::npos) << c.name << "\n" << text;
    EXPECT_EQ(read_file(tree.bin + "/rom.cfg"), remembered) << c.name;
    std::string report = read_file(tree.bin + "/last_run_report.json");
    EXPECT_NE(report.find("\"reason\": \"atexit\""), std::string::npos) << c.name;
    EXPECT_NE(report.find(c.cause), std::string::npos) << c.name << ": the run report keeps the message";
    // The run ends on a fatal message, so its report is kept, once.
    EXPECT_NE(text.find("crash report preserved: " + tree.bin + "/crash_report_"), std::string::npos)
        << c.name << "\n" << text;
    int copies = 0;
    for (const auto &e : std::filesystem::directory_iterator(tree.bin)) {
      if (e.path().filename().string().rfind("crash_report_", 0) != 0) continue;
      copies++;
      remove(e.path().c_str());  // the next case counts its own
    }
    EXPECT_EQ(copies, 1) << c.name;
  }
}

// A copy of the ROM cut short, named on the command line, plays (the player
// asked for that file) but no longer in silence: stderr says it is cut short
// with both sizes, and the picture carries the note naming the file at its
// top, over the black the cut copy draws.
TEST(DesktopMain, CutShortRomOnTheCommandLineIsSaidOnScreen) {
  GameTree tree;
  std::string rom = tree.root + "/cut.sfc", shot = tree.root + "/shot.ppm", log = tree.root + "/log.txt";
  write_file(rom, read_file(standin_rom()).substr(0, 600000));
  std::vector<std::string> env = kHeadless;
  env.push_back("TOLVANE_RUN_FRAMES=5");
  env.push_back("TOLVANE_SCREENSHOT_FRAME=3");
  env.push_back("TOLVANE_SCREENSHOT=" + shot);
  ASSERT_EQ(run({tree.game, "--no-launcher", rom}, env, log, tree.root), 0) << read_file(log);
  std::string text = read_file(log);
  EXPECT_NE(text.find("[Launcher] ROM not recognized: '" + rom + "'"), std::string::npos) << text;
  EXPECT_NE(text.find("The file is cut short: it holds 600000 bytes of the 1048576 (1024 KiB) its header names"),
            std::string::npos)
      << text;
  std::string ppm = read_file(shot);
  ASSERT_EQ(ppm.size(), 15u + 256 * 224 * 3) << text;
  int lit_band = 0, lit_below = 0;
  for (int y = 0; y < 224; y++)
    for (int x = 0; x < 256; x++) {
      size_t at = 15 + ((size_t)y * 256 + x) * 3;
      bool lit = ppm[at] || ppm[at + 1] || ppm[at + 2];
      (y < 24 ? lit_band : lit_below) += lit;
    }
  EXPECT_GT(lit_band, 200) << "the note at the top of the picture";
  EXPECT_EQ(lit_below, 0) << "the cut copy draws nothing";
}

// Message boxes in a real X window: a refused ROM's, the one a battery save
// that cannot be written shows at exit, the one of a start without a ROM to
// run, and the one of a start without a sound device (ALSA with no device
// in its configuration). Each keeps the game open until
// it is answered; SIGTERM, as a session's end or a window manager sends it,
// still ends the game.
TEST(DesktopMain, MessageBoxesShowInARealWindowAndSigtermEndsThem) {
  if (system("command -v xvfb-run >/dev/null 2>&1") != 0) GTEST_SKIP() << "xvfb-run is not installed (Debian xvfb)";
  struct Case {
    const char *name, *rom, *wait_for, *says, *audio;
  } cases[] = {
      // The message is latched ("FATAL") just before the box opens.
      {"refused ROM", "notes.sfc", "FATAL: unable to load rom", "rom too small (29 bytes", "dummy"},
      // "saves" is a file, so saves/save.srm cannot be written.
      {"failed battery save", "standin", "video totals", "Unable to write saves/save.srm", "dummy"},
      // No ROM named, found or remembered, and no dialog program on PATH.
      {"no ROM to run", "", "You must legally own a copy of Hollowmere.",
       "[Launcher] No file dialog is available in this build.", "dummy"},
      {"no sound device", "standin", "Failed to open audio device", "Failed to open audio device: ", "alsa"},
  };
  for (const Case &c : cases) {
    GameTree tree;
    TempDir dir;
    std::string rom = !c.rom[0] ? "" : strcmp(c.rom, "standin") == 0 ? standin_rom() : dir.path + "/" + c.rom;
    write_file(dir.path + "/notes.sfc", "these are my notes, not a ROM");
    write_file(dir.path + "/saves", "a file where the folder belongs");
    write_file(dir.path + "/alsa.conf", "");
    // A game still there a second after the line is held by its box; one
    // that ignored SIGTERM would still be there when the watchdog kills it
    // (137).
    std::string script =
        "cd \"$DIR\"; PATH=/nonexistent \"$GAME\" --config \"$DIR/config.ini\" --no-launcher ${ROM:+\"$ROM\"} "
        "> \"$LOG\" 2>&1 & pid=$!; "
        "(sleep 300; kill -KILL $pid 2>/dev/null) & w=$!; "
        "i=0; until grep -q \"$WAIT\" \"$LOG\" || [ $i -ge 1200 ]; do sleep 0.1; i=$((i+1)); done; "
        "box=$i; sleep 1; kill -0 $pid 2>/dev/null; open=$?; kill -TERM $pid; wait $pid; game=$?; "
        "kill $w 2>/dev/null; cat \"$LOG\"; echo \"box=$box open=$open game=$game\"; "
        "[ $box -lt 1200 ] && [ $open -eq 0 ] && [ $game -eq 143 ]";
    std::vector<std::string> env = {"SDL_AUDIODRIVER=" + std::string(c.audio),
                                    "ALSA_CONFIG_PATH=" + dir.path + "/alsa.conf",
                                    "SDL_VIDEODRIVER=x11",
                                    "GAME=" + tree.game,
                                    "ROM=" + rom,
                                    "DIR=" + dir.path,
                                    "WAIT=" + std::string(c.wait_for),
                                    "LOG=" + dir.path + "/game.txt",
                                    "TOLVANE_RUN_FRAMES=5",
                                    "ASAN_OPTIONS=detect_leaks=0"};
    int code = run({"xvfb-run", "-a", "-n", child_xvfb_first_display(), "-s", "-screen 0 1024x768x24 -noreset", "sh", "-c", script}, env, dir.path + "/b.txt",
                   dir.path);
    std::string text = read_file(dir.path + "/b.txt");
    EXPECT_EQ(code, 0) << c.name << "\n" << text;
    EXPECT_NE(text.find(c.says), std::string::npos) << c.name << "\n" << text;
  }
}

// A crash with a display up ends at once, by its signal (139 for SIGSEGV,
// 128 + 11, as the shell counts it), and the crash's notice, which may stay
// up, holds neither the process nor the folder: the next start there plays.
TEST(DesktopMain, ACrashWithADisplayEndsAtOnceAndTheNextStartPlays) {
  if (system("command -v xvfb-run >/dev/null 2>&1") != 0) GTEST_SKIP() << "xvfb-run is not installed (Debian xvfb)";
  GameTree tree;
  TempDir dir;
  // From the crash's banner, the game has two seconds to be gone; a game
  // still there after them is held (by the notice) and is ended here.
  std::string script =
      "cd \"$DIR\"; \"$GAME\" --config \"$DIR/config.ini\" \"$ROM\" > \"$LOG\" 2>&1 & pid=$!; "
      "i=0; until grep -q '[*][*][*] CRASH' \"$LOG\" || [ $i -ge 600 ]; do sleep 0.1; i=$((i+1)); done; "
      "j=0; while kill -0 $pid 2>/dev/null && [ $j -lt 20 ]; do sleep 0.1; j=$((j+1)); done; "
      "kill -0 $pid 2>/dev/null; held=$?; kill -KILL $pid 2>/dev/null; wait $pid; game=$?; "
      "[ -f \"$DIR/.tolvane.lock\" ]; lockfile=$?; "
      "TOLVANE_CRASH_TEST= SDL_VIDEODRIVER=dummy TOLVANE_RUN_FRAMES=5 \"$GAME\" --config \"$DIR/config.ini\" \"$ROM\" "
      "> \"$LOG2\" 2>&1; next=$?; "
      "cat \"$LOG\" \"$LOG2\"; echo \"banner=$i gone=$j held=$held game=$game lockfile=$lockfile next=$next\"; "
      "[ $i -lt 600 ] && [ $held -ne 0 ] && [ $game -eq 139 ] && [ $lockfile -eq 0 ] && [ $next -eq 0 ]";
  std::vector<std::string> env = {"SDL_AUDIODRIVER=dummy",
                                  "SDL_VIDEODRIVER=x11",
                                  "GAME=" + tree.game,
                                  "ROM=" + standin_rom(),
                                  "DIR=" + dir.path,
                                  "LOG=" + dir.path + "/game.txt",
                                  "LOG2=" + dir.path + "/next.txt",
                                  "TOLVANE_RUN_FRAMES=100000",
                                  "TOLVANE_CRASH_TEST=1",
                                  "ASAN_OPTIONS=detect_leaks=0"};
  int code = run({"xvfb-run", "-a", "-n", child_xvfb_first_display(), "-s", "-screen 0 1024x768x24 -noreset", "sh", "-c", script}, env, dir.path + "/b.txt",
                 dir.path);
  std::string text = read_file(dir.path + "/b.txt");
  EXPECT_EQ(code, 0) << text;
  EXPECT_NE(text.find("[post_mortem] crash report preserved: "), std::string::npos) << text;
  EXPECT_NE(text.find("exit: RUN_FRAMES reached after 5 frames"), std::string::npos) << "the next start played\n"
                                                                                    << text;
}

// A SIGTERM (a task manager's) while a box is up ends the game and the box's
// process with it, and nothing is left holding the folder's lock: the box's
// process has none of the game's files open (its log, the lock), every
// process the game started is gone within three seconds and the lock can be
// taken at once. The box is seen on the X server before the SIGTERM.
TEST(DesktopMain, SigtermDuringABoxLeavesNothingHoldingTheFolder) {
  if (system("command -v xvfb-run >/dev/null 2>&1") != 0) GTEST_SKIP() << "xvfb-run is not installed (Debian xvfb)";
  if (system("command -v xwininfo >/dev/null 2>&1 && command -v flock >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "xwininfo (x11-utils) or flock (util-linux) is not installed";
  struct Case {
    const char *name, *rom, *drill, *wait_for;
  } cases[] = {
      {"the no-ROM box", "", "", "You must legally own a copy of Hollowmere."},
      {"a fatal box (the die drill)", "standin", "die", "FATAL: TOLVANE_CRASH_TEST=die drill"},
  };
  for (const Case &c : cases) {
    GameTree tree;
    TempDir dir;
    std::string rom = c.rom[0] ? standin_rom() : "";
    std::string script =
        "cd \"$DIR\"; PATH=/nonexistent \"$GAME\" --config \"$DIR/config.ini\" --no-launcher ${ROM:+\"$ROM\"} "
        "> \"$LOG\" 2>&1 & pid=$!; "
        "(sleep 300; kill -KILL $pid 2>/dev/null) & w=$!; "
        "i=0; until grep -q \"$WAIT\" \"$LOG\" || [ $i -ge 600 ]; do sleep 0.1; i=$((i+1)); done; "
        // The box's process started afresh under the box's switch (the
        // game's own SIGTERM handling is off from then on, and the process
        // has closed every descriptor of the game's) and the box's window up.
        // Neither is taken from a lookalike: the game's own window has the
        // same title (told apart by its class, the game's), and before the
        // box the game's child may be the report's addr2line, or the box's
        // process not yet started afresh.
        "j=0; up=0; while [ $j -lt 300 ]; do box=; for p in $(cat /proc/$pid/task/*/children 2>/dev/null); do "
        "tr '\\0' ' ' < /proc/$p/cmdline 2>/dev/null | grep -q -e ' --tolvane-message-box ' && box=$p; done; "
        "[ -n \"$box\" ] && xwininfo -root -tree 2>/dev/null | grep '\"Hollowmere Recompiled\"' | "
        "grep -q -v '(\"hollowmere\" ' && { up=1; break; }; "
        "sleep 0.1; j=$((j+1)); done; "
        "kids=$(cat /proc/$pid/task/*/children 2>/dev/null); "
        "held=0; for p in $kids; do n=$(ls -l /proc/$p/fd 2>/dev/null | grep -c -e \"$LOG\" -e tolvane.lock); "
        "held=$((held+n)); done; "
        "kill -TERM $pid; wait $pid; game=$?; kill $w 2>/dev/null; "
        "k=0; while :; do left=; for p in $kids; do kill -0 $p 2>/dev/null && left=\"$left $p\"; done; "
        "[ -z \"$left\" ] || [ $k -ge 30 ] && break; sleep 0.1; k=$((k+1)); done; "
        "[ -f \"$DIR/.tolvane.lock\" ]; lockfile=$?; flock -n \"$DIR/.tolvane.lock\" true; lock=$?; "
        "for p in $left; do kill -KILL $p; done; "
        "cat \"$LOG\"; echo \"said=$i window=$j up=$up kids=[$kids] held=$held left=[$left] game=$game lockfile=$lockfile lock=$lock\"; "
        "[ $i -lt 600 ] && [ $up -eq 1 ] && [ -n \"$kids\" ] && [ $held -eq 0 ] && [ -z \"$left\" ] && [ $game -eq 143 ] && "
        "[ $lockfile -eq 0 ] && [ $lock -eq 0 ]";
    std::vector<std::string> env = {"SDL_AUDIODRIVER=dummy",
                                    "SDL_VIDEODRIVER=x11",
                                    "GAME=" + tree.game,
                                    "ROM=" + rom,
                                    "DIR=" + dir.path,
                                    "WAIT=" + std::string(c.wait_for),
                                    "LOG=" + dir.path + "/game.txt",
                                    "TOLVANE_RUN_FRAMES=100000",
                                    "TOLVANE_CRASH_TEST=" + std::string(c.drill),
                                    "ASAN_OPTIONS=detect_leaks=0"};
    int code = run({"xvfb-run", "-a", "-n", child_xvfb_first_display(), "-s", "-screen 0 1024x768x24 -noreset", "sh", "-c", script}, env, dir.path + "/b.txt",
                   dir.path);
    std::string text = read_file(dir.path + "/b.txt");
    EXPECT_EQ(code, 0) << c.name << "\n" << text;
  }
}

// --help is asked for: the usage is standard output, and nothing is said on
// standard error.
TEST(DesktopMain, HelpPrintsToStandardOutput) {
  std::string game = game_copy();
  TempDir dir;
  std::string out = dir.path + "/out.txt", err = dir.path + "/err.txt";
  // In the test's folder: the run report lands in the working directory.
  std::string cmd = "cd '" + dir.path + "' && '" + game + "' --config '" + dir.path + "/config.ini' --help > '" + out +
                    "' 2> '" + err + "'";
  ASSERT_EQ(system(cmd.c_str()), 0);
  EXPECT_EQ(read_file(out).rfind("usage: ", 0), 0u) << read_file(out);
  EXPECT_NE(read_file(out).find("--no-launcher"), std::string::npos);
  EXPECT_EQ(read_file(err).find("usage:"), std::string::npos) << read_file(err);
  EXPECT_FALSE(file_exists(dir.path + "/last_run_report.json")) << "the game never ran";
}

// --no-launcher with no ROM named, beside the game or remembered: the
// desktop's file dialog (here a fake zenity that SDL runs) asks for one, and
// the chosen ROM plays and is remembered. Where no dialog can run, the game
// says so and ends: the stand-in's line, then the usual refusal (the message
// box is skipped under the dummy driver, which has no one to show it to).
struct NoRomDialog : launcher_test::FakeDialogDir {};

TEST_F(NoRomDialog, NoLauncherWithoutARomAsksTheDesktopDialog) {
  GameTree tree;
  install("zenity");
  answer(standin_rom(), 0);
  std::vector<std::string> env = {"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy", "TOLVANE_RUN_FRAMES=2",
                                  "SDL_FILE_DIALOG_DRIVER=zenity"};
  std::string log = tree.root + "/log.txt";
  ASSERT_EQ(run({tree.game, "--no-launcher"}, env, log, tree.root), 0) << read_file(log);
  std::string text = read_file(log);
  EXPECT_NE(text.find("[Launcher] ROM: " + standin_rom()), std::string::npos) << text;
  EXPECT_NE(text.find("exit: RUN_FRAMES reached after 2 frames"), std::string::npos) << text;
  EXPECT_EQ(read_file(tree.bin + "/rom.cfg"), standin_rom() + "\n");
  bool asked = false;
  for (const auto &call : calls()) asked |= has(call, "--file-selection");
  EXPECT_TRUE(asked);

  remove((tree.bin + "/rom.cfg").c_str());
  remove(path("bin/zenity").c_str());
  unsetenv("DISPLAY");
  EXPECT_EQ(run({tree.game, "--no-launcher"}, env, log, tree.root), 1);
  text = read_file(log);
  EXPECT_NE(text.find("[Launcher] No file dialog is available in this build.\n"), std::string::npos) << text;
  EXPECT_NE(text.find("You must legally own a copy of Hollowmere."), std::string::npos) << text;
  EXPECT_FALSE(file_exists(tree.bin + "/rom.cfg"));
}

#ifdef TOLVANE_XKEYS
// Keys typed into the game's real window, and what the stand-in program's
// pad reader saw in each frame (its copy of JOY1, work RAM $1259-$125A, in
// the frame dumps): Return alone is Start; the Return of Alt+Return fires
// Fullscreen and never reaches the pad, nor does the Return that commits
// the rewind strip.
TEST(DesktopMain, HotkeyKeysDoNotPressTheGamesButtons) {
  if (system("command -v xvfb-run >/dev/null 2>&1") != 0) GTEST_SKIP() << "xvfb-run is not installed (Debian xvfb)";
  // Each case is a list of steps: keys typed ("keys KEY..."; KEY/down holds a
  // key, KEY/up lets it go), and waits for what the game shows it has read:
  // "after N" for N more frames dumped, "logged TEXT" for a line of its log.
  // Every wait gives up after a minute, so a busy machine only makes it slower.
  struct Case {
    const char *name, *steps;
    bool start_seen;
  } cases[] = {{"Return alone", "keys Return/down; after 10; keys Return/up; after 10", true},
               {"Alt+Return", "keys Alt_L+Return; after 30", false},
               // Return commits the rewind strip and is still held as it closes.
               {"Return committing a rewind",
                "keys F12; logged 'rewind filmstrip OPEN'; keys Return/down; logged 'rewind filmstrip CLOSED'; "
                "after 10; keys Return/up; after 10",
                false}};
  for (const Case &c : cases) {
    GameTree tree;
    TempDir dir;
    std::string dumps = dir.path + "/frames", marker = dir.path + "/marker.ppm";
    mkdir(dumps.c_str(), 0755);
    write_file(dir.path + "/config.ini", "[Graphics]\nWindowSize = 512x448\n");
    size_t ppm_size = 15 + 256 * 224 * 3;
    std::string script =
        "\"$GAME\" --config \"$CONFIG\" --framedump \"$DUMPS\" \"$ROM\" > \"$LOG\" 2>&1 & pid=$!; keys=0; "
        "frames() { ls \"$DUMPS\" | grep -c _wram.bin; }; "
        "after() { n=$(($(frames) + $1)); i=0; "
        "while [ \"$(frames)\" -lt $n ] && [ $i -lt 1200 ] && kill -0 $pid 2>/dev/null; do sleep 0.05; i=$((i+1)); done; }; "
        "logged() { i=0; "
        "until grep -q \"$1\" \"$LOG\" || [ $i -ge 1200 ] || ! kill -0 $pid 2>/dev/null; do sleep 0.05; i=$((i+1)); done; }; "
        "keys() { \"$XKEYS\" 'Hollowmere Recompiled' \"$@\" || keys=1; }; "
        "i=0; while [ \"$(stat -c %s \"$MARKER\" 2>/dev/null)\" != " + std::to_string(ppm_size) +
        " ] && [ $i -lt 2400 ] && kill -0 $pid 2>/dev/null; do sleep 0.05; i=$((i+1)); done; " + c.steps +
        "; kill -TERM $pid; wait $pid; game=$?; cat \"$LOG\"; echo \"keys=$keys game=$game\"; "
        "[ $keys -eq 0 ] && [ $game -eq 0 ]";
    std::vector<std::string> env = {
        "SDL_AUDIODRIVER=dummy", "SDL_VIDEODRIVER=x11", "TOLVANE_RUN_FRAMES=100000", "TOLVANE_SCREENSHOT_FRAME=30",
        "TOLVANE_SCREENSHOT=" + marker, "GAME=" + tree.game, "CONFIG=" + dir.path + "/config.ini",
        "ROM=" + standin_rom(), "MARKER=" + marker, "DUMPS=" + dumps, "LOG=" + dir.path + "/game.txt",
        std::string("XKEYS=") + TOLVANE_XKEYS, "ASAN_OPTIONS=detect_leaks=0"};
    int code = run({"xvfb-run", "-a", "-n", child_xvfb_first_display(), "-s", "-screen 0 1024x768x24 -noreset", "sh", "-c", script}, env, dir.path + "/b.txt",
                   dir.path);
    std::string text = read_file(dir.path + "/b.txt");
    ASSERT_EQ(code, 0) << c.name << "\n" << text;
    int frames = 0, with_start = 0;
    for (const auto &e : std::filesystem::directory_iterator(dumps)) {
      std::string name = e.path().filename().string();
      if (name.size() < 9 || name.compare(name.size() - 9, 9, "_wram.bin") != 0) continue;
      std::string wram = read_file(e.path().string());
      if (wram.size() < 0x125B) continue;
      frames++;
      if ((uint8_t)wram[0x125A] & 0x10) with_start++;  // JOY1H bit 4: Start
    }
    EXPECT_GT(frames, 30) << c.name;
    if (strstr(c.steps, "F12")) {
      EXPECT_NE(text.find("rewind filmstrip OPEN"), std::string::npos) << c.name << "\n" << text;
      EXPECT_NE(text.find("rewind filmstrip CLOSED"), std::string::npos) << c.name << "\n" << text;
    }
    EXPECT_EQ(with_start > 0, c.start_seen) << c.name << ": " << with_start << " of " << frames
                                             << " frames with Start held\n" << text;
  }
}

// The save-state menu in a real X window, driven by typed keys: F11 opens it
// over the game, "3" selects SLOT 03 and the Down arrow (bound to the pad's
// Down) moves to SLOT 04. The window's pixels, taken by the X server, are
// compared with a kept picture. The working folder has no saves, so the
// picture holds no file times; the ROM named is not the title's dump, so its
// note ("Not verified: textscene.sfc") stands at the top for the first
// seconds, over the menu's heading.
TEST(DesktopMain, StateMenuInARealWindowFollowsTheKeys) {
  if (system("command -v xvfb-run >/dev/null 2>&1") != 0) GTEST_SKIP() << "xvfb-run is not installed (Debian xvfb)";
  if (system("command -v xwd >/dev/null 2>&1") != 0) GTEST_SKIP() << "xwd is not installed (Debian x11-apps)";
  GameTree tree;
  TempDir dir;
  std::string marker = dir.path + "/marker.ppm", dump = dir.path + "/window.xwd", config = dir.path + "/config.ini";
  write_file(config,
             "[Graphics]\nWindowSize = 512x448\nDisplayAspect = Stretch\nIgnoreAspectRatio = 1\nLinearFiltering = 0\n");
  size_t ppm_size = 15 + 256 * 224 * 3;
  std::string script =
      "\"$GAME\" --config \"$CONFIG\" \"$ROM\" & pid=$!; i=0; "
      "while [ \"$(stat -c %s \"$MARKER\" 2>/dev/null)\" != " + std::to_string(ppm_size) +
      " ] && [ $i -lt 600 ] && kill -0 $pid 2>/dev/null; do sleep 0.05; i=$((i+1)); done; "
      "\"$XKEYS\" 'Hollowmere Recompiled' F11 3 Down; keys=$?; sleep 0.5; "
      "xwd -silent -nobdrs -name 'Hollowmere Recompiled' -out \"$DUMP\"; shot=$?; "
      "kill -TERM $pid; wait $pid; game=$?; echo \"keys=$keys xwd=$shot game=$game\"; "
      "[ $keys -eq 0 ] && [ $shot -eq 0 ] && [ $game -eq 0 ]";
  std::vector<std::string> x_env = {
      "SDL_AUDIODRIVER=dummy", "SDL_VIDEODRIVER=x11", "TOLVANE_RUN_FRAMES=100000", "TOLVANE_SCREENSHOT_FRAME=60",
      "TOLVANE_SCREENSHOT=" + marker, "GAME=" + tree.game, "CONFIG=" + config, "ROM=" + picture_rom(),
      "MARKER=" + marker, "DUMP=" + dump, std::string("XKEYS=") + TOLVANE_XKEYS, "ASAN_OPTIONS=detect_leaks=0"};
  int code = run({"xvfb-run", "-a", "-n", child_xvfb_first_display(), "-s", "-screen 0 1024x768x24 -noreset", "sh", "-c", script}, x_env, dir.path + "/b.txt",
                 dir.path);
  std::string text = read_file(dir.path + "/b.txt");
  ASSERT_EQ(code, 0) << text;
  EXPECT_NE(text.find("save-state browser OPEN"), std::string::npos) << text;
  WindowPicture window = read_xwd(read_file(dump));
  ASSERT_EQ(window.width, 512) << text;
  ASSERT_EQ(window.height, 448) << text;
  const std::string reference = std::string(TOLVANE_SOURCE_DIR) + "/tests/state/data/statemenu_window.ppm";
  if (const char *out = getenv("TOLVANE_REFERENCE_OUT")) {
    std::string ppm = "P6\n512 448\n255\n";
    for (uint32_t p : window.pixels) ppm += {char(p >> 16), char(p >> 8), char(p)};
    write_file(std::string(out) + "/statemenu_window.ppm", ppm);
  }
  WindowPicture want = read_ppm(read_file(reference));
  ASSERT_EQ(want.width, 512) << reference;
  ASSERT_EQ(want.height, 448) << reference;
  int differ = 0, first = -1;
  for (size_t i = 0; i < want.pixels.size(); i++)
    if ((window.pixels[i] & 0xFFFFFF) != (want.pixels[i] & 0xFFFFFF) && !differ++) first = (int)i;
  EXPECT_EQ(differ, 0) << "window pixels that differ from the kept menu picture; the first at (" << first % 512
                       << ", " << first / 512 << ")";
}
#endif

}  // namespace

namespace {

// The fault drill's report: the faulting frame names the drill's own source
// file and line, and the main and the audio threads carry registers and
// stacks. Without addr2line (binutils) the file and line are not checked.
void expect_threads_with_source_lines(const std::string &report) {
  auto number_at = [&](size_t from, const char *key) -> long long {
    size_t at = report.find(key, from);
    return at == std::string::npos ? -1 : std::atoll(report.c_str() + at + strlen(key));
  };
  struct Want {
    const char *name_prefix;
    bool seen;
  } wants[] = {{"\"name\":\"hollowmere\"", false}, {"\"name\":\"SDLAudio", false}};
  for (size_t at = report.find("{\"tid\":"); at != std::string::npos; at = report.find("{\"tid\":", at + 1)) {
    for (Want &w : wants) {
      if (report.compare(report.find(",", at) + 1, strlen(w.name_prefix), w.name_prefix) != 0) continue;
      EXPECT_GT(number_at(at, "\"rip\":"), 0) << w.name_prefix << "\n" << report;
      EXPECT_GT(number_at(at, "\"rsp\":"), 0) << w.name_prefix << "\n" << report;
      EXPECT_EQ(report.find("\"frames\":[{\"i\":0,", at), report.find("\"frames\":[", at)) << w.name_prefix;
      w.seen = true;
    }
  }
  for (const Want &w : wants) EXPECT_TRUE(w.seen) << "no thread " << w.name_prefix << "\n" << report;
  if (system("command -v addr2line >/dev/null 2>&1") != 0) return;
  std::string source = read_file(std::string(TOLVANE_SOURCE_DIR) + "/diag/crash.cpp");
  size_t fault = source.find("*target = 1;");
  ASSERT_NE(fault, std::string::npos);
  long long line = 1 + std::count(source.begin(), source.begin() + (long)fault, '\n');
  size_t frame = report.find("\"name\":\"crash_test()\"");
  ASSERT_NE(frame, std::string::npos) << report;
  size_t file = report.find("\"file\":\"", frame);
  std::string path = report.substr(file + 8, report.find('"', file + 8) - file - 8);
  EXPECT_TRUE(path.size() >= 14 && path.compare(path.size() - 14, 14, "diag/crash.cpp") == 0) << path;
  EXPECT_EQ(number_at(frame, "\"line\":"), line) << report;
}

TEST(DesktopMain, CrashDrillsLeaveTheRunReport) {
  std::string game = game_copy();
  struct Case {
    const char *mode;
    int code;
    const char *report_has;
    const char *reason;
  } cases[] = {
      {"1", 128 + 11, "\"access\": \"write\"", "seh"},
      {"die", 1, "\"fatal\": \"TOLVANE_CRASH_TEST=die drill\"", "atexit"},
  };
  for (const Case &c : cases) {
    TempDir dir;
    std::vector<std::string> env = kHeadless;
    env.push_back("TOLVANE_RUN_FRAMES=400");
    env.push_back(std::string("TOLVANE_CRASH_TEST=") + c.mode);
    std::string log = dir.path + "/log.txt";
    EXPECT_EQ(run({game, "--config", dir.path + "/config.ini", standin_rom()}, env, log), c.code) << c.mode;
    std::string report = read_file(dir.path + "/last_run_report.json");
    EXPECT_NE(report.find("\"game\": \"Hollowmere\""), std::string::npos) << c.mode << "\n" << report;
    EXPECT_NE(report.find(c.report_has), std::string::npos) << c.mode << "\n" << report;
    EXPECT_NE(report.find("TOLVANE_CRASH_TEST firing (mode="), std::string::npos) << c.mode;
    char where[4096];
    ASSERT_TRUE(realpath(dir.path.c_str(), where));
    EXPECT_NE(read_file(log).find("[post_mortem] crash report preserved: " + std::string(where) + "/crash_report_"),
              std::string::npos)
        << c.mode << ": the whole path\n" << read_file(log);
    if (std::string(c.mode) == "1") expect_threads_with_source_lines(report);
    // The report and its kept copy open with the reason, then the time; a
    // signal's own member stands after the format's, just before the
    // threads.
    std::vector<std::string> files = {report};
    for (const auto &e : std::filesystem::directory_iterator(dir.path))
      if (e.path().filename().string().rfind("crash_report_", 0) == 0) files.push_back(read_file(e.path()));
    EXPECT_EQ(files.size(), 2u) << c.mode << ": the report and one copy";
    for (const std::string &text : files) {
      const std::string head = std::string("{\n  \"reason\": \"") + c.reason + "\",\n  \"timestamp\": \"";
      EXPECT_EQ(text.compare(0, head.size(), head), 0) << c.mode << "\n" << text.substr(0, 200);
      bool signal = std::string(c.mode) == "1";
      EXPECT_EQ(text.find("\n  \"signal\": \"SIGSEGV (11)\",\n  \"threads\": [\n") != std::string::npos, signal)
          << c.mode << "\n" << text;
    }
  }
}

// Every report gives file and line for the game's own frames, a plain exit
// from main's too (there the report writer's own frame is the only one of
// ours), and the exit is not held up for it: a stand-in for addr2line
// leaves a mark and names every address; the real one names the report
// writer's frame with its source file, in a few hundredths of a second.
TEST(DesktopMain, TheSymbolizerNamesFramesAtEveryExit) {
  std::string game = game_copy();
  struct Case {
    const char *name;
    const char *drill;  // TOLVANE_CRASH_TEST, or null
    int code;
    bool fake;  // the stand-in, else the real addr2line
  } cases[] = {
      {"a plain exit", nullptr, 0, true},
      {"the die drill", "die", 1, true},
      {"a plain exit, the real addr2line", nullptr, 0, false},
  };
  bool have_addr2line = system("command -v addr2line >/dev/null 2>&1") == 0;
  for (const Case &c : cases) {
    if (!c.fake && !have_addr2line) continue;
    TempDir dir;
    std::string fake = dir.path + "/fake-addr2line";
    write_file(fake,
               "#!/bin/sh\n"
               ": > started\n"
               "shift 4\n"
               "for a in \"$@\"; do printf 'named_by_fake\\nfake.cpp:7\\n'; done\n");
    ASSERT_EQ(chmod(fake.c_str(), 0755), 0);
    std::vector<std::string> env = kHeadless;
    env.push_back("TOLVANE_RUN_FRAMES=400");
    if (c.drill) env.push_back(std::string("TOLVANE_CRASH_TEST=") + c.drill);
    if (c.fake) env.push_back("TOLVANE_ADDR2LINE=" + fake);
    std::string log = dir.path + "/log.txt";
    EXPECT_EQ(run({game, "--config", dir.path + "/config.ini", standin_rom()}, env, log), c.code) << c.name;
    std::string report = read_file(dir.path + "/last_run_report.json");
    EXPECT_NE(report.find("\"frames\":[{\"i\":0,"), std::string::npos) << c.name << "\n" << report;
    if (c.fake) {
      EXPECT_TRUE(access((dir.path + "/started").c_str(), F_OK) == 0) << c.name;
      EXPECT_NE(report.find("\"file\":\"fake.cpp\",\"line\":7"), std::string::npos) << c.name << "\n" << report;
    } else {
      size_t at = report.find("\"name\":\"crash_internal::write_report(");
      ASSERT_NE(at, std::string::npos) << c.name << "\n" << report;
      std::string frame = report.substr(at, report.find('}', at) - at);
      EXPECT_NE(frame.find("diag/crash_report.cpp\",\"line\":"), std::string::npos) << c.name << ": " << frame;
      EXPECT_EQ(frame.find("\"line\":0"), std::string::npos) << c.name << ": " << frame;
    }
  }
}

TEST(DesktopMain, NormalRunLeavesAnAtexitReport) {
  std::string game = game_copy();
  TempDir dir;
  std::vector<std::string> env = kHeadless;
  env.push_back("TOLVANE_RUN_FRAMES=2");
  std::string log = dir.path + "/log.txt";
  EXPECT_EQ(run({game, "--config", dir.path + "/config.ini", standin_rom()}, env, log), 0);
  std::string report = read_file(dir.path + "/last_run_report.json");
  EXPECT_NE(report.find("\"reason\": \"atexit\""), std::string::npos) << report;
  EXPECT_NE(report.find("\"video_driver\": \"dummy\""), std::string::npos) << report;
  EXPECT_NE(report.find("exit: RUN_FRAMES reached after 2 frames"), std::string::npos) << report;
}

}  // namespace
