// Polling-loop replay: the SPC700 spends most of its time in loops that wait
// for a port or a timer. Such a loop is found when it branches back, checked
// by one iteration that must leave every register as it found it, recorded,
// and from then on replayed instruction by instruction (or skipped a whole
// iteration at a time) for as long as nothing it reads can change: no port
// delivery (the run loop's chunks end at the next queued write, and every
// change of in_ports counts in port_epoch), no output step of a timer it
// reads (worked out from the timer's divider, counter and target), no echo
// write that could land in its code. The cycles, timers, S-DSP samples and
// port-read statistics come out as if every instruction had run.
#include <cstring>

#include "core/apu/apu_poll.h"
#include "core/apu/apu_run.h"
#include "core/apu/dsp.h"
#include "core/apu/spc700.h"
#include "core/snes/diag_hooks.h"

bool g_apu_poll_skip = true;

namespace {

// What the decoder accepts: instructions that write nothing, touch no stack,
// change no control flow and read memory only at a fixed address, and the
// branches that may close the loop.
enum PollKind : uint8_t {
  kNone,        // not allowed in a polling loop
  kRegister,    // registers and flags only (immediates included)
  kReadDp,      // reads dp (operand byte 1)
  kReadAbs,     // reads abs (operand bytes 1-2)
  kCmpDpImm,    // CMP dp,#imm: dp is operand byte 2
  kCmpDpDp,     // CMP dp,dp: reads operand byte 1's dp, then byte 2's
  kWordDp,      // MOVW / CMPW YA,dp: reads dp, then the next byte in the page
  kBranch,      // conditional branch or BRA, rel in byte 1
  kBranchDp,    // CBNE dp,rel and BBS/BBC dp.n,rel: reads dp, rel in byte 2
};

struct PollOp {
  uint8_t kind, len;
};

constexpr PollOp poll_op(uint8_t op) {
  switch (op) {
    case 0x00: case 0x60: case 0x80: case 0x7D: case 0x5D: case 0xDD: case 0xFD: return {kRegister, 1};
    case 0xE8: case 0xCD: case 0x8D: case 0x68: case 0xC8: case 0xAD: case 0x28: case 0x08: case 0x48:
      return {kRegister, 2};
    case 0xE4: case 0xF8: case 0xEB: case 0x64: case 0x3E: case 0x7E: case 0x24: case 0x04: case 0x44:
      return {kReadDp, 2};
    case 0xE5: case 0xE9: case 0xEC: case 0x65: case 0x1E: case 0x5E: case 0x25: case 0x05: case 0x45:
      return {kReadAbs, 3};
    case 0x78: return {kCmpDpImm, 3};
    case 0x69: return {kCmpDpDp, 3};
    case 0xBA: case 0x5A: return {kWordDp, 2};
    case 0x10: case 0x30: case 0x50: case 0x70: case 0x90: case 0xB0: case 0xD0: case 0xF0: case 0x2F:
      return {kBranch, 2};
    case 0x2E: return {kBranchDp, 3};
    default: return (op & 0x0F) == 0x03 ? PollOp{kBranchDp, 3} : PollOp{kNone, 0};
  }
}

struct PollOpTable {
  PollOp of[256];
  constexpr PollOpTable() : of() {
    for (int op = 0; op < 256; op++) of[op] = poll_op((uint8_t)op);
  }
};
constexpr PollOpTable kPollOps;

constexpr uint8_t kNoRead = 0xFF;

// A code byte as the SPC700 fetches it; false for the I/O page, whose reads
// have effects.
bool code_byte(const Apu *apu, uint32_t a, uint8_t *out) {
  if (a > 0xFFFF || (a & 0xFFF0) == 0x00F0) return false;
  *out = a >= 0xFFC0 && apu->rom_readable ? apu_ipl_rom[a - 0xFFC0] : apu->ram[a];
  return true;
}

bool code_in_rom(const ApuPoll &p, const Apu *apu) { return apu->rom_readable && p.head >= 0xFFC0; }

bool code_unchanged(const Apu *apu) {
  const ApuPoll &p = apu->poll;
  // The boot ROM cannot change under the loop; a body wholly in RAM is
  // compared at once.
  if (p.from_rom) return code_in_rom(p, apu);
  if ((uint32_t)p.head + p.len <= 0xFFC0 || !apu->rom_readable) return std::memcmp(apu->ram + p.head, p.code, p.len) == 0;
  for (int i = 0; i < p.len; i++) {
    uint8_t b;
    if (!code_byte(apu, (uint32_t)p.head + i, &b) || b != p.code[i]) return false;
  }
  return true;
}

// One data address the loop reads: a port (stats), a timer output (bounds)
// or anything else (not a polling loop).
bool note_read(ApuPoll &p, ApuPollStep &st, int *reads, uint16_t a) {
  if (a >= 0xF4 && a <= 0xF7) {
    if (*reads >= 2) return false;
    st.port_reads[(*reads)++] = (uint8_t)(a - 0xF4);
    p.ports_read |= (uint8_t)(1u << (a - 0xF4));
    return true;
  }
  if (a >= 0xFD && a <= 0xFF) {
    p.timers_read |= (uint8_t)(1u << (a - 0xFD));
    return true;
  }
  return false;
}

// Decodes the straight run from head to the branch at `at`; true when it is
// a polling loop closed by that branch.
bool decode(Apu *apu, uint16_t head, uint16_t at) {
  ApuPoll &p = apu->poll;
  p.valid = 0;
  p.timers_read = 0;
  p.ports_read = 0;
  uint32_t pc = head;
  int count = 0;
  for (;;) {
    if (count == kPollMaxSteps) return false;
    uint8_t b[3];
    if (!code_byte(apu, pc, &b[0])) return false;
    const PollOp op = kPollOps.of[b[0]];
    if (op.kind == kNone || pc + op.len - head > (uint32_t)kPollMaxBytes) return false;
    for (int i = 1; i < op.len; i++)
      if (!code_byte(apu, pc + i, &b[i])) return false;
    for (int i = 0; i < op.len; i++) p.code[pc - head + i] = b[i];
    ApuPollStep &st = p.steps[count];
    st.pc = (uint16_t)pc;
    st.port_reads[0] = st.port_reads[1] = kNoRead;
    int reads = 0;
    bool ok = true;
    switch (op.kind) {
      case kReadDp: case kBranchDp: ok = note_read(p, st, &reads, b[1]); break;
      case kReadAbs: ok = note_read(p, st, &reads, (uint16_t)(b[1] | b[2] << 8)); break;
      case kCmpDpImm: ok = note_read(p, st, &reads, b[2]); break;
      case kCmpDpDp: ok = note_read(p, st, &reads, b[1]) && note_read(p, st, &reads, b[2]); break;
      case kWordDp: ok = note_read(p, st, &reads, b[1]) && note_read(p, st, &reads, (uint8_t)(b[1] + 1)); break;
      default: break;
    }
    if (!ok) return false;
    count++;
    const bool closing = op.kind == kBranch || op.kind == kBranchDp;
    if (pc == at) {
      if (!closing) return false;
      uint32_t target = pc + op.len + (uint32_t)(int32_t)(int8_t)b[op.len - 1];
      if ((uint16_t)target != head) return false;
      p.head = head;
      p.branch = at;
      p.ports_bytes = ((p.ports_read & 15u) * 0x00204081u & 0x01010101u) * 0xFFu;  // bit p to all of byte p
      p.len = (uint8_t)(pc + op.len - head);
      p.count = (uint8_t)count;
      p.from_rom = code_in_rom(p, apu);
      p.valid = 1;
      return true;
    }
    if (closing) return false;  // a branch inside the body
    pc += op.len;
    if (pc > at) return false;
  }
}

// Whether an echo write could land in the loop's code from now on: the
// echo unit writes index i at echo_start + 4i, with i below the larger of
// the current period's end and the delay of the periods after it (the
// SPC700 writes no S-DSP register while it polls).
bool echo_may_hit(const Apu *apu) {
  const ApuPoll &p = apu->poll;
  const Dsp *d = apu->dsp;
  if (!d->echo_writes || code_in_rom(p, apu)) return false;
  uint32_t frames = (uint32_t)d->echo_index + d->echo_remain;
  if (frames < d->echo_delay) frames = d->echo_delay;
  uint32_t span = frames * 4;
  if (span >= 0x10000) return true;
  return (uint16_t)(p.head - d->echo_start) < span || (uint16_t)(d->echo_start - p.head) < p.len;
}

// The first time at which a read of a watched timer output could see a step:
// the cycle of the next step plus one (ticks come in the cycle that starts
// with the divider at 0; the counter steps the output when it reaches the
// target, 0 meaning 256).
uint64_t replay_until(const Apu *apu) {
  const ApuPoll &p = apu->poll;
  uint64_t until = UINT64_MAX;
  for (int t = 0; t < 3; t++) {
    const ApuTimer &tm = apu->timers[t];
    if (!(p.timers_read >> t & 1) || !tm.enabled) continue;
    uint32_t ticks = (uint32_t)((tm.target - tm.counter - 1) & 0xFF) + 1;
    uint64_t at = apu->total_cycles + tm.divider + (uint64_t)(ticks - 1) * kApuTimerDivider[t] + 1;
    if (at < until) until = at;
  }
  return until;
}


bool timers_quiet(const Apu *apu) {
  const ApuPoll &p = apu->poll;
  for (int t = 0; t < 3; t++)
    if ((p.timers_read >> t & 1) && apu->timers[t].output != 0) return false;
  return true;
}

// Checked again at every run's start (a test may switch things between runs);
// the trace switch is looked at only when a replay begins.
bool replay_allowed(const Apu *apu) {
  return g_apu_poll_skip && !apu->flat_memory && apu->poll.period <= 32 && !echo_may_hit(apu);
}

// At the loop's head right after its branch: either the iteration just
// recorded began in this very state with the same inputs, and replaying
// starts, or a new snapshot is taken and the next iteration recorded.
void arrive(Apu *apu) {
  ApuPoll &p = apu->poll;
  const uint8_t *regs = spc_regs(apu->spc);
  if (p.timers_read) apu_timers_catch_up(apu);
  bool same = p.snap_valid && p.recorded && apu->total_cycles == p.snap_time + p.period && apu_poll_regs_equal(regs, p.snap_regs) &&
              apu->port_epoch == p.snap_port_epoch && apu_poll_ports_word(apu) == p.snap_ports;
  for (int t = 0; same && t < 3; t++)
    if ((p.timers_read >> t & 1) && apu->timer_steps[t] != p.snap_timer_steps[t]) same = false;
  if (same && code_unchanged(apu) && replay_allowed(apu) && !spc_trace_on()) {
    p.steady = 1;
    p.next = 0;
    p.until = replay_until(apu);
    return;
  }
  // The recorded iteration reads a timer output as 0 only if it was 0 here.
  p.snap_valid = timers_quiet(apu) && code_unchanged(apu);
  std::memcpy(p.snap_regs, regs, kSpcRegsSize);
  p.snap_time = apu->total_cycles;
  p.snap_port_epoch = apu->port_epoch;
  p.snap_ports = apu_poll_ports_word(apu);
  for (int t = 0; t < 3; t++) p.snap_timer_steps[t] = apu->timer_steps[t];
  p.recording = p.snap_valid ? 1 : 0;
  p.recorded = 0;
  p.period = 0;
}

inline void report_reads(const Apu *apu, const ApuPollStep &st) {
  if (st.port_reads[0] == kNoRead) return;
  stats_spc_port_read(st.port_reads[0], apu->in_ports[st.port_reads[0]]);
  if (st.port_reads[1] != kNoRead) stats_spc_port_read(st.port_reads[1], apu->in_ports[st.port_reads[1]]);
}

// Whether the step's port reads would report nothing (then where they fall
// against the samples does not matter either).
inline bool reads_quiet(const Apu *apu, const ApuPollStep &st) {
  if (st.port_reads[0] == kNoRead) return true;
  if (!stats_spc_read_quiet(st.port_reads[0], apu->in_ports[st.port_reads[0]])) return false;
  return st.port_reads[1] == kNoRead || stats_spc_read_quiet(st.port_reads[1], apu->in_ports[st.port_reads[1]]);
}

bool loop_quiet(const Apu *apu) {
  const ApuPoll &p = apu->poll;
  for (int i = 0; i < p.count; i++)
    if (!reads_quiet(apu, p.steps[i])) return false;
  return true;
}

// k whole iterations from the head: the port reads reported and the S-DSP
// samples run in the order the instructions would have met them (an
// instruction starting in a sample's cycle runs before the sample).
[[gnu::noinline]] uint64_t skip_iterations(Apu *apu, uint64_t k) {
  ApuPoll &p = apu->poll;
  const uint64_t start = apu->total_cycles;
  const uint64_t end = start + k * p.period;
  uint64_t sample = start + ((32 - (apu->cycle_count & 31)) & 31);
  // Once every read of an iteration would report nothing, the rest are only time.
  uint64_t t = start;
  for (uint64_t j = 0; j < k && !loop_quiet(apu); j++) {
    for (int i = 0; i < p.count; i++) {
      const ApuPollStep &st = p.steps[i];
      for (; sample < t; sample += 32) dsp_cycle(apu->dsp);
      report_reads(apu, st);
      t += st.cycles;
    }
  }
  for (; sample < end; sample += 32) dsp_cycle(apu->dsp);
  const uint64_t cycles = end - start;
  apu->total_cycles = end;
  apu->cycle_count += (uint32_t)cycles;
  apu->timer_lag += (uint32_t)cycles;
  p.replayed += k * p.count;
  return cycles;
}

// A run of the replay that meets samples: each instruction starting before
// the end is replayed, and a sample in the cycle an instruction starts in
// comes after it (only reads that report something need the order).
[[gnu::noinline]] void replay_with_samples(Apu *apu, uint64_t n) {
  ApuPoll &p = apu->poll;
  const uint64_t now = apu->total_cycles;
  const uint64_t end = now + n;
  uint64_t t = now + apu->op_cycles_left;
  uint64_t sample = now + ((32 - (apu->cycle_count & 31)) & 31);
  const ApuPollStep *last = nullptr;
  uint8_t next = p.next;
  while (t < end) {
    last = &p.steps[next];
    if (!reads_quiet(apu, *last)) {
      for (; sample < t; sample += 32) dsp_cycle(apu->dsp);
      report_reads(apu, *last);
    }
    t += last->cycles;
    next = (uint8_t)(next + 1 == p.count ? 0 : next + 1);
    p.replayed++;
  }
  for (; sample < end; sample += 32) dsp_cycle(apu->dsp);
  p.next = next;
  if (last) std::memcpy(spc_regs(apu->spc), last->regs, kSpcRegsSize);
  apu->op_cycles_left = (uint8_t)(t - end);
  apu->total_cycles = end;
  apu->cycle_count += (uint32_t)n;
  apu->timer_lag += (uint32_t)n;
}

}  // namespace

