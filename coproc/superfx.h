// SuperFX (GSU): the record, the main CPU's side of its registers, RAM and
// ROM, the catch-up to the master clock, reset, the save-state block and the
// process-wide GO log. superfx.cpp holds the host side, memory, caches,
// timing and plotting; superfx_ops.cpp the instruction set; superfx_ext.cpp
// the native hooks, the run context and the widescreen replay, which nothing
// in this build switches on (the calls to do so are below).
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/snes/state_stream.h"

constexpr size_t kSuperFxBlockSize = 696;      // save-state block
constexpr uint32_t kSuperFxStepLimit = 2000000;  // steps per catch-up
constexpr uint32_t kSuperFxNoPc = 0xFFFFFFFFu;   // current PC while stopped
constexpr size_t kSuperFxReplayBytes = 153600;  // each widescreen replay buffer
constexpr uint32_t kSuperFxGoLogSize = 4096;

// Status register bits.
enum : uint16_t {
  kSfrZ = 1u << 1, kSfrCy = 1u << 2, kSfrS = 1u << 3, kSfrOv = 1u << 4, kSfrGo = 1u << 5, kSfrR = 1u << 6,
  kSfrAlt1 = 1u << 8, kSfrAlt2 = 1u << 9, kSfrIl = 1u << 10, kSfrIh = 1u << 11, kSfrB = 1u << 12,
  kSfrIrq = 1u << 15,
};

// SCMR: the main CPU gives the chip its ROM (RON) and RAM (RAN).
enum : uint8_t { kScmrRan = 1u << 3, kScmrRon = 1u << 4 };
// The longest a ROM or RAM buffer counts down (one access at 10.7 MHz).
constexpr uint32_t kSuperFxBufferMax = 6;

struct SuperFxReg {
  uint16_t value;
  uint8_t written;  // R14: starts a ROM-buffer fetch; R15: no automatic increment
  uint8_t spare;
};

struct SuperFxPixelCache {
  uint16_t key;  // (y << 5 | x >> 3) & $1FFF, $FFFF when empty
  uint8_t mask;
  uint8_t colour[8];  // slot 7 - (x & 7)
  uint8_t spare;
};

// One entry of the diagnostics ring of recent steps.
struct SuperFxStepRecord {
  uint64_t step;
  uint16_t r15, sfr;
  uint8_t pbr, opcode;
  uint8_t spare[2];
};

struct SuperFx;
// Called at the GSU address of a native routine; to replace it, sets
// hook_handled and hook_return in the record.
typedef void (*SuperFxHookFn)(SuperFx *gsu, uint32_t address, void *user);

struct SuperFxHook {
  uint32_t address;  // PBR << 16 | address
  uint32_t spare;
  SuperFxHookFn callback;
  void *user;
};

struct SuperFxRunContext;

enum SuperFxMode : uint32_t { kSuperFxModeNone = 0, kSuperFxModeReplay = 1, kSuperFxModeRunContext = 2 };

// Widescreen replay parameters.
struct SuperFxReplayParams {
  uint16_t left_bound, right_bound;   // read from RAM when armed
  uint16_t go_r15;                    // R15 at the GO that armed it
  uint16_t match_r15;
  uint16_t left_offset, right_offset;  // RAM offsets of the two bounds
  uint16_t patch_left, patch_right;    // RAM offsets of the two words patched in the copy
  uint16_t match_pbr;
  uint16_t clear_count;
  uint16_t clear[16];  // RAM offsets of words cleared in the copy
};

