/*
 * Drives the master-clock model to chosen clocks and checks the beam position, blanking flags, IRQ
 * stops and miss counts it leaves. snes_catch_up works towards an absolute clock, while
 * snes_advance moves the beam by a span and returns the part used, which its caller adds to
 * chip_clock. An IRQ ends a move early, so reaching a target past one takes another call. Expected
 * values rest on 1364 cycles a line, 262 lines a frame and 4 cycles a dot. The last two tests run
 * pairs of machines in step over seeded random settings.
 */
#include "core/snes/snes.h"
#include "core/dma/dma.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <random>
#include <vector>

namespace {

// Machines live for the whole process, as in the runtime; keeping them
// reachable here tells the leak checker so.
Snes *new_machine(uint8_t *wram) {
  // The vector itself is on the heap and is not destroyed at exit, so its pointers stay reachable
  // to the end. A machine outlives the wram array handed to it, so it must not be run once the
  // test owning that array has finished.
  static std::vector<Snes *> &machines = *new std::vector<Snes *>;
  machines.push_back(snes_new(wram));
  return machines.back();
}

struct ClockFixture : ::testing::Test {
  uint8_t wram[0x20000] = {};
  Snes *snes = nullptr;
  // A hard reset clears the work RAM as well. The events switch takes no machine argument, so it
  // is set again here in case an earlier test returned at a failed ASSERT while it was off.
  void SetUp() override {
    snes = new_machine(wram);
    snes_reset(snes, true);
    snes_set_events_enabled(true);
  }
};

// Advances from power-on in steps and checks the beam and the flags it raises.
TEST_F(ClockFixture, BeamPositionAndEventsOverOneFrame) {
  struct Case {
    uint64_t clock;
    uint16_t vpos, hpos;
    uint8_t rdnmi, in_vblank;
  } cases[] = {
      {0, 0, 0, 0, 0},
      {1, 0, 1, 0, 0},
      {1023, 0, 1023, 0, 0},
      {1024, 0, 1024, 0, 0},
      {1363, 0, 1363, 0, 0},
      {1364, 1, 0, 0, 0},
      {224ull * 1364 + 1363, 224, 1363, 0, 0},
      {225ull * 1364, 225, 0, 1, 1},       // NMI flag rises at dot 0 of line 225
      {261ull * 1364 + 1363, 261, 1363, 1, 1},
      {262ull * 1364, 0, 0, 0, 0},         // wrap clears it
      {262ull * 1364 + 225 * 1364 + 5, 225, 5, 1, 1},
  };
  for (const Case &c : cases) {
    snes_catch_up(snes, c.clock);
    EXPECT_EQ(snes->chip_clock, c.clock);
    EXPECT_EQ(snes->vpos, c.vpos) << "clock " << c.clock;
    EXPECT_EQ(snes->hpos, c.hpos) << "clock " << c.clock;
    EXPECT_EQ(snes->rdnmi, c.rdnmi) << "clock " << c.clock;
    EXPECT_EQ(snes->in_vblank, c.in_vblank) << "clock " << c.clock;
  }
}

TEST_F(ClockFixture, AdvanceInAnyChunkingEndsAtTheSamePlace) {
  const uint32_t steps[] = {1, 7, 1000, 1364, 4096, kMasterPerFrame};
  for (uint32_t step : steps) {
    Snes *s = new_machine(wram);
    snes_reset(s, false);
    uint64_t total = 0;
    while (total < 3ull * kMasterPerFrame + 999) {
      // The last chunk is cut to what remains, so each step size covers the same total.
      uint64_t want = std::min<uint64_t>(step, 3ull * kMasterPerFrame + 999 - total);
      total += snes_advance(s, (uint32_t)want, true);
    }
    // The second frame's line 240 is 4 master cycles short.
    EXPECT_EQ(s->vpos, 0) << "step " << step;
    EXPECT_EQ(s->hpos, 999 + 4) << "step " << step;
  }
}

TEST_F(ClockFixture, AutoJoypadReadStartsAtLine225) {
  snes->auto_joy_enabled = 1;
  snes_catch_up(snes, 225ull * 1364);
  EXPECT_EQ(snes->auto_joy_busy, 0);  // starts on the step that begins at dot 0
  snes_catch_up(snes, 225ull * 1364 + 100);
  EXPECT_EQ(snes->auto_joy_busy, kAutoJoyBusyCycles - 100);
  snes_catch_up(snes, 229ull * 1364);
  EXPECT_EQ(snes->auto_joy_busy, 0);
}

TEST_F(ClockFixture, HorizontalIrqStopsTheBeamOneCyclePastThePoint) {
  struct Case {
    const char *name;
    uint8_t hirq, virq;
    uint16_t htime, vtime;
    uint64_t target;
    bool raised;
    uint16_t vpos, hpos;
  } cases[] = {
      {"H-IRQ at htime 256 after the HDMA dot", 1, 0, 256, 0x1FF, 2000, true, 0, 1025},
      {"H-IRQ at dot 0 of the next line", 1, 0, 0, 0x1FF, 2000, true, 1, 1},
      {"H+V on line 3", 1, 1, 10, 3, 10 * 1364ull, true, 3, 41},
      {"V-only on line 5", 0, 1, 0, 5, 10 * 1364ull, true, 5, 1},
      {"htime 341 never raises", 1, 0, 341, 0x1FF, 3 * 1364ull, false, 3, 0},
      {"vtime 300 never raises", 0, 1, 0, 300, kMasterPerFrame + 10ull, false, 0, 10},
  };
  for (const Case &c : cases) {
    Snes *s = new_machine(wram);
    snes_reset(s, false);
    s->hpos = 0;
    if (c.name[0] == 'H' && c.htime == 0 && !c.virq) {
      s->hpos = 1;  // start just past the point on line 0
    }
    s->hirq_enabled = c.hirq;
    s->virq_enabled = c.virq;
    s->htime = c.htime;
    s->vtime = c.vtime;
    uint64_t start = s->hpos;
    s->chip_clock = start;
    snes_catch_up(s, c.target);
    EXPECT_EQ(s->irq_line != 0, c.raised) << c.name;
    EXPECT_EQ(s->vpos, c.vpos) << c.name;
    EXPECT_EQ(s->hpos, c.hpos) << c.name;
    if (c.raised) {
      EXPECT_LT(s->chip_clock, c.target) << c.name;
    }
  }
}

TEST_F(ClockFixture, CatchUpAfterIrqContinuesWithoutRaisingOrMissingAgain) {
  snes->hirq_enabled = 1;
  snes->htime = 100;
  snes_catch_up(snes, 1364);
  ASSERT_EQ(snes->irq_line, 1);
  EXPECT_EQ(snes->chip_clock, 401u);
  snes->irq_line = 0;  // the guest acknowledges through $4211
  // The move resumes at cycle 401, already past the point at 100 * 4, so it must neither raise the
  // same IRQ again nor record it as missed.
  snes_catch_up(snes, 1364);
  EXPECT_EQ(snes->chip_clock, 1364u);
  EXPECT_EQ(snes->irq_raised_count, 1);
  EXPECT_EQ(snes->irq_missed_count, 0);
  // The next line raises again at the same dot.
  snes_catch_up(snes, 2 * 1364);
  EXPECT_EQ(snes->irq_raised_count, 2);
  EXPECT_EQ(snes->vpos, 1);
  EXPECT_EQ(snes->hpos, 401);
}

TEST_F(ClockFixture, VerticalIrqOnTheCurrentLinePastDotZeroIsAMiss) {
  snes_catch_up(snes, 5 * 1364 + 10);
  snes->virq_enabled = 1;
  snes->vtime = 5;
  snes_catch_up(snes, 5 * 1364 + 20);
  EXPECT_EQ(snes->irq_line, 0);
  EXPECT_EQ(snes->irq_missed_count, 1);
  EXPECT_EQ(snes->irq_missed_line, 5);
  EXPECT_EQ(snes->irq_missed_late, 10);
  // The line of the missed point sits in the upper 16 bits; the lower half is 0 because a V-only
  // point is at hpos 0.
  EXPECT_EQ(snes->irq_missed_pos, 5u << 16);
  snes_catch_up(snes, 5 * 1364 + 30);  // the same point is not counted twice
  EXPECT_EQ(snes->irq_missed_count, 1);
}

TEST_F(ClockFixture, IdleIrqFramesAreCountedAtTheWrap) {
  snes->virq_enabled = 1;
  snes->vtime = 300;
  snes_catch_up(snes, kMasterPerFrame);
  EXPECT_EQ(snes->irq_idle_frames, 1);
  EXPECT_EQ(snes->irq_idle_vtime, 300);
}

TEST_F(ClockFixture, EventsSwitchSuppressesIrqs) {
  snes->hirq_enabled = 1;
  snes->htime = 10;
  snes_set_events_enabled(false);
  snes_catch_up(snes, 3 * 1364);
  snes_set_events_enabled(true);
  EXPECT_EQ(snes->irq_line, 0);
  EXPECT_EQ(snes->chip_clock, 3u * 1364);
}

TEST_F(ClockFixture, CatchUpBackwardsMovesOnlyTheClock) {
  snes_catch_up(snes, 5000);
  uint16_t h = snes->hpos, v = snes->vpos;
  // After this the clock no longer gives the beam position by division.
  snes_catch_up(snes, 100);
  EXPECT_EQ(snes->chip_clock, 100u);
  EXPECT_EQ(snes->hpos, h);
  EXPECT_EQ(snes->vpos, v);
}

TEST_F(ClockFixture, CyclesToIrq) {
  // A result of 0 means no IRQ is due, so a point under the beam counts as a full period: hpos 400
  // with htime 100 gives 1364. Behind the beam the count wraps: 1364 - 500 + 400 = 1264 cycles for
  // H, 262 - 10 + 5 = 257 lines for V. The H+V row is 2 lines plus 50 * 4 less the 100 cycles
  // already passed, 2828.
  struct Case {
    const char *name;
    uint8_t hirq, virq, irq_line;
    uint16_t htime, vtime, vpos, hpos;
    uint32_t expect;
  } cases[] = {
      {"none enabled", 0, 0, 0, 0, 0, 10, 0, 0},
      {"irq already raised", 1, 0, 1, 10, 0, 0, 0, 0},
      {"H ahead", 1, 0, 0, 100, 0, 0, 300, 100},
      {"H behind wraps a line", 1, 0, 0, 100, 0, 0, 500, 1364 - 100},
      {"H exactly at point is a full line", 1, 0, 0, 100, 0, 0, 400, 1364},
      {"H beyond the line", 1, 0, 0, 341, 0, 0, 0, 0},
      {"V ahead", 0, 1, 0, 0, 20, 10, 5, 10 * 1364 - 5},
      {"V behind", 0, 1, 0, 0, 5, 10, 0, 257 * 1364},
      {"V same line past dot 0", 0, 1, 0, 0, 10, 10, 5, 262 * 1364 - 5},
      {"V same line at dot 0 counts a whole frame", 0, 1, 0, 0, 10, 10, 0, 262 * 1364},
      {"V beyond the frame", 0, 1, 0, 0, 262, 0, 0, 0},
      {"H+V", 1, 1, 0, 50, 12, 10, 100, 2 * 1364 + 200 - 100},
  };
  for (const Case &c : cases) {
    snes->hirq_enabled = c.hirq;
    snes->virq_enabled = c.virq;
    snes->irq_line = c.irq_line;
    snes->htime = c.htime;
    snes->vtime = c.vtime;
    snes->vpos = c.vpos;
    snes->hpos = c.hpos;
    EXPECT_EQ(snes_cycles_to_irq(snes), c.expect) << c.name;
  }
}

TEST_F(ClockFixture, CyclesToLine) {
  struct Case {
    uint16_t vpos, hpos;
    uint32_t line, expect;
  } cases[] = {
      {225, 0, 225, 0},
      {225, 1, 225, 262 * 1364 - 1},
      {0, 0, 225, 225 * 1364},
      {230, 100, 225, 257 * 1364 - 100},
      {0, 0, 262, 0},
  };
  for (const Case &c : cases) {
    snes->vpos = c.vpos;
    snes->hpos = c.hpos;
    EXPECT_EQ(snes_cycles_to_line(snes, c.line), c.expect) << "line " << c.line << " from " << c.vpos << ":" << c.hpos;
  }
}

TEST_F(ClockFixture, ResetSetsRegisterDefaultsAndKeepsTheClock) {
  snes_catch_up(snes, 12345);
  snes->pad1 = 0x123;
  wram[7] = 9;
  snes_reset(snes, false);
  EXPECT_EQ(snes->chip_clock, 12345u);
  EXPECT_EQ(snes->pad1, 0x123);
  EXPECT_EQ(wram[7], 9);
  EXPECT_EQ(snes->htime, 0x1FF);
  // The defaults are the results of all-ones operands: 0xFF * 0xFF = 0xFE01 and 0xFFFF / 0xFF =
  // 0x0101.
  EXPECT_EQ(snes->mul_result, 0xFE01);
  EXPECT_EQ(snes->div_result, 0x0101);
  EXPECT_EQ(snes->hpos, 0);
  snes_reset(snes, true);
  EXPECT_EQ(wram[7], 0);
  EXPECT_EQ(snes->cpu_regs->s, 0x0100);
  // Booting the registers is a separate step after the reset: it moves s from 0x0100 to 0x01FF.
  snes_boot_cpu_regs(snes);
  EXPECT_EQ(snes->cpu_regs->s, 0x01FF);
  EXPECT_EQ(snes->cpu_regs->e, 0);
}

// The catch-up moves short spans inline and the rest through snes_advance:
// over random IRQ settings, acknowledgements and step sizes it must leave
// the machine exactly as the plain rule (advance in chunks until an IRQ
// stops the beam or the target is reached) does.
void catch_up_by_steps(Snes *s, uint64_t target) {
  if (target < s->chip_clock) {
    s->chip_clock = target;
    return;
  }
  while (s->chip_clock < target) {
    uint64_t want = target - s->chip_clock;
    uint32_t chunk = want > 0xFFFFFFFFull ? 0xFFFFFFFFu : (uint32_t)want;
    uint32_t used = snes_advance(s, chunk, true);
    s->chip_clock += used;
    // Using less than the chunk means an IRQ stopped the beam, and the rest of the distance is
    // left for a later call.
    if (used < chunk) break;
  }
}

TEST_F(ClockFixture, ShortCatchUpsMatchThePlainRule) {
  uint8_t wram2[0x20000] = {};
  for (uint32_t seed = 1; seed <= 6; seed++) {
    std::mt19937 rng(seed);
    Snes *fast = new_machine(wram);
    Snes *plain = new_machine(wram2);
    Snes *both[2] = {fast, plain};
    for (Snes *s : both) {
      snes_reset(s, false);
      // HDMA is left out of this comparison; LongMovesMatchShortOnes covers it.
      s->hdma_off = 1;
      s->chip_clock = 0;
    }
    uint64_t target = 0;
    for (int step = 0; step < 20000; step++) {
      uint32_t r = rng();
      if (r % 97 == 0) {  // new IRQ settings, often near the beam
        uint8_t h = rng() & 1, v = rng() & 1, joy = (rng() % 4) == 0;
        // htime lands up to 39 dots ahead of the beam, so many points fall inside the short moves.
        // The moduli let through htime 341 to 344 and vtime 262 and 263, which lie outside the
        // frame and must raise nothing.
        uint16_t htime = (uint16_t)((fast->hpos / 4 + rng() % 40) % 345);
        uint16_t vtime = (uint16_t)((fast->vpos + rng() % 3) % 264);
        for (Snes *s : both) {
          s->hirq_enabled = h;
          s->virq_enabled = v;
          s->htime = htime;
          s->vtime = vtime;
          s->auto_joy_enabled = joy;
        }
      }
      if (r % 13 == 0) fast->irq_line = plain->irq_line = 0;
      if (r % 211 == 0) snes_set_events_enabled((rng() & 3) != 0);
      uint32_t kind = rng() % 100;
      // About 85 moves in 100 are under 40 cycles, 12 under 3000, 2 go back by up to 499 and 1
      // spans up to two frames. The previous step proved both clocks equal, so one target serves
      // both machines.
      if (kind < 85) target = fast->chip_clock + rng() % 40;
      else if (kind < 97) target = fast->chip_clock + rng() % 3000;
      else if (kind < 99) target = fast->chip_clock > 500 ? fast->chip_clock - rng() % 500 : 0;
      else target = fast->chip_clock + rng() % (2 * kMasterPerFrame);
      snes_catch_up(fast, target);
      catch_up_by_steps(plain, target);
      ASSERT_EQ(fast->chip_clock, plain->chip_clock) << "seed " << seed << " step " << step;
      ASSERT_EQ(fast->hpos, plain->hpos) << "seed " << seed << " step " << step;
      ASSERT_EQ(fast->vpos, plain->vpos) << "seed " << seed << " step " << step;
      ASSERT_EQ(fast->irq_line, plain->irq_line) << "seed " << seed << " step " << step;
      ASSERT_EQ(fast->irq_raised_count, plain->irq_raised_count) << "seed " << seed << " step " << step;
      ASSERT_EQ(fast->irq_missed_count, plain->irq_missed_count) << "seed " << seed << " step " << step;
      ASSERT_EQ(fast->irq_missed_pos, plain->irq_missed_pos) << "seed " << seed << " step " << step;
      ASSERT_EQ(fast->irq_missed_late, plain->irq_missed_late) << "seed " << seed << " step " << step;
      ASSERT_EQ(fast->irq_this_frame, plain->irq_this_frame) << "seed " << seed << " step " << step;
      ASSERT_EQ(fast->irq_idle_frames, plain->irq_idle_frames) << "seed " << seed << " step " << step;
      ASSERT_EQ(fast->auto_joy_busy, plain->auto_joy_busy) << "seed " << seed << " step " << step;
      ASSERT_EQ(fast->rdnmi, plain->rdnmi) << "seed " << seed << " step " << step;
      ASSERT_EQ(fast->in_vblank, plain->in_vblank) << "seed " << seed << " step " << step;
    }
    // Guards the test itself: without raised and missed IRQs the comparisons above would pass
    // while covering little.
    EXPECT_GT(fast->irq_raised_count, 20) << "seed " << seed << ": IRQs were raised";
    EXPECT_GT(fast->irq_missed_count, 0) << "seed " << seed << ": misses were counted";
  }
  snes_set_events_enabled(true);
}

// Long moves skip quiet lines whole: over random IRQ, HDMA, auto-joypad and
// event settings they must leave the machine as moves of under a line each
// (which never skip) do, and stop at the same IRQ.
TEST_F(ClockFixture, LongMovesMatchShortOnes) {
  uint8_t wram2[0x20000] = {};
  for (uint32_t seed = 1; seed <= 6; seed++) {
    std::mt19937 rng(seed);
    Snes *whole = new_machine(wram);
    Snes *short_moves = new_machine(wram2);
    Snes *both[2] = {whole, short_moves};
    // HDMA channel 0 writes a table in work RAM, a new byte a line, to the
    // work-RAM port's address ($2181): the last HDMA step made shows there.
    for (int n = 0; n < 0x4000; n += 2) {
      // Each entry is a line count of 1 and its data byte. Entry k holds k + 1, cut to 8 bits, so
      // the low byte of the port address reflects the entry last written.
      wram[0x1000 + n] = wram2[0x1000 + n] = 1;
      wram[0x1000 + n + 1] = wram2[0x1000 + n + 1] = static_cast<uint8_t>(n / 2 + 1);
    }
    for (Snes *s : both) {
      snes_reset(s, false);
      DmaChannel &ch = s->dma->channels[0];
      ch = DmaChannel{};  // mode 0, direct, A to B
      ch.a_bank = 0x7E;
      ch.a_adr = 0x1000;
      ch.b_adr = 0x81;
      dma_start(s->dma, 0x01, true);
      s->wram_port = 0x10000;
    }
    int lines_moved = 0;
    for (int step = 0; step < 3000; step++) {
      if (rng() % 5 == 0) {
        uint8_t h = (rng() % 3) == 0, v = rng() & 1, joy = (rng() % 3) == 0, hdma_off = rng() & 1;
        uint16_t htime = (uint16_t)(rng() % 345), vtime = (uint16_t)(rng() % 264);
        for (Snes *s : both) {
          s->hirq_enabled = h;
          s->virq_enabled = v;
          s->htime = htime;
          s->vtime = vtime;
          s->auto_joy_enabled = joy;
          s->hdma_off = hdma_off;
        }
      }
      if (rng() % 3 == 0) whole->irq_line = short_moves->irq_line = 0;
      if (rng() % 50 == 0) snes_set_events_enabled((rng() & 3) != 0);
      bool events = (rng() % 4) != 0;
      uint32_t span = rng() % 4 == 0 ? rng() % 3000 : rng() % (kMasterPerFrame + 5000);
      int32_t raised_before = whole->irq_raised_count;
      uint32_t used = snes_advance(whole, span, events);
      uint32_t done = 0;
      while (done < span) {
        // 1 to 1300 cycles, under the 1364 of a line, so this machine does not reach the skipping
        // path.
        uint32_t chunk = std::min<uint32_t>(span - done, 1 + rng() % 1300);
        int32_t raised = short_moves->irq_raised_count;
        uint32_t got = snes_advance(short_moves, chunk, events);
        done += got;
        // The raised count is compared, not got with chunk: an IRQ on the chunk's last cycle uses
        // the whole chunk, and the loop would run on past the stop.
        if (short_moves->irq_raised_count != raised) break;  // stopped at an IRQ
      }
      lines_moved += (int)(span / kMasterPerLine);
      ASSERT_EQ(used, done) << "seed " << seed << " step " << step;
      // A stop at an IRQ takes the busy count down by the whole segment it
      // ended, however long the segments were: not compared then.
      if (whole->irq_raised_count != raised_before) short_moves->auto_joy_busy = whole->auto_joy_busy;
      // Compares the raw bytes of the members from hpos to the end of Snes, so member order
      // matters: a per-machine pointer placed there would differ, and a member placed before hpos
      // is not covered.
      ASSERT_EQ(0, std::memcmp(&whole->hpos, &short_moves->hpos, sizeof(Snes) - offsetof(Snes, hpos)))
          << "seed " << seed << " step " << step << ": beam " << whole->vpos << ":" << whole->hpos << " against "
          << short_moves->vpos << ":" << short_moves->hpos;
      ASSERT_EQ(whole->rdnmi, short_moves->rdnmi) << "seed " << seed << " step " << step;
      ASSERT_EQ(whole->wram_port, short_moves->wram_port) << "seed " << seed << " step " << step;
    }
    EXPECT_GT(lines_moved, 100000) << "seed " << seed;
    EXPECT_GT(whole->irq_raised_count, 100) << "seed " << seed << ": IRQs were raised";
    EXPECT_NE(whole->wram_port, 0x10000u) << "seed " << seed << ": HDMA ran";
  }
  snes_set_events_enabled(true);
}

}  // namespace
