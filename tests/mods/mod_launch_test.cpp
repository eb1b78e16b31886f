/*
 * Checks what mod packages change when a game is launched: the MSU-1 pack put in the environment,
 * the variants in the registry, and the hooks that plugins install. Tests put packages on disk
 * before init() loads them; rt().commit() then resolves the enabled features for the ROM, and
 * activation installs the plugins that the commit claimed. The path and digest tests skip that
 * route and call the registration and decoding functions directly. The environment, working
 * directory, variant registry, hook lists and g_ram belong to the whole process, so tests set or
 * reset what they rely on.
 */
#include "core/snes/machine.h"

#include "mod_runtime_fixture.h"

#include <cstring>
#include <stdexcept>

namespace {

using Launch = ModRuntimeTest;

// Only the optional form writes a required line, because a resource without that key counts as
// required.
std::string msu_pack(const std::string &feature, const std::string &id, bool required) {
  return "[[resource]]\nfeature = \"" + feature + "\"\nid = \"" + id + "\"\nlabel = \"Pack\"\nformat = \"snes.msu1.pack\"\n" +
         (required ? "" : "required = false\n");
}

// Gives a missing variable a text of its own, so that a removed variable and one set to an empty
// string compare differently.
std::string env_msu1() {
  const char *v = getenv("TOLVANE_MSU1");
  return v ? v : "(unset)";
}

TEST_F(Launch, TheFirstValidMsu1PackIsPublished) {
  write_file(dir.path / "a.msu", "a");
  write_file(dir.path / "b.msu", "b");
  const std::string a = (dir.path / "a.msu").string(), b = (dir.path / "b.msu").string();
  // Relative pack paths are taken from the working directory.
  const fs::path cwd = fs::current_path();
  fs::current_path(dir.path);
  // The file has to exist: "Auto" must reach the pack as a real relative path, published as
  // "./Auto" so it can't be read as the automatic word.
  write_file(dir.path / "Auto", "pack named like the chip's automatic word");
  // Five nested names of 200 characters make a path of over 1000 characters while each single name
  // stays short enough for common file systems. The file is really created, so the refusal can
  // only come from the length.
  fs::create_directories(dir.path / std::string(200, 'd') / std::string(200, 'd') / std::string(200, 'd') /
                         std::string(200, 'd') / std::string(200, 'd'));
  const std::string long_path = (dir.path / std::string(200, 'd') / std::string(200, 'd') / std::string(200, 'd') /
                                 std::string(200, 'd') / std::string(200, 'd') / "p.msu").string();
  write_file(long_path, "p");
  struct Case {
    const char *name;
    // An empty string differs from "-": the feature is enabled but its pack has an empty path,
    // which an optional pack may have.
    std::string a_path, b_path;  // "-": the package's feature stays off
    bool ok;
    std::string env;             // afterwards; the user had set "user-pack"
    std::string message;
  } cases[] = {
      {"the package that sorts first wins", a, b, true, a, ""},
      {"an optional pack without a path is passed over", "", b, true, b, ""},
      {"no pack removes the user's variable", "-", "-", true, "(unset)", ""},
      {"an optional pack naming a missing file fails the commit", (dir.path / "gone.msu").string(), b, false,
       "user-pack", "File not found"},
      {"a pack named like an automatic word stays a path", "Auto", "-", true, "./Auto", ""},
      {"a path the chip would cut is refused", long_path, b, false, "user-pack", "MSU-1 pack path is too long"},
  };
  for (const Case &c : cases) {
    // Each case gets a new mods root, so packages and choices from the case before don't count.
    // The pack files stay in the outer directory, which outlives the loop.
    ScratchDir d;
    root = d.path / "mods";
    package("a.pkg", "1.0.0", msu_pack("main", "pack", false));
    package("b.pkg", "1.0.0", msu_pack("main", "pack", false));
    ASSERT_TRUE(init()) << error;
    // The comma operator keeps both actions under the if; with "-" neither the feature nor its
    // path is touched.
    if (c.a_path != "-") enable("a.pkg"), feature_state("a.pkg").resource_paths["pack"] = c.a_path;
    if (c.b_path != "-") enable("b.pkg"), feature_state("b.pkg").resource_paths["pack"] = c.b_path;
    // Set again for each case, since a successful commit replaces or removes the variable.
    setenv("TOLVANE_MSU1", "user-pack", 1);
    error.clear();
    EXPECT_EQ(rt().commit(rom, &error), c.ok) << c.name;
    EXPECT_EQ(error, c.message) << c.name;
    // A failed commit must leave the user's value in place, even when b.pkg has a usable pack, as
    // in the missing-file case.
    EXPECT_EQ(env_msu1(), c.env) << c.name;
  }
  // Restored for the tests that run later in the same process.
  fs::current_path(cwd);
}

TEST_F(Launch, ARequiredPackWithoutAPathFailsAtResolution) {
  package("a.pkg", "1.0.0", "default_enabled = true\n" + msu_pack("main", "pack", true));
  ASSERT_TRUE(init()) << error;
  setenv("TOLVANE_MSU1", "user-pack", 1);
  // Unlike an optional pack, which is passed over, a required one without a path stops the commit
  // before the environment is touched.
  EXPECT_FALSE(rt().commit(rom, &error));
  EXPECT_EQ(error, "Resolve the highlighted mod conflicts before Play.");
  EXPECT_EQ(env_msu1(), "user-pack");
}

TEST_F(Launch, EveryVariantIsRegisteredWithItsRecord) {
  // sha_a decodes to 32 equal bytes of 0xAA. sha_b begins with 00 and ends with ff, so its first
  // and last bytes show that the digest is decoded whole and in order.
  const std::string sha_a(64, 'a'), sha_b = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
  fs::path pkg = package("a.pkg", "1.0.0",
                         "[[resource]]\nfeature = \"main\"\nid = \"rom\"\nlabel = \"R\"\nsha256 = \"" + sha_b + "\"\n"
                         "[[patch]]\nfeature = \"main\"\nid = \"fix\"\nfile = \"patches/fix.ips\"\ntarget_sha256 = \"" +
                             sha_a + "\"\n"
                         "[[variant]]\nfeature = \"main\"\nid = \"full\"\nmodule = \"mod.full\"\ndisplay_name = \"Full\"\n"
                         "selector_group = \"g\"\nselector_order = 4294967297\nselector_wram = \"0x1F00=7\"\n"
                         "source_rom = \"rom\"\npatch = \"fix\"\nboot_entry = 0x8000\n"
                         "boot_pokes = \"1=1,2=2,3=3,4=4,5=5,6=6,7=7,0x7E0010=255\"\n"
                         "[[variant]]\nfeature = \"main\"\nid = \"bare\"\nmodule = \"mod.bare\"\n");
  testing::internal::CaptureStderr();  // the legacy [[patch]] notice
  ASSERT_TRUE(init()) << error;
  testing::internal::GetCapturedStderr();
  // The feature is off: its variants are registered all the same.
  ASSERT_EQ(variant_count(), 2u);
  const RuntimeVariant *full = variant_at(0), *bare = variant_at(1);
  EXPECT_STREQ(full->id, "full");
  EXPECT_STREQ(full->display_name, "Full");
  EXPECT_STREQ(full->module, "mod.full");
  EXPECT_STREQ(full->save_namespace, "full");  // the registry's default
  EXPECT_STREQ(full->selector_group, "g");
  // 4294967297 is 2^32 + 1, so narrowing leaves 1.
  EXPECT_EQ(full->selector_order, 1);  // low 32 bits
  EXPECT_EQ(full->selector_wram_present, 1);
  EXPECT_EQ(full->selector_wram_address, 0x1F00u);
  EXPECT_EQ(full->selector_wram_value, 7);
  EXPECT_STREQ(full->package_id, "a.pkg");
  EXPECT_STREQ(full->feature_id, "main");
  EXPECT_STREQ(full->source_rom_id, "rom");
  EXPECT_EQ(full->source_rom_sha256_present, 1);
  EXPECT_EQ(full->source_rom_sha256[0], 0x00);
  EXPECT_EQ(full->source_rom_sha256[31], 0xFF);
  EXPECT_EQ(fs::path(full->patch_path), (pkg / "patches" / "fix.ips").lexically_normal());
  for (uint8_t b : full->patch_sha256) EXPECT_EQ(b, 0xAA);
  // Eight is the most pokes a manifest may give, so index 7 checks the last slot.
  ASSERT_EQ(full->boot_poke_count, 8);
  EXPECT_EQ(full->boot_pokes[7].address, 0x7E0010u);
  EXPECT_EQ(full->boot_pokes[7].value, 255u);
  EXPECT_EQ(full->boot_entry, 0x8000u);

  EXPECT_STREQ(bare->id, "bare");
  EXPECT_EQ(bare->source_rom_sha256_present, 0);
  EXPECT_STREQ(bare->patch_path, "");
  EXPECT_EQ(bare->boot_poke_count, 0);
  for (uint8_t b : bare->patch_sha256) EXPECT_EQ(b, 0);
  // A second registration replaces the package variants, not adds to them.
  mod_register_variants(rt());
  EXPECT_EQ(variant_count(), 2u);
}

// Manifests refuse such names already; the join holds its own line against
// any record that reaches it.
TEST_F(Launch, APatchPathNeverLeavesItsPackage) {
  // The package directory ends in packages/x.pkg/1, so "../../escape.ips" would land in packages,
  // two levels above the package's own files.
  struct Case {
    const char *name;
    std::string file;
    bool kept;
  } cases[] = {
      {"inside", "p/fix.ips", true},
      {"climbing", "../../escape.ips", false},
      {"absolute", "/etc/fix.ips", false},
      {"too long for the field", std::string(1100, 'x'), false},
  };
  for (const Case &c : cases) {
    // Without the reset, variant_at(0) could still be the variant of an earlier case.
    registry_reset_for_tests();
    rt() = ModRuntime();
    ModPackage pkg;
    pkg.id = "x.pkg";
    pkg.version = "1";
    pkg.directory = dir.path / "mods" / "packages" / "x.pkg" / "1";
    // The record is built by hand and put straight into the runtime's package map, because the
    // manifest parser would refuse some of these names first.
    pkg.patches.push_back({"main", "fix", c.file, std::string(64, 'b')});
    ModVariant v;
    v.feature = "main";
    v.id = "v";
    v.module = "m";
    v.patch = "fix";
    pkg.variants.push_back(v);
    rt().packages["x.pkg"]["1"] = pkg;
    testing::internal::CaptureStderr();
    mod_register_variants(rt());
    std::string err = testing::internal::GetCapturedStderr();
    // A refused patch doesn't cost the variant its registration: it stays, with an empty path, a
    // zero digest and a message on stderr.
    ASSERT_EQ(variant_count(), 1u) << c.name;
    EXPECT_EQ(variant_at(0)->patch_path[0] != 0, c.kept) << c.name;
    EXPECT_EQ(variant_at(0)->patch_sha256[0], c.kept ? 0xBB : 0) << c.name;
    EXPECT_EQ(err.empty(), c.kept) << c.name << ": " << err;
  }
}

// The length is checked before anything is written, so 63 or 65 digits leave the buffer as it was.
// A bad digit is found on the way: with "0g" at the end, byte 0 is already 0xAB. The output may be
// used only after a true result.
TEST_F(Launch, DigestDecoding) {
  struct Case {
    const char *name;
    std::string text;
    bool ok;
    uint8_t first;  // byte 0 afterwards (starting from 0x5A)
  } cases[] = {
      {"lower case", "ab" + std::string(62, '0'), true, 0xAB},
      {"upper case", "CD" + std::string(62, '0'), true, 0xCD},
      {"63 digits", "ab" + std::string(61, '0'), false, 0x5A},
      {"65 digits", "ab" + std::string(63, '0'), false, 0x5A},
      {"a bad digit stops", "ab" + std::string(60, '0') + "0g", false, 0xAB},
  };
  for (const Case &c : cases) {
    uint8_t out[32];
    memset(out, 0x5A, sizeof out);
    EXPECT_EQ(mod_decode_sha256(c.text, out), c.ok) << c.name;
    EXPECT_EQ(out[0], c.first) << c.name;
  }
}

// A trusted plugin as a build would carry one: activation hooks the frame
// tick and the APU ports and asks for battery RAM.
void plugin_frame() { g_ram[0x0100]++; }
// True holds the write back; the C entry point then returns 1.
bool plugin_filter(uint16_t address, uint8_t value) { return address == 0x2141 && value == 0xEE; }
bool throwing_filter(uint16_t, uint8_t) { throw std::runtime_error("filter broke"); }
void plugin_activate() {
  mod_add_frame_tick_hook(plugin_frame);
  mod_add_apu_write_filter(plugin_filter);
  mod_set_synthetic_sram_size(8192);
}

TEST_F(Launch, ActivationRunsTheClaimedPluginsOnTheRunningGame) {
  mod_register_trusted_plugin("tolvane.test.ticker", plugin_activate);
  package("a.pkg", "1.0.0", "default_enabled = true\n[[plugin]]\nfeature = \"main\"\nid = \"tolvane.test.ticker\"\n");
  // Before a successful start nothing runs.
  snes_mod_runtime_activate_plugins_c();
  // The plugin is registered by now, but registration alone installs nothing.
  EXPECT_TRUE(mod_frame_tick_hooks().empty());
  ASSERT_TRUE(init()) << error;
  ASSERT_TRUE(rt().commit(rom, &error)) << error;
  snes_mod_runtime_activate_plugins_c();
  EXPECT_EQ(snes_mod_runtime_synthetic_sram_size_c(), 8192);
  g_ram[0x0100] = 5;
  snes_mod_runtime_frame_tick_c();
  snes_mod_runtime_frame_tick_c();
  EXPECT_EQ(g_ram[0x0100], 7);
  // The filter needs both address and value to match, so changing either one lets the write
  // through.
  EXPECT_EQ(snes_mod_runtime_filter_apu_write_c(0x2141, 0xEE), 1);
  EXPECT_EQ(snes_mod_runtime_filter_apu_write_c(0x2141, 0xED), 0);
  EXPECT_EQ(snes_mod_runtime_filter_apu_write_c(0x2140, 0xEE), 0);
  // A second activation starts from empty lists: the hooks are not doubled.
  snes_mod_runtime_activate_plugins_c();
  // One tick takes the counter from 7 to 8; a doubled hook would give 9.
  snes_mod_runtime_frame_tick_c();
  EXPECT_EQ(g_ram[0x0100], 8);

  // Switching the feature off and committing again drops the claim.
  feature_state("a.pkg").enabled = false;
  // The manifest enables the feature by default, so enabled_set must mark the false as an explicit
  // choice.
  feature_state("a.pkg").enabled_set = true;
  ASSERT_TRUE(rt().commit(rom, &error)) << error;
  snes_mod_runtime_activate_plugins_c();
  snes_mod_runtime_frame_tick_c();
  EXPECT_EQ(g_ram[0x0100], 8);
  EXPECT_EQ(snes_mod_runtime_synthetic_sram_size_c(), 0);
}

// The throwing filter is added first. plugin_filter would hold this write back, so the 0 shows
// that the exception ends the whole pass and the write goes through.
TEST_F(Launch, AThrowingFilterLetsEveryWriteThrough) {
  mod_add_apu_write_filter(throwing_filter);
  mod_add_apu_write_filter(plugin_filter);
  // The second pass shows that the failure is reported again on the next write.
  for (int i = 0; i < 2; i++) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(snes_mod_runtime_filter_apu_write_c(0x2141, 0xEE), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "mods: snes_mod_runtime_filter_apu_write_c failed: filter broke\n");
  }
}

}  // namespace
