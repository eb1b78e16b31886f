// The code generator driver: progress lines, the generator run with a fake
// generator, the failure summary, and the rebuild script run with a fake
// cmake.
#include "launcher/codegen/codegen.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "launcher/model/launcher_records.h"
#include "tests/support/temp_dir.h"

namespace {

// One callback as it arrived. A std::string cannot hold a null pointer, so null_text keeps null
// apart from empty text.
struct Call {
  float fraction;
  std::string text;
  bool null_text;
};

// The user pointer must be a vector of Call that outlives the run; each callback is appended, so
// the order of calls can be checked.
void record(void *user, float fraction, const char *text) {
  static_cast<std::vector<Call> *>(user)->push_back({fraction, text ? text : "", text == nullptr});
}

// Writing and setting the mode go together, so a test can replace a fake tool halfway through and
// run it at once.
void make_script(const std::string &path, const std::string &body) {
  temp_write(path, "#!/bin/sh\n" + body);
  chmod(path.c_str(), 0755);
}

class Codegen : public ::testing::Test {
 protected:
  void SetUp() override {
    const char *path = std::getenv("PATH");
    saved_path_ = path ? path : "";
    // Tool and build folders set in the developer's shell would otherwise be able to replace the
    // fakes and the temp tree.
    for (const char *v : {"OSTRAND_TOOLCHAIN_DIR", "OSTRAND_TOOLCHAIN_CACHE", "TOLVANE_BUILD_DIR", "CMAKE", "PYTHON"})
      unsetenv(v);
    setenv("HOME", (dir / "home").c_str(), 1);
    root_ = dir / "root";
    // The root itself does not exist yet, so these calls rely on codegen_make_dirs creating the
    // parents as well.
    codegen_make_dirs((root_ + "/tolvane").c_str());
    codegen_make_dirs((root_ + "/tarvik").c_str());
    temp_write(root_ + "/tolvane/tolvane_cli.py", "");
    temp_write(root_ + "/tarvik/bank00.cfg", "");
    setenv("TOLVANE_PROJECT_ROOT", root_.c_str(), 1);
    // Fake tools: python runs the generator script given as its first
    // argument with the shell; the generator's behaviour comes from
    // generator.sh in the test folder.
    codegen_make_dirs((dir / "bin").c_str());
    // The shift drops the path of the Python script, and "$@" passes on the rest unsplit. A call
    // of python3 with the script, generate and --rom therefore runs generator.sh with generate and
    // --rom.
    make_script(dir / "bin/python3", "shift\nexec /bin/sh '" + dir / "generator.sh" + "' \"$@\"\n");
    make_script(dir / "bin/cmake", "exit 0\n");
    make_script(dir / "bin/cc", "exit 0\n");
    // PATH is replaced, not extended: the fakes come first, and the two system folders supply the
    // shell's own commands.
    setenv("PATH", (dir / "bin:/usr/bin:/bin").c_str(), 1);
    codegen_set_exe_dir((dir / "exe").c_str());
  }
  void TearDown() override {
    setenv("PATH", saved_path_.c_str(), 1);
    unsetenv("TOLVANE_PROJECT_ROOT");
  }
  // Points the driver at the tree from SetUp and returns whether it was accepted. The display name
  // holds both kinds of quotes and a dollar sign, to show that the rebuild script quotes it
  // properly. A null funcs_h gives the default tarvik/funcs.h, while an empty one drops the
  // option.
  int attach(const char *funcs_h = nullptr) {
    CodegenConfig c = {};
    c.display_name = "Holl'ow \"mere\" $HOME";
    c.target = "hollowmere";
    c.exe_name = "hollowmere";
    c.funcs_h = funcs_h;
    c.cfg_roots = 1;
    c.expected_crc32 = "1234abcd";
    // Starting at -1, a value the check below never accepts, shows up a call that leaves the
    // output unwritten.
    int rebuild = -1;
    int ok = codegen_attach_state(&c, &rebuild);
    EXPECT_EQ(rebuild, ok ? 1 : 0);
    return ok;
  }
  TempDir dir{"codegen_driver"};
  std::string saved_path_, root_;
};

TEST(CodegenProgress, LinesReachTheCallbackAsTheProtocolSays) {
  // A message is preferred to the phase name, and with neither the text is null. A missing or
  // non-numeric pct gives -1, as do log and error lines. Unknown events, plain text and empty
  // lines make no call, and a null callback is accepted.
  struct Case {
    const char *line;
    bool with_callback;
    std::vector<Call> want;
  } cases[] = {
      {R"({"event":"phase","phase":"lift","pct":0.5})", true, {{0.5f, "lift", false}}},
      {R"({"event":"phase","phase":"lift","message":"Lifting","pct": 0.25})", true, {{0.25f, "Lifting", false}}},
      {R"({"event":"phase","phase":"emit"})", true, {{-1.0f, "emit", false}}},
      {R"({"event":"phase","pct":"x"})", true, {{-1.0f, "", true}}},
      {R"({"event":"log","message":"hello"})", true, {{-1.0f, "hello", false}}},
      {R"({"event":"error","message":"bad bank"})", true, {{-1.0f, "bad bank", false}}},
      {R"({"event":"other","message":"x"})", true, {}},
      {R"({"event":"log","message":"x"})", false, {}},
      {"plain text line", true, {}},
      {"", true, {}},
  };
  for (const Case &c : cases) {
    std::vector<Call> got;
    codegen_progress_line(c.line, c.with_callback ? record : nullptr, &got);
    // A differing count must end the test here, because the loop uses the same index for both
    // vectors.
    ASSERT_EQ(got.size(), c.want.size()) << c.line;
    for (size_t i = 0; i < got.size(); i++) {
      EXPECT_FLOAT_EQ(got[i].fraction, c.want[i].fraction) << c.line;
      EXPECT_EQ(got[i].text, c.want[i].text) << c.line;
      EXPECT_EQ(got[i].null_text, c.want[i].null_text) << c.line;
    }
  }
}

TEST_F(Codegen, GeneratorGetsEachArgumentWholeAndItsProgressIsRead) {
  ASSERT_EQ(attach(), 1);
  std::string args = dir / "args.txt";
  // The first redirection empties the file and pwd then adds the working folder as its last line.
  // The progress line ends in CR LF and the final line has no newline, two endings the reader has
  // to cope with.
  make_script(dir / "generator.sh",
              "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + args + "'\npwd >> '" + args + "'\n" +
                  "printf '{\"event\":\"phase\",\"phase\":\"lift\",\"pct\":0.5}\\r\\n'\n"
                  "printf 'no newline at the end'\nexit 0\n");
  // Quotes, blanks, a dollar sign and a semicolon would each split or change the name if it passed
  // through a shell unquoted.
  std::string rom = dir / "-rom \"x\" $HOME; y.sfc";
  std::vector<Call> got;
  char message[512] = "", out[512] = "";
  ASSERT_EQ(codegen_generate(rom.c_str(), out, sizeof out, message, sizeof message, record, &got), 1) << message;
  EXPECT_EQ(std::string(out), rom);
  // The last line is the working folder. The generator runs in the project root, which is why
  // tarvik and src/gen can be relative. --cfg-roots is a bare flag with no value after it.
  EXPECT_EQ(temp_read(args), "generate\n--project-root\n" + root_ + "\n--rom\n" + rom +
                                 "\n--cfg-dir\ntarvik\n--out-dir\nsrc/gen\n--funcs-h\ntarvik/funcs.h\n--cfg-roots\n"
                                 "--expected-crc32\n1234abcd\n--json-progress\n" + root_ + "\n");
  // The three are the driver's opening line, the one JSON event and the closing line. The plain
  // text reaches the log but not the callback.
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].text, "Starting tolvane generate…");
  EXPECT_FLOAT_EQ(got[1].fraction, 0.5f);
  EXPECT_EQ(got[2].text, "Generate complete");
  EXPECT_NE(temp_read(root_ + "/build/tolvane_rebuild.log").find("no newline at the end"), std::string::npos);

  // An empty funcs_h leaves the option out.
  ASSERT_EQ(attach(""), 1);
  ASSERT_EQ(codegen_generate(rom.c_str(), out, sizeof out, message, sizeof message, nullptr, nullptr), 1);
  EXPECT_EQ(temp_read(args).find("--funcs-h"), std::string::npos);
}