bool apu_poll_ram_code_ok(const Apu *apu) { return code_unchanged(apu) && replay_allowed(apu); }

void apu_poll_forget(Apu *apu) {
  apu_poll_stop(apu);
  ApuPoll &p = apu->poll;
  p.valid = 0;
  std::memset(p.rejected, 0, sizeof p.rejected);
}

void apu_poll_run_start(Apu *apu) {
  ApuPoll &p = apu->poll;
  // The registers as the last instruction run or replayed left them.
  const uint8_t *expect;
  if (p.steady) expect = apu_poll_replayed_regs(p);
  else if (p.recording) expect = p.recording == 1 ? p.snap_regs : p.steps[p.recording - 2].regs;
  else if (p.recorded) expect = p.steps[p.count - 1].regs;
  else return;  // just arrived at the head: the snapshot taken there is what counts
  bool ok = apu_poll_regs_equal(spc_regs(apu->spc), expect) && apu_poll_ports_word(apu) == p.snap_ports;
  if (ok && p.steady) {
    // Code in the boot ROM stays while the ROM is mapped, and no echo write reaches it.
    ok = p.from_rom ? apu->rom_readable && g_apu_poll_skip : code_unchanged(apu) && replay_allowed(apu);
    if (ok && p.timers_read) {
      apu_timers_catch_up(apu);
      ok = timers_quiet(apu);
      p.until = replay_until(apu);
    }
  }
  if (!ok) apu_poll_stop(apu);
}

