// A temporary folder per test with every binding module back in the state
// of a new process (their maps and stores live for the process).
#pragma once
#include "launcher/bindings/cvn_bind_pads.h"
#include "launcher/bindings/cvn_gb_keys.h"
#include "launcher/bindings/cvn_genesis_input.h"
#include "launcher/bindings/cvn_n64_input.h"
#include "launcher/bindings/cvn_nes_keybinds.h"
#include "launcher/bindings/cvn_psx_keys.h"
#include "launcher/bindings/cvn_snes_keybinds.h"
#include "launcher_fixture.h"

namespace launcher_test {

inline void forget_all_bindings() {
  pad_binds_clear_all();
  cvn_gb_binds_forget();
  cvn_genesis_binds_forget();
  cvn_n64_cfg_forget();
  cvn_nes_keybinds_forget();
  cvn_psx_keybinds_forget();
  cvn_snes_keybinds_forget();
}

class BindDir : public LauncherDir {
 protected:
  void SetUp() override {
    LauncherDir::SetUp();
    forget_all_bindings();
  }
  void TearDown() override {
    forget_all_bindings();
    LauncherDir::TearDown();
  }
};

inline bool contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

}  // namespace launcher_test
