// The interpreter-floor frame runner: the title's frame function and render
// hook. Every guest frame runs in the 65816 interpreter from the start of
// line 225 to the next, in scheduler slices that end at the frame's
// deadline; NMI and IRQ are delivered through the interpreter, and the clock
// idles forward while the guest waits. The render hook draws the 224 visible
// lines by replaying the PPU register journal with HDMA.
#pragma once
#include <cstdint>

constexpr uint32_t kFrameBoundaryLine = 225;
constexpr int kFramePassLimit = 1024;
constexpr int kFrameCatchUpSteps = 1200;
// Interrupt delivery beyond the 65816's own entry sequence: waking from WAI,
// and the H/V timer's delay from its point to the IRQ request.
constexpr uint32_t kWaiWakeCycles = 24;
constexpr uint32_t kTimerIrqDelayCycles = 14;

// Runs one guest frame (the first one starts at the reset vector, no NMI).
void interp_frame_run();
// Draws the frame's picture into the framebuffer.
void interp_frame_render();
// The next frame starts at the reset vector again.
void interp_frame_reset();
// IRQ line, SuperFX IRQ flag, Cx4 IRQ line or SA-1 IRQ to the S-CPU; the
// bridge's slices end on the same test. False without a machine.
bool interp_irq_pending();
// Pushes [bank in native mode], the resume PC and P, then runs the handler
// at `vector` (the address read from the vector table, bank $00) until its
// RTI with `deadline` as the bridge deadline. No flag changes, and no time:
// the frame runner charges the entry's master cycles before it calls this.
void interp_enter_interrupt(uint32_t vector, uint64_t deadline);

// Runner state: where the guest resumes and whether it waits in WAI. A save
// state carries both in its processor block, so a state loaded before the
// first frame resumes the guest instead of booting it.
uint32_t interp_frame_resume_pc();
void interp_frame_set_resume_pc(uint32_t pc);
bool interp_frame_waiting();
void interp_frame_set_waiting(bool waiting);
