// An SA-1 cartridge's image: the SA-1's stored clock position is checked
// against the image's own master clock (the processor block's), and its wait
// cycles against one DMA's charge. A crafted image is refused with the fault
// named and the machine kept; a sound one loads and the chip goes on.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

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

}  // namespace