uint64_t apu_poll_boundary(Apu *apu, uint64_t n, uint64_t next_write) {
  ApuPoll &p = apu->poll;
  Spc *spc = apu->spc;
  if (!p.steady) {
    p.arrived = 0;
    if (spc->pc != p.head) return 0;
    arrive(apu);
    if (!p.steady) return 0;
  }
  const ApuPollStep &st = p.steps[p.next];
  const uint64_t now = apu->total_cycles;
  if (spc->pc != st.pc || apu->port_epoch != p.snap_port_epoch || now >= p.until) {
    apu_poll_stop(apu);
    return 0;
  }
  if (p.next == 0 && n >= p.period) {
    // Whole iterations whose every read comes before the next delivery and
    // before the watched timers' next step, within the run.
    uint64_t limit = p.until < next_write ? p.until : next_write;
    uint64_t k = (limit - now) / p.period;
    if (n / p.period < k) k = n / p.period;
    if (k > (1u << 20) / p.period) k = (1u << 20) / p.period;  // keeps the timers' lag in range
    if (k > 0) return skip_iterations(apu, k);
  }
  std::memcpy(spc_regs(spc), st.regs, kSpcRegsSize);
  apu->op_cycles_left = st.cycles;
  report_reads(apu, st);
  p.next = (uint8_t)(p.next + 1 == p.count ? 0 : p.next + 1);
  p.replayed++;
  return 0;
}

