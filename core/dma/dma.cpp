/*
 * Eight DMA channels move bytes between CPU addresses and the $21xx ports. dma_write fills a
 * channel's registers and dma_start arms it. General DMA then runs through dma_cycle, or in bulk
 * through dma_general_run and dma_run_to_end, which move whole runs when source and port allow it.
 * HDMA reads a table: dma_init_hdma loads the first entries, then dma_do_hdma steps every active
 * channel once per line. Both kinds share the channel fields, so indirect HDMA overwrites the size
 * that general DMA counts down. The prediction functions walk the tables without changing a
 * channel, and dma_serialize stores the channels as fixed byte blocks.
 */
#include "core/dma/dma.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/snes/bus.h"
#include "core/cart/cart.h"
#include "core/cart/coproc_hooks.h"
#include "core/ppu/ppu.h"
#include "core/snes/snes.h"

Dma *g_dma = nullptr;

// The environment is read once, on the first call, so changing the variable later has no effect.
// Being set is enough, whatever its value.
bool dma_debug_enabled() {
  static int cached = -1;
  if (cached < 0) cached = std::getenv("TOLVANE_DMA_DEBUG") != nullptr;
  return cached != 0;
}

// Running out of memory aborts, so callers never get null. calloc leaves the channels zeroed; the
// $FF register pattern appears only after dma_reset.
Dma *dma_new(Snes *snes) {
  Dma *d = static_cast<Dma *>(std::calloc(1, sizeof(Dma)));
  if (!d) std::abort();
  d->snes = snes;
  return d;
}

// Register fields go to all ones, so dma_read gives $FF for $43x0-$43xB and $43xF: in $43x0, mode
// 7 and the five flag bits together make $FF. The snes pointer is kept.
void dma_reset(Dma *dma) {
  for (DmaChannel &c : dma->channels) {
    c = DmaChannel{};
    c.b_adr = c.a_bank = c.ind_bank = c.rep_count = c.spare_byte = 0xFF;
    c.a_adr = c.size = c.table_adr = 0xFFFF;
    c.mode = 7;
    c.fixed = c.decrement = c.indirect = c.from_b = c.spare_bit = 1;
  }
  dma->hdma_init_pending = 0;
  dma->dma_timer = 0;
  dma->dma_busy = 0;
}

// Bits 4-6 of the address pick the channel and the low nibble the register: $4325 is the low size
// byte of channel 2. Reading changes nothing. $43xB and $43xF share one byte, and $43xC-$43xE read
// 0.
uint8_t dma_read(Dma *dma, uint16_t reg) {
  const DmaChannel &c = dma->channels[(reg >> 4) & 7];
  switch (reg & 0xF) {
    case 0x0:
      return (uint8_t)(c.from_b << 7 | c.indirect << 6 | c.spare_bit << 5 | c.decrement << 4 | c.fixed << 3 | c.mode);
    case 0x1: return c.b_adr;
    case 0x2: return (uint8_t)c.a_adr;
    case 0x3: return (uint8_t)(c.a_adr >> 8);
    case 0x4: return c.a_bank;
    case 0x5: return (uint8_t)c.size;
    case 0x6: return (uint8_t)(c.size >> 8);
    case 0x7: return c.ind_bank;
    case 0x8: return (uint8_t)c.table_adr;
    case 0x9: return (uint8_t)(c.table_adr >> 8);
    case 0xA: return c.rep_count;
    case 0xB:
    case 0xF: return c.spare_byte;
    default: return 0;
  }
}

