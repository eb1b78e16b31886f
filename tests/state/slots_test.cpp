// Save-state slots in a temporary working folder: the path rule, a round trip
// through every slot, the empty slot, and slot files that must be refused
// with the running machine kept.
#include "state/slots.h"

#include <gtest/gtest.h>

#include <string>

#include "core/cart/cart.h"
#include "exec/title.h"
#include "publish_faults.h"
#include "state/battery.h"
#include "state_files.h"
#include "state_machine.h"

namespace {

TEST(SlotPath, RuleTable) {
  struct Case {
    const char *prefix, *id;
    int slot;
    const char *path;
  } cases[] = {
      {"save", "hollowmere", 0, "saves/save0.sav"},   {"save", "hollowmere", 11, "saves/save11.sav"},
      {"save", "hollowmere", 12, "saves/savequick.sav"}, {"save", "hollowmere", 19, "saves/save19.sav"},
      {nullptr, "hm", 3, "saves/hm_save3.sav"},       {nullptr, "hm", 12, "saves/hm_quick.sav"},
      {"", "", 3, "saves/save3.sav"},                 {nullptr, nullptr, 12, "saves/quick.sav"},
  };
  for (const Case &c : cases) {
    GameInfo info{};
    info.save_prefix = c.prefix;
    info.id = c.id;
    snes_set_game_hooks(&info);
    char path[128];
    savestate_slot_path(c.slot, path, sizeof path);
    EXPECT_STREQ(path, c.path) << (c.prefix ? c.prefix : "(none)") << " / " << (c.id ? c.id : "(none)") << " slot "
                               << c.slot;
  }
  snes_set_game_hooks(nullptr);
  char tiny[8];
  savestate_slot_path(5, tiny, sizeof tiny);
  EXPECT_STREQ(tiny, "saves/s") << "cut to the buffer";
}

class Slots : public InTempFolder {};

TEST_F(Slots, EverySlotRoundTrips) {
  for (int slot = 0; slot < 20; slot++) {
    state_machine(8192, kCartLoRom, (uint8_t)(slot + 1));
    const std::vector<uint8_t> saved = state_image();
    ASSERT_TRUE(savestate_slot_ok(1, slot)) << "slot " << slot;
    char path[128];
    savestate_slot_path(slot, path, sizeof path);
    EXPECT_FALSE(file_there(std::string(path) + ".tmp")) << path;
    state_machine(8192, kCartLoRom, 99);
    ASSERT_TRUE(savestate_slot_ok(2, slot)) << "slot " << slot;
    EXPECT_EQ(state_image(), saved) << "slot " << slot;
  }
  // Each slot kept its own state.
  state_machine(8192, kCartLoRom, 5);
  const std::vector<uint8_t> fifth = state_image();
  state_machine(8192, kCartLoRom, 99);
  ASSERT_TRUE(savestate_slot_ok(2, 4));
  EXPECT_EQ(state_image(), fifth) << "slot 4 holds what was saved to it";
}

TEST_F(Slots, EmptySlotLoadsNothingAndSaysOnlyTheSlotLine) {
  state_machine(8192, kCartLoRom, 3);
  const std::vector<uint8_t> before = state_image();
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  EXPECT_FALSE(savestate_slot_ok(2, 7));
  std::string out = testing::internal::GetCapturedStdout();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(out, "*** Loading slot 7: saves/save7.sav\n");
  EXPECT_EQ(err.find("[saves]"), std::string::npos) << err;
  EXPECT_EQ(state_image(), before);
}

TEST_F(Slots, DamagedSlotFilesAreRefusedByNameAndTheGameGoesOn) {
  state_machine(8192, kCartLoRom, 1);
  ASSERT_TRUE(savestate_slot_ok(1, 3));
  const std::string good = file_bytes("saves/save3.sav");
  struct Case {
    const char *name;
    std::string bytes;
    const char *says;
  } cases[] = {
      {"empty", "", "is empty"},
      {"cut in the body", good.substr(0, good.size() / 2), "is damaged"},
      {"cut in the processor block", good.substr(0, good.size() - 100), "is damaged"},
      {"header only", good.substr(0, 8), "is damaged"},
      {"not a state", std::string(4096, 'x'), "is damaged"},
      {"larger than 16 MiB", std::string((16u << 20) + 1, 0), "is larger than"},
  };
  for (const Case &c : cases) {
    put_file("saves/save3.sav", c.bytes);
    state_machine(8192, kCartLoRom, 2);
    const std::vector<uint8_t> before = state_image();
    testing::internal::CaptureStderr();
    EXPECT_FALSE(savestate_slot_ok(2, 3)) << c.name;
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("saves/save3.sav"), std::string::npos) << c.name << ": " << err;
    EXPECT_NE(err.find(c.says), std::string::npos) << c.name << ": " << err;
    EXPECT_EQ(state_image(), before) << c.name << ": the running machine changed";
  }
}

