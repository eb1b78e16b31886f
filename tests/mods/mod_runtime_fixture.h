// A mods root in a scratch folder, a stand-in stock ROM whose digest is the
// target, and package writers; every test starts with empty plugin, hook and
// variant registries and no TOLVANE_MSU1.
#pragma once
#include "core/hash/hashes.h"
#include "exec/registry.h"
#include "mods/mod_host.h"
#include "mods/mod_provider.h"
#include "mods/mod_runtime.h"
#include "mods/mod_runtime_c.h"

#include "mod_test_util.h"

#include <gtest/gtest.h>

#include <cstdlib>

inline std::string sha256_hex_of(const std::string &data) {
  uint8_t d[32];
  sha256(data.data(), data.size(), d);
  static const char hex[] = "0123456789abcdef";
  std::string out;
  for (uint8_t b : d) out += {hex[b >> 4], hex[b & 15]};
  return out;
}

// 64 KiB of a pattern: the stock ROM every package of these tests targets.
inline std::string standin_rom() {
  std::string rom(0x10000, '\0');
  for (size_t i = 0; i < rom.size(); i++) rom[i] = char((i * 7 + (i >> 8)) & 0xFF);
  return rom;
}

inline const std::string kTargetSha = sha256_hex_of(standin_rom());
inline const std::string kManifestSha = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

struct ModRuntimeTest : ::testing::Test {
  ScratchDir dir;
  fs::path root = dir.path / "mods";
  fs::path rom = dir.path / "stock.sfc";
  std::string error;

  void SetUp() override {
    unsetenv("TOLVANE_MSU1");
    mod_trusted_plugins().clear();
    mod_activation_hooks().clear();
    mod_frame_tick_hooks().clear();
    mod_apu_write_filters().clear();
    mod_set_synthetic_sram_size(0);
    registry_reset_for_tests();
    snes_mod_runtime_set_rom_identifier(nullptr);
    rt() = ModRuntime();
    write_file(rom, standin_rom());
  }
  void TearDown() override {
    unsetenv("TOLVANE_MSU1");
    rt() = ModRuntime();
  }

  static ModRuntime &rt() { return mod_runtime_instance(); }

  // A package targeting the stand-in ROM; `extra` continues the "main"
  // feature's section.
  fs::path package(const std::string &id, const std::string &version, const std::string &extra = "") {
    std::string text = manifest_text(id, version, extra);
    text.replace(text.find(kManifestSha), kManifestSha.size(), kTargetSha);
    fs::path d = root / "packages" / id / version;
    write_file(d / "manifest.toml", text);
    return d;
  }

  bool init() { return rt().initialize(root, "hollowmere", kTargetSha, &error); }

  ModFeatureState &feature_state(const std::string &id, const std::string &feature = "main") {
    return rt().package_states[id].features[feature];
  }
  void enable(const std::string &id, const std::string &feature = "main") {
    ModFeatureState &fs = feature_state(id, feature);
    fs.enabled = fs.enabled_set = true;
  }
};
