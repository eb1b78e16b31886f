// SA-1: record, registers of both sides, the two memory maps, interrupts,
// the H/V timer, the catch-up to the master clock and the save-state block.
// DMA, character conversion, the bitmap view, arithmetic and the bit reader
// are in sa1_units.cpp.
//
// Where this model deliberately differs from the chip and its usual reading:
// - A held SA-1 (RESET or WAIT) skips forward to the master clock in one
//   step, with the timer advanced over the same span, instead of idling two
//   cycles at a time; the positions, counters and flags it ends with are the
//   same.
// - The SA-1's instructions stay out of the interpreter's process-wide
//   totals and last-opcode address (each run puts them back): those stay the
//   main CPU's, which the coverage report compares against the main CPU's
//   own cycle count.
// - Values loaded from a state are bounded to their widths (bank values,
//   BMAPS, BMAP bank, BWPA, conversion fields, VBD count and offset,
//   addresses, timer counters, row counter, interrupt kind) before use.
// - The NMI to the SA-1's Cpu is taken once, when NMI enable and the NMI
//   flag come to hold together (the record keeps the last state in a spare
//   byte of the register block), not at every instruction while both hold:
//   taken at every instruction, it would enter again before its handler
//   could clear the flag.
// - The IRQ request to the SA-1's Cpu follows its sources: it is withdrawn
//   when no enabled flag holds any more. A request left standing after the
//   handler cleared its flag would enter the handler again, and through the
//   ROM's own vector, since CIV answers only while a source holds.
// - BW-RAM write protection looks at the offset after it wraps to the
//   BW-RAM's size, so a mirror protects the same bytes as the original.
// - The main CPU reads the chip's version ($23) at $230E, and banks
//   $50-$7D hold nothing on its side (no ROM mirror there).
// - An idle loop of the SA-1 (sa1.h, Sa1Loop) is carried out by its effects
//   once it has been stepped and recorded: the same instructions, costs,
//   positions, timer and counts as stepping each one, without running them.
// - The position is anchored after a state load: a stored position far from
//   the image's own clock refuses the image (sa1_state_clock_fits); an image
//   without its clock puts the chip at the live clock. The wait cycles are
//   bounded by one DMA's charge, the most one instruction gathers.
#include "coproc/sa1.h"

#include <bit>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "core/cpu/cpu.h"

static_assert(sizeof(Sa1Regs) == 128, "SA-1 register block layout");
static_assert(offsetof(Sa1Regs, mr) == 96 && offsetof(Sa1Regs, vda) == 108 && offsetof(Sa1Regs, h_latch) == 118,
              "SA-1 register block layout");
static_assert(std::endian::native == std::endian::little, "the register block is saved as it lies");

static const Sa1CoverageHooks *g_sa1_coverage = nullptr;

void sa1_set_coverage_hooks(const Sa1CoverageHooks *hooks) { g_sa1_coverage = hooks; }

static bool g_sa1_loop_skip_on = true;
uint64_t g_sa1_loop_skipped;

void sa1_set_loop_skip(bool on) { g_sa1_loop_skip_on = on; }
bool sa1_loop_skip() { return g_sa1_loop_skip_on; }

static_assert(offsetof(Cpu, cycles) + 1 - offsetof(Cpu, a) == kSa1LoopCpuBytes, "the loop's Cpu bytes");

static uint8_t bus_read_cb(void *bus, uint32_t address) { return sa1_bus_read(static_cast<Sa1 *>(bus), address); }
static void bus_write_cb(void *bus, uint32_t address, uint8_t value) {
  sa1_bus_write(static_cast<Sa1 *>(bus), address, value);
}

static bool system_bank(uint8_t bank) { return (bank & 0x40) == 0; }
static void rom_pages_build(Sa1 *s);

// What a main-CPU read of $230E (VC) answers: the chip's version.
constexpr uint8_t kSa1Version = 0x23;

// A ROM address of the S-CPU or SA-1 bus: A15 of a system bank, or $C0-$FF.
static bool rom_address(uint32_t address) {
  uint8_t bank = (uint8_t)(address >> 16);
  return bank >= 0xC0 || (system_bank(bank) && (address & 0x8000));
}

Sa1 *sa1_new(uint8_t *rom, int32_t rom_size, uint8_t *bwram, int32_t bwram_size) {
  Sa1 *s = static_cast<Sa1 *>(std::calloc(1, sizeof(Sa1)));
  if (!s) return nullptr;
  s->rom = rom_size > 0 ? rom : nullptr;
  s->rom_size = s->rom ? (uint32_t)rom_size : 0;
  s->bwram = bwram_size > 0 ? bwram : nullptr;
  s->bwram_size = s->bwram ? (uint32_t)bwram_size : 0;
  if (s->rom_size && !(s->rom_size & (s->rom_size - 1))) s->rom_mask = s->rom_size - 1;
  s->cpu = cpu_init(s, bus_read_cb, bus_write_cb);
  if (!s->cpu) {
    std::free(s);
    return nullptr;
  }
  cpu_set_log_brk(s->cpu, 0);
  sa1_reset(s);
  return s;
}

void sa1_free(Sa1 *s) {
  if (!s) return;
  std::free(s->cpu);
  std::free(s);
}

void sa1_reset(Sa1 *s) {
  if (!s) return;
  std::memset(&s->r, 0, sizeof s->r);
  std::memset(s->iram, 0, sizeof s->iram);
  s->r.reset = 1;
  for (int i = 0; i < 4; i++) s->r.block_bank[i] = (uint8_t)i;
  s->r.bwpa = 15;
  s->r.vbd_count = 16;
  s->open_bus = 0xFF;
  s->position = s->insns = 0;
  s->h = 0;
  s->v = 0;
  s->type2_row = s->type1_active = s->irq_kind = 0;
  s->wait = 0;
  s->scpu_address = 0;
  s->clock_anchored = 1;  // a reset idles forward from 0 to the master clock
  s->loop.phase = kSa1LoopNone;
  s->loop.candidate = 0;
  s->loop.settled = 0;
  cpu_reset(s->cpu);
  cpu_set_log_brk(s->cpu, 0);
  s->open_bus = 0xFF;
  rom_pages_build(s);
}

// ---------------------------------------------------------------------------
// ROM mapping, shared by both sides.

// The ROM offset of an address the ROM mapping answers (A15 set below $C0,
// or $C0-$FF), before it wraps to the ROM's size.
static inline uint32_t rom_offset(const Sa1 *s, uint8_t bank, uint16_t address) {
  if (bank >= 0xC0)
    return (uint32_t)(s->r.block_bank[(bank >> 4) & 3] & 7) << 20 | ((uint32_t)bank & 0x0F) << 16 | address;
  uint32_t offset = ((uint32_t)(bank & 0x80) | (uint32_t)(bank & 0x7F) * 2) << 14 | (address & 0x7FFF);
  unsigned block = (offset >> 20) & 3;
  if (s->r.block_mapped[block]) offset = (uint32_t)(s->r.block_bank[block] & 7) << 20 | (offset & 0xFFFFF);
  return offset;
}