struct SuperFx {
  uint8_t *rom;
  uint32_t rom_size, rom_mask;
  uint8_t *ram;
  uint32_t ram_size, ram_mask;
  SuperFxReg r[16];
  uint16_t sfr;
  uint8_t pbr, rombr, rambr;
  uint16_t cbr;
  uint8_t scbr, scmr, colr, por, bramr, vcr, cfgr, clsr;
  uint8_t pipeline;
  uint16_t ram_address;  // last RAM load or store, for SBK
  uint8_t sreg, dreg;
  uint32_t rom_countdown;
  uint8_t rom_byte;
  uint32_t ram_countdown;
  uint16_t ram_buffer_address;
  uint8_t ram_buffer_byte;
  uint8_t cache[512];
  uint8_t line_valid[32];
  SuperFxPixelCache pixel[2];  // primary, secondary
  uint64_t last_master;
  int64_t owed;
  uint8_t irq;  // the IRQ line the S-CPU polls
  uint64_t steps;
  SuperFxStepRecord step_ring[256];  // diagnostics, never read back
  uint32_t current_pc;
  // Cleared at creation, reset and load: the next catch-up takes its time as
  // the chip's "now" instead of running the distance from the clock it held.
  uint8_t clock_anchored;
  // Extensions (superfx_ext.cpp), kept across resets.
  SuperFxHook *hooks;
  uint16_t hook_count, hook_capacity;
  uint8_t hook_handled;
  uint16_t hook_return;
  uint32_t mode;
  uint8_t *replay_colour, *replay_coverage;
  SuperFx *replay_work;     // the copy a replay runs on
  uint8_t *replay_work_ram;  // its RAM
  SuperFx *replay_snapshot;
  uint8_t *replay_ram;
  uint16_t replay_width, extra_columns;
  uint8_t replay_lines;
  uint8_t replay_armed, replay_requested, replay_running, replay_result;
  SuperFxReplayParams replay;
  SuperFxRunContext *run_context;
};

typedef uint8_t (*SuperFxPrepareFn)(void *arg, SuperFx *live, uint8_t *ram_copy);
typedef void (*SuperFxCompleteFn)(void *arg, SuperFx *finished);

struct SuperFxRunContext {
  SuperFx copy;
  uint8_t *ram_copy;
  uint8_t match_pbr;
  uint16_t match_r15;
  uint8_t active, run_requested;
  SuperFxPrepareFn prepare;
  SuperFxCompleteFn complete;
  void *arg;
};

struct SuperFxGoRecord {
  uint64_t go_master;
  uint64_t stop_master;  // 0 while running
  uint32_t pc24;         // PBR << 16 | R15 at GO
  uint32_t spare;
};

// ---- what the cartridge calls
SuperFx *superfx_new(uint8_t *rom, int32_t rom_size, uint8_t *sram, int32_t sram_size);
void superfx_free(SuperFx *fx);
void superfx_reset(SuperFx *fx);
// Saved only above state layout version 8.
void superfx_serialize(SuperFx *fx, StateStream *s);
// Registers $3000-$32FF.
uint8_t superfx_read_reg(SuperFx *fx, uint16_t offset);
void superfx_write_reg(SuperFx *fx, uint16_t offset, uint8_t value);
// RAM offset: (bank & 1) * $10000 + address for banks $70/$71, address & $1FFF
// for $6000-$7FFF. While the GSU owns the RAM (GO and RAN set) a read gives
// open_bus and a write is dropped; with GO clear, the chip's pending buffers
// land first.
uint8_t superfx_cpu_read_ram(SuperFx *fx, uint32_t offset, int open_bus);
// The RAM superfx_cpu_read_ram reads, for a run of reads (CoprocHooks).
uint8_t *superfx_cpu_ram(SuperFx *fx, uint32_t *mask);
void superfx_cpu_write_ram(SuperFx *fx, uint32_t offset, uint8_t value);
// ROM read through the chip's bus-ownership rules, at a linear ROM offset.
uint8_t superfx_cpu_read_rom(SuperFx *fx, uint32_t offset, int unused);
void superfx_run_to(SuperFx *fx, uint64_t master_time);
// The GSU's IRQ flag byte (non-zero = raised), read by the frame runner.
uint8_t superfx_irq_flag(const SuperFx *fx);
// The last min(n, count, 4096) GO records, oldest first.
uint32_t superfx_copy_go_log(SuperFxGoRecord *items, uint32_t n);

