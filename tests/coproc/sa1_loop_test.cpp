// The SA-1's idle loops carried out by their effects: the same programs
// caught up in the same uneven stretches with the loop skip on and with
// every instruction stepped must leave the chip identical after every
// catch-up (clock position, counts, timer, wait, open bus, Cpu, registers,
// I-RAM and BW-RAM), whether the main CPU changes what the loop reads
// through the register window or behind it, through the host pointer, and
// whether or not the main CPU stands on ROM.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "coproc/sa1.h"
#include "core/cpu/cpu.h"

namespace {

// Every program starts with this: I-RAM writable, the stack in it, 8-bit A.
const std::vector<uint8_t> kPrologue = {0xA9, 0xFF, 0x8D, 0x2A, 0x22};  // LDA #$FF ; STA CIWP

// The timer's H match at HCNT 100 with its IRQ on.
const std::vector<uint8_t> kTimer = {0xA9, 0x64, 0x8D, 0x12, 0x22,   // LDA #100 ; STA HCNT
                                     0xA9, 0x01, 0x8D, 0x10, 0x22,   // LDA #1 ; STA TMC (H match)
                                     0xA9, 0x40, 0x8D, 0x0A, 0x22};  // LDA #$40 ; STA CIE (timer IRQ)

enum Poke : uint8_t { kNoPoke, kRegisterWindow, kHostPointer };

struct LoopCase {
  const char *name;
  std::vector<uint8_t> code;  // after the prologue, at $00:8005
  Poke poke;                  // the main CPU writes I-RAM $3000 = 1 halfway
  bool skips;                 // some instructions are carried out by their effects
};

std::vector<uint8_t> join(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto &p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

const LoopCase kCases[] = {
    {"bra *", {0x80, 0xFE}, kNoPoke, true},
    {"nop ; nop ; bra back", {0xEA, 0xEA, 0x80, 0xFC}, kNoPoke, true},
    // LDX #$40 (8-bit X in emulation) ; DEX ; BNE ; BRA *: the countdown's states differ.
    {"a countdown, then bra *", {0xA2, 0x40, 0xCA, 0xD0, 0xFD, 0x80, 0xFE}, kNoPoke, true},
    // LDA $3000 ; BEQ back ; INC $0010 ; BRA *: a poll of I-RAM the main CPU ends.
    {"an I-RAM poll ended through the register window", {0xAD, 0x00, 0x30, 0xF0, 0xFB, 0xEE, 0x10, 0x00, 0x80, 0xFE},
     kRegisterWindow, true},
    {"an I-RAM poll ended behind the window", {0xAD, 0x00, 0x30, 0xF0, 0xFB, 0xEE, 0x10, 0x00, 0x80, 0xFE},
     kHostPointer, true},
    // LDA $400000 ; BEQ back: a poll of BW-RAM.
    {"a BW-RAM poll", {0xAF, 0x00, 0x00, 0x40, 0xF0, 0xFA, 0x80, 0xFE}, kNoPoke, true},
    // SEI ; WAI ; LDA #$40 ; STA CIC ; INC $0010 ; BRA to WAI: woken by each timer match.
    {"WAI woken by the timer",
     join({kTimer, {0x78, 0xCB, 0xA9, 0x40, 0x8D, 0x0B, 0x22, 0xEE, 0x10, 0x00, 0x80, 0xF5}}), kNoPoke, true},
    // CLI ; BRA *: the timer's IRQ enters the handler at $8100 from the loop.
    {"bra * under the timer's IRQ", join({kTimer, {0x58, 0x80, 0xFE}}), kNoPoke, true},
    // SEI ; BRA *: the timer's flag rises, its IRQ masked.
    {"bra * with the timer's IRQ masked", join({kTimer, {0x78, 0x80, 0xFE}}), kNoPoke, true},
    // LDA $2301 ; BRA back: each pass reads a register.
    {"a poll of CFR", {0xAD, 0x01, 0x23, 0x80, 0xFB}, kNoPoke, false},
    // STA $0010 ; BRA back.
    {"a store each pass", {0x8D, 0x10, 0x00, 0x80, 0xFB}, kNoPoke, false},
};

// The handler of the timer's IRQ: CIC ; INC $0011 ; RTI.
const std::vector<uint8_t> kHandler = {0xA9, 0x40, 0x8D, 0x0B, 0x22, 0xEE, 0x11, 0x00, 0x40};

struct Chip {
  std::vector<uint8_t> rom, bwram;
  Sa1 *s;
  explicit Chip(const std::vector<uint8_t> &code) : rom(0x40000, 0xEA), bwram(0x2000) {
    std::memcpy(rom.data(), kPrologue.data(), kPrologue.size());
    std::memcpy(rom.data() + kPrologue.size(), code.data(), code.size());
    std::memcpy(rom.data() + 0x100, kHandler.data(), kHandler.size());
    s = sa1_new(rom.data(), (int32_t)rom.size(), bwram.data(), (int32_t)bwram.size());
    scpu(0x2203, 0x00), scpu(0x2204, 0x80);  // CRV = $8000
    scpu(0x2207, 0x00), scpu(0x2208, 0x81);  // CIV = $8100
    scpu(0x2229, 0xFF);                      // SIWP: the main CPU may write I-RAM
    scpu(0x2200, 0x00);                      // the SA-1 runs
  }
  ~Chip() { sa1_free(s); }
  void scpu(uint16_t a, uint8_t v) { sa1_write(s, 0x00, a, v); }
  // Everything the chip holds that an instruction can reach.
  std::vector<uint8_t> image() const {
    std::vector<uint8_t> out;
    auto put = [&](const void *p, size_t n) {
      const uint8_t *b = static_cast<const uint8_t *>(p);
      out.insert(out.end(), b, b + n);
    };
    put(&s->position, sizeof s->position);
    put(&s->insns, sizeof s->insns);
    put(&s->h, sizeof s->h);
    put(&s->v, sizeof s->v);
    put(&s->wait, sizeof s->wait);
    put(&s->open_bus, 1);
    put(&s->irq_kind, 1);
    put(reinterpret_cast<const char *>(s->cpu) + offsetof(Cpu, a), kSa1LoopCpuBytes);
    put(&s->r, sizeof s->r);
    put(s->iram, sizeof s->iram);
    put(bwram.data(), bwram.size());
    return out;
  }
};

// The catch-ups: stretches from a few master cycles (a main-CPU step) to
// several lines (the frame runner's idle), in a fixed uneven order.
std::vector<uint64_t> stretches() {
  std::vector<uint64_t> out;
  uint32_t x = 12345;
  for (int i = 0; i < 3000; i++) {
    x = x * 1103515245u + 12345u;
    const uint32_t pick = (x >> 16) % 8;
    out.push_back(pick < 5 ? 2 + (x >> 8) % 24 : pick < 7 ? 1364 : 1 + (x >> 4) % 20000);
  }
  return out;
}

// An FNV-1a digest of an image, one per catch-up.
uint64_t digest(const std::vector<uint8_t> &image) {
  uint64_t h = 0xCBF29CE484222325ull;
  for (uint8_t b : image) h = (h ^ b) * 0x100000001B3ull;
  return h;
}

// The digest after each catch-up; the last image whole.
std::vector<uint64_t> run(const LoopCase &c, bool skip, uint64_t *skipped, std::vector<uint8_t> *last = nullptr) {
  sa1_set_loop_skip(skip);
  Chip chip(c.code);
  const uint64_t before = g_sa1_loop_skipped;
  std::vector<uint64_t> digests;
  uint64_t t = 0;
  const std::vector<uint64_t> steps = stretches();
  for (size_t i = 0; i < steps.size(); i++) {
    if (i == steps.size() / 2 && c.poke == kRegisterWindow) sa1_write(chip.s, 0x00, 0x3000, 1);
    if (i == steps.size() / 2 && c.poke == kHostPointer) *sa1_direct_pointer(chip.s, 0x00, 0x3000) = 1;
    t += steps[i];
    // The main CPU on ROM (each ROM access of the SA-1 waits) for stretches
    // of catch-ups, in work RAM for others.
    sa1_set_scpu_address(chip.s, i / 400 % 2 ? 0x7E0000 : 0x808000);
    sa1_run_to(chip.s, t);
    digests.push_back(digest(chip.image()));
  }
  if (last) *last = chip.image();
  *skipped = g_sa1_loop_skipped - before;
  sa1_set_loop_skip(true);
  return digests;
}

TEST(Sa1Loop, EveryCatchUpEqualsTheOneWithEveryInstructionStepped) {
  for (const LoopCase &c : kCases) {
    uint64_t stepped_skips = 0, skips = 0;
    const auto stepped = run(c, false, &stepped_skips);
    const auto skipping = run(c, true, &skips);
    EXPECT_EQ(stepped_skips, 0u) << c.name << ": the skip ran while switched off";
    ASSERT_EQ(stepped.size(), skipping.size());
    for (size_t i = 0; i < stepped.size(); i++)
      ASSERT_EQ(skipping[i], stepped[i]) << c.name << ": the chip differs after catch-up " << i;
    if (c.skips) EXPECT_GT(skips, 100000u) << c.name << ": the loop was not carried out";
    else EXPECT_EQ(skips, 0u) << c.name << ": a loop that looks at registers or writes was carried out";
  }
}

// The programs do what they say: the poll ends when the main CPU writes, the
// timer wakes the WAI loop and enters the handler.
TEST(Sa1Loop, TheProgramsReachTheirEnds) {
  struct End {
    const char *name;
    uint16_t iram;  // the I-RAM counter the program moves
    bool moved;
  } ends[] = {
      {"an I-RAM poll ended through the register window", 0x10, true},
      {"an I-RAM poll ended behind the window", 0x10, true},
      {"WAI woken by the timer", 0x10, true},
      {"bra * under the timer's IRQ", 0x11, true},
      {"bra * with the timer's IRQ masked", 0x11, false},
  };
  for (const End &e : ends) {
    const LoopCase *c = nullptr;
    for (const LoopCase &k : kCases)
      if (std::strcmp(k.name, e.name) == 0) c = &k;
    ASSERT_NE(c, nullptr) << e.name;
    uint64_t skips = 0;
    std::vector<uint8_t> last;
    run(*c, true, &skips, &last);
    // (I-RAM lies in the image after the registers.)
    const size_t iram_at = last.size() - 0x2000 - 2048;
    EXPECT_EQ(last[iram_at + e.iram] != 0, e.moved) << e.name;
  }
}

}  // namespace