// True where SNV or SIV answers in place of the ROM.
static bool vector_override(const Sa1 *s, uint8_t bank, uint16_t address) {
  if (bank != 0x00 && bank != 0x80) return false;
  return (s->r.snv_select && (address == 0xFFEA || address == 0xFFEB)) ||
         (s->r.siv_select && (address == 0xFFEE || address == 0xFFEF));
}

static inline uint32_t rom_wrap(const Sa1 *s, uint32_t offset) {
  return s->rom_mask ? offset & s->rom_mask : offset % s->rom_size;
}

uint8_t sa1_rom_read(Sa1 *s, uint8_t bank, uint16_t address, bool vectors) {
  // (A page with a vector override in it has no entry.)
  if (const uint8_t *p = sa1_scpu_rom_ptr(s, bank, address)) return *p;
  if (vectors && vector_override(s, bank, address)) {
    uint16_t v = address <= 0xFFEB ? s->r.snv : s->r.siv;
    return (uint8_t)(address & 1 ? v >> 8 : v);
  }
  if (bank < 0xC0 && !(address & 0x8000)) return s->open_bus;
  if (!s->rom_size) return s->open_bus;
  return s->rom[rom_wrap(s, rom_offset(s, bank, address))];
}

static uint8_t *rom_pointer(Sa1 *s, uint8_t bank, uint16_t address) {
  if (uint8_t *p = s->scpu_rom_page[(uint32_t)bank << 3 | address >> kSa1RomPageShift])
    return p + (address & (kSa1RomPageSize - 1));
  if (!s->rom_size || (bank < 0xC0 && !(address & 0x8000)) || vector_override(s, bank, address)) return nullptr;
  return s->rom + rom_wrap(s, rom_offset(s, bank, address));
}

// The page table's entry for one page: its first byte when the mapping puts
// the whole page on ROM in one run (8 KiB pieces of the mapping stay in one
// 32 KiB half or 64 KiB bank of one block; only a ROM whose size is no
// multiple of the page can split one), with no vector override in it.
static uint8_t *rom_page_entry(const Sa1 *s, uint32_t page) {
  const uint8_t bank = (uint8_t)(page >> 3);
  const uint16_t start = (uint16_t)((page & 7) << kSa1RomPageShift);
  if (!s->rom_size || !rom_address((uint32_t)bank << 16 | start)) return nullptr;
  for (uint16_t v : {0xFFEA, 0xFFEB, 0xFFEE, 0xFFEF})
    if ((v & ~(kSa1RomPageSize - 1)) == start && vector_override(s, bank, v)) return nullptr;
  const uint32_t at = rom_wrap(s, rom_offset(s, bank, start));
  if (at + kSa1RomPageSize > s->rom_size) return nullptr;
  return s->rom + at;
}

static uint64_t g_sa1_rom_builds;

static void rom_pages_build(Sa1 *s) {
  for (uint32_t page = 0; page < kSa1RomPages; page++) s->scpu_rom_page[page] = rom_page_entry(s, page);
  s->scpu_rom_build = ++g_sa1_rom_builds;
}

// After a change of the vector selects: the two pages that hold the vectors.
static void rom_pages_vectors(Sa1 *s) {
  for (uint32_t page : {0x00FFEAu >> kSa1RomPageShift, 0x80FFEAu >> kSa1RomPageShift})
    s->scpu_rom_page[page] = rom_page_entry(s, page);
  s->scpu_rom_build = ++g_sa1_rom_builds;
}

// ---------------------------------------------------------------------------
// BW-RAM.

// Either enable lifts the protection for both processors: the console lets
// the main CPU write the protected area with only CBWE set, and the SA-1 with
// only SBWE.
bool sa1_bwram_writable(const Sa1 *s, uint32_t offset) {
  if (s->r.sbwe || s->r.cbwe) return true;
  return (offset & 0x3FFFF) >= (256u << (s->r.bwpa & 15));
}

static void bwram_write(Sa1 *s, uint32_t offset, uint8_t value) {
  if (!s->bwram_size) return;
  offset %= s->bwram_size;
  if (sa1_bwram_writable(s, offset)) s->bwram[offset] = value;
}


// ---------------------------------------------------------------------------
// Registers written by both sides ($2231-$2237) and by the SA-1 alone.

static void dma_register_write(Sa1 *s, uint16_t address, uint8_t v) {
  Sa1Regs &r = s->r;
  switch (address) {
    case 0x2230:
      r.dma_enable = v >> 7 & 1;
      r.dma_priority = v >> 6 & 1;
      r.conv_enable = v >> 5 & 1;
      r.conv_type1 = v >> 4 & 1;
      r.dest_bwram = v >> 2 & 1;
      r.dma_source = v & 3;
      if (!r.dma_enable) s->type2_row = 0;
      break;
    case 0x2231: {
      uint8_t depth = v & 3, width = (v >> 2) & 7;
      r.color_depth = depth == 3 ? 2 : depth;
      r.virtual_width = width > 5 ? 5 : width;
      r.conv_end = v >> 7 & 1;
      if (r.conv_end) s->type1_active = 0;
      break;
    }
    case 0x2232: r.dma_src = (r.dma_src & 0xFFFF00) | v; break;
    case 0x2233: r.dma_src = (r.dma_src & 0xFF00FF) | (uint32_t)v << 8; break;
    case 0x2234: r.dma_src = (r.dma_src & 0x00FFFF) | (uint32_t)v << 16; break;
    case 0x2235: r.dma_dst = (r.dma_dst & 0xFFFF00) | v; break;
    case 0x2236:
      r.dma_dst = (r.dma_dst & 0xFF00FF) | (uint32_t)v << 8;
      if (!r.dma_enable) break;
      if (r.conv_enable && r.conv_type1) {
        s->type1_active = 1;
        r.flag_cdma = 1;
      } else if (!r.conv_enable && !r.dest_bwram) {
        sa1_dma_run(s);
      }
      break;
    case 0x2237:
      r.dma_dst = (r.dma_dst & 0x00FFFF) | (uint32_t)v << 16;
      if (r.dma_enable && !r.conv_enable && r.dest_bwram) sa1_dma_run(s);
      break;
    case 0x2238: r.dma_count = (uint16_t)((r.dma_count & 0xFF00) | v); break;
    case 0x2239: r.dma_count = (uint16_t)((r.dma_count & 0x00FF) | v << 8); break;
    case 0x223F: r.bitmap_2bpp = v >> 7 & 1; break;
    default:
      if (address >= 0x2240 && address <= 0x224F) {
        r.brf[address & 15] = v;
        if ((address == 0x2247 || address == 0x224F) && r.dma_enable && r.conv_enable && !r.conv_type1)
          sa1_type2_row(s);
      }
      break;
  }
}

