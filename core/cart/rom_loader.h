// ROM loader: finds the internal header, strips a copier header, decides the
// board, mirrors the image to a power of two and loads the cartridge.
#pragma once
#include <cstddef>
#include <cstdint>

struct Snes;

// Largest battery RAM a header may ask for; above it the field is corrupt.
constexpr uint64_t kRomMaxHeaderSram = 1024u << 10;  // 1 MiB
// Largest image accepted (an image this size is far past any cartridge).
constexpr size_t kRomMaxImage = 64u << 20;

// One candidate header place, parsed and scored.
struct RomHeader {
  uint8_t kind;            // 1 plain, 2 early extended (title's last byte 0), 3 extended (maker $33)
  char title[22];          // 21 characters, bytes outside 32-126 as "."
  uint8_t map_hi, map_lo;  // nibbles of the map-mode byte
  uint8_t coproc_type, chips;  // nibbles of the chipset byte
  uint64_t rom_bytes;      // 1024 << (ROM-size byte & 31)
  uint64_t ram_size;       // 1024 << (RAM-size byte & 31)
  uint8_t region, maker, version;
  uint16_t checksum_complement, checksum;
  char maker_code[3];      // extended header only
  char game_code[5];
  uint64_t flash_size, ext_ram_size;
  uint8_t special_version;
  uint8_t sub_type;        // extended and early-extended headers
  uint16_t reset_vector;
  int16_t score;
  uint8_t pal;
  uint8_t board;           // 1 below $9000, else 2
  uint8_t ram_byte;        // the raw RAM-size byte
};

// Fills and scores the candidate at `place`; leaves score -50 when the place
// does not fit in the image.
void snes_read_header(const uint8_t *image, size_t size, uint32_t place, RomHeader *h);
// Whether the image can be a cartridge at all. Each place a header may sit
// ($7FC0, $FFC0, $407FC0 and $40FFC0, each also after a 512-byte copier
// header) is a candidate; one passes when it shows at least two of a map
// mode byte of the header's form ($20-$3F), a checksum that matches its
// complement and a reset vector into ROM ($8000-$FFFF). A patched dump
// (checksum off) still passes; a file of zeros or of other data has no
// candidate that does, and one whose only passing place lies past 4 MiB
// (an ExLoROM or ExHiROM board, which the loader does not map) is refused
// with that reason. On false, `why` gets the fault in words, lower case
// and without a final stop. Sizes are the loader's own refusals, made first.
bool snes_rom_has_header(const uint8_t *image, size_t size, char *why, size_t why_size);
// Loads the image into the machine's cartridge; on failure prints why on
// standard output and leaves the previous cartridge as it was.
bool snes_load(Snes *snes, const uint8_t *image, size_t size);
