// Cartridge mapping: ROM layout, battery RAM and the coprocessor windows.
//
// Where this file deliberately differs from a plain reading of the boards:
// - Battery RAM has one map (cart_sram_index) that the machine bus, the
//   compiled-code memory layer and cart_rom_ptr share. LoROM-style boards
//   (LoROM, Cx4, DSP-1 LoROM, S-DD1) all keep it at $70-$7D/$F0-$FF:$0000-$7FFF;
//   the DSP-1 boards add their $20-$3F/$A0-$BF:$6000-$7FFF window.
// - The DSP-1's registers sit where each board puts them (cart_dsp1_register),
//   not at the HiROM board's $6000-$7FFF on every board: a LoROM game looks
//   for the chip at $30-$3F:$8000-$FFFF, or at $60-$6F:$0000-$7FFF on the
//   board for ROMs above 1 MiB, and would find ROM at $6000.
// - On S-DD1 boards banks $C0-$FF are ROM through the S-DD1 for reads and
//   writes alike, so $F0-$FF hold no battery RAM there.
#include "core/cart/cart.h"
#include "core/cart/coproc_hooks.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/hash/hashes.h"
#include "core/snes/snes.h"

// Indexed by the type number, so the entries must keep the order of the kCart constants, with
// kCartSdd1 last.
static const char *const kCartTypeNames[] = {"unknown", "lorom", "hirom",      "superfx", "cx4",
                                             "dsp1",    "dsp1_hirom", "sa1", "sdd1"};

const char *cart_type_name(uint8_t type) { return type <= kCartSdd1 ? kCartTypeNames[type] : "unknown"; }

// Bit 6 clear means banks $00-$3F and $80-$BF.
static bool is_system_bank(uint8_t bank) { return (bank & 0x40) == 0; }

// Banks $70-$7D and $F0-$FF below $8000 hold LoROM battery RAM.
static bool is_lorom_sram_bank(uint8_t bank) { return (bank >= 0x70 && bank <= 0x7D) || bank >= 0xF0; }

// Returns the chip register, 0 or 1, that an address selects, or -1 for none. ROM decoding, reads
// and writes all ask here, so they agree on where the registers lie.
int cart_dsp1_register(const Cart *cart, uint8_t bank, uint16_t offset) {
  if (cart->type == kCartDsp1HiRom) {
    if ((bank & 0x60) != 0 || offset < 0x6000 || offset >= 0x8000) return -1;  // $00-$1F, $80-$9F
    // Bit 12 splits the window: $6000-$6FFF is register 0, $7000-$7FFF is register 1.
    return (offset >> 12) & 1;
  }
  if (cart->type != kCartDsp1) return -1;
  // A ROM of exactly 1 MiB still counts as the smaller board.
  if (cart->rom_size > 0x100000) {
    if (bank < 0x60 || bank > 0x6F || offset >= 0x8000) return -1;
  } else if ((bank & 0x70) != 0x30 || offset < 0x8000) {  // $30-$3F, $B0-$BF
    return -1;
  }
  // Bit 14 halves either window: $8000-$BFFF or $0000-$3FFF is register 0, the upper half register
  // 1.
  return (offset >> 14) & 1;
}

// Tells which kind of chip may answer at an address: 0 none, 1 SuperFX or SA-1, 2 Cx4, 3 DSP-1.
// SuperFX and SA-1 boards claim every address, the others only their register windows.
int cart_coproc_window(const Cart *cart, uint8_t bank, uint16_t offset) {
  switch (cart->type) {
    case kCartSuperFx:
    case kCartSa1:
      return 1;
    case kCartCx4:
      return is_system_bank(bank) && offset >= 0x6000 && offset < 0x8000 ? 2 : 0;
    case kCartDsp1:
    case kCartDsp1HiRom:
      return cart_dsp1_register(cart, bank, offset) >= 0 ? 3 : 0;
    default:
      return 0;
  }
}

static bool is_dsp1_sram_window(uint8_t bank, uint16_t offset) {
  return (bank & 0x60) == 0x20 && offset >= 0x6000 && offset < 0x8000;  // $20-$3F, $A0-$BF
}

