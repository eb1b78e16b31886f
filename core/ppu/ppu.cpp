// PPU record, register ports, video memory ports and the saved state.
#include "core/ppu/ppu.h"

#include <cstdlib>
#include <cstring>

#include "core/cart/cart.h"
#include "core/snes/snes.h"
#include "core/ppu/widescreen.h"

// Keeps the picture unit's registers and video memories and turns guest port accesses into changes
// to them. ppu_write traces and journals a write before applying it; ppu_dma_port_block is the
// bulk route for the memory data ports and skips those steps. Both routes share the address
// counters and byte latches in Ppu, so a transfer may begin or end halfway through a word. Change
// counters and stale bits record which memories moved. The remaining functions save and load this
// state or set it up for drawing.
Ppu *g_ppu = nullptr;

// All bits set until ppu_begin_drawing first runs, which may replace it from the environment.
uint8_t g_ppu_layer_mask = 255;
static bool g_layer_mask_read = false;

// Process-wide copies taken before a state transfer, to tell whether a load
// changed video memory.
static uint16_t g_vram_shadow[32768];
static uint16_t g_oam_shadow[256];
static uint8_t g_oam_hi_shadow[32];

// vram_step is still 0 here: ppu_reset or a write to $2115 must come before the VRAM port can
// advance.
Ppu *ppu_new() {
  Ppu *ppu = static_cast<Ppu *>(std::calloc(1, sizeof(Ppu)));
  if (!ppu) return nullptr;
  ppu->tracking_enabled = 1;
  ppu->tracking_line = -1;
  return ppu;
}

void ppu_reset(Ppu *ppu) {
  if (!ppu) return;
  // The drawing target, its flags and the PAL setting belong to the host, so they are carried
  // across the clear. Everything else goes, video memories and change counters included.
  uint32_t pitch = ppu->pitch;
  uint32_t *fb = ppu->framebuffer;
  uint32_t flags = ppu->render_flags;
  uint8_t pal = ppu->pal ? 1 : 0;
  std::memset(ppu, 0, sizeof(Ppu));
  ppu->pitch = pitch;
  ppu->framebuffer = fb;
  ppu->render_flags = flags;
  ppu->pal = pal;
  ppu->vram_step = 1;
  ppu->tracking_enabled = 1;
  ppu->tracking_line = -1;
}

// Rotates the low 8, 9 or 10 address bits left by three, so a linear run of words lands on the
// same row of successive tiles. In mode 1 address 0x0021 becomes 0x0009. The stored address is
// untouched, and stepping works on the unrotated value; callers mask the result to 15 bits.
uint16_t ppu_vram_remap(const Ppu *ppu) {
  uint16_t a = ppu->vram_addr;
  switch (ppu->vram_remap_mode & 3) {
    case 1: return (a & 0xFF00) | ((a & 0x001F) << 3) | ((a >> 5) & 7);
    case 2: return (a & 0xFE00) | ((a & 0x003F) << 3) | ((a >> 6) & 7);
    case 3: return (a & 0xFC00) | ((a & 0x007F) << 3) | ((a >> 7) & 7);
    default: return a;
  }
}

// Leaves out the four data ports, which take long runs of bytes.
static constexpr bool ppu_traced(uint8_t reg) { return reg != 0x04 && reg != 0x18 && reg != 0x19 && reg != 0x22; }

// Leaves out the OAM data port and the VRAM and CGRAM ports ($2115-$2119, $2121, $2122). The two
// CGRAM ports have a journal call of their own in ppu_write.
static constexpr bool ppu_journalled(uint8_t reg) {
  return reg <= 0x03 || (reg >= 0x05 && reg <= 0x14) || (reg >= 0x1A && reg <= 0x20) || reg >= 0x23;
}

