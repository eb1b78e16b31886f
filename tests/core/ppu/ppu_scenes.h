// Small PPU scenes built in memory, shared by the PPU tests and the renderer
// benchmark.
#pragma once
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/ppu/ppu.h"

namespace ppu_scene {

inline uint16_t rgb(int r, int g, int b) { return static_cast<uint16_t>(r | (g << 5) | (b << 10)); }

// Expected output pixel for 5-bit channels at brightness b: each channel's
// 8-bit value e scaled by (b + 1) / 16, e >> 6 at brightness 0 (the accuracy
// reference's figures, recorded whole in the brightness program's test).
inline uint32_t out_pixel(int r, int g, int b, int bright = 15) {
  auto v = [bright](int c) {
    uint32_t e = static_cast<uint32_t>((c << 3) | (c >> 2));
    return bright ? (e * static_cast<uint32_t>(bright + 1) * 257) >> 12 : e >> 6;
  };
  return (v(r) << 16) | (v(g) << 8) | v(b);
}

struct Frame {
  Ppu *ppu;
  std::vector<uint32_t> pixels;
  int width;
  explicit Frame(int extra_max = 0) {
    ppu = ppu_new();
    width = 256 + 2 * extra_max;
    pixels.assign(static_cast<size_t>(width) * 224, 0xDEADBEEF);
    ppu_set_extra_max(ppu, extra_max);
    ppu_begin_drawing(ppu, pixels.data(), width * 4, kPpuRenderLayered);
  }
  ~Frame() { std::free(ppu); }
  Frame(const Frame &) = delete;
  Frame &operator=(const Frame &) = delete;
  void set_layered(bool on) {
    ppu_begin_drawing(ppu, pixels.data(), width * 4, (ppu->render_flags & ~kPpuRenderLayered) | (on ? kPpuRenderLayered : 0));
  }
  void render_line(int line) { ppu_run_line(ppu, line); }
  void render() {
    ppu_run_line(ppu, 0);
    for (int l = 1; l <= 224; l++) ppu_run_line(ppu, l);
  }
  // Picture column x of visible line `line` (1-224).
  uint32_t at(int x, int line) const {
    return pixels[static_cast<size_t>(line - 1) * width + (width - 256) / 2 + x];
  }
};

inline void reg(Ppu *p, uint8_t r, uint8_t v) { ppu_write(p, r, v); }
inline void reg16(Ppu *p, uint8_t r, uint16_t v) {
  ppu_write(p, r, static_cast<uint8_t>(v));
  ppu_write(p, r, static_cast<uint8_t>(v >> 8));
}

// A solid 8x8 tile of one pixel value at word address `addr`.
inline void solid_tile(Ppu *p, uint32_t addr, int bpp, int value) {
  for (int row = 0; row < 8; row++)
    for (int plane = 0; plane < bpp; plane += 2) {
      uint16_t w = 0;
      if (value & (1 << plane)) w |= 0x00FF;
      if (value & (2 << plane)) w |= 0xFF00;
      p->vram[(addr + row + plane * 4) & 0x7FFF] = w;
    }
}

inline void sprite(Ppu *p, int n, int x, int y, int tile, int pal, int prio, bool large = false, int flags = 0) {
  p->oam[n * 2] = static_cast<uint16_t>((x & 0xFF) | ((y & 0xFF) << 8));
  p->oam[n * 2 + 1] = static_cast<uint16_t>((tile & 0x1FF) | (pal << 9) | (prio << 12) | flags);
  uint8_t &hi = p->oam_hi[n >> 2];
  int sh = (n & 3) * 2;
  hi = static_cast<uint8_t>((hi & ~(3 << sh)) | (((x >> 8) & 1) << sh) | ((large ? 1 : 0) << (sh + 1)));
  ppu_oam_poked(p);
}

// Every sprite off screen (line 240).
inline void hide_sprites(Ppu *p) {
  for (int n = 0; n < 128; n++) sprite(p, n, 0, 240, 0, 0, 0);
}

// Mode 1: BG1 red in columns 0-63, BG2 green in 64-127, BG3 grey over the
// whole line, sprite 0 (palette 4) at x 150 and sprite 1 (palette 0) at x 170
// on lines 101-108, 18 more sprites on lines 151-158; window 1 over 200-220
// hides BG3 on the main screen.
inline void mode1_scene(Ppu *p) {
  reg(p, 0x05, 0x01);
  reg(p, 0x07, 0x40);  // BG1 map at $4000
  reg(p, 0x08, 0x44);  // BG2 map at $4400
  reg(p, 0x09, 0x48);  // BG3 map at $4800
  reg(p, 0x0B, 0x11);  // BG1/BG2 tiles at $1000
  reg(p, 0x0C, 0x02);  // BG3 tiles at $2000
  reg(p, 0x01, 0x03);  // sprite tiles at $6000, 8/16
  solid_tile(p, 0x1000 + 16, 4, 1);
  solid_tile(p, 0x2000 + 8, 2, 1);
  solid_tile(p, 0x6000 + 16, 4, 1);
  for (int row = 0; row < 32; row++)
    for (int col = 0; col < 32; col++) {
      p->vram[0x4000 + row * 32 + col] = col < 8 ? 0x0001 : 0;
      p->vram[0x4400 + row * 32 + col] = (col >= 8 && col < 16) ? 0x0401 : 0;
      p->vram[0x4800 + row * 32 + col] = 0x0401;
    }
  p->cgram[0] = rgb(0, 0, 8);
  p->cgram[1] = rgb(31, 0, 0);
  p->cgram[17] = rgb(0, 31, 0);
  p->cgram[5] = rgb(10, 10, 10);
  p->cgram[128 + 4 * 16 + 1] = rgb(31, 31, 0);
  p->cgram[128 + 1] = rgb(0, 31, 31);
  hide_sprites(p);
  sprite(p, 0, 150, 100, 1, 4, 3);
  sprite(p, 1, 170, 100, 1, 0, 3);
  for (int n = 2; n < 20; n++) sprite(p, n, (n - 2) * 14, 150, 1, n & 7, n & 3);
  reg(p, 0x2C, 0x17);  // main: BG1, BG2, BG3, OBJ
  reg(p, 0x2D, 0x04);  // sub: BG3
  reg(p, 0x2E, 0x04);  // window on BG3 (main)
  reg(p, 0x24, 0x02);  // BG3: window 1 enabled
  reg(p, 0x26, 200);
  reg(p, 0x27, 220);
  reg(p, 0x30, 0x02);  // colour math with the sub screen, always
  reg(p, 0x31, 0x11);  // add on BG1 and palette 4-7 sprites
  reg(p, 0x00, 0x0F);
}

// Deterministic pseudo-random numbers.
struct Rng {
  uint32_t s;
  uint32_t next() {
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    return s;
  }
  int below(int n) { return static_cast<int>(next() % static_cast<uint32_t>(n)); }
};

// A dense random scene of one of modes 0-3: random tiles, maps, palette,
// sprites, scrolls, windows and colour math. It leaves out what the two line
// renderers draw differently: direct colour, mosaic, mode 0 colour math on
// BG2/BG4 (BG4 takes BG2's bit in the layered renderer), offset-per-tile
// entries (BG3's map in mode 2 is left blank) and side columns.
inline void random_scene(Ppu *p, int mode, uint32_t seed) {
  Rng rng{seed * 2654435761u + 12345};
  for (int i = 0; i < 32768; i++) p->vram[i] = static_cast<uint16_t>(rng.next());
  for (int i = 0; i < 256; i++) p->cgram[i] = static_cast<uint16_t>(rng.next() & 0x7FFF);
  for (int i = 0; i < 256; i++) p->oam[i] = static_cast<uint16_t>(rng.next());
  for (int i = 0; i < 32; i++) p->oam_hi[i] = static_cast<uint8_t>(rng.next());
  // Keep sprites visible: mostly on screen lines.
  for (int n = 0; n < 128; n++) {
    int y = rng.below(230);
    p->oam[n * 2] = static_cast<uint16_t>((p->oam[n * 2] & 0xFF) | (y << 8));
  }
  ppu_oam_poked(p);
  reg(p, 0x05, static_cast<uint8_t>(mode | (rng.next() & 0xF0)));
  for (int l = 0; l < 4; l++) reg(p, 0x07 + l, static_cast<uint8_t>(rng.next()));
  reg(p, 0x0B, static_cast<uint8_t>(rng.next()));
  reg(p, 0x0C, static_cast<uint8_t>(rng.next()));
  if (mode == 2) {
    reg(p, 0x09, 0x7C);  // BG3 map (offset-per-tile entries) at $7C00: blank
    for (int i = 0x7C00; i < 0x8000; i++) p->vram[i] = 0;
  }
  for (int r = 0x0D; r <= 0x14; r++) {
    reg(p, static_cast<uint8_t>(r), static_cast<uint8_t>(rng.next()));
    reg(p, static_cast<uint8_t>(r), static_cast<uint8_t>(rng.next() & 3));
  }
  reg(p, 0x01, static_cast<uint8_t>(rng.next()));
  reg(p, 0x02, static_cast<uint8_t>(rng.next()));
  reg(p, 0x03, static_cast<uint8_t>(rng.next() & 0x80));
  reg(p, 0x23, static_cast<uint8_t>(rng.next()));
  reg(p, 0x24, static_cast<uint8_t>(rng.next()));
  reg(p, 0x25, static_cast<uint8_t>(rng.next()));
  for (int r = 0x26; r <= 0x29; r++) reg(p, static_cast<uint8_t>(r), static_cast<uint8_t>(rng.next()));
  reg(p, 0x2A, static_cast<uint8_t>(rng.next()));
  reg(p, 0x2B, static_cast<uint8_t>(rng.next()));
  reg(p, 0x2C, static_cast<uint8_t>(0x11 | (rng.next() & 0x0E)));
  reg(p, 0x2D, static_cast<uint8_t>(rng.next() & 0x1F));
  reg(p, 0x2E, static_cast<uint8_t>(rng.next() & 0x1F));
  reg(p, 0x2F, static_cast<uint8_t>(rng.next() & 0x1F));
  // Clipping to black only now and then (it hides everything else); no
  // direct colour.
  uint8_t clip = rng.below(4) == 0 ? static_cast<uint8_t>(rng.below(3) << 6) : 0;
  reg(p, 0x30, static_cast<uint8_t>(clip | (rng.next() & 0x32)));
  uint8_t cgadsub = static_cast<uint8_t>(rng.next());
  if (mode == 0) cgadsub &= static_cast<uint8_t>(~0x0A);
  reg(p, 0x31, cgadsub);
  reg(p, 0x32, static_cast<uint8_t>(rng.next()));
  reg(p, 0x33, 0);
  reg(p, 0x00, static_cast<uint8_t>(1 + rng.below(15)));
}

}  // namespace ppu_scene
