/*
 * Creates and resets the machine record and moves its beam through the frame. snes_advance does
 * the work in steps that end at the HDMA dot, the line's end or the caller's budget, firing the
 * events each step reaches; snes_catch_up_steps repeats it until chip_clock meets a target or an
 * IRQ stops it. The span functions predict distances from the same beam position without moving
 * it, and must agree with snes_advance on line lengths and IRQ points.
 */
#include "core/snes/snes.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "core/apu/apu.h"
#include "core/cart/cart.h"
#include "core/dma/dma.h"
#include "core/input/input.h"
#include "core/ppu/ppu.h"

Snes *g_snes = nullptr;

bool g_snes_events_enabled = true;

Snes *snes_new(uint8_t *wram) {
  // The zeroed record gives every field not set below the value 0; the reset values, such as htime
  // 0x1FF, come only from snes_reset. dma_new receives the record while ppu and cart are still
  // null.
  Snes *snes = static_cast<Snes *>(std::calloc(1, sizeof(Snes)));
  if (!snes) std::abort();
  snes->wram = wram;
  snes->cpu_regs = cpu_regs_new();
  snes->apu = apu_new();
  snes->dma = dma_new(snes);
  snes->ppu = ppu_new();
  snes->cart = cart_new(snes);
  snes->pad1 = snes->pad2 = 0;
  return snes;
}

void snes_set_events_enabled(bool enabled) { g_snes_events_enabled = enabled; }
bool snes_events_enabled() { return g_snes_events_enabled; }

// The flag is stored inverted, so a zeroed record has HDMA on.
void snes_set_hdma_enabled(Snes *snes, bool enabled) { snes->hdma_off = !enabled; }

uint32_t snes_line_cycles_in(const Snes *snes, uint32_t line, bool field) {
  return line == 240 && field && !(snes->ppu->r.setini & 1) ? kMasterPerLine - 4 : kMasterPerLine;
}
uint32_t snes_line_cycles(const Snes *snes, uint32_t line) { return snes_line_cycles_in(snes, line, snes->field); }

// Master cycles from the beam to dot `dot` of the line `lines` lines on,
// with the short line when it is passed.
static uint64_t span_to(const Snes *snes, uint64_t lines, uint32_t dot) {
  uint64_t d = lines * kMasterPerLine + dot - snes->hpos;
  uint32_t v = snes->vpos;
  uint64_t ahead = (240 + kLinesPerFrame - v) % kLinesPerFrame;  // lines to line 240
  if (ahead < lines) {
    // Line 240 of this frame, or (past it already) of the next one.
    bool short_line = !(snes->ppu->r.setini & 1) && (v <= 240 ? snes->field : !snes->field);
    if (short_line) d -= 4;
  }
  return d;
}