// Decodes addresses as dma_read does. A 16-bit register takes each half separately and keeps the
// other, so the halves may come in either order. The static counters cap each kind of log line at
// 40 for the whole run, across all channels.
void dma_write(Dma *dma, uint16_t reg, uint8_t value) {
  int ch = (reg >> 4) & 7;
  DmaChannel &c = dma->channels[ch];
  static int debug_lo, debug_hi, debug_bank;
  switch (reg & 0xF) {
    case 0x0:
      // Masking to three bits keeps the mode a valid index into the unit tables.
      c.mode = value & 7;
      c.fixed = (value >> 3) & 1;
      c.decrement = (value >> 4) & 1;
      c.spare_bit = (value >> 5) & 1;
      c.indirect = (value >> 6) & 1;
      c.from_b = (value >> 7) & 1;
      break;
    case 0x1: c.b_adr = value; break;
    case 0x2:
      c.a_adr = (uint16_t)((c.a_adr & 0xFF00) | value);
      if (dma_debug_enabled() && debug_lo < 40) {
        debug_lo++;
        std::fprintf(stderr, "[DMA_CFG] ch%d $43%01X(aAdr_lo)=$%02X -> aAdr=$%04X\n", ch, reg & 0xFF, value,
                     c.a_adr);
      }
      break;
    case 0x3:
      c.a_adr = (uint16_t)((c.a_adr & 0x00FF) | value << 8);
      if (dma_debug_enabled() && debug_hi < 40) {
        debug_hi++;
        std::fprintf(stderr, "[DMA_CFG] ch%d $43%01X(aAdr_hi)=$%02X -> aAdr=$%04X\n", ch, reg & 0xFF, value,
                     c.a_adr);
      }
      break;
    case 0x4: {
      uint8_t was = c.a_bank;
      c.a_bank = value;
      if (dma_debug_enabled() && debug_bank < 40) {
        debug_bank++;
        std::fprintf(stderr, "[DMA_CFG] ch%d $43%01X(bank)=$%02X (was $%02X) src=$%02X:%04X\n", ch, reg & 0xFF,
                     value, was, c.a_bank, c.a_adr);
      }
      break;
    }
    case 0x5: c.size = (uint16_t)((c.size & 0xFF00) | value); break;
    case 0x6: c.size = (uint16_t)((c.size & 0x00FF) | value << 8); break;
    case 0x7: c.ind_bank = value; break;
    case 0x8: c.table_adr = (uint16_t)((c.table_adr & 0xFF00) | value); break;
    case 0x9: c.table_adr = (uint16_t)((c.table_adr & 0x00FF) | value << 8); break;
    case 0xA: c.rep_count = value; break;
    case 0xB:
    case 0xF: c.spare_byte = value; break;
    default: break;
  }
}

// Cycles from `at` to the next DMA clock edge, from 1 to kDmaClockCycles. The result is never 0: a
// time exactly on an edge waits a full period.
uint32_t dma_clock_wait(uint64_t at) {
  return kDmaClockCycles - (uint32_t)((at + kDmaClockPhase) % kDmaClockCycles);
}

// Length of the CPU's stop: the wait for the DMA clock, the work, then padding to a multiple of
// the period P counted from `at`. Padding is never 0 either: an elapsed time of 3P+1 becomes 4P,
// and so does exactly 3P.
uint32_t dma_cpu_stop(uint64_t at, uint32_t work) {
  uint32_t elapsed = dma_clock_wait(at) + work;
  return elapsed + kDmaClockCycles - elapsed % kDmaClockCycles;
}

// Prices a transfer from the mask and the current sizes. Mask $05 with sizes $0100 and 0 costs the
// start, two set-ups and 256 + 65536 bytes. Ask before the transfer runs: a finished channel has
// size 0, which counts as 65536 here.
uint32_t dma_general_cost(Dma *dma, uint8_t value) {
  if (!value) return 0;  // no channel: no transfer starts
  uint32_t cost = kDmaStartCycles;
  for (int ch = 0; ch < 8; ch++) {
    if (!(value & (1 << ch))) continue;
    uint32_t size = dma->channels[ch].size;
    cost += kDmaChannelSetupCycles + kDmaByteCycles * (size ? size : 65536);
  }
  return cost;
}

void dma_trace_trigger(Dma *dma, uint8_t value) {
  for (int ch = 0; ch < 8; ch++) {
    if (!(value & (1 << ch))) continue;
    const DmaChannel &c = dma->channels[ch];
    std::fprintf(stderr, "[DMA_TRIG] ch%d bAdr=$%02X src=%02X:%04X size=$%04X\n", ch, c.b_adr, c.a_bank, c.a_adr,
                 c.size);
  }
}

