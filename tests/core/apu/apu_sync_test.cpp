#include "core/apu/apu_sync.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/apu/apu.h"
#include "core/snes/cpu_state.h"
#include "core/apu/dsp.h"
#include "core/apu/spc700.h"
#include "core/hash/hashes.h"
#include "core/snes/emu_lock.h"
#include "core/snes/snes.h"
#include "core/snes/snes_frame.h"

namespace {

uint64_t g_fake_ms = 0;
uint64_t fake_ms() { return g_fake_ms; }

// One machine for the whole suite, reset before every test.
class ApuSync : public testing::Test {
 protected:
  static Snes *machine() {
    static std::vector<uint8_t> wram(0x20000);
    static Snes *snes = snes_new(wram.data());
    return snes;
  }
  void SetUp() override {
    saved_ = g_snes;
    fresh();
  }
  // The machine as every test begins with it.
  void fresh() {
    g_snes = machine();
    apu_reset(g_snes->apu);
    g_snes->apu_pending = 0;
    g_cpu = CpuState{};
    g_apu_pacing = ApuPacing{};
    snes_timing_reset();
    snes_apu_pacing_forget();
    g_fake_ms = 1000;
    snes_apu_set_tick_source(fake_ms);
  }
  void TearDown() override {
    snes_apu_set_tick_source(nullptr);
    snes_apu_pacing_forget();
    g_snes = saved_;
  }
  Apu *apu() { return g_snes->apu; }
  Snes *saved_ = nullptr;
};

// The main CPU as interpreted code drives the ports: every instruction
// advances the master clock and the bridge's pending time; a port access
// first runs the bridge's APU catch-up (as the bridge's bus hooks do), then
// the bus.
struct GuestCpu {
  uint64_t bridge_pending = 0;  // master cycles since the bridge's last APU catch-up
  bool interpreted = true;

  void instruction() {
    g_cpu.master_clock += 48;
    bridge_pending += 48;
  }
  void bridge_catch_up() {
    if (!interpreted || bridge_pending == 0) return;
    emu_lock_enter();
    if (!(snes_in_frame() && snes_guest_clock_enabled() && g_snes->apu->anchored)) {
      g_snes->apu_pending += (double)bridge_pending * 17088.0 / 357368.0;
      snes_apu_catch_up();
    }
    g_apu_pacing.apu_ref_clock = g_cpu.master_clock;
    snes_apu_sync_port();
    emu_lock_leave();
    bridge_pending = 0;
  }
  // The port accesses go through the compiled-code bus routines, which
  // count the touches and take the register dispatch to the APU port path.
  uint8_t read(int port) {
    instruction();
    bridge_catch_up();
    return snes_bus_read8(&g_cpu, 0x00, (uint16_t)(0x2140 + port));
  }
  void write(int port, uint8_t v) {
    instruction();
    bridge_catch_up();
    snes_bus_write8(&g_cpu, 0x00, (uint16_t)(0x2140 + port), v);
  }
  bool wait(int port, uint8_t want, int polls = 20000) {
    for (int i = 0; i < polls; i++)
      if (read(port) == want) return true;
    return false;
  }
  // The boot ROM's upload protocol, then a jump to `entry`.
  bool upload(uint16_t dest, const std::vector<uint8_t> &data, uint16_t entry) {
    write(2, (uint8_t)dest);
    write(3, (uint8_t)(dest >> 8));
    write(1, 1);
    write(0, 0xCC);
    if (!wait(0, 0xCC)) return false;
    for (size_t i = 0; i < data.size(); i++) {
      write(1, data[i]);
      write(0, (uint8_t)i);
      if (!wait(0, (uint8_t)i)) return false;
    }
    write(2, (uint8_t)entry);
    write(3, (uint8_t)(entry >> 8));
    write(1, 0);
    write(0, (uint8_t)(data.size() + 1));
    return wait(0, (uint8_t)(data.size() + 1));
  }
};

// Answers on port 3 with $5A and echoes port 2 plus one on port 2.
const std::vector<uint8_t> kAnswerProgram = {0xE4, 0xF6, 0xBC, 0xC4, 0xF6, 0x8F, 0x5A, 0xF7, 0x2F, 0xF6};

}  // namespace

