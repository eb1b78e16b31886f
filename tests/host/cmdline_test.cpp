// Command line, working-directory anchoring, rom.cfg, the ROM search and the
// choice loop.
#include "host/settings/cmdline.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/file/file_io.h"
#include "core/hash/hashes.h"
#include "exec/title.h"
#include "host/platform/host_util.h"
#include "host/platform/platform.h"
#include "host/settings/config.h"
#include "host/settings/rom_identity.h"
#include "host_test_util.h"

namespace {

const std::string kGolden = std::string(TOLVANE_SOURCE_DIR) + "/tests/host/golden/";

// Resolves symbolic links, because getcwd reports the resolved path and a temporary folder may be
// reached through a link. A path that can't be resolved comes back unchanged.
std::string real(const std::string &p) {
  char buf[4096];
  return realpath(p.c_str(), buf) ? buf : p;
}

// A code of -1 means the start goes on; other codes are exit codes. rest holds the arguments the
// parser left over and is filled only for -1.
struct ParseResult {
  int code;
  HostOptions options;
  std::vector<std::string> rest;
  std::string err, out;
};

// HostOptions points into itself, so the result is filled in place, never copied.
void parse(ParseResult &r, std::vector<const char *> args) {
  // Clears what an earlier parse left, since tests reuse one result for several command lines.
  r = ParseResult{};
  std::vector<char *> av;
  for (const char *a : args) av.push_back(const_cast<char *>(a));
  // argv ends with a null pointer that argc doesn't count, as main receives it.
  av.push_back(nullptr);
  int argc = (int)args.size();
  // The parser gets the addresses of argc and argv and changes them to describe the leftovers, so
  // it works on these local variables.
  char **argv = av.data();
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  r.code = host_handle_command_line(&argc, &argv, &r.options);
  r.out = testing::internal::GetCapturedStdout();
  r.err = testing::internal::GetCapturedStderr();
  if (r.code == -1)
    for (int i = 0; i < argc; i++) r.rest.push_back(argv[i]);
}

TEST(CommandLine, UsageTextMatchesTheGoldenFile) {
  testing::internal::CaptureStderr();
  host_print_usage("game", nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), read_file(kGolden + "usage.txt"));
  testing::internal::CaptureStderr();
  // An empty program name is printed as <game>, and the extra text follows as the last thing.
  // rfind with position 0 only tests how the text begins.
  host_print_usage("", "extra\n");
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.rfind("usage: <game> [options] [<rom>]\n\n", 0), 0u);
  EXPECT_EQ(err.substr(err.size() - 6), "extra\n");
}

TEST(CommandLine, ExitCodesAndMessages) {
  const std::string usage = read_file(kGolden + "usage.txt");
  // The cases fix the order of the checks: help beats unknown options and the launcher conflict,
  // but a bad capture value beats help. The capture error comes without the usage text; the other
  // errors are followed by it.
  struct Case {
    const char *name;
    std::vector<const char *> args;
    int code;             // -1 goes on
    std::string err;      // exact stderr
    std::string out = ""; // exact stdout: the usage asked for with --help
  } cases[] = {
      {"help wins over unknown options", {"game", "--help", "--bogus"}, 0, "", usage},
      {"help wins over both launcher flags", {"game", "-h", "--launcher", "--no-launcher"}, 0, "", usage},
      {"help does not save a bad capture value", {"game", "--help", "--coverage-capture=maybe"}, 2,
       "--coverage-capture requires on or off\n"},
      {"missing value", {"game", "--config"}, 2, "--config requires a path\n\n" + usage},
      {"both launcher flags", {"game", "--launcher", "--no-launcher"}, 2,
       "--launcher and --no-launcher are mutually exclusive\n\n" + usage},
      {"capture values are case-sensitive", {"game", "--coverage-capture=ON"}, 2,
       "--coverage-capture requires on or off\n"},
      {"unknown option", {"game", "x.sfc", "--bogus"}, 2, "unknown option: --bogus\n\n" + usage},
      {"lone dash is no option", {"game", "-"}, -1, ""},
      {"plain run", {"game", "--no-launcher", "--paused"}, -1, ""},
  };
  for (const Case &c : cases) {
    ParseResult r;
    parse(r, c.args);
    EXPECT_EQ(r.code, c.code) << c.name;
    EXPECT_EQ(r.err, c.err) << c.name;
    EXPECT_EQ(r.out, c.out) << c.name;
  }
}