// Warns at most once per run about a suspicious source, then arms the channels whatever the
// warning said. The checks and logs read the registers as they stand at the trigger, before any
// byte moves them.
static void arm_general(Dma *dma, uint8_t value) {
  Snes *snes = dma->snes;
  Cart *cart = snes ? snes->cart : nullptr;
  static bool warned_not_rom;
  for (int ch = 0; ch < 8 && !warned_not_rom; ch++) {
    const DmaChannel &c = dma->channels[ch];
    if (!(value & (1 << ch)) || c.from_b || c.a_bank < 0x80 || c.a_adr >= 0x8000) continue;
    if (!cart || (cart->type != kCartLoRom && cart->type != kCartDsp1)) continue;
    warned_not_rom = true;
    std::fprintf(stderr, "[dma] channel %d armed from $%02X:%04X, which is not ROM on this cartridge (%u bytes to $21%02X)\n",
                 ch, c.a_bank, c.a_adr, c.size ? (unsigned)c.size : 65536u, c.b_adr);
  }
  // All eight flags are rewritten, so a channel missing from the new mask stops being active even
  // if it had bytes left.
  for (int ch = 0; ch < 8; ch++) dma->channels[ch].dma_active = (value >> ch) & 1;
  dma->dma_busy = value != 0;
  // Added to what is left on the timer, not assigned. dma_cycle takes 2 off per call, so 16 means
  // eight calls before the first byte.
  if (value) dma->dma_timer += 16;

  if (cart && cart->type == kCartSdd1 && cart->sdd1) {
    static int debug_arm;
    for (int ch = 0; ch < 8; ch++) {
      const DmaChannel &c = dma->channels[ch];
      if (!(value & (1 << ch))) continue;
      if (dma_debug_enabled() && debug_arm < 20) {
        debug_arm++;
        std::fprintf(stderr, "[DMA_SDD1_ARM] ch%d mode=%d bAdr=$%02X src=%02X:%04X size=$%04X r4800=$%02X r4801=$%02X\n",
                     ch, c.mode, c.b_adr, c.a_bank, c.a_adr, c.size, g_coproc->sdd1_read_reg(cart->sdd1, 0x4800),
                     g_coproc->sdd1_read_reg(cart->sdd1, 0x4801));
      }
      // The decompressor gets the start address and size now, because dma_general_byte changes
      // both as the transfer goes. Only transfers towards the ports from banks $C0 and up are
      // armed.
      if (!c.from_b && c.a_bank >= 0xC0)
        g_coproc->sdd1_arm_channel(cart->sdd1, ch, (uint32_t)c.a_bank << 16 | c.a_adr, c.size);
    }
  }
  if (snes && snes->ppu && dma_debug_enabled()) {
    static int debug_vram;
    for (int ch = 0; ch < 8 && debug_vram < 50; ch++) {
      const DmaChannel &c = dma->channels[ch];
      if (!(value & (1 << ch)) || (c.b_adr != 0x18 && c.b_adr != 0x19 && c.b_adr != 0x21 && c.b_adr != 0x22)) continue;
      debug_vram++;
      std::fprintf(stderr, "[DMA_CH%d] mode=%d bAdr=$%02X src=%02X:%04X size=$%04X vmadd=$%04X fixed=%d dec=%d fromB=%d\n",
                   ch, c.mode, c.b_adr, c.a_bank, c.a_adr, c.size, *ppu_vram_address(snes->ppu), c.fixed, c.decrement,
                   c.from_b);
    }
  }
}

// For HDMA, a channel being switched on is marked pending, one already running keeps its place in
// its table, and one switched off loses its mark. With channel 1 running, mask $06 marks only
// channel 2. dma_do_hdma later turns the mark into a table load.
void dma_start(Dma *dma, uint8_t value, bool hdma) {
  if (!hdma) {
    arm_general(dma, value);
    return;
  }
  for (int ch = 0; ch < 8; ch++) {
    DmaChannel &c = dma->channels[ch];
    uint8_t bit = (uint8_t)(1 << ch);
    if (value & bit) {
      if (!c.hdma_active) dma->hdma_init_pending |= bit;
    } else {
      dma->hdma_init_pending &= (uint8_t)~bit;
    }
    c.hdma_active = (value & bit) != 0;
  }
}

// 1 while general DMA moves a byte, 2 for HDMA.
static uint8_t g_transfer_source;

// Moves one byte either way and tags it with the current transfer source, so the PPU side can tell
// DMA and HDMA from the CPU. Callers set g_transfer_source first and advance the addresses
// themselves.
void dma_transfer_byte(Dma *dma, uint16_t a_offset, uint8_t a_bank, uint8_t b_address, bool from_b, int channel) {
  Snes *snes = dma->snes;
  uint32_t a = (uint32_t)a_bank << 16 | a_offset;
  g_ppu_write_source = g_transfer_source;
  if (from_b) {
    snes_write(snes, a, snes_read_bbus(snes, b_address));
  } else {
    Cart *cart = snes->cart;
    uint8_t v;
    // An armed channel takes its byte from the decompressor's stream, so a_offset plays no part in
    // the value; the caller still steps it.
    if (cart && cart->type == kCartSdd1 && cart->sdd1 && g_coproc->sdd1_channel_armed(cart->sdd1, channel & 7)) {
      v = g_coproc->sdd1_decompress_channel(cart->sdd1, channel & 7, a_bank, b_address);
      static int debug_sdd1;
      if (dma_debug_enabled() && debug_sdd1 < 30) {
        debug_sdd1++;
        std::fprintf(stderr, "[SDD1_DMA] ch%d bAdr=$%02X val=$%02X\n", channel, b_address, v);
      }
    } else {
      v = snes_read(snes, a);
      static int debug_cgram;
      if (dma_debug_enabled() && (b_address == 0x21 || b_address == 0x22) && debug_cgram < 30) {
        debug_cgram++;
        std::fprintf(stderr, "[DMA_CGRAM] ch%d bAdr=$%02X val=$%02X src=%02X:%04X fullAddr=%06X\n", channel, b_address,
                     v, a_bank, a_offset, a);
      }
    }
    snes_write_bbus(snes, b_address, v);
  }
  // Back to 0, the CPU's value, or later CPU writes would be credited to DMA.
  g_ppu_write_source = 0;
}

