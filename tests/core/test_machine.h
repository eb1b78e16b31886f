// One machine shared by the core tests (the machine is never freed), reset
// to a known state by each test, and helpers that build cartridge images.
#pragma once
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "core/snes/bus.h"
#include "core/cart/cart.h"
#include "core/snes/cpu_state.h"
#include "core/input/input.h"
#include "core/snes/io_dispatch.h"
#include "core/cart/rom_loader.h"
#include "core/snes/snes.h"

inline uint8_t g_test_wram[0x20000];

// A machine with no cartridge, WRAM zeroed and every hook and port removed.
inline Snes *test_machine() {
  static Snes *machine = snes_new(g_test_wram);
  g_snes = machine;
  cart_load(machine->cart, kCartUnknown, nullptr, 0, 0);
  snes_set_ppu_port(nullptr, nullptr);
  snes_clear_apu_port_hooks();
  snes_set_dma_cycle_hook(nullptr);
  snes_set_wram_write_hook(nullptr);
  input_set_multitap(0, false);
  input_set_multitap(1, false);
  snes_reset(machine, true);
  machine->chip_clock = 0;
  machine->pad1 = machine->pad2 = 0;
  machine->hdma_off = 0;
  cpu_state_init(&g_cpu, g_test_wram);
  g_fastrom = 0;
  g_hdmaen_last = 0;
  g_rom = nullptr;
  return machine;
}

// Header fields of a synthetic image; place is the header's file offset.
struct HeaderSpec {
  uint32_t place = 0x7FC0;
  const char *title = "HOLLOWMERE TEST";
  uint8_t map = 0x20;
  uint8_t chipset = 0x00;
  uint8_t rom_byte = 0x08;
  uint8_t ram_byte = 0x00;
  uint8_t region = 0x01;
  uint8_t maker = 0x01;
  uint16_t reset = 0x8000;
  uint8_t first_op = 0x78;  // SEI
  uint8_t ext_ram_byte = 0;  // extended header (maker $33) only
  uint8_t sub_type = 0;
};

// Zero-filled image of `size` bytes with a valid-checksum header at h.place
// and the first opcode where the reset vector points.
inline std::vector<uint8_t> make_image(size_t size, const HeaderSpec &h) {
  std::vector<uint8_t> img(size, 0);
  uint8_t *p = img.data() + h.place;
  std::memset(p, ' ', 21);
  std::memcpy(p, h.title, std::min<size_t>(21, std::strlen(h.title)));
  p[21] = h.map;
  p[22] = h.chipset;
  p[23] = h.rom_byte;
  p[24] = h.ram_byte;
  p[25] = h.region;
  p[26] = h.maker;
  p[28] = 0xCB, p[29] = 0xED, p[30] = 0x34, p[31] = 0x12;  // complement + checksum = $FFFF
  p[60] = (uint8_t)h.reset, p[61] = (uint8_t)(h.reset >> 8);
  p[-3] = h.ext_ram_byte;
  p[-1] = h.sub_type;
  size_t op = h.place - 0x7FC0 + (h.reset & 0x7FFF);
  if (op < size) img[op] = h.first_op;
  return img;
}

// Loads through the ROM loader as start-up does and points g_rom at the ROM.
inline bool test_load(Snes *m, const std::vector<uint8_t> &img) {
  bool ok = snes_load(m, img.data(), img.size());
  g_rom = m->cart->rom;
  return ok;
}

// B-bus recorder standing in for the PPU: writes are logged with the line
// they happened on; reads return 0x40 + register unless set in `reads`.
struct BbusEvent {
  int line;
  uint8_t reg;
  uint8_t value;
  bool operator==(const BbusEvent &o) const { return line == o.line && reg == o.reg && value == o.value; }
};
inline std::vector<BbusEvent> g_bbus_writes;
inline std::vector<uint8_t> g_bbus_reads;  // registers read, in order
inline int g_bbus_read_value = -1;         // fixed read value when >= 0

inline uint8_t bbus_recorder_read(uint8_t reg) {
  g_bbus_reads.push_back(reg);
  return g_bbus_read_value >= 0 ? (uint8_t)g_bbus_read_value : (uint8_t)(0x40 + reg);
}
inline void bbus_recorder_write(uint8_t reg, uint8_t value) {
  g_bbus_writes.push_back({g_snes ? g_snes->vpos : 0, reg, value});
}
inline void install_bbus_recorder() {
  g_bbus_writes.clear();
  g_bbus_reads.clear();
  g_bbus_read_value = -1;
  snes_set_ppu_port(bbus_recorder_read, bbus_recorder_write);
}

inline std::string describe(const std::vector<BbusEvent> &events) {
  std::string s;
  char buf[40];
  for (const BbusEvent &e : events) {
    std::snprintf(buf, sizeof buf, "(%d,$%02X,$%02X) ", e.line, e.reg, e.value);
    s += buf;
  }
  return s;
}