bool apu_poll_run_parked(Apu *apu, uint64_t n) {
  ApuPoll &p = apu->poll;
  // What apu_poll_run_start checks while replaying.
  bool ok = apu_poll_regs_equal(spc_regs(apu->spc), apu_poll_replayed_regs(p)) &&
            apu_poll_ports_word(apu) == p.snap_ports;
  if (ok) ok = p.from_rom ? apu->rom_readable && g_apu_poll_skip : apu_poll_ram_code_ok(apu);
  if (ok && p.timers_read) {
    apu_timers_catch_up(apu);
    ok = timers_quiet(apu);
    p.until = replay_until(apu);
  }
  if (!ok) {
    apu_poll_stop(apu);
    return false;
  }
  const uint64_t end = apu->total_cycles + n;
  // No delivery and no watched timer step inside the run; and the run
  // loop's first boundary would stop a replay whose ports were written
  // since the snapshot, however they read now.
  if (n > kParkedShortRun || end > p.until || apu->port_epoch != p.snap_port_epoch) return false;
  if (apu->queue_read != apu->queue_write && end > apu->port_queue[apu->queue_read & (kApuQueueSize - 1)].time) return false;
  const uint32_t phase = apu->cycle_count & 31;
  if (phase == 0 || phase + n > 32) {
    replay_with_samples(apu, n);
    return true;
  }
  apu_poll_advance(apu, (uint32_t)n, [apu](const ApuPollStep &st) { report_reads(apu, st); });
  return true;
}