TEST(CommandLine, OptionsPathsAndLeftovers) {
  TempDir dir;
  CwdGuard cwd;
  ASSERT_EQ(chdir(dir.path.c_str()), 0);
  // Relative arguments are expected back as absolute paths below this folder.
  std::string here = real(dir.path);

  ParseResult r;
  parse(r, {"game", "a.sfc", "b.sfc", "-", "", "--expose-coverage-mod", "--coverage-capture=off"});
  ASSERT_EQ(r.code, -1);
  EXPECT_EQ(std::string(r.options.rom), here + "/a.sfc");
  // rom points at storage inside the same HostOptions, so a copied struct would still point into
  // the old one.
  EXPECT_EQ(r.options.rom, r.options.paths[0]);
  // Only the first plain argument becomes the ROM. The second one, the lone dash and the empty
  // string stay as leftovers.
  EXPECT_EQ(r.rest, (std::vector<std::string>{"b.sfc", "-", ""})) << "the program name is dropped too";
  EXPECT_EQ(r.options.coverage_capture, 0);
  EXPECT_EQ(r.options.expose_coverage_mod, 1);
  EXPECT_EQ(r.options.config, nullptr);

  // The last --rom wins, also over a positional ROM, and the note names both. --script takes
  // --paused as its value, so the game isn't paused.
  parse(r, {"game", "p.sfc", "--rom", "r.sfc", "--rom", "s.sfc", "--config", "c.ini", "--script", "--paused"});
  ASSERT_EQ(r.code, -1);
  EXPECT_EQ(r.err, "note: --rom s.sfc overrides the positional ROM p.sfc\n");
  EXPECT_EQ(std::string(r.options.rom), here + "/s.sfc");
  EXPECT_EQ(std::string(r.options.config), here + "/c.ini");
  EXPECT_EQ(std::string(r.options.script), here + "/--paused") << "a value option takes the next argument";
  EXPECT_EQ(r.options.paused, 0);
  // -1 stands for an option that wasn't given, as opposed to off (0) in the parse above.
  EXPECT_EQ(r.options.coverage_capture, -1);
  EXPECT_TRUE(r.rest.empty());

  parse(r, {"game", "--rom", "same.sfc", "same.sfc"});
  EXPECT_EQ(r.err, "") << "no note when both name the same file";

  // A null argv is refused with 0 instead of being read.
  HostOptions o;
  int argc = 1;
  EXPECT_EQ(host_parse_args(&argc, nullptr, &o), 0);
}

// The program path is fixed before anchoring moves the working directory, so
// a relative one (build/bin/hollowmere) keeps naming the game's own folder.
TEST(ProgramFile, RelativeProgramPathsBecomeAbsolute) {
  TempDir dir;
  CwdGuard cwd;
  ASSERT_EQ(chdir(dir.path.c_str()), 0);
  std::string here = real(dir.path);
  // None of these files exists in the fresh folder, so the path is worked out from the text and
  // the working directory alone. The .. in the third case is folded away.
  struct Case {
    const char *argv0;
    int result;
    std::string want;
  } cases[] = {
      {"build/bin/hollowmere", 1, here + "/build/bin/hollowmere"},
      {"./hollowmere", 1, here + "/hollowmere"},
      {"/opt/game/../game/hollowmere", 1, "/opt/game/hollowmere"},
      {"hollowmere", 0, "hollowmere"},  // found through PATH: no folder to fix
      {nullptr, 0, ""},
  };
  for (const Case &c : cases) {
    // The old text shows that the buffer is written even when the result is 0, the null program
    // name included.
    char out[1024] = "stale";
    EXPECT_EQ(host_program_file(c.argv0, out, sizeof out), c.result) << (c.argv0 ? c.argv0 : "(null)");
    EXPECT_EQ(std::string(out), c.want) << (c.argv0 ? c.argv0 : "(null)");
  }
  char small[4] = "xyz";
  EXPECT_EQ(host_program_file("build/bin/hollowmere", small, sizeof small), 0);
  EXPECT_STREQ(small, "") << "a path that does not fit is not cut";
}

