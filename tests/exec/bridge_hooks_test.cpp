#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "exec/bridge.h"
#include "tests/exec/exec_machine.h"

namespace {

TEST(BridgeHooks, VolatileAddresses) {
  struct Case {
    uint32_t addr;
    bool vol;
  } cases[] = {
      {0x004212, true},  {0x7E0100, false}, {0x000100, true},  {0x801FFF, true},  {0x002133, false},
      {0x002134, true},  {0x00217F, true},  {0x002180, false}, {0x003000, true},  {0x0032FF, true},
      {0x004016, true},  {0x004017, true},  {0x004218, false}, {0xC08000, false}, {0x008000, false},
  };
  for (const Case &c : cases) EXPECT_EQ(interp_is_volatile(c.addr), c.vol) << std::hex << c.addr;
}

TEST(BridgeHooks, WordAccessesOnRegistersCountOnce) {
  exec_machine();
  CpuState &cpu = g_cpu;
  InterpBusStats before = g_interp_bus;
  uint16_t v = 0;
  ASSERT_TRUE(interp_bus_read_word(&cpu, 0x002140, 0x002141, &v));
  EXPECT_EQ(g_interp_bus.volatile_reads, before.volatile_reads + 1);
  EXPECT_EQ(g_interp_bus.volatile_byte_reads, before.volatile_byte_reads) << "word reads are not byte reads";
  EXPECT_EQ(g_interp_bus.non_memory, before.non_memory + 1);

  struct Case {
    const char *name;
    uint32_t lo, hi;
  } declined[] = {
      {"work RAM mirror", 0x001000, 0x001001},
      {"not adjacent", 0x002140, 0x002142},
      {"crosses $6000", 0x005FFF, 0x006000},
      {"bank with bit 6 set", 0x402140, 0x402141},
  };
  for (const Case &c : declined) {
    EXPECT_FALSE(interp_bus_read_word(&cpu, c.lo, c.hi, &v)) << c.name;
    EXPECT_FALSE(interp_bus_write_word(&cpu, c.lo, c.hi, 0x1234, false)) << c.name;
  }
  EXPECT_FALSE(interp_bus_write_word(&cpu, 0x002140, 0x002141, 0x1234, true))
      << "read-modify-write stores go as two byte writes";
  uint64_t writes = g_interp_bus.bus_writes;
  EXPECT_TRUE(interp_bus_write_word(&cpu, 0x002140, 0x002141, 0x1234, false));
  EXPECT_EQ(g_interp_bus.bus_writes, writes + 1);
}

TEST(BridgeHooks, PricingOnlyWhileCounting) {
  exec_machine();
  CpuState &cpu = g_cpu;
  uint8_t *wram = g_test_wram;
  g_interp_bus.counting = 0;
  g_interp_bus.access_count = 0;
  g_interp_bus.access_cost = 0;
  interp_bus_read(&cpu, 0x7E0010);
  EXPECT_EQ(g_interp_bus.access_count, 0u);
  g_interp_bus.counting = 1;
  interp_bus_write(&cpu, 0x7E0010, 5);
  interp_bus_read(&cpu, 0x7E0010);
  g_interp_bus.counting = 0;
  EXPECT_EQ(g_interp_bus.access_count, 2u);
  EXPECT_EQ(g_interp_bus.access_cost, 2ull * snes_access_cycles(0x7E0010));
  EXPECT_EQ(wram[0x10], 5);
}

TEST(BridgeHooks, ReadCacheCountsValueChanges) {
  exec_machine();
  CpuState &cpu = g_cpu;
  uint8_t *wram = g_test_wram;
  wram[0x0123] = 1;
  interp_bus_read(&cpu, 0x000123);
  uint64_t changes = g_interp_bus.volatile_changes;
  interp_bus_read(&cpu, 0x000123);
  EXPECT_EQ(g_interp_bus.volatile_changes, changes) << "same value";
  wram[0x0123] = 2;
  interp_bus_read(&cpu, 0x000123);
  EXPECT_EQ(g_interp_bus.volatile_changes, changes + 1);
}

// The reads the bridge decodes on its own (work RAM, its mirror, whole pages
// of ROM) and one it leaves to the machine bus give the bus's byte, with the
// price, the counts and the bus effects (open bus, last address) of the
// general path.
TEST(BridgeHooks, ReadsMatchTheMachineBusWithTheirCounts) {
  struct Case {
    const char *name;
    uint8_t type;
    uint32_t addr;
    bool fastrom;
    bool vol;
    bool non_memory;
  } cases[] = {
      {"work RAM $7E:1234", kCartLoRom, 0x7E1234, false, false, false},
      {"work RAM $7F:FFFF", kCartLoRom, 0x7FFFFF, true, false, false},
      {"mirror $00:0100", kCartLoRom, 0x000100, false, true, false},
      {"mirror $BF:1FFF", kCartLoRom, 0xBF1FFF, true, true, false},
      {"LoROM $00:8000", kCartLoRom, 0x008000, false, false, false},
      {"LoROM $80:FFFF, fast ROM", kCartLoRom, 0x80FFFF, true, false, false},
      {"LoROM $40:9ABC", kCartLoRom, 0x409ABC, false, false, false},
      {"LoROM $C3:E001, fast ROM", kCartLoRom, 0xC3E001, true, false, false},
      {"LoROM $00:6000, open bus", kCartLoRom, 0x006000, false, false, true},
      {"HiROM $C1:2345", kCartHiRom, 0xC12345, true, false, false},
      {"HiROM $40:0000", kCartHiRom, 0x400000, false, false, false},
      {"HiROM $81:8765, fast ROM", kCartHiRom, 0x818765, true, false, false},
  };
  std::vector<uint8_t> img(0x40000);
  for (size_t i = 0; i < img.size(); i++) img[i] = (uint8_t)(i * 7 + (i >> 9) + 3);
  for (const Case &c : cases) {
    Snes *m = exec_machine();
    ASSERT_TRUE(cart_load(m->cart, c.type, img.data(), (int32_t)img.size(), 0)) << c.name;
    for (size_t i = 0; i < sizeof g_test_wram; i++) g_test_wram[i] = (uint8_t)(i * 13 + 5);
    g_fastrom = c.fastrom ? 1 : 0;
    CpuState &cpu = g_cpu;
    cpu.open_bus = 0x5A;
    m->cart->last_address = 0;
    InterpBusStats before = g_interp_bus;
    g_interp_bus.access_count = 0;
    g_interp_bus.access_cost = 0;
    g_interp_bus.counting = 1;
    uint8_t v = interp_bus_read(&cpu, c.addr);
    g_interp_bus.counting = 0;
    EXPECT_EQ(g_interp_bus.access_count, 1u) << c.name;
    EXPECT_EQ(g_interp_bus.access_cost, snes_access_cycles(c.addr)) << c.name;
    EXPECT_EQ(g_interp_bus.volatile_reads - before.volatile_reads, c.vol ? 1u : 0u) << c.name;
    EXPECT_EQ(g_interp_bus.volatile_byte_reads - before.volatile_byte_reads, c.vol ? 1u : 0u) << c.name;
    EXPECT_EQ(g_interp_bus.non_memory - before.non_memory, c.non_memory ? 1u : 0u) << c.name;
    EXPECT_EQ(cpu.open_bus, v) << c.name;
    EXPECT_EQ(m->cart->last_address, c.addr) << c.name;
    EXPECT_EQ(v, snes_bus_read8(&cpu, (uint8_t)(c.addr >> 16), (uint16_t)c.addr)) << c.name;
  }
  g_fastrom = 0;
}

// The settings are read once per process: these run in a fresh one.
TEST(BridgeHooks, FlushThreshold) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char *value;
    uint64_t want;
  } cases[] = {{"-5", 0}, {"", 1024}, {"0x800", 2048}, {"300", 300}};
  for (const Case &c : cases) {
    EXPECT_EXIT(
        {
          setenv("TOLVANE_LLE_APU_FLUSH_THRESH", c.value, 1);
          exit(interp_apu_flush_threshold() == c.want ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "")
        << '"' << c.value << '"';
  }
}

int count_wrong_targets() {
  struct Case {
    uint32_t addr;
    bool listed;
  } cases[] = {{0x17A57C, true}, {0x97A57C, true}, {0x0084FF, true}, {0x8084FF, true},
               {0xC00000, true}, {0x17A57D, false}, {0x000000, false}};
  int wrong = 0;
  for (const Case &c : cases) {
    if (interp_target_listed(c.addr) != c.listed) {
      fprintf(stderr, "wrong: %06X\n", c.addr);
      wrong++;
    }
  }
  return wrong;
}

TEST(BridgeHooks, TargetFileIsSortedAndMatchedOn23Bits) {
  std::string path = testing::TempDir() + "bridge_targets.txt";
  FILE *f = fopen(path.c_str(), "w");
  ASSERT_NE(f, nullptr);
  fprintf(f, "17A57C\n# a comment\n0x0084ff trailing words\n%s\nzz\n1C00000\n", std::string(200, '9').c_str());
  fclose(f);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        setenv("TOLVANE_LLE_INTERP_TARGET_FILE", path.c_str(), 1);
        exit(count_wrong_targets());
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