static void scpu_register_write(Sa1 *s, uint16_t address, uint8_t v) {
  Sa1Regs &r = s->r;
  switch (address) {
    case 0x2200: {
      uint8_t was_reset = r.reset;
      r.irq_to_sa1 = v >> 7 & 1;
      r.wait = v >> 6 & 1;
      r.reset = v >> 5 & 1;
      r.nmi_to_sa1 = v >> 4 & 1;
      r.smeg = v & 15;
      if (r.irq_to_sa1) r.flag_sa1_irq = 1;
      if (r.nmi_to_sa1) r.flag_nmi = 1;
      if (was_reset && !r.reset) {
        cpu_reset(s->cpu);
        cpu_set_log_brk(s->cpu, 0);
        s->cpu->pc = r.crv;
        s->cpu->pb = 0;
        s->cpu->db = 0;
        s->cpu->waiting = 0;
        s->cpu->stopped = 0;
        r.ciwp = 0;
      }
      break;
    }
    case 0x2201:
      r.scpu_irq_enable = v >> 7 & 1;
      r.scpu_cdma_irq_enable = v >> 5 & 1;
      break;
    case 0x2202:
      if (v & 0x80) r.flag_irq_to_scpu = 0;
      if (v & 0x20) r.flag_cdma = 0;
      break;
    case 0x2203: r.crv = (uint16_t)((r.crv & 0xFF00) | v); break;
    case 0x2204: r.crv = (uint16_t)((r.crv & 0x00FF) | v << 8); break;
    case 0x2205: r.cnv = (uint16_t)((r.cnv & 0xFF00) | v); break;
    case 0x2206: r.cnv = (uint16_t)((r.cnv & 0x00FF) | v << 8); break;
    case 0x2207: r.civ = (uint16_t)((r.civ & 0xFF00) | v); break;
    case 0x2208: r.civ = (uint16_t)((r.civ & 0x00FF) | v << 8); break;
    case 0x2220:
    case 0x2221:
    case 0x2222:
    case 0x2223:
      r.block_mapped[address & 3] = v >> 7 & 1;
      r.block_bank[address & 3] = v & 7;
      rom_pages_build(s);
      break;
    case 0x2224: r.bmaps = v & 0x1F; break;
    case 0x2226: r.sbwe = v >> 7 & 1; break;
    case 0x2228: r.bwpa = v & 15; break;
    case 0x2229: r.siwp = v; break;
    default:
      if (address >= 0x2231 && address <= 0x2237) dma_register_write(s, address, v);
      break;
  }
}

static void sa1_register_write(Sa1 *s, uint16_t address, uint8_t v) {
  Sa1Regs &r = s->r;
  switch (address) {
    case 0x2209: {
      const uint8_t selects = (uint8_t)(r.siv_select << 1 | r.snv_select);
      r.irq_to_scpu = v >> 7 & 1;
      r.siv_select = v >> 6 & 1;
      r.snv_select = v >> 4 & 1;
      r.cmeg = v & 15;
      if (r.irq_to_scpu) r.flag_irq_to_scpu = 1;
      if ((r.siv_select << 1 | r.snv_select) != selects) rom_pages_vectors(s);
      break;
    }
    case 0x220A:
      r.sa1_irq_enable = v >> 7 & 1;
      r.timer_irq_enable = v >> 6 & 1;
      r.dma_irq_enable = v >> 5 & 1;
      r.nmi_enable = v >> 4 & 1;
      break;
    case 0x220B:
      if (v & 0x80) r.flag_sa1_irq = 0;
      if (v & 0x40) r.flag_timer = 0;
      if (v & 0x20) r.flag_dma = 0;
      if (v & 0x10) r.flag_nmi = 0;
      break;
    case 0x220C: r.snv = (uint16_t)((r.snv & 0xFF00) | v); break;
    case 0x220D: r.snv = (uint16_t)((r.snv & 0x00FF) | v << 8); break;
    case 0x220E: r.siv = (uint16_t)((r.siv & 0xFF00) | v); break;
    case 0x220F: r.siv = (uint16_t)((r.siv & 0x00FF) | v << 8); break;
    case 0x2210:
      r.timer_linear = v >> 7 & 1;
      r.timer_v_enable = v >> 1 & 1;
      r.timer_h_enable = v & 1;
      break;
    case 0x2211: s->h = 0, s->v = 0; break;
    case 0x2212: r.hcnt = (uint16_t)((r.hcnt & 0xFF00) | v); break;
    case 0x2213: r.hcnt = (uint16_t)((r.hcnt & 0x00FF) | v << 8); break;
    case 0x2214: r.vcnt = (uint16_t)((r.vcnt & 0xFF00) | v); break;
    case 0x2215: r.vcnt = (uint16_t)((r.vcnt & 0x00FF) | v << 8); break;
    case 0x2225:
      r.bmap_bitmap = v >> 7 & 1;
      r.bmap_bank = v & 0x7F;
      break;
    case 0x2227: r.cbwe = v >> 7 & 1; break;
    case 0x222A: r.ciwp = v; break;
    case 0x2250:
      r.mcnt_divide = v & 1;
      r.mcnt_cumulative = v >> 1 & 1;
      if (r.mcnt_cumulative) r.mr = 0;
      break;
    case 0x2251: r.ma = (uint16_t)((r.ma & 0xFF00) | v); break;
    case 0x2252: r.ma = (uint16_t)((r.ma & 0x00FF) | v << 8); break;
    case 0x2253: r.mb = (uint16_t)((r.mb & 0xFF00) | v); break;
    case 0x2254:
      r.mb = (uint16_t)((r.mb & 0x00FF) | v << 8);
      sa1_math_run(s);
      break;
    case 0x2258:
      r.vbd_count = (v & 15) ? (v & 15) : 16;
      r.vbd_auto = v >> 7 & 1;
      if (!r.vbd_auto) sa1_bits_advance(s);
      break;
    case 0x2259: r.vda = (r.vda & 0xFFFF00) | v; break;
    case 0x225A: r.vda = (r.vda & 0xFF00FF) | (uint32_t)v << 8; break;
    case 0x225B:
      r.vda = (r.vda & 0x00FFFF) | (uint32_t)v << 16;
      r.bit_offset = 0;
      break;
    default:
      if ((address >= 0x2230 && address <= 0x2239) || address >= 0x223F) dma_register_write(s, address, v);
      break;
  }
}

