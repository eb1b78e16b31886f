// Run-ahead: after the real frame, a snapshot of the whole runtime, 1 to 4
// look-ahead frames with the same input and the sound muted, the picture of
// the last one shown, and a rollback to the snapshot.
//
// A snapshot is a save-state image, the title's own run-ahead block (when it
// has one), the video records (PPU, DMA, register journal, widescreen map:
// the image keeps only the PPU's registers and memories), the length of
// those two parts as a u32, then the
// run-ahead host block ('RBRS'): what the image leaves out but a rollback
// must restore exactly. Snapshots live in memory only, for one process.
//
// RbrsBlock, version 7, little-endian, 18568 bytes; every byte not listed is 0:
//   0      u32  magic "RBRS"          4      u32  version 7
//   8      the first 56 bytes of CpuState (the WRAM pointer is never restored)
//   64     the APU port-write queue as apu_save_port_queue leaves it (16440)
//   16504  u64  machine's caught-up clock      16512  u64  APU-port touch counter
//   16520  u64  touch counter at the last grant 16528 u64  clock at the last grant
//   16536  u64  APU frame base                 16544  u64  I/O touch counter
//   16552  u32  g_frame                        16556  u8   guest clock running
//   16560  the bridge's 'SRBI' block (584 used of 1024)
//   17584  u8   FastROM   17585  u8  last HDMAEN   17586  u8  bridge active
//   17592  u64  refresh accumulator            17600  u64  refresh reference
//   17608  u8   HDMA-init mask                 17616  the PPU extra block (920)
//   18536  u64  frame start clock, u64 APU target at the frame start
//   18552  u64  APU target of the last frame, u64 APU cycles granted to it
#pragma once
#include <cstddef>
#include <cstdint>

constexpr uint32_t kRbrsMagic = 0x53524252;  // "RBRS"
constexpr uint32_t kRbrsVersion = 7;
constexpr size_t kRbrsBlockSize = 18568;
constexpr size_t kRbrsTail = kRbrsBlockSize + 4;  // the title block's length, then the host block
constexpr uint64_t kRunaheadImageBudget = 1048576;
extern const uint64_t kRunaheadVideoSize;  // the video records
constexpr int kRunaheadMaxFrames = 4;
constexpr int kRunaheadRefusalLimit = 120;

// True when run-ahead is configured for one or more frames and a machine exists.
bool runahead_active();
// Sets the frame count from TOLVANE_RUNAHEAD (0..4) when it is set and not empty.
void runahead_from_env();
// Sets the run-ahead depth, clamped to 0..4; a change is announced on stderr.
void runahead_set_frames(int frames);
int runahead_frames();
// The host's frame callback, called with its data and whether this is the
// picture that is kept: false right after the real frame (the title's render
// hook, so the snapshot holds what a rendered frame leaves), true after the
// last look-ahead frame, or after the real frame when no look-ahead ran (the
// host's whole per-frame render path: that picture is presented).
void runahead_set_capture(void (*callback)(void *data, bool kept), void *data);
// The machine's frame entry, which run-ahead runs every frame through; the
// machine layer installs it (machine_install_hooks).
void runahead_set_frame_runner(bool (*run_frame)(uint32_t input));
// Runs one frame through run-ahead; 0 when it did not (the host runs and
// renders it), 1 when it ran the frame and rendered the kept picture.
int runahead_frame(uint32_t input);
// Frees the snapshot buffer (shutdown).
void runahead_free();

// The snapshot itself, in a caller's buffer: total size, 0 on failure.
uint64_t savestate_snapshot(uint8_t *buffer, uint64_t capacity);
// Rolls the machine back to a snapshot; the S-DSP output ring, the sample
// voices and the load counter are left as they are.
bool savestate_rollback(const uint8_t *buffer, uint64_t size);
// Bytes a snapshot may take: the image budget, the journal, the tail and the title's block.
uint64_t savestate_snapshot_budget();
// Fill and apply a host block (kRbrsBlockSize bytes); restore refuses a
// block without the magic and version and then changes nothing.
void savestate_rbrs_capture(uint8_t *block);
bool savestate_rbrs_restore(const uint8_t *block);
