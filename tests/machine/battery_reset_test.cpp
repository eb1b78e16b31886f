// A console reset between start and exit, then the battery save at exit: the
// player's save must come out of it as it went in.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "exec/game_hooks.h"
#include "machine/machine.h"
#include "state/battery.h"
#include "tests/state/state_files.h"
#include "tests/state/state_machine.h"

namespace {

class Battery : public InTempFolder {
 protected:
  std::string ram() const { return std::string((const char *)g_snes->cart->sram, (size_t)g_snes->cart->sram_size); }
};

// A hard reset between start and exit must not cost the player the save.
TEST_F(Battery, HardResetKeepsTheBatterySave) {
  state_machine(8192, kCartLoRom, 3);
  const std::string saved = ram();
  ASSERT_EQ(sram_save(), 1);
  sram_load();
  snes_console_reset(0);
  ASSERT_EQ(sram_save(), 1);
  EXPECT_TRUE(file_bytes("saves/save.srm") == saved) << "the battery save was overwritten";
  EXPECT_TRUE(file_bytes("saves/save.srm.bak") == saved);
}

}  // namespace