// What a write to each register ($00-$33) takes besides its effect, one
// lookup instead of the chains of compares above (HDMA writes the mode 7
// matrix and scroll every line, and the replay writes them all again).
constexpr uint8_t kWriteTraced = 1, kWriteJournalled = 2, kWriteCgramPort = 4;
struct PpuWriteKinds {
  uint8_t k[0x34];
};
static constexpr PpuWriteKinds ppu_write_kinds() {
  PpuWriteKinds t{};
  for (int reg = 0; reg < 0x34; reg++) {
    uint8_t r = static_cast<uint8_t>(reg);
    t.k[reg] = static_cast<uint8_t>((ppu_traced(r) ? kWriteTraced : 0) | (ppu_journalled(r) ? kWriteJournalled : 0) |
                                    ((reg == 0x21 || reg == 0x22) ? kWriteCgramPort : 0));
  }
  return t;
}
static constexpr PpuWriteKinds kPpuWriteKinds = ppu_write_kinds();

static void ppu_write_hofs(Ppu *ppu, int layer, uint8_t value) {
  // Both latches are shared by all layers. Writing 0x34 then 0x01 gives 0x100 | 0x30 | 4 = 0x134.
  // The low three bits come from scroll_second, which vertical writes leave alone, so a vertical
  // write between the two changes only bits 3-7.
  ppu->r.hofs[layer] = static_cast<uint16_t>(((((value << 8) | (ppu->scroll_prev & 0xF8)) & 0x3FF)) |
                                             (ppu->scroll_second & 7));
  ppu->scroll_prev = value;
  ppu->scroll_second = value;
}

static void ppu_write_vofs(Ppu *ppu, int layer, uint8_t value) {
  ppu->r.vofs[layer] = static_cast<uint16_t>(((value << 8) | ppu->scroll_prev) & 0x3FF);
  ppu->scroll_prev = value;
}

// One latch serves the matrix, centre and scroll registers of mode 7, and each write takes effect
// at once with the previous byte as its low half. Bytes 0x00 then 0x01 end as 0x0100.
static uint16_t ppu_m7_word(Ppu *ppu, uint8_t value) {
  uint16_t w = static_cast<uint16_t>((value << 8) | ppu->m7_latch);
  ppu->m7_latch = value;
  return w;
}

static void ppu_cgram_write(Ppu *ppu, uint8_t value) {
  // The first byte only waits in cgram_low; the colour changes when the second arrives, so a lone
  // first byte leaves CGRAM as it was.
  if (!ppu->cgram_second) {
    ppu->cgram_low = value;
  } else {
    ppu->cgram[ppu->cgram_addr] = static_cast<uint16_t>((value << 8) | ppu->cgram_low);
    ppu_journal_cgram_stored(ppu->cgram_addr);
    // One stale bit per colour, 64 to a word: colour 70 is bit 6 of word 1.
    ppu->palette_stale[ppu->cgram_addr >> 6] |= uint64_t(1) << (ppu->cgram_addr & 63);
    ppu->cgram_addr++;
  }
  ppu->cgram_second ^= 1;
}

// A VRAM byte with nothing watching the port (ppu_dma_ports_plain): the
// word, the count and the address step of ppu_vram_write.
static inline void ppu_vram_store(Ppu *ppu, uint8_t value, bool high) {
  uint16_t &w = ppu->vram[ppu_vram_remap(ppu) & 0x7FFF];
  w = high ? static_cast<uint16_t>((w & 0x00FF) | (value << 8)) : static_cast<uint16_t>((w & 0xFF00) | value);
  ppu->vram_changes++;
  // Only one of the two bytes steps the address. With vram_inc_high set, a low byte then a high
  // byte fill the same word before it moves on.
  if ((ppu->vram_inc_high != 0) == high) ppu->vram_addr = static_cast<uint16_t>(ppu->vram_addr + ppu->vram_step);
}

static void ppu_vram_write(Ppu *ppu, uint8_t value, bool high) {
  uint16_t addr = ppu_vram_remap(ppu) & 0x7FFF;
  uint16_t &w = ppu->vram[addr];
  w = high ? static_cast<uint16_t>((w & 0x00FF) | (value << 8)) : static_cast<uint16_t>((w & 0xFF00) | value);
  ppu->vram_changes++;
  // The hook takes a byte address, taken from the remapped word and before the step: the high byte
  // of word 0x1000 is 0x2001.
  ppu_vram_hook_write(static_cast<uint32_t>(addr) * 2 + (high ? 1 : 0), value);
  ppu_vram_hook_mark_dirty();
  // Passes the merged word, so this must follow the store.
  ws_bgmap_record_vram_write(addr, w);
  if ((ppu->vram_inc_high != 0) == high) ppu->vram_addr = static_cast<uint16_t>(ppu->vram_addr + ppu->vram_step);
}

