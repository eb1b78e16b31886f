/*
 * Turns a raw image into a loaded cartridge. snes_load first demands two header marks at a known
 * place, then scores four candidate places with snes_read_header and lets the best one decide the
 * mapping, the coprocessor and the RAM size. A 512-byte prefix is dropped, and the rest is
 * mirrored up to a power of two and handed to cart_load. A failed load leaves the current
 * cartridge as it was.
 */
#include "core/cart/rom_loader.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/cart/cart.h"
#include "core/cart/coproc_hooks.h"
#include "core/ppu/ppu.h"
#include "core/snes/snes.h"
#include "core/snes/machine_hooks.h"

static void copy_text(char *dst, const uint8_t *src, int n) {
  for (int i = 0; i < n; i++) dst[i] = (src[i] >= 32 && src[i] <= 126) ? (char)src[i] : '.';
  dst[n] = 0;
}

static void add(RomHeader *h, int term) { h->score = (int16_t)(h->score + term); }

// The extended fields start 16 bytes before the place, hence the lower bound. A place that does
// not fit leaves every other field zero and a score of -50, which cannot beat snes_load's floor of
// 0.
void snes_read_header(const uint8_t *image, size_t size, uint32_t place, RomHeader *h) {
  std::memset(h, 0, sizeof *h);
  h->score = -50;
  if (!image || place < 16 || (size_t)place + 64 > size) return;
  const uint8_t *p = image + place;
  h->score = 0;
  copy_text(h->title, p, 21);
  h->map_hi = p[21] >> 4;
  h->map_lo = p[21] & 15;
  h->coproc_type = p[22] >> 4;
  h->chips = p[22] & 15;
  // The size bytes are exponents: 5 gives 1024 << 5 = 32 KiB. The masked shift can reach 31, or 2
  // TiB, so these fields need 64 bits.
  h->rom_bytes = 1024ull << (p[23] & 31);
  h->ram_byte = p[24];
  h->ram_size = 1024ull << (p[24] & 31);
  h->region = p[25];
  h->maker = p[26];
  h->version = p[27];
  h->checksum_complement = (uint16_t)(p[28] | p[29] << 8);
  h->checksum = (uint16_t)(p[30] | p[31] << 8);
  h->reset_vector = (uint16_t)(p[60] | p[61] << 8);
  // Maker $33 marks the extended header with fields in front of the title; a zero in the title's
  // last byte marks the form where only the sub-type before it counts.
  if (h->maker == 0x33) h->kind = 3;
  else if (p[20] == 0) h->kind = 2;
  else h->kind = 1;
  if (h->kind == 3) {
    copy_text(h->maker_code, p - 16, 2);
    copy_text(h->game_code, p - 14, 4);
    h->flash_size = 1024ull << (p[-4] & 31);
    h->ext_ram_size = 1024ull << (p[-3] & 31);
    h->special_version = p[-2];
  }
  if (h->kind >= 2) h->sub_type = p[-1];
  h->pal = (h->region >= 2 && h->region <= 12) || h->region == 17;
  // Places $7FC0 and $81C0 give 1, LoROM; $FFC0 and $101C0 give 2, HiROM, the values CartType
  // uses.
  h->board = place < 0x9000 ? 1 : 2;

  // Each plausible field raises the score and each doubtful one lowers it. A header passing all
  // six tests stands at 36 before the opcode is looked at.
  add(h, h->region <= 20 ? 5 : -2);
  add(h, (uint32_t)h->checksum + h->checksum_complement == 0xFFFF ? 8 : -6);
  add(h, h->reset_vector >= 0x8000 ? 8 : -20);
  add(h, (h->coproc_type >= 6 && h->coproc_type <= 13) ? -2 : 5);
  add(h, (h->map_lo <= 3 || h->map_lo == 5) ? 5 : -2);
  add(h, (h->chips != 7 && h->chips != 8 && h->chips < 11) ? 5 : -2);

  bool fast_map = h->map_hi == 2 || h->map_hi == 3;
  // Maps the reset vector to its offset in the image, carrying over the prefix or upper half the
  // place implies: vector $8000 gives 0 at place $7FC0 and $8200 at $101C0.
  uint64_t op_at = (uint64_t)place - 0x7FC0 + (h->reset_vector & 0x7FFF);
  if (op_at < size) {
    uint8_t op = image[op_at];
    if (op == 0x78 || op == 0x18) add(h, fast_map ? 11 : 2);
    else add(h, fast_map ? 5 : -4);
    // JMP, JML or STZ is a believable first instruction; BRK, STP and $FF, a common filler, are
    // not.
    if (op == 0x4C || op == 0x5C || op == 0x9C) add(h, 3);
    if (op == 0x00 || op == 0xDB || op == 0xFF) add(h, -6);
  } else {
    add(h, fast_map ? -9 - 6 : -18 - 6);
  }
}