TEST_F(Codegen, FailuresAreSummarised) {
  ASSERT_EQ(attach(), 1);
  char message[1024] = "", out[64];
  // Exit code 3 has its own message, with neither an exit number nor a log path in it.
  make_script(dir / "generator.sh", "exit 3\n");
  EXPECT_EQ(codegen_generate("game.sfc", out, sizeof out, message, sizeof message, nullptr, nullptr), 0);
  EXPECT_STREQ(message, "ROM verification failed (wrong dump).");

  // Eight error lines are more than either summary takes. The message shows the last two, newest
  // first, so 8 then 7; stderr shows the last six, so 3 to 8. The closing "ok line" is not counted
  // as an error.
  make_script(dir / "generator.sh", "i=1\nwhile [ $i -le 8 ]; do echo \"error line $i\"; i=$((i+1)); done\n"
                                    "echo 'ok line'\nexit 2\n");
  testing::internal::CaptureStderr();
  EXPECT_EQ(codegen_generate("game.sfc", out, sizeof out, message, sizeof message, nullptr, nullptr), 0);
  std::string err = testing::internal::GetCapturedStderr();
  std::string log = root_ + "/build/tolvane_rebuild.log";
  EXPECT_EQ(std::string(message),
            "tolvane generate failed (exit 2).\nerror line 8\nerror line 7\nLog: " + log);
  EXPECT_EQ(err.find("tolvane-codegen:   error line 2\n"), std::string::npos);
  EXPECT_NE(err.find("tolvane-codegen:   error line 3\n"), std::string::npos);
  EXPECT_NE(err.find("tolvane-codegen:   error line 8\n"), std::string::npos);
  EXPECT_NE(err.find("tolvane-codegen: full log: " + log), std::string::npos);

  // The earlier attach succeeded, so the refusal below shows that a failed attach also takes back
  // the state the first one set.
  unsetenv("TOLVANE_PROJECT_ROOT");
  EXPECT_EQ(attach(), 0) << "no root: not attached";
  EXPECT_EQ(codegen_generate("game.sfc", out, sizeof out, message, sizeof message, nullptr, nullptr), 0);
  EXPECT_STREQ(message, "Local codegen tools are not available.");
}

