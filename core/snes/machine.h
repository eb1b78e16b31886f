// The machine's outer interface to the host: the title's hook record,
// bring-up (SnesInit), one frame (snes_run_frame), console reset, and the
// small services the host and run-ahead use around a frame.
#pragma once
#include <cstddef>
#include <cstdint>

struct Snes;
struct GameInfo;

// The 128 KiB work RAM every subsystem addresses.
extern uint8_t g_ram[0x20000];
// Frame counter: advanced once per frame, restarted by a console reset.
extern uint32_t g_frame;

// Installs the title's hook record (may be null): coverage's capture default
// and the MSU-1 configuration follow it.
void snes_set_game_hooks(const GameInfo *info);
const GameInfo *snes_game_hooks();
// The hook record's id, or "unknown".
const char *snes_game_name();

// Creates the machine over g_ram, loads the image (size 0: no ROM, a
// 2048-byte zero SRAM) and powers it on. Null when the ROM cannot be loaded
// (the loader printed why).
Snes *SnesInit(const uint8_t *image, size_t size);
// Runs one frame with the input word (12 bits per pad, player 2 at bit 12).
// Always returns false.
bool snes_run_frame(uint32_t input);
// Bit 0 set: soft reset; clear: hard reset. Both keep the battery RAM (a
// console's battery outlives its power switch). The guest restarts at its
// reset vector with the power-on registers.
void snes_console_reset(uint32_t flags);
// Resets plus state loads so far; the state loader advances it.
uint64_t snes_state_load_count();
void snes_note_state_load();

// Run-ahead look-ahead frames: no frame-end APU work, S-DSP muted, no host hook.
void snes_set_audio_suppress(bool suppress);
bool snes_audio_suppressed();
// The S-DSP output ring's write index (0 without a machine), under the lock.
uint32_t snes_dsp_write_index();
void snes_dsp_set_write_index(uint32_t index);
// $420B cost: the CPU clock moves by `cycles` and the machine follows.
void snes_dma_cycle_hook(Snes *snes, uint32_t cycles);
// Writes the coverage checkpoint under the game name.
void snes_coverage_atexit();
// Beam position of g_snes (0, 0 without a machine).
void snes_hv_position(int *line, int *dot);
// Frame-dump module: called after every frame's run with the frame counter
// and work RAM (null removes it).
void snes_set_frame_end_callback(void (*callback)(uint32_t frame, const uint8_t *wram));