// How many of the three marks of a real header the place shows; 0 when the
// place does not fit in the image.
static int header_marks(const uint8_t *image, size_t size, size_t place) {
  // The size is tested first so that size - 64 cannot wrap.
  if (size < 64 || place > size - 64) return 0;
  const uint8_t *p = image + place;
  uint16_t complement = (uint16_t)(p[28] | p[29] << 8), checksum = (uint16_t)(p[30] | p[31] << 8);
  uint16_t reset = (uint16_t)(p[60] | p[61] << 8);
  return ((p[21] & 0xE0) == 0x20) + ((uint32_t)checksum + complement == 0xFFFF) + (reset >= 0x8000);
}

bool snes_rom_has_header(const uint8_t *image, size_t size, char *why, size_t why_size) {
  if (why && why_size) why[0] = 0;
  if (!image) size = 0;
  static const size_t kPlaces[4] = {0x7FC0, 0xFFC0, 0x407FC0, 0x40FFC0};
  // Two marks of three suffice, so a ROM with a wrong checksum can still pass. The second try
  // allows for a 512-byte prefix.
  auto passes = [&](size_t place) {
    return header_marks(image, size, place) >= 2 || header_marks(image, size, place + 512) >= 2;
  };
  if (passes(kPlaces[0]) || passes(kPlaces[1])) return true;
  // A header found only past 4 MiB is an extended board's (ExLoROM,
  // ExHiROM), which the loader does not map: read at $7FC0 its filler
  // would pass for a header and the game would run as a LoROM it is not.
  for (int i = 2; i < 4; i++) {
    if (!passes(kPlaces[i])) continue;
    if (why && why_size)
      std::snprintf(why, why_size,
                    "its header stands at $%06X, past 4 MiB: an %s image, a board this build does not map",
                    (unsigned)kPlaces[i], i == 3 ? "ExHiROM" : "ExLoROM");
    return false;
  }
  if (!why || !why_size) return false;
  size_t same = 0;
  while (same < size && image[same] == image[0]) same++;
  char fill[48] = "";
  if (size > 0 && same == size) std::snprintf(fill, sizeof fill, " (every byte of it is $%02X)", image[0]);
  std::snprintf(why, why_size,
                "not a Super Nintendo ROM%s: no place a cartridge header sits holds two of a plausible map mode, "
                "a checksum matching its complement and a reset vector into ROM",
                fill);
  return false;
}

// The header's RAM size outside the bound is treated as no battery RAM.
static uint64_t header_ram_size(const RomHeader *h) {
  if (h->ram_size <= kRomMaxHeaderSram) return h->ram_size;
  std::printf("[snes_load] Warning: header RAM size byte $%02X asks for %llu bytes (more than %llu); "
              "loading without battery RAM\n",
              h->ram_byte, (unsigned long long)h->ram_size, (unsigned long long)kRomMaxHeaderSram);
  return 0;
}

// Every SRAM index is masked with size - 1, so a size from a mod is rounded
// up to a power of two.
static int32_t synthetic_sram_size() {
  // 3000 becomes 4096, for example. The cap at 1 << 30 keeps the shift within int32_t.
  int v = snes_hook_synthetic_sram_size();
  if (v <= 0) return 0;
  int32_t p = 1;
  while (p < v && p < (1 << 30)) p <<= 1;
  return p;
}

static int32_t choose_sram_size(uint8_t board, const RomHeader *h) {
  switch (board) {
    case kCartSuperFx: {
      // The extended header's RAM size is taken from 2 to 256 KiB. Otherwise the plain RAM byte
      // decides, and without a usable one the board gets 64 KiB.
      if (h->kind == 3 && h->ext_ram_size >= 1025 && h->ext_ram_size <= 262144) return (int32_t)h->ext_ram_size;
      uint64_t ram = header_ram_size(h);
      return ram > 1024 ? (int32_t)ram : 65536;
    }
    case kCartDsp1:
    case kCartDsp1HiRom:
    case kCartSa1:
    case kCartSdd1: {
      uint64_t ram = header_ram_size(h);
      // A RAM byte of 0 decodes to 1024, so only larger sizes count as RAM here.
      return ram > 1024 ? (int32_t)ram : synthetic_sram_size();
    }
    case kCartCx4:
      return synthetic_sram_size();
    default:
      return h->chips != 0 ? (int32_t)header_ram_size(h) : synthetic_sram_size();
  }
}

static bool title_starts(const RomHeader *h, const char *prefix) {
  return std::strncmp(h->title, prefix, std::strlen(prefix)) == 0;
}

