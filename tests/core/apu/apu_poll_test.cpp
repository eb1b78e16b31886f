#include "core/apu/apu_poll.h"

#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/apu/dsp.h"
#include "core/apu/spc700.h"
#include "core/snes/diag_hooks.h"
#include "tests/core/apu/apu_ptr.h"

namespace {


// Every statistics event the unit reports, in order: the order of the port
// reads against the samples is part of what a replay must keep.
// The SPC700's port writes carry the cycle they happen in (a write is
// never replayed, so the unit's clock is exact there).
std::string *g_log;
const Apu *g_clock;
void log_event(char kind, int a, int b) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%c%d:%d ", kind, a, b);
  *g_log += buf;
}
void on_spc_read(int port, uint8_t v) { log_event('r', port, v); }
void on_spc_write(int port, uint8_t v) {
  log_event('w', port, v);
  if (g_clock) *g_log += "@" + std::to_string(g_clock->total_cycles) + " ";
}
void on_delivered(int port, uint8_t v) { log_event('d', port, v); }
void on_sample(int16_t l, int16_t r, bool, uint32_t) { log_event('s', l, r); }
// Like the audio statistics: a read of the value last read is no event
// until the next delivery to the port, and the core is told to skip it.
void on_spc_read_once(int port, uint8_t v) {
  g_diag_hooks.spc_read_quiet |= (uint8_t)(1u << port);
  g_diag_hooks.spc_read_value[port] = v;
  log_event('r', port, v);
}
void on_delivered_once(int port, uint8_t v) {
  g_diag_hooks.spc_read_quiet &= (uint8_t)~(1u << port);
  log_event('d', port, v);
}

struct HookScope {
  DiagHooks saved = g_diag_hooks;
  explicit HookScope(std::string *log, bool once = false) {
    g_log = log;
    g_diag_hooks.spc_port_read = once ? on_spc_read_once : on_spc_read;
    g_diag_hooks.spc_port_write = on_spc_write;
    g_diag_hooks.port_delivered = once ? on_delivered_once : on_delivered;
    g_diag_hooks.sample = on_sample;
    g_diag_hooks.spc_read_quiet = 0;
  }
  ~HookScope() { g_diag_hooks = saved; }
};

std::vector<uint8_t> save_state(Apu *apu) {
  std::vector<uint8_t> buf(kApuStateSize + kDspStateSize + kSpcStateSize);
  MemStateStream s;
  mem_state_stream_init_save(&s, buf.data(), buf.size());
  apu_serialize(apu, &s.base);
  return buf;
}

uint64_t fnv(const std::vector<uint8_t> &bytes, uint64_t h = 1469598103934665603ull) {
  for (uint8_t b : bytes) h = (h ^ b) * 1099511628211ull;
  return h;
}

// A noise voice keyed on with echo writes on, the echo buffer at page
// `esa` and one 4-byte frame (EDL 0): the buffer is written with zeros
// until the voice sounds, then with its noise.
std::vector<uint8_t> echo_on(uint8_t esa) {
  std::vector<uint8_t> code;
  const uint8_t regs[][2] = {{0x6D, esa}, {0x7D, 0x00}, {0x00, 0x7F}, {0x01, 0x7F}, {0x05, 0x00}, {0x07, 0x7F},
                             {0x3D, 0x01}, {0x4D, 0x01}, {0x0C, 0x7F}, {0x1C, 0x7F}, {0x6C, 0x1F}, {0x4C, 0x01}};
  for (const auto &r : regs) code.insert(code.end(), {0x8F, r[0], 0xF2, 0x8F, r[1], 0xF3});
  return code;
}
// Four NOPs the silent echo frame rewrites with the same zeros, then
// - mov a,$f4 : beq - and mov $f5,a : bra -.
const std::vector<uint8_t> kNopLoop = {0x00, 0x00, 0x00, 0x00, 0xE4, 0xF4, 0xF0, 0xF8, 0xC4, 0xF5, 0x2F, 0xF4};

