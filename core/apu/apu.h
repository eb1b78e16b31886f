// Audio unit: 64 KiB audio RAM, the SPC700, the S-DSP, the SPC700's I/O
// registers at $F0-$FF, three timers, the boot ROM and the four ports
// between the main CPU and the SPC700.
//
// It counts its own time in SPC700 cycles (one S-DSP sample every 32). The
// main CPU never runs it cycle by cycle: its port writes are queued with the
// APU time at which they happened, and the pacing code later runs the unit up
// to a target, delivering each queued write at its time.
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/snes/state_stream.h"

struct Spc;
struct Dsp;

struct ApuTimer {
  uint8_t divider;  // cycles left until the next tick
  uint8_t counter;  // ticks since the last output step
  uint8_t target;   // 0 means 256 ticks
  uint8_t output;   // 4-bit output counter ($FD-$FF)
  uint8_t enabled;
};

struct ApuPortWrite {
  uint64_t time;  // APU time at which the write reaches the port latch
  uint8_t port;
  uint8_t value;
};

constexpr uint32_t kApuQueueSize = 1024;
constexpr size_t kApuStateSize = 65576;

// A polling loop of the SPC700: a straight run of instructions that write
// nothing and read only the input ports and the timer outputs, closed by a
// branch back to its first instruction. Once one iteration has been seen to
// leave every register as it found it, with no port delivered and no timer
// output stepped on the way, each further iteration is the same until one
// of those inputs changes: the unit then replays the recorded instructions
// (their registers, cycles and port-read statistics) instead of running
// them, and skips whole iterations arithmetically when a run spans several.
constexpr int kPollMaxSteps = 8;
constexpr int kPollMaxBytes = 16;

struct ApuPollStep {
  uint8_t regs[16];      // the SPC700's register block after the instruction
  uint16_t pc;           // the instruction's address
  uint8_t cycles;        // its cycles, a taken branch included
  uint8_t port_reads[2]; // input ports it reads, in order (0xFF: none)
  uint8_t unused[11];    // a power-of-two stride for the replay's lookups
};

struct ApuPoll {
  // The loop, from the head through the closing branch.
  uint16_t head, branch;
  uint8_t len, count;       // bytes and instructions
  uint8_t timers_read;      // bit t: the body reads timer t's output
  uint8_t ports_read;       // bit p: the body reads input port p
  uint32_t ports_bytes;     // the same as a mask of bytes over in_ports
  uint8_t from_rom;         // decoded from the boot ROM
  uint8_t valid;
  uint8_t code[kPollMaxBytes];
  ApuPollStep steps[kPollMaxSteps];
  // Progress.
  uint8_t arrived;    // the closing branch was taken by the last instruction run
  uint8_t recording;  // 1 + steps recorded since the snapshot, 0 when not recording
  uint8_t recorded;   // a whole iteration was recorded after the snapshot
  uint8_t snap_valid;
  uint8_t steady;     // replaying
  uint8_t next;       // the step replayed next
  uint16_t period;    // cycles per iteration
  uint8_t snap_regs[16];
  uint64_t snap_time;
  uint32_t snap_port_epoch;
  uint32_t snap_ports;         // in_ports as one word
  uint32_t snap_timer_steps[3];
  uint64_t until;              // replaying stops at this time: a read timer's output steps before it
  uint16_t rejected[4][2];     // (branch, head) pairs found not to be polling loops
  uint64_t replayed;           // instructions replayed or skipped (tests look)
  uint64_t checked_at;         // total_cycles after the last short run, which checked the replay
};

// Polling loops are replayed and skipped (tests turn it off to compare).
extern bool g_apu_poll_skip;