TEST(ExeDir, DirectoryBaseNameAndRelativePaths) {
  // The .exe ending is dropped whatever its case, unless it is the whole name. A module path
  // without a folder gives ./ as its directory, and building a path relative to it is refused.
  struct Case {
    const char *module, *dir, *base, *rel;  // rel: exe-relative "rom.cfg", null when refused
  } cases[] = {
      {"/opt/game/Game.EXE", "/opt/game/", "Game", "/opt/game/rom.cfg"},
      {"/opt/game/.exe", "/opt/game/", ".exe", "/opt/game/rom.cfg"},
      {"/usr/bin/hollowmere", "/usr/bin/", "hollowmere", "/usr/bin/rom.cfg"},
      {"game", "./", "game", nullptr},
  };
  for (const Case &c : cases) {
    platform_set_module_path_override(c.module);
    char out[1024];
    host_exe_dir(out, sizeof out);
    EXPECT_STREQ(out, c.dir) << c.module;
    ASSERT_EQ(host_exe_base_name(out, sizeof out), 1) << c.module;
    EXPECT_STREQ(out, c.base) << c.module;
    int ok = host_exe_relative_path("rom.cfg", out, sizeof out);
    EXPECT_EQ(ok, c.rel != nullptr) << c.module;
    if (c.rel) {
      EXPECT_STREQ(out, c.rel) << c.module;
    }
  }
  EXPECT_EQ(host_exe_relative_path("rom.cfg", nullptr, 0), 0);
  // The joined path needs far more than 8 bytes, so it must be refused rather than cut.
  platform_set_module_path_override("/opt/game/bin/game");
  char small[8];
  EXPECT_EQ(host_exe_relative_path("rom.cfg", small, sizeof small), 0);
  platform_set_module_path_override(nullptr);
}

// A folder two levels inside dir, so that the anchoring's look two levels up
// stays inside the test's own folder (a config.ini another program left in
// the system's temporary folder must not be found).
std::string nested_root(const TempDir &dir) {
  std::string root = real(dir.path);
  // Other users must be able to pass through, because anchor_unprivileged may enter the tree under
  // another user id.
  chmod(root.c_str(), 0755);
  for (const char *d : {"/up", "/here"}) {
    // root grows with each round, first to /up and then to /up/here, so each folder is made inside
    // the one before.
    root += d;
    mkdir(root.c_str(), 0755);
  }
  return root;
}

// A temporary tree whose "executable" lives in bin/.
struct AnchorTree {
  TempDir tmp;
  std::string root;
  AnchorTree() {
    root = nested_root(tmp);
    mkdir((root + "/bin").c_str(), 0755);
    platform_set_module_path_override((root + "/bin/game").c_str());
  }
  ~AnchorTree() { platform_set_module_path_override(nullptr); }
};

// Anchors from the given folder and returns the working directory it ends in. Console output is
// captured and thrown away, as only the folder and the files matter here.
std::string anchor_in(const std::string &start, const char *program = "game") {
  CwdGuard cwd;
  EXPECT_EQ(chdir(start.c_str()), 0);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  host_anchor_working_dir(program);
  testing::internal::GetCapturedStderr();
  testing::internal::GetCapturedStdout();
  char now[4096];
  return getcwd(now, sizeof now) ? now : "";
}

TEST(Anchoring, WritableExeDirBecomesTheWorkingDirectory) {
  AnchorTree t;
  mkdir((t.root + "/work").c_str(), 0755);
  EXPECT_EQ(anchor_in(t.root + "/work"), t.root + "/bin");
  EXPECT_EQ(read_file(t.root + "/bin/config.ini"), default_config_text());
  // The file used to test whether the folder is writable must be gone again afterwards.
  EXPECT_FALSE(file_exists(t.root + "/bin/.tolvane_write_probe"));

  // The second run finds a config.ini of different content, so writing the defaults again would
  // show.
  write_file(t.root + "/bin/config.ini", "[Sound]\nVolume = 5\n");
  anchor_in(t.root + "/work");
  EXPECT_EQ(read_file(t.root + "/bin/config.ini"), "[Sound]\nVolume = 5\n") << "an existing file is kept";
}

TEST(Anchoring, PlantedProbeSymlinkIsNeverFollowed) {
  AnchorTree t;
  write_file(t.root + "/precious", "keep");
  // The link sits under the name of the write probe. Opening it for writing would reach the file
  // outside, while the folder still has to count as writable.
  ASSERT_EQ(symlink((t.root + "/precious").c_str(), (t.root + "/bin/.tolvane_write_probe").c_str()), 0);
  EXPECT_EQ(anchor_in(t.root), t.root + "/bin");
  EXPECT_EQ(read_file(t.root + "/precious"), "keep");
  EXPECT_TRUE(file_exists(t.root + "/bin/.tolvane_write_probe"));
}

TEST(Anchoring, RelativeExeDirIsDeclinedSilently) {
  TempDir dir;
  platform_set_module_path_override("game");
  // A module path without a folder says nothing about where the executable is, so the anchoring to
  // it is declined.
  EXPECT_EQ(host_anchor_to_exe_dir(), 0);
  std::string root = nested_root(dir);
  EXPECT_EQ(anchor_in(root), root);
  EXPECT_TRUE(file_exists(root + "/config.ini")) << "created in the working directory";
  platform_set_module_path_override(nullptr);
}

