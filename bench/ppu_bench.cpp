// Renders whole frames of the PPU test scenes and prints frames per second
// for the layered and the per-pixel line renderer.
#include <chrono>
#include <cstdio>

#include "core/ppu/ppu.h"
#include "tests/core/ppu/ppu_scenes.h"

using namespace ppu_scene;

namespace {

// Every scene gets a new Frame, one untimed render, then timed renders in batches until a second
// has passed. The table in this file pairs each builder with a flag: main times the per-pixel
// renderer on every row and the layered one just where the flag is set. The dense and mode 7
// builders call random_scene first and then change registers or VRAM on top of it.
double frames_per_second(void (*build)(Ppu *), bool layered) {
  Frame f;
  build(f.ppu);
  f.set_layered(layered);
  f.render();  // warm up
  using clock = std::chrono::steady_clock;
  int frames = 0;
  auto start = clock::now();
  double elapsed = 0;
  while (elapsed < 1.0) {
    // The clock is read once per 50 frames to keep its cost out of the rate. The last batch may
    // run past one second, which does no harm because the division uses the time really elapsed.
    for (int i = 0; i < 50; i++) f.render();
    frames += 50;
    elapsed = std::chrono::duration<double>(clock::now() - start).count();
  }
  return frames / elapsed;
}

void dense_mode1(Ppu *p) { random_scene(p, 1, 3); }
void dense_mode0(Ppu *p) { random_scene(p, 0, 3); }
void dense_mode3(Ppu *p) { random_scene(p, 3, 3); }

void dense_mode1_mosaic(Ppu *p) {
  random_scene(p, 1, 3);
  // The high nibble 3 means blocks of 3 + 1 = 4 pixels, and the low bits 0111 pick BG1 to BG3.
  reg(p, 0x06, 0x37);
}

void dense_mode2_offsets(Ppu *p) {
  random_scene(p, 2, 3);
  Rng rng{977u};
  // The mask keeps a 10-bit offset and the two bits that apply it to BG1 and BG2.
  for (int i = 0x7C00; i < 0x8000; i++) p->vram[i] = static_cast<uint16_t>(rng.next() & 0x63FF);
}

void dense_mode5(Ppu *p) {
  random_scene(p, 1, 3);
  reg(p, 0x05, 0x05);
}

void mode7_rotated(Ppu *p) {
  random_scene(p, 1, 5);
  reg(p, 0x05, 0x07);
  reg(p, 0x1A, 0x00);
  // 0x00B5 is 181/256, about 0.707, and 0xFF4B is its negative: a 45 degree turn at unchanged
  // size.
  reg16(p, 0x1B, 0x00B5);
  reg16(p, 0x1C, 0x00B5);
  reg16(p, 0x1D, 0xFF4B);
  reg16(p, 0x1E, 0x00B5);
  reg16(p, 0x1F, 128);
  reg16(p, 0x20, 112);
}

struct Scene {
  const char *name;
  void (*build)(Ppu *);
  bool layered_applies;
} scenes[] = {
    {"mode 1 fixture (3 BGs, 20 sprites, window, colour math)", mode1_scene, true},
    {"mode 1 dense (random tiles, 128 sprites, windows, math)", dense_mode1, true},
    {"mode 0 dense", dense_mode0, true},
    {"mode 3 dense", dense_mode3, true},
    {"mode 1 dense, mosaic 4 on BG1-BG3", dense_mode1_mosaic, true},
    {"mode 2 dense, offset-per-tile entries", dense_mode2_offsets, true},
    {"mode 5 dense (high resolution)", dense_mode5, false},
    {"mode 7 rotated", mode7_rotated, false},
};

}  // namespace

int main() {
  std::printf("%-58s %14s %14s\n", "scene", "layered fps", "per-pixel fps");
  for (const Scene &s : scenes) {
    double per_pixel = frames_per_second(s.build, false);
    if (s.layered_applies)
      std::printf("%-58s %14.0f %14.0f\n", s.name, frames_per_second(s.build, true), per_pixel);
    else
      std::printf("%-58s %14s %14.0f\n", s.name, "(per-pixel)", per_pixel);
  }
  return 0;
}
