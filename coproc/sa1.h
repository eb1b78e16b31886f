// SA-1: a second 65816 with 2 KiB of I-RAM, a banked view of the ROM, the
// cartridge's battery RAM (BW-RAM, also addressable as a 2- or 4-bit
// bitmap), DMA with character conversion, an arithmetic unit, a
// variable-length bit reader and an H/V timer. The cartridge calls the
// S-CPU side (sa1_read, sa1_write, ...); the SA-1's own Cpu runs inside
// sa1_run_to on the core's interpreter with sa1_bus_read/sa1_bus_write.
#pragma once
#include <cstdint>

#include "core/snes/state_stream.h"

struct Cpu;

// The register block: 128 bytes, saved as they lie (little-endian, natural
// alignment gives exactly this layout; sa1.cpp checks it).
struct Sa1Regs {
  // S-CPU control ($2200-$2202).
  uint8_t irq_to_sa1, wait, reset, nmi_to_sa1, smeg;
  uint8_t scpu_irq_enable, scpu_cdma_irq_enable, spare0;
  uint16_t crv, cnv, civ;  // SA-1 reset, NMI and IRQ vectors
  // SA-1 control ($2209-$220F).
  uint8_t irq_to_scpu, siv_select, snv_select, cmeg;
  uint8_t sa1_irq_enable, timer_irq_enable, dma_irq_enable, nmi_enable;
  uint16_t snv, siv;  // S-CPU NMI and IRQ vector overrides
  // Timer ($2210-$2215).
  uint8_t timer_linear, timer_v_enable, timer_h_enable, spare1;
  uint16_t hcnt, vcnt;
  // ROM blocks CXB, DXB, EXB, FXB ($2220-$2223).
  uint8_t block_mapped[4], block_bank[4];
  // BW-RAM ($2224-$222A).
  uint8_t bmaps, bmap_bitmap, bmap_bank;
  uint8_t sbwe, cbwe, bwpa;
  uint8_t siwp, ciwp;
  // DMA and character conversion ($2230-$2239, $223F-$224F).
  uint8_t dma_enable, dma_priority, conv_enable, conv_type1, dest_bwram, dma_source;
  uint8_t conv_end, virtual_width, color_depth, spare2;
  uint32_t dma_src, dma_dst;
  uint16_t dma_count;
  uint8_t bitmap_2bpp;
  uint8_t brf[16];
  // Arithmetic ($2250-$2254).
  uint8_t mcnt_cumulative, mcnt_divide, spare3;
  uint16_t ma, mb;
  uint8_t spare4[2];
  uint64_t mr;
  uint8_t overflow;
  // Bit reader ($2258-$225B).
  uint8_t vbd_auto, vbd_count, bit_offset;
  uint32_t vda;
  // Interrupt flags.
  uint8_t flag_irq_to_scpu, flag_cdma, flag_sa1_irq, flag_timer, flag_dma, flag_nmi;
  uint16_t h_latch, v_latch;
  uint8_t nmi_line;  // NMI enable and NMI flag as last seen (the NMI is taken on its rise)
  uint8_t spare5[5];
};

// The SA-1's own idle loop, carried out by its effects (sa1.cpp): a loop of
// at most kSa1LoopBody instructions that writes nothing and reads no
// register is stepped once more while it is recorded (each instruction's
// state after it, its cost and every I-RAM and BW-RAM byte it reads); from
// then on, while the inputs it was recorded with still hold (the register
// block, those bytes, whether the main CPU is on ROM), every later
// iteration is the same, instruction for instruction, and the catch-up
// moves the clock, the timer and the counts over whole instructions without
// running them. A cache only: never saved, and checked again by its contents
// at every catch-up.
constexpr uint32_t kSa1LoopBody = 16;
constexpr uint32_t kSa1LoopReads = 16;
// The Cpu from `a` to `cycles`: everything of it an instruction changes.
constexpr uint32_t kSa1LoopCpuBytes = 29;
struct Sa1LoopPoint {
  uint8_t cpu[kSa1LoopCpuBytes];
  uint8_t open_bus;
  uint32_t wait;  // the wait cycles of the instruction that led here
};
struct Sa1Loop {
  uint8_t phase;     // kSa1LoopNone, kSa1LoopRecording, kSa1LoopProven
  uint8_t rom_wait;  // the main CPU's address was ROM (each ROM access of the SA-1 waits)
  uint8_t at;        // the point the SA-1 stands at (recording: instructions recorded)
  uint8_t body;      // instructions per iteration (proven)
  uint8_t reads;     // bytes read (recorded so far)
  uint8_t candidate; // a back edge's arrival is held below
  uint64_t events;   // the event count the recording started at
  uint64_t period;   // master cycles per iteration
  Sa1Regs regs;      // the register block it was recorded with
  Sa1LoopPoint point[kSa1LoopBody];
  uint32_t span[kSa1LoopBody];  // master cycles of instruction k (from point k)
  uint8_t *read_at[kSa1LoopReads];
  uint8_t read_value[kSa1LoopReads];
  // The last arrival over a back edge (a transfer to an address not above the
  // instruction's own).
  uint32_t candidate_pc;
  uint64_t candidate_events, candidate_insns;
  Sa1LoopPoint candidate_point;
  // Set when a catch-up's carry left the chip on the loop's point, with the
  // event count then: until the next event nothing but the carry moves the
  // Cpu, the open bus, the wait or the register block (a main-CPU write is
  // an event; a state load or a reset forgets the loop), so the next
  // catch-up looks only at what may change without one (the bytes read, the
  // main CPU's address).
  uint8_t settled;
  uint64_t settled_events;
};
enum : uint8_t { kSa1LoopNone, kSa1LoopRecording, kSa1LoopProven };