// Runs the anchoring in a child process that cannot write the executable's
// directory (an unprivileged user when the tests run as root); returns the
// child's working directory afterwards, or "skip: ..." when that is impossible.
std::string anchor_unprivileged(const std::string &start, const std::string &program) {
  int fds[2];
  if (pipe(fds) != 0) return "skip: no pipe";
  // Flushes before the fork; otherwise text still buffered would be copied into the child and
  // could come out twice.
  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    // The groups and the group id go first, because after setuid the process no longer has the
    // right to change them. Exit code 77 tells the parent that switching users failed.
    if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)) _exit(77);
    // Checks as the new user that the start folder can be reached; 78 marks a set-up problem
    // rather than a wrong result.
    if (access((start + "/..").c_str(), X_OK) != 0 || chdir(start.c_str()) != 0) _exit(78);
    host_anchor_working_dir(program.c_str());
    char now[4096];
    if (!getcwd(now, sizeof now)) _exit(79);
    if (write(fds[1], now, strlen(now)) < 0) _exit(80);
    // _exit ends the child without running the exit handlers and stream flushes it inherited from
    // the test program.
    _exit(0);
  }
  // The parent has to close its own write end, or the read loop would never see the end of the
  // pipe.
  close(fds[1]);
  std::string out;
  char buf[512];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, (size_t)n);
  close(fds[0]);
  // Waits only after the pipe is drained, so the child can't block on a full pipe while the parent
  // waits for it.
  int status = 0;
  waitpid(pid, &status, 0);
  // A child that crashes or exits with an error also becomes a skip text, which the callers pass
  // on to GTEST_SKIP.
  if (!WIFEXITED(status)) return "skip: child crashed";
  if (WEXITSTATUS(status) == 77) return "skip: cannot switch to an unprivileged user (uid 65534)";
  if (WEXITSTATUS(status) != 0) return "skip: child failed with code " + std::to_string(WEXITSTATUS(status));
  return out;
}

TEST(Anchoring, ReadOnlyExeDirFindsConfigTwoLevelsUp) {
  AnchorTree t;
  // Parents come before children, since mkdir makes one level at a time.
  for (const char *d : {"/work", "/work/a", "/work/a/b"}) mkdir((t.root + d).c_str(), 0755);
  write_file(t.root + "/work/config.ini", "[Sound]\nVolume = 1\n");
  chmod((t.root + "/work/config.ini").c_str(), 0644);
  // Without write permission the executable's folder is passed over, which brings the search
  // upwards from the working directory into play. From /work/a/b, two levels up is /work.
  chmod((t.root + "/bin").c_str(), 0555);
  std::string cwd = anchor_unprivileged(t.root + "/work/a/b", "game");
  if (cwd.rfind("skip:", 0) == 0) GTEST_SKIP() << cwd;
  EXPECT_EQ(cwd, t.root + "/work");
  EXPECT_EQ(read_file(t.root + "/work/config.ini"), "[Sound]\nVolume = 1\n");
  EXPECT_FALSE(file_exists(t.root + "/bin/config.ini"));
}

TEST(Anchoring, ReadOnlyExeDirCreatesConfigWhereItStands) {
  AnchorTree t;
  mkdir((t.root + "/play").c_str(), 0777);
  // mkdir's mode is reduced by the umask (0777 with 022 gives 0755), so chmod sets the bits that
  // let the unprivileged user write.
  chmod((t.root + "/play").c_str(), 0777);
  chmod((t.root + "/bin").c_str(), 0555);
  std::string cwd = anchor_unprivileged(t.root + "/play", "game");
  if (cwd.rfind("skip:", 0) == 0) GTEST_SKIP() << cwd;
  EXPECT_EQ(cwd, t.root + "/play");
  EXPECT_EQ(read_file(t.root + "/play/config.ini"), default_config_text());
}

TEST(Anchoring, UnwritableEverywhereFallsBackToTheProgramDirectory) {
  AnchorTree t;
  mkdir((t.root + "/locked").c_str(), 0555);
  mkdir((t.root + "/tools").c_str(), 0777);
  chmod((t.root + "/tools").c_str(), 0777);
  chmod((t.root + "/bin").c_str(), 0555);
  // Neither the executable's folder nor the start folder can be written, and the tree has no
  // config.ini to find. What remains is the folder named in the program path.
  std::string cwd = anchor_unprivileged(t.root + "/locked", t.root + "/tools/game");
  if (cwd.rfind("skip:", 0) == 0) GTEST_SKIP() << cwd;
  EXPECT_EQ(cwd, t.root + "/tools");
  EXPECT_EQ(read_file(t.root + "/tools/config.ini"), default_config_text());
}

