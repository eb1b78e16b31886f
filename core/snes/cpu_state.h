// The live register record of compiled code and its memory access routines.
#pragma once
#include <cstdint>

struct CpuState {
  uint16_t A, X, Y, S, D;
  uint8_t DB, PB;
  uint8_t host_return_valid;  // pending return frame: 2 (JSR), 3 (JSL), 0 none
  uint8_t P;
  uint8_t flag_m, flag_x, flag_e, flag_n, flag_v, flag_z, flag_c, flag_i, flag_d;
  uint8_t open_bus;
  uint8_t *wram;
  uint64_t cpu_cycles;
  uint64_t master_clock;
  uint64_t block_clock;  // master_clock at the start of the current block
};

extern CpuState g_cpu;
extern uint8_t *g_rom;
extern uint8_t *g_sram;
extern int32_t g_sram_size;
// +256 per I/O access, and per APU port access (APU pacing reads them).
extern uint64_t g_cpu_touch;
extern uint64_t g_apu_touch;

void cpu_state_init(CpuState *cpu, uint8_t *wram);

uint8_t snes_bus_read8(CpuState *cpu, uint8_t bank, uint16_t offset);
uint16_t snes_bus_read16(CpuState *cpu, uint8_t bank, uint16_t offset);
void snes_bus_write8(CpuState *cpu, uint8_t bank, uint16_t offset, uint8_t value);
void snes_bus_write16(CpuState *cpu, uint8_t bank, uint16_t offset, uint16_t value);
// Test seam: the write-log switches (TOLVANE_WLOG, TOLVANE_WLOG_ADDR) are
// read again, and the address log set up again, at the next bus write.
void snes_bus_write_logs_reset();
// The write logs' switch, read at the first bus write: -1 undecided, 0 off
// (a work-RAM store then needs nothing but the store, the last address and
// the open bus, which the interpreter's inline bus does itself), 1 on.
extern int g_snes_write_logs;

// WRAM offset of (bank, offset), or -1.
int32_t snes_wram_offset(uint8_t bank, uint16_t offset);
// SRAM offset of (bank, offset) on the current cartridge, or -1.
int32_t snes_sram_offset(uint8_t bank, uint16_t offset);
// Master cycles of one access at a 24-bit address.
extern uint8_t g_fastrom;
inline uint32_t snes_access_cycles(uint32_t address) {
  uint8_t bank = (uint8_t)(address >> 16);
  uint16_t offset = (uint16_t)address;
  if (bank >= 0x40 && bank < 0x80) return 8;
  if (bank >= 0xC0) return g_fastrom ? 6 : 8;
  if (offset >= 0x8000) return (bank >= 0x80 && g_fastrom) ? 6 : 8;
  if (offset < 0x2000) return 8;
  if (offset < 0x4000) return 6;
  if (offset < 0x4200) return 12;
  if (offset < 0x6000) return 6;
  return 8;
}

