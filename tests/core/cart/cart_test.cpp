/*
 * Checks how cartridge boards map addresses to ROM and battery RAM, and that the different access
 * paths agree on that map. Each test loads an image into the shared test machine's cartridge with
 * cart_load and then compares reads, writes and pointers with offsets worked out by hand. Further
 * tests cover the sound driver patch made at load time, the saved battery RAM, DMA into it, and
 * the catch-up calls to clocked chips, which are replaced by counting stubs. Loading comes first
 * in each mapping test, since the board type and RAM size given there decide the map.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "core/cart/cart.h"
#include "core/cart/coproc_hooks.h"
#include "tests/core/test_machine.h"

namespace {

std::vector<uint8_t> numbered_image(size_t size) {
  std::vector<uint8_t> img(size);
  // The bank number is added because i * 7 alone repeats every 256 bytes: offsets 0 and $8000
  // would both hold 0, but with the shift the second holds 1, so reading a neighbouring 32 KiB
  // bank shows.
  for (size_t i = 0; i < size; i++) img[i] = (uint8_t)(i * 7 + (i >> 15));
  return img;
}

TEST(Cart, TypeNames) {
  EXPECT_STREQ(cart_type_name(kCartLoRom), "lorom");
  EXPECT_STREQ(cart_type_name(kCartDsp1HiRom), "dsp1_hirom");
  EXPECT_STREQ(cart_type_name(kCartSdd1), "sdd1");
  // A number without a name of its own must still give a printable string.
  EXPECT_STREQ(cart_type_name(9), "unknown");
}

TEST(Cart, MappingOfChosenAddresses) {
  Snes *m = test_machine();
  Cart *c = m->cart;
  auto rom = numbered_image(0x100000);  // 1 MiB
  // LoROM packs 32 KiB per bank, so $70:0000 without SRAM is $70 * $8000 = $380000, which wraps to
  // $80000 in 1 MiB. HiROM battery RAM takes 8 KiB per bank from $6000: $81:6001 is bank 1, so
  // $2000 + 1 = $2001. Indexes past the RAM size wrap as well, as $7FFF does to $1FFF with 8 KiB.
  struct Case {
    const char *name;
    uint8_t type;
    int32_t sram;
    uint32_t address;
    int32_t rom_offset;   // expected ROM byte, or -1
    int32_t sram_offset;  // expected SRAM byte, or -1
  } cases[] = {
      {"lorom $00:8000", kCartLoRom, 0, 0x008000, 0x000000, -1},
      {"lorom $01:8000", kCartLoRom, 0, 0x018000, 0x008000, -1},
      {"lorom $80:FFFF", kCartLoRom, 0, 0x80FFFF, 0x007FFF, -1},
      {"lorom $40:0000 mirror", kCartLoRom, 0, 0x400000, 0x000000 + 0x40 * 0x8000 % 0x100000, -1},
      {"lorom no sram $70:0000", kCartLoRom, 0, 0x700000, 0x380000 % 0x100000, -1},
      {"lorom sram $70:0000", kCartLoRom, 0x2000, 0x700000, -1, 0x0000},
      {"lorom sram $F0:0001", kCartLoRom, 0x2000, 0xF00001, -1, 0x0001},
      {"lorom sram $FE:1234", kCartLoRom, 0x2000, 0xFE1234, -1, 0x1234},
      {"lorom sram $FF:7FFF", kCartLoRom, 0x2000, 0xFF7FFF, -1, 0x1FFF},
      {"lorom sram $71:0000 masked", kCartLoRom, 0x2000, 0x710000, -1, 0x0000},
      {"hirom $C0:0000", kCartHiRom, 0, 0xC00000, 0x000000, -1},
      {"hirom $00:8000", kCartHiRom, 0, 0x008000, 0x008000, -1},
      {"hirom $41:0010", kCartHiRom, 0, 0x410010, 0x010010, -1},
      {"hirom sram $00:7000", kCartHiRom, 0x8000, 0x007000, -1, 0x1000},
      {"hirom sram $20:6000", kCartHiRom, 0x8000, 0x206000, -1, 0x40000 & 0x7FFF},
      {"hirom sram $81:6001", kCartHiRom, 0x8000, 0x816001, -1, 0x2001},
      // Banks $40-$7D and $C0-$FF are ROM throughout, $6000-$7FFF included
      // (the accuracy reference reads ROM at $40:6000 and $C0:6000 of a HiROM
      // board with battery RAM, and a write there leaves the RAM alone).
      {"hirom with sram: rom at $40:6000", kCartHiRom, 0x8000, 0x406000, 0x006000, -1},
      {"hirom with sram: rom at $7D:7FFF", kCartHiRom, 0x8000, 0x7D7FFF, 0x3D7FFF % 0x100000, -1},
      {"hirom with sram: rom at $C0:6000", kCartHiRom, 0x8000, 0xC06000, 0x006000, -1},
      {"hirom with sram: rom at $FF:7000", kCartHiRom, 0x8000, 0xFF7000, 0x3F7000 % 0x100000, -1},
      {"dsp1 sram $20:6000", kCartDsp1, 0x800, 0x206000, -1, 0x0000},
      {"dsp1 sram $A0:7FFF", kCartDsp1, 0x800, 0xA07FFF, -1, 0x07FF},
      {"dsp1 rom $00:8000", kCartDsp1, 0x800, 0x008000, 0x000000, -1},
      {"dsp1 hirom rom $C0:1234", kCartDsp1HiRom, 0x800, 0xC01234, 0x001234, -1},
  };
  for (const Case &k : cases) {
    ASSERT_TRUE(cart_load(c, k.type, rom.data(), (int32_t)rom.size(), k.sram)) << k.name;
    // Mixing in the high byte makes mirrored positions differ: index 0 holds $5A and index $100
    // holds $5B.
    for (int32_t i = 0; i < k.sram; i++) c->sram[i] = (uint8_t)(i ^ 0x5A ^ (i >> 8));
    uint8_t bank = (uint8_t)(k.address >> 16);
    uint16_t offset = (uint16_t)k.address;
    uint8_t got = cart_read(c, bank, offset);
    if (k.rom_offset >= 0) {
      EXPECT_EQ(got, rom[(size_t)k.rom_offset]) << k.name;
      // The pointer is checked as well as the byte, because image bytes repeat and a wrong offset
      // could still read the right value. The null check has to stop the test before the
      // subtraction below.
      ASSERT_NE(cart_rom_ptr(c, bank, offset), nullptr) << k.name;
      EXPECT_EQ(cart_rom_ptr(c, bank, offset) - c->rom, k.rom_offset) << k.name;
    } else {
      EXPECT_EQ(got, c->sram[k.sram_offset]) << k.name;
      EXPECT_EQ(cart_rom_ptr(c, bank, offset), nullptr) << k.name;
      // The write must reach the same SRAM byte that the read came from.
      cart_write(c, bank, offset, 0xE7);
      EXPECT_EQ(c->sram[k.sram_offset], 0xE7) << k.name;
    }
  }
}

TEST(Cart, LoRomSramSharedByLowAndHighBanksAndNeverWram) {
  Snes *m = test_machine();
  auto rom = numbered_image(0x8000);
  ASSERT_TRUE(cart_load(m->cart, kCartLoRom, rom.data(), (int32_t)rom.size(), 0x2000));
  cart_write(m->cart, 0x70, 0x0000, 0x42);
  EXPECT_EQ(cart_read(m->cart, 0xF0, 0x0000), 0x42);
  EXPECT_EQ(cart_read(m->cart, 0xFE, 0x0000), 0x42);
  // Bank $7E belongs to work RAM, although it lies between LoROM's RAM banks $70-$7D and $F0-$FF.
  // The write below must therefore land in g_test_wram and leave the battery RAM's $42 in place.
  EXPECT_EQ(cart_rom_ptr(m->cart, 0x7E, 0x0000), nullptr);
  snes_write(m, 0x7E0000, 0x99);
  EXPECT_EQ(g_test_wram[0], 0x99);
  EXPECT_EQ(m->cart->sram[0], 0x42);
}

TEST(Cart, RomIsNeverWritten) {
  Snes *m = test_machine();
  auto rom = numbered_image(0x8000);
  for (uint8_t type : {kCartLoRom, kCartHiRom, kCartDsp1, kCartCx4, kCartSdd1}) {
    ASSERT_TRUE(cart_load(m->cart, type, rom.data(), (int32_t)rom.size(), 0));
    cart_write(m->cart, 0x00, 0xFFFF, 0x00);
    cart_write(m->cart, 0xC0, 0x0000, 0x00);
    // The cartridge keeps its own copy of the image, so the untouched vector serves as the
    // reference.
    EXPECT_EQ(0, std::memcmp(m->cart->rom, rom.data(), rom.size())) << cart_type_name(type);
  }
}

TEST(Cart, HandshakePatchChangesFourBytesAtFirstMatchOnly) {
  Snes *m = test_machine();
  // The match starts at $1000 and the patch ten bytes in, at $100A, where the pairs CB F4 and E4
  // F5 trade places. All four bytes differ from their old values, hence the count of four.
  static const uint8_t loop[15] = {0x2F, 0x1E, 0xEB, 0xF4, 0xD0, 0xFC, 0x7E, 0xF4,
                                   0xD0, 0x10, 0xCB, 0xF4, 0xE4, 0xF5, 0xD6};
  std::vector<uint8_t> rom(0x8000, 0xEA);
  std::memcpy(&rom[0x1000], loop, sizeof loop);
  // A second copy of the same sequence shows that the search stops at the first match.
  std::memcpy(&rom[0x3000], loop, sizeof loop);
  // The patch message is printed during cart_load, so the capture has to surround that call.
  testing::internal::CaptureStdout();
  ASSERT_TRUE(cart_load(m->cart, kCartLoRom, rom.data(), (int32_t)rom.size(), 0));
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Patched sound driver upload handshake at ROM 0x00100A\n"), std::string::npos) << out;
  int changed = 0;
  for (size_t i = 0; i < rom.size(); i++) changed += m->cart->rom[i] != rom[i];
  EXPECT_EQ(changed, 4);
  static const uint8_t fixed[4] = {0xE4, 0xF5, 0xCB, 0xF4};
  EXPECT_EQ(0, std::memcmp(&m->cart->rom[0x100A], fixed, 4));
  EXPECT_EQ(0, std::memcmp(&m->cart->rom[0x3000], loop, sizeof loop));
}

TEST(Cart, StateBlockCarriesSram) {
  Snes *m = test_machine();
  std::vector<uint8_t> rom(0x8000, 0);
  ASSERT_TRUE(cart_load(m->cart, kCartLoRom, rom.data(), (int32_t)rom.size(), 0x800));
  for (int i = 0; i < 0x800; i++) m->cart->sram[i] = (uint8_t)i;
  // The counting stream has no buffer and only advances pos, which gives the block's size: exactly
  // the SRAM, with no header.
  MemStateStream count;
  mem_state_stream_init_count(&count);
  cart_serialize(m->cart, &count.base);
  EXPECT_EQ(count.pos, 0x800u);
  std::vector<uint8_t> buf(0x800);
  MemStateStream save;
  mem_state_stream_init_save(&save, buf.data(), buf.size());
  cart_serialize(m->cart, &save.base);
  // The RAM is cleared between saving and loading, so the $FF expected at $7FF can only come from
  // the buffer.
  std::memset(m->cart->sram, 0, 0x800);
  MemStateStream load;
  mem_state_stream_init_load(&load, buf.data(), buf.size());
  cart_serialize(m->cart, &load.base);
  EXPECT_EQ(m->cart->sram[0x7FF], 0xFF);
  EXPECT_FALSE(load.overflow);
}

// Battery RAM has one map: whatever path reaches an address (the machine bus,
// which DMA uses, or the compiled-code memory layer) stores into and reads
// from the same SRAM byte, and the cartridge's map names that byte.
TEST(Cart, BatteryRamIsOneMapForEveryPathOnEveryBoard) {
  Snes *m = test_machine();
  auto rom = numbered_image(0x40000);
  // 8 KiB, so indexes wrap with $1FFF: HiROM $20:6000 is $20 * $2000 = $40000, which becomes 0.
  const int32_t kSram = 0x2000;
  struct Expect {
    uint32_t address;
    int32_t sram;  // SRAM index, or -1 for no battery RAM
  };
  struct Case {
    const char *name;
    uint8_t type;
    std::vector<Expect> expect;
  } cases[] = {
      {"unknown", kCartUnknown, {{0x700000, -1}, {0x006000, -1}}},
      {"lorom", kCartLoRom, {{0x700000, 0}, {0x7D7FFF, 0x1FFF}, {0xF00001, 1}, {0xFF7FFF, 0x1FFF}, {0x006000, -1},
                             {0x708000, -1}}},
      {"hirom", kCartHiRom, {{0x007000, 0x1000}, {0x206000, 0}, {0xBF7FFF, 0x1FFF}, {0x700000, -1}, {0x408000, -1},
                             {0x406000, -1}, {0x7D7FFF, -1}, {0xC06000, -1}, {0xFF7000, -1}}},
      {"superfx", kCartSuperFx, {{0x700000, -1}, {0x006000, -1}}},
      {"cx4", kCartCx4, {{0x700010, 0x10}, {0xF07FFF, 0x1FFF}, {0x006000, -1}, {0x708000, -1}}},
      {"dsp1", kCartDsp1, {{0x206001, 1}, {0xA07FFF, 0x1FFF}, {0x700002, 2}, {0xF00003, 3}, {0x006000, -1},
                           {0x107000, -1}}},
      {"dsp1_hirom", kCartDsp1HiRom, {{0x206001, 1}, {0xBF7FFF, 0x1FFF}, {0x700000, -1}, {0x006000, -1},
                                      {0x406000, -1}, {0xC07FFF, -1}}},
      {"sa1", kCartSa1, {{0x400000, -1}, {0x006000, -1}}},
      {"sdd1", kCartSdd1, {{0x700004, 4}, {0x7D7FFF, 0x1FFF}, {0xF00000, -1}, {0xFF7FFF, -1}, {0x006000, -1}}},
  };
  // Banks on both sides of the map's borders, such as $1F and $20 or $6F and $70, so that a range
  // wrong by one bank shows. The offsets below do the same for the windows at $6000 and $8000.
  static const uint8_t kBanks[] = {0x00, 0x10, 0x1F, 0x20, 0x3F, 0x40, 0x6F, 0x70, 0x71, 0x7D,
                                   0x80, 0x9F, 0xA0, 0xBF, 0xC0, 0xEF, 0xF0, 0xFD, 0xFE, 0xFF};
  static const uint16_t kOffsets[] = {0x0000, 0x1FFF, 0x6000, 0x6FFF, 0x7000, 0x7FFF, 0x8000, 0xFFFF};
  // Lists the indexes of nonzero SRAM bytes. With the RAM zeroed before each write and a nonzero
  // value written, the list names exactly the bytes the write reached, stray ones included.
  auto changed = [&](Cart *c) {
    std::vector<int32_t> v;
    for (int32_t i = 0; i < c->sram_size; i++)
      if (c->sram[i]) v.push_back(i);
    return v;
  };
  for (const Case &k : cases) {
    ASSERT_TRUE(cart_load(m->cart, k.type, rom.data(), (int32_t)rom.size(), kSram)) << k.name;
    // The global ROM pointer has to follow each load, so that it names the ROM of the board now
    // under test.
    g_rom = m->cart->rom;
    Cart *c = m->cart;
    for (const Expect &e : k.expect)
      EXPECT_EQ(cart_sram_index(c, (uint8_t)(e.address >> 16), (uint16_t)e.address), e.sram)
          << k.name << " $" << std::hex << e.address;
    for (uint8_t bank : kBanks) {
      for (uint16_t offset : kOffsets) {
        // Work RAM addresses such as $00:0000 are left out, since they are not the cartridge's to
        // answer.
        if (snes_wram_offset(bank, offset) >= 0) continue;
        char where[40];
        std::snprintf(where, sizeof where, "%s $%02X:%04X", k.name, bank, offset);
        uint32_t address = (uint32_t)bank << 16 | offset;
        int32_t index = cart_sram_index(c, bank, offset);
        EXPECT_EQ(snes_sram_offset(bank, offset), index) << where;
        // Stays empty where the map has no battery RAM, so the writes below must then change
        // nothing in it.
        std::vector<int32_t> want;
        if (index >= 0) want.push_back(index);

        std::memset(c->sram, 0, kSram);
        snes_write(m, address, 0xA5);
        EXPECT_EQ(changed(c), want) << where << ": machine-bus (DMA) write";
        std::memset(c->sram, 0, kSram);
        snes_bus_write8(&g_cpu, bank, offset, 0xA5);
        EXPECT_EQ(changed(c), want) << where << ": compiled-code write";
        if (index < 0) continue;

        // A value other than the $A5 just written, placed directly, so that the reads cannot pass
        // on what an earlier write left.
        c->sram[index] = 0x3C;
        EXPECT_EQ(snes_read(m, address), 0x3C) << where << ": machine-bus (DMA) read";
        EXPECT_EQ(snes_bus_read8(&g_cpu, bank, offset), 0x3C) << where << ": compiled-code read";
        EXPECT_EQ(cart_rom_ptr(c, bank, offset), nullptr) << where << ": battery RAM is no ROM";
      }
    }
  }
}

// A DMA from the B-bus into battery RAM, then compiled code reading it back,
// on the boards whose battery RAM sits in the LoROM RAM banks.
TEST(Cart, DmaIntoBatteryRamIsSeenByCompiledCode) {
  Snes *m = test_machine();
  auto rom = numbered_image(0x40000);
  for (uint8_t type : {kCartLoRom, kCartCx4, kCartDsp1, kCartSdd1}) {
    ASSERT_TRUE(cart_load(m->cart, type, rom.data(), (int32_t)rom.size(), 0x2000));
    g_rom = m->cart->rom;
    for (int i = 0; i < 4; i++) g_test_wram[0x100 + i] = (uint8_t)(0x11 * (i + 1));
    // The $2180 port reads from this address and moves on after each byte, so the DMA fetches $11,
    // $22, $33 and $44 in turn.
    m->wram_port = 0x100;
    snes_write(m, 0x4300, 0x80);  // mode 0, B-bus to A-bus
    snes_write(m, 0x4301, 0x80);  // $2180, the WRAM data port
    // The A-bus address goes in as low byte, high byte and bank, giving $70:0010; the byte count
    // of 4 follows.
    snes_write(m, 0x4302, 0x10), snes_write(m, 0x4303, 0x00), snes_write(m, 0x4304, 0x70);
    snes_write(m, 0x4305, 4), snes_write(m, 0x4306, 0);
    // Bit 0 starts channel 0, so its registers must be complete by now.
    snes_write(m, 0x420B, 0x01);
    for (int i = 0; i < 4; i++) {
      EXPECT_EQ(m->cart->sram[0x10 + i], 0x11 * (i + 1)) << cart_type_name(type) << " byte " << i;
      EXPECT_EQ(snes_bus_read8(&g_cpu, 0x70, (uint16_t)(0x10 + i)), 0x11 * (i + 1))
          << cart_type_name(type) << " byte " << i;
    }
    // The low address supplies the low byte: $11 at $0010 and $22 at $0011 read as $2211.
    EXPECT_EQ(snes_bus_read16(&g_cpu, 0x70, 0x0010), 0x2211) << cart_type_name(type);
  }
}

}  // namespace

namespace {

// Stand-in chips that only count the catch-ups they get.
struct SyncLog {
  // Both chips share last_time, but a board in this test has at most one of them, so the value is
  // unambiguous.
  int cx4_runs, dsp1_runs;
  uint64_t last_time;
} g_sync_log;
// The cartridge frees these two chips' records itself.
Cx4 *fake_cx4_new(uint8_t *, int32_t, uint8_t *, int32_t) { return static_cast<Cx4 *>(std::calloc(1, 64)); }
int fake_cx4_firmware(Cx4 *, const char *) { return 0; }
void fake_cx4_reset(Cx4 *) {}
void fake_cx4_run_to(Cx4 *, uint64_t t) { g_sync_log.cx4_runs++, g_sync_log.last_time = t; }
Dsp1 *fake_dsp1_new() { return static_cast<Dsp1 *>(std::calloc(1, 64)); }
void fake_dsp1_reset(Dsp1 *) {}
void fake_dsp1_run_to(Dsp1 *, uint64_t t) { g_sync_log.dsp1_runs++, g_sync_log.last_time = t; }

}  // namespace

// A board without a clocked chip has nothing to catch up; one with a chip
// gets every catch-up with its time.
TEST(Cart, SyncReachesOnlyClockedChips) {
  static CoprocHooks hooks{};
  hooks.cx4_new = fake_cx4_new;
  hooks.cx4_load_firmware = fake_cx4_firmware;
  hooks.cx4_reset = fake_cx4_reset;
  hooks.cx4_run_to = fake_cx4_run_to;
  hooks.dsp1_new = fake_dsp1_new;
  hooks.dsp1_reset = fake_dsp1_reset;
  hooks.dsp1_run_to = fake_dsp1_run_to;
  // The hooks must be in place before cart_load, which creates the board's chip through them. The
  // struct is static, so the pointer handed over stays valid.
  cart_set_coproc_hooks(&hooks);
  Snes *m = test_machine();
  auto rom = numbered_image(0x80000);
  struct Case {
    const char *name;
    uint8_t type;
    int cx4_runs, dsp1_runs;
  } cases[] = {
      {"lorom", kCartLoRom, 0, 0},
      {"hirom", kCartHiRom, 0, 0},
      {"cx4", kCartCx4, 2, 0},
      {"dsp1", kCartDsp1, 0, 2},
  };
  for (const Case &c : cases) {
    ASSERT_TRUE(cart_load(m->cart, c.type, rom.data(), (int32_t)rom.size(), 0x800)) << c.name;
    // Cleared after loading, so that catch-ups during the load do not count.
    g_sync_log = SyncLog{};
    cart_sync(m->cart, 1234);
    // Two calls with different times show that neither is dropped or merged: the count must be 2
    // and the last time 5678.
    cart_sync(m->cart, 5678);
    EXPECT_EQ(g_sync_log.cx4_runs, c.cx4_runs) << c.name;
    EXPECT_EQ(g_sync_log.dsp1_runs, c.dsp1_runs) << c.name;
    if (c.cx4_runs + c.dsp1_runs) {
      EXPECT_EQ(g_sync_log.last_time, 5678u) << c.name;
    }
  }
  // Later tests use the same machine, so the stubs are taken out and a plain LoROM board replaces
  // the one that holds a fake chip.
  cart_set_coproc_hooks(nullptr);
  ASSERT_TRUE(cart_load(m->cart, kCartLoRom, rom.data(), (int32_t)rom.size(), 0));
}