// Fills the buffer that $2139 and $213A return; ppu_read never hands out VRAM directly.
static void ppu_vram_prefetch(Ppu *ppu) { ppu->vram_read_buf = ppu->vram[ppu_vram_remap(ppu) & 0x7FFF]; }

static void ppu_oam_advance(Ppu *ppu) {
  ppu->oam_addr++;
  // The address wraps from the last word of one table to the start of the other, so a long
  // transfer runs from the main table into the high one.
  if (ppu->oam_addr == 0) ppu->oam_high = !ppu->oam_high;
}

static void ppu_oam_write(Ppu *ppu, uint8_t value) {
  if (ppu->oam_high) {
    // High-table bytes are stored at once, unlike main-table words, which wait for their second
    // byte. The 32 bytes repeat through the address range: address 3 with the second byte is entry
    // 7, and so is address 19.
    ppu->oam_hi[(ppu->oam_addr & 15) * 2 + ppu->oam_second] = value;
    ppu->oam_changes++;
    if (ppu->oam_second) ppu_oam_advance(ppu);
  } else if (!ppu->oam_second) {
    ppu->oam_low = value;
  } else {
    ppu->oam[ppu->oam_addr] = static_cast<uint16_t>((value << 8) | ppu->oam_low);
    ppu->oam_changes++;
    ppu_oam_advance(ppu);
  }
  ppu->oam_second ^= 1;
}

// A precondition for ppu_dma_port_block: its VRAM stores call neither the write hook nor the map
// recorder, so with either one active the bytes have to go through ppu_write.
bool ppu_dma_ports_plain() { return !g_ppu_vram_write_hook && !ws_bgmap_recording(); }

// These are the ports ppu_dma_port_block handles; it drops a byte aimed at any other.
bool ppu_dma_port_fast(uint8_t reg) { return reg == 0x04 || reg == 0x18 || reg == 0x19 || reg == 0x22; }

// Bytes to $2122 one after another, as ppu_cgram_write takes them.
static void ppu_cgram_bytes(Ppu *ppu, const uint8_t *bytes, uint32_t n) {
  const bool marks = g_ppu_journal.replaying && g_ppu_write_source == 2;  // see ppu_journal_cgram_stored
  // The latch state runs in locals and is written back after the loop, so a block of odd length
  // leaves its last low byte waiting for the next write.
  uint8_t second = ppu->cgram_second, low = ppu->cgram_low, addr = ppu->cgram_addr;
  for (uint32_t i = 0; i < n; i++) {
    if (!second) {
      low = bytes[i];
    } else {
      ppu->cgram[addr] = static_cast<uint16_t>((bytes[i] << 8) | low);
      if (marks) ppu_journal_cgram_stored(addr);
      ppu->palette_stale[addr >> 6] |= uint64_t(1) << (addr & 63);
      addr++;
    }
    second ^= 1;
  }
  ppu->cgram_second = second;
  ppu->cgram_low = low;
  ppu->cgram_addr = addr;
}