// One step of 2 cycles; returns 1 while the transfer holds the bus, including the call that finds
// no channel left. A byte takes four calls: one moves it and three drain the 6 added to the timer.
// A channel's last byte adds 8 more, another four calls.
int dma_cycle(Dma *dma) {
  if (!dma->dma_busy) return 0;
  if (dma->dma_timer) {
    // Saturating: a timer loaded odd from a state must still run out.
    dma->dma_timer = dma->dma_timer >= 2 ? dma->dma_timer - 2 : 0;
    return 1;
  }
  // The search restarts at channel 0 for each byte, so the lowest active channel finishes before
  // the next one begins.
  int ch = 0;
  while (ch < 8 && !dma->channels[ch].dma_active) ch++;
  if (ch == 8) {
    dma->dma_busy = 0;
    return 1;
  }
  ppu_journal_stamp_advance(kDmaByteCycles);
  bool last = dma_general_byte(dma, ch);
  dma->dma_timer += 6;
  if (last) {
    ppu_journal_stamp_advance(kDmaChannelSetupCycles);  // the next channel's set-up
    dma->dma_timer += 8;
  }
  return 1;
}

// Moves one byte and steps the channel; true when it was the last. Size 1 ends the channel, while
// size 0 wraps to $FFFF and goes on, which gives 65536 bytes. The source address wraps within its
// bank, as a_bank never changes.
bool dma_general_byte(Dma *dma, int ch) {
  DmaChannel &c = dma->channels[ch & 7];
  uint8_t mode = c.mode & 7;
  uint8_t b = (uint8_t)(c.b_adr + kDmaUnitOffset[mode][c.offset_index & 3]);
  g_transfer_source = 1;
  dma_transfer_byte(dma, c.a_adr, c.a_bank, b, c.from_b, ch);
  g_transfer_source = 0;
  c.offset_index = (c.offset_index + 1) & 3;
  if (!c.fixed) c.a_adr = (uint16_t)(c.decrement ? c.a_adr - 1 : c.a_adr + 1);
  uint16_t was = c.size;
  c.size = (uint16_t)(c.size - 1);
  if (was != 1) return false;
  // A later transfer must begin at the first port of its unit pattern, even if this one stopped in
  // the middle of it.
  c.offset_index = 0;
  c.dma_active = 0;
  return true;
}

// When off, general_block refuses every run and dma_general_run moves bytes singly. The switch is
// shared by all Dma objects.
static bool g_block_transfers = true;
void dma_set_block_transfers(bool on) { g_block_transfers = on; }

// Where the block path sends a run: the PPU's block ports, the WRAM port,
// or nowhere (byte by byte).
enum { kBlockNone, kBlockPpu, kBlockWram };

