// The page table against the decoders it is built from: on every board with
// a fixed map, with and without battery RAM, with ROM and RAM sizes that do
// and do not fill a page, cart_rom_ptr and the compiled-code memory layer
// give the same answer with the table as with the table emptied.
#include <gtest/gtest.h>

#include "core/cart/cart.h"
#include "tests/core/test_machine.h"

namespace {

std::vector<uint8_t> numbered_image(size_t size) {
  std::vector<uint8_t> img(size);
  for (size_t i = 0; i < size; i++) img[i] = (uint8_t)(i * 13 + (i >> 13) + 1);
  return img;
}

struct Board {
  const char *name;
  uint8_t type;
  int32_t rom_size;
  int32_t sram_size;
};

const Board kBoards[] = {
    {"lorom 1 MiB", kCartLoRom, 0x100000, 0},
    {"lorom 1 MiB, 8 KiB sram", kCartLoRom, 0x100000, 0x2000},
    {"lorom 512 KiB, 2 KiB sram (mirrored inside a page)", kCartLoRom, 0x80000, 0x800},
    {"lorom 32 KiB, 64 KiB sram", kCartLoRom, 0x8000, 0x10000},
    {"lorom 4 KiB rom (smaller than a page)", kCartLoRom, 0x1000, 0},
    {"lorom 48 KiB rom (not a power of two)", kCartLoRom, 0xC000, 0x2000},
    {"hirom 2 MiB", kCartHiRom, 0x200000, 0},
    {"hirom 1 MiB, 32 KiB sram", kCartHiRom, 0x100000, 0x8000},
    {"hirom 1 MiB, 2 KiB sram", kCartHiRom, 0x100000, 0x800},
    {"cx4 1 MiB", kCartCx4, 0x100000, 0},
    {"dsp1 lorom, 2 KiB sram", kCartDsp1, 0x100000, 0x800},
    {"dsp1 lorom, 8 KiB sram", kCartDsp1, 0x100000, 0x2000},
    {"dsp1 lorom 2 MiB (the chip at $60-$6F), 8 KiB sram", kCartDsp1, 0x200000, 0x2000},
    {"dsp1 hirom, 8 KiB sram", kCartDsp1HiRom, 0x200000, 0x2000},
    {"sdd1 (decoded throughout)", kCartSdd1, 0x200000, 0x2000},
    {"sa1 (decoded throughout)", kCartSa1, 0x100000, 0x2000},
    {"superfx (decoded throughout)", kCartSuperFx, 0x100000, 0x8000},
    {"no cartridge", kCartUnknown, 0, 0},
};

// The page edges and a spread of addresses inside each page.
bool probed(uint32_t offset) {
  uint32_t in_page = offset & kCartPageMask;
  return in_page < 2 || in_page > kCartPageMask - 2 || in_page % 241 == 0;
}

TEST(CartPages, PageTableAndDecoderAgreeOnEveryBoard) {
  for (const Board &b : kBoards) {
    Snes *m = test_machine();
    Cart *c = m->cart;
    auto rom = numbered_image((size_t)b.rom_size);
    ASSERT_TRUE(cart_load(c, b.type, rom.empty() ? nullptr : rom.data(), b.rom_size, b.sram_size)) << b.name;
    for (int32_t i = 0; i < c->sram_size; i++) c->sram[i] = (uint8_t)(i * 5 + 3);
    int pointer_pages = 0;
    for (uint32_t page = 0; page < kCartPages; page++) pointer_pages += c->page_rom[page] || c->page_mem[page];
    if ((b.type == kCartLoRom || b.type == kCartHiRom) && b.rom_size >= 0x2000) {
      EXPECT_GT(pointer_pages, 0) << b.name << ": no page was mapped";
    }
    // Work RAM (banks $7E/$7F, the system banks' low 8 KiB) and the
    // registers never have an entry: the interpreter's bus reads work RAM
    // without looking at the table.
    for (uint32_t page = 0; page < kCartPages; page++) {
      uint32_t bank = page >> 3, start = (page & 7) << kCartPageShift;
      if (bank == 0x7E || bank == 0x7F || (!(bank & 0x40) && start < 0x6000)) {
        EXPECT_FALSE(c->page_rom[page] || c->page_mem[page])
            << b.name << ": an entry for $" << std::hex << (page << kCartPageShift);
      }
    }

    // cart_rom_ptr against the decoder.
    for (uint32_t a = 0; a < 0x1000000; a++) {
      if (!probed(a)) continue;
      uint8_t bank = (uint8_t)(a >> 16);
      uint16_t offset = (uint16_t)a;
      ASSERT_EQ(cart_rom_ptr(c, bank, offset), cart_decode_rom_ptr(c, bank, offset))
          << b.name << ": cart_rom_ptr at $" << std::hex << a;
    }

    // The memory layer's reads with the table, then with it emptied.
    std::vector<uint32_t> at;
    for (uint32_t a = 0; a < 0x1000000; a++)
      if (probed(a)) at.push_back(a);
    std::vector<uint16_t> with(at.size() * 2);
    for (size_t i = 0; i < at.size(); i++) {
      uint8_t bank = (uint8_t)(at[i] >> 16);
      uint16_t offset = (uint16_t)at[i];
      if ((bank & 0x40) == 0 && offset >= 0x2000 && offset < 0x6000) continue;  // registers
      g_cpu.open_bus = 0xA5;
      with[2 * i] = snes_bus_read8(&g_cpu, bank, offset);
      g_cpu.open_bus = 0x5A;
      with[2 * i + 1] = snes_bus_read16(&g_cpu, bank, offset);
    }
    cart_clear_pages(c);
    for (size_t i = 0; i < at.size(); i++) {
      uint8_t bank = (uint8_t)(at[i] >> 16);
      uint16_t offset = (uint16_t)at[i];
      if ((bank & 0x40) == 0 && offset >= 0x2000 && offset < 0x6000) continue;
      g_cpu.open_bus = 0xA5;
      ASSERT_EQ(snes_bus_read8(&g_cpu, bank, offset), with[2 * i]) << b.name << ": read8 at $" << std::hex << at[i];
      g_cpu.open_bus = 0x5A;
      ASSERT_EQ(snes_bus_read16(&g_cpu, bank, offset), with[2 * i + 1])
          << b.name << ": read16 at $" << std::hex << at[i];
    }
    cart_build_pages(c);
  }
}

// A table of chosen addresses, read through the table: the byte each one
// must show.
TEST(CartPages, ChosenAddressesReadThroughTheTable) {
  Snes *m = test_machine();
  Cart *c = m->cart;
  auto rom = numbered_image(0x100000);
  struct Case {
    const char *name;
    uint8_t type;
    int32_t sram;
    uint32_t address;
    int32_t rom_offset;   // the ROM byte expected, or -1
    int32_t sram_offset;  // the battery RAM byte expected, or -1
  } cases[] = {
      {"lorom $00:8000", kCartLoRom, 0, 0x008000, 0x000000, -1},
      {"lorom $80:9FFF page end", kCartLoRom, 0, 0x809FFF, 0x001FFF, -1},
      {"lorom $7D:0000 without sram", kCartLoRom, 0, 0x7D0000, (0x7D * 0x8000) % 0x100000, -1},
      {"lorom $70:1FFF sram", kCartLoRom, 0x8000, 0x701FFF, -1, 0x1FFF},
      {"lorom $F1:2000 sram", kCartLoRom, 0x8000, 0xF12000, -1, (0x8000 + 0x2000) & 0x7FFF},
      {"hirom $C3:4567", kCartHiRom, 0, 0xC34567, 0x034567, -1},
      {"hirom $80:E000", kCartHiRom, 0, 0x80E000, 0x00E000, -1},
      {"hirom $01:6000 sram", kCartHiRom, 0x8000, 0x016000, -1, 0x2000},
      {"dsp1 $30:6001 sram", kCartDsp1, 0x2000, 0x306001, -1, 0x0001},
      {"dsp1 hirom $40:0000", kCartDsp1HiRom, 0x2000, 0x400000, 0x000000, -1},
  };
  for (const Case &k : cases) {
    ASSERT_TRUE(cart_load(c, k.type, rom.data(), (int32_t)rom.size(), k.sram)) << k.name;
    for (int32_t i = 0; i < k.sram; i++) c->sram[i] = (uint8_t)(i ^ 0x3C);
    uint8_t bank = (uint8_t)(k.address >> 16);
    uint16_t offset = (uint16_t)k.address;
    ASSERT_NE(cart_page_mem(c, bank, offset), nullptr) << k.name << ": the page is not in the table";
    uint8_t want = k.rom_offset >= 0 ? rom[(size_t)k.rom_offset] : c->sram[k.sram_offset];
    EXPECT_EQ(snes_bus_read8(&g_cpu, bank, offset), want) << k.name;
  }
}

}  // namespace