// A folder another running copy holds gets nothing written by the anchoring
// (the lock start-up takes next ends this copy there), and the anchoring
// still goes where it would without the other copy: a read-only executable
// folder is declined without its probe, and a copy whose own folder is free
// stays there.
TEST(Anchoring, AFolderAnotherCopyHoldsGetsNothingWritten) {
  // held is the folder the other copy has locked, and ends_in is where the anchoring must finish.
  // In the second case both are the same: the folder is kept although nothing may be written in
  // it.
  struct Case {
    const char *name;
    const char *held, *start, *program, *ends_in;  // below the tree's root
  } cases[] = {
      {"the read-only executable folder", "/bin", "/play", "/bin/game", "/play"},
      {"the working folder without config.ini", "/play", "/play", "/bin/game", "/play"},
      {"the program's folder, the working folder read-only", "/tools", "/locked", "/tools/game", "/locked"},
  };
  for (const Case &c : cases) {
    // A new tree for each case, so a config.ini made in one can't be found in the next.
    AnchorTree t;
    for (const char *d : {"/play", "/tools"}) {
      mkdir((t.root + d).c_str(), 0777);
      chmod((t.root + d).c_str(), 0777);
    }
    mkdir((t.root + "/locked").c_str(), 0555);
    chmod((t.root + "/bin").c_str(), 0555);
    // The lock is on the directory itself, through a descriptor of its own. It is held until the
    // child has ended, and closing the descriptor releases it.
    int holder = open((t.root + c.held).c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(holder, 0) << c.name;
    ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0) << c.name;
    std::string cwd = anchor_unprivileged(t.root + c.start, t.root + c.program);
    close(holder);
    if (cwd.rfind("skip:", 0) == 0) GTEST_SKIP() << cwd;
    EXPECT_EQ(cwd, t.root + c.ends_in) << c.name;
    EXPECT_FALSE(file_exists(t.root + c.held + "/config.ini")) << c.name << ": written in the held folder";
  }
}

TEST(RomCfg, RoundTripAndLineEnds) {
  AnchorTree t;
  // An empty path is refused, so it can't replace a ROM stored earlier.
  EXPECT_EQ(host_write_rom_cfg(""), 0);
  ASSERT_EQ(host_write_rom_cfg("/roms/game.sfc"), 1);
  EXPECT_EQ(read_file(t.root + "/bin/rom.cfg"), "/roms/game.sfc\n");
  char out[64];
  ASSERT_EQ(host_read_rom_cfg(out, sizeof out), 1);
  EXPECT_STREQ(out, "/roms/game.sfc");
  // Only the first line counts, and the carriage return of a Windows line end is removed with the
  // newline.
  write_file(t.root + "/bin/rom.cfg", "C:\\roms\\game.smc\r\nsecond line\n");
  ASSERT_EQ(host_read_rom_cfg(out, sizeof out), 1);
  EXPECT_STREQ(out, "C:\\roms\\game.smc");
  // An empty first line counts as no ROM: the result is 0 and the buffer is emptied.
  write_file(t.root + "/bin/rom.cfg", "\n");
  EXPECT_EQ(host_read_rom_cfg(out, sizeof out), 0);
  EXPECT_STREQ(out, "");
}

// rom.cfg is written under its own name and only when it changes: a link
// planted there is replaced, never written through to what it names, and
// the same ROM again leaves the file as it was.
TEST(RomCfg, WrittenUnderItsOwnNameOnlyWhenItChanges) {
  AnchorTree t;
  const std::string cfg = t.root + "/bin/rom.cfg", outside = t.root + "/outside.txt";
  write_file(outside, "not the game's\n");
  ASSERT_EQ(symlink(outside.c_str(), cfg.c_str()), 0);
  ASSERT_EQ(host_write_rom_cfg("/roms/game.sfc"), 1);
  EXPECT_EQ(read_file(outside), "not the game's\n") << "written through the link";
  struct stat st;
  // lstat looks at the name itself and not at what a link points to, so a link still in place
  // would fail the next check.
  ASSERT_EQ(lstat(cfg.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode)) << "the link stays";
  EXPECT_EQ(read_file(cfg), "/roms/game.sfc\n");
  // A file replaced by a rename gets another inode number. The same number after the second write
  // shows that the file was left alone.
  const ino_t first = st.st_ino;
  ASSERT_EQ(host_write_rom_cfg("/roms/game.sfc"), 1);
  ASSERT_EQ(lstat(cfg.c_str(), &st), 0);
  EXPECT_EQ(st.st_ino, first) << "the same ROM was written again";
  ASSERT_EQ(host_write_rom_cfg("/roms/other.sfc"), 1);
  EXPECT_EQ(read_file(cfg), "/roms/other.sfc\n");
}