// ports is a repeating pattern of four registers and phase the place in it where this block
// starts: with phase 3 the first byte goes to ports[3] and the second to ports[0].
void ppu_dma_port_block(Ppu *ppu, const uint8_t *ports, uint32_t phase, const uint8_t *bytes, uint32_t n) {
  uint32_t i = 0;
  bool vram = false;
  // With all four ports alike, phase makes no difference.
  if (ports[0] == 0x22 && ports[1] == 0x22 && ports[2] == 0x22 && ports[3] == 0x22) {
    ppu_cgram_bytes(ppu, bytes, n);
    return;
  }
  // Words to $2118/$2119 stepping on the high byte, unmapped: each pair is
  // one whole word at the address, which then steps.
  if (n && ppu->vram_inc_high && !ppu->vram_remap_mode && ports[0] == 0x18 && ports[1] == 0x19 && ports[2] == 0x18 &&
      ports[3] == 0x19) {
    if (phase & 1) {  // a word's high byte first
      ppu_vram_store(ppu, bytes[0], true);
      i = 1;
    }
    // The address is held in a local for the loop, so it can be read only after the single byte
    // above has stepped it.
    uint16_t addr = ppu->vram_addr;
    const uint16_t step = ppu->vram_step;
    for (; i + 1 < n; i += 2) {
      ppu->vram[addr & 0x7FFF] = static_cast<uint16_t>(bytes[i] | bytes[i + 1] << 8);
      addr = static_cast<uint16_t>(addr + step);
    }
    ppu->vram_addr = addr;
    // The counter goes up per byte, as in ppu_vram_store, which has already counted an odd first
    // byte. With phase 1 and n = 6, that byte counts 1, this adds 5 - 1 = 4, and the byte left
    // over adds the last.
    ppu->vram_changes += i - (phase & 1);
    vram = true;
  }
  // Takes the odd byte left by the word loop, or the whole block when that loop did not apply.
  for (; i < n; i++) {
    const uint8_t v = bytes[i];
    switch (ports[(phase + i) & 3]) {
      case 0x04: ppu_oam_write(ppu, v); break;
      case 0x18: ppu_vram_store(ppu, v, false), vram = true; break;
      case 0x19: ppu_vram_store(ppu, v, true), vram = true; break;
      case 0x22: ppu_cgram_write(ppu, v); break;
      default: break;
    }
  }
  // One mark covers the block, where ppu_vram_write makes one for each byte.
  if (vram) ppu_vram_hook_mark_dirty();
}

// Shares the address and byte flag with ppu_oam_write, so mixing reads and writes moves the same
// position.
static uint8_t ppu_oam_read(Ppu *ppu) {
  uint8_t v;
  if (ppu->oam_high) {
    v = ppu->oam_hi[(ppu->oam_addr & 15) * 2 + ppu->oam_second];
    if (ppu->oam_second) ppu_oam_advance(ppu);
  } else {
    uint16_t w = ppu->oam[ppu->oam_addr];
    v = ppu->oam_second ? static_cast<uint8_t>(w >> 8) : static_cast<uint8_t>(w);
    if (ppu->oam_second) ppu_oam_advance(ppu);
  }
  ppu->oam_second ^= 1;
  return v;
}

