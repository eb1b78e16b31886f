/*
 * Checks the module and variant registries and the FNV-1a hash through their public calls,
 * comparing returned slots, counts and the text printed to stderr. The registries keep state
 * between calls, so the fixture resets them around every test that uses them. Modules are
 * registered by address, while a package variant is passed as a record whose contents end up in a
 * slot owned by the registry. Refusals are checked twice where a message is expected: once by the
 * return value and once by the captured line.
 */
#include "exec/registry.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override { registry_reset_for_tests(); }
  void TearDown() override { registry_reset_for_tests(); }
};

ProgramModule make_module(const char *id) {
  ProgramModule m{};
  m.id = id;
  return m;
}

TEST_F(RegistryTest, ModuleRefusalsPrintTheirLineAndLeaveTheRegistry) {
  // Static storage matters because module_find must hand back the very address registered, and the
  // fixture's TearDown runs after this body's locals are gone.
  static ProgramModule first = make_module("main"), dup = make_module("main"), empty = make_module("");
  ASSERT_EQ(module_register(&first), 1);
  struct Case {
    const char *name;
    const ProgramModule *module;
    const char *line;
  } cases[] = {
      {"null", nullptr, "[program-module] refusing a module with no id\n"},
      {"empty id", &empty, "[program-module] refusing a module with no id\n"},
      {"duplicate", &dup,
       "[program-module] duplicate module id 'main' -- two generated trees claim the same identity; the second is "
       "ignored\n"},
  };
  for (const Case &c : cases) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(module_register(c.module), 0) << c.name;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line) << c.name;
  }
  EXPECT_EQ(module_count(), 1u);
  EXPECT_EQ(module_find("main"), &first);
  // A prefix of a registered id must not match, so the comparison has to cover the whole string.
  EXPECT_EQ(module_find("mai"), nullptr);
  EXPECT_EQ(module_find(nullptr), nullptr);
  EXPECT_EQ(module_current(), nullptr);
}

TEST_F(RegistryTest, SeventeenthModuleIsDroppedNamingSixteen) {
  // make_module stores only the pointer, so each module needs its own id buffer that lives as long
  // as the module does.
  static char ids[17][8];
  static ProgramModule mods[17];
  for (int i = 0; i < 17; i++) {
    snprintf(ids[i], sizeof ids[i], "m%d", i);
    mods[i] = make_module(ids[i]);
  }
  for (int i = 0; i < 16; i++) ASSERT_EQ(module_register(&mods[i]), 1) << i;
  testing::internal::CaptureStderr();
  EXPECT_EQ(module_register(&mods[16]), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[program-module] registry full (16); module 'm16' dropped\n");
  // The duplicate test runs first even when full.
  testing::internal::CaptureStderr();
  EXPECT_EQ(module_register(&mods[3]), 0);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("duplicate module id 'm3'"), std::string::npos);
}

RuntimeVariant package(const char *id) {
  // Zeroing leaves the other text fields empty, which is what makes variant_add_package fill in
  // their defaults.
  RuntimeVariant v{};
  snprintf(v.id, sizeof v.id, "%s", id);
  return v;
}

