#include "exec/frame_runner.h"

#include "coproc/cx4.h"
#include "coproc/sa1.h"
#include "coproc/superfx.h"
#include "core/snes/bus.h"
#include "core/cart/cart.h"
#include "core/snes/cpu_state.h"
#include "core/dma/dma.h"
#include "core/ppu/ppu.h"
#include "core/snes/snes.h"
#include "exec/bridge.h"

static uint32_t g_resume_pc;  // 0: the guest has not started
static uint8_t g_waiting;     // the guest executed WAI
// The last frame's end (the start of its line 225; 0: none yet) and the
// field that line belongs to. A general DMA can run the CPU, and with it the
// beam, past the following frame's end too; the next frame's end is then
// the line 225 after this one, not the beam's next one, so every console
// frame still gets a frame of its own.
static uint64_t g_frame_end;
static uint8_t g_frame_end_field;

uint32_t interp_frame_resume_pc() { return g_resume_pc; }
// A resume point set from outside (a state loaded, a rollback) starts the
// frame ends from the beam again.
void interp_frame_set_resume_pc(uint32_t pc) {
  g_resume_pc = pc & 0xFFFFFF;
  g_frame_end = 0;
}
bool interp_frame_waiting() { return g_waiting != 0; }
void interp_frame_set_waiting(bool waiting) { g_waiting = waiting ? 1 : 0; }

void interp_frame_reset() {
  g_resume_pc = 0;
  g_waiting = 0;
  g_frame_end = 0;
}

bool interp_irq_pending() {
  Snes *snes = g_snes;
  if (!snes) return false;
  if (snes->irq_line) return true;
  Cart *cart = snes->cart;
  if (!cart) return false;
  if (cart->superfx && superfx_irq_flag(cart->superfx)) return true;
  if (cart->cx4 && cx4_irq_pending(cart->cx4)) return true;
  if (cart->sa1 && sa1_irq_pending(cart->sa1)) return true;
  return false;
}

static uint16_t read_vector(uint16_t address) {
  return (uint16_t)(snes_read(g_snes, address) | snes_read(g_snes, address + 1u) << 8);
}

static void adopt_bridge_resume() {
  uint32_t pc = interp_last_resume_pc();
  if (pc) g_resume_pc = pc;
}

static uint8_t pack_flags(const CpuState *c) {
  return (uint8_t)(c->flag_n << 7 | c->flag_v << 6 | c->flag_m << 5 | c->flag_x << 4 | c->flag_d << 3 |
                   c->flag_i << 2 | c->flag_z << 1 | c->flag_c);
}

static void push8(CpuState *c, uint8_t value) {
  snes_bus_write8(c, 0x00, c->S, value);
  c->S = (uint16_t)(c->S - 1);
}

static void catch_everything_up();

// Out of reset the CPU's first opcode fetch comes this far into line 0 (its
// reset sequence): a first instruction that latches the counters reads H 53
// in the accuracy reference.
constexpr uint32_t kResetEntryCycles = 188;

// The time from the request to the handler's first opcode fetch, measured
// on the console: the 65816's entry (two internal cycles, the pushes and the
// two vector reads, 8 master cycles each), 24 more when it wakes from WAI,
// and 14 more for an H/V-IRQ, which the timer raises that long after its
// point. A handler that latches the counters first thing sees them 84
// master cycles after the start of line 225 (NMI out of WAI), and 98 after
// the H-IRQ point.
static uint32_t interrupt_entry_cycles(const CpuState *c, bool from_wait, bool timer_irq) {
  return 12 + 8 * (c->flag_e ? 3 : 4) + 16 + (from_wait ? kWaiWakeCycles : 0) + (timer_irq ? kTimerIrqDelayCycles : 0);
}

// The guest stands at a WAI it has not executed yet: a slice whose wait
// detector idled the clock up to the request ends there, where the CPU
// would have been waiting all along. (I/O space is not read.)
static bool resumes_at_wai() {
  uint32_t pc = g_resume_pc;
  uint32_t low = pc & 0xFFFF;
  if (!(pc & 0x400000) && low >= 0x2000 && low < 0x8000) return false;
  return snes_read(g_snes, pc) == 0xCB;
}

static void enter_interrupt(uint32_t vector, uint64_t deadline, bool from_wait, bool timer_irq) {
  CpuState *c = &g_cpu;
  from_wait = from_wait || resumes_at_wai();
  c->master_clock += interrupt_entry_cycles(c, from_wait, timer_irq);
  snes_refresh_sync(c);
  catch_everything_up();
  interp_enter_interrupt(vector, deadline);
}

void interp_enter_interrupt(uint32_t vector, uint64_t deadline) {
  CpuState *c = &g_cpu;
  c->P = pack_flags(c);
  // The emulation-mode frame has no bank byte; RTI there pulls P and PC only.
  if (!c->flag_e) push8(c, (uint8_t)(g_resume_pc >> 16));
  push8(c, (uint8_t)(g_resume_pc >> 8));
  push8(c, (uint8_t)g_resume_pc);
  push8(c, c->P);
  // The chip masks IRQs and leaves decimal mode on every interrupt entry, as
  // the interpreter core does; a handler must not inherit a D flag that the
  // interrupted code set with PLP or SED.
  c->flag_i = 1;
  c->flag_d = 0;
  c->P = pack_flags(c);
  interp_set_deadline(deadline);
  interp_bridge_vector(c, vector & 0xFFFF);
  interp_set_deadline(0);
  adopt_bridge_resume();
}

