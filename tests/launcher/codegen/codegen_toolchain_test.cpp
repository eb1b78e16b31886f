// The toolchain locator: pack and root search, the children's environment,
// the build tools, the process runner, and the small JSON and version
// readers of the update check.
#include "launcher/codegen/codegen_toolchain.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/support/temp_dir.h"

namespace {

// Creates the parent folders, writes the script and sets the execute bit; plain marker files are
// made with it too. The path needs a slash: without one, rfind gives npos and the whole path would
// be taken as the folder to create.
void make_tool(const std::string &path, const std::string &body = "#!/bin/sh\nexit 0\n") {
  std::string dir = path.substr(0, path.rfind('/'));
  codegen_make_dirs(dir.c_str());
  temp_write(path, body);
  chmod(path.c_str(), 0755);
}

// Each test starts from a clean slate of the variables the locator reads.
class Toolchain : public ::testing::Test {
 protected:
  void SetUp() override {
    // Values set on the developer's machine would otherwise steer the searches. This also wipes
    // what the previous test set, since TearDown puts back PATH alone.
    for (const char *v : {"OSTRAND_TOOLCHAIN_DIR", "OSTRAND_TOOLCHAIN_CACHE", "OSTRAND_DATA_HOME", "LOCALAPPDATA",
                          "XDG_DATA_HOME", "TOLVANE_PROJECT_ROOT", "CMAKE", "PYTHON"})
      unsetenv(v);
    // The default cache lies below HOME, so pointing it into the temporary folder keeps the tests
    // away from the user's real packs.
    setenv("HOME", (dir / "home").c_str(), 1);
    const char *path = std::getenv("PATH");
    saved_path_ = path ? path : "";
    // The searches start from this folder: its "toolchain" subfolder may hold a pack, and its
    // parent, "install", may be a project root. Neither exists until a test makes it.
    codegen_set_exe_dir((dir / "install/build").c_str());
    codegen_set_root_names(nullptr, nullptr, nullptr);
  }
  void TearDown() override { setenv("PATH", saved_path_.c_str(), 1); }
  TempDir dir{"codegen"};
  std::string saved_path_;
};

TEST_F(Toolchain, PackSearchTakesOnlyTheLocationItsLatestOrItsOffline) {
  struct Case {
    const char *name, *cmake_at;  // where bin/cmake is, below the named directory
    bool found;
    const char *pack;             // expected pack below the named directory
  } cases[] = {
      {"the directory is a pack", "", true, ""},
      {"its latest", "latest/", true, "latest"},
      {"its offline", "offline/", true, "offline"},
      {"any other subdirectory is not looked in", "stray/", false, nullptr},
  };
  int i = 0;
  for (const Case &c : cases) {
    // Each case gets its own folder, named0 to named3, so a pack made for one case cannot satisfy
    // the next.
    std::string named = dir / ("named" + std::to_string(i++));
    make_tool(named + "/" + c.cmake_at + "bin/cmake");
    setenv("OSTRAND_TOOLCHAIN_DIR", named.c_str(), 1);
    char out[1100] = "";
    EXPECT_EQ(codegen_find_toolchain(out, sizeof out), c.found ? 1 : 0) << c.name;
    if (c.found) {
      // An empty `pack` means the named directory itself, expected without a trailing slash. For
      // the second case the tool is named1/latest/bin/cmake and the answer is named1/latest.
      EXPECT_EQ(std::string(out), *c.pack ? named + "/" + c.pack : named) << c.name;
    }
  }
  // Latest wins over offline; the executable's "toolchain" is next in line.
  unsetenv("OSTRAND_TOOLCHAIN_DIR");
  // Both packs exist before the search runs, so the answer shows a preference between them and not
  // merely which one was there.
  make_tool(dir / "install/build/toolchain/offline/bin/cmake");
  make_tool(dir / "install/build/toolchain/latest/bin/cmake");
  char out[1100] = "";
  ASSERT_EQ(codegen_find_toolchain(out, sizeof out), 1);
  EXPECT_EQ(std::string(out), dir / "install/build/toolchain/latest");
}

TEST_F(Toolchain, ProjectRootFromItsVariableOrBesideTheExecutableOnly) {
  // Two files make a root: the command line script and the marker tarvik/bank00.cfg. The locator
  // looks for their presence, so the default script body will do as content.
  auto make_root = [](const std::string &root) {
    make_tool(root + "/tolvane/tolvane_cli.py");
    make_tool(root + "/tarvik/bank00.cfg");
  };
  char out[1024] = "";
  // A root in the current directory is not taken: code found there would run.
  make_root(dir / "cwd");
  char back[4096];
  ASSERT_NE(getcwd(back, sizeof back), nullptr);
  ASSERT_EQ(chdir((dir / "cwd").c_str()), 0);
  // EXPECT and not ASSERT, so that a failure still reaches the chdir back; the later tests in this
  // process share the current directory.
  EXPECT_EQ(codegen_find_project_root(out, sizeof out), 0);
  ASSERT_EQ(chdir(back), 0);

  make_root(dir / "install");  // the build directory's parent
  ASSERT_EQ(codegen_find_project_root(out, sizeof out), 1);
  EXPECT_EQ(std::string(out), dir / "install");

  make_root(dir / "chosen");
  // The root in "install" is still valid here, so the answer proves that the variable is asked
  // before the executable's surroundings.
  setenv("TOLVANE_PROJECT_ROOT", (dir / "chosen").c_str(), 1);
  ASSERT_EQ(codegen_find_project_root(out, sizeof out), 1);
  EXPECT_EQ(std::string(out), dir / "chosen");
  // Eight bytes cannot hold the path of the chosen root. The result must be 0 and not a shortened
  // path, which could name some other folder.
  char tiny[8];
  EXPECT_EQ(codegen_find_project_root(tiny, sizeof tiny), 0) << "a root that does not fit is refused";

  // Half a root (no marker file) is none.
  temp_write(dir / "half", "");
  make_tool(dir / "half/tolvane/tolvane_cli.py");
  EXPECT_EQ(codegen_is_project_root((dir / "half").c_str()), 0);
}

TEST_F(Toolchain, ChildrenGetThePackOnTheirPathAndThisProcessKeepsItsOwn) {
  std::string pack = dir / "pack";
  make_tool(pack + "/bin/cmake");
  make_tool(pack + "/bin/clang");
  // Both pack/python and pack/python/bin now exist, and both are expected on the children's PATH.
  // The SDL3 folder below is what makes SDL3_DIR appear.
  codegen_make_dirs((pack + "/python/bin").c_str());
  codegen_make_dirs((pack + "/deps/lib/cmake/SDL3").c_str());
  setenv("OSTRAND_TOOLCHAIN_DIR", pack.c_str(), 1);
  // An entry that only starts with the pack's bin does not count as it.
  std::string own_path = pack + "/bin64:/usr/bin:/bin";
  setenv("PATH", own_path.c_str(), 1);
  codegen_setup_env();
  EXPECT_EQ(std::string(codegen_pack_dir()), pack);
  const char *child_path = codegen_child_getenv("PATH");
  ASSERT_NE(child_path, nullptr);
  // With the pack at P the children see P/python:P/python/bin:P/bin:P/bin64:/usr/bin:/bin.
  // Comparing by prefix would take P/bin64 for P/bin and leave the pack's own tools out.
  EXPECT_EQ(std::string(child_path), pack + "/python:" + pack + "/python/bin:" + pack + "/bin:" + own_path);
  // The children's variables are kept apart from this process's environment, so
  // codegen_child_getenv and getenv may differ for the same name.
  EXPECT_STREQ(std::getenv("PATH"), own_path.c_str()) << "the running process's PATH changed";
  EXPECT_EQ(std::getenv("OSTRAND_TOOLCHAIN_DIR"), pack);
  EXPECT_STREQ(codegen_child_getenv("CC"), (pack + "/bin/clang").c_str());
  EXPECT_EQ(codegen_child_getenv("CXX"), nullptr) << "no clang++ in the pack";
  EXPECT_STREQ(codegen_child_getenv("SDL3_DIR"), (pack + "/deps/lib/cmake/SDL3").c_str());
  EXPECT_EQ(codegen_child_getenv("ZLIB_ROOT"), nullptr);
  EXPECT_STREQ(codegen_child_getenv("PYTHONNOUSERSITE"), "1");

  // Already an entry: not prepended again.
  setenv("PATH", (pack + "/bin:/usr/bin").c_str(), 1);
  // A second call builds the children's PATH afresh from the current one, so nothing from the
  // first call piles up. P/bin stays where it was, and just the two Python folders go in front.
  codegen_setup_env();
  EXPECT_EQ(std::string(codegen_child_getenv("PATH")), pack + "/python:" + pack + "/python/bin:" + pack + "/bin:/usr/bin");
}

TEST_F(Toolchain, BuildToolsFromThePackThenTheVariablesThenPath) {
  std::string bin = dir / "bin";
  // PATH names one folder that does not exist yet, which hides any cmake, Python or compiler
  // installed on the machine. The steps below then add one tool at a time.
  setenv("PATH", bin.c_str(), 1);
  char message[200] = "";
  EXPECT_EQ(codegen_find_build_tools(message, sizeof message), 0);
  EXPECT_STREQ(message, "cmake was not found (no toolchain pack, none on PATH).");

  // The tools are looked for in the order cmake, Python, C compiler, and the message names the
  // first one missing. Adding them in that order brings out each message in turn.
  make_tool(bin + "/cmake");
  EXPECT_EQ(codegen_find_build_tools(message, sizeof message), 0);
  EXPECT_STREQ(message, "python3 was not found (no toolchain pack, none on PATH).");
  make_tool(bin + "/python3");
  EXPECT_EQ(codegen_find_build_tools(message, sizeof message), 0);
  EXPECT_STREQ(message, "No C compiler found (toolchain pack incomplete?).");
  make_tool(bin + "/gcc");
  ASSERT_EQ(codegen_find_build_tools(message, sizeof message), 1);
  EXPECT_EQ(std::string(codegen_cmake_path()), bin + "/cmake");
  EXPECT_EQ(std::string(codegen_python_path()), bin + "/python3");

  // A pack without any Python leaves Python to PYTHON, then PATH.
  std::string pack = dir / "pack";
  make_tool(pack + "/bin/cmake");
  setenv("OSTRAND_TOOLCHAIN_DIR", pack.c_str(), 1);
  make_tool(dir / "my/python");
  setenv("PYTHON", (dir / "my/python").c_str(), 1);
  // This pack holds nothing but cmake, yet the search succeeds: each tool is looked up separately,
  // and the compiler is still the gcc on PATH.
  ASSERT_EQ(codegen_find_build_tools(message, sizeof message), 1) << message;
  EXPECT_EQ(std::string(codegen_cmake_path()), pack + "/bin/cmake");
  EXPECT_EQ(std::string(codegen_python_path()), dir / "my/python");
  unsetenv("PYTHON");
  ASSERT_EQ(codegen_find_build_tools(message, sizeof message), 1);
  EXPECT_EQ(std::string(codegen_python_path()), bin + "/python3");
  // PYTHON is already unset here, so this step ranks the pack's Python against the one on PATH.
  make_tool(pack + "/python/bin/python3");
  ASSERT_EQ(codegen_find_build_tools(message, sizeof message), 1);
  EXPECT_EQ(std::string(codegen_python_path()), pack + "/python/bin/python3");
}

TEST_F(Toolchain, RunnerPassesEachArgumentWholeAndLeaksNoDescriptor) {
  // The fake tool writes its arguments one per line and whether descriptor
  // `fd` is open in it.
  std::string out = dir / "args.txt";
  int held = open((dir / "held").c_str(), O_CREAT | O_WRONLY, 0600);
  // F_DUPFD returns the lowest free descriptor from 50 up and leaves close-on-exec off. A plain
  // fork and exec would hand it on, so the tool sees it closed only if the runner sees to that.
  int fd = fcntl(held, F_DUPFD, 50);  // inheritable on purpose, clear of the shell's own
  ASSERT_GE(fd, 50);
  // The first redirection truncates the file and the second appends, so a leak shows as an extra
  // last line. The check relies on /proc, where /proc/self is the shell running the script.
  make_tool(dir / "tools/echoargs",
            "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + out + "'\n" +
                "if [ -e /proc/self/fd/" + std::to_string(fd) + " ]; then echo leaked >> '" + out + "'; fi\nexit 7\n");
  // The slash operator binds before the plus, so this appends the full path of the tools folder.
  // codegen_setup_env must follow, because the children's PATH is derived from the value set here.
  setenv("PATH", ("/usr/bin:/bin:" + dir / "tools").c_str(), 1);
  codegen_setup_env();
  // A shell would split this at the spaces, expand $HOME and run what follows the semicolon.
  // Coming back as one unchanged line shows that no shell or quoting step touched it.
  const char *tricky = "-rom \"a b\" $HOME; rm -rf x 'q'";
  const char *argv[] = {"echoargs", tricky, "--second", nullptr};
  unsigned long code = 0;
  ASSERT_EQ(codegen_run_hidden(argv, &code), 1);
  EXPECT_EQ(code, 7u);
  EXPECT_EQ(temp_read(out), std::string(tricky) + "\n--second\n");
  close(fd);
  close(held);

  const char *missing[] = {"no-such-tool-anywhere", nullptr};
  // The return value tells whether the program could be started, and `code` how it ended. A
  // program that cannot be found gives 0 with the code set to 1, so the 7 from the run before does
  // not linger.
  EXPECT_EQ(codegen_run_hidden(missing, &code), 0);
  EXPECT_EQ(code, 1u);
  const char *relative[] = {"./echoargs", nullptr};
  EXPECT_EQ(codegen_run_hidden(relative, &code), 0) << "a relative name is not run from the current directory";
}

// With a taker, the child's standard output comes to it as it arrives, the
// child's standard input is empty, and a taker that has had enough stops the
// child, whose end by that signal is its exit code.
TEST_F(Toolchain, RunnerHandsOverTheOutputAndStopsTheChildOnRequest) {
  // With empty input `read` fails at once and "got-input" is never printed. The loop has no end of
  // its own, so the run returns only if the runner stops the child.
  make_tool(dir / "tools/talker",
            "#!/bin/sh\nread line && echo got-input\necho first\nwhile :; do echo more; sleep 0.01; done\n");
  setenv("PATH", ("/usr/bin:/bin:" + dir / "tools").c_str(), 1);
  codegen_setup_env();
  std::string seen;
  auto take = [](void *user, const char *bytes, size_t n) {
    std::string &s = *static_cast<std::string *>(user);
    s.append(bytes, n);
    // Returning false asks for the stop. "first" and its newline are 6 bytes and each "more" line
    // is 5, so with one line per call the limit is passed at the seventh "more": 6 + 35 = 41.
    return s.size() < 40;
  };
  const char *argv[] = {"talker", nullptr};
  unsigned long code = 0;
  ASSERT_EQ(codegen_run_hidden(argv, &code, nullptr, take, &seen), 1);
  EXPECT_EQ(seen.rfind("first\nmore\n", 0), 0u) << seen;
  EXPECT_GE(seen.size(), 40u);
  // A child ended by a signal reports 128 plus its number: 143 for SIGTERM, or 141 for SIGPIPE
  // when the child writes to the closed pipe first. Which comes first is a matter of timing, so
  // both are accepted.
  EXPECT_TRUE(code == 128u + SIGTERM || code == 128u + SIGPIPE) << code;

  // A taker that takes everything sees the child to its end.
  make_tool(dir / "tools/short", "#!/bin/sh\necho one\necho two\nexit 4\n");
  auto all = [](void *user, const char *bytes, size_t n) {
    static_cast<std::string *>(user)->append(bytes, n);
    return true;
  };
  const char *short_argv[] = {"short", nullptr};
  seen.clear();
  ASSERT_EQ(codegen_run_hidden(short_argv, &code, nullptr, all, &seen), 1);
  EXPECT_EQ(seen, "one\ntwo\n");
  EXPECT_EQ(code, 4u);
  const char *missing[] = {"no-such-tool-anywhere", nullptr};
  EXPECT_EQ(codegen_run_hidden(missing, &code, nullptr, all, &seen), 0);
  EXPECT_EQ(code, 1u);
}

TEST(ToolchainText, JsonStringsAndVersions) {
  // `ok` is 0 for a missing key, a value that is not a string, a missing colon and an empty string
  // alike. A key's name appearing as a value must not match, as in the "name": "tag_name" row.
  struct J {
    const char *json, *key;
    int ok;
    const char *want;
  } js[] = {
      {R"({"version":"1.4.2"})", "version", 1, "1.4.2"},
      {R"({"version" : "1.4.2"})", "version", 1, "1.4.2"},
      {R"({"version": "1.4.2"})", "version", 1, "1.4.2"},
      {"{\"tag_name\":\r\n\t\"v1.2\"}", "tag_name", 1, "v1.2"},
      {R"({"url": "x", "tag_name": "v1.2", "name": "Tools 1.2"})", "tag_name", 1, "v1.2"},
      {R"({"name": "tag_name", "tag_name": "v3"})", "tag_name", 1, "v3"},
      {R"({"version": 3, "x":"version"})", "version", 0, ""},
      {R"({"version" "1"})", "version", 0, ""},
      {R"({"tag_name":"v2\"x\ty\u0041\u0007"})", "tag_name", 1, "v2\"x\tyA?"},
      {R"({"a":"\u00zz"})", "a", 1, "?zz"},
      {R"({"a":"end\)", "a", 1, "end\\"},
      {R"({"a":""})", "a", 0, ""},
      {R"({"other":"1"})", "version", 0, ""},
  };
  for (const J &j : js) {
    // The buffer starts as "x" so that a failed lookup is seen to empty it and not just leave it
    // alone.
    char out[64] = "x";
    EXPECT_EQ(codegen_json_get_string(j.json, j.key, out, sizeof out), j.ok) << j.json;
    EXPECT_STREQ(out, j.want) << j.json;
  }
  char small[4];
  // A value too long for the buffer is cut and still counts as found: four bytes hold "abc" and
  // the terminator. The path functions refuse in that case.
  EXPECT_EQ(codegen_json_get_string(R"({"k":"abcdef"})", "k", small, sizeof small), 1);
  EXPECT_STREQ(small, "abc");

  // Parts compare as numbers, so 1.10 is newer than 1.2 because 10 > 2. A missing part counts as
  // zero, a leading v or V is skipped, and an empty installed version is older than 1.
  struct V {
    const char *installed, *latest;
    int newer;
  } vs[] = {
      {"v1.2", "1.10", 1}, {"1.2.0", "1.2", 0}, {"1.2", "1.2.1", 1}, {"1.10", "v1.9", 0},
      {"2", "2", 0},       {"", "1", 1},        {"1.x", "1.1", 1},   {"V3.0", "v2.99", 0},
  };
  for (const V &v : vs)
    EXPECT_EQ(codegen_version_newer(v.installed, v.latest), v.newer) << v.installed << " -> " << v.latest;
}

