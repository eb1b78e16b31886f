// DMA and HDMA controller: the eight channels of $4300-$437F.
#pragma once
#include <cstdint>

#include "core/snes/state_stream.h"

struct Snes;

// One channel; its 26 bytes in this order are the saved form.
struct DmaChannel {
  uint8_t b_adr;        // $43x1
  uint8_t pad0;
  uint16_t a_adr;       // $43x2/3 (HDMA: table start)
  uint8_t a_bank;       // $43x4
  uint8_t pad1;
  uint16_t size;        // $43x5/6 (0 = 65536); HDMA indirect address
  uint8_t ind_bank;     // $43x7
  uint8_t pad2;
  uint16_t table_adr;   // $43x8/9
  uint8_t rep_count;    // $43xA
  uint8_t spare_byte;   // $43xB and $43xF
  uint8_t dma_active;
  uint8_t hdma_active;
  uint8_t mode;         // $43x0 bits 0-2
  uint8_t fixed;        // bit 3
  uint8_t decrement;    // bit 4
  uint8_t indirect;     // bit 6
  uint8_t from_b;       // bit 7
  uint8_t spare_bit;    // bit 5
  uint8_t do_transfer;
  uint8_t terminated;
  uint8_t offset_index; // unit byte index of the general DMA (0-3)
  uint8_t pad3;
};
static_assert(sizeof(DmaChannel) == 26, "DmaChannel is a 26-byte block");

struct Dma {
  Snes *snes;
  uint8_t hdma_init_pending;  // one bit per channel enabled mid-frame, table not yet loaded
  DmaChannel channels[8];
  uint32_t dma_timer;
  uint8_t dma_busy;
};

constexpr uint32_t kDmaBlockSize = 222;
constexpr uint32_t kDmaOldBlockSize = 216;
// Well above anything the general-DMA timer reaches in a transfer (at most
// the start charge, one byte and a channel end: 16 + 6 + 8); a timer loaded
// from a state is held to it, so a crafted value cannot stall the next $420B.
constexpr uint32_t kDmaTimerMax = 64;

extern Dma *g_dma;

// Transfer modes 0-7: bytes per unit and the B-bus offset of each unit byte.
extern const uint8_t kDmaUnitBytes[8];
extern const uint8_t kDmaUnitOffset[8][4];

