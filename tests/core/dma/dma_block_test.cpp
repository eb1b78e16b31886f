// General DMA moved as blocks against the same transfers byte by byte: each
// program of the table runs twice from the same machine, once with blocks
// and once with every byte through the register path, and everything a
// transfer can change must come out the same: video memory and the PPU's
// port latches and counters, work RAM and its port, battery RAM, the
// channels, the beam, the clocks, each charge of the DMA's time and the
// register journal.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/cart/cart.h"
#include "core/dma/dma.h"
#include "core/ppu/ppu.h"
#include "core/snes/machine.h"
#include "tests/core/dma/dma_channel.h"
#include "tests/core/test_machine.h"

namespace {

struct Channel {
  uint8_t ctrl, b_adr;
  uint32_t source;
  uint16_t size;
};

struct Program {
  std::string name;
  std::vector<Channel> channels;  // channel 0 up
  uint8_t mdmaen = 0x01;
  uint8_t vmain = 0x80;
  uint16_t vmadd = 0x1000;
  uint16_t oamadd = 0x0000;
  uint8_t cgadd = 0x00;
  bool cgram_odd = false;  // one byte already in CGRAM's latch
  uint32_t wmadd = 0x00000;
  uint16_t line = 230, dot = 100;
  uint64_t clock = 0;       // the CPU's master clock at the $420B write
  uint8_t hdma = 0;         // channels HDMA runs on since the frame began
  bool lorom = false;       // a LoROM cartridge with 8 KiB of battery RAM
  bool journal = false;     // the PPU's register journal on
  int journal_filled = 0;   // writes in the journal's slot before the transfer
};

std::vector<uint32_t> g_charges;
void record_charge(Snes *snes, uint32_t cycles) {
  g_charges.push_back(cycles);
  snes_dma_cycle_hook(snes, cycles);
}

std::vector<uint8_t> g_rom_image;

// Named byte blocks of everything a transfer may change.
using Shot = std::vector<std::pair<std::string, std::vector<uint8_t>>>;

template <typename T>
void add(Shot &s, const char *name, const T &v) {
  const uint8_t *p = reinterpret_cast<const uint8_t *>(&v);
  s.push_back({name, std::vector<uint8_t>(p, p + sizeof v)});
}

void add_bytes(Shot &s, const char *name, const void *p, size_t n) {
  const uint8_t *b = static_cast<const uint8_t *>(p);
  s.push_back({name, std::vector<uint8_t>(b, b + n)});
}

Shot run(const Program &k, bool blocks) {
  Snes *m = test_machine();
  ppu_journal_clear();
  if (k.lorom) {
    if (g_rom_image.empty()) {
      g_rom_image = make_image(0x40000, HeaderSpec{});
      for (size_t i = 0; i < g_rom_image.size(); i++) g_rom_image[i] = (uint8_t)(i * 7 + (i >> 9));
    }
    cart_load(m->cart, kCartLoRom, g_rom_image.data(), (int32_t)g_rom_image.size(), 0x2000);
    for (int i = 0; i < 0x2000; i++) m->cart->sram[i] = (uint8_t)(0xA5 ^ i ^ (i >> 8));
  }
  for (uint32_t i = 0; i < sizeof g_test_wram; i++) g_test_wram[i] = (uint8_t)(i ^ (i >> 8) ^ (i >> 13));
  Ppu *ppu = m->ppu;
  for (int i = 0; i < 32768; i++) ppu->vram[i] = (uint16_t)(0x5A5A ^ (i * 3));
  for (int i = 0; i < 256; i++) ppu->cgram[i] = (uint16_t)(0x1234 + i), ppu->oam[i] = (uint16_t)(0x4321 ^ i);
  for (int i = 0; i < 32; i++) ppu->oam_hi[i] = (uint8_t)(0x80 + i);
  snes_write(m, 0x2115, k.vmain);
  snes_write(m, 0x2116, (uint8_t)k.vmadd);
  snes_write(m, 0x2117, (uint8_t)(k.vmadd >> 8));
  snes_write(m, 0x2102, (uint8_t)k.oamadd);
  snes_write(m, 0x2103, (uint8_t)(k.oamadd >> 8));
  snes_write(m, 0x2121, k.cgadd);
  if (k.cgram_odd) snes_write(m, 0x2122, 0x77);
  snes_write(m, 0x2181, (uint8_t)k.wmadd);
  snes_write(m, 0x2182, (uint8_t)(k.wmadd >> 8));
  snes_write(m, 0x2183, (uint8_t)(k.wmadd >> 16));
  for (size_t ch = 0; ch < k.channels.size(); ch++) {
    const Channel &c = k.channels[ch];
    set_channel(m, (int)ch, c.ctrl, c.b_adr, c.source, c.size);
  }
  if (k.hdma) {
    // Every HDMA channel's table at $7E:0100: 100 lines of one unit, then
    // the rest of the frame.
    const uint8_t table[] = {0x64, 0x0F, 0x0F, 0x0F, 0x0F, 0x7F, 0x08, 0x08, 0x08, 0x08, 0x00};
    std::memcpy(&g_test_wram[0x100], table, sizeof table);
    for (int ch = 0; ch < 8; ch++)
      if (k.hdma >> ch & 1) snes_write(m, (uint16_t)(0x4302 + ch * 16), 0x00), snes_write(m, (uint16_t)(0x4303 + ch * 16), 0x01),
            snes_write(m, (uint16_t)(0x4304 + ch * 16), 0x7E);
    snes_write(m, 0x420C, k.hdma);
    dma_set_hdma_init_mask(m->dma, 0);  // enabled since the frame began
  }
  if (k.journal) ppu_journal_begin(ppu);
  for (int i = 0; i < k.journal_filled; i++) ppu_journal_record(0x2100, 10, (uint8_t)i);
  m->vpos = k.line;
  m->hpos = k.dot;
  g_cpu.master_clock = k.clock;
  m->chip_clock = k.clock;
  g_charges.clear();
  snes_set_dma_cycle_hook(record_charge);
  dma_set_block_transfers(blocks);
  snes_write(m, 0x420B, k.mdmaen);
  dma_set_block_transfers(true);
  snes_set_dma_cycle_hook(nullptr);

  Shot s;
  add_bytes(s, "VRAM", ppu->vram, sizeof ppu->vram);
  add_bytes(s, "CGRAM", ppu->cgram, sizeof ppu->cgram);
  add_bytes(s, "OAM", ppu->oam, sizeof ppu->oam);
  add_bytes(s, "OAM high table", ppu->oam_hi, sizeof ppu->oam_hi);
  add(s, "PPU registers", ppu->r);
  const uint32_t latches[] = {ppu->vram_addr,    ppu->vram_read_buf, ppu->cgram_addr, ppu->cgram_second,
                              ppu->cgram_low,    ppu->oam_addr,      ppu->oam_high,   ppu->oam_second,
                              ppu->oam_low,      ppu->palette_dirty, ppu->vram_changes, ppu->oam_changes};
  add(s, "PPU latches and counts", latches);
  add_bytes(s, "WRAM", g_test_wram, sizeof g_test_wram);
  add(s, "WRAM port", m->wram_port);
  if (k.lorom) add_bytes(s, "battery RAM", m->cart->sram, (size_t)m->cart->sram_size);
  add(s, "channels", m->dma->channels);
  const uint64_t clocks[] = {g_cpu.master_clock, g_cpu.cpu_cycles, m->chip_clock, m->vpos, m->hpos,
                             m->dma->dma_busy,   m->dma->dma_timer};
  add(s, "clocks, beam and DMA state", clocks);
  add_bytes(s, "charges", g_charges.data(), g_charges.size() * sizeof(uint32_t));
  // The journal's writes one by one: the block path keeps a line's colours
  // as one run, the byte path an entry a byte.
  // (Both slots: a transfer may go on past the frame's end, which turns the
  // journal over.)
  add(s, "journal slot", g_ppu_journal.current);
  for (const PpuJournalSlot &slot : g_ppu_journal.slots) {
    static PpuJournalEntry writes[kPpuJournalEntries];
    const int n = ppu_journal_slot_writes(&slot, writes, kPpuJournalEntries);
    const int32_t counts[] = {n, slot.used, slot.overflow, slot.cgram_copied};
    add(s, "journal writes, room used, overflow, CGRAM copy", counts);
    add_bytes(s, "journal", writes, sizeof(PpuJournalEntry) * n);
    add_bytes(s, "journal's CGRAM copy", slot.cgram, sizeof slot.cgram);
  }
  ppu_journal_clear();
  return s;
}

// A table of transfers: every mode into each block port, the VRAM mappings
// and steps, the ports' latches, addresses crossing bank and page ends,
// fixed and decrementing sources, several channels, the frame's end and
// HDMA's steps inside a transfer, and one longer than a frame.
std::vector<Program> programs() {
  std::vector<Program> p;
  const uint8_t ports[] = {0x18, 0x19, 0x04, 0x22, 0x80, 0x17, 0x21, 0x7F};
  for (uint8_t port : ports)
    for (uint8_t mode = 0; mode < 8; mode++) {
      char name[48];
      std::snprintf(name, sizeof name, "mode %d to $21%02X", mode, port);
      Program k{name, {{mode, port, 0x7E2001, 0x0403}}};
      k.oamadd = 0x01F0;
      p.push_back(k);
    }
  const uint8_t vmains[] = {0x80, 0x00, 0x81, 0x01, 0x82, 0x83, 0x84, 0x88, 0x8C, 0x04, 0x0D, 0x8E};
  for (uint8_t vmain : vmains)
    for (uint8_t mode : {0, 1, 3}) {
      char name[48];
      std::snprintf(name, sizeof name, "VMAIN $%02X, mode %d", vmain, mode);
      Program k{name, {{mode, 0x18, 0x7E3000, 0x0801}}};
      k.vmain = vmain;
      k.vmadd = 0x7FF0;  // wraps the 15-bit address
      p.push_back(k);
    }
  auto one = [&](const char *name, Channel c) {
    p.push_back(Program{name, {c}});
    return &p.back();
  };
  one("fixed source", {0x09, 0x18, 0x7E4000, 0x0100});
  one("decrement", {0x11, 0x18, 0x7E4000, 0x0100});
  one("fixed source to CGRAM", {0x0A, 0x22, 0x7E4000, 0x0021});
  one("WRAM bank end, incrementing", {0x01, 0x18, 0x7EFFF0, 0x0040});
  one("WRAM bank end, decrementing", {0x11, 0x18, 0x7F0010, 0x0040});
  one("low WRAM into the registers", {0x01, 0x18, 0x001FF0, 0x0040});
  one("low WRAM mirror, decrementing", {0x10, 0x04, 0x800020, 0x0040});
  one("size 0 from WRAM", {0x01, 0x18, 0x7E0000, 0x0000});
  Program *k = one("CGRAM latch holds a byte", {0x02, 0x22, 0x7E5000, 0x0201});
  k->cgram_odd = true, k->cgadd = 0xF0;
  k = one("OAM into and past the high table", {0x00, 0x04, 0x7E5000, 0x0260});
  k->oamadd = 0x00F8;
  k = one("OAM from the high table", {0x00, 0x04, 0x7E5000, 0x0050});
  k->oamadd = 0x0100;
  k = one("WRAM port behind its source", {0x00, 0x80, 0x7E1000, 0x0100});
  k->wmadd = 0x0FF0;
  k = one("WRAM port ahead of its source", {0x00, 0x80, 0x7E1000, 0x0100});
  k->wmadd = 0x1010;
  k = one("WRAM port wraps", {0x08, 0x80, 0x7F8000, 0x0040});
  k->wmadd = 0x1FFF0;
  k = one("CGRAM in the picture, journal on", {0x02, 0x22, 0x7E5000, 0x0200});
  k->line = 100, k->journal = true;
  k = one("CGRAM reaching the picture, journal on", {0x02, 0x22, 0x7E5000, 0x0200});
  k->line = 261, k->dot = 1000, k->journal = true;
  k = one("CGRAM in vertical blank, journal on", {0x02, 0x22, 0x7E5000, 0x0200});
  k->line = 230, k->journal = true;
  k = one("CGRAM over lines 222-224, journal on", {0x00, 0x22, 0x7E5000, 0x0200});
  k->line = 222, k->dot = 700, k->journal = true;
  k = one("CGRAM filling the journal, journal on", {0x00, 0x22, 0x7E5000, 0x0200});
  k->line = 40, k->journal = true, k->journal_filled = kPpuJournalEntries - 100;
  k = one("CGRAM into a full journal, journal on", {0x00, 0x22, 0x7E5000, 0x0040});
  k->line = 40, k->journal = true, k->journal_filled = kPpuJournalEntries;
  k = one("CGRAM from ROM in the picture, journal on", {0x00, 0x22, 0x81A000, 0x0120});
  k->line = 60, k->dot = 300, k->lorom = true, k->journal = true;
  k = one("one colour a line in the picture, journal on", {0x00, 0x22, 0x7E5000, 0x0020});
  k->line = 120, k->dot = 700, k->journal = true;
  k = one("ROM, across pages and the bank's end", {0x01, 0x18, 0x81FFF0, 0x2040});
  k->lorom = true;
  k = one("ROM page end, decrementing", {0x11, 0x18, 0x82A010, 0x0040});
  k->lorom = true;
  k = one("ROM into the mirror's registers", {0x01, 0x18, 0x80FFF8, 0x0400});
  k->lorom = true;
  k = one("battery RAM", {0x01, 0x18, 0x701F00, 0x0200});
  k->lorom = true;
  k = one("battery RAM's page end", {0x02, 0x22, 0x707FF0, 0x0040});
  k->lorom = true;
  k = one("LoROM open bus", {0x01, 0x18, 0x006000, 0x0040});
  k->lorom = true;
  p.push_back(Program{"four channels",
                      {{0x01, 0x18, 0x7E2000, 0x0301}, {0x02, 0x22, 0x7E3000, 0x0101}, {0x00, 0x04, 0x7E4000, 0x0221},
                       {0x00, 0x80, 0x7E5000, 0x0100}},
                      0x0F});
  for (uint64_t clock = 0; clock < 8; clock += 3) {
    Program q{"clock phase " + std::to_string(clock), {{0x01, 0x18, 0x7E2000, 0x0400}}};
    q.clock = clock;
    p.push_back(q);
  }
  // In the picture, with HDMA: the frame's end, the frame start's set-up and
  // every line's step fall inside these.
  k = one("through the frame's end", {0x01, 0x18, 0x7E2000, 0x4000});
  k->line = 220;
  k = one("HDMA on another channel", {0x01, 0x18, 0x7E2000, 0x4000});
  k->line = 20, k->hdma = 0x02;
  k = one("HDMA takes the channel at a line step", {0x01, 0x18, 0x7E2000, 0x4000});
  k->line = 20, k->hdma = 0x01;
  k = one("HDMA takes the channel after its table's first entry", {0x01, 0x22, 0x7E2000, 0x4000});
  k->line = 100, k->dot = 1100, k->hdma = 0x01, k->journal = true;
  k = one("HDMA takes the channel at the frame start", {0x01, 0x18, 0x7E2000, 0x4000});
  k->line = 250, k->hdma = 0x01, k->journal = true;
  p.push_back(Program{"HDMA takes one channel of two",
                      {{0x01, 0x18, 0x7E2000, 0x2000}, {0x00, 0x04, 0x7E6000, 0x0800}},
                      0x03});
  p.back().line = 200, p.back().hdma = 0x01;
  k = one("longer than a frame", {0x01, 0x18, 0x7E0000, 0x0000});
  k->line = 0, k->dot = 0;
  p.push_back(Program{"longer than a frame, HDMA contesting",
                      {{0x01, 0x18, 0x7E0000, 0x0000}, {0x00, 0x18, 0x7E0000, 0x0000}},
                      0x03});
  p.back().line = 240, p.back().hdma = 0x02, p.back().journal = true;
  return p;
}

TEST(DmaBlock, BlocksMoveWhatTheBytePathMoves) {
  for (const Program &k : programs()) {
    const Shot bytes = run(k, false);
    const Shot blocks = run(k, true);
    ASSERT_EQ(bytes.size(), blocks.size());
    for (size_t i = 0; i < bytes.size(); i++) {
      const std::vector<uint8_t> &a = bytes[i].second, &b = blocks[i].second;
      size_t at = 0;
      while (at < a.size() && at < b.size() && a[at] == b[at]) at++;
      EXPECT_TRUE(a == b) << k.name << ": " << bytes[i].first << " differs at byte " << at << " (of " << a.size()
                          << " and " << b.size() << ")";
    }
  }
}

}  // namespace