TEST_F(Toolchain, PathsThatDoNotFitAreRefusedNotCut) {
  char out[8];
  EXPECT_EQ(codegen_path_join(out, sizeof out, "abc", "de"), 1);
  EXPECT_STREQ(out, "abc/de");
  // An existing slash is not doubled, and "abc/def" with its terminator fills the 8 bytes exactly.
  // "abcd/efg" would need 9, so the next join fails and leaves an empty string.
  EXPECT_EQ(codegen_path_join(out, sizeof out, "abc/", "def"), 1);
  EXPECT_STREQ(out, "abc/def");
  EXPECT_EQ(codegen_path_join(out, sizeof out, "abcd", "efg"), 0);
  EXPECT_STREQ(out, "");
  EXPECT_EQ(codegen_path_join(out, sizeof out, "", "x"), 1);
  EXPECT_STREQ(out, "x");

  std::string long_cache(1500, 'c');
  // The name is longer than a 1400-byte slot. The remaining folders must move up without a gap,
  // XDG_DATA_HOME before the default below HOME.
  setenv("OSTRAND_TOOLCHAIN_CACHE", ("/" + long_cache).c_str(), 1);
  setenv("XDG_DATA_HOME", (dir / "xdg").c_str(), 1);
  char slots[6][1400];
  ASSERT_EQ(codegen_cache_dirs(slots, 6), 2) << "the over-long cache is skipped, not cut";
  EXPECT_EQ(std::string(slots[0]), dir / "xdg/ostrand/toolchains/cmake-clang-v1");
  EXPECT_EQ(std::string(slots[1]), dir / "home/.local/share/ostrand/toolchains/cmake-clang-v1");
  char cache[1400];
  ASSERT_EQ(codegen_writable_cache_dir(cache, sizeof cache), 1);
  struct stat st;
  // Nothing in this test made the folder, so its presence shows that codegen_writable_cache_dir
  // creates the one it returns.
  EXPECT_EQ(stat(cache, &st), 0);
}

}  // namespace
