// The spin detector against a model of its rule written the plain way: a
// 64-slot ring of whole snapshots (registers, flags, bus-write count,
// volatile-read counts), 64 hash buckets, the lowest matching slot first.
// Long pseudo-random step sequences, with loops that repeat, counters that
// move and step counts that restart, must end at the same step in both.
#include <gtest/gtest.h>

#include <cstring>

#include "core/cpu/cpu.h"
#include "exec/bridge.h"
#include "tests/exec/exec_machine.h"

namespace {

struct ModelSnap {
  uint32_t pc24;
  uint16_t a, x, y, s, d;
  uint8_t db, pb, flags[9];
  uint64_t writes, reads, byte_reads;
  uint32_t step, repeat;
};

struct Model {
  ModelSnap snaps[64];
  uint64_t buckets[64];
  uint8_t slot_bucket[64];
};

constexpr uint64_t kK = 0x9E3779B97F4A7C15ull;

uint32_t model_bucket(const ModelSnap &s) {
  const uint8_t *f = s.flags;  // C Z V N I D X M E
  uint64_t h = (uint64_t)s.pc24 * kK;
  h = (h ^ ((uint64_t)s.a << 32 | (uint64_t)s.x << 16 | s.y)) * kK;
  h = (h ^ ((uint64_t)s.s << 32 | (uint64_t)s.d << 16 | (uint64_t)s.db << 8 | s.pb)) * kK;
  h = (h ^ ((uint64_t)f[6] << 56 | (uint64_t)f[7] << 48 | (uint64_t)f[5] << 40 | (uint64_t)f[4] << 32 |
            (uint64_t)f[3] << 24 | (uint64_t)f[2] << 16 | (uint64_t)f[1] << 8 | f[0])) *
      kK;
  h = (h ^ f[8]) * kK;
  h = (h ^ s.writes) * kK;
  h = (h ^ s.byte_reads) * kK;
  return (uint32_t)(h >> 58);
}

// True when the model ends the run at this step.
bool model_step(Model &m, const Cpu &c, uint32_t j) {
  ModelSnap n{};
  n.pc24 = (uint32_t)c.pb << 16 | c.pc;
  n.a = c.a, n.x = c.x, n.y = c.y, n.s = c.sp, n.d = c.dp, n.db = c.db, n.pb = c.pb;
  const uint8_t f[9] = {c.flag_c, c.flag_z, c.flag_v, c.flag_n, c.flag_i, c.flag_d, c.flag_x, c.flag_m, c.flag_e};
  std::memcpy(n.flags, f, 9);
  n.writes = g_interp_bus.bus_writes, n.reads = g_interp_bus.volatile_reads;
  n.byte_reads = g_interp_bus.volatile_byte_reads;
  n.step = j;
  uint32_t b = model_bucket(n);
  for (uint32_t slot = 0; slot < 64; slot++) {
    if (!(m.buckets[b] >> slot & 1)) continue;
    const ModelSnap &o = m.snaps[slot];
    if (o.step == 0 || j - o.step > 256) continue;
    if (o.pc24 != n.pc24 || o.a != n.a || o.x != n.x || o.y != n.y || o.s != n.s || o.d != n.d || o.db != n.db ||
        o.pb != n.pb || std::memcmp(o.flags, n.flags, 9) != 0 || o.writes != n.writes)
      continue;
    if (o.reads != n.reads) continue;
    if (o.repeat + 1 >= 2) return true;
    n.repeat = 1;
    break;
  }
  uint32_t slot = j % 64;
  if (m.slot_bucket[slot] != 0xFF) m.buckets[m.slot_bucket[slot]] &= ~(1ull << slot);
  m.snaps[slot] = n;
  m.slot_bucket[slot] = (uint8_t)b;
  m.buckets[b] |= 1ull << slot;
  return false;
}

// A fresh run of the detector and a fresh model beside it.
struct Beside {
  Cpu c;
  InterpRun run;
  Model m;
};
void start_beside(Beside &b) {
  std::memset(&b, 0, sizeof b);
  b.run.cpu = &b.c;
  b.run.mode = kModeSlice;
  interp_spin_reset(&b.run);
  std::memset(b.m.slot_bucket, 0xFF, sizeof b.m.slot_bucket);
}

uint32_t g_seed;
uint32_t next_random() {
  g_seed = g_seed * 1103515245u + 12345u;
  return g_seed >> 8;
}

TEST(SpinCheck, EndsAtTheSameStepAsThePlainRule) {
  exec_machine();
  struct Case {
    const char *name;
    uint32_t seed;
    uint32_t period_max;     // loop lengths drawn up to this
    uint32_t write_odds;     // one step in this many writes (0: never)
    uint32_t read_odds;      // one step in this many reads a volatile byte (0: never)
    uint32_t counter_odds;   // one loop pass in this many changes X (0: never)
  } cases[] = {
      {"quiet short loops", 1, 6, 0, 0, 0},
      {"loops that count", 2, 12, 0, 0, 3},
      {"loops with writes", 3, 20, 40, 0, 4},
      {"loops with volatile reads", 4, 30, 0, 25, 5},
      {"long loops near the ring's size", 5, 70, 300, 300, 8},
      {"everything", 6, 40, 90, 70, 2},
  };
  for (const Case &k : cases) {
    g_seed = k.seed;
    int ends = 0;
    for (int run_no = 0; run_no < 200; run_no++) {
      Beside b;
      start_beside(b);
      Cpu &c = b.c;
      InterpRun &run = b.run;
      Model &m = b.m;
      uint32_t period = 1 + next_random() % k.period_max;
      uint8_t flags[8];
      for (uint8_t &f : flags) f = next_random() & 1;
      c.pb = (uint8_t)(next_random() & 1 ? 0x7E : 0x80);
      c.a = (uint16_t)(next_random() & 3);
      bool ended = false;
      for (uint32_t step = 0; step < 3000 && !ended; step++) {
        uint32_t at = step % period;
        if (at == 0 && k.counter_odds && next_random() % k.counter_odds == 0) c.x++;
        c.pc = (uint16_t)(0x8000 + at * 2);
        c.y = (uint16_t)(at & 1);
        std::memcpy(&c.flag_c, flags, 8);
        c.flag_z = at & 1;
        bool model = model_step(m, c, run.j);
        bool real = interp_spin_check(&g_cpu, &run) != 0;
        ASSERT_EQ(real, model) << k.name << ": run " << run_no << " step " << step << " period " << period;
        ended = real;
        ends += ended;
        // What the step did: a write, or a volatile read that saw a new value,
        // restarts j, as the run loop does.
        bool wrote = k.write_odds && next_random() % k.write_odds == 0;
        bool read = k.read_odds && next_random() % k.read_odds == 0;
        if (wrote) g_interp_bus.bus_writes++;
        bool changed = false;
        if (read) {
          g_interp_bus.volatile_reads++;
          g_interp_bus.volatile_byte_reads++;
          changed = next_random() & 1;
        }
        run.j = wrote || changed ? 0 : run.j + 1;
        run.total++;
      }
    }
    if (k.counter_odds == 0 && k.write_odds == 0 && k.read_odds == 0) {
      EXPECT_GT(ends, 0) << k.name << ": a quiet loop never ended";
    }
  }
}

// A compiled call that restarts the step count leaves the counts as they were:
// the step count then goes back within a stretch, and the detector must still
// find what the plain rule finds (the slots stored before the restart stay
// candidates while the ring keeps them).
TEST(SpinCheck, StepCountRestartsWithinAStretchKeepThePlainRule) {
  exec_machine();
  struct Case {
    const char *name;
    uint32_t seed;
    uint32_t period_max;
    uint32_t restart_odds;  // one step in this many sets the step count back
    uint32_t write_odds;
  } cases[] = {
      {"short loops, restarts to 0", 11, 6, 9, 0},
      {"loops near the ring's size", 12, 70, 40, 0},
      {"restarts and writes", 13, 20, 15, 30},
  };
  for (const Case &k : cases) {
    g_seed = k.seed;
    int ends = 0;
    for (int run_no = 0; run_no < 200; run_no++) {
      Beside b;
      start_beside(b);
      Cpu &c = b.c;
      InterpRun &run = b.run;
      Model &m = b.m;
      uint32_t period = 1 + next_random() % k.period_max;
      c.pb = 0x80;
      bool ended = false;
      for (uint32_t step = 0; step < 3000 && !ended; step++) {
        uint32_t at = step % period;
        c.pc = (uint16_t)(0x8000 + at * 2);
        c.flag_z = at & 1;
        bool model = model_step(m, c, run.j);
        bool real = interp_spin_check(&g_cpu, &run) != 0;
        ASSERT_EQ(real, model) << k.name << ": run " << run_no << " step " << step << " j " << run.j;
        ended = real;
        ends += ended;
        bool wrote = k.write_odds && next_random() % k.write_odds == 0;
        if (wrote) g_interp_bus.bus_writes++;
        if (wrote) run.j = 0;
        else if (next_random() % k.restart_odds == 0) run.j = next_random() % (run.j + 1);
        else run.j++;
        run.total++;
      }
    }
    EXPECT_GT(ends, 0) << k.name << ": no loop ended";
  }
}

}  // namespace