TEST_F(RegistryTest, PackageVariantsFillDefaultsAndCollide) {
  RuntimeVariant *builtin = variant_find_or_add("base");
  // The caller writes the id and the builtin flag into the returned slot; the later collision with
  // "base" depends on both.
  snprintf(builtin->id, sizeof builtin->id, "base");
  builtin->builtin = 1;

  RuntimeVariant rec = package("hard");
  // Out-of-range and stale input: the count of 12 must be cut to 8, and the check word 99 must
  // come back as 0.
  rec.boot_poke_count = 12;
  rec.check_word = 99;
  RuntimeVariant *slot = variant_add_package(&rec);
  ASSERT_NE(slot, nullptr);
  EXPECT_STREQ(slot->display_name, "hard");
  EXPECT_STREQ(slot->save_namespace, "hard");
  EXPECT_STREQ(slot->selector_group, "default");
  EXPECT_EQ(slot->boot_poke_count, 8);
  EXPECT_STREQ(slot->status, "not yet checked");
  EXPECT_EQ(slot->check_word, 0u);
  EXPECT_EQ(slot->builtin, 0u);

  RuntimeVariant again = package("hard");
  snprintf(again.display_name, sizeof again.display_name, "Hard mode");
  EXPECT_EQ(variant_add_package(&again), slot) << "a second package variant overwrites the first";
  EXPECT_STREQ(slot->display_name, "Hard mode");
  // Two entries remain, "base" and "hard", because the second "hard" reused its slot.
  EXPECT_EQ(variant_count(), 2u);

  RuntimeVariant clash = package("base");
  testing::internal::CaptureStderr();
  EXPECT_EQ(variant_add_package(&clash), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[variant] package variant 'base' collides with the title's builtin variant; ignored\n");
  EXPECT_EQ(variant_add_package(nullptr), nullptr);
  RuntimeVariant no_id = package("");
  EXPECT_EQ(variant_add_package(&no_id), nullptr);
}

TEST_F(RegistryTest, ManifestTextsWithoutTerminatorAreCutToTheirField) {
  RuntimeVariant rec{};
  // Filling every byte leaves no terminator, so the copy must stop at the field size and end the
  // string itself. display_name stays empty here and takes its text from the oversized id.
  memset(rec.id, 'a', sizeof rec.id);
  memset(rec.patch_path, 'p', sizeof rec.patch_path);
  RuntimeVariant *slot = variant_add_package(&rec);
  ASSERT_NE(slot, nullptr);
  EXPECT_EQ(strlen(slot->id), sizeof slot->id - 1);
  EXPECT_EQ(strlen(slot->patch_path), sizeof slot->patch_path - 1);
  EXPECT_EQ(strlen(slot->display_name), sizeof slot->display_name - 1);
}

TEST_F(RegistryTest, DroppingPackagesPacksBuiltinsAndMovesCurrent) {
  // The package goes in first so that dropping it moves "keep" from index 1 to 0. The current
  // variant must follow that move, hence the comparison with variant_at(0) rather than the old
  // pointer b.
  RuntimeVariant a = package("pkg-a");
  variant_add_package(&a);
  RuntimeVariant *b = variant_find_or_add("keep");
  snprintf(b->id, sizeof b->id, "keep");
  b->builtin = 1;
  variant_set_current(b);
  variant_drop_packages();
  ASSERT_EQ(variant_count(), 1u);
  EXPECT_STREQ(variant_at(0)->id, "keep");
  EXPECT_EQ(variant_current(), variant_at(0));

  registry_reset_for_tests();
  RuntimeVariant p = package("only");
  // Here the current variant is itself the one dropped, so current must become null instead of
  // pointing at a vacated slot.
  variant_set_current(variant_add_package(&p));
  variant_drop_packages();
  EXPECT_EQ(variant_count(), 0u);
  EXPECT_EQ(variant_current(), nullptr);
}

TEST_F(RegistryTest, VariantRegistryFullAt32) {
  // A null id never matches an earlier entry, so each call takes a fresh slot and 32 calls fill
  // the registry.
  for (int i = 0; i < 32; i++) ASSERT_NE(variant_find_or_add(nullptr), nullptr);
  testing::internal::CaptureStderr();
  EXPECT_EQ(variant_find_or_add("x"), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[variant] registry full (32); 'x' dropped\n");
}

TEST(Fnv1a, ReferenceVectors) {
  struct Case {
    const char *text;
    uint32_t digest;
  } cases[] = {{"", 0x811C9DC5u}, {"a", 0xE40C292Cu}, {"foobar", 0xBF9CF968u}};
  for (const Case &c : cases)
    EXPECT_EQ(fnv1a32((const uint8_t *)c.text, (uint32_t)strlen(c.text)), c.digest) << '"' << c.text << '"';
}

}  // namespace
