// A refused state image leaves the machine exactly as it was, on every board
// with a coprocessor: each chip is set to work (running, its clock anchored,
// a command half given, a decompression under way), an image of the board
// is spoiled to fail each of the loader's checks, and the whole state image
// and the bytes of every chip record and of the sound unit are compared
// before and after the load.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "coproc/cx4.h"
#include "coproc/dsp1.h"
#include "coproc/sa1.h"
#include "coproc/sdd1.h"
#include "coproc/superfx.h"
#include "core/apu/apu.h"
#include "core/apu/dsp.h"
#include "core/apu/spc700.h"
#include "core/cart/coproc_hooks.h"
#include "core/cpu/cpu.h"
#include "exec/title.h"
#include "state/cpu_block.h"
#include "state_machine.h"

namespace {

constexpr size_t kDspAt = 8 + 24 + 65576;  // S-DSP block in the image
constexpr size_t kDmaAt = 8 + 24 + 99255;

template <typename T>
void add_bytes(std::vector<uint8_t> &out, const T *record) {
  if (!record) return;
  const uint8_t *p = reinterpret_cast<const uint8_t *>(record);
  out.insert(out.end(), p, p + sizeof(T));
}

// Every byte a load could touch outside the state image: the sound unit's
// records and the chips', with their clock anchors, buffers and replays.
std::vector<uint8_t> record_bytes(const Snes *m) {
  std::vector<uint8_t> out;
  add_bytes(out, m->apu);
  add_bytes(out, m->apu->dsp);
  add_bytes(out, m->apu->spc);
  const Cart *c = m->cart;
  add_bytes(out, &c->last_address);
  add_bytes(out, c->superfx);
  add_bytes(out, c->cx4);
  add_bytes(out, c->dsp1);
  add_bytes(out, c->sa1);
  if (c->sa1) add_bytes(out, c->sa1->cpu);
  add_bytes(out, c->sdd1);
  return out;
}

void run_chips(Snes *m, uint64_t cycles) {
  m->chip_clock += cycles;
  cart_sync(m->cart, m->chip_clock);
}

struct Board {
  const char *name;
  CartType type;
  void (*busy)(Snes *m);
};

const Board kBoards[] = {
    {"SuperFX", kCartSuperFx,
     [](Snes *m) {
       run_chips(m, 1000);
       cart_write(m->cart, 0x00, 0x301E, 0x00);
       cart_write(m->cart, 0x00, 0x301F, 0x80);  // R15 high byte: GO
       run_chips(m, 4000);
     }},
    {"Cx4", kCartCx4, [](Snes *m) { run_chips(m, 5000); }},
    {"DSP-1", kCartDsp1,
     [](Snes *m) {
       run_chips(m, 1000);
       cart_write(m->cart, 0x00, 0x6000, 0x00);  // a multiply, waiting for its operands
       cart_write(m->cart, 0x00, 0x6000, 0x34);
       run_chips(m, 4000);
     }},
    {"DSP-1 HiROM", kCartDsp1HiRom,
     [](Snes *m) {
       run_chips(m, 1000);
       cart_write(m->cart, 0x00, 0x6000, 0x00);
       run_chips(m, 4000);
     }},
    {"SA-1", kCartSa1,
     [](Snes *m) {
       cart_write(m->cart, 0x00, 0x2200, 0x00);  // out of reset
       run_chips(m, 20000);
     }},
    {"S-DD1", kCartSdd1,
     [](Snes *m) {
       Sdd1 *d = m->cart->sdd1;
       const uint8_t dma[][2] = {{0x02, 0x00}, {0x03, 0x00}, {0x04, 0xC0}, {0x05, 0x00}, {0x06, 0x01}};
       for (const auto &w : dma) g_coproc->sdd1_snoop_dma_reg(d, (uint16_t)(0x4300 | w[0]), w[1]);
       cart_write(m->cart, 0x00, 0x4800, 0x03);
       cart_write(m->cart, 0x00, 0x4801, 0x01);
       uint8_t v;
       ASSERT_TRUE(g_coproc->sdd1_cpu_read(d, 0xC00000, &v)) << "no stream under way";
       g_coproc->sdd1_arm_channel(d, 1, 0xC00000, 64);
       g_coproc->sdd1_decompress_channel(d, 1, 0, 0x18);
     }},
};

void put32(std::vector<uint8_t> &b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; i++) b[at + i] = (uint8_t)(v >> (8 * i));
}