void ppu_write(Ppu *ppu, uint8_t reg, uint8_t value) {
  if (reg > 0x33) return;
  const uint8_t kinds = kPpuWriteKinds.k[reg];
  // Tracing and journalling come before the switch, so they run while the registers still hold
  // their old values.
  if (kinds & kWriteTraced) ppu_trace_record(0x2100 + reg, value);
  // Both journal entry points take nothing while the journal is off or
  // replaying (the replay's own writes come through here).
  const PpuJournal &j = g_ppu_journal;
  // Only the running machine's own PPU is journalled, and never a write marked as replay, which
  // would record itself again.
  if ((kinds & (kWriteJournalled | kWriteCgramPort)) && g_snes && g_snes->ppu == ppu && j.enabled && !j.replaying &&
      g_ppu_write_source != 3 /* replay */) {
    if (kinds & kWriteJournalled) ppu_journal_append(0x2100 + reg, value);
    else if (kinds & kWriteCgramPort) ppu_journal_cgram_port(ppu, reg, value);
  }
  PpuRegs &r = ppu->r;
  switch (reg) {
    case 0x00: r.inidisp = value; break;
    case 0x01: r.obsel = value; break;
    // Writing either half of the OAM address reloads the whole of it from both registers and drops
    // a half-finished word.
    case 0x02:
      r.oamaddl = value;
      ppu->oam_addr = value;
      ppu->oam_high = r.oamaddh & 1;
      ppu->oam_second = 0;
      break;
    case 0x03:
      r.oamaddh = value;
      ppu->oam_addr = r.oamaddl;
      ppu->oam_high = value & 1;
      ppu->oam_second = 0;
      break;
    case 0x04: ppu_oam_write(ppu, value); break;
    case 0x05: r.bgmode = value; break;
    case 0x06:
      r.mosaic = value;
      ppu->mosaic_start_line = 0;
      break;
    case 0x07: case 0x08: case 0x09: case 0x0A: r.bgsc[reg - 0x07] = value; break;
    case 0x0B: r.nba = static_cast<uint16_t>((r.nba & 0xFF00) | value); break;
    case 0x0C: r.nba = static_cast<uint16_t>((r.nba & 0x00FF) | (value << 8)); break;
    // $210D and $210E serve two registers each: the same byte goes through the mode 7 latch and
    // the layer 0 scroll latches.
    case 0x0D:
      r.m7hofs = ppu_m7_word(ppu, value) & 0x1FFF;
      ppu_write_hofs(ppu, 0, value);
      break;
    case 0x0E:
      r.m7vofs = ppu_m7_word(ppu, value) & 0x1FFF;
      ppu_write_vofs(ppu, 0, value);
      break;
    // Odd registers map to layers 1-3: $2111 gives (0x11 - 0x0D) / 2 = 2.
    case 0x0F: case 0x11: case 0x13: ppu_write_hofs(ppu, (reg - 0x0D) / 2, value); break;
    case 0x10: case 0x12: case 0x14: ppu_write_vofs(ppu, (reg - 0x0E) / 2, value); break;
    // Bits 0-1 pick the step, bits 2-3 the remap mode and bit 7 the byte that steps. 0x84 means
    // step 1, mode 1, after the high byte.
    case 0x15: {
      static const uint8_t steps[4] = {1, 32, 128, 128};
      ppu->vram_step = steps[value & 3];
      ppu->vram_inc_high = value >> 7;
      ppu->vram_remap_mode = (value >> 2) & 3;
      break;
    }
    case 0x16:
      ppu->vram_addr = static_cast<uint16_t>((ppu->vram_addr & 0xFF00) | value);
      // Each half of the address refills the read buffer, so it matches the new address before the
      // first read.
      ppu_vram_prefetch(ppu);
      break;
    case 0x17:
      ppu->vram_addr = static_cast<uint16_t>((ppu->vram_addr & 0x00FF) | (value << 8));
      ppu_vram_prefetch(ppu);
      break;
    case 0x18: ppu_vram_write(ppu, value, false); break;
    case 0x19: ppu_vram_write(ppu, value, true); break;
    case 0x1A: r.m7sel = value; break;
    case 0x1B: case 0x1C: case 0x1D: case 0x1E:
      r.m7[reg - 0x1B] = static_cast<int16_t>(ppu_m7_word(ppu, value));
      break;
    case 0x1F: r.m7x = ppu_m7_word(ppu, value) & 0x1FFF; break;
    case 0x20: r.m7y = ppu_m7_word(ppu, value) & 0x1FFF; break;
    case 0x21:
      ppu->cgram_addr = value;
      ppu->cgram_second = 0;
      break;
    case 0x22: ppu_cgram_write(ppu, value); break;
    // Three registers share one 24-bit value: $2125 replaces bits 16-23 and leaves the rest.
    case 0x23: case 0x24: case 0x25: {
      int shift = (reg - 0x23) * 8;
      r.wsel = (r.wsel & ~(0xFFu << shift)) | (static_cast<uint32_t>(value) << shift);
      break;
    }
    case 0x26: case 0x27: case 0x28: case 0x29: r.wh[reg - 0x26] = value; break;
    case 0x2A: r.wlog = static_cast<uint16_t>((r.wlog & 0xFF00) | value); break;
    case 0x2B: r.wlog = static_cast<uint16_t>((r.wlog & 0x00FF) | (value << 8)); break;
    case 0x2C: r.tm = value; break;
    case 0x2D: r.ts = value; break;
    case 0x2E: r.tmw = value; break;
    case 0x2F: r.tsw = value; break;
    case 0x30: r.cgwsel = value; break;
    case 0x31: r.cgadsub = value; break;
    // The top three bits choose which channels take the 5-bit level; the others keep theirs. From
    // black, 0x65 sets the two lower channels to 5, giving 0x00A5.
    case 0x32: {
      uint16_t c = r.fixed_color;
      uint16_t v = value & 31;
      if (value & 0x80) c = static_cast<uint16_t>((c & ~(31 << 10)) | (v << 10));
      if (value & 0x40) c = static_cast<uint16_t>((c & ~(31 << 5)) | (v << 5));
      if (value & 0x20) c = static_cast<uint16_t>((c & ~31) | v);
      r.fixed_color = c;
      break;
    }
    case 0x33: r.setini = value; break;
  }
}

