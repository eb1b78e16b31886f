/*
 * Advances the audio unit in its own cycle count and feeds it CPU port writes stamped with the
 * cycle at which they are due. apu_queue_port_write turns guest time into such a stamp, and the
 * run loops move due entries into in_ports before the next instruction starts. apu_cycle steps one
 * cycle, while run_chunks jumps between events and leaves the timers behind in timer_lag. Cycles
 * granted but not yet run sit in owed, so entry points such as reset, port access and saving
 * settle them before touching state.
 */
#include "core/apu/apu.h"

#include <bit>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "core/apu/apu_poll.h"
#include "core/apu/apu_run.h"
#include "core/apu/dsp.h"
#include "core/apu/spc700.h"
#include "core/snes/diag_hooks.h"

// The first state block is the run of fields from ram to the second reserved
// run, which lies in memory exactly as it is stored.
static_assert(std::endian::native == std::endian::little, "state blocks are stored little-endian");
static_assert(offsetof(Apu, rom_readable) - offsetof(Apu, ram) == 65536);
static_assert(offsetof(Apu, cycle_count) - offsetof(Apu, ram) == 65540);
static_assert(offsetof(Apu, in_ports) - offsetof(Apu, ram) == 65544);
static_assert(offsetof(Apu, ram_regs) - offsetof(Apu, ram) == 65548);
static_assert(offsetof(Apu, out_ports) - offsetof(Apu, ram) == 65550);
static_assert(offsetof(Apu, timers) - offsetof(Apu, ram) == 65554);
static_assert(sizeof(ApuTimer) == 5);
// Three 5-byte timers follow out_ports: 65554 + 15 = 65569. A field added or resized inside the
// block trips one of these checks instead of silently shifting stored states.
static_assert(offsetof(Apu, op_cycles_left) - offsetof(Apu, ram) == 65569);
static_assert(offsetof(Apu, reserved1) + sizeof(Apu::reserved1) - offsetof(Apu, ram) == kApuStateSize);

// The run-ahead host block embeds the snapshot as 1024 16-byte entries and 56 bytes of indices.
static_assert(sizeof(ApuPortWrite) == 16 && sizeof(ApuPortQueueSnapshot) == 16440);

// The zeroed record is not yet in its starting state: op_cycles_left is 0 and rom_readable is 0
// until apu_reset sets them.
Apu *apu_new() {
  Apu *apu = static_cast<Apu *>(std::calloc(1, sizeof(Apu)));
  if (!apu) std::abort();
  apu->spc = spc_new(apu);
  apu->dsp = dsp_new(apu->ram);
  return apu;
}

void apu_settle_owed(Apu *apu) {
  const uint64_t n = apu->owed;
  // Cleared before the run, so a settle reached while these cycles execute finds no debt and
  // cannot run them twice.
  apu->owed = 0;
  // The grants were the catch-up's, which runs with the producer context set.
  const uint8_t context = g_diag_hooks.producer;
  stats_set_context(1);
  apu_run_cycles_quick(apu, n);
  stats_set_context(context);
}

void apu_reset(Apu *apu) {
  // Pays the debt on the old state; left standing, those cycles would later run on the freshly
  // reset unit.
  apu_settle(apu);
  apu->rom_readable = 1;
  spc_reset(apu->spc);
  dsp_reset(apu->dsp);
  std::memset(apu->ram, 0, sizeof apu->ram);
  apu->dsp_addr = 0;
  apu->cycle_count = 0;
  std::memset(apu->in_ports, 0, sizeof apu->in_ports);
  std::memset(apu->ram_regs, 0, sizeof apu->ram_regs);
  std::memset(apu->out_ports, 0, sizeof apu->out_ports);
  std::memset(apu->timers, 0, sizeof apu->timers);
  apu->op_cycles_left = 7;  // the SPC700 starts 7 cycles after reset
  apu->queue_read = apu->queue_write = 0;
  apu->total_cycles = 0;
  apu->anchor_guest = apu->anchor_apu = apu->last_guest = apu->last_queued = 0;
  apu->anchored = 0;
  apu->timer_lag = 0;
  // The epoch and step counts move on rather than return to zero, so a value remembered from
  // before the reset no longer matches.
  apu->port_epoch++;
  for (uint32_t &steps : apu->timer_steps) steps++;
  apu_poll_forget(apu);
}

// Applies ticks that have already been divided down. With target 3 and counter 1, five ticks go 2,
// 0, 1, 2, 0 and add two output steps. The match is on equality, so a counter already above its
// target must wrap round before it hits. The output is 4 bits wide and goes from 15 to 0.
void apu_timer_ticks(ApuTimer &t, uint32_t &steps, uint32_t ticks) {
  for (; ticks > 0; ticks--) {
    t.counter++;
    if (t.counter == t.target) {
      t.counter = 0;
      t.output = (t.output + 1) & 15;
      steps++;
    }
  }
}