uint32_t snes_advance(Snes *snes, uint32_t cycles, bool process_events) {
  // The beam is worked on in c and i; the record is stale until they are stored at an IRQ, before
  // an HDMA step or at the end.
  uint32_t c = snes->hpos;
  uint32_t i = snes->vpos;
  uint32_t d = 0;
  uint32_t remaining = cycles;
  while (remaining > 0) {
    // Whole lines on which nothing happens (no HDMA step, no IRQ point, no
    // auto-joypad start, neither line 224's end nor the frame's) in one move.
    if (c == 0) {
      while (remaining >= kMasterPerLine && i != 224 && i != 240 && i != kLinesPerFrame - 1 &&
             !(snes->auto_joy_enabled && i == 225) && !(process_events && !snes->hdma_off && i <= 224)) {
        uint32_t l;
        // A line with an IRQ point is left to the stepwise code below, which can stop in the
        // middle of it.
        if (process_events && g_snes_events_enabled && snes_irq_point(snes, i, &l)) break;
        uint32_t busy = snes->auto_joy_busy;
        snes->auto_joy_busy = busy > kMasterPerLine ? (uint16_t)(busy - kMasterPerLine) : 0;
        d += kMasterPerLine;
        remaining -= kMasterPerLine;
        i++;
      }
      if (remaining == 0) break;
    }
    const uint32_t len = i == 240 ? snes_line_cycles(snes, i) : kMasterPerLine;
    // A visible line is cut at dot 1024 so that a step ends exactly there: a full line from dot 0
    // runs as 1024 and then 340 cycles.
    uint32_t limit = (process_events && i < 225 && c < kHdmaDot) ? kHdmaDot - c : len - c;
    uint32_t e = remaining < limit ? remaining : limit;

    if (snes->auto_joy_enabled && i == 225 && c == 0) {
      snes->auto_joy_busy = kAutoJoyBusyCycles;
      input_auto_read(snes);
    }
    if (snes->auto_joy_busy > 0) snes->auto_joy_busy = snes->auto_joy_busy > e ? (uint16_t)(snes->auto_joy_busy - e) : 0;

    uint32_t g = c + e;
    d += e;
    remaining -= e;

    uint32_t l;
    if (process_events && g_snes_events_enabled && snes_irq_point(snes, i, &l)) {
      // The point was already behind the beam when this step began. It counts as missed once per
      // position, and only if no IRQ was raised this frame.
      if (l < c) {
        uint32_t pos = l | (i << 16);
        if (!snes->irq_this_frame && pos != snes->irq_missed_pos) {
          snes->irq_missed_count++;
          snes->irq_missed_pos = pos;
          snes->irq_missed_line = (int16_t)i;
          snes->irq_missed_late = (int16_t)(c - l);
        }
      } else if (l < g) {
        snes->irq_raised_count++;
        snes->irq_line = 1;
        snes->irq_this_frame = 1;
        // The beam stops one cycle past the point, so the next call does not raise the same IRQ
        // again.
        snes->hpos = (uint16_t)(l + 1);
        snes->vpos = (uint16_t)i;
        snes->in_vblank = i > 224;
        // d already includes the whole step, so e is taken back. From dot 0 with e 1024 and the
        // point at 400, the result is 401.
        return d - e + (l - c + 1);
      }
    }

    if (process_events && !snes->hdma_off && i <= 224 && g == kHdmaDot) {
      // HDMA writes are journalled with the beam's line: store it first.
      snes->hpos = (uint16_t)g;
      snes->vpos = (uint16_t)i;
      dma_do_hdma(snes->dma);
    } else if (g >= len) {
      if (i == 224) {
        snes->rdnmi = 1;
        ppu_journal_snapshot();
      }
      i++;
      g = 0;
      if (i == kLinesPerFrame) {
        snes->rdnmi = 0;
        snes->field ^= 1;
        if (process_events) {
          if (!snes->hdma_off) dma_init_hdma(snes->dma);
          // This test needs irq_this_frame of the frame just ended, so it comes before the flag is
          // cleared.
          if ((snes->hirq_enabled || snes->virq_enabled) && !snes->irq_this_frame) {
            snes->irq_idle_frames++;
            snes->irq_idle_vtime = (int16_t)snes->vtime;
          }
        }
        snes->irq_this_frame = 0;
        i = 0;
      }
    }
    c = g;
  }
  snes->hpos = (uint16_t)c;
  snes->vpos = (uint16_t)i;
  snes->in_vblank = i > 224;
  return d;
}

void snes_run_cycles(Snes *snes, uint32_t cycles) { snes->chip_clock += snes_advance(snes, cycles, true); }

void snes_catch_up_steps(Snes *snes, uint64_t target) {
  if (target < snes->chip_clock) {
    // A target in the past only sets the clock back; the beam stays where it is.
    snes->chip_clock = target;
    return;
  }
  while (snes->chip_clock < target) {
    uint64_t want = target - snes->chip_clock;
    uint32_t chunk = want > 0xFFFFFFFFull ? 0xFFFFFFFFu : (uint32_t)want;
    uint32_t consumed = snes_advance(snes, chunk, true);
    snes->chip_clock += consumed;
    // A short count means an IRQ was raised: chip_clock stays at that point, before the target.
    if (consumed < chunk) break;
  }
}