// The run of `count` bytes of channel `ch` that can move as one block from
// where the channel stands, moved; 0 when the next byte must go by itself
// (and so, for this run, the rest). A cartridge source takes its first byte
// through the byte path, which catches the chips up as every read does.
static uint32_t general_block(Dma *dma, int ch, uint32_t count) {
  DmaChannel &c = dma->channels[ch];
  Snes *snes = dma->snes;
  // With debug output on, runs are refused so that each byte passes through the logging in
  // dma_transfer_byte.
  if (!g_block_transfers || c.from_b || !snes || !snes->ppu || dma_debug_enabled()) return 0;
  Cart *cart = snes->cart;
  if (cart && cart->type == kCartSdd1 && cart->sdd1 && g_coproc->sdd1_channel_armed(cart->sdd1, ch)) return 0;
  const uint8_t mode = c.mode & 7;
  uint8_t ports[4];
  bool ppu = true, wram = true, cgram = false, cgram_only = true;
  // All four steps of the port pattern must qualify, since a run can start at any step and cycle
  // through them. The WRAM path needs every step to be $2180.
  for (int j = 0; j < 4; j++) {
    ports[j] = (uint8_t)(c.b_adr + kDmaUnitOffset[mode][j]);
    ppu = ppu && ppu_dma_port_fast(ports[j]);
    wram = wram && ports[j] == 0x80;
    cgram = cgram || ports[j] == 0x22;
    cgram_only = cgram_only && ports[j] == 0x22;
  }
  const int kind = ppu && snes_ppu_port_plain() && ppu_dma_ports_plain() ? kBlockPpu : wram ? kBlockWram : kBlockNone;
  if (kind == kBlockNone) return 0;
  uint32_t left = c.size ? c.size : 65536;
  if (count > left) count = left;
  // The journal query runs under the DMA tag, as the writes it asks about will.
  g_ppu_write_source = 1;
  const bool quiet = !cgram || ppu_journal_cgram_quiet(snes->ppu, kDmaByteCycles * count);
  g_ppu_write_source = 0;
  // Colours the journal keeps (the picture's lines) go into it as runs;
  // $2122 beside another port goes byte by byte.
  const bool cgram_runs = !quiet && cgram_only;
  if (!quiet && !cgram_runs) return 0;
  SnesDmaSource src;
  if (!snes_dma_source(snes, c.a_bank, c.a_adr, &src)) return 0;
  uint32_t done = 0;
  if (src.cart) {
    ppu_journal_stamp_advance(kDmaByteCycles);
    if (dma_general_byte(dma, ch) || count == 1) return 1;
    done = 1;
    // The first byte has stepped the address, perhaps out of the old range, so the source is
    // looked up again. If that fails, the one byte already moved is still reported.
    if (!snes_dma_source(snes, c.a_bank, c.a_adr, &src)) return 1;
  }
  // Bytes until the address leaves the run (a whole bank wraps in itself).
  uint32_t n = count - done;
  const bool whole_bank = src.lo == 0 && src.hi == 0xFFFF;
  if (!c.fixed && !whole_bank) {
    // Bytes left up to the edge of the range, counting the current one: rising from $FFF0 with hi
    // $FFFF leaves 16. Beyond it, base and delta no longer apply, and the caller asks again from
    // the new address.
    uint32_t room = c.decrement ? (uint32_t)(c.a_adr - src.lo) + 1 : (uint32_t)(src.hi - c.a_adr) + 1;
    if (n > room) n = room;
  }
  // Adding $FFFF in 16 bits steps back by one and wraps from $0000 to $FFFF.
  const uint16_t step = c.fixed ? 0 : c.decrement ? 0xFFFF : 1;
  uint16_t a = c.a_adr;
  uint32_t phase = c.offset_index & 3;
  g_ppu_write_source = 1;
  if (kind == kBlockWram) {
    // In order, byte by byte: the source may be the WRAM the port writes.
    for (uint32_t i = 0; i < n; i++) {
      snes_wram_port_write(snes, src.base[(a + src.delta) & src.mask]);
      a = (uint16_t)(a + step);
    }
  } else {
    uint8_t buf[2048];
    for (uint32_t i = 0; i < n;) {
      const uint32_t m = n - i < sizeof buf ? n - i : (uint32_t)sizeof buf;
      for (uint32_t k = 0; k < m; k++) {
        buf[k] = src.base[(a + src.delta) & src.mask];
        a = (uint16_t)(a + step);
      }
      // The offset i + 1 gives the chunk's first byte the time it would have in the byte path,
      // where the stamp advances before each byte. The stamp itself has not yet moved for this
      // run.
      if (cgram_runs) ppu_journal_cgram_block(snes->ppu, buf, m, kDmaByteCycles * (i + 1));
      else ppu_dma_port_block(snes->ppu, ports, phase + i, buf, m);
      i += m;
    }
  }
  g_ppu_write_source = 0;
  // One advance for the whole run, leaving the stamp where n single bytes would. The cartridge's
  // first byte was already counted.
  ppu_journal_stamp_advance(kDmaByteCycles * n);
  c.a_adr = a;
  c.offset_index = (uint8_t)((phase + n) & 3);
  const uint16_t was = c.size;
  c.size = (uint16_t)(c.size - n);
  // Same ending as dma_general_byte. A size of 0 stood for 65536, so only a run of that length
  // finishes it.
  if (n == (was ? was : 65536u)) {
    c.offset_index = 0;
    c.dma_active = 0;
  }
  return done + n;
}

// Moves up to `count` bytes and returns true if the channel ended; `moved` may be null. The
// channel must be active on entry, because after a block the end is read from dma_active. A block
// may stop short at a range edge, so the loop asks for another. After one refusal the rest of this
// call goes byte by byte, and the next call tries blocks again.
bool dma_general_run(Dma *dma, int channel, uint32_t count, uint32_t *moved) {
  const int ch = channel & 7;
  uint32_t done = 0;
  bool ended = false;
  bool blocks = true;
  while (done < count && !ended) {
    if (blocks) {
      uint32_t n = general_block(dma, ch, count - done);
      if (n) {
        done += n;
        ended = !dma->channels[ch].dma_active;
        continue;
      }
      blocks = false;  // the rest of the run byte by byte
    }
    ppu_journal_stamp_advance(kDmaByteCycles);
    ended = dma_general_byte(dma, ch);
    done++;
  }
  if (moved) *moved = done;
  return ended;
}

// A table byte as HDMA would fetch it, read without a register's side
// effects: work RAM and cartridge space only (a table in the I/O range reads
// as its end).
static uint8_t hdma_table_peek(Dma *dma, uint8_t bank, uint16_t offset) {
  Snes *snes = dma->snes;
  // Bank bit 0 selects the 64 KB half: $7F:1234 becomes index $11234.
  if (bank == 0x7E || bank == 0x7F) return snes->wram[(uint32_t)(bank & 1) << 16 | offset];
  if ((bank & 0x40) == 0 && offset < 0x2000) return snes->wram[offset];
  if ((bank & 0x40) == 0 && offset < 0x8000) return 0;
  return snes->cart ? cart_read(snes->cart, bank, offset) : 0;
}

