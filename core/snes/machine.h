// The machine's globals and the small services the host, run-ahead and the
// state loader use around a frame. Bring-up (SnesInit), the frame entry and
// the console reset live above the core, in machine/machine.h.
#pragma once
#include <cstddef>
#include <cstdint>

struct Snes;

// The 128 KiB work RAM every subsystem addresses.
extern uint8_t g_ram[0x20000];
// Frame counter: advanced once per frame, restarted by a console reset.
extern uint32_t g_frame;

// Resets plus state loads so far; the state loader and the console reset advance it.
uint64_t snes_state_load_count();
void snes_note_state_load();
// Run-ahead puts the count back after its rollback, which is not a load.
void snes_set_state_load_count(uint64_t count);

// Run-ahead look-ahead frames: no frame-end APU work, S-DSP muted, no host hook.
void snes_set_audio_suppress(bool suppress);
bool snes_audio_suppressed();
// The S-DSP output ring's write index (0 without a machine), under the lock.
uint32_t snes_dsp_write_index();
void snes_dsp_set_write_index(uint32_t index);
// $420B cost: the CPU clock moves by `cycles` and the machine follows.
void snes_dma_cycle_hook(Snes *snes, uint32_t cycles);
// Beam position of g_snes (0, 0 without a machine).
void snes_hv_position(int *line, int *dot);