uint32_t snes_cycles_to_irq(Snes *snes) {
  if (snes->irq_line) return 0;
  uint32_t a;
  uint32_t hpos = snes->hpos;
  if (snes->hirq_enabled) {
    // Dot 341 would be cycle 1364, past the line's end, so such an H-IRQ never comes.
    if (snes->htime > 340) return 0;
    a = (uint32_t)snes->htime * 4;
    // The unsigned difference may wrap, and adding the line length brings it back: htime 100 at
    // hpos 500 gives 400 - 500 + 1364 = 1264.
    if (!snes->virq_enabled) return hpos < a ? a - hpos : a - hpos + snes_line_cycles(snes, snes->vpos);
  } else if (snes->virq_enabled) {
    a = 0;
  } else {
    return 0;
  }
  if (snes->vtime >= kLinesPerFrame) return 0;
  uint64_t n;
  if (snes->vtime > snes->vpos) n = snes->vtime - snes->vpos;
  else if (snes->vtime < snes->vpos) n = snes->vtime + kLinesPerFrame - snes->vpos;
  else n = hpos < a ? 0 : kLinesPerFrame;
  uint64_t r = span_to(snes, n, a);
  return r > 0xFFFFFFFFull ? 0xFFFFFFFFu : (uint32_t)r;
}

uint32_t snes_frame_cycles_from_beam(const Snes *snes) { return (uint32_t)span_to(snes, kLinesPerFrame, snes->hpos); }

uint32_t snes_cycles_to_line(Snes *snes, uint32_t line) {
  if (line >= kLinesPerFrame) return 0;
  if (line == snes->vpos && snes->hpos == 0) return 0;
  uint32_t lines = (line + kLinesPerFrame - snes->vpos) % kLinesPerFrame;
  // The beam is already past dot 0 of this line, so the next one is a whole frame of lines away.
  if (lines == 0) lines = kLinesPerFrame;
  return (uint32_t)span_to(snes, lines, 0);
}

void snes_reset(Snes *snes, bool clear_wram) {
  cart_reset(snes->cart);
  cpu_regs_reset(snes->cpu_regs);
  apu_reset(snes->apu);
  dma_reset(snes->dma);
  ppu_reset(snes->ppu);
  ppu_journal_clear();
  if (clear_wram && snes->wram) std::memset(snes->wram, 0, 0x20000);
  // 0x1FF lies outside both the dots and the lines, so no IRQ point exists until a timer is set.
  // chip_clock, hdma_off and the IRQ counters are not touched here.
  snes->htime = snes->vtime = 0x1FF;
  snes->wram_port = 0;
  snes->hpos = snes->vpos = 0;
  snes->field = 0;
  snes->apu_pending = 0;
  snes->hirq_enabled = snes->virq_enabled = snes->nmi_enabled = 0;
  snes->in_nmi = snes->irq_line = 0;
  snes->rdnmi = 0;
  snes->in_vblank = 0;
  snes->auto_joy_enabled = 0;
  snes->auto_joy_busy = 0;
  snes->joy_latch = snes->joy_count1 = snes->joy_count2 = 0;
  snes->joy_shift1 = snes->joy_shift2 = 0;
  input_reset();
  snes->ppu_latch = 0;
  snes->mul_a = 0xFF;
  // These agree with the operands: 0xFF * 0xFF is 0xFE01, and 0xFFFF / 0xFF is 0x0101.
  snes->mul_result = 0xFE01;
  snes->div_a = 0xFFFF;
  snes->div_result = 0x0101;
}

CpuRegs *cpu_regs_new() {
  CpuRegs *r = static_cast<CpuRegs *>(std::calloc(1, sizeof(CpuRegs)));
  if (!r) std::abort();
  return r;
}

void cpu_regs_reset(CpuRegs *r) {
  *r = CpuRegs{};
  r->s = 0x0100;
  r->i = r->x_flag = r->m = r->e = 1;
}

void cpu_regs_serialize(CpuRegs *r, StateStream *s) {
  state_transfer(s, r, sizeof(CpuRegs));
  if (!s->loading) return;
  // The flag bytes are flags: a stored byte other than 0 counts as set.
  for (uint8_t *flag : {&r->c, &r->z, &r->v, &r->n, &r->i, &r->d_flag, &r->x_flag, &r->m, &r->e}) *flag = *flag != 0;
}

void snes_boot_cpu_regs(Snes *snes) {
  CpuRegs *r = snes->cpu_regs;
  // Native mode with 16-bit accumulator and index registers; the registers not named here keep
  // their values.
  r->e = r->m = r->x_flag = 0;
  r->s = 0x01FF;
  r->d = 0;
  r->d_flag = 0;
  r->i = 1;
}