// Mirrors a ROM smaller than its window: with $80000 bytes, offset $90000 reads $10000. rom_size
// must not be 0, which cart_decode_rom_ptr checks beforehand.
static uint8_t *rom_at(Cart *cart, uint32_t offset) { return cart->rom + (offset % (uint32_t)cart->rom_size); }

// Each bank adds 32 KiB, and the 4 MiB mask folds banks $80 and up onto the lower ones. $81:$8123
// becomes $408000 & $3FFFFF = $008000, plus $0123 = $008123.
static uint32_t lorom_offset(uint8_t bank, uint16_t offset) {
  return (((uint32_t)bank * 0x8000) & 0x3FFFFF) + (offset & 0x7FFF);
}

// Each bank adds a full 64 KiB: $C1:$2345 becomes $C10000 & $3FFFFF = $010000, plus $2345 =
// $012345.
static uint32_t hirom_offset(uint8_t bank, uint16_t offset) {
  return (((uint32_t)bank * 0x10000) & 0x3FFFFF) + offset;
}

// Battery RAM lies outside these two: cart_rom_ptr asks cart_sram_index first.
static uint8_t *lorom_ptr(Cart *cart, uint8_t bank, uint16_t offset) {
  // Only system banks lack ROM in the lower half. In the others it shows the same 32 KiB as the
  // upper half, since lorom_offset drops bit 15.
  if (offset < 0x8000 && is_system_bank(bank)) return nullptr;
  return rom_at(cart, lorom_offset(bank, offset));
}

static uint8_t *hirom_ptr(Cart *cart, uint8_t bank, uint16_t offset) {
  if (is_system_bank(bank) && offset < 0x8000) return nullptr;
  return rom_at(cart, hirom_offset(bank, offset));
}

// The cartridge starts zero-filled, with no ROM and no chips until cart_load. Running out of
// memory aborts, so the result is never null. The clock is borrowed from snes and stays null
// without one.
Cart *cart_new(Snes *snes) {
  Cart *c = static_cast<Cart *>(std::calloc(1, sizeof(Cart)));
  if (!c) std::abort();
  c->snes = snes;
  c->clock = snes ? &snes->chip_clock : nullptr;
  return c;
}

// Clears the pointers as well as freeing the chips, because a non-null pointer is how the other
// functions tell that a chip is present.
static void cart_free_coprocessors(Cart *cart) {
  if (cart->superfx) g_coproc->superfx_free(cart->superfx);
  if (cart->sa1) g_coproc->sa1_free(cart->sa1);
  if (cart->sdd1) g_coproc->sdd1_free(cart->sdd1);
  // These two are released with free rather than through a hook, so cx4_new and dsp1_new must
  // return plain malloc or calloc blocks.
  std::free(cart->cx4);
  std::free(cart->dsp1);
  cart->superfx = nullptr;
  cart->sa1 = nullptr;
  cart->sdd1 = nullptr;
  cart->cx4 = nullptr;
  cart->dsp1 = nullptr;
}

// A common sound-driver upload loop acknowledges a byte before it has read the
// data port; with a lazily run APU the acknowledgement can overtake the data.
// Swapping the two instructions makes the loop read first.
static void cart_patch_upload_handshake(Cart *cart) {
  static const uint8_t kLoop[15] = {0x2F, 0x1E, 0xEB, 0xF4, 0xD0, 0xFC, 0x7E, 0xF4,
                                    0xD0, 0x10, 0xCB, 0xF4, 0xE4, 0xF5, 0xD6};
  // The four bytes kLoop has from index 10, with the two pairs swapped. The length stays equal, so
  // nothing after them moves.
  static const uint8_t kFixed[4] = {0xE4, 0xF5, 0xCB, 0xF4};
  for (int32_t i = 0; i + 17 <= cart->rom_size; i++) {
    if (std::memcmp(cart->rom + i, kLoop, sizeof kLoop) != 0) continue;
    // Changes the cartridge's own copy, not the caller's image, and only at the first match.
    std::memcpy(cart->rom + i + 10, kFixed, sizeof kFixed);
    std::printf("[spc-upload] Patched sound driver upload handshake at ROM 0x%06X\n", (unsigned)(i + 10));
    return;
  }
}