uint8_t ppu_read(Ppu *ppu, uint8_t reg) {
  switch (reg) {
    case 0x34: case 0x35: case 0x36: {
      // A signed 16-bit by signed 8-bit product, read one byte at a time. With the first two
      // matrix words at 0x0100 and 0x0200 it is 256 * 2 = 0x000200, so the three ports return 00,
      // 02, 00.
      int32_t p = static_cast<int32_t>(ppu->r.m7[0]) * static_cast<int8_t>(ppu->r.m7[1] >> 8);
      return static_cast<uint8_t>(static_cast<uint32_t>(p) >> ((reg - 0x34) * 8));
    }
    case 0x37:
      // The latch stores dots, four hpos units each, and starts both counters at their low byte
      // again.
      ppu->hcount = g_snes ? static_cast<uint16_t>(g_snes->hpos / 4) : 0;
      ppu->vcount = g_snes ? g_snes->vpos : 0;
      ppu->hcount_second = 0;
      ppu->vcount_second = 0;
      ppu->counters_latched = 1;
      return 0;
    case 0x38: return ppu_oam_read(ppu);
    case 0x39:
    case 0x3A: {
      bool high = reg == 0x3A;
      uint8_t v = high ? static_cast<uint8_t>(ppu->vram_read_buf >> 8) : static_cast<uint8_t>(ppu->vram_read_buf);
      // The buffer is refilled before the address steps, so data runs one read behind. After
      // setting address A with step 1 and no remap, whole-word reads return A, A, A + 1, and a
      // guest has to discard the first.
      if ((ppu->vram_inc_high != 0) == high) {
        ppu_vram_prefetch(ppu);
        ppu->vram_addr = static_cast<uint16_t>(ppu->vram_addr + ppu->vram_step);
      }
      return v;
    }
    case 0x3B: {
      uint16_t c = ppu->cgram[ppu->cgram_addr];
      uint8_t v;
      if (!ppu->cgram_second) {
        v = static_cast<uint8_t>(c);
      } else {
        // Colours are 15 bits wide; the stored word may hold a top bit from the guest, and it is
        // hidden here.
        v = static_cast<uint8_t>(c >> 8) & 0x7F;
        ppu->cgram_addr++;
      }
      ppu->cgram_second ^= 1;
      return v;
    }
    case 0x3C: {
      // The low byte comes first, then bit 8 alone: 300 reads as 0x2C, then 1.
      uint8_t v = ppu->hcount_second ? static_cast<uint8_t>((ppu->hcount >> 8) & 1) : static_cast<uint8_t>(ppu->hcount);
      ppu->hcount_second ^= 1;
      return v;
    }
    case 0x3D: {
      uint8_t v = ppu->vcount_second ? static_cast<uint8_t>((ppu->vcount >> 8) & 1) : static_cast<uint8_t>(ppu->vcount);
      ppu->vcount_second ^= 1;
      return v;
    }
    case 0x3E: return static_cast<uint8_t>((ppu->time_over << 7) | (ppu->range_over << 6) | 1);
    case 0x3F: {
      bool pal = ppu->pal || (g_snes && g_snes->cart && g_snes->cart->pal);
      // Built before the clears below, so this read still reports the latch flag that it resets.
      uint8_t v = static_cast<uint8_t>((ppu->interlace_field << 7) | (ppu->counters_latched << 6) | (pal ? 0x10 : 0) | 3);
      ppu->hcount_second = 0;
      ppu->vcount_second = 0;
      ppu->counters_latched = 0;
      return v;
    }
    default: return 0;
  }
}