static uint8_t sa1_register_read(Sa1 *s, uint16_t address) {
  Sa1Regs &r = s->r;
  switch (address) {
    case 0x2301:
      return (uint8_t)(r.flag_sa1_irq << 7 | r.flag_timer << 6 | r.flag_dma << 5 | r.flag_nmi << 4 | (r.smeg & 15));
    case 0x2302:
      r.h_latch = (uint16_t)(s->h >> 2);
      r.v_latch = s->v;
      return (uint8_t)r.h_latch;
    case 0x2303: return (uint8_t)(r.h_latch >> 8);
    case 0x2304: return (uint8_t)r.v_latch;
    case 0x2305: return (uint8_t)(r.v_latch >> 8);
    case 0x2306:
    case 0x2307:
    case 0x2308:
    case 0x2309:
    case 0x230A:
      return (uint8_t)(r.mr >> (8 * (address - 0x2306)));
    case 0x230B: return r.overflow ? 0x80 : 0x00;
    case 0x230C: return sa1_bits_read(s, false);
    case 0x230D: return sa1_bits_read(s, true);
    default: return 0xFF;
  }
}

// ---------------------------------------------------------------------------
// S-CPU side.

bool sa1_irq_pending(Sa1 *s) {
  if (!s) return false;
  return (s->r.scpu_irq_enable && s->r.flag_irq_to_scpu) || (s->r.scpu_cdma_irq_enable && s->r.flag_cdma);
}

static uint8_t scpu_bwram_read(Sa1 *s, uint32_t offset, uint8_t open_bus) {
  if (!s->bwram_size) return open_bus;
  offset %= s->bwram_size;
  return s->type1_active ? sa1_type1_read(s, offset) : s->bwram[offset];
}

uint8_t sa1_read(Sa1 *s, uint8_t bank, uint16_t address, uint8_t open_bus) {
  if (!s) return open_bus;
  if (system_bank(bank)) {
    if (address >= 0x2200 && address < 0x2400) {
      if (address == 0x230E) return kSa1Version;
      if (address != 0x2300) return open_bus;
      const Sa1Regs &r = s->r;
      return (uint8_t)(r.flag_irq_to_scpu << 7 | r.siv_select << 6 | r.flag_cdma << 5 | r.snv_select << 4 |
                       (r.cmeg & 15));
    }
    if (address >= 0x3000 && address < 0x3800) return s->iram[address & 0x7FF];
    if (address >= 0x6000 && address < 0x8000)
      return scpu_bwram_read(s, (uint32_t)s->r.bmaps * 0x2000 + (address & 0x1FFF), open_bus);
    if (!(address & 0x8000)) return open_bus;
  } else if (bank < 0x50) {
    return scpu_bwram_read(s, ((uint32_t)bank & 0xF) << 16 | address, open_bus);
  } else if (bank < 0xC0) {
    return open_bus;  // $50-$7D (and the work RAM banks) hold nothing of the cartridge
  }
  // The ROM mapping (A15 of a system bank, or $C0-$FF); no ROM answers with
  // the caller's value.
  if (vector_override(s, bank, address)) {
    uint16_t v = address <= 0xFFEB ? s->r.snv : s->r.siv;
    return (uint8_t)(address & 1 ? v >> 8 : v);
  }
  if (const uint8_t *p = sa1_scpu_rom_ptr(s, bank, address)) return *p;
  if (!s->rom_size) return open_bus;
  return s->rom[rom_wrap(s, rom_offset(s, bank, address))];
}

void sa1_write(Sa1 *s, uint8_t bank, uint16_t address, uint8_t value) {
  if (!s) return;
  s->loop_events++;
  if (system_bank(bank)) {
    if (address >= 0x2200 && address < 0x2400) {
      scpu_register_write(s, address, value);
    } else if (address >= 0x3000 && address < 0x3800) {
      if (s->r.siwp >> ((address >> 8) & 7) & 1) s->iram[address & 0x7FF] = value;
    } else if (address >= 0x6000 && address < 0x8000) {
      bwram_write(s, (uint32_t)s->r.bmaps * 0x2000 + (address & 0x1FFF), value);
    }
  } else if (bank < 0x50) {
    bwram_write(s, ((uint32_t)bank & 0xF) << 16 | address, value);
  }
}

uint8_t *sa1_direct_pointer(Sa1 *s, uint8_t bank, uint16_t address) {
  if (!s) return nullptr;
  uint32_t bw;
  if (system_bank(bank)) {
    if (address >= 0x2200 && address < 0x2400) return nullptr;
    if (address >= 0x3000 && address < 0x3800) return s->iram + (address & 0x7FF);
    if (address >= 0x6000 && address < 0x8000) {
      bw = (uint32_t)s->r.bmaps * 0x2000 + (address & 0x1FFF);
    } else {
      return rom_pointer(s, bank, address);
    }
  } else if (bank < 0x50) {
    bw = ((uint32_t)bank & 0xF) << 16 | address;
  } else if (bank < 0xC0) {
    return nullptr;
  } else {
    return rom_pointer(s, bank, address);
  }
  if (!s->bwram_size || s->type1_active) return nullptr;
  return s->bwram + bw % s->bwram_size;
}

void sa1_set_scpu_address(Sa1 *s, uint32_t address) {
  if (s) s->scpu_address = address & 0xFFFFFF;
}

// ---------------------------------------------------------------------------
// SA-1 side.

static void rom_wait(Sa1 *s) {
  if (rom_address(s->scpu_address)) s->wait++;
}

// A byte a recorded iteration reads (null: one it cannot keep, which ends
// the recording).
static void loop_note_read(Sa1 *s, uint8_t *at) {
  Sa1Loop &L = s->loop;
  if (!at || L.reads >= kSa1LoopReads) {
    L.phase = kSa1LoopNone;
    return;
  }
  L.read_at[L.reads] = at;
  L.read_value[L.reads] = *at;
  L.reads++;
}

// An SA-1 read of BW-RAM, kept by a recording.
static uint8_t loop_bwram_read(Sa1 *s, uint32_t offset) {
  if (!s->bwram_size) return s->open_bus;
  uint8_t *at = &s->bwram[offset % s->bwram_size];
  if (s->loop.phase == kSa1LoopRecording) loop_note_read(s, at);
  return *at;
}