struct Case {
  const char *name;
  std::vector<uint8_t> prelude;  // run once at $0200, then falls into the program
  std::vector<uint8_t> program;  // at $0300, looping for ever
  bool boot_rom;                 // start in the boot ROM instead (prelude and program unused)
  int replays;                   // 1: the replay must be used, 0: it must not, -1: either
};

// Runs a case with the replay on or off under one random schedule of runs
// of every length, port writes through the queue and directly, single
// cycles, catch-ups to a guest time and state reloads. Returns the log of
// events and the state digest after every run.
struct Outcome {
  std::string events;
  std::vector<uint64_t> digests;
  uint64_t replayed = 0;
};

// `once`: repeated port reads are skipped as the audio statistics skip them.
Outcome run_case(const Case &c, bool skip, uint32_t seed, bool once) {
  Outcome out;
  HookScope hooks(&out.events, once);
  g_apu_poll_skip = skip;
  ApuPtr apu(apu_new());
  Apu *m = apu.get();
  apu_reset(m);
  g_clock = m;
  if (!c.boot_rom) {
    std::vector<uint8_t> code = {0x8F, 0x00, 0xF1};  // boot ROM off
    code.insert(code.end(), c.prelude.begin(), c.prelude.end());
    code.push_back(0x5F);  // JMP $0300
    code.push_back(0x00);
    code.push_back(0x03);
    std::memcpy(m->ram + 0x200, code.data(), code.size());
    std::memcpy(m->ram + 0x300, c.program.data(), c.program.size());
    m->spc->pc = 0x200;
    m->op_cycles_left = 0;
  }
  std::mt19937 rng(seed);
  uint64_t guest = 0;
  const uint8_t values[] = {0x00, 0x01, 0x80, 0xCC, 0x5A, 0xFF};
  for (int r = 0; r < 1500; r++) {
    int what = (int)(rng() % 100);
    if (what < 12) {
      guest = m->total_cycles + rng() % 400;
      apu_queue_port_write(m, (uint8_t)(rng() & 3), values[rng() % 6], guest);
    } else if (what < 15) {
      apu_set_port_direct(m, (uint8_t)(rng() & 3), values[rng() % 6]);
    } else if (what < 17) {
      apu_cycle(m);
    } else if (what < 19) {
      apu_run_to(m, guest + rng() % 600, 1u << 20);
    } else if (what < 20) {
      std::vector<uint8_t> st = save_state(m);
      MemStateStream s;
      mem_state_stream_init_load(&s, st.data(), st.size());
      apu_serialize(m, &s.base);
    }
    // Mostly the short runs of the interpreter's catch-ups, sometimes long ones.
    uint64_t n = rng() % 8 == 0 ? 1 + rng() % 3000 : 1 + rng() % 14;
    apu_run_cycles(m, n);
    // The whole state now and then, the registers, ports and timers after every run.
    uint64_t h = 1469598103934665603ull;
    if (r % 16 == 0) h = fnv(save_state(m));
    std::vector<uint8_t> regs(spc_regs(m->spc), spc_regs(m->spc) + kSpcRegsSize);
    regs.insert(regs.end(), m->in_ports, m->in_ports + 4);
    regs.insert(regs.end(), m->out_ports, m->out_ports + 4);
    for (const ApuTimer &t : m->timers) regs.insert(regs.end(), {t.divider, t.counter, t.target, t.output, t.enabled});
    h = fnv(regs, h);
    h = (h ^ m->dsp->ring_write) * 1099511628211ull;
    h = (h ^ m->total_cycles) * 1099511628211ull;
    h = (h ^ m->queue_read) * 1099511628211ull;
    h = (h ^ m->op_cycles_left) * 1099511628211ull;
    out.digests.push_back(h);
  }
  out.replayed = m->poll.replayed;
  g_apu_poll_skip = true;
  g_clock = nullptr;
  return out;
}

}  // namespace