uint8_t refuse_all(const uint8_t *, size_t) { return 0; }

TEST(RefusedLoad, LeavesEveryCoprocessorBoardAsItWas) {
  struct Spoil {
    const char *name;
    void (*spoil)(std::vector<uint8_t> &img);
  } spoils[] = {
      {"header only", [](std::vector<uint8_t> &b) { b.resize(8); }},
      {"other magic", [](std::vector<uint8_t> &b) { b[3] ^= 0x01; }},
      {"version 5", [](std::vector<uint8_t> &b) { put32(b, 4, 5); }},
      {"version 11", [](std::vector<uint8_t> &b) { put32(b, 4, 11); }},
      {"cut in the sound unit", [](std::vector<uint8_t> &b) { b.resize(8 + 24 + 1000); }},
      {"cut after the PPU", [](std::vector<uint8_t> &b) { b.resize(kDmaAt + 222 + 66664 + 1); }},
      {"cut in the middle", [](std::vector<uint8_t> &b) { b.resize(b.size() / 2); }},
      {"cut in the work RAM",
       [](std::vector<uint8_t> &b) { b.resize(b.size() - kCpuBlockHead - kCpuBlockFields - 5000); }},
      {"cut in the processor block", [](std::vector<uint8_t> &b) { b.pop_back(); }},
      {"S-DSP FIR index 8", [](std::vector<uint8_t> &b) { b[kDspAt + 842] = 8; }},
      {"DMA mode 8", [](std::vector<uint8_t> &b) { b[kDmaAt + 3 * 26 + 16] = 8; }},
      {"processor flag M = 2",
       [](std::vector<uint8_t> &b) { b[b.size() - kCpuBlockFields + 16] = 2; }},
  };
  for (const Board &board : kBoards) {
    state_machine(8192, board.type, 3);
    ASSERT_TRUE(board.type == kCartSuperFx ? g_snes->cart->superfx != nullptr
                : board.type == kCartCx4   ? g_snes->cart->cx4 != nullptr
                : board.type == kCartSa1   ? g_snes->cart->sa1 != nullptr
                : board.type == kCartSdd1  ? g_snes->cart->sdd1 != nullptr
                                           : g_snes->cart->dsp1 != nullptr)
        << board.name << ": no chip fitted";
    const std::vector<uint8_t> good = state_image();
    ASSERT_FALSE(good.empty()) << board.name;
    state_machine(8192, board.type, 5);
    board.busy(g_snes);
    // The sizing and writing of an image bring the sound unit up to date;
    // after that, taking an image changes nothing.
    const std::vector<uint8_t> image = state_image();
    const std::vector<uint8_t> records = record_bytes(g_snes);
    const uint64_t loads = snes_state_load_count();
    for (const Spoil &sp : spoils) {
      std::vector<uint8_t> img = good;
      sp.spoil(img);
      EXPECT_FALSE(savestate_load_mem(img.data(), img.size())) << board.name << ", " << sp.name;
      EXPECT_TRUE(record_bytes(g_snes) == records) << board.name << ", " << sp.name << ": a chip record changed";
      EXPECT_TRUE(state_image() == image) << board.name << ", " << sp.name << ": the state image changed";
    }
    GameInfo hooks{};
    hooks.state_validate = refuse_all;
    snes_set_game_hooks(&hooks);
    EXPECT_FALSE(savestate_load_mem(good.data(), good.size())) << board.name << ": validation";
    snes_set_game_hooks(nullptr);
    EXPECT_TRUE(record_bytes(g_snes) == records) << board.name << ", validation: a chip record changed";
    EXPECT_EQ(snes_state_load_count(), loads) << board.name;
    EXPECT_TRUE(savestate_load_mem(good.data(), good.size())) << board.name << ": the good image loads";
    EXPECT_TRUE(state_image() == good) << board.name << ": the good image loads as it was saved";
  }
}

}  // namespace