uint8_t sa1_bus_read(Sa1 *s, uint32_t address) {
  uint8_t bank = (uint8_t)(address >> 16);
  uint16_t a = (uint16_t)address;
  uint8_t v;
  if (s->irq_kind && bank == 0 && (a == 0xFFEA || a == 0xFFEB || a == 0xFFEE || a == 0xFFEF || a == 0xFFFA ||
                                   a == 0xFFFB || a == 0xFFFE || a == 0xFFFF)) {
    uint16_t vector = s->irq_kind == 1 ? s->r.cnv : s->r.civ;
    v = (uint8_t)(a & 1 ? vector >> 8 : vector);
  } else if (system_bank(bank) && (a < 0x0800 || (a >= 0x3000 && a < 0x3800))) {
    v = s->iram[a & 0x7FF];
    if (s->loop.phase == kSa1LoopRecording) loop_note_read(s, &s->iram[a & 0x7FF]);
  } else if (system_bank(bank) && a >= 0x2200 && a < 0x2400) {
    s->loop_events++;
    v = sa1_register_read(s, a);
  } else if (system_bank(bank) && a >= 0x6000 && a < 0x8000) {
    s->wait++;
    if (s->r.bmap_bitmap) {
      if (s->loop.phase == kSa1LoopRecording) loop_note_read(s, nullptr);
      v = sa1_bitmap_read(s, (uint32_t)s->r.bmap_bank << 13 | (a & 0x1FFF));
    } else {
      v = loop_bwram_read(s, (uint32_t)s->r.bmap_bank * 0x2000 + (a & 0x1FFF));
    }
  } else if (bank >= 0x40 && bank < 0x60) {
    s->wait++;
    v = loop_bwram_read(s, ((uint32_t)bank - 0x40) << 16 | a);
  } else if (bank >= 0x60 && bank < 0x70) {
    s->wait++;
    if (s->loop.phase == kSa1LoopRecording) loop_note_read(s, nullptr);
    v = sa1_bitmap_read(s, ((uint32_t)bank - 0x60) << 16 | a);
  } else {
    rom_wait(s);
    v = sa1_rom_read(s, bank, a, true);
  }
  s->open_bus = v;
  return v;
}

void sa1_bus_write(Sa1 *s, uint32_t address, uint8_t value) {
  uint8_t bank = (uint8_t)(address >> 16);
  uint16_t a = (uint16_t)address;
  s->open_bus = value;
  s->loop_events++;
  if (system_bank(bank)) {
    if (a < 0x0800 || (a >= 0x3000 && a < 0x3800)) {
      if (s->r.ciwp >> ((a >> 8) & 7) & 1) s->iram[a & 0x7FF] = value;
    } else if (a >= 0x2200 && a < 0x2400) {
      sa1_register_write(s, a, value);
    } else if (a >= 0x6000 && a < 0x8000) {
      s->wait++;
      if (s->r.bmap_bitmap) sa1_bitmap_write(s, (uint32_t)s->r.bmap_bank << 13 | (a & 0x1FFF), value);
      else bwram_write(s, (uint32_t)s->r.bmap_bank * 0x2000 + (a & 0x1FFF), value);
    } else if (a & 0x8000) {
      rom_wait(s);
    }
  } else if (bank < 0x60) {
    s->wait++;
    bwram_write(s, ((uint32_t)bank - 0x40) << 16 | a, value);
  } else if (bank < 0x70) {
    s->wait++;
    sa1_bitmap_write(s, ((uint32_t)bank - 0x60) << 16 | a, value);
  } else if (bank >= 0xC0) {
    rom_wait(s);
  }
}

// ---------------------------------------------------------------------------
// Timer and catch-up.

// The timer's flag test at one (H, V) it has reached.
static bool timer_hit(const Sa1 *s, uint32_t h, uint16_t v) {
  const Sa1Regs &r = s->r;
  if (r.timer_h_enable && !r.timer_v_enable) return h == (uint32_t)r.hcnt * 4;
  if (r.timer_h_enable && r.timer_v_enable) return h == (uint32_t)r.hcnt * 4 && v == r.vcnt;
  if (r.timer_v_enable) return h == 0 && v == r.vcnt;
  return false;
}

// The H values reached in (from, to] on line v.
static bool timer_hit_span(const Sa1 *s, uint32_t from, uint32_t to, uint16_t v) {
  const Sa1Regs &r = s->r;
  if (!r.timer_h_enable) return false;  // V alone matches only at H = 0
  uint32_t target = (uint32_t)r.hcnt * 4;
  if (target <= from || target > to) return false;
  return !r.timer_v_enable || v == r.vcnt;
}

// Steps the timer `n` master cycles.
[[gnu::noinline]] static void timer_advance_far(Sa1 *s, uint64_t n) {
  const uint32_t len = s->r.timer_linear ? 2048 : 1364;
  const uint64_t period = s->r.timer_linear ? 2048ull * 512 : 1364ull * 262;
  if (n > 2 * period) n = period + n % period;  // a whole turn reaches every (H, V) once
  if (s->h >= len) s->h %= len;
  while (n) {
    uint32_t to_wrap = len - s->h;
    if (n < to_wrap) {
      if (timer_hit_span(s, s->h, s->h + (uint32_t)n, s->v)) s->r.flag_timer = 1;
      s->h += (uint32_t)n;
      return;
    }
    if (timer_hit_span(s, s->h, len - 1, s->v)) s->r.flag_timer = 1;
    s->h = 0;
    if (s->r.timer_linear) s->v = (uint16_t)((s->v + 1) & 0x1FF);
    else s->v = s->v + 1 >= 262 ? 0 : (uint16_t)(s->v + 1);
    if (timer_hit(s, 0, s->v)) s->r.flag_timer = 1;
    n -= to_wrap;
  }
}

// (Most steps stay within the line: that first turn of the loop above.)
static inline void timer_advance(Sa1 *s, uint64_t n) {
  const uint32_t len = s->r.timer_linear ? 2048 : 1364;
  if (s->h < len && n < len - s->h) {
    if (timer_hit_span(s, s->h, s->h + (uint32_t)n, s->v)) s->r.flag_timer = 1;
    s->h += (uint32_t)n;
    return;
  }
  timer_advance_far(s, n);
}

// ---------------------------------------------------------------------------
// The idle loop (sa1.h, Sa1Loop).
//
// What an instruction does depends on the Cpu, the open bus, the register
// block (the interrupt requests, the mappings, the vector overrides), the
// bytes it reads and, for its wait cycles, whether the main CPU is on ROM.
// The timer's H and V reach it only through the timer's flag (register
// reads, which would show the counters, are events); that flag counts only
// while it raises the IRQ. Within one catch-up nothing but the SA-1 changes
// any of them, and between two catch-ups they are compared again. So an
// iteration stepped from a point, reading only bytes that still hold what
// it read and with the same register block, that comes back to the same
// point, is every later iteration from there.

static void loop_take(const Sa1 *s, Sa1LoopPoint *p) {
  std::memcpy(p->cpu, reinterpret_cast<const char *>(s->cpu) + offsetof(Cpu, a), kSa1LoopCpuBytes);
  p->open_bus = s->open_bus;
  p->wait = s->wait;
}

static inline uint64_t word_at(const void *p, size_t at) {
  uint64_t w;
  std::memcpy(&w, static_cast<const char *>(p) + at, 8);
  return w;
}