// Replaces the contents of the cartridge. Both buffers are obtained before anything old is
// released, so a false return leaves the previous cartridge whole. A size of 0 or less loads no
// ROM and still returns true. The image is copied and stays the caller's; battery RAM starts
// zeroed.
bool cart_load(Cart *cart, uint8_t type, const uint8_t *image, int32_t size, int32_t sram_size) {
  if (size < 0) size = 0;
  if (sram_size < 0) sram_size = 0;
  uint8_t *rom = nullptr;
  if (size > 0) {
    rom = static_cast<uint8_t *>(std::malloc((size_t)size));
    if (!rom) return false;
    std::memcpy(rom, image, (size_t)size);
  }
  uint8_t *sram = nullptr;
  if (sram_size > 0) {
    sram = static_cast<uint8_t *>(std::calloc(1, (size_t)sram_size));
    if (!sram) {
      std::free(rom);
      return false;
    }
  }
  // The chips go first, because they were created with pointers to the ROM and RAM freed next.
  cart_free_coprocessors(cart);
  std::free(cart->rom);
  std::free(cart->sram);
  cart->type = type;
  cart->rom = rom;
  cart->rom_size = rom ? size : 0;
  cart->rom_file_size = cart->rom_size;
  cart->sram = sram;
  cart->sram_size = sram ? sram_size : 0;
  cart->sram_written = 0;
  cart->sram_generation++;
  // The identity string depends on ROM, type and RAM size, so the cached one no longer holds.
  cart->identity_known = 0;
  if (cart->rom) cart_patch_upload_handshake(cart);
  switch (type) {
    case kCartSuperFx:
      // A board whose hook is null loads without its chip instead of failing; the read and write
      // paths test for that.
      cart->superfx = g_coproc->superfx_new ? g_coproc->superfx_new(cart->rom, cart->rom_size, cart->sram, cart->sram_size) : nullptr;
      break;
    case kCartCx4:
      cart->cx4 = g_coproc->cx4_new ? g_coproc->cx4_new(cart->rom, cart->rom_size, cart->sram, cart->sram_size) : nullptr;
      if (cart->cx4) g_coproc->cx4_load_firmware(cart->cx4, nullptr);
      break;
    case kCartDsp1:
    case kCartDsp1HiRom:
      cart->dsp1 = g_coproc->dsp1_new ? g_coproc->dsp1_new() : nullptr;
      if (cart->dsp1 && g_coproc->dsp1_load_firmware) g_coproc->dsp1_load_firmware(cart->dsp1, nullptr);
      break;
    case kCartSdd1:
      cart->sdd1 = g_coproc->sdd1_new ? g_coproc->sdd1_new(cart->rom, cart->rom_size, cart->sram, cart->sram_size) : nullptr;
      break;
    case kCartSa1:
      cart->sa1 = g_coproc->sa1_new ? g_coproc->sa1_new(cart->rom, cart->rom_size, cart->sram, cart->sram_size) : nullptr;
      break;
    default:
      break;
  }
  // The page table points into ROM, so until it is rebuilt cart_rom_ptr could hand out pointers
  // into the buffer just freed.
  cart_build_pages(cart);
  return true;
}

void cart_reset(Cart *cart) {
  if (cart->superfx) g_coproc->superfx_reset(cart->superfx);
  if (cart->cx4) g_coproc->cx4_reset(cart->cx4);
  if (cart->dsp1) g_coproc->dsp1_reset(cart->dsp1);
  if (cart->sa1) g_coproc->sa1_reset(cart->sa1);
  if (cart->sdd1) g_coproc->sdd1_reset(cart->sdd1);
  // The master clock runs on through a reset: the chips take its value as
  // their own start instead of owing every cycle since power-on.
  cart_anchor_clocks(cart, cart->clock ? *cart->clock : 0);
}

void cart_anchor_clocks(Cart *cart, uint64_t master_time) { cart_sync(cart, master_time); }