void apu_poll_after(Apu *apu, uint16_t at) {
  ApuPoll &p = apu->poll;
  Spc *spc = apu->spc;
  if (p.recording) {
    ApuPollStep &st = p.steps[p.recording - 1];
    if (st.pc != at) {
      p.recording = 0;
      p.snap_valid = 0;
    } else {
      std::memcpy(st.regs, spc_regs(spc), kSpcRegsSize);
      st.cycles = apu->op_cycles_left;
      p.period = (uint16_t)(p.period + st.cycles);
      if (++p.recording > p.count) {
        p.recording = 0;
        p.recorded = 1;
      }
    }
  }
  if (spc->pc > at) return;
  if (p.valid && at == p.branch && spc->pc == p.head) {
    p.arrived = 1;
    return;
  }
  // Some other backward jump: perhaps a new polling loop.
  if (!g_apu_poll_skip || apu->flat_memory || spc->flag_p || spc->stopped) return;
  uint16_t(&slot)[2] = p.rejected[(at ^ (at >> 3)) & 3];
  if (slot[0] == at && slot[1] == spc->pc) return;
  apu_poll_stop(apu);
  if (!decode(apu, spc->pc, at)) {
    slot[0] = at;
    slot[1] = spc->pc;
    return;
  }
  p.arrived = 1;
}