TEST_F(Slots, FailedSaveKeepsThePreviousSlotFile) {
  state_machine(8192, kCartLoRom, 1);
  ASSERT_TRUE(savestate_slot_ok(1, 2));
  const std::string old = file_bytes("saves/save2.sav");
  struct Case {
    const char *name;
    StatePublishStep step;
    const char *file;
    const char *says;  // on standard output
  } cases[] = {
      {"temporary file cannot be made", kPublishCreate, "saves/save2.sav", "Failed fopen for save: saves/save2.sav"},
      {"disk full while writing", kPublishWrite, "saves/save2.sav", "Save write error: saves/save2.sav"},
      {"rename fails", kPublishRename, "saves/save2.sav", "Save write error: saves/save2.sav"},
  };
  for (const Case &c : cases) {
    state_machine(8192, kCartLoRom, 2);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    bool saved;
    {
      PublishFault fault(c.step, c.file);
      saved = savestate_slot_ok(1, 2);
    }
    std::string out = testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    EXPECT_FALSE(saved) << c.name;
    EXPECT_NE(out.find(c.says), std::string::npos) << c.name << ": " << out;
    EXPECT_EQ(file_bytes("saves/save2.sav"), old) << c.name;
    EXPECT_TRUE(temporary_files("saves").empty()) << c.name;
  }
}

// Saving over a slot is the player's choice: no backup of the slot it
// replaces is kept, whichever way it was saved.
TEST_F(Slots, SavingOverASlotKeepsNoBackup) {
  for (uint8_t seed : {1, 2, 3}) {
    state_machine(8192, kCartLoRom, seed);
    testing::internal::CaptureStdout();
    ASSERT_TRUE(savestate_slot_ok(1, 4));
    ASSERT_TRUE(savestate_slot_ok(1, kQuickSlot));
    ASSERT_TRUE(savestate_save_file("saves/resume.sav"));
    testing::internal::GetCapturedStdout();
  }
  for (const char *name : {"saves/save4.sav.bak", "saves/savequick.sav.bak", "saves/resume.sav.bak"})
    EXPECT_FALSE(file_there(name)) << name;
  EXPECT_TRUE(temporary_files("saves").empty());
}

// The battery RAM the game wrote since its file was last written reaches
// the file before a state load replaces the RAM with the state's own: the
// in-game save made after the state was saved is not lost.
TEST_F(Slots, LoadingAStateWritesThePendingBatteryRamFirst) {
  struct Case {
    const char *name;
    bool (*load)();
  } cases[] = {
      {"slot", [] { return savestate_slot_ok(2, 5); }},
      {"state file", [] { return savestate_load_file("saves/save5.sav"); }},
  };
  for (const Case &c : cases) {
    state_machine(8192, kCartLoRom, 1);
    std::remove("saves/save.srm");
    sram_load();
    ASSERT_EQ(sram_save(), 1) << c.name;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(savestate_slot_ok(1, 5)) << c.name;
    const std::string at_save = file_bytes("saves/save.srm");
    ASSERT_EQ(at_save.size(), 8192u) << c.name;
    // An in-game save after the state, not yet written by the watch (the
    // bytes and the mark a bus write leaves).
    for (int i = 0; i < 64; i++) g_snes->cart->sram[i] = (uint8_t)(0xA0 + i);
    g_snes->cart->sram_written = 1;
    const std::string after = std::string((const char *)g_snes->cart->sram, (size_t)g_snes->cart->sram_size);
    ASSERT_TRUE(after != at_save) << c.name;
    ASSERT_TRUE(file_bytes("saves/save.srm") == at_save) << c.name << ": written before the load";
    const bool loaded = c.load();
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(loaded) << c.name;
    EXPECT_TRUE(file_bytes("saves/save.srm") == after)
        << c.name << ": the in-game save made after the state was lost";
  }
}