const Case kReplayCases[] = {
    {"boot ROM waits for $CC and takes the upload", {}, {}, true, true},
    {"timer 0 output wait",
     {0x8F, 0x03, 0xFA, 0x8F, 0x01, 0xF1},  // target 3, timer 0 on
     {0xE4, 0xFD, 0xF0, 0xFC,               // - mov a,$fd : beq -
      0xC4, 0xF5, 0x2F, 0xF8},              //   mov $f5,a : bra -
     false, true},
    {"timer 2 and timer 1 read together",
     {0x8F, 0x09, 0xFC, 0x8F, 0x02, 0xFB, 0x8F, 0x06, 0xF1},
     {0xE4, 0xFE, 0x04, 0xFF, 0xF0, 0xFA,   // - mov a,$fe : or a,$ff : beq -
      0xC4, 0xF6, 0x2F, 0xF6},
     false, true},
    {"port equality with a counter",
     {0x8D, 0x00},
     {0x7E, 0xF4, 0xD0, 0xFC,               // - cmp y,$f4 : bne -
      0xFC, 0xCB, 0xF4, 0x2F, 0xF7},        //   inc y : mov $f4,y : bra -
     false, true},
    {"CBNE on a port",
     {0xE8, 0x5A},
     {0x2E, 0xF6, 0xFD,                     // - cbne $f6,-
      0x8F, 0x11, 0xF7, 0xE4, 0xF5, 0x2F, 0xF6},
     false, true},
    {"BBC and BBS on port bits",
     {},
     {0x13, 0xF4, 0xFD,                     // - bbc $f4.0,-
      0xE3, 0xF5, 0xFD,                     // - bbs $f5.7,-
      0x8F, 0x22, 0xF6, 0x2F, 0xF6},
     false, true},
    {"MOVW and CMPW over port pairs",
     {},
     {0xBA, 0xF4, 0x5A, 0xF6, 0xD0, 0xFA,   // - movw ya,$f4 : cmpw ya,$f6 : bne -
      0xDA, 0xF4, 0x2F, 0xF6},
     false, true},
    {"CMP dp,dp and immediates in the body",
     {},
     {0xE8, 0x07, 0x28, 0x0F, 0x69, 0xF5, 0xF4, 0xD0, 0xF7,  // - mov a,#7 : and a,#$f : cmp $f4,$f5 : bne -
      0xC4, 0xF7, 0x2F, 0xF1},
     false, true},
    {"echo writes land on the loop: never replayed", echo_on(0x03), kNopLoop, false, false},
    {"echo writes elsewhere: replayed", echo_on(0x80), kNopLoop, false, true},
    {"a timer read into A while the branch tests a port",
     {0x8F, 0x03, 0xFC, 0x8F, 0x04, 0xF1, 0x8D, 0x00},
     {0xE4, 0xFF, 0x7E, 0xF4, 0xF0, 0xFA,   // - mov a,$ff : cmp y,$f4 : beq -
      0xC4, 0xF6, 0x2F, 0xF6},
     false, true},
    {"a fast timer read into A by a long body",
     {0x8F, 0x02, 0xFC, 0x8F, 0x04, 0xF1, 0x8D, 0x77},
     {0xE4, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // - mov a,$ff : nop x6
      0x7E, 0xF4, 0xD0, 0xF4},                         //   cmp y,$f4 : bne -
     false, -1},
    {"a body that changes A every iteration is never steady",
     {0x8D, 0x01},
     {0x48, 0xFF, 0x7E, 0xF4, 0xD0, 0xFA,   // - eor a,#$ff : cmp y,$f4 : bne -
      0xC4, 0xF5, 0x2F, 0xF6},
     false, false},
    {"a body that writes is not a polling loop",
     {},
     {0xE4, 0xF4, 0xC4, 0xF6, 0xF0, 0xFA,   // - mov a,$f4 : mov $f6,a : beq -
      0x2F, 0xF8},
     false, false},
};

// One case per test, so that ctest runs the cases side by side.
class ApuPollReplay : public ::testing::TestWithParam<int> {};