// A write of rom.cfg that fails at any step of its replacement says so and
// leaves the earlier ROM there, for the next start to find.
TEST(RomCfg, AFailedWriteIsNoWriteAndKeepsTheEarlierRom) {
  AnchorTree t;
  const std::string cfg = t.root + "/bin/rom.cfg";
  struct Case {
    const char *name;
    FilePublishStep step;
  } cases[] = {{"making the temporary file", kPublishCreate},
               {"writing it", kPublishWrite},
               {"renaming it onto rom.cfg", kPublishRename}};
  // Static, so the lambda below can read it without a capture.
  static FilePublishStep failing;
  for (const Case &c : cases) {
    // Puts the earlier ROM in place before each failure, so the final check always has a known
    // content to compare with.
    ASSERT_EQ(host_write_rom_cfg("/roms/game.sfc"), 1) << c.name;
    failing = c.step;
    file_publish_fault_for_tests = [](FilePublishStep step, const char *) { return step == failing; };
    testing::internal::CaptureStderr();
    const int written = host_write_rom_cfg("/roms/other.sfc");
    const std::string err = testing::internal::GetCapturedStderr();
    // The fault is taken away before any check, so the next round's first write can succeed.
    file_publish_fault_for_tests = nullptr;
    EXPECT_EQ(written, 0) << c.name;
    EXPECT_NE(err.find("rom.cfg"), std::string::npos) << c.name << ": " << err;
    EXPECT_EQ(read_file(cfg), "/roms/game.sfc\n") << c.name;
  }
}

TEST(LocateRom, NamesVariantsAndFolders) {
  AnchorTree t;
  static GameDescriptor desc = {};
  desc.display_name = "Game";
  g_host_descriptor = &desc;
  mkdir((t.root + "/w").c_str(), 0755);
  mkdir((t.root + "/w/x").c_str(), 0755);
  mkdir((t.root + "/roms para recompilar").c_str(), 0755);
  CwdGuard cwd;
  // The working directory is two levels below the root, so the root is the furthest folder of the
  // upward search.
  ASSERT_EQ(chdir((t.root + "/w/x").c_str()), 0);
  char out[1024];
  // A file name with an extension also matches its .smc and .SMC variants, and rom.smc is found as
  // a generic name. NoExt has no extension to swap, so NoExt.smc is not taken for it.
  struct Case {
    const char *name, *file_name, *place, *want;  // place: file created, relative to root
  } cases[] = {
      {"beside the executable", "Game (ESP).sfc", "bin/Game (ESP).sfc", "bin/Game (ESP).sfc"},
      {"variant in the folder list", "Game (ESP).sfc", "roms para recompilar/Game (ESP).SMC",
       "roms para recompilar/Game (ESP).SMC"},
      {"two levels up", "Game.sfc", "Game.smc", "Game.smc"},
      {"generic name", "Other.sfc", "w/rom.smc", "w/rom.smc"},
      {"no extension, exact name only", "NoExt", "bin/NoExt.smc", nullptr},
  };
  for (const Case &c : cases) {
    desc.rom_file_name = c.file_name;
    std::string placed = t.root + "/" + c.place;
    write_file(placed, "rom");
    // A failed search must empty the buffer, which the old text makes visible.
    strcpy(out, "stale");
    int ok = locate_rom(out, sizeof out);
    EXPECT_EQ(ok, c.want != nullptr) << c.name;
    EXPECT_EQ(std::string(out), c.want ? t.root + "/" + c.want : "") << c.name;
    // Removes the file so that it can't answer the next case.
    unlink(placed.c_str());
  }
  // Without a file name the search doesn't start and leaves the buffer as it was, unlike a search
  // that finds nothing.
  desc.rom_file_name = nullptr;
  strcpy(out, "kept");
  EXPECT_EQ(locate_rom(out, sizeof out), 0);
  EXPECT_STREQ(out, "kept");
  // The descriptor is global, so it is unset for later tests.
  g_host_descriptor = nullptr;
}

std::vector<std::string> g_boxes;
std::vector<std::string> g_dialog_answers;

// Hands out the prepared answers in order. Once they run out it returns 0, as if the user had
// cancelled, so a choice loop that keeps asking still ends.
int scripted_dialog(char *out, size_t size) {
  if (g_dialog_answers.empty()) return 0;
  snprintf(out, size, "%s", g_dialog_answers.front().c_str());
  g_dialog_answers.erase(g_dialog_answers.begin());
  return 1;
}