static void catch_everything_up() {
  snes_catch_up(g_snes, g_cpu.master_clock);
  cart_sync(g_snes->cart, g_cpu.master_clock);
}

// The frame's end: the beam's next line 225, or, when the beam has passed
// more than one since the last frame's end, the first of them.
static uint64_t frame_end(Snes *snes) {
  uint32_t distance = snes_cycles_to_line(snes, kFrameBoundaryLine);
  if (distance == 0) distance = snes_frame_cycles_from_beam(snes);
  uint64_t end = snes->chip_clock + distance;
  bool field = snes->vpos < kFrameBoundaryLine ? snes->field : !snes->field;
  if (g_frame_end && snes->chip_clock > g_frame_end) {
    // From one line 225 to the next: the frame's own line 240 is the short one
    // in odd fields without interlace.
    uint32_t length = kMasterPerFrame - (g_frame_end_field && !(snes->ppu->r.setini & 1) ? 4 : 0);
    if (end > g_frame_end + length) end = g_frame_end + length, field = !g_frame_end_field;
  }
  g_frame_end = end;
  g_frame_end_field = field;
  return end;
}

void interp_frame_run() {
  Snes *snes = g_snes;
  CpuState *c = &g_cpu;
  uint64_t end = frame_end(snes);
  // The SA-1's idle loops follow the loop skip's switch: off, every
  // instruction of both processors is stepped.
  sa1_set_loop_skip(interp_loop_skip_enabled());

  if (g_resume_pc == 0) {
    g_resume_pc = read_vector(0xFFFC);
    c->master_clock += kResetEntryCycles;
    snes_refresh_sync(c);
    snes_set_hdma_enabled(snes, false);
    snes_set_events_enabled(true);
    ppu_journal_begin(snes->ppu);
  } else {
    ppu_latch_overscan(snes->ppu);
    ppu_frame_start_latch(snes->ppu);
    snes_set_hdma_enabled(snes, false);
    snes_set_events_enabled(true);
    ppu_journal_begin(snes->ppu);
    // A CPU still inside a transfer that ran past this frame's end takes the
    // NMI after it, in the frame the transfer ends in.
    if (snes->nmi_enabled && c->master_clock < end) {
      snes->in_nmi = 1;
      bool from_wait = g_waiting != 0;
      g_waiting = 0;
      enter_interrupt(read_vector(0xFFEA), end, from_wait, false);
      snes->in_nmi = 0;
    }
  }

  for (int passes = 0; c->master_clock < end && passes < kFramePassLimit;) {
    bool run_slice = true;
    bool woke = false;
    if (g_waiting) {
      if (interp_irq_pending()) g_waiting = 0, woke = true;
      else run_slice = false;
    }
    if (run_slice && (c->flag_i || !interp_irq_pending())) {
      interp_set_deadline(end);
      interp_bridge_slice(c, g_resume_pc);
      interp_set_deadline(0);
      adopt_bridge_resume();
      if (interp_take_yield_flag()) g_waiting = 1;
    }
    if (c->master_clock >= end) break;
    passes++;
    if (!c->flag_i && interp_irq_pending()) {
      g_waiting = 0;
      enter_interrupt(read_vector(0xFFEE), end, woke, snes->irq_line != 0);
      continue;
    }
    if (c->master_clock <= snes->chip_clock) {
      uint32_t n = snes_cycles_to_irq(snes);
      uint64_t step = (n == 0 || n > kMasterPerLine - 1) ? kMasterPerLine : n + 1u;
      c->master_clock = c->master_clock + step < end ? c->master_clock + step : end;
      snes_refresh_sync(c);
    }
    catch_everything_up();
  }

  if (c->master_clock < end) {
    c->master_clock = end;
    snes_refresh_sync(c);
    catch_everything_up();
  }
  for (int i = 0; i < kFrameCatchUpSteps && snes->chip_clock < end; i++) {
    uint64_t before = snes->chip_clock;
    uint64_t want = end - before;
    snes_run_cycles(snes, want > 0xFFFFFFFFull ? 0xFFFFFFFFu : (uint32_t)want);
    if (snes->chip_clock == before) break;
  }
  cart_sync(snes->cart, c->master_clock);
}

void interp_frame_render() {
  Snes *snes = g_snes;
  Ppu *ppu = snes->ppu;
  snes_set_hdma_enabled(snes, false);
  ppu_journal_start_replay(ppu);
  dma_init_hdma(snes->dma);
  ppu_run_line(ppu, 0);
  // HDMA transfers in the horizontal blank of a line, before the next line is
  // drawn: the step of line - 1 (line 0's step is the table's first transfer)
  // comes after that line's guest writes and before line is drawn, as on the
  // live path, where it runs at dot 1024.
  for (int line = 1; line <= 224; line++) {
    ppu_journal_replay_to(ppu, line - 1);
    uint8_t hdmaen;
    if (ppu_journal_take_hdmaen(&hdmaen)) dma_start(snes->dma, hdmaen, true);
    dma_do_hdma(snes->dma);
    ppu_run_line(ppu, line);
  }
  dma_do_hdma(snes->dma);  // line 224's step: the registers end as the chip leaves them
  ppu_journal_finish_replay(ppu);
}