// Writes the script from a child process, so that the script's wait for its
// parent ends at once, then runs it.
std::string write_and_run_script(int *status) {
  pid_t pid = fork();
  if (pid == 0) {
    char message[256];
    // _exit skips destructors and exit handlers. A normal exit in the child could flush copied
    // output a second time.
    _exit(codegen_write_rebuild_script(message, sizeof message) ? 0 : 1);
  }
  int st = 0;
  waitpid(pid, &st, 0);
  // Here *status is left as the caller had it, so the returned text is what shows that no script
  // was written.
  if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) return "(not written)";
  // The paths come from the parent's own g_codegen. Changes the child made in memory are lost with
  // it, and only the files it wrote remain.
  std::string out = std::string(g_codegen.build_dir) + "/run.txt";
  std::string cmd = "/bin/sh '" + std::string(g_codegen.helper_path) + "' > '" + out + "' 2>&1";
  *status = std::system(cmd.c_str());
  return temp_read(out);
}

TEST_F(Codegen, RebuildScriptReportsAFailedBuildAndStartsTheProgramAfterAGoodOne) {
  ASSERT_EQ(attach(), 1);
  char message[256] = "", out[1100] = "";
  ASSERT_EQ(codegen_schedule_rebuild(nullptr, out, sizeof out, message, sizeof message, nullptr, nullptr), 1)
      << message;
  EXPECT_EQ(std::string(out), root_ + "/build/tarvik_deferred_rebuild.sh");
  codegen_make_dirs(g_codegen.build_dir);
  // An existing CMake cache marks the build folder as configured, so the script can go to the
  // --build command expected below.
  temp_write(std::string(g_codegen.build_dir) + "/CMakeCache.txt", "");
  // The program is a script that prints its first argument, so a start and the option given to it
  // can both be read from the output.
  make_script(g_codegen.exe_path, "echo \"launched $1\"\n");

  // This output has to appear in the log as well, and the failing exit code must keep the program
  // from starting.
  make_script(dir / "bin/cmake", "echo compiling; echo 'error: it broke'; exit 1\n");
  int status = 0;
  std::string run = write_and_run_script(&status);
  EXPECT_NE(status, 0) << run;
  EXPECT_NE(run.find("Build failed. Fix the errors above, then rebuild manually."), std::string::npos) << run;
  EXPECT_EQ(run.find("launched"), std::string::npos) << run;
  EXPECT_NE(temp_read(std::string(g_codegen.build_dir) + "/tolvane_rebuild.log").find("error: it broke"),
            std::string::npos);

  // "$*" joins the arguments with blanks, so the whole cmake command can be compared as one text.
  make_script(dir / "bin/cmake", "echo \"built $*\"\n");
  run = write_and_run_script(&status);
  EXPECT_EQ(status, 0) << run;
  EXPECT_NE(run.find("built --build " + root_ + "/build --parallel --target hollowmere"), std::string::npos) << run;
  // The name comes out character for character: $HOME is not expanded, and the apostrophe does not
  // end a quoted string early.
  EXPECT_NE(run.find("Starting Holl'ow \"mere\" $HOME..."), std::string::npos) << run;
  EXPECT_NE(run.find("launched --launcher"), std::string::npos) << run;
}

