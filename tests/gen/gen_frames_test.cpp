// Whole frames of the stand-in title: a fixed input script run through the
// frame entry with the interpreter alone and with the compiled entries gives
// the same work RAM, VRAM, CGRAM, OAM, battery RAM and picture every frame,
// and the same master clock and CPU cycle count at each frame's end: the
// compiled blocks charge what the interpreter charges access by access, so
// the interrupts meet the main loop's wait at the same instruction (audio
// memory and S-DSP state are left out).
#include "tests/gen/gen_harness.h"

#include <gtest/gtest.h>

#include "core/hash/hashes.h"
#include "exec/title.h"
#include "machine/machine.h"

namespace {

int g_frame_calls[kGenEntryCount];
template <int Row>
int frame_counted(CpuState *cpu) {
  g_frame_calls[Row]++;
  return gen_compiled_entries[Row].bodies[2](cpu);
}
template <int Row>
CompiledEntry frame_row() {
  const CompiledEntry &e = gen_compiled_entries[Row];
  return {e.address, {e.bodies[0], e.bodies[1], frame_counted<Row>, e.bodies[3]}, e.resume_skip};
}
const CompiledEntry kFrameTable[kGenEntryCount] = {frame_row<0>(), frame_row<1>(), frame_row<2>(), frame_row<3>(),
                                                   frame_row<4>(), frame_row<5>(), frame_row<6>(), frame_row<7>(),
                                                   frame_row<8>(), frame_row<9>()};

constexpr int kFrames = 600;
constexpr uint32_t kB = 1u << 0, kStart = 1u << 3, kUp = 1u << 4, kDown = 1u << 5, kLeft = 1u << 6,
                   kRight = 1u << 7, kA = 1u << 8, kL = 1u << 10, kR = 1u << 11;

// Input word of a frame: a fixed script of presses, holds and releases on
// both pads (player 2 twelve bits up), with Start pressing pause and unpause.
uint32_t script_input(int frame) {
  struct Step {
    int from;
    uint32_t word;
  } steps[] = {{0, 0},
               {40, kRight},
               {70, kRight | kA},
               {90, kDown | (kLeft << 12)},
               {120, 0},
               {130, kStart},
               {132, 0},
               {200, kUp | kB},
               {240, kStart},
               {242, (kR | kL) << 12},
               {300, kLeft | kA | (kUp << 12)},
               {360, 0},
               {400, kStart | (kStart << 12)},
               {404, kDown},
               {470, kStart},
               {473, kRight | (kB << 12)},
               {540, 0}};
  uint32_t w = 0;
  for (const Step &s : steps)
    if (frame >= s.from) w = s.word;
  return w;
}

struct FrameHashes {
  uint32_t wram, vram, cgram, oam, sram, picture;
  uint64_t master_clock, cpu_cycles;
  bool operator==(const FrameHashes &o) const {
    return wram == o.wram && vram == o.vram && cgram == o.cgram && oam == o.oam && sram == o.sram &&
           picture == o.picture && master_clock == o.master_clock && cpu_cycles == o.cpu_cycles;
  }
};

uint32_t g_framebuffer[256 * 224];

// All of work RAM, the free stack bytes too: the interrupt entries leave the
// interrupted PC there, which an interrupt taken a loop iteration earlier
// or later changes.
uint32_t wram_hash() { return crc32(g_ram, sizeof g_ram); }

std::vector<FrameHashes> run_frames(bool compiled) {
  std::vector<FrameHashes> out;
  const std::vector<uint8_t> &rom = gen_rom_image();
  snes_set_game_hooks(&g_game_info);
  std::fflush(stdout);
  Snes *snes = SnesInit(rom.data(), rom.size());
  if (!snes) return out;
  std::memset(g_frame_calls, 0, sizeof g_frame_calls);
  dispatch_reset_for_tests();
  if (compiled)
    dispatch_set_override(kFrameTable, kGenEntryCount, gen_ram_guards, 1);
  else
    gen_compiled(false);
  ppu_begin_drawing(snes->ppu, g_framebuffer, 256 * 4, kPpuRenderLayered);
  for (int f = 0; f < kFrames; f++) {
    snes_run_frame(script_input(f));
    g_game_info.render();
    Ppu *p = snes->ppu;
    uint32_t oam = crc32_update(crc32(p->oam, sizeof p->oam), p->oam_hi, sizeof p->oam_hi);
    out.push_back({wram_hash(), crc32(p->vram, sizeof p->vram), crc32(p->cgram, sizeof p->cgram),
                   oam, snes->cart->sram ? crc32(snes->cart->sram, (size_t)snes->cart->sram_size) : 0,
                   crc32(g_framebuffer, sizeof g_framebuffer), g_cpu.master_clock, g_cpu.cpu_cycles});
  }
  dispatch_set_override(nullptr, 0, nullptr, 0);
  return out;
}

TEST(GenFrames, CompiledEntriesChangeNothingTheGameShows) {
  if (gen_rom_image().empty()) GTEST_SKIP() << "stand-in ROM missing: " << TOLVANE_STANDIN_ROM_PATH;
  std::vector<FrameHashes> interp = run_frames(false);
  ASSERT_EQ(interp.size(), (size_t)kFrames);
  std::vector<FrameHashes> native = run_frames(true);
  ASSERT_EQ(native.size(), (size_t)kFrames);
  int calls[kGenEntryCount];
  std::memcpy(calls, g_frame_calls, sizeof calls);
  std::vector<FrameHashes> again = run_frames(true);
  for (int f = 0; f < kFrames; f++) {
    const FrameHashes &a = interp[f], &b = native[f];
    ASSERT_TRUE(a == b) << "frame " << f << ": wram " << (a.wram == b.wram) << " vram " << (a.vram == b.vram)
                        << " cgram " << (a.cgram == b.cgram) << " oam " << (a.oam == b.oam) << " sram "
                        << (a.sram == b.sram) << " picture " << (a.picture == b.picture) << " master clock "
                        << a.master_clock << "/" << b.master_clock << " cycles " << a.cpu_cycles << "/" << b.cpu_cycles
                        << " (true = equal; interpreted/compiled)";
    ASSERT_TRUE(native[f] == again[f]) << "frame " << f << ": two compiled runs differ";
  }
  // Interrupts enter through the interpreter at the vector, so the handlers
  // are never dispatched; the eight routines they call are.
  EXPECT_EQ(calls[0], 0);
  EXPECT_EQ(calls[2], 0);
  for (int row : {1, 3, 4, 5, 6, 7, 8, 9})
    EXPECT_GE(calls[row], 1) << std::hex << gen_compiled_entries[row].address << " never dispatched";
  EXPECT_NE(interp.front().picture, interp.back().picture) << "the picture never changed";
}

}  // namespace