TEST_P(ApuPollReplay, ReplayedLoopsMatchTheRunOnes) {
  const Case &c = kReplayCases[GetParam()];
  for (uint32_t run : {1u, 2u, 3u, 11u, 12u, 13u}) {
    const uint32_t seed = run % 10;
    const bool once = run > 10;
    const std::string what = std::string(c.name) + ", seed " + std::to_string(seed) + (once ? ", reads reported once" : "");
    Outcome fast = run_case(c, true, seed, once);
    Outcome plain = run_case(c, false, seed, once);
    EXPECT_EQ(plain.replayed, 0u) << c.name;
    if (c.replays == 1) {
      EXPECT_GT(fast.replayed, 1000u) << what << ": the replay was not used";
    } else if (c.replays == 0) {
      EXPECT_EQ(fast.replayed, 0u) << what;
    }
    ASSERT_EQ(fast.digests.size(), plain.digests.size());
    size_t first = 0;
    while (first < fast.digests.size() && fast.digests[first] == plain.digests[first]) first++;
    EXPECT_EQ(first, fast.digests.size()) << what << ": the state differs after run " << first;
    if (fast.events != plain.events) {
      size_t at = 0;
      while (at < fast.events.size() && at < plain.events.size() && fast.events[at] == plain.events[at]) at++;
      size_t from = at > 40 ? at - 40 : 0;
      ADD_FAILURE() << what << ": the statistics differ at byte " << at << "\n  replayed: ..."
                    << fast.events.substr(from, 100) << "\n  run:      ..." << plain.events.substr(from, 100);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ApuPollReplay, ::testing::Range(0, (int)std::size(kReplayCases)));

// The timer bound: a loop waiting on a timer output leaves it in the very
// cycle the instruction-by-instruction run does, for every phase of the
// divider and counter the wait can start in (each exit is timed by the port
// write that follows it).
TEST(ApuPoll, TimerWaitEndsOnTheSameCycle) {
  struct Case {
    int timer;
    uint8_t target;
    bool replays;  // whether steps come far enough apart for a replay
  } cases[] = {{0, 1, true}, {0, 2, true}, {1, 0, true}, {2, 1, false}, {2, 3, true}, {2, 0, true}};
  for (const Case &c : cases) {
    const uint8_t addr = (uint8_t)(0xFD + c.timer);
    const uint8_t prog[] = {
        0x8F, 0x00, 0xF1,                          // boot ROM off
        0x8F, c.target, (uint8_t)(0xFA + c.timer),
        0x8F, (uint8_t)(1u << c.timer), 0xF1,      // the timer on
        0xE4, addr, 0xF0, 0xFC,                    // - mov a,timer : beq -
        0xC4, 0xF4, 0x2F, 0xF8,                    //   mov $f4,a : bra -
    };
    for (int offset = 0; offset < 48; offset++) {
      std::string log[2];
      uint64_t replayed = 0;
      for (int skip = 0; skip < 2; skip++) {
        HookScope hooks(&log[skip]);
        g_apu_poll_skip = skip != 0;
        ApuPtr apu(apu_new());
        Apu *m = apu.get();
        apu_reset(m);
        g_clock = m;
        std::memcpy(m->ram + 0x200, prog, sizeof prog);
        m->spc->pc = 0x200;
        m->op_cycles_left = 0;
        apu_run_cycles(m, (uint64_t)offset + 1);
        while (m->total_cycles < 60000) apu_run_cycles(m, 1 + (m->total_cycles * 7) % 900);
        replayed = m->poll.replayed;
        g_clock = nullptr;
      }
      g_apu_poll_skip = true;
      if (c.replays) {
        EXPECT_GT(replayed, 100u) << "timer " << c.timer << " target " << (int)c.target << " offset " << offset;
      }
      EXPECT_EQ(log[0], log[1]) << "timer " << c.timer << " target " << (int)c.target << " offset " << offset;
    }
  }
}