// Gives a string that tells one loaded cartridge from another, or null without a ROM. It is built
// on the first call and kept until the next cart_load. The buffer belongs to the cart.
const char *cart_identity(Cart *cart) {
  if (!cart || !cart->rom || cart->rom_size <= 0) return nullptr;
  if (!cart->identity_known) {
    // Hashes only the length that came from the file when rom_file_size is usable, otherwise the
    // whole ROM. The bytes are those in cart->rom, so they include the upload patch.
    size_t len = cart->rom_file_size > 0 && cart->rom_file_size <= cart->rom_size ? (size_t)cart->rom_file_size
                                                                                  : (size_t)cart->rom_size;
    uint8_t digest[32];
    sha256(cart->rom, len, digest);
    // Ten digest bytes make 20 hex digits, followed by the type in decimal and the RAM size in
    // hex: type 1 with 8 KiB ends in :1:2000.
    std::snprintf(cart->identity, sizeof cart->identity, "%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x:%u:%x",
                  digest[0], digest[1], digest[2], digest[3], digest[4], digest[5], digest[6], digest[7], digest[8],
                  digest[9], (unsigned)cart->type, (unsigned)cart->sram_size);
    cart->identity_known = 1;
  }
  return cart->identity;
}

// Nothing here marks where one part ends and the next begins, so the order, the RAM size and the
// set of chips must be the same when saving and loading.
void cart_serialize(Cart *cart, StateStream *s) {
  if (cart->sram && cart->sram_size > 0) state_transfer(s, cart->sram, (size_t)cart->sram_size);
  // States up to version 8 hold no SuperFX part, so trying to read one would run past what was
  // saved.
  if (cart->superfx && snes_get_state_version() > 8) g_coproc->superfx_serialize(cart->superfx, s);
  if (cart->cx4) g_coproc->cx4_serialize(cart->cx4, s);
  if (cart->dsp1) g_coproc->dsp1_serialize(cart->dsp1, s);
  if (cart->sdd1) g_coproc->sdd1_serialize(cart->sdd1, s);
  if (cart->sa1) {
    // Stored low byte first, so the state does not depend on the host's byte order.
    uint8_t b[4] = {(uint8_t)cart->last_address, (uint8_t)(cart->last_address >> 8),
                    (uint8_t)(cart->last_address >> 16), (uint8_t)(cart->last_address >> 24)};
    state_transfer(s, b, 4);
    if (s->loading) cart->last_address = (uint32_t)b[0] | (uint32_t)b[1] << 8 | (uint32_t)b[2] << 16 | (uint32_t)b[3] << 24;
    g_coproc->sa1_serialize(cart->sa1, s);
  }
}

void cart_set_clock_ref(Cart *cart, uint64_t *clock) { cart->clock = clock; }

// Only the SA-1 can refuse a state's clock; other boards accept any value.
bool cart_state_clock_fits(Cart *cart, uint64_t image_master) {
  if (cart->sa1 && g_coproc->sa1_state_clock_fits) return g_coproc->sa1_state_clock_fits(cart->sa1, image_master);
  return true;
}

void cart_sync_chips(Cart *cart, uint64_t master_time) {
  if (cart->superfx) g_coproc->superfx_run_to(cart->superfx, master_time);
  if (cart->cx4) g_coproc->cx4_run_to(cart->cx4, master_time);
  if (cart->dsp1) g_coproc->dsp1_run_to(cart->dsp1, master_time);
  if (cart->sa1) {
    // The address goes in before the run, so the SA-1 executes this stretch with the current one.
    g_coproc->sa1_set_scpu_address(cart->sa1, cart->last_address);
    g_coproc->sa1_run_to(cart->sa1, master_time);
  }
}

