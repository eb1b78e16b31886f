// The guest processor's block of a save-state image. It follows the console
// body and carries what the body leaves out but a resumed guest needs: the
// live 65816 registers and clocks, the DRAM-refresh pair, the frame runner's
// resume point and wait flag, the bridge's 'SRBI' block, and the time base
// the sound unit is paced against (its cycle count, port queue and the
// pacing targets). Without it a state loaded before the first frame would
// boot the guest afresh, and one loaded later would drift in sound timing.
//
//   0   u32  tag "SCPU"
//   4   u32  block version (1)
//   8   u32  length of what follows (17176 for version 1; a later version
//            may append fields, which an older reader skips)
//   12  the version-1 fields:
//       0  A X Y S D (u16 each), DB, PB, return-frame size, P
//       14 flag bytes M X E N V Z C I D, open bus
//       24 cpu cycles, master clock, block clock (u64 each)
//       48 refresh accumulator, refresh reference (u64 each)
//       64 resume PC (u32), wait flag (u8), 3 zero bytes
//       72 the bridge's 'SRBI' block (584 bytes)
//       656 APU pacing: frame start clock, frame base, frame base target,
//           target, last frame's cycles, touch baseline, reference clock,
//           CPU and APU touch counters (u64 each), frame counter (u32),
//           in-frame flag (u8), 3 zero bytes
//       736 APU time: cycle total, anchor guest, anchor APU, last guest,
//           last queued (u64 each), queue read and write (u32), anchored
//           (u8), 7 zero bytes
//       792 the 1024 port-queue entries: time (u64), port, value, 6 zero
//
// Images written before the block existed end after the body (or the
// title's own block); they load as before and leave the processor alone.
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/snes/state_stream.h"

constexpr uint32_t kCpuBlockTag = 0x55504353;  // "SCPU"
constexpr uint32_t kCpuBlockVersion = 1;
constexpr size_t kCpuBlockHead = 12;
constexpr size_t kCpuBlockFields = 17176;
// Master clock values above this are refused (63 centuries of play).
constexpr uint64_t kCpuBlockClockMax = 1ull << 62;

// Saving: writes the block. Loading: reads it when the stream stands on one
// and, when `apply` is set, puts it into the live processor; stored fields out
// of range refuse the image (the stream's error byte). A stream standing on
// anything else is left where it is. Returns whether a block was there.
bool savestate_cpu_block(StateStream *s, bool apply);