TEST_F(Slots, PermissionHookRefusesBothWays) {
  static uint8_t allow;
  GameInfo info{};
  info.allow_save_load = [] { return allow; };
  state_machine(8192, kCartLoRom, 1);
  snes_set_game_hooks(&info);
  allow = 0;
  testing::internal::CaptureStdout();
  EXPECT_FALSE(savestate_slot_ok(1, 1));
  testing::internal::GetCapturedStdout();
  EXPECT_FALSE(file_there("saves/save1.sav"));
  allow = 1;
  ASSERT_TRUE(savestate_slot_ok(1, 1));
  allow = 0;
  testing::internal::CaptureStdout();
  EXPECT_FALSE(savestate_slot_ok(2, 1));
  testing::internal::GetCapturedStdout();
  snes_set_game_hooks(nullptr);
}

// The title binds its states to the cartridge (its identity hook names the
// loaded one): a slot another cartridge made, or one that names none (as
// images were written before they named their cartridge), is refused with
// the reason, the running game is unchanged, and the battery RAM such a
// slot carries never reaches saves/save.srm. The cartridge's own slot loads.
TEST_F(Slots, AnotherCartridgesSlotIsRefusedAndItsBatteryRamNeverPublished) {
  GameInfo &bound = *cart_bound_hooks();
  struct Maker {
    const char *name;
    void (*make)(Snes *m);  // the machine the slot is saved on
    bool bind;              // saved with the identity hook installed
    bool loads;
    const char *says;
  } cases[] = {
      {"the same cartridge", [](Snes *) {}, true, true, ""},
      {"another ROM", [](Snes *m) { load_other_dump(m); },
       true, false, "was saved on another cartridge"},
      {"another board (HiROM)",
       [](Snes *m) { cart_load(m->cart, kCartHiRom, g_state_rom.data(), (int32_t)g_state_rom.size(), 8192); }, true,
       false, "was saved on another cartridge"},
      {"another battery RAM size",
       [](Snes *m) { cart_load(m->cart, kCartLoRom, g_state_rom.data(), (int32_t)g_state_rom.size(), 2048); }, true,
       false, "was saved on another cartridge"},
      {"naming no cartridge", [](Snes *) {}, false, false, "does not name the cartridge it was saved on"},
  };
  for (const Maker &c : cases) {
    // The slot, made with battery RAM of its own (seed 9).
    Snes *m = state_machine(8192, kCartLoRom, 9);
    c.make(m);
    state_machine_fill(m, 9);
    snes_set_game_hooks(c.bind ? &bound : nullptr);
    testing::internal::CaptureStdout();
    ASSERT_TRUE(savestate_slot_ok(1, 5)) << c.name;
    testing::internal::GetCapturedStdout();

    // The player's game: its battery save on disk, loaded and watched.
    state_machine(8192, kCartLoRom, 1);
    snes_set_game_hooks(&bound);
    const std::string players(g_snes->cart->sram, g_snes->cart->sram + 8192);
    put_file("saves/save.srm", players);
    testing::internal::CaptureStdout();
    sram_load();
    testing::internal::GetCapturedStdout();
    const std::vector<uint8_t> before = state_image();
    const uint32_t publishes = sram_publish_count();

    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    bool loaded = savestate_slot_ok(2, 5);
    testing::internal::GetCapturedStdout();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(loaded, c.loads) << c.name << ": " << err;
    if (c.loads) {
      EXPECT_NE(state_image(), before) << c.name << ": the slot's state is in place";
      snes_set_game_hooks(nullptr);
      continue;
    }
    EXPECT_NE(err.find(c.says), std::string::npos) << c.name << ": " << err;
    EXPECT_EQ(state_image(), before) << c.name << ": the running machine changed";
    // The battery watch, long after, and the exit find nothing to publish.
    sram_watch(1000000);
    sram_watch(2000000);
    EXPECT_EQ(sram_save_at_exit(), 1) << c.name;
    EXPECT_EQ(sram_publish_count(), publishes) << c.name;
    EXPECT_EQ(file_bytes("saves/save.srm"), players) << c.name << ": the player's battery save was replaced";
    snes_set_game_hooks(nullptr);
  }
}

}  // namespace