// ---- inside the chip
// One step: an idle tick, a native hook, or one instruction.
void superfx_step(SuperFx *fx);
// The ROM and RAM buffers' part of a tick, while either is busy. While GO is
// set, a buffer whose bus the main CPU holds does not advance.
void superfx_tick_buffers(SuperFx *fx, uint32_t n);
// Lands a pending RAM store and ROM fetch at once, without charging time.
void superfx_finish_buffers(SuperFx *fx);
// Charges n master cycles; the ROM and RAM buffers advance.
inline void superfx_tick(SuperFx *fx, uint32_t n) {
  if (fx->rom_countdown | fx->ram_countdown) superfx_tick_buffers(fx, n);
  fx->owed -= n;
}
uint8_t superfx_bus_read(SuperFx *fx, uint32_t address);  // the GSU's memory view
// Access costs in master cycles for the current clock select.
inline uint32_t superfx_access_cycles(const SuperFx *fx) { return fx->clsr ? 5 : 6; }
// The slow part of an opcode fetch at PBR:a (a line fill or a fetch outside
// the cache): the buffers advance as it goes, and it returns the cycles spent
// << 8 | the byte, leaving the owed count to the caller.
uint32_t superfx_fetch_slow(SuperFx *fx, uint16_t a);
// An opcode fetch at PBR:a through the instruction cache, charged.
inline uint8_t superfx_fetch(SuperFx *fx, uint16_t a) {
  uint16_t off = (uint16_t)(a - fx->cbr);
  if (off < 512 && fx->line_valid[off >> 4]) {
    superfx_tick(fx, fx->clsr ? 1 : 2);
    return fx->cache[off];
  }
  uint32_t v = superfx_fetch_slow(fx, a);
  fx->owed -= v >> 8;
  return (uint8_t)v;
}
// Writes both pixel caches out (older first).
void superfx_flush_pixels(SuperFx *fx);
// Pixel (x, y) from the bitplanes in RAM, without charging time.
uint8_t superfx_read_pixel(SuperFx *fx, uint8_t x, uint8_t y);
inline void superfx_set_reg(SuperFx *fx, int n, uint16_t value) {
  fx->r[n].value = value;
  fx->r[n].written = 1;
}
// Sets SFR.R and starts the ROM buffer's fetch at ROMBR:R14.
inline void superfx_start_rom_fetch(SuperFx *fx) {
  fx->sfr |= kSfrR;
  fx->rom_countdown = superfx_access_cycles(fx);
}
// A direct RAM write at a bus offset (masked to the RAM), as the pixel caches
// write.
inline void superfx_ram_poke(SuperFx *fx, uint32_t offset, uint8_t v) {
  if (fx->ram_size) fx->ram[offset & fx->ram_mask] = v;
}
// STOP; reads the owed count for the GO log, so the caller brings it up to date.
void superfx_stop(SuperFx *fx);
void superfx_invalidate_cache(SuperFx *fx);
// The address of the bitplane row holding pixel (x, y), for the current mode.
uint32_t superfx_char_row(const SuperFx *fx, uint8_t x, uint8_t y);
int superfx_bpp(const SuperFx *fx);

// ---- extensions (superfx_ext.cpp); none is switched on in this build
// Adds a native hook; false when memory cannot be had.
bool superfx_add_hook(SuperFx *fx, uint32_t address, SuperFxHookFn callback, void *user);
// Runs the hook at current PC, if any; true when it replaced the routine.
bool superfx_run_hook(SuperFx *fx);
// Gives the chip a run context (owned from here on) and switches mode 2 on;
// false when memory cannot be had.
bool superfx_set_run_context(SuperFx *fx, uint8_t match_pbr, uint16_t match_r15, SuperFxPrepareFn prepare,
                             SuperFxCompleteFn complete, void *arg);
// Allocates the replay buffers and switches mode 1 on; false when memory
// cannot be had or the picture would not fit the buffers.
bool superfx_enable_replay(SuperFx *fx, uint16_t extra_columns, uint8_t lines, const SuperFxReplayParams &params);
// The hooks of the GO write, the STOP and the catch-up.
void superfx_ext_on_go(SuperFx *fx);
void superfx_ext_on_stop(SuperFx *fx);
void superfx_ext_after_step(SuperFx *fx);
void superfx_ext_free(SuperFx *fx);
void superfx_ext_reset(SuperFx *fx);
// Replay plotting: the colour buffer instead of the pixel caches.
void superfx_replay_plot(SuperFx *fx, uint8_t colour);
uint8_t superfx_replay_rpix(SuperFx *fx);