// A loaded block may carry bits the registers never hold; keep the fields
// within their widths so every consumer sees what a guest write could make.
static void ppu_mask_loaded_regs(PpuRegs &r) {
  for (int i = 0; i < 4; i++) {
    r.hofs[i] &= 0x3FF;
    r.vofs[i] &= 0x3FF;
  }
  r.m7x &= 0x1FFF;
  r.m7y &= 0x1FFF;
  r.m7hofs &= 0x1FFF;
  r.m7vofs &= 0x1FFF;
  r.fixed_color &= 0x7FFF;
  // Three byte registers fill this field, so only 24 bits can be set.
  r.wsel &= 0xFFFFFF;
}

void ppu_serialize(Ppu *ppu, StateStream *s) {
  uint8_t tag[8];
  uint32_t t = kPpuStateTag, n = kPpuStateBodySize;
  std::memcpy(tag, &t, 4);
  std::memcpy(tag + 4, &n, 4);
  state_transfer(s, tag, sizeof tag);
  // Copied as raw memory: the layout of PpuRegs and the order of the transfers here are the saved
  // format, and changing either breaks existing states.
  state_transfer(s, &ppu->r, sizeof ppu->r);
  if (s->loading) ppu_mask_loaded_regs(ppu->r);
  // Only a load can change the memories, so only a load compares them with
  // what they held before (a save, the rewind ring's every few frames, copies
  // them out and nothing more).
  const bool loading = s->loading;
  if (loading) {
    std::memcpy(g_vram_shadow, ppu->vram, sizeof g_vram_shadow);
    std::memcpy(g_oam_shadow, ppu->oam, sizeof g_oam_shadow);
    std::memcpy(g_oam_hi_shadow, ppu->oam_hi, sizeof g_oam_hi_shadow);
  }
  state_transfer(s, ppu->cgram, sizeof ppu->cgram);
  // The transfer goes round ppu_cgram_write and its stale bits, so the palette is flagged as a
  // whole.
  ppu->palette_dirty = 1;
  state_transfer(s, ppu->oam, sizeof ppu->oam);
  state_transfer(s, ppu->oam_hi, sizeof ppu->oam_hi);
  state_transfer(s, ppu->vram, sizeof ppu->vram);
  if (!loading) return;
  // Compares contents, so loading a state with the same memory leaves the counter alone.
  if (std::memcmp(g_vram_shadow, ppu->vram, sizeof g_vram_shadow) != 0) ppu->vram_changes++;
  if (std::memcmp(g_oam_shadow, ppu->oam, sizeof g_oam_shadow) != 0 ||
      std::memcmp(g_oam_hi_shadow, ppu->oam_hi, sizeof g_oam_hi_shadow) != 0)
    ppu->oam_changes++;
}

