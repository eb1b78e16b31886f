// Coprocessor blocks of an image are outside input. An SA-1 cartridge's: the
// SA-1's stored clock position is checked against the image's own master
// clock (the processor block's), and its wait cycles against one DMA's
// charge. A DSP-1 cartridge's: the command engine's state against what the
// engine can be in. A crafted image is refused with the fault named and the
// machine kept; a sound one loads and the chip goes on.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "coproc/dsp1.h"
#include "coproc/sa1.h"
#include "core/cpu/cpu.h"
#include "state_machine.h"

namespace {

constexpr uint64_t kClock = 357368ull * 1000;  // the image's master clock
constexpr uint64_t kMark = 0x0123456789ABCDEFull;

void put_le(std::vector<uint8_t> &b, size_t at, uint64_t v, int n) {
  for (int i = 0; i < n; i++) b[at + i] = (uint8_t)(v >> (8 * i));
}

// The image of an SA-1 machine at kClock, and where its SA-1 position lies
// (found by a mark written there first).
std::vector<uint8_t> sa1_image(size_t *position_at) {
  Snes *m = state_machine(8192, kCartSa1, 1);
  EXPECT_NE(m->cart->sa1, nullptr);
  g_cpu.master_clock = g_cpu.block_clock = kClock;
  m->cart->sa1->position = kMark;
  std::vector<uint8_t> marked = state_image();
  m->cart->sa1->position = kClock;
  std::vector<uint8_t> img = state_image();
  *position_at = 0;
  for (size_t i = 0; i + 8 <= marked.size(); i++) {
    uint64_t v = 0;
    for (int k = 0; k < 8; k++) v |= (uint64_t)marked[i + k] << (8 * k);
    if (v == kMark) *position_at = i;
  }
  EXPECT_NE(*position_at, 0u) << "the SA-1 position was not found in the image";
  return img;
}

TEST(Sa1State, CraftedPositionOrWaitIsRefusedAndTheMachineKept) {
  struct Case {
    const char *name;
    uint64_t position;
    uint32_t wait;
    const char *fault;  // null: loads
  } cases[] = {
      {"position at the image's clock", kClock, 0, nullptr},
      {"position a little behind", kClock - 50000, 0, nullptr},
      {"position 0 against the image's clock", 0, 0, "behind"},
      {"position 2^62", 1ull << 62, 0, "ahead"},
      {"wait cycles of minutes", kClock, 0xFFFFFFF0u, "wait cycles"},
  };
  for (const Case &k : cases) {
    size_t at = 0;
    std::vector<uint8_t> img = sa1_image(&at);
    ASSERT_NE(at, 0u);
    put_le(img, at, k.position, 8);
    put_le(img, at + 8 + 8 + 4 + 2 + 4, k.wait, 4);  // past the count, H, V and four bytes

    Snes *m = state_machine(8192, kCartSa1, 2);
    g_cpu.master_clock = g_cpu.block_clock = 777777;
    const std::vector<uint8_t> before = state_image();
    testing::internal::CaptureStderr();
    bool loaded = savestate_load_mem(img.data(), img.size());
    std::string err = testing::internal::GetCapturedStderr();
    if (k.fault) {
      EXPECT_FALSE(loaded) << k.name;
      EXPECT_NE(err.find("[sa1] state refused"), std::string::npos) << k.name << ": " << err;
      EXPECT_NE(err.find(k.fault), std::string::npos) << k.name << ": " << err;
      EXPECT_EQ(state_image(), before) << k.name << ": the machine changed";
    } else {
      ASSERT_TRUE(loaded) << k.name << ": " << err;
      EXPECT_EQ(g_cpu.master_clock, kClock);
      EXPECT_GE(m->cart->sa1->position, kClock) << k.name << ": caught up at the load";
      EXPECT_LT(m->cart->sa1->position, kClock + kSa1PositionLead) << k.name;
    }
  }
}

// The image of a DSP-1 machine, and where its command-engine state lies
// (found by a mark in the copy of the $02 inputs).
std::vector<uint8_t> dsp1_image(size_t *engine_at) {
  Snes *m = state_machine(8192, kCartDsp1, 1);
  EXPECT_NE(m->cart->dsp1, nullptr);
  Dsp1Hle &h = m->cart->dsp1->hle;
  const int16_t mark[4] = {0x1357, 0x2468, 0x369C, 0x48AD};
  std::memcpy(h.p02, mark, sizeof mark);
  std::vector<uint8_t> img = state_image();
  std::memset(h.p02, 0, sizeof h.p02);
  *engine_at = 0;
  for (size_t i = 0; i + sizeof mark <= img.size(); i++)
    if (std::memcmp(img.data() + i, mark, sizeof mark) == 0) *engine_at = i - offsetof(Dsp1Hle, p02);
  EXPECT_NE(*engine_at, 0u) << "the engine state was not found in the image";
  return img;
}

TEST(Dsp1State, CraftedEngineStateIsRefusedAndTheMachineKept) {
  struct Case {
    const char *name;
    void (*craft)(Dsp1Hle &);
    const char *fault;  // null: loads
  } cases[] = {
      {"idle", [](Dsp1Hle &) {}, nullptr},
      {"input byte index one past $02's inputs",
       [](Dsp1Hle &h) { h.phase = 1, h.command = 0x02, h.in_count = 7, h.out_count = 4, h.in_byte = 14; },
       "input byte count past"},
      {"$02's counts on a multiply", [](Dsp1Hle &h) { h.phase = 1, h.command = 0x00, h.in_count = 7, h.out_count = 4; },
       "word counts"},
      {"busy for minutes", [](Dsp1Hle &h) { h.busy = 0xFFFFFFFFu; }, "busy countdown"},
  };
  for (const Case &k : cases) {
    size_t at = 0;
    std::vector<uint8_t> img = dsp1_image(&at);
    ASSERT_NE(at, 0u);
    Dsp1Hle h;
    std::memcpy(&h, img.data() + at, sizeof h);
    k.craft(h);
    std::memcpy(img.data() + at, &h, sizeof h);

    Snes *m = state_machine(8192, kCartDsp1, 2);
    const std::vector<uint8_t> before = state_image();
    testing::internal::CaptureStderr();
    bool loaded = savestate_load_mem(img.data(), img.size());
    std::string err = testing::internal::GetCapturedStderr();
    if (k.fault) {
      EXPECT_FALSE(loaded) << k.name;
      EXPECT_NE(err.find("[dsp1] state refused: command engine"), std::string::npos) << k.name << ": " << err;
      EXPECT_NE(err.find(k.fault), std::string::npos) << k.name << ": " << err;
      EXPECT_EQ(state_image(), before) << k.name << ": the machine changed";
    } else {
      EXPECT_TRUE(loaded) << k.name << ": " << err;
      EXPECT_EQ(m->cart->dsp1->hle.phase, 0) << k.name;
    }
  }
}

}  // namespace