TEST_F(ApuSync, FrameGrants) {
  struct Case {
    const char *name;
    uint64_t master;
    uint64_t grant;
    double ratio;
  } cases[] = {
      {"one frame", 357368, 17088, 1.0},
      {"two frames long", 714736, 34176, 2.0},
      {"short frame", 100000, 17088, 1.0},
  };
  snes_enable_guest_clock();
  EXPECT_EQ(snes_apu_ratio(), 1.0) << "no frame yet";
  uint64_t expected_target = 0;
  ASSERT_TRUE(apu_queue_port_write(apu(), 0, 0, 0));  // anchor, so the unit runs
  for (const Case &c : cases) {
    snes_apu_frame_start();
    EXPECT_TRUE(snes_in_frame());
    g_cpu.master_clock += c.master;
    snes_apu_frame_end();
    expected_target += c.grant;
    EXPECT_EQ(g_apu_pacing.last_frame_apu_cycles, c.grant) << c.name;
    EXPECT_EQ(g_apu_pacing.apu_target, expected_target) << c.name << ": APU time continues from the previous frame end";
    EXPECT_EQ(snes_apu_ratio(), c.ratio) << c.name;
    EXPECT_EQ(apu()->total_cycles, expected_target) << c.name;
  }
}

TEST_F(ApuSync, TargetWithoutGuestClock) {
  struct Case {
    const char *name;
    uint32_t frame;
    int64_t into;  // master cycles after the frame start (negative: behind it)
    uint64_t want;
  } cases[] = {
      {"frame start", 3, 0, 3 * 17088},
      {"half a frame", 3, 357368 / 2, 3 * 17088 + 8544},
      {"past the frame counts as its last cycle", 2, 900000, 2 * 17088 + 17087},
      {"behind the frame start counts as its last cycle", 2, -10, 2 * 17088 + 17087},
  };
  for (const Case &c : cases) {
    g_apu_pacing.frame_start_clock = 1000000;
    g_cpu.master_clock = (uint64_t)(1000000 + c.into);
    g_frame = c.frame;
    EXPECT_EQ(snes_apu_target(), c.want) << c.name;
  }
}

TEST_F(ApuSync, TouchFactorFromTheEnvironment) {
  struct Case {
    const char *value;
    double pending;  // after one touch of 7 accesses
  } cases[] = {{nullptr, 512}, {"512", 1024}, {"0", 512}, {"-5", 512}, {"", 512}};
  for (const Case &c : cases) {
    if (c.value) setenv("TOLVANE_APU_TOUCH_CYCLES", c.value, 1);
    else unsetenv("TOLVANE_APU_TOUCH_CYCLES");
    snes_apu_pacing_forget();
    g_snes->apu_pending = 0;
    g_apu_touch += 7 * 256;
    snes_apu_touch();
    EXPECT_DOUBLE_EQ(g_snes->apu_pending, c.pending) << (c.value ? c.value : "unset");
  }
  unsetenv("TOLVANE_APU_TOUCH_CYCLES");
}

TEST_F(ApuSync, StallRescueWhileNobodyDrainsTheRing) {
  snes_apu_touch();  // first sight of the ring
  g_fake_ms += 1000;
  g_snes->apu_pending = 0;
  snes_apu_touch();
  EXPECT_DOUBLE_EQ(g_snes->apu_pending, 32 * 1024.0) << "at most 32 ms of rescue per touch";
  g_fake_ms += 5;
  snes_apu_touch();
  EXPECT_DOUBLE_EQ(g_snes->apu_pending, 32 * 1024.0 + 5 * 1024.0);

  // A consumer that drained the ring within 250 ms is not stalled.
  apu()->dsp->ring_read += 10;
  apu()->dsp->ring_write += 10;
  g_snes->apu_pending = 0;
  g_fake_ms += 10;
  snes_apu_touch();
  g_fake_ms += 100;
  snes_apu_touch();
  EXPECT_DOUBLE_EQ(g_snes->apu_pending, 0);
  g_fake_ms += 300;
  snes_apu_touch();
  EXPECT_DOUBLE_EQ(g_snes->apu_pending, 32 * 1024.0) << "stalled again 250 ms after the last drain";
}