// Maps an address to a byte of battery RAM, or -1. Reads and the ROM decoder ask here first, so
// RAM wins where both could answer.
int32_t cart_sram_index(const Cart *cart, uint8_t bank, uint16_t offset) {
  if (!cart->sram || cart->sram_size <= 0) return -1;
  // The mask repeats the RAM through its window and needs a power-of-two size. With 2 KiB it is
  // $7FF, so LoROM $70:$0900 is byte $100.
  uint32_t mask = (uint32_t)cart->sram_size - 1;
  switch (cart->type) {
    case kCartDsp1:
    case kCartDsp1HiRom:
      if (is_dsp1_sram_window(bank, offset)) return (int32_t)((offset & 0x1FFFu) & mask);
      if (cart->type == kCartDsp1HiRom) return -1;  // every other system bank is the register window
      [[fallthrough]];
    case kCartLoRom:
    case kCartCx4:
    case kCartSdd1:
      if (offset >= 0x8000 || !is_lorom_sram_bank(bank)) return -1;
      if (cart->type == kCartSdd1 && bank >= 0xC0) return -1;
      // Keeping four bank bits makes $70 and $F0 the same RAM, at 32 KiB per bank.
      return (int32_t)((((uint32_t)bank & 0xF) * 0x8000 + offset) & mask);
    case kCartHiRom:
      if (!is_system_bank(bank) || offset < 0x6000 || offset >= 0x8000) return -1;
      // At 8 KiB per bank, $21:$6010 is $42010 before the mask, and $0010 with 8 KiB of RAM.
      return (int32_t)((((uint32_t)bank & 0x3F) * 0x2000 + (offset & 0x1FFF)) & mask);
    default:
      return -1;  // SuperFX and SA-1 RAM answers through the coprocessor
  }
}

uint8_t *cart_rom_ptr(Cart *cart, uint8_t bank, uint16_t offset) {
  // The table has eight entries per bank, each pointing to the first byte of its page. A null
  // entry does not mean there is no ROM, only that the full decode must answer.
  if (uint8_t *p = cart->page_rom[(uint32_t)bank << 3 | offset >> kCartPageShift]) return p + (offset & kCartPageMask);
  return cart_decode_rom_ptr(cart, bank, offset);
}

// Finds the ROM byte behind an address from the board's layout, or null where something else
// answers. Work RAM banks, battery RAM and chip registers are ruled out before the plain layouts
// are tried, since those would return a ROM byte for such addresses too.
uint8_t *cart_decode_rom_ptr(Cart *cart, uint8_t bank, uint16_t offset) {
  if (!cart->rom || cart->rom_size <= 0 || bank == 0x7E || bank == 0x7F) return nullptr;
  if (cart_sram_index(cart, bank, offset) >= 0) return nullptr;
  switch (cart->type) {
    case kCartLoRom:
    case kCartCx4:
      return lorom_ptr(cart, bank, offset);
    case kCartDsp1:
    case kCartDsp1HiRom:
      if (cart_dsp1_register(cart, bank, offset) >= 0) return nullptr;
      return cart->type == kCartDsp1 ? lorom_ptr(cart, bank, offset) : hirom_ptr(cart, bank, offset);
    case kCartHiRom:
      return hirom_ptr(cart, bank, offset);
    case kCartSa1:
      return cart->sa1 ? g_coproc->sa1_direct_pointer(cart->sa1, bank, offset) : nullptr;
    case kCartSdd1: {
      if (is_system_bank(bank) && offset >= 0x4800 && offset <= 0x4807) return nullptr;
      uint32_t address = (uint32_t)bank << 16 | offset;
      if (bank >= 0xC0) {
        int32_t linear = cart->sdd1 ? g_coproc->sdd1_mmc_map(cart->sdd1, address) : -1;
        return linear < 0 ? nullptr : rom_at(cart, (uint32_t)linear);
      }
      // Below $C0 a negative result does not end the search: the plain LoROM layout answers
      // instead, also when the chip is missing.
      int32_t linear = cart->sdd1 ? g_coproc->sdd1_map_lorom(cart->sdd1, bank, offset) : -1;
      if (linear >= 0) return rom_at(cart, (uint32_t)linear);
      return lorom_ptr(cart, bank, offset);
    }
    default:
      return nullptr;
  }
}

// A cartridge without a clock counts as standing at time 0.
static void cart_catch_up(Cart *cart) { cart_sync(cart, cart->clock ? *cart->clock : 0); }

static uint8_t *sram_byte(Cart *cart, uint8_t bank, uint16_t offset) {
  int32_t i = cart_sram_index(cart, bank, offset);
  return i >= 0 ? cart->sram + i : nullptr;
}