bool dma_hdma_runs_on_line(Dma *dma, const DmaChannel &c, int line) {
  if (!c.hdma_active || line < 0 || line > 224) return false;
  uint16_t at = c.a_adr;
  // Indirect data lies outside the table, so it takes no table space; there each entry is a count
  // and a two-byte pointer.
  uint8_t unit = c.indirect ? 0 : kDmaUnitBytes[c.mode & 7];
  uint8_t rep = 0;
  bool transfer = false;
  auto load = [&]() {
    rep = hdma_table_peek(dma, c.a_bank, at++);
    if (c.indirect && rep) at = (uint16_t)(at + 2);
    transfer = rep != 0;
    return rep != 0;
  };
  if (!load()) return false;
  for (int l = 0; l < line; l++) {
    if (transfer) at = (uint16_t)(at + unit);
    rep = (uint8_t)(rep - 1);
    transfer = (rep & 0x80) != 0;
    if ((rep & 0x7F) == 0 && !load()) return false;
  }
  return true;
}

// Relies on hdma_active being 0 or 1, which dma_start and unpack_channel ensure; any other value
// would spill into other channels' bits.
uint8_t dma_hdma_enabled(const Dma *dma) {
  uint8_t mask = 0;
  for (int ch = 0; ch < 8; ch++) mask |= (uint8_t)(dma->channels[ch].hdma_active << ch);
  return mask;
}

// Predicts HDMA time for a frame: returns the frame-start cost and fills line_cost, which must
// hold 225 entries and is cleared even when nothing is enabled. The mask comes from the caller,
// not from hdma_active, and tables are read from their start as they are now.
uint32_t dma_hdma_frame_costs(Dma *dma, uint8_t enabled, uint16_t *line_cost) {
  for (int l = 0; l < 225; l++) line_cost[l] = 0;
  if (!enabled) return 0;
  uint32_t init = kHdmaSetupCycles;
  uint8_t on_line[225] = {};
  uint8_t ends_indirect[225] = {};
  for (int ch = 0; ch < 8; ch++) {
    if (!(enabled & (1 << ch))) continue;
    const DmaChannel &c = dma->channels[ch];
    uint16_t at = c.a_adr;
    const uint32_t unit = kDmaUnitBytes[c.mode & 7];
    const uint16_t step = c.indirect ? 0 : (uint16_t)unit;
    uint8_t rep = 0;
    auto load = [&]() {
      rep = hdma_table_peek(dma, c.a_bank, at++);
      if (c.indirect && rep) at = (uint16_t)(at + 2);
      return rep != 0;
    };
    init += kHdmaChannelCycles + (c.indirect ? kHdmaIndirectCycles : 0);
    // A table that begins with 0 still pays the frame-start cost but adds nothing to any line.
    if (!load()) continue;
    bool transfer = true;
    for (int l = 0; l < 225; l++) {
      // A running channel pays its overhead on lines where it moves nothing; the data cost comes
      // on top. A reload at the end of an indirect entry is added below, on the same line.
      uint32_t cost = kHdmaChannelCycles + (transfer ? 8 * unit : 0);
      if (transfer) at = (uint16_t)(at + step);
      rep = (uint8_t)(rep - 1);
      transfer = (rep & 0x80) != 0;
      bool ends = false;
      if ((rep & 0x7F) == 0) {
        ends = !load();
        if (!ends && c.indirect) cost += kHdmaIndirectCycles;
        transfer = true;
      }
      line_cost[l] = (uint16_t)(line_cost[l] + cost);
      on_line[l] |= (uint8_t)(1 << ch);
      if (ends && c.indirect) ends_indirect[l] |= (uint8_t)(1 << ch);
      if (ends) break;
    }
  }
  for (int l = 0; l < 225; l++) {
    // Lines without a running channel stay at 0 and skip the shared set-up. The test also protects
    // __builtin_clz, which is undefined for 0. For channels 0 and 2, on_line is $05 and `last` is
    // 2.
    if (!on_line[l]) continue;
    line_cost[l] = (uint16_t)(line_cost[l] + kHdmaSetupCycles);
    // An indirect channel whose next count is 0 still fetches its address:
    // both bytes, or only one when it is the line's last channel.
    const int last = 31 - __builtin_clz(on_line[l]);
    for (int ch = 0; ch < 8; ch++)
      if (ends_indirect[l] & (1 << ch))
        line_cost[l] = (uint16_t)(line_cost[l] + (ch == last ? kHdmaIndirectCycles / 2 : kHdmaIndirectCycles));
  }
  return init;
}