// Fixes the byte order as low byte first, so the block does not depend on the host.
static void put16(uint8_t *p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
static uint16_t get16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

void ppu_export_extra(const Ppu *ppu, uint8_t *b) {
  if (!ppu || !b) return;
  std::memset(b, 0, kPpuExtraBlockSize);  // bytes 262-263 carry nothing
  b[0] = ppu->oam_addr;
  b[1] = ppu->oam_high ? 1 : 0;
  b[2] = ppu->oam_second ? 1 : 0;
  b[3] = ppu->oam_low;
  // The -1 of a reset tracker is stored as 0xFFFF and comes back as -1 through the int16_t cast on
  // import.
  put16(b + 4, static_cast<uint16_t>(ppu->tracking_line));
  for (int i = 0; i < 128; i++) put16(b + 6 + i * 2, static_cast<uint16_t>(ppu->last_x[i]));
  // Each 32-bit key takes four bytes, low half first: sprite 1 sits at 268 and 270, and the last
  // ends at 775, just before seen.
  for (int i = 0; i < 128; i++) {
    uint32_t k = ppu->last_key[i];
    put16(b + 264 + i * 4, static_cast<uint16_t>(k));
    put16(b + 266 + i * 4, static_cast<uint16_t>(k >> 16));
  }
  std::memcpy(b + 776, ppu->seen, 16);
  std::memcpy(b + 792, ppu->countdown, 128);
}

void ppu_import_extra(Ppu *ppu, const uint8_t *b) {
  if (!ppu || !b) return;
  ppu->oam_addr = b[0];
  // Flags are forced to 0 or 1 because oam_second is added to an array index in the OAM port code;
  // a larger value would reach the wrong entry.
  ppu->oam_high = b[1] ? 1 : 0;
  ppu->oam_second = b[2] ? 1 : 0;
  ppu->oam_low = b[3];
  ppu->tracking_line = static_cast<int16_t>(get16(b + 4));
  for (int i = 0; i < 128; i++) ppu->last_x[i] = static_cast<int16_t>(get16(b + 6 + i * 2));
  for (int i = 0; i < 128; i++)
    ppu->last_key[i] = get16(b + 264 + i * 4) | (static_cast<uint32_t>(get16(b + 266 + i * 4)) << 16);
  std::memcpy(ppu->seen, b + 776, 16);
  std::memcpy(ppu->countdown, b + 792, 128);
  ppu->tracking_copy = 0;
}

// Forgets sprite history only; registers and video memories stay, so it can follow a load without
// undoing it.
void ppu_reset_sprite_tracking(Ppu *ppu) {
  if (!ppu) return;
  ppu->tracking_enabled = 1;
  ppu->tracking_line = -1;
  std::memset(ppu->last_x, 0, sizeof ppu->last_x);
  std::memset(ppu->last_key, 0, sizeof ppu->last_key);
  std::memset(ppu->seen, 0, sizeof ppu->seen);
  std::memset(ppu->countdown, 0, sizeof ppu->countdown);
  ppu->tracking_copy = 0;
}

void ppu_begin_drawing(Ppu *ppu, uint32_t *framebuffer, uint32_t pitch_bytes, uint32_t render_flags) {
  ppu->framebuffer = framebuffer;
  ppu->pitch = pitch_bytes;
  ppu->render_flags = render_flags;
  if (!g_layer_mask_read) {
    // Set before the lookup, so the environment is consulted once per process even when the
    // variable is absent.
    g_layer_mask_read = true;
    const char *v = std::getenv("TOLVANE_LAYER_MASK");
    // Base 0 accepts decimal or a 0x prefix, and only the low eight bits count: 0x1F and 31 are
    // the same mask.
    if (v && *v) g_ppu_layer_mask = static_cast<uint8_t>(std::strtoul(v, nullptr, 0));
  }
}

// Opens both margins to the same width and makes that the limit too; out-of-range widths are
// clamped, so -5 gives 0.
void ppu_set_extra_columns(Ppu *ppu, int n) {
  uint16_t m = static_cast<uint16_t>(n < 0 ? 0 : n > kPpuExtraMax ? kPpuExtraMax : n);
  ppu->extra_left = ppu->extra_right = ppu->extra_max = m;
}

// Sets the limit alone and closes both margins until something widens them.
void ppu_set_extra_max(Ppu *ppu, int n) {
  ppu->extra_max = static_cast<uint16_t>(n < 0 ? 0 : n > kPpuExtraMax ? kPpuExtraMax : n);
  ppu->extra_left = ppu->extra_right = 0;
}

void ppu_set_pal(Ppu *ppu, uint8_t flag) {
  if (ppu) ppu->pal = flag ? 1 : 0;
}

void ppu_frame_start_latch(Ppu *ppu) {
  // During forced blank the port address stays where the guest left it; otherwise the frame starts
  // again from the address last written to $2102 and $2103.
  if (ppu->r.inidisp & 0x80) return;
  ppu->oam_addr = ppu->r.oamaddl;
  ppu->oam_high = ppu->r.oamaddh & 1;
  ppu->oam_second = 0;
}

// A caller writing through these pointers bypasses ppu_vram_write, so it must do the remap, the
// 15-bit mask, the step and the change count itself.
uint16_t *ppu_vram_words(Ppu *ppu) { return ppu->vram; }
uint16_t *ppu_vram_address(Ppu *ppu) { return &ppu->vram_addr; }
uint8_t ppu_vram_step(Ppu *ppu) { return ppu->vram_step; }
void ppu_count_vram_change(Ppu *ppu) { ppu->vram_changes++; }

void ppu_latch_overscan(Ppu *ppu) {
  // Copies bit 2 of $2133, so a later write to the register shows in overscan only at the next
  // call.
  if (ppu) ppu->overscan = (ppu->r.setini >> 2) & 1;
}