Dma *dma_new(Snes *snes);
// Every channel to the open values.
void dma_reset(Dma *dma);
uint8_t dma_read(Dma *dma, uint16_t reg);
void dma_write(Dma *dma, uint16_t reg, uint8_t value);
// Arming by $420B (hdma false) or $420C (hdma true).
void dma_start(Dma *dma, uint8_t value, bool hdma);
// One step of the general-DMA stepper; non-zero while a transfer remains.
int dma_cycle(Dma *dma);
// Moves the next byte of general-DMA channel `channel` (no clock, no
// journal stamp); true when it was the channel's last, which ends it.
bool dma_general_byte(Dma *dma, int channel);
// Moves the next `count` bytes (at least 1) of general-DMA channel
// `channel`, or up to its last: each as dma_general_byte would, advancing
// the journal stamp a byte's time before each. Runs from plain memory into
// VRAM, CGRAM, OAM or the WRAM port move as blocks where nothing watches
// them byte by byte; the rest byte by byte. `moved` (if given) gets the
// bytes moved; true when the last ended the channel.
bool dma_general_run(Dma *dma, int channel, uint32_t count, uint32_t *moved = nullptr);
// Blocks on (the default) or every byte by itself, for tests comparing the two.
void dma_set_block_transfers(bool on);
// Whether the HDMA of channel `c`, enabled since the frame began, still runs
// on `line` (0-224): its table, walked from its start `a_adr` as memory holds
// it now, has not ended before that line's step.
bool dma_hdma_runs_on_line(Dma *dma, const DmaChannel &c, int line);
// Runs the started transfer to its end: dma_cycle until it returns 0, with
// the waits between bytes taken at once (nothing happens during them).
void dma_run_to_end(Dma *dma);
// The channels HDMA is enabled on (the last HDMAEN write), as a mask.
uint8_t dma_hdma_enabled(const Dma *dma);
// The time HDMA takes from the CPU in a frame whose enabled channels are
// `enabled`, walking each table from its start as it stands: the frame-start
// set-up (returned) and each visible line's step (line_cost[0..224]). The
// step: kHdmaSetupCycles when a channel runs on the line, then
// kHdmaChannelCycles a channel, 8 a byte moved and kHdmaIndirectCycles for
// a new indirect entry's address (a new entry's count costs nothing more;
// an indirect table's end still fetches one, half of it on the line's last
// channel); the set-up: kHdmaSetupCycles, and kHdmaChannelCycles a channel
// (kHdmaIndirectCycles more for an indirect one's first address). The
// accuracy reference's counters, latched by fixed-cycle loops at every
// phase through the HDMA lines and the frame's set-up, agree with these at
// every sample once a frame starts where the reference's does (one, two and
// four channels, repeat-mode and indirect entries).
constexpr uint32_t kHdmaSetupCycles = 8;
constexpr uint32_t kHdmaChannelCycles = 8;
constexpr uint32_t kHdmaIndirectCycles = 16;
uint32_t dma_hdma_frame_costs(Dma *dma, uint8_t enabled, uint16_t *line_cost);
void dma_transfer_byte(Dma *dma, uint16_t a_offset, uint8_t a_bank, uint8_t b_address, bool from_b, int channel);
// Frame-start HDMA set-up (the wrap to line 0).
void dma_init_hdma(Dma *dma);
// The per-line HDMA step (dot 1024 of lines 0-224).
void dma_do_hdma(Dma *dma);
// This line's HDMA units again, without advancing any channel.
void dma_hdma_transfer(Dma *dma);
void dma_hdma_load_entry(Dma *dma, int channel);
uint8_t dma_get_hdma_init_mask(Dma *dma);
void dma_set_hdma_init_mask(Dma *dma, uint8_t mask);
void dma_serialize(Dma *dma, StateStream *s);
// TOLVANE_DMA_DEBUG is present (read once).
bool dma_debug_enabled();

// The DMA unit runs on a clock of its own, one tick every 8 master cycles
// (where the master clock + kDmaClockPhase is a multiple of 8). A transfer
// asked for at `at` (the end of the CPU cycle that starts it) begins on the
// first tick after `at`, 2 to 8 cycles on (a tick at `at` itself is
// missed), and the CPU, stopped at `at`, resumes on the first boundary of
// its own 8-cycle clock (counted from `at`) after the transfer's work: 8 or
// 16 master cycles over the work, which the accuracy reference shows for a
// CPU running from slow memory. Every CPU stop for DMA or HDMA is worked out
// here.
constexpr uint32_t kDmaClockCycles = 8;
constexpr uint32_t kDmaClockPhase = 6;
// Master cycles from `at` to the transfer's first tick (2-8).
uint32_t dma_clock_wait(uint64_t at);
// The CPU's whole stop for a transfer of `work` master cycles asked for at `at`.
uint32_t dma_cpu_stop(uint64_t at, uint32_t work);

// The parts of a $420B transfer's work in master cycles: its start, then per
// channel a set-up and every byte.
constexpr uint32_t kDmaStartCycles = 8;
constexpr uint32_t kDmaChannelSetupCycles = 8;
constexpr uint32_t kDmaByteCycles = 8;
// The $420B write's end, taken this far past the start of the instruction
// that writes it (STA abs from slow ROM, the usual form; the machine moves
// register writes at the instruction's start).
constexpr uint32_t kDmaWriteEndCycles = 30;
// Master cycles of work a $420B write of `value` starts: 8, plus 8 + 8 x
// size per channel (0 with no channel: no transfer starts).
uint32_t dma_general_cost(Dma *dma, uint8_t value);
// The TOLVANE_REG_TRACE lines of one $420B write.
void dma_trace_trigger(Dma *dma, uint8_t value);