// Called before each SA-1 instruction whose address is in `table`; never set
// by the runtime itself.
typedef void (*Sa1PcObserver)(void *context, uint32_t pc24, uint64_t position, uint8_t *bwram, uint32_t bwram_size,
                              uint8_t *iram, uint32_t iram_size, uint16_t x);

// The ROM mapping by 8 KiB page of the 24-bit address, for the reads that
// need no decoding: a page's first byte where the whole page is ROM in one
// piece, null where anything else answers (nothing, RAM, a register, a
// vector override, a page the ROM's size splits). Both buses map the ROM
// alike, so one table serves both.
constexpr uint32_t kSa1RomPageShift = 13;
constexpr uint32_t kSa1RomPageSize = 1u << kSa1RomPageShift;
constexpr uint32_t kSa1RomPages = 1u << (24 - kSa1RomPageShift);

struct Sa1 {
  uint8_t *rom;
  uint32_t rom_size;
  uint8_t *bwram;
  uint32_t bwram_size;
  uint8_t iram[2048];
  Cpu *cpu;
  Sa1Regs r;
  uint64_t position;   // the SA-1's place on the master clock
  uint64_t insns;      // instructions executed
  uint32_t h;          // timer: master cycles within the line
  uint16_t v;          // timer: line
  uint8_t type2_row;   // type-2 conversion: row within the character pair (0-15)
  uint8_t type1_active;
  uint8_t open_bus;    // last byte moved on the SA-1 side
  uint8_t irq_kind;    // 1 NMI, 2 IRQ while the SA-1 takes an interrupt, else 0
  uint32_t wait;       // SA-1 cycles added to the instruction executing
  uint32_t scpu_address;
  Sa1PcObserver observer;
  void *observer_context;
  const uint32_t *observer_table;
  uint32_t observer_count;
  uint32_t rom_mask;  // rom_size - 1 when that is a power of two, else 0 (then offsets wrap by division)
  // Cleared at a state load: the next catch-up checks the loaded position
  // against its time and takes that time when the position is far from it.
  uint8_t clock_anchored;
  // The position the last walked image holds, for sa1_state_clock_fits.
  uint8_t stored_position_known;
  uint64_t stored_position;
  // Writes and register reads of the SA-1, and main-CPU accesses that change
  // the chip: a loop is one when none comes between two of its arrivals.
  uint64_t loop_events;
  Sa1Loop loop;
  // Rebuilt from the block registers ($2220-$2223) and the vector selects
  // ($2209) whenever they change: at each write, at a reset and at a state
  // load (kSa1RomPages above).
  uint8_t *scpu_rom_page[kSa1RomPages];
  // Which build of the page table this is: a process-wide count, taken anew
  // at each rebuild, so that a reader that kept a page (the interpreter's
  // code page) sees any change, on this chip or a new one at the same address.
  uint64_t scpu_rom_build;
};

// The most SA-1 cycles of waiting one instruction gathers: one DMA's charge
// (65536 bytes at 2 cycles) and the instruction's own BW-RAM and ROM waits.
constexpr uint32_t kSa1WaitMax = 2 * 65536 + 16;
// How far the position may lie ahead of the master clock it was caught up
// to (the last instruction's span with all its waits) and behind it (a second:
// the machine catches the chip up at every slice and frame).
constexpr uint64_t kSa1PositionLead = 2ull * (16 + kSa1WaitMax);
constexpr uint64_t kSa1PositionLag = 21477272;