// (The 29 bytes as four words, the last two overlapping.)
static_assert(kSa1LoopCpuBytes == 29, "the Cpu bytes compare as four words");
static bool loop_stands_at(const Sa1 *s, const Sa1LoopPoint &p) {
  const char *c = reinterpret_cast<const char *>(s->cpu) + offsetof(Cpu, a);
  return ((s->open_bus ^ p.open_bus) | (word_at(c, 0) ^ word_at(p.cpu, 0)) | (word_at(c, 8) ^ word_at(p.cpu, 8)) |
          (word_at(c, 16) ^ word_at(p.cpu, 16)) | (word_at(c, 21) ^ word_at(p.cpu, 21))) == 0;
}

static void loop_put(Sa1 *s, const Sa1LoopPoint &p) {
  std::memcpy(reinterpret_cast<char *>(s->cpu) + offsetof(Cpu, a), p.cpu, kSa1LoopCpuBytes);
  s->open_bus = p.open_bus;
  s->wait = p.wait;
}

// Whether the register block is still the one the loop was recorded with;
// the timer's flag may differ while it raises no IRQ (the loop's copy then
// takes the live flag, so that the next look is one compare again).
[[gnu::noinline]] static bool loop_regs_hold_but_timer(Sa1 *s) {
  Sa1Regs &kept = s->loop.regs;
  if (s->r.timer_irq_enable || kept.timer_irq_enable || s->r.flag_timer == kept.flag_timer) return false;
  const uint8_t flag = kept.flag_timer;
  kept.flag_timer = s->r.flag_timer;
  if (std::memcmp(&s->r, &kept, sizeof kept) == 0) return true;
  kept.flag_timer = flag;
  return false;
}
static inline bool loop_regs_hold(Sa1 *s) {
  return std::memcmp(&s->r, &s->loop.regs, sizeof s->r) == 0 || loop_regs_hold_but_timer(s);
}

// The inputs that may change between two catch-ups without an event: the
// bytes the loop reads (the main CPU writes them behind the register window
// too, through the host pointer, and a type-1 conversion read fills I-RAM)
// and whether the main CPU is on ROM.
static inline bool loop_reads_hold(const Sa1 *s) {
  const Sa1Loop &L = s->loop;
  if (L.rom_wait != (rom_address(s->scpu_address) ? 1 : 0)) return false;
  for (uint32_t i = 0; i < L.reads; i++)
    if (*L.read_at[i] != L.read_value[i]) return false;
  return true;
}

// Whether the SA-1 still stands where the loop left it, with the same inputs.
static bool loop_holds(Sa1 *s) {
  const Sa1Loop &L = s->loop;
  if (!loop_stands_at(s, L.point[L.at]) || !loop_reads_hold(s)) return false;
  return loop_regs_hold(s);
}

static void loop_forget(Sa1 *s) {
  s->loop.phase = kSa1LoopNone;
  s->loop.candidate = 0;
  s->loop.settled = 0;
}

// After each stepped instruction (from pc_before, `span` master cycles): the
// recording's next point, or the arrivals over back edges that start one.
static void loop_after_step(Sa1 *s, uint32_t pc_before, uint32_t span) {
  Sa1Loop &L = s->loop;
  if (L.phase == kSa1LoopRecording) {
    const uint32_t i = L.at;
    L.span[i] = span;
    if (s->loop_events != L.events || !loop_regs_hold(s)) {
      loop_forget(s);
      return;
    }
    if (loop_stands_at(s, L.point[0])) {
      L.body = (uint8_t)(i + 1);
      L.point[0].wait = s->wait;
      L.period = 0;
      for (uint32_t k = 0; k <= i; k++) L.period += L.span[k];
      L.at = 0;
      L.phase = kSa1LoopProven;
      L.settled = 0;
      return;
    }
    if (i + 1 >= kSa1LoopBody) {
      loop_forget(s);
      return;
    }
    loop_take(s, &L.point[i + 1]);
    L.at = (uint8_t)(i + 1);
    return;
  }
  const Cpu *c = s->cpu;
  const uint32_t pc = (uint32_t)c->pb << 16 | c->pc;
  if (pc > pc_before) return;
  if (L.candidate && L.candidate_pc == pc && L.candidate_events == s->loop_events &&
      s->insns - L.candidate_insns <= kSa1LoopBody && loop_stands_at(s, L.candidate_point)) {
    // The same point again with nothing written or looked at in between:
    // the next iteration is stepped and recorded.
    L.candidate = 0;
    L.phase = kSa1LoopRecording;
    L.at = 0;
    L.reads = 0;
    L.events = s->loop_events;
    L.rom_wait = rom_address(s->scpu_address) ? 1 : 0;
    std::memcpy(&L.regs, &s->r, sizeof L.regs);
    loop_take(s, &L.point[0]);
    return;
  }
  L.candidate = 1;
  L.candidate_pc = pc;
  L.candidate_events = s->loop_events;
  L.candidate_insns = s->insns;
  loop_take(s, &L.candidate_point);
}

// The master cycles of the first n instructions from the loop's point.
static uint64_t loop_span(const Sa1Loop &L, uint64_t n) {
  uint64_t t = n / L.body * L.period;
  for (uint32_t k = L.at, rest = (uint32_t)(n % L.body); rest; rest--) {
    t += L.span[k];
    k = k + 1 == L.body ? 0 : k + 1;
  }
  return t;
}

// Whether the timer's flag rises within the next n master cycles.
static bool timer_rises_within(Sa1 *s, uint64_t n) {
  const uint32_t h = s->h;
  const uint16_t v = s->v;
  timer_advance(s, n);
  const bool rose = s->r.flag_timer;
  s->h = h, s->v = v, s->r.flag_timer = 0;
  return rose;
}

// When the timer's flag rises within the n instructions (span master
// cycles) about to be carried: true, with n, span and the point k cut back
// to the first instruction after which the flag stands.
[[gnu::noinline]] static bool loop_timer_stop(Sa1 *s, uint64_t *n, uint64_t *span, uint32_t *k) {
  const Sa1Loop &L = s->loop;
  if (!timer_rises_within(s, *span)) return false;
  uint64_t lo = 1, hi = *n;
  while (lo < hi) {
    const uint64_t mid = lo + (hi - lo) / 2;
    if (timer_rises_within(s, loop_span(L, mid))) hi = mid;
    else lo = mid + 1;
  }
  *n = lo;
  *span = loop_span(L, lo);
  *k = (uint32_t)((L.at + lo) % L.body);
  return true;
}