// Must run before a timer's output, target or enable bit is used, because timer_lag holds cycles
// that passed under the old settings.
[[gnu::always_inline]] static inline void timers_catch_up(Apu *apu) {
  if (apu->timer_lag) apu_timers_settle(apu);
}

void apu_timers_catch_up(Apu *apu) { timers_catch_up(apu); }

uint8_t apu_read_io(Apu *apu, uint16_t a) {
  if (apu->flat_memory) return apu->ram[a];
  switch (a) {
    case 0xF2: return apu->dsp_addr;
    case 0xF3: return dsp_read(apu->dsp, apu->dsp_addr & 0x7F);  // $80-$FF mirror $00-$7F
    case 0xF4: case 0xF5: case 0xF6: case 0xF7: {
      uint8_t v = apu->in_ports[a - 0xF4];
      stats_spc_port_read((uint8_t)(a - 0xF4), v);
      return v;
    }
    case 0xF8: case 0xF9: return apu->ram_regs[a - 0xF8];
    case 0xFD: case 0xFE: case 0xFF: {
      timers_catch_up(apu);
      ApuTimer &t = apu->timers[a - 0xFD];
      uint8_t v = t.output;
      t.output = 0;  // reading the output counter clears it
      return v;
    }
    default: return 0;  // $F0, $F1, $FA-$FC are write-only
  }
}

// Register writes take effect here in full; with flat_memory set they have none. For $F1, a value
// of 0x91 turns timer 0 on, timers 1 and 2 off, clears input ports 0 and 1 and makes the ROM
// readable.
void apu_write_io(Apu *apu, uint16_t a, uint8_t v) {
  if (apu->flat_memory) return;
  switch (a) {
    case 0xF1:
      timers_catch_up(apu);
      apu->port_epoch++;
      for (uint32_t &steps : apu->timer_steps) steps++;
      for (int t = 0; t < 3; t++) {
        uint8_t on = (v >> t) & 1;
        // Only a change from off to on restarts the timer; writing 1 to a running timer keeps its
        // count and output.
        if (!apu->timers[t].enabled && on) {
          apu->timers[t].counter = 0;
          apu->timers[t].output = 0;
        }
        apu->timers[t].enabled = on;
      }
      if (v & 0x10) apu->in_ports[0] = apu->in_ports[1] = 0;
      if (v & 0x20) apu->in_ports[2] = apu->in_ports[3] = 0;
      apu->rom_readable = (v >> 7) & 1;
      break;
    case 0xF2: apu->dsp_addr = v; break;
    case 0xF3:
      // Unlike reads, which mirror, writes with an address of $80 or more are dropped.
      if (apu->dsp_addr < 0x80) dsp_write(apu->dsp, apu->dsp_addr, v);
      break;
    case 0xF4: case 0xF5: case 0xF6: case 0xF7:
      stats_spc_port_write((uint8_t)(a - 0xF4), v);
      apu->out_ports[a - 0xF4] = v;
      break;
    case 0xF8: case 0xF9: apu->ram_regs[a - 0xF8] = v; break;
    case 0xFA: case 0xFB: case 0xFC:
      timers_catch_up(apu);
      apu->timers[a - 0xFA].target = v;
      apu->timer_steps[a - 0xFA]++;
      break;
    default: break;
  }
}

// Stops at the first entry still in the future, which is enough because queued times never
// decrease. The indices run freely and are masked only on access, so equal indices mean empty.
static inline void deliver_due(Apu *apu) {
  while (apu->queue_read != apu->queue_write) {
    const ApuPortWrite &e = apu->port_queue[apu->queue_read & (kApuQueueSize - 1)];
    if (e.time > apu->total_cycles) break;
    apu->in_ports[e.port & 3] = e.value;
    apu->port_epoch++;
    stats_port_delivered(e.port & 3, e.value);
    apu->queue_read++;
  }
}