// Finishes a pending general transfer in one call. Each pass asks for all the bytes the channel
// has left, which clears its dma_active, so the loop ends after at most eight passes. The timer is
// dropped because the stamp advances here cover the set-ups between channels.
void dma_run_to_end(Dma *dma) {
  if (!dma->dma_busy) return;
  // As dma_cycle would move them, with the waits between taken at once: each
  // channel's bytes, then the next one's set-up.
  for (;;) {
    int ch = 0;
    while (ch < 8 && !dma->channels[ch].dma_active) ch++;
    if (ch == 8) break;
    const DmaChannel &c = dma->channels[ch];
    if (dma_general_run(dma, ch, c.size ? c.size : 65536)) ppu_journal_stamp_advance(kDmaChannelSetupCycles);
  }
  dma->dma_busy = 0;
  dma->dma_timer = 0;
}

// Reads the next table entry over the real bus, so register side effects do happen, unlike in
// hdma_table_peek. A count of 0 terminates the channel and no pointer is read. The first line of
// an entry always transfers, whatever bit 7 says.
void dma_hdma_load_entry(Dma *dma, int channel) {
  DmaChannel &c = dma->channels[channel & 7];
  Snes *snes = dma->snes;
  c.rep_count = snes_read(snes, (uint32_t)c.a_bank << 16 | c.table_adr);
  c.table_adr++;
  c.terminated = c.rep_count == 0;
  if (c.indirect && !c.terminated) {
    uint8_t lo = snes_read(snes, (uint32_t)c.a_bank << 16 | c.table_adr);
    c.table_adr++;
    uint8_t hi = snes_read(snes, (uint32_t)c.a_bank << 16 | c.table_adr);
    c.table_adr++;
    // In indirect mode `size` holds the data address, low byte first: $34 then $12 gives $1234.
    // Any general DMA count in it is lost.
    c.size = (uint16_t)(lo | hi << 8);
  }
  c.do_transfer = !c.terminated;
}

// Rewinds to the table's start and clears the pending mark, so the next line moves data instead of
// loading again. HDMA units ignore offset_index; the reset matters to general DMA.
static void hdma_start_channel(Dma *dma, int ch) {
  DmaChannel &c = dma->channels[ch];
  dma->hdma_init_pending &= (uint8_t)~(1 << ch);
  c.table_adr = c.a_adr;
  dma_hdma_load_entry(dma, ch);
  c.offset_index = 0;
}

void dma_init_hdma(Dma *dma) {
  for (int ch = 0; ch < 8; ch++)
    if (dma->channels[ch].hdma_active) hdma_start_channel(dma, ch);
}

// Always writes towards the ports and always steps forward, ignoring from_b, fixed and decrement.
// In direct mode the data follows the count, so once an entry's last unit is moved table_adr
// stands on the next count.
static void hdma_move_unit(Dma *dma, int ch) {
  DmaChannel &c = dma->channels[ch];
  uint8_t mode = c.mode & 7;
  g_transfer_source = 2;
  for (int j = 0; j < kDmaUnitBytes[mode]; j++) {
    uint8_t b = (uint8_t)(c.b_adr + kDmaUnitOffset[mode][j]);
    if (c.indirect) dma_transfer_byte(dma, c.size++, c.ind_bank, b, false, ch);
    else dma_transfer_byte(dma, c.table_adr++, c.a_bank, b, false, ch);
  }
  g_transfer_source = 0;
}

// A pending channel only loads its table on this line and moves its first unit on the next. For a
// running channel the order matters: move, count down, then reload, since direct data sits before
// the next count. Count $03 moves data on the first of its three lines; $83 moves on all three,
// passing $82 and $81 and reloading at $80.
void dma_do_hdma(Dma *dma) {
  uint8_t active = 0;
  for (const DmaChannel &c : dma->channels) active |= c.hdma_active;
  if (!active) return;  // the common line: HDMA off
  for (int ch = 0; ch < 8; ch++) {
    DmaChannel &c = dma->channels[ch];
    if (!c.hdma_active) continue;
    if (dma->hdma_init_pending & (1 << ch)) {
      hdma_start_channel(dma, ch);
    } else if (!c.terminated) {
      if (c.do_transfer) hdma_move_unit(dma, ch);
      c.rep_count = (uint8_t)(c.rep_count - 1);
      c.do_transfer = (c.rep_count & 0x80) != 0;
      if ((c.rep_count & 0x7F) == 0) dma_hdma_load_entry(dma, ch);
    }
  }
}

// Moves the unit due now without using it up: the saved channel is put back, so counts and
// addresses stand still and dma_do_hdma would move the same unit again. Writes to the ports do
// take effect.
void dma_hdma_transfer(Dma *dma) {
  for (int ch = 0; ch < 8; ch++) {
    DmaChannel &c = dma->channels[ch];
    if (!c.hdma_active || c.terminated || !c.do_transfer) continue;
    DmaChannel saved = c;
    hdma_move_unit(dma, ch);
    c = saved;
  }
}

