// ROM images the fuzz seeds and the save-state target's machines are built
// from: a header at the place its map mode names, vectors at $8000 where a
// start-up stub loops, and a correct checksum.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

struct FuzzRom {
  const char *file;
  size_t size;           // image size without the copier header
  bool hirom;            // header at $FFC0 instead of $7FC0
  bool copier;           // 512 bytes of copier header in front
  uint8_t map, chipset;  // map-mode and chipset bytes
  uint8_t ram;           // RAM-size byte (1024 << n bytes)
  const char *title;     // 21 characters at most
  bool extended;         // maker $33, with the extended fields before the header
  uint8_t sub_type;      // chipset sub-type (extended header)
  uint8_t ext_ram;       // expansion RAM size byte (extended header)
};

inline std::vector<uint8_t> fuzz_make_rom(const FuzzRom &r) {
  std::vector<uint8_t> img(r.size, 0xFF);
  const size_t h = r.hirom ? 0xFFC0 : 0x7FC0;
  char title[21];
  std::memset(title, ' ', sizeof title);
  std::memcpy(title, r.title, std::min(std::strlen(r.title), sizeof title));
  std::memcpy(&img[h], title, sizeof title);
  img[h + 21] = r.map;
  img[h + 22] = r.chipset;
  uint8_t rom_byte = 0;
  while ((1024u << rom_byte) < r.size) rom_byte++;
  img[h + 23] = rom_byte;
  img[h + 24] = r.ram;
  img[h + 25] = 1;  // region
  img[h + 26] = r.extended ? 0x33 : 0x01;
  img[h + 27] = 0;  // version
  if (r.extended) {
    std::memcpy(&img[h - 16], "01", 2);
    std::memcpy(&img[h - 14], "FZSD", 4);
    std::memset(&img[h - 10], 0, 6);
    img[h - 4] = 0;
    img[h - 3] = r.ext_ram;
    img[h - 2] = 0;
    img[h - 1] = r.sub_type;
  }
  // Vectors: every one at $8000, where a start-up stub loops.
  for (size_t v = h + 32; v < h + 64; v += 2) {
    img[v] = 0x00;
    img[v + 1] = 0x80;
  }
  const uint8_t stub[] = {0x78, 0x18, 0xFB, 0xC2, 0x30, 0xA9, 0x00, 0x00, 0x5B, 0x80, 0xFE};
  const size_t code = h - 0x7FC0;  // file offset of $8000 in the header's bank
  std::memcpy(&img[code], stub, sizeof stub);
  // Checksum and complement over the whole image.
  img[h + 28] = 0xFF;
  img[h + 29] = 0xFF;
  img[h + 30] = 0x00;
  img[h + 31] = 0x00;
  uint16_t sum = 0;
  for (uint8_t b : img) sum = (uint16_t)(sum + b);
  img[h + 28] = (uint8_t)~sum;
  img[h + 29] = (uint8_t)(~sum >> 8);
  img[h + 30] = (uint8_t)sum;
  img[h + 31] = (uint8_t)(sum >> 8);
  if (r.copier) img.insert(img.begin(), 512, 0);
  return img;
}

inline const FuzzRom kFuzzRoms[] = {
    {"lorom.sfc", 0x8000, false, false, 0x20, 0x00, 0, "FUZZ LOROM", false, 0, 0},
    {"lorom_sram.sfc", 0x8000, false, false, 0x20, 0x02, 3, "FUZZ LOROM SRAM", false, 0, 0},
    {"lorom_copier.sfc", 0x8000, false, true, 0x20, 0x00, 0, "FUZZ COPIER", false, 0, 0},
    {"lorom_96k.sfc", 0x18000, false, false, 0x20, 0x02, 1, "FUZZ MIRROR", false, 0, 0},
    {"lorom_768k.sfc", 0xC0000, false, false, 0x30, 0x02, 5, "FUZZ MIRROR BIG", false, 0, 0},
    {"hirom.sfc", 0x10000, true, false, 0x21, 0x02, 3, "FUZZ HIROM", false, 0, 0},
    {"hirom_copier_1m.sfc", 0x100000, true, true, 0x31, 0x02, 3, "FUZZ HIROM FAST", false, 0, 0},
    {"superfx.sfc", 0x10000, false, false, 0x20, 0x15, 5, "FUZZ SUPERFX", true, 0, 5},
    {"sa1.sfc", 0x10000, false, false, 0x23, 0x35, 3, "FUZZ SA1", true, 0, 0},
    {"dsp1.sfc", 0x8000, false, false, 0x20, 0x03, 0, "FUZZ DSP1", false, 0, 0},
    {"dsp1_hirom.sfc", 0x10000, true, false, 0x31, 0x05, 1, "SUPER MARIO KART", false, 0, 0},
    {"nec_unsupported.sfc", 0x10000, true, false, 0x31, 0x05, 1, "FUZZ NEC", false, 0, 0},
    {"cx4.sfc", 0x10000, false, false, 0x20, 0xF3, 0, "FUZZ CX4", true, 0x10, 0},
    {"custom_coproc.sfc", 0x10000, false, false, 0x20, 0xF5, 0, "FUZZ CUSTOM", true, 0x02, 0},
    {"sdd1.sfc", 0x10000, false, false, 0x22, 0x43, 3, "FUZZ SDD1", true, 0, 0},
    {"sdd1_title.sfc", 0x10000, false, false, 0x22, 0x02, 3, "STAR OCEAN", false, 0, 0},
};