// Carries the proven loop forward as stepping would, up to the first
// instruction that ends at or past master: true when it got there, false
// when it stopped earlier, after the instruction that raised the timer's IRQ
// (the loop no longer holds; stepping goes on from there).
static bool loop_carry(Sa1 *s, uint64_t master) {
  Sa1Loop &L = s->loop;
  const uint64_t left = master - s->position;
  uint64_t n = 0, span = 0;
  uint32_t k = L.at;  // the point reached after the n instructions
  if (L.body == 1) {
    // A loop of one instruction (a branch to itself): the instructions that
    // cover the span, with no division for the one a main-CPU step needs.
    n = left <= L.period ? 1 : (left + L.period - 1) / L.period;
    span = n * L.period;
  } else {
    // Up to one iteration instruction by instruction (a catch-up after one
    // main-CPU step goes no farther), then whole iterations, then the rest.
    auto one = [&]() {
      span += L.span[k];
      k = k + 1 == L.body ? 0 : k + 1;
      n++;
    };
    while (span < left && n < L.body) one();
    if (span < left) {
      const uint64_t whole = (left - span) / L.period;
      n += whole * L.body;
      span += whole * L.period;
      while (span < left) one();
    }
  }
  const bool whole = !(s->r.timer_irq_enable && !s->r.flag_timer && loop_timer_stop(s, &n, &span, &k));
  s->position += span;
  timer_advance(s, span);
  s->insns += n;
  g_sa1_loop_skipped += n;
  L.at = (uint8_t)k;
  loop_put(s, L.point[L.at]);
  if (!whole) loop_forget(s);
  return whole || s->position >= master;
}

// The catch-up itself, for a chip that owes time or has just been loaded.
[[gnu::noinline]] static void catch_up(Sa1 *s, uint64_t master) {
  if (!s->clock_anchored) {
    // The first catch-up after a load: a position the chip could hold at this
    // time stays (the little it owes runs now); any other one, of an image
    // without its clock, takes this time as the chip's own.
    s->clock_anchored = 1;
    s->stored_position_known = 0;
    if (s->position > master + kSa1PositionLead || s->position + kSa1PositionLag < master) s->position = master;
  }
  if (s->position >= master) return;
  if (s->r.reset || s->r.wait) {
    uint64_t steps = (master - s->position + 1) / 2;
    s->position += 2 * steps;
    timer_advance(s, 2 * steps);
    return;
  }
  // (An observer or the coverage capture sees every instruction.)
  const bool coverage = g_sa1_coverage && g_sa1_coverage->enabled && g_sa1_coverage->enabled();
  const bool loops = g_sa1_loop_skip_on && !s->observer && !coverage;
  if (!loops) {
    loop_forget(s);
  } else if (s->loop.phase != kSa1LoopNone) {
    if (!loop_holds(s)) loop_forget(s);
    else if (s->loop.phase == kSa1LoopProven && loop_carry(s, master)) return;
  }
  Cpu *c = s->cpu;
  Sa1Regs &r = s->r;
  // The interpreter's totals and last opcode address stay the main CPU's.
  const uint64_t main_insns = cpu_interp_insns(), main_cycles = cpu_interp_cycles();
  const uint32_t main_opcode_addr = cpu_last_opcode_addr;
  while (s->position < master) {
    uint8_t nmi_line = r.nmi_enable && r.flag_nmi;
    bool nmi_rise = nmi_line && !r.nmi_line;
    r.nmi_line = nmi_line;
    if (nmi_rise) {
      s->irq_kind = 1;
      c->nmi_request = 1;
    } else if ((r.timer_irq_enable && r.flag_timer) || (r.dma_irq_enable && r.flag_dma) ||
               (r.sa1_irq_enable && r.flag_sa1_irq)) {
      s->irq_kind = 2;
      c->irq_request = 1;
    } else {
      c->irq_request = 0;  // the line follows its sources
    }
    s->wait = 0;
    uint32_t pc24 = (uint32_t)c->pb << 16 | c->pc;
    uint8_t mx = (uint8_t)(c->flag_m << 1 | c->flag_x), e = c->flag_e;
    if (s->observer && s->observer_table && !c->stopped && !c->waiting) {
      for (uint32_t i = 0; i < s->observer_count; i++) {
        if (s->observer_table[i] != pc24) continue;
        s->observer(s->observer_context, pc24, s->position, s->bwram, s->bwram_size, s->iram, sizeof s->iram, c->x);
        break;
      }
    }
    unsigned cycles = runOpcode(c);
    if (!cycles) cycles = 1;
    if (coverage) g_sa1_coverage->sample(1, pc24, mx, e, cycles);
    uint64_t span = ((uint64_t)cycles + s->wait) * 2;
    s->position += span;
    timer_advance(s, span);
    s->insns++;
    s->irq_kind = 0;
    if (loops) {
      loop_after_step(s, pc24, (uint32_t)span);
      if (s->loop.phase == kSa1LoopProven && s->position < master && loop_carry(s, master)) break;
    }
  }
  cpu_interp_restore_totals(main_insns, main_cycles);
  cpu_last_opcode_addr = main_opcode_addr;
}

// The catch-up's own course for a chip in a proven loop (the tests of
// catch_up, in its order), without its stepping frame: true when the loop
// got it to master. False leaves the rest to catch_up, which finds the loop
// as this left it (still to be checked, or forgotten after the carry
// stopped at the timer's IRQ).
static inline bool loop_quick(Sa1 *s, uint64_t master) {
  if (s->loop.phase != kSa1LoopProven || !s->clock_anchored || s->r.reset || s->r.wait || !g_sa1_loop_skip_on ||
      s->observer)
    return false;
  if (g_sa1_coverage && g_sa1_coverage->enabled && g_sa1_coverage->enabled()) return false;
  Sa1Loop &L = s->loop;
  // (The chip left on the loop's point with no event since: the register
  // block may differ from the loop's only by the timer's flag, which the
  // carry raised with its IRQ off, and loop_holds would take that.)
  const bool holds = L.settled && L.settled_events == s->loop_events ? loop_reads_hold(s) : loop_holds(s);
  if (!holds || !loop_carry(s, master)) return false;
  if (L.phase == kSa1LoopProven) {
    L.settled = 1;
    L.settled_events = s->loop_events;
  }
  return true;
}

void sa1_run_to(Sa1 *s, uint64_t master) {
  // (Most calls, one per main-CPU access, find the chip already there; most
  // of the others, one per main-CPU step, find it in its idle loop.)
  if (!s || (s->clock_anchored && s->position >= master)) return;
  if (loop_quick(s, master)) return;
  catch_up(s, master);
}

// ---------------------------------------------------------------------------
// Save-state block.

constexpr size_t kSa1BlockSize = sizeof(Sa1Regs) + 2048 + 8 + 8 + 4 + 2 + 1 + 1 + 1 + 1 + 4 + 4;

static void put(uint8_t *&p, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; i++) *p++ = (uint8_t)(v >> (8 * i));
}
static uint64_t get(const uint8_t *&p, int bytes) {
  uint64_t v = 0;
  for (int i = 0; i < bytes; i++) v |= (uint64_t)*p++ << (8 * i);
  return v;
}