// An address with neither battery RAM nor ROM reads 0. cart_read_hirom takes the same steps: the
// layout follows from cart->type inside the helpers, not from which of the two is called.
uint8_t cart_read_lorom(Cart *cart, uint8_t bank, uint16_t offset) {
  if (uint8_t *s = sram_byte(cart, bank, offset)) return *s;
  uint8_t *p = cart_rom_ptr(cart, bank, offset);
  return p ? *p : 0;
}

uint8_t cart_read_hirom(Cart *cart, uint8_t bank, uint16_t offset) {
  if (uint8_t *s = sram_byte(cart, bank, offset)) return *s;
  uint8_t *p = cart_rom_ptr(cart, bank, offset);
  return p ? *p : 0;
}

// Only battery RAM takes the write; elsewhere it is dropped. sram_written is set even when the
// byte keeps its value.
void cart_write_lorom(Cart *cart, uint8_t bank, uint16_t offset, uint8_t value) {
  if (uint8_t *s = sram_byte(cart, bank, offset)) {
    *s = value;
    cart->sram_written = 1;
  }
}

void cart_write_hirom(Cart *cart, uint8_t bank, uint16_t offset, uint8_t value) {
  if (uint8_t *s = sram_byte(cart, bank, offset)) {
    *s = value;
    cart->sram_written = 1;
  }
}

// Registers and RAM are tested before ROM, because banks $70 and $71 would otherwise fall into the
// linear ROM range.
static uint8_t superfx_read(Cart *cart, uint8_t bank, uint16_t offset, uint8_t open_bus) {
  SuperFx *fx = cart->superfx;
  if (!fx) return 0;
  bool sys = is_system_bank(bank);
  if (sys && offset >= 0x3000 && offset < 0x3300) return g_coproc->superfx_read_reg(fx, offset);
  if (bank == 0x70 || bank == 0x71)
    return g_coproc->superfx_cpu_read_ram(fx, (uint32_t)(bank & 1) * 0x10000 + offset, open_bus);
  // This window shows the first 8 KiB of the RAM seen in bank $70: offset $6010 is RAM byte $0010.
  if (sys && offset >= 0x6000 && offset < 0x8000) return g_coproc->superfx_cpu_read_ram(fx, offset & 0x1FFF, open_bus);
  uint32_t rom;
  // Banks with bit 6 set map 64 KiB each, and bit 7 is dropped: $C1:$0000 gives $010000.
  if (!sys) rom = ((uint32_t)(bank & 0x7F) - 0x40) * 0x10000 + offset;
  else if (offset >= 0x8000) rom = lorom_offset(bank, offset);
  else rom = 0;
  if (cart->rom_size > 0) rom %= (uint32_t)cart->rom_size;
  return g_coproc->superfx_cpu_read_rom(fx, rom, 0);
}

// Supplies the open-bus value for callers that have none: $FF on SA-1, 0 elsewhere.
uint8_t cart_read(Cart *cart, uint8_t bank, uint16_t offset) {
  return cart_read_bus(cart, bank, offset, cart->type == kCartSa1 ? 0xFF : 0);
}