// Port writes are delivered before the opcode, so an instruction starting in this cycle sees them.
// The instruction acts as a whole in its first cycle, and the rest of its length is just counted
// down.
void apu_cycle(Apu *apu) {
  apu_settle(apu);
  timers_catch_up(apu);
  deliver_due(apu);
  if (apu->op_cycles_left == 0) {
    apu_poll_stop(apu);  // an instruction the polling-loop watch does not see
    apu->op_cycles_left = spc_run_opcode(apu->spc);
  }
  apu->op_cycles_left--;
  if ((apu->cycle_count & 31) == 0) dsp_cycle(apu->dsp);
  for (int i = 0; i < 3; i++) {
    ApuTimer &t = apu->timers[i];
    // The divider keeps running while the timer is disabled, so enabling one does not restart its
    // phase. Reloading and then decrementing in the same cycle makes the period exactly
    // kApuTimerDivider[i] cycles.
    if (t.divider == 0) {
      t.divider = (uint8_t)kApuTimerDivider[i];
      if (t.enabled && ++t.counter == t.target) {
        t.counter = 0;
        t.output = (t.output + 1) & 15;
        apu->timer_steps[i]++;
      }
    }
    t.divider--;
  }
  apu->total_cycles++;
  apu->cycle_count++;
}

// Time of the oldest queued write, or never when the queue is empty. Nothing
// the SPC700 or the S-DSP does adds to the queue, so within one run it only
// changes when a write is delivered.
static inline uint64_t next_write_time(const Apu *apu) {
  if (apu->queue_read == apu->queue_write) return UINT64_MAX;
  return apu->port_queue[apu->queue_read & (kApuQueueSize - 1)].time;
}

// The chunked run itself, once a replay in progress was checked.
[[gnu::noinline]] static void run_chunks(Apu *apu, uint64_t n) {
  uint64_t next_write = next_write_time(apu);
  ApuPoll &poll = apu->poll;
  while (n > 0) {
    if (next_write <= apu->total_cycles) {
      deliver_due(apu);
      next_write = next_write_time(apu);
    }
    if (apu->op_cycles_left == 0) {
      if (poll.arrived | poll.steady) {
        uint64_t skipped = apu_poll_boundary(apu, n, next_write);
        if (skipped) {
          // Skipped cycles count against the run, and the restart checks for due port writes
          // before an instruction executes.
          n -= skipped;
          continue;
        }
      }
      if (apu->op_cycles_left == 0) {
        Spc *spc = apu->spc;
        uint16_t at = spc->pc;
        apu->op_cycles_left = spc_run_opcode(spc);
        // A program counter that did not advance marks a jump back, the possible end of a polling
        // loop; while recording, each instruction executed here is reported.
        if (spc->pc <= at || poll.recording) apu_poll_after(apu, at);
      }
    }
    uint32_t phase = apu->cycle_count & 31;
    if (phase == 0) dsp_cycle(apu->dsp);
    uint64_t k = 32 - phase;
    if (apu->op_cycles_left < k) k = apu->op_cycles_left;
    if (n < k) k = n;
    // Due writes were delivered at the top of the loop, so next_write lies ahead: the difference
    // cannot underflow and is at least 1. An empty queue gives a huge distance that never limits
    // k.
    uint64_t until = next_write - apu->total_cycles;
    if (until < k) k = until;
    apu->timer_lag += (uint32_t)k;
    apu->op_cycles_left = (uint8_t)(apu->op_cycles_left - k);
    apu->cycle_count += (uint32_t)k;
    apu->total_cycles += k;
    n -= k;
  }
  timers_catch_up(apu);
}

// A steady polling loop may absorb the whole run in apu_poll_run_parked; if that declines, the
// chunked run does the work.
void apu_run_cycles_general(Apu *apu, uint64_t n) {
  ApuPoll &poll = apu->poll;
  if (poll.steady) {
    if (apu_poll_run_parked(apu, n)) {
      timers_catch_up(apu);
      return;
    }
  } else if (poll.recording | poll.recorded) {
    apu_poll_run_start(apu);
  }
  run_chunks(apu, n);
}

void apu_run_cycles(Apu *apu, uint64_t n) { apu_run_cycles_quick(apu, n); }

void apu_run(Apu *apu, uint64_t n) { apu_run_cycles(apu, n); }

// Runs until guest time g is reached and returns false if the budget ends first. With anchors
// guest 1000 and unit 400, g = 1050 gives goal 450; a last queued write at 460 raises it to 460.
bool apu_run_to(Apu *apu, uint64_t g, uint32_t budget) {
  apu_settle(apu);
  if (!apu->anchored || g < apu->anchor_guest) return true;
  uint64_t goal = apu->anchor_apu + (g - apu->anchor_guest);
  if (apu->last_queued > goal) goal = apu->last_queued;
  for (;;) {
    bool due = apu->queue_read != apu->queue_write &&
               goal >= apu->port_queue[apu->queue_read & (kApuQueueSize - 1)].time;
    if (apu->total_cycles >= goal && !due) return true;
    if (budget == 0) return false;
    // Delivery happens at the start of a cycle, so a write stamped exactly at the goal needs one
    // cycle beyond it.
    uint64_t k = apu->total_cycles < goal ? goal - apu->total_cycles : 1;
    if (k > budget) k = budget;
    apu_run_cycles(apu, k);
    budget -= (uint32_t)k;
  }
}