TEST_F(ApuSync, CatchUpRunsAtMostTenThousand) {
  struct Case {
    double pending;
    uint64_t ran;
    double left;
  } cases[] = {{25000, 10000, 15000}, {123.75, 123, 0.75}, {0, 0, 0}, {-4, 0, 0}, {NAN, 0, 0}};
  for (const Case &c : cases) {
    apu_reset(apu());
    g_snes->apu_pending = c.pending;
    snes_apu_catch_up();
    EXPECT_EQ(apu()->total_cycles, c.ran) << c.pending;
    EXPECT_DOUBLE_EQ(g_snes->apu_pending, c.left) << c.pending;
  }
}

namespace {
int g_unlocks = 0;
void count_lock(void *) {}
void count_unlock(void *) { g_unlocks++; }
}  // namespace

TEST_F(ApuSync, LongCatchUpLeavesTheLockBetweenSlices) {
  ASSERT_TRUE(apu_queue_port_write(apu(), 0, 0, 0));
  emu_lock_install(count_lock, count_unlock, nullptr);
  g_unlocks = 0;
  emu_lock_enter();
  EXPECT_TRUE(snes_apu_run_to(3 * 17088 + 5));
  int released = g_unlocks;
  EXPECT_FALSE(snes_apu_run_to(uint64_t(1) << 40)) << "the budget of 2^20 cycles runs out";
  emu_lock_leave();
  emu_lock_install(nullptr, nullptr, nullptr);
  EXPECT_EQ(released, 3);
  EXPECT_EQ(apu()->total_cycles, 3 * 17088 + 5 + (1u << 20));
}

TEST_F(ApuSync, PortSyncReportsATimeout) {
  snes_enable_guest_clock();
  snes_apu_frame_start();
  ASSERT_TRUE(apu_queue_port_write(apu(), 0, 0, snes_apu_target()));
  g_cpu.master_clock += uint64_t(357368) * 100;  // a hundred frames behind
  testing::internal::CaptureStderr();
  emu_lock_enter();
  snes_apu_sync_port();
  emu_lock_leave();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[apu] CPU-port guest-clock sync timed out\n");
}

TEST_F(ApuSync, BootHandshakeOutsideFramesThroughTouchGrants) {
  GuestCpu cpu;
  cpu.interpreted = false;
  ASSERT_TRUE(cpu.wait(0, 0xAA));
  EXPECT_TRUE(cpu.wait(1, 0xBB));
  ASSERT_TRUE(cpu.upload(0x0300, kAnswerProgram, 0x0300));
  ASSERT_TRUE(cpu.wait(3, 0x5A));
  cpu.write(2, 0x41);
  EXPECT_TRUE(cpu.wait(2, 0x42));
}

TEST_F(ApuSync, BootHandshakeFromInterpretedCodeInFrames) {
  // Inside a frame the CPU reads the ports long before it writes one: the
  // unit is not anchored yet, and only the bridge's catch-up moves it.
  snes_enable_guest_clock();
  snes_apu_frame_start();
  GuestCpu cpu;
  ASSERT_TRUE(cpu.wait(0, 0xAA));
  EXPECT_TRUE(cpu.wait(1, 0xBB));
  EXPECT_EQ(apu()->anchored, 0);
  ASSERT_TRUE(cpu.upload(0x0300, kAnswerProgram, 0x0300));
  EXPECT_EQ(apu()->anchored, 1) << "the first write anchors the unit to guest time";
  ASSERT_TRUE(cpu.wait(3, 0x5A));

  // Frame boundaries keep the anchored unit running on guest time.
  snes_apu_frame_end();
  snes_apu_frame_start();
  cpu.write(2, 0x41);
  EXPECT_TRUE(cpu.wait(2, 0x42));
  snes_apu_frame_end();
  EXPECT_EQ(apu()->total_cycles, apu()->anchor_apu + (g_apu_pacing.apu_target - apu()->anchor_guest))
      << "the frame end brings the unit to the frame's APU target";
}

TEST_F(ApuSync, CompiledCodeAloneCannotWakeAnUnanchoredUnit) {
  // Compiled code reaches a port read only through the port sync; in a frame
  // that runs toward the anchor, and before the first write there is none.
  snes_enable_guest_clock();
  snes_apu_frame_start();
  GuestCpu cpu;
  cpu.interpreted = false;
  EXPECT_FALSE(cpu.wait(0, 0xAA, 500));
  EXPECT_EQ(apu()->total_cycles, 0u);
}