struct Apu {
  Spc *spc;
  Dsp *dsp;  // created over ram
  // ---- first state block, ram through the second reserved run
  uint8_t ram[65536];
  uint8_t rom_readable;  // boot ROM mapped at $FFC0-$FFFF for reads
  uint8_t dsp_addr;      // $F2
  uint8_t reserved0[2];
  uint32_t cycle_count;  // SPC700 cycles since reset; low 5 bits are the sample phase
  uint8_t in_ports[4];   // CPU-to-APU latches, read by the SPC700 at $F4-$F7
  uint8_t ram_regs[2];   // $F8, $F9
  uint8_t out_ports[4];  // APU-to-CPU, written by the SPC700, read at $2140-$2143
  ApuTimer timers[3];
  uint8_t op_cycles_left;  // cycles still to spend on the current instruction
  uint8_t reserved1[6];
  // ---- not saved with the state
  ApuPortWrite port_queue[kApuQueueSize];  // entry i lives in slot i & 1023
  uint32_t queue_read, queue_write;        // free-running
  uint64_t total_cycles;  // SPC700 cycles since reset: the APU's own time
  uint64_t anchor_guest;  // guest APU time of the anchor
  uint64_t anchor_apu;    // total_cycles matching anchor_guest
  uint64_t last_guest;    // guest time of the last queued write
  uint64_t last_queued;   // APU time stamped on the last queued write
  uint8_t anchored;       // the anchor is valid
  // Cycles run but not yet applied to the timers: they are brought up to date
  // before the SPC700 touches a timer register and when a run ends.
  uint32_t timer_lag;
  // Test memory: every address, $F0-$FF included, is plain RAM (the
  // single-instruction tests run the SPC700 over a flat 64 KiB).
  uint8_t flat_memory;
  // Change counts the polling-loop replay watches: every change of in_ports,
  // and every output step (or register write) of each timer.
  uint32_t port_epoch;
  uint32_t timer_steps[3];
  ApuPoll poll;
  // Cycles granted but not run yet: the CPU side may hand the unit cycles
  // it need not run at once (see snes_apu_interp_defer). Every entry point
  // that runs the unit or looks at its ports, queue or state runs them first,
  // so the unit is where it would be had each grant run when it was made.
  uint64_t owed;
};

// Copy of the port queue for run-ahead (the record belongs to it).
struct ApuPortQueueSnapshot {
  ApuPortWrite entries[kApuQueueSize];
  uint32_t queue_read, queue_write;
  uint64_t total_cycles;
  uint64_t anchor_guest, anchor_apu, last_guest, last_queued;
  uint8_t anchored;
};

// The published 64-byte IPL boot ROM (data in apu_tables.cpp).
extern const uint8_t apu_ipl_rom[64];

Apu *apu_new();
// Maps the boot ROM, resets the SPC700 and the S-DSP, clears RAM, ports,
// timers and the queue (its entries are left as they are).
void apu_reset(Apu *apu);

uint8_t apu_read_io(Apu *apu, uint16_t addr);  // $F0-$FF
void apu_write_io(Apu *apu, uint16_t addr, uint8_t v);

// The SPC700's view of memory.
inline uint8_t apu_read(Apu *apu, uint16_t addr) {
  if ((addr & 0xFFF0) == 0x00F0) return apu_read_io(apu, addr);
  if (addr >= 0xFFC0 && apu->rom_readable) return apu_ipl_rom[addr - 0xFFC0];
  return apu->ram[addr];
}
inline void apu_write(Apu *apu, uint16_t addr, uint8_t v) {
  if ((addr & 0xFFF0) == 0x00F0) apu_write_io(apu, addr, v);
  apu->ram[addr] = v;
}

// Runs the owed cycles, as the catch-ups that granted them would have.
void apu_settle_owed(Apu *apu);
inline void apu_settle(Apu *apu) {
  if (apu->owed) [[unlikely]] apu_settle_owed(apu);
}

// One cycle (used by the CPU-side port writer while the queue is full).
void apu_cycle(Apu *apu);
// n cycles in chunks that never cross a sample, an instruction or a queued
// write's time: the same result as n calls of apu_cycle.
void apu_run_cycles(Apu *apu, uint64_t n);
void apu_run(Apu *apu, uint64_t n);
// Runs toward a guest APU time with a cycle budget; false when the budget ran
// out first. Always runs at least to the last queued write.
bool apu_run_to(Apu *apu, uint64_t guest_target, uint32_t budget);
// Queues a CPU port write stamped from guest time; false when 1024 are pending.
bool apu_queue_port_write(Apu *apu, uint8_t port, uint8_t value, uint64_t guest_time);
// Immediate delivery, for running the unit in step with the CPU.
void apu_set_port_direct(Apu *apu, uint8_t port, uint8_t value);
// APU-to-CPU port byte (out_ports[port & 3]).
uint8_t apu_out_port(Apu *apu, uint8_t port);
void apu_save_port_queue(Apu *apu, ApuPortQueueSnapshot *out);
// A snapshot with more than 1024 pending entries is refused (nothing changes).
void apu_restore_port_queue(Apu *apu, const ApuPortQueueSnapshot *in);
// The audio unit's block (65576 bytes), then the S-DSP's, then the SPC700's.
void apu_serialize(Apu *apu, StateStream *s);
