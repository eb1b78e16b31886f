// The machine's outer interface to the host: bring-up (SnesInit), one frame
// (snes_run_frame) and the console reset, above the core and the layers that
// fill the core's hooks. The title's hook record is exec/game_hooks.h; the
// machine's globals and frame services are core/snes/machine.h.
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/snes/machine.h"
#include "exec/game_hooks.h"

struct Snes;

// Fills every hook the core declares: the bridge's, run-ahead's, the mods'
// filters and SRAM size, the diagnostics counters and the coprocessors.
// SnesInit calls it first; test machines that skip SnesInit call it too.
void machine_install_hooks();

// Creates the machine over g_ram, loads the image and powers it on. A null
// image means no ROM (a 2048-byte zero SRAM); any other image, an empty one
// included, must load. Null when it does not (the loader printed why); the
// machine that ran before, its ROM pointer and its registers stay as they were.
Snes *SnesInit(const uint8_t *image, size_t size);
// A SHA-256 the caller already made of image[offset, offset + size).
struct RomDigest {
  size_t offset, size;
  uint8_t sha256[32];
};
// SnesInit with the caller's digest of the image: it stands for the
// cartridge's ROM when it covers the very bytes the loader keeps (its
// copier-header rule may keep others, which are then hashed). known may be
// null.
Snes *SnesInitWithDigest(const uint8_t *image, size_t size, const RomDigest *known);
// The SHA-256 of the ROM the last successful start loaded (zeros before any,
// and after a start without a ROM).
const uint8_t *snes_rom_sha256();
// Runs one frame with the input word (12 bits per pad, player 2 at bit 12).
// Always returns false.
bool snes_run_frame(uint32_t input);
// Bit 0 set: soft reset; clear: hard reset. Both keep the battery RAM (a
// console's battery outlives its power switch). The guest restarts at its
// reset vector with the power-on registers.
void snes_console_reset(uint32_t flags);
// Writes the coverage checkpoint under the game name.
void snes_coverage_atexit();
// Frame-dump module: called after every frame's run with the frame counter
// and work RAM (null removes it).
void snes_set_frame_end_callback(void (*callback)(uint32_t frame, const uint8_t *wram));