bool apu_queue_port_write(Apu *apu, uint8_t port, uint8_t value, uint64_t g) {
  apu_settle(apu);
  // Unsigned subtraction gives the pending count even after the indices wrap.
  if (apu->queue_write - apu->queue_read > kApuQueueSize - 1) return false;
  if (!apu->anchored || g < apu->last_guest) {  // first write, or guest time went backwards
    apu->anchor_apu = apu->total_cycles;
    apu->anchor_guest = g;
    apu->anchored = 1;
  }
  uint64_t t = apu->anchor_apu + (g - apu->anchor_guest);
  // With anchors guest 1000 and unit 400, g = 1050 maps to 450; if the unit is already at 470, the
  // write is stamped 470 and later ones are measured from there.
  if (t < apu->total_cycles) {  // the unit already ran past that moment: slide the anchor
    apu->anchor_guest = g;
    apu->anchor_apu = apu->total_cycles;
    t = apu->total_cycles;
  }
  // Keeps the queue in time order, even after a new anchor places this write before one still
  // pending.
  if (t < apu->last_queued) t = apu->last_queued;
  ApuPortWrite &e = apu->port_queue[apu->queue_write & (kApuQueueSize - 1)];
  e.time = t;
  e.port = port & 3;
  e.value = value;
  apu->queue_write++;
  apu->last_queued = t;
  apu->last_guest = g;
  return true;
}

// Bypasses the queue, so the value overtakes pending writes, and a pending one for the same port
// replaces it when delivered.
void apu_set_port_direct(Apu *apu, uint8_t port, uint8_t value) {
  apu_settle(apu);
  apu->in_ports[port & 3] = value;
  apu->port_epoch++;
  stats_port_delivered(port & 3, value);
}

uint8_t apu_out_port(Apu *apu, uint8_t port) {
  apu_settle(apu);
  return apu->out_ports[port & 3];
}

void apu_save_port_queue(Apu *apu, ApuPortQueueSnapshot *out) {
  if (!apu || !out) return;
  apu_settle(apu);
  std::memcpy(out->entries, apu->port_queue, sizeof out->entries);
  out->queue_read = apu->queue_read;
  out->queue_write = apu->queue_write;
  out->total_cycles = apu->total_cycles;
  out->anchor_guest = apu->anchor_guest;
  out->anchor_apu = apu->anchor_apu;
  out->last_guest = apu->last_guest;
  out->last_queued = apu->last_queued;
  out->anchored = apu->anchored;
}

void apu_restore_port_queue(Apu *apu, const ApuPortQueueSnapshot *in) {
  if (!apu || !in) return;
  // More pending entries than the ring holds would make a full-queue writer
  // spin on entries that can never drain; such a snapshot is not taken.
  if (in->queue_write - in->queue_read > kApuQueueSize) return;
  // Owed cycles belong to the old clock and queue, so they run before either is replaced.
  apu_settle(apu);
  std::memcpy(apu->port_queue, in->entries, sizeof apu->port_queue);
  apu->queue_read = in->queue_read;
  apu->queue_write = in->queue_write;
  apu->total_cycles = in->total_cycles;
  apu->anchor_guest = in->anchor_guest;
  apu->anchor_apu = in->anchor_apu;
  apu->last_guest = in->last_guest;
  apu->last_queued = in->last_queued;
  apu->anchored = in->anchored != 0;
  apu_poll_stop(apu);  // the unit's time moved
}

void apu_serialize(Apu *apu, StateStream *s) {
  apu_settle(apu);
  std::memset(apu->reserved0, 0, sizeof apu->reserved0);
  std::memset(apu->reserved1, 0, sizeof apu->reserved1);
  // The stored timers carry no trace of pending lag, so it is folded in first. On loading, this
  // also keeps old cycles from being applied to the loaded timers.
  timers_catch_up(apu);
  state_transfer(s, apu->ram, kApuStateSize);
  if (s->loading) {
    apu->port_epoch++;
    for (uint32_t &steps : apu->timer_steps) steps++;
    apu_poll_forget(apu);
    std::memset(apu->reserved0, 0, sizeof apu->reserved0);
    std::memset(apu->reserved1, 0, sizeof apu->reserved1);
    // Loaded flags can hold any byte; they are brought back to 0 or 1.
    apu->rom_readable = apu->rom_readable != 0;
    for (ApuTimer &t : apu->timers) t.enabled = t.enabled != 0;
  }
  dsp_serialize(apu->dsp, s);
  spc_serialize(apu->spc, s);
}
