// A booted LoROM machine with battery RAM and recognisable contents, and its
// state body: the fixture of the machine-state tests.
#pragma once
#include <cstdint>
#include <vector>

#include "core/apu/apu.h"
#include "core/apu/dsp.h"
#include "core/dma/dma.h"
#include "core/snes/snes_state.h"
#include "tests/core/test_machine.h"

inline std::vector<uint8_t> g_state_rom(0x8000);

// Recognisable contents in every saved field; they depend on seed.
inline void state_machine_fill(Snes *m, uint8_t seed) {
  for (size_t i = 0; i < 0x20000; i++) m->wram[i] = (uint8_t)(i * 7 + seed);
  for (int32_t i = 0; i < m->cart->sram_size; i++) m->cart->sram[i] = (uint8_t)(i ^ seed);
  for (size_t i = 0; i < 0x10000; i += 3) m->apu->ram[i] = (uint8_t)(i + seed);
  m->hpos = (uint16_t)(100 + seed);
  m->vpos = 200;
  m->apu_pending = 12.5;
  m->htime = 0x44;
  m->vtime = 0x1FF;
  m->in_vblank = 1;
  m->mul_result = 0x1234;
  m->div_result = 0x5678;
  m->wram_port = 0x1ABCD;
  m->joy_shift1 = 0xBEEF;
  m->rdnmi = 1;  // a flag, as the beam sets it
  m->dma->channels[3].mode = 5;
  m->dma->channels[3].offset_index = 2;
  m->dma->dma_timer = 40;
  m->cpu_regs->a = 0x4242;
}

// type and battery-RAM size of the cartridge; contents depend on seed.
inline Snes *core_state_machine(uint32_t sram = 8192, CartType type = kCartLoRom, uint8_t seed = 1) {
  Snes *m = test_machine();
  cart_load(m->cart, type, g_state_rom.data(), (uint32_t)g_state_rom.size(), sram);
  snes_boot_cpu_regs(m);
  snes_set_state_version(0);
  state_machine_fill(m, seed);
  return m;
}

// The machine as a version-10 body.
inline std::vector<uint8_t> state_body(Snes *m) {
  MemStateStream c;
  mem_state_stream_init_count(&c);
  snes_set_state_version(10);
  snes_serialize(m, &c.base);
  std::vector<uint8_t> out(c.pos);
  MemStateStream s;
  mem_state_stream_init_save(&s, out.data(), out.size());
  snes_serialize(m, &s.base);
  return out;
}