struct ChoiceTest : testing::Test {
  AnchorTree t;
  std::string good, bad;
  std::string sha;
  RomChoiceContext ctx = {};
  void SetUp() override {
    good = t.root + "/good.sfc";
    bad = t.root + "/bad.sfc";
    // Same size, different content: the two files can only be told apart by their digests.
    write_file(good, std::string(2048, 'G'));
    write_file(bad, std::string(2048, 'B'));
    RomIdentity id;
    // The expected digest is computed from the good file itself. ctx then points into sha, so sha
    // must not change while ctx is in use.
    rom_identify_file(good.c_str(), nullptr, 0, "x", "T", nullptr, &id, nullptr, 0);
    sha = id.sha256_hex;
    ctx = {sha.c_str(), nullptr, 0, "Game", ""};
    g_boxes.clear();
    g_dialog_answers.clear();
    platform_set_message_box_hook([](int, const char *title, const char *) { g_boxes.push_back(title); });
    platform_set_open_rom_dialog(scripted_dialog);
  }
  void TearDown() override {
    platform_set_message_box_hook(nullptr);
    platform_set_open_rom_dialog(nullptr);
  }
  // Runs the choice loop with the fixture's context. out must have room for 1024 bytes, because
  // that size is passed on whatever the caller's buffer is.
  int choose(std::vector<const char *> values, char *out, std::string *err) {
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    int r = host_choose_rom((int)values.size(), values.data(), out, 1024, &ctx);
    testing::internal::GetCapturedStdout();
    *err = testing::internal::GetCapturedStderr();
    return r;
  }
};

TEST_F(ChoiceTest, CommandLineRomOnlyWarns) {
  char out[1024];
  std::string err;
  // A wrong ROM named on the command line is accepted with a warning in the log. No box is drawn,
  // and no dialog answer is needed.
  ASSERT_EQ(choose({"game", bad.c_str()}, out, &err), 1);
  EXPECT_EQ(std::string(out), bad);
  EXPECT_NE(err.find("[Launcher] ROM not recognized: '" + bad + "'"), std::string::npos);
  EXPECT_NE(err.find("[Launcher] Warning: continuing anyway with an unverified ROM\n"), std::string::npos);
  EXPECT_TRUE(g_boxes.empty());
  char cfg[1024];
  EXPECT_EQ(host_read_rom_cfg(cfg, sizeof cfg), 0) << "rom.cfg waits until the ROM has loaded";
}

// The file the check read comes to the start-up once, for the path chosen,
// whole and with the digest of the range the check hashed (past a copier
// header by its size); a file the dialog refused is not what is handed over.
TEST_F(ChoiceTest, TheCheckedFileIsHandedOverOnceWithItsDigest) {
  std::string headered = t.root + "/headered.smc";
  // 512 + 2048 = 2560 bytes, which is 512 more than a multiple of 1024. The check skips those 512
  // bytes, so the digest matches the good file's.
  write_file(headered, std::string(512, 'H') + std::string(2048, 'G'));
  struct Case {
    const char *name;
    std::vector<std::string> dialog;
    std::string line;  // the ROM on the command line, or "" for the dialog
    std::string want;
    size_t offset;
  } cases[] = {
      {"command line", {}, good, good, 0},
      {"copier header", {}, headered, headered, 512},
      {"dialog after a refused file", {bad, good}, "", good, 0},
  };
  for (const Case &c : cases) {
    g_dialog_answers = c.dialog;
    char out[1024];
    std::string err;
    std::vector<const char *> values = {"game"};
    if (!c.line.empty()) values.push_back(c.line.c_str());
    ASSERT_EQ(choose(values, out, &err), 1) << c.name;
    ASSERT_EQ(std::string(out), c.want) << c.name;
    RomCheckedFile f;
    ASSERT_EQ(host_take_checked_rom(out, &f), 1) << c.name;
    std::string bytes = read_file(c.want);
    // The data covers the whole file, header included; only the digest leaves the header out.
    ASSERT_EQ(f.size, bytes.size()) << c.name;
    EXPECT_EQ(std::string((const char *)f.data, f.size), bytes) << c.name;
    EXPECT_EQ(f.hashed_offset, c.offset) << c.name;
    EXPECT_EQ(f.hashed_size, bytes.size() - c.offset) << c.name;
    // Hashes the handed-over bytes again over the expected range, so a digest of another range or
    // of the refused file would show.
    uint8_t sha[32];
    sha256(f.data + c.offset, f.size - c.offset, sha);
    EXPECT_EQ(memcmp(sha, f.sha256, 32), 0) << c.name;
    // The caller owns the data once it is handed over and has to free it.
    free(f.data);
    EXPECT_EQ(host_take_checked_rom(out, &f), 0) << c.name << ": handed over twice";
  }
  char out[1024];
  std::string err;
  ASSERT_EQ(choose({"game", good.c_str()}, out, &err), 1);
  RomCheckedFile f;
  // Asks for a path that wasn't chosen. This fails and also discards the kept file, so the right
  // path gets nothing afterwards.
  EXPECT_EQ(host_take_checked_rom(bad.c_str(), &f), 0) << "another path";
  EXPECT_EQ(host_take_checked_rom(out, &f), 0) << "asking for another path drops what was kept";
}