// DRAM refresh: the CPU stops for 40 master cycles once a line, before its
// first bus cycle that starts at or after the line's refresh point. The
// point is the DMA unit's first clock tick (core/dma/dma.h) at or after
// kRefreshDot master cycles into the line; a line is 4 modulo 8 cycles long,
// so it falls 534 cycles in on one line and 538 on the next, and line 240's
// 4 missing cycles of every other frame swap the two from frame to frame.
// Checked against the accuracy reference: the counters latched by
// fixed-cycle loops at every phase (slow and fast ROM, both fields) agree
// at every sample, on every line with no HDMA and through the vertical
// blank with it (a point fixed at 538 lets the CPU run past the stop on the
// lines whose point is 534).
// `due` is the time of the next refresh point after the reference
// (reference + 1364 - accumulated, the accumulator counting the cycles
// since the last point; a point up to 4 cycles more than a line after the
// last makes it as many below zero), or 0 when that must be worked out
// again; before it a call only moves the reference.
constexpr uint32_t kRefreshDot = 534;
// The latest refresh point in a line: kRefreshDot and up to a DMA clock
// period less a cycle.
constexpr uint32_t kRefreshDotLatest = kRefreshDot + 7;
struct SnesRefresh {
  uint64_t accumulator;  // as of the last time `due` was set
  uint64_t reference;
  uint64_t due;
  // `due` when the stop there is an HDMA line's, else ~0: the CPU stops for
  // it before the first bus cycle that starts at or after it, inside the
  // instruction, which the interpreter tells by snes_stop_note.
  uint64_t hdma_due;
  // The earliest start of a CPU step that may reach hdma_due
  // (g_snes_watch_window before it; past any clock a run reaches with no
  // HDMA stop next): the interpreter's steps that start before it cannot
  // reach the stop and leave it alone, with no test at their accesses.
  uint64_t hdma_watch;
};
extern SnesRefresh g_snes_refresh;
// How far before the HDMA stop a step may start and still reach it:
// kCpuStepMostMaster. ~0 makes every step watch for it (hdma_watch 0 from
// the next stop on): the plain rule the window stands for, which the tests
// hold it to.
extern uint64_t g_snes_watch_window;
// A visible line with an HDMA channel running stops the CPU: the first bus
// cycle that starts at or after kHdmaStopDot master cycles into the line
// runs, and the CPU stops before the next one (the beam's HDMA step itself
// is at kHdmaDot). The DMA unit starts on its clock's first tick after the
// stop, and the CPU resumes on a boundary of the cycle it stopped before
// (counted from the stop) at or past the line's work and kHdmaEndCycles
// more.
constexpr uint32_t kHdmaStopDot = 1106;
constexpr uint32_t kHdmaEndCycles = 2;
// The frame's HDMA set-up stops the CPU the same way in line 0, from
// kHdmaInitAfterTick master cycles past the DMA clock's first tick at or
// after kHdmaInitDot (14 or 18 cycles into the line, by the clock's phase).
constexpr uint32_t kHdmaInitDot = 10;
constexpr uint32_t kHdmaInitAfterTick = 4;
// The most master cycles one CPU step's bus and idle cycles take: the
// longest instruction (a 16-bit read-modify-write at abs,X or dp,X with the
// direct page off a page boundary) runs 9 cycles and an interrupt's entry 8,
// none of them longer than 12 master cycles; 16 of them leave room. (A DMA
// the step starts moves the clock, not its accesses' offsets from the
// step's start.)
constexpr uint32_t kCpuStepMostMaster = 16 * 12;
// The longest CPU bus or idle cycle in master cycles.
constexpr uint32_t kCpuCycleMostMaster = 12;
// A bus cycle of `length` master cycles starts at `at`, at or past
// `hdma_due`, inside the instruction the CPU is running (or, at its end, the
// next one's first cycle). The first such cycle past a line's HDMA point
// runs and moves hdma_due to its end; the next one is the cycle the CPU
// stops before (true: noted, and the charge at the instruction's end takes
// the stop from there). With no note the stop falls at the instruction's
// end, before an 8-cycle access.
bool snes_stop_reach(uint64_t at, uint32_t length);
void snes_refresh_charge(CpuState *cpu);
inline void snes_refresh_stall(CpuState *cpu) {
  uint64_t t = cpu->master_clock;
  if (t >= g_snes_refresh.reference && t < g_snes_refresh.due) g_snes_refresh.reference = t;
  else snes_refresh_charge(cpu);
}
void snes_refresh_sync(CpuState *cpu);
// The line a master-clock time falls on, as the beam of `snes` counts lines
// from where it was last caught up: the line, its field, the dot in it and
// the line's length. The stop points are found from it.
struct Snes;
struct StopLine {
  uint32_t line, dot, len;
  bool field;
};
StopLine snes_stop_line_at(const Snes *snes, uint64_t after);
// The master cycles the CPU stops for at `due`.
uint32_t snes_refresh_due_cost();
// With a refresh at `due`: the HDMA stop point of its line when one follows
// it there, else ~0.
uint64_t snes_hdma_stop_after_due();
void snes_refresh_get(uint64_t *accumulator, uint64_t *reference);
void snes_refresh_set(uint64_t accumulator, uint64_t reference);