uint8_t cart_read_bus(Cart *cart, uint8_t bank, uint16_t offset, uint8_t open_bus) {
  // The chips run lazily, so they are brought up to date before the access can see their state.
  // The range test relies on the numeric order of the types and leaves out the SuperFX.
  if (cart->type >= kCartCx4 && cart->type <= kCartSdd1) cart_catch_up(cart);
  bool sys = is_system_bank(bank);
  switch (cart->type) {
    case kCartSuperFx:
      return superfx_read(cart, bank, offset, open_bus);
    case kCartCx4:
      if (cart->cx4 && sys && offset >= 0x6000 && offset < 0x8000) return g_coproc->cx4_read(cart->cx4, offset);
      // While the Cx4 is busy it supplies the last 64 bytes of banks $00 and $80, where the
      // interrupt vectors lie, in place of ROM.
      if (cart->cx4 && (bank == 0x00 || bank == 0x80) && offset >= 0xFFC0 && g_coproc->cx4_busy(cart->cx4))
        return g_coproc->cx4_read_vector(cart->cx4, offset);
      return cart_read_lorom(cart, bank, offset);
    case kCartDsp1:
    case kCartDsp1HiRom: {
      int reg = cart_dsp1_register(cart, bank, offset);
      // A register address never falls through to ROM, even without a chip.
      if (reg >= 0) return cart->dsp1 ? g_coproc->dsp1_read(cart->dsp1, reg) : 0;
      return cart->type == kCartDsp1 ? cart_read_lorom(cart, bank, offset) : cart_read_hirom(cart, bank, offset);
    }
    case kCartSa1:
      return cart->sa1 ? g_coproc->sa1_read(cart->sa1, bank, offset, open_bus) : open_bus;
    case kCartSdd1: {
      if (sys && offset >= 0x4800 && offset <= 0x4807) return cart->sdd1 ? g_coproc->sdd1_read_reg(cart->sdd1, offset) : 0;
      if (bank >= 0xC0) {
        if (!cart->sdd1) return 0;
        uint32_t address = (uint32_t)bank << 16 | offset;
        uint8_t v;
        // v holds a byte only when the call returns true. Otherwise, and in the lower half of the
        // bank, the byte comes from sdd1_read_rom.
        if (offset >= 0x8000 && g_coproc->sdd1_cpu_read(cart->sdd1, address, &v)) return v;
        return g_coproc->sdd1_read_rom(cart->sdd1, address);
      }
      return cart_read_lorom(cart, bank, offset);
    }
    case kCartLoRom:
      return cart_read_lorom(cart, bank, offset);
    case kCartHiRom:
      return cart_read_hirom(cart, bank, offset);
    default:
      return 0;
  }
}

void cart_write(Cart *cart, uint8_t bank, uint16_t offset, uint8_t value) {
  // Catching up first lets work due before this write run on the old values.
  if (cart->type >= kCartCx4 && cart->type <= kCartSdd1) cart_catch_up(cart);
  bool sys = is_system_bank(bank);
  switch (cart->type) {
    case kCartSuperFx:
      if (!cart->superfx) return;
      if (sys && offset >= 0x3000 && offset < 0x3300) g_coproc->superfx_write_reg(cart->superfx, offset, value);
      else if (bank == 0x70 || bank == 0x71)
        g_coproc->superfx_cpu_write_ram(cart->superfx, (uint32_t)(bank & 1) * 0x10000 + offset, value);
      else if (sys && offset >= 0x6000 && offset < 0x8000) g_coproc->superfx_cpu_write_ram(cart->superfx, offset & 0x1FFF, value);
      return;
    case kCartCx4:
      // The whole window belongs to the chip, so without one the write is swallowed rather than
      // tried as battery RAM.
      if (sys && offset >= 0x6000 && offset < 0x8000) {
        if (cart->cx4) g_coproc->cx4_write(cart->cx4, offset, value);
        return;
      }
      cart_write_lorom(cart, bank, offset, value);
      return;
    case kCartDsp1:
    case kCartDsp1HiRom:
      if (int reg = cart_dsp1_register(cart, bank, offset); reg >= 0) {
        if (cart->dsp1) g_coproc->dsp1_write(cart->dsp1, reg, value);
      } else if (cart->type == kCartDsp1) {
        cart_write_lorom(cart, bank, offset, value);
      } else {
        cart_write_hirom(cart, bank, offset, value);
      }
      return;
    case kCartSa1:
      if (cart->sa1) g_coproc->sa1_write(cart->sa1, bank, offset, value);
      return;
    case kCartSdd1:
      if (sys && offset >= 0x4800 && offset <= 0x4807) {
        if (cart->sdd1) g_coproc->sdd1_write_reg(cart->sdd1, offset, value);
        return;
      }
      // Writes to $C0-$FF come here too and are dropped, since cart_sram_index gives -1 for those
      // banks on this board.
      cart_write_lorom(cart, bank, offset, value);
      return;
    case kCartLoRom:
      cart_write_lorom(cart, bank, offset, value);
      return;
    case kCartHiRom:
      cart_write_hirom(cart, bank, offset, value);
      return;
    default:
      return;
  }
}