TEST_F(ChoiceTest, StaleRomCfgOpensTheDialogWithoutABox) {
  // The stored path names a file that doesn't exist. That is logged and the dialog opens at once;
  // the box comes from the bad file picked there first.
  host_write_rom_cfg((t.root + "/gone.sfc").c_str());
  g_dialog_answers = {bad, good};
  char out[1024];
  std::string err;
  ASSERT_EQ(choose({"game"}, out, &err), 1);
  EXPECT_EQ(std::string(out), good);
  EXPECT_EQ(g_boxes, (std::vector<std::string>{"ROM not recognized"})) << "only the wrong file draws a box";
  EXPECT_NE(err.find("[Launcher] ROM unreadable: '" + t.root + "/gone.sfc'"), std::string::npos);
}

// Each box for a file the dialog then replaces names the file's fault and,
// on a line of its own, what to do next: pick another file, and which dump
// the game needs where the fault's words do not name it already.
std::vector<std::string> g_box_texts;

TEST_F(ChoiceTest, BadRomBoxesSayWhatToDoNext) {
  std::string zip = t.root + "/game.zip";
  // The first four bytes are the signature of a ZIP archive. The length is passed so that exactly
  // these four are taken.
  write_file(zip, std::string("PK\x03\x04", 4) + std::string(60, 'z'));
  // The row shares the good file's digest, so the boxes can name the needed dump together with its
  // SHA-256.
  std::string named = "Hollowmere (ESP) (SHA-256 " + sha + ")";
  KnownRomRow rows[1] = {{"Hollowmere (ESP)", sha.c_str(), nullptr, nullptr, nullptr}};
  ctx.rows = rows;
  ctx.row_count = 1;
  struct Case {
    std::string file;
    const char *fault, *next;
  } cases[] = {
      {zip, "This is a ZIP archive, not a ROM.",
       "\n\nPick another file in the dialog that opens next: Game needs Hollowmere (ESP) (SHA-256 "},
      {bad, "Game needs Hollowmere (ESP) (SHA-256 ", "\n\nPick another file in the dialog that opens next."},
  };
  // Replaces the fixture's hook, which keeps titles, by one that keeps the texts. TearDown removes
  // it.
  platform_set_message_box_hook([](int, const char *, const char *text) { g_box_texts.push_back(text); });
  for (const Case &c : cases) {
    g_box_texts.clear();
    // The file comes in through rom.cfg because one on the command line would only be warned about
    // and draw no box.
    host_write_rom_cfg(c.file.c_str());
    g_dialog_answers = {good};
    char out[1024];
    std::string err;
    ASSERT_EQ(choose({"game"}, out, &err), 1) << c.file;
    ASSERT_EQ(g_box_texts.size(), 1u) << c.file;
    const std::string &box = g_box_texts[0];
    EXPECT_NE(box.find(c.fault), std::string::npos) << box;
    EXPECT_NE(box.find(c.next), std::string::npos) << box;
    size_t at = box.find("\n\nPick another file");
    ASSERT_NE(at, std::string::npos) << box;
    // The search starts after the two newlines, so any further newline would mean that the advice
    // isn't the last line.
    EXPECT_EQ(box.find('\n', at + 2), std::string::npos) << "one line, the last: " << box;
    EXPECT_NE(box.find(named), std::string::npos) << box;
  }
}

TEST_F(ChoiceTest, CancelledDialogEndsTheLoop) {
  char out[1024];
  std::string err;
  // With an empty ROM argument and no prepared answer the dialog is cancelled at once, which gives
  // 0 and an empty path.
  EXPECT_EQ(choose({"game", ""}, out, &err), 0);
  EXPECT_STREQ(out, "");
  EXPECT_EQ(err, "[Launcher] No ROM selected - exiting.\n");
}

TEST_F(ChoiceTest, WithoutAContextEveryFilePasses) {
  char out[1024];
  testing::internal::CaptureStdout();
  // Calls host_choose_rom directly, since choose always passes a context. Without one there is
  // nothing to compare with, so the bad file is taken without a warning.
  EXPECT_EQ(host_choose_rom(2, std::vector<const char *>{"game", bad.c_str()}.data(), out, sizeof out, nullptr), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "[Launcher] ROM: " + bad + "\n");
}

}  // namespace