// Null when the record or its Cpu cannot be had. The cartridge keeps the
// ownership of rom and bwram.
Sa1 *sa1_new(uint8_t *rom, int32_t rom_size, uint8_t *bwram, int32_t bwram_size);
void sa1_free(Sa1 *sa1);
void sa1_reset(Sa1 *sa1);
// A block whose fields the chip cannot produce (wait cycles beyond one DMA's
// charge) refuses the image, naming the fault, with the chip left as it was.
void sa1_serialize(Sa1 *sa1, StateStream *s);
// The position of the last image walked against that image's master clock:
// false, with the fault named on stderr, when it lies farther ahead than
// kSa1PositionLead or behind than kSa1PositionLag. True when no image was
// walked since the last check.
bool sa1_state_clock_fits(Sa1 *sa1, uint64_t image_master);
// Every S-CPU access of an SA-1 cartridge, after a catch-up.
uint8_t sa1_read(Sa1 *sa1, uint8_t bank, uint16_t address, uint8_t open_bus);
void sa1_write(Sa1 *sa1, uint8_t bank, uint16_t address, uint8_t value);
// Host pointer for the S-CPU map (ROM, I-RAM, BW-RAM), or null where a
// register, a vector override, character conversion or nothing answers.
uint8_t *sa1_direct_pointer(Sa1 *sa1, uint8_t bank, uint16_t address);
void sa1_set_scpu_address(Sa1 *sa1, uint32_t address);
// The ROM byte the main CPU reads at (bank, address) through the page table,
// or null where sa1_read must decode it (no ROM there, a vector override on
// the page, a page the ROM's size splits).
inline const uint8_t *sa1_scpu_rom_ptr(const Sa1 *sa1, uint8_t bank, uint16_t address) {
  const uint8_t *p = sa1->scpu_rom_page[(uint32_t)bank << (16 - kSa1RomPageShift) | address >> kSa1RomPageShift];
  return p ? p + (address & (kSa1RomPageSize - 1)) : nullptr;
}
// Whether a catch-up to master_time would run nothing: the chip stands at
// or past it (and no state load waits for its first catch-up).
inline bool sa1_caught_up(const Sa1 *sa1, uint64_t master_time) {
  return sa1->clock_anchored && sa1->position >= master_time;
}
// Runs the SA-1 while its position is below master_time.
void sa1_run_to(Sa1 *sa1, uint64_t master_time);
// Whether the SA-1's idle loops are carried out by their effects (on by
// default; off, every instruction is stepped, which must give the same).
void sa1_set_loop_skip(bool on);
bool sa1_loop_skip();
// Instructions the loop skip has carried out (process-wide, for tests).
extern uint64_t g_sa1_loop_skipped;
// IRQ to the main CPU (or character-conversion DMA end) with its enable; false for null.
bool sa1_irq_pending(Sa1 *sa1);
// The SA-1 Cpu's bus.
uint8_t sa1_bus_read(Sa1 *sa1, uint32_t address);
void sa1_bus_write(Sa1 *sa1, uint32_t address, uint8_t value);

// Where each SA-1 instruction is reported while coverage capture is on. The
// layer that owns the capture installs both (null: nothing reported).
struct Sa1CoverageHooks {
  bool (*enabled)();
  void (*sample)(uint8_t processor, uint32_t pc24, uint8_t mx, uint8_t e, uint32_t cycles);
};
void sa1_set_coverage_hooks(const Sa1CoverageHooks *hooks);

// The auxiliary units (sa1_units.cpp), called from the register writes and
// the BW-RAM paths of sa1.cpp.
uint8_t sa1_rom_read(Sa1 *sa1, uint8_t bank, uint16_t address, bool vectors);
// False for a write below 256 << BWPA while neither SBWE nor CBWE is set
// (whichever processor, DMA or bitmap view writes).
bool sa1_bwram_writable(const Sa1 *sa1, uint32_t offset);
void sa1_dma_run(Sa1 *sa1);
uint8_t sa1_type1_read(Sa1 *sa1, uint32_t offset);
void sa1_type2_row(Sa1 *sa1);
uint8_t sa1_bitmap_read(Sa1 *sa1, uint32_t pixel);
void sa1_bitmap_write(Sa1 *sa1, uint32_t pixel, uint8_t value);
void sa1_math_run(Sa1 *sa1);
uint8_t sa1_bits_read(Sa1 *sa1, bool high);
void sa1_bits_advance(Sa1 *sa1);