namespace {

// Everything of the unit the CPU side or a stored state can see.
struct UnitView {
  uint64_t total_cycles;
  uint32_t cycle_count;
  uint32_t ram_crc;
  uint16_t spc_pc;
  uint8_t out_ports[4];
  uint32_t ring_write;
  double pending;
  uint64_t owed;
  bool operator==(const UnitView &) const = default;
};

UnitView view_of(const Snes *snes) {
  const Apu *apu = snes->apu;
  UnitView v{};
  v.total_cycles = apu->total_cycles;
  v.cycle_count = apu->cycle_count;
  v.ram_crc = crc32(apu->ram, sizeof apu->ram);
  v.spc_pc = apu->spc->pc;
  std::memcpy(v.out_ports, apu->out_ports, 4);
  v.ring_write = dsp_get_write_index(apu->dsp);
  v.pending = snes->apu_pending;
  v.owed = apu->owed;
  return v;
}

}  // namespace

TEST_F(ApuSync, GrantsLeftOwedRunBeforeTheUnitIsLookedAt) {
  // The bridge's catch-ups in a frame before the first port write, made
  // either at once or left owed, then one of the unit's entry points: the
  // unit must be where the catch-ups run at once put it. The grants are
  // uneven, one passes the 10000-cycle bound of a single catch-up.
  const uint64_t grants[] = {37, 48, 1000, 5, 12000, 250000, 48, 900, 3};
  struct Case {
    const char *name;
    void (*look)();
  } cases[] = {
      {"port read", [] { (void)snes_bus_read8(&g_cpu, 0x00, 0x2140); }},
      {"word port read", [] { (void)snes_bus_read16(&g_cpu, 0x00, 0x2140); }},
      {"port write", [] { snes_bus_write8(&g_cpu, 0x00, 0x2141, 0x5A); }},
      {"frame end", [] { snes_apu_frame_end(); }},
      {"catch-up outside the bridge", [] { snes_apu_catch_up(); }},
      {"port queue copy", [] {
         ApuPortQueueSnapshot q;
         apu_save_port_queue(g_snes->apu, &q);
       }},
  };
  for (const Case &k : cases) {
    UnitView seen[2];
    for (int owed = 0; owed < 2; owed++) {
      fresh();
      snes_enable_guest_clock();
      snes_apu_frame_start();
      for (uint64_t m : grants) {
        g_cpu.master_clock += m;
        if (owed) {
          ASSERT_TRUE(snes_apu_interp_defer(m, g_cpu.master_clock, false)) << k.name;
        } else {
          emu_lock_enter();
          snes_apu_interp_catch_up(m, g_cpu.master_clock, false);
          emu_lock_leave();
        }
      }
      if (owed) {
        EXPECT_GT(apu()->owed, 0u) << k.name << ": the grants were left owed";
      }
      k.look();
      seen[owed] = view_of(g_snes);
      EXPECT_EQ(seen[owed].owed, 0u) << k.name << ": owed cycles left after the look";
    }
    EXPECT_TRUE(seen[0] == seen[1]) << k.name << ": cycles " << seen[0].total_cycles << " against "
                                    << seen[1].total_cycles << ", pending " << seen[0].pending << " against "
                                    << seen[1].pending;
    EXPECT_GT(seen[0].total_cycles, 10000u) << k.name;
  }

  // Where the catch-up must run (outside a frame, an anchored unit, an SA-1
  // cartridge), nothing is left owed and nothing changes.
  fresh();
  snes_enable_guest_clock();
  EXPECT_FALSE(snes_apu_interp_defer(100, 100, false)) << "outside a frame";
  snes_apu_frame_start();
  EXPECT_FALSE(snes_apu_interp_defer(100, 100, true)) << "SA-1 cartridge";
  snes_bus_write8(&g_cpu, 0x00, 0x2140, 1);
  ASSERT_EQ(apu()->anchored, 1);
  EXPECT_FALSE(snes_apu_interp_defer(100, 100, false)) << "anchored unit";
  EXPECT_EQ(apu()->owed, 0u);
  EXPECT_EQ(g_snes->apu_pending, 0.0);
}