// Keeps every field that indexes or shifts within its width, and every flag
// at 0 or 1 (a stored byte other than 0 counts as set).
static void bound_loaded(Sa1 *s) {
  Sa1Regs &r = s->r;
  uint8_t *flags[] = {&r.irq_to_sa1, &r.wait, &r.reset, &r.nmi_to_sa1, &r.scpu_irq_enable, &r.scpu_cdma_irq_enable,
                      &r.irq_to_scpu, &r.siv_select, &r.snv_select, &r.sa1_irq_enable, &r.timer_irq_enable,
                      &r.dma_irq_enable, &r.nmi_enable, &r.timer_linear, &r.timer_v_enable, &r.timer_h_enable,
                      &r.block_mapped[0], &r.block_mapped[1], &r.block_mapped[2], &r.block_mapped[3],
                      &r.bmap_bitmap, &r.sbwe, &r.cbwe, &r.dma_enable, &r.dma_priority, &r.conv_enable,
                      &r.conv_type1, &r.dest_bwram, &r.conv_end, &r.bitmap_2bpp, &r.mcnt_cumulative,
                      &r.mcnt_divide, &r.overflow, &r.vbd_auto, &r.flag_irq_to_scpu, &r.flag_cdma,
                      &r.flag_sa1_irq, &r.flag_timer, &r.flag_dma, &r.flag_nmi};
  for (uint8_t *flag : flags) *flag = *flag != 0;
  r.smeg &= 15;
  r.cmeg &= 15;
  for (int i = 0; i < 4; i++) r.block_bank[i] &= 7;
  r.bmaps &= 0x1F;
  r.bmap_bank &= 0x7F;
  r.bwpa &= 15;
  r.dma_source &= 3;
  if (r.virtual_width > 5) r.virtual_width = 5;
  if (r.color_depth > 2) r.color_depth = 2;
  r.dma_src &= 0xFFFFFF;
  r.dma_dst &= 0xFFFFFF;
  r.mr &= 0xFFFFFFFFFFull;
  if (r.vbd_count < 1 || r.vbd_count > 16) r.vbd_count = 16;
  r.bit_offset &= 7;
  r.vda &= 0xFFFFFF;
  s->type2_row &= 15;
  s->type1_active = s->type1_active ? 1 : 0;
  if (s->irq_kind > 2) s->irq_kind = 0;
  if (s->wait > kSa1WaitMax) s->wait = kSa1WaitMax;
  r.nmi_line = r.nmi_line ? 1 : 0;
  s->h %= 2048;
  s->v &= 0x1FF;
  s->scpu_address &= 0xFFFFFF;
}

// Offsets in the stored block (after the Cpu's 28 bytes) of the fields checked.
constexpr size_t kSa1CpuBytes = 28;
constexpr size_t kStoredPositionAt = sizeof(Sa1Regs) + 2048;
constexpr size_t kStoredWaitAt = kStoredPositionAt + 8 + 8 + 4 + 2 + 1 + 1 + 1 + 1;

bool sa1_state_clock_fits(Sa1 *s, uint64_t image_master) {
  if (!s || !s->stored_position_known) return true;
  s->stored_position_known = 0;
  const uint64_t p = s->stored_position;
  if (p > image_master && p - image_master > kSa1PositionLead) {
    std::fprintf(stderr, "[sa1] state refused: clock position %llu lies %llu master cycles ahead of the image's clock %llu "
                         "(the chip is never more than %llu ahead)\n",
                 (unsigned long long)p, (unsigned long long)(p - image_master), (unsigned long long)image_master,
                 (unsigned long long)kSa1PositionLead);
    return false;
  }
  if (p < image_master && image_master - p > kSa1PositionLag) {
    std::fprintf(stderr, "[sa1] state refused: clock position %llu lies %llu master cycles behind the image's clock %llu "
                         "(the chip is never more than %llu behind)\n",
                 (unsigned long long)p, (unsigned long long)(image_master - p), (unsigned long long)image_master,
                 (unsigned long long)kSa1PositionLag);
    return false;
  }
  return true;
}

void sa1_serialize(Sa1 *s, StateStream *st) {
  if (!s) return;
  if (st->loading && st->peek) {
    // A state is outside input: the stored fields are checked where they lie,
    // before anything is taken from them (the walk that proves an image moves
    // no bytes). A faulty block is passed over whole and the image refused.
    uint8_t stored[kSa1CpuBytes + kSa1BlockSize];
    if (state_peek(st, 0, stored, sizeof stored)) {
      const uint8_t *q = stored + kSa1CpuBytes + kStoredPositionAt;
      s->stored_position = get(q, 8);
      s->stored_position_known = 1;
      q = stored + kSa1CpuBytes + kStoredWaitAt;
      const uint32_t wait = (uint32_t)get(q, 4);
      if (wait > kSa1WaitMax) {
        std::fprintf(stderr, "[sa1] state refused: %u wait cycles, more than one DMA's charge (%u)\n", wait, kSa1WaitMax);
        state_transfer(st, stored, sizeof stored);
        state_refuse(st);
        return;
      }
    }
  }
  cpu_serialize(s->cpu, st);
  uint8_t b[kSa1BlockSize];
  uint8_t *p = b;
  std::memcpy(p, &s->r, sizeof s->r);
  p += sizeof s->r;
  std::memcpy(p, s->iram, sizeof s->iram);
  p += sizeof s->iram;
  put(p, s->position, 8);
  put(p, s->insns, 8);
  put(p, s->h, 4);
  put(p, s->v, 2);
  put(p, s->type2_row, 1);
  put(p, s->type1_active, 1);
  put(p, s->open_bus, 1);
  put(p, s->irq_kind, 1);
  put(p, s->wait, 4);
  put(p, s->scpu_address, 4);
  state_transfer(st, b, sizeof b);
  if (!st->loading) return;
  const uint8_t *q = b;
  std::memcpy(&s->r, q, sizeof s->r);
  q += sizeof s->r;
  std::memcpy(s->iram, q, sizeof s->iram);
  q += sizeof s->iram;
  s->position = get(q, 8);
  s->insns = get(q, 8);
  s->h = (uint32_t)get(q, 4);
  s->v = (uint16_t)get(q, 2);
  s->type2_row = (uint8_t)get(q, 1);
  s->type1_active = (uint8_t)get(q, 1);
  s->open_bus = (uint8_t)get(q, 1);
  s->irq_kind = (uint8_t)get(q, 1);
  s->wait = (uint32_t)get(q, 4);
  s->scpu_address = (uint32_t)get(q, 4);
  bound_loaded(s);
  rom_pages_build(s);
  s->clock_anchored = 0;
  loop_forget(s);
}