// codegen_relaunch ends the process: run it in a child.
int relaunch_in_child(const char *path, const char *rom) {
  pid_t pid = fork();
  if (pid == 0) {
    // The path is set after the fork, so the parent's state keeps its own value.
    codegen_set_relaunch_path(path);
    codegen_relaunch(rom);
  }
  int st = 0;
  waitpid(pid, &st, 0);
  // A child ended by a signal gives -1, which no exit code can equal.
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

TEST_F(Codegen, RelaunchStartsTheRecordedProgramOrFailsWithoutOne) {
  ASSERT_EQ(attach(), 1);
  char back[4096];
  ASSERT_NE(getcwd(back, sizeof back), nullptr);
  // rom.cfg is expected in the working folder, so the test moves into the temp folder first and
  // goes back at the end.
  ASSERT_EQ(chdir(dir.path.c_str()), 0);
  // With no recorded path there is nothing to start, and the process must end with status 1
  // instead of 0.
  EXPECT_EQ(relaunch_in_child("", "game.sfc"), 1);
  std::string marker = dir / "started.txt";
  make_script(dir / "prog", "echo \"$1\" > '" + marker + "'\n");
  EXPECT_EQ(relaunch_in_child((dir / "prog").c_str(), "my game.sfc"), 0);
  EXPECT_EQ(temp_read(dir / "rom.cfg"), "my game.sfc\n");
  // The child's exit does not mean that the started program has written its marker yet. The loop
  // polls every 10 ms, up to 200 times, so it waits about two seconds at most.
  for (int i = 0; i < 200 && temp_read(marker).empty(); i++) usleep(10000);
  EXPECT_EQ(temp_read(marker), "--launcher\n");
  ASSERT_EQ(chdir(back), 0);
}

}  // namespace

namespace {

TEST_F(Codegen, AttachOffersTheActionsAndForcesSetupAsTheMarkerAndSettingSay) {
  // Without the marker file setup is forced whatever the setting. With it, only a setting that is
  // non-empty and does not begin with 0 forces setup, so "0yes" and "" both leave it off.
  struct Case {
    const char *name;
    bool marker;
    const char *force;
    int forced;
  } cases[] = {
      {"no generated sources", false, nullptr, 1},
      {"sources there", true, nullptr, 0},
      {"setting starting with 0", true, "0yes", 0},
      {"setting 1", true, "1", 1},
      {"empty setting", true, "", 0},
  };
  for (const Case &c : cases) {
    // Removing a file that is not there is no error, so this also works in the first row, before
    // src/gen exists.
    std::filesystem::remove(root_ + "/src/gen/dispatch_v2.c");
    if (c.marker) {
      codegen_make_dirs((root_ + "/src/gen").c_str());
      temp_write(root_ + "/src/gen/dispatch_v2.c", "");
    }
    // A null force means unset, which differs from the empty text in the last row, so the variable
    // has to be removed and not set to "".
    if (c.force) setenv("TOLVANE_FORCE_SETUP", c.force, 1);
    else unsetenv("TOLVANE_FORCE_SETUP");
    // Both structs start zeroed in each row, so the values checked come from this attach and not
    // from an earlier row.
    LauncherGame game = {};
    CodegenConfig config = {};
    config.target = config.exe_name = "hollowmere";
    codegen_attach(&game, &config);
    EXPECT_EQ(game.setup_forced, c.forced) << c.name;
    EXPECT_EQ(game.setup_required, c.forced) << c.name;
    EXPECT_STREQ(game.setup_action_label, "Generate & rebuild…") << c.name;
    EXPECT_EQ(game.rebuild_hook, &codegen_schedule_rebuild) << c.name;
    EXPECT_EQ(game.generate_hook, &codegen_generate) << c.name;
    EXPECT_EQ(game.hooks_enabled, 1) << c.name;
  }
  unsetenv("TOLVANE_FORCE_SETUP");
  unsetenv("TOLVANE_PROJECT_ROOT");
  // The hooks start as null, and the check shows that attach leaves the generate hook so when it
  // finds no root.
  LauncherGame none = {};
  CodegenConfig config = {};
  config.target = config.exe_name = "hollowmere";
  codegen_attach(&none, &config);
  EXPECT_EQ(none.generate_hook, nullptr) << "no project tree: nothing offered";
}

}  // namespace