// dma_serialize does not store this mask, so a caller that needs it across a save must carry it
// through this pair. A null dma reads as 0 and ignores the set.
uint8_t dma_get_hdma_init_mask(Dma *dma) { return dma ? dma->hdma_init_pending : 0; }
void dma_set_hdma_init_mask(Dma *dma, uint8_t mask) {
  if (dma) dma->hdma_init_pending = mask;
}

static void put16(uint8_t *p, uint16_t v) {
  p[0] = (uint8_t)v;
  p[1] = (uint8_t)(v >> 8);
}

static uint16_t get16(const uint8_t *p) { return (uint16_t)(p[0] | p[1] << 8); }

// Lays a channel out in 26 bytes: 12 of addresses and sizes, with zero bytes at 1, 5 and 9, then
// 14 single-byte fields. unpack_channel reads the same offsets, so the two must change together.
static void pack_channel(const DmaChannel &c, uint8_t *p) {
  p[0] = c.b_adr;
  p[1] = 0;
  put16(p + 2, c.a_adr);
  p[4] = c.a_bank;
  p[5] = 0;
  put16(p + 6, c.size);
  p[8] = c.ind_bank;
  p[9] = 0;
  put16(p + 10, c.table_adr);
  const uint8_t bytes[14] = {c.rep_count, c.spare_byte, c.dma_active, c.hdma_active, c.mode, c.fixed, c.decrement,
                             c.indirect,  c.from_b,     c.spare_bit,  c.do_transfer, c.terminated, c.offset_index, 0};
  std::memcpy(p + 12, bytes, sizeof bytes);
}

// Fields that index tables or act as flags are brought into range: a state
// file is outside input.
static void unpack_channel(DmaChannel &c, const uint8_t *p) {
  c = DmaChannel{};
  c.b_adr = p[0];
  c.a_adr = get16(p + 2);
  c.a_bank = p[4];
  c.size = get16(p + 6);
  c.ind_bank = p[8];
  c.table_adr = get16(p + 10);
  c.rep_count = p[12];
  c.spare_byte = p[13];
  c.dma_active = p[14] != 0;
  c.hdma_active = p[15] != 0;
  c.mode = p[16] & 7;
  c.fixed = p[17] != 0;
  c.decrement = p[18] != 0;
  c.indirect = p[19] != 0;
  c.from_b = p[20] != 0;
  c.spare_bit = p[21] != 0;
  c.do_transfer = p[22] != 0;
  c.terminated = p[23] != 0;
  c.offset_index = p[24] & 3;
}

// Recognises the shorter block by what follows it: at its end stands a PPU0 tag with a
// little-endian length of 66656. It must run before the block is read, and a stream too short to
// peek counts as the new form.
static bool dma_block_is_old_form(StateStream *s) {
  uint8_t tag[8];
  if (!state_peek(s, kDmaOldBlockSize, tag, sizeof tag)) return false;
  uint32_t len = (uint32_t)tag[4] | (uint32_t)tag[5] << 8 | (uint32_t)tag[6] << 16 | (uint32_t)tag[7] << 24;
  return std::memcmp(tag, "PPU0", 4) == 0 && len == 66656;
}

// The channels fill bytes 0-207 in both forms. The new form leaves 208-209 zero and puts the timer
// at 210 and the busy flag at 214; the old form has them at 208 and 212. Loading clamps the timer
// to kDmaTimerMax, so a bad value cannot stall dma_cycle for long.
void dma_serialize(Dma *dma, StateStream *s) {
  uint8_t b[kDmaBlockSize] = {};
  if (s->loading) {
    bool old_form = dma_block_is_old_form(s);
    state_transfer(s, b, old_form ? kDmaOldBlockSize : kDmaBlockSize);
    for (int ch = 0; ch < 8; ch++) unpack_channel(dma->channels[ch], b + ch * 26);
    const uint8_t *t = b + (old_form ? 208 : 210);
    uint32_t timer = (uint32_t)t[0] | (uint32_t)t[1] << 8 | (uint32_t)t[2] << 16 | (uint32_t)t[3] << 24;
    dma->dma_timer = timer < kDmaTimerMax ? timer : kDmaTimerMax;
    dma->dma_busy = b[old_form ? 212 : 214] != 0;
    // Only the old form clears the pending mask; after a new-form load it keeps its earlier value
    // until dma_set_hdma_init_mask replaces it.
    if (old_form) dma->hdma_init_pending = 0;
    return;
  }
  for (int ch = 0; ch < 8; ch++) pack_channel(dma->channels[ch], b + ch * 26);
  b[210] = (uint8_t)dma->dma_timer;
  b[211] = (uint8_t)(dma->dma_timer >> 8);
  b[212] = (uint8_t)(dma->dma_timer >> 16);
  b[213] = (uint8_t)(dma->dma_timer >> 24);
  b[214] = dma->dma_busy;
  state_transfer(s, b, kDmaBlockSize);
}