bool snes_load(Snes *snes, const uint8_t *image, size_t size) {
  if (!image) size = 0;
  if (size < 32768) {
    std::printf("Failed to load rom: rom to small (%d bytes)\n", (int)size);
    return false;
  }
  if (size > kRomMaxImage) {
    std::printf("Failed to load rom: rom too large (%zu bytes, at most %zu)\n", size, kRomMaxImage);
    return false;
  }
  char why[320];
  if (!snes_rom_has_header(image, size, why, sizeof why)) {
    std::printf("Failed to load rom: %s\n", why);
    return false;
  }

  static const uint32_t kPlaces[4] = {0x7FC0, 0x81C0, 0xFFC0, 0x101C0};
  // Offset of the last byte of each header block; 0 for the first, since the 32768-byte minimum
  // already covers $7FC0 + 64 = $8000.
  static const size_t kNeed[4] = {0, 0x81FF, 0xFFFF, 0x101FF};
  RomHeader cand[4];
  for (int i = 0; i < 4; i++) {
    if (size > kNeed[i]) snes_read_header(image, size, kPlaces[i], &cand[i]);
    else snes_read_header(nullptr, 0, kPlaces[i], &cand[i]);
  }
  // Ties keep the earlier place, and when none scores above 0 the first one is used.
  int best = 0;
  int best_score = cand[0].score > 0 ? cand[0].score : 0;
  for (int i = 1; i < 4; i++) {
    if (cand[i].score > best_score) {
      best = i;
      best_score = cand[i].score;
    }
  }
  const RomHeader *h = &cand[best];
  const uint8_t *data = image;
  size_t data_size = size;
  if (best == 1 || best == 3) {
    data += 512;
    data_size -= 512;
  }

  // Starts from the mapping the place implies; the tests that follow override it, a later match
  // winning over an earlier one.
  uint8_t board = h->board;
  if (h->coproc_type == 1) board = kCartSuperFx;
  else if (h->coproc_type == 3) board = kCartSa1;
  else if (h->coproc_type == 15 && h->sub_type == 0x10) board = kCartCx4;

  const unsigned map = (unsigned)h->map_hi * 16 + h->map_lo;
  const bool lorom_map = map == 0x20 || map == 0x30;
  // The DSP-1 on a LoROM board, SlowROM or FastROM: the chip alone ($03),
  // with RAM ($04) or with battery RAM ($05), the RAM's size from the header.
  // A $04 header on any other map loads as the plain board it names.
  if (h->coproc_type == 0 && (h->chips == 3 || h->chips == 5 || (h->chips == 4 && lorom_map))) {
    if (lorom_map) {
      board = kCartDsp1;
    } else if (std::strcmp(h->title, "SUPER MARIO KART     ") == 0 && map == 0x31 && h->chips == 5) {
      board = kCartDsp1HiRom;
    } else {
      std::printf("Failed to load rom: unsupported NEC DSP board (map=%x, cartridge type=%02x)\n", map,
                  (unsigned)h->coproc_type * 16 + h->chips);
      return false;
    }
  }
  if (h->coproc_type == 15 && h->sub_type != 0x10) {
    std::printf("Warning! Unmodelled custom coprocessor ($FFBF sub-type %02x) \xE2\x80\x94 its register window is "
                "unbacked; expect off-rails reads.\n",
                h->sub_type);
  }
  if ((h->coproc_type == 4 && (h->chips == 3 || h->chips == 5) && h->maker == 0x33) || title_starts(h, "STAR OCEAN") ||
      title_starts(h, "STREET FIGHTER ALPHA2") || title_starts(h, "STREET FIGHTER ZERO2")) {
    board = kCartSdd1;
  }
  std::printf("[snes_load] name=%s coproc=%d chips=%d maker=%02x -> cartType=%d\n", h->title, h->coproc_type,
              h->chips, h->maker, board);
  // Before the hooks are installed the slot is null and no board is refused here.
  if (const char *chip = g_coproc->missing_chip ? g_coproc->missing_chip(board) : nullptr) {
    std::fprintf(stderr, "this cartridge needs %s, which is not built\n", chip);
    std::fflush(stderr);
    return false;
  }

  size_t pow2 = 32768;
  while (pow2 < data_size) pow2 <<= 1;
  uint8_t *mirrored = static_cast<uint8_t *>(std::malloc(pow2));
  if (!mirrored) {
    std::printf("Failed to load rom: out of memory for a %zu-byte image\n", pow2);
    return false;
  }
  std::memcpy(mirrored, data, data_size);
  // Each copy repeats the block of n's lowest set bit at the end, until n reaches the power of
  // two. For 2.5 MiB, repeating the last 512 KiB gives 3 MiB, then repeating the last 1 MiB gives
  // 4 MiB.
  size_t n = data_size;
  for (size_t len = 1; n < pow2; len <<= 1) {
    if (n & len) {
      std::memcpy(mirrored + n, mirrored + n - len, len);
      n += len;
    }
  }

  int32_t sram_size = choose_sram_size(board, h);
  if (!cart_load(snes->cart, board, mirrored, (int32_t)pow2, sram_size)) {
    std::free(mirrored);
    std::printf("Failed to load rom: out of memory for the cartridge\n");
    return false;
  }
  std::free(mirrored);
  // The size without prefix or mirroring. It must be set before the first cart_identity call,
  // whose hash covers this size and whose result is kept until the next cart_load.
  snes->cart->rom_file_size = (int32_t)data_size;
  snes->cart->pal = h->pal;
  ppu_set_pal(snes->ppu, h->pal);
  return true;
}
