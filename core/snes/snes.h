// The machine record and its master clock.
//
// One master clock drives everything: 1364 master cycles a line (line 240
// of every other frame 1360 while interlace is off), 262 lines a frame
// (357368 master cycles, or 357364). The beam (vpos 0-261, hpos 0-1363)
// moves only through snes_advance, which also raises the H/V-IRQ, runs the
// HDMA step of each visible line, starts the auto-joypad read and sets the
// NMI flag.
#pragma once
#include <cstdint>

#include "core/snes/state_stream.h"

struct Apu;
struct Ppu;
struct Dma;
struct Cart;

constexpr uint32_t kMasterPerLine = 1364;
constexpr uint32_t kLinesPerFrame = 262;
constexpr uint32_t kMasterPerFrame = kMasterPerLine * kLinesPerFrame;  // 357368
constexpr uint32_t kMasterPerSecond = 21477272;
constexpr uint32_t kHdmaDot = 1024;
constexpr uint16_t kAutoJoyBusyCycles = 4224;

// Vestigial register file: reset and saved, nothing executes from it.
struct CpuRegs {
  uint16_t a, x, y, s, pc, d;
  uint8_t pb, db;
  uint8_t c, z, v, n, i, d_flag, x_flag, m, e;
  uint8_t pad;
};
static_assert(sizeof(CpuRegs) == 24, "CpuRegs is a 24-byte block");

struct Snes {
  CpuRegs *cpu_regs;
  Apu *apu;
  Ppu *ppu;
  Dma *dma;
  Cart *cart;
  uint16_t pad1, pad2;        // 12-bit button words of ports 1 and 2
  uint8_t joy_latch;          // last $4016 strobe bit
  uint8_t joy_count1, joy_count2;
  uint16_t joy_shift1, joy_shift2;
  uint8_t present_skip;       // host: this frame will not be presented (not saved)
  uint32_t wram_port;         // 17-bit WRAM port address
  uint8_t *wram;              // g_ram (not owned)
  uint8_t rdnmi;              // $4210 bit 7
  uint64_t chip_clock;        // time up to which beam and chips are caught up
  // The saved timing block starts here and runs to the end of the record.
  uint16_t hpos;
  uint16_t vpos;
  double apu_pending;
  uint8_t hirq_enabled, virq_enabled, nmi_enabled;
  uint16_t htime, vtime;
  uint8_t in_nmi;
  uint8_t irq_line;
  int32_t irq_raised_count;
  int32_t irq_idle_frames;
  int16_t irq_idle_vtime;
  uint8_t irq_this_frame;
  int32_t irq_missed_count;
  uint32_t irq_missed_pos;    // hpos low 16 bits, vpos high 16 bits
  int16_t irq_missed_line;
  int16_t irq_missed_late;
  int32_t vtime_late_count;
  uint16_t vtime_late_value, vtime_late_line;
  uint8_t field;              // frame parity: flips at each wrap to line 0
  uint8_t reserved[19];
  uint8_t in_vblank;
  uint8_t hdma_off;
  uint8_t auto_joy_enabled;
  uint16_t auto_joy_busy;
  uint8_t ppu_latch;
  uint8_t mul_a;
  uint16_t mul_result;
  uint16_t div_a;
  uint16_t div_result;
};

extern Snes *g_snes;
// Frame counter, advanced by the frame entry.
extern uint32_t g_frame;

// Creates the zeroed machine around the given work RAM, with its chips.
Snes *snes_new(uint8_t *wram);
// Master cycles of `line`: 1364, but 1360 for line 240 of every other
// frame while interlace is off.
uint32_t snes_line_cycles(const Snes *snes, uint32_t line);
// The same for a frame of the given parity.
uint32_t snes_line_cycles_in(const Snes *snes, uint32_t line, bool field);
// Moves the beam by at most `cycles`; returns the cycles consumed (fewer only
// when an IRQ was raised). Does not touch chip_clock.
uint32_t snes_advance(Snes *snes, uint32_t cycles, bool process_events);
// Adds to chip_clock what snes_advance with events consumed.
void snes_run_cycles(Snes *snes, uint32_t cycles);
// Brings the beam up to a master-clock time. The common case, a few cycles
// that end before the line's next HDMA point or its end and pass no IRQ
// point or auto-joypad start, moves the beam here; the rest goes through
// snes_advance.
void snes_catch_up_steps(Snes *snes, uint64_t target);
extern bool g_snes_events_enabled;
// The H/V-IRQ point on `line`: true with its dot (in master cycles) in *dot
// when an IRQ source is enabled and the line qualifies.
inline bool snes_irq_point(const Snes *snes, uint32_t line, uint32_t *dot) {
  if (!(snes->hirq_enabled | snes->virq_enabled)) return false;
  bool qualifies;
  if (snes->hirq_enabled) {
    qualifies = !snes->virq_enabled || line == snes->vtime;
    *dot = (uint32_t)snes->htime * 4;
  } else {
    qualifies = line == snes->vtime;
    *dot = 0;
  }
  return qualifies && *dot < kMasterPerLine;
}
[[gnu::always_inline]] inline void snes_catch_up(Snes *snes, uint64_t target) {
  uint64_t now = snes->chip_clock;
  if (target == now) return;
  uint64_t want = target - now;
  uint32_t c = snes->hpos, i = snes->vpos;
  uint32_t boundary = (i < 225 && c < kHdmaDot) ? kHdmaDot : i == 240 ? snes_line_cycles(snes, i) : kMasterPerLine;
  if (target < now || want >= boundary || c + (uint32_t)want >= boundary || (c == 0 && i == 225 && snes->auto_joy_enabled))
    return snes_catch_up_steps(snes, target);
  uint32_t e = (uint32_t)want, g = c + e;
  uint32_t l;
  if (g_snes_events_enabled && snes_irq_point(snes, i, &l)) {
    if (l >= c ? l < g : !snes->irq_this_frame && (l | i << 16) != snes->irq_missed_pos)
      return snes_catch_up_steps(snes, target);  // raises or counts a miss
  }
  if (snes->auto_joy_busy > 0) snes->auto_joy_busy = snes->auto_joy_busy > e ? (uint16_t)(snes->auto_joy_busy - e) : 0;
  snes->hpos = (uint16_t)g;
  snes->in_vblank = i > 224;
  snes->chip_clock = target;
}
// Master cycles until the next H/V-IRQ point; 0 when none applies.
uint32_t snes_cycles_to_irq(Snes *snes);
// Master cycles from the beam to the same point of the next frame (one
// frame, less the short line when it lies ahead).
uint32_t snes_frame_cycles_from_beam(const Snes *snes);
// Master cycles from the beam to dot 0 of `line`.
uint32_t snes_cycles_to_line(Snes *snes, uint32_t line);
void snes_set_hdma_enabled(Snes *snes, bool enabled);
// Global switch: off suppresses IRQ raising in every snes_advance.
void snes_set_events_enabled(bool enabled);
bool snes_events_enabled();
// Console reset of the machine record and its chips.
void snes_reset(Snes *snes, bool clear_wram);

CpuRegs *cpu_regs_new();
void cpu_regs_reset(CpuRegs *regs);
void cpu_regs_serialize(CpuRegs *regs, StateStream *s);
void snes_boot_cpu_regs(Snes *snes);

// Process-wide state layout version (10 for writing; a loader sets the file's).
int snes_get_state_version();
