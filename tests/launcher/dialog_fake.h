// A fake desktop dialog program for the dialog and picker tests: a shell
// script named zenity (or kdialog) in the test's folder, first on PATH. It
// logs its arguments one a line to args.log (a "--END--" line after each
// call), answers the file "answer" on its standard output and exits with the
// number in "code"; a warning box just exits 0.
#pragma once
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/launcher/launcher_fixture.h"

namespace launcher_test {

class FakeDialogDir : public LauncherDir {
 protected:
  void SetUp() override {
    LauncherDir::SetUp();
    keep("PATH");
    keep("DISPLAY");
    keep("WAYLAND_DISPLAY");
    keep("XDG_CURRENT_DESKTOP");
    std::filesystem::create_directories(path("bin"));
    setenv("PATH", (path("bin") + ":/usr/bin:/bin").c_str(), 1);
    setenv("DISPLAY", ":77", 1);
    unsetenv("WAYLAND_DISPLAY");
    unsetenv("XDG_CURRENT_DESKTOP");
  }
  void TearDown() override {
    for (auto &[name, value] : saved_) {
      if (value.first)
        setenv(name.c_str(), value.second.c_str(), 1);
      else
        unsetenv(name.c_str());
    }
    LauncherDir::TearDown();
  }
  void keep(const char *name) {
    const char *v = getenv(name);
    saved_.push_back({name, {v != nullptr, v ? v : ""}});
  }
  // Installs the fake under `name`, answering `answer` with exit `code`.
  void install(const std::string &name = "zenity") {
    std::string script =
        "#!/bin/sh\n"
        "here=\"$(dirname \"$0\")/..\"\n"
        "for a in \"$@\"; do printf '%s\\n' \"$a\" >> \"$here/args.log\"; done\n"
        "printf '%s\\n' --END-- >> \"$here/args.log\"\n"
        "for a in \"$@\"; do case \"$a\" in --warning|--sorry) exit 0;; esac; done\n"
        "if [ -f \"$here/answer\" ]; then while IFS= read -r line; do printf '%s\\n' \"$line\"; done < "
        "\"$here/answer\"; fi\n"
        "code=0; [ -f \"$here/code\" ] && read code < \"$here/code\"\n"
        "exit $code\n";
    write_text(path("bin/" + name), script);
    chmod(path("bin/" + name).c_str(), 0755);
  }
  void answer(const std::string &text, int code) {
    write_text(path("answer"), text + "\n");
    write_text(path("code"), std::to_string(code) + "\n");
  }
  // The logged calls, each a list of its arguments.
  std::vector<std::vector<std::string>> calls() {
    std::vector<std::vector<std::string>> out(1);
    std::string log = read_text(path("args.log"));
    size_t start = 0;
    while (start < log.size()) {
      size_t nl = log.find('\n', start);
      if (nl == std::string::npos) nl = log.size();
      std::string line = log.substr(start, nl - start);
      if (line == "--END--")
        out.emplace_back();
      else
        out.back().push_back(line);
      start = nl + 1;
    }
    out.pop_back();
    return out;
  }
  static bool has(const std::vector<std::string> &args, const std::string &word) {
    for (auto &a : args)
      if (a == word) return true;
    return false;
  }
  std::vector<std::pair<std::string, std::pair<bool, std::string>>> saved_;
};

}  // namespace launcher_test
