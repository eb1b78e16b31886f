// The stand-in title ROM as the build leaves it: size, internal header,
// vectors, the instructions at the fixed entry points, call sites and exits
// the compiled unit is built for, and the generated identity header.
#include "core/cart/cart.h"
#include "core/hash/hashes.h"
#include "core/cart/rom_loader.h"
#include "core/snes/snes.h"
#include "rom_digest.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// An image that cannot be opened comes back empty, which SetUp turns into a failure.
std::vector<uint8_t> load_standin_rom() {
  std::vector<uint8_t> rom;
  FILE *f = std::fopen(TOLVANE_STANDIN_ROM_PATH, "rb");
  if (!f) return rom;
  uint8_t buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) rom.insert(rom.end(), buf, buf + n);
  std::fclose(f);
  return rom;
}

// LoROM: 32 KiB of ROM at $8000-$FFFF of every bank, the offset taken
// modulo the image size.
size_t lorom_offset(uint32_t addr, size_t size) {
  // The bank number stays in bits 16 and up, so a plain 16-bit address means bank 0.
  uint32_t bank = addr >> 16, off = addr & 0xFFFF;
  // $17:A57C gives 0x17 * 0x8000 + 0x257C = 0xBA57C. $C0:84B2 gives 0x600000, masked to 0x200000,
  // plus 0x4B2, and the modulo by 1 MiB leaves 0x4B2, the same byte as $00:84B2. Bit 15 of the
  // address is dropped, so one below $8000 would also land in ROM; size must not be 0.
  return (((bank * 0x8000u) & 0x3FFFFFu) + (off & 0x7FFFu)) % size;
}

// Compared as text, so that a failed check prints the instruction bytes.
std::string hex(const uint8_t *p, size_t n) {
  static const char *d = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; i++) {
    s += d[p[i] >> 4];
    s += d[p[i] & 15];
  }
  return s;
}

class StandinRom : public ::testing::Test {
 protected:
  // A fatal failure here makes gtest skip the test body, so at() never takes a modulo by an empty
  // image's size.
  void SetUp() override {
    rom = load_standin_rom();
    ASSERT_FALSE(rom.empty()) << "cannot read " << TOLVANE_STANDIN_ROM_PATH;
  }
  uint8_t at(uint32_t addr) const { return rom[lorom_offset(addr, rom.size())]; }
  // Low byte first, as the 65816 stores words. At $FFFF the second byte would come from the next
  // bank; the highest vector read here is $FFFE, whose second byte is still in bank 0.
  uint16_t word_at(uint32_t addr) const { return at(addr) | at(addr + 1) << 8; }
  std::vector<uint8_t> rom;
};

TEST_F(StandinRom, SizeAndHeader) {
  ASSERT_EQ(rom.size(), 0x100000u);
  // File offset 0x7FC0 is $00:FFC0. The title fills 21 bytes, padded with spaces, so the
  // single-byte fields start at h[21].
  const uint8_t *h = &rom[0x7FC0];
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(h), 21), "HOLLOWMERE STAND-IN  ");
  EXPECT_EQ(h[21], 0x20) << "map mode LoROM";
  EXPECT_EQ(h[22], 0x02) << "ROM, RAM and battery";
  EXPECT_EQ(h[23], 0x0A) << "1 MiB";
  // The size byte is a power of two in KiB: 1024 << 10 is 0x100000.
  EXPECT_EQ(1024u << (h[23] & 31), rom.size());
  EXPECT_EQ(h[24], 0x03) << "8 KiB of battery RAM";
  EXPECT_EQ(h[25], 0x01) << "region";
  EXPECT_NE(h[26], 0x33) << "no extended header";

  uint16_t complement = h[28] | h[29] << 8, checksum = h[30] | h[31] << 8;
  // The sum takes in the four checksum bytes themselves. Checksum and complement are bitwise
  // opposites, so those bytes add up to 2 * 0xFF = 0x1FE whatever the checksum is, and storing it
  // does not change the sum.
  uint32_t sum = 0;
  for (uint8_t b : rom) sum += b;
  EXPECT_EQ(checksum, sum & 0xFFFF);
  EXPECT_EQ(complement ^ checksum, 0xFFFF);

  // The header's place one bank up must not look like a header.
  const uint8_t *other = &rom[0xFFC0];
  // A checksum pair that XORs to 0xFFFF is the mark of a header, and 0xFFC0 is where a HiROM image
  // keeps its own.
  EXPECT_NE((other[28] | other[29] << 8) ^ (other[30] | other[31] << 8), 0xFFFF);
}

TEST_F(StandinRom, VectorsPointAtTheHandlers) {
  EXPECT_EQ(word_at(0x00FFEA), 0x80F1) << "native NMI";
  EXPECT_EQ(word_at(0x00FFEE), 0x876C) << "native IRQ";
  uint16_t reset = word_at(0x00FFFC);
  EXPECT_EQ(reset, 0x8000);
  // The vector holds 16 bits and the CPU starts in bank 0, so it serves as a full address as it
  // is.
  EXPECT_EQ(at(reset), 0x78) << "the reset code starts with SEI";
  // The native COP, BRK and ABORT vectors, then the emulation-mode COP, ABORT, NMI and IRQ/BRK
  // ones: a stray interrupt returns at once.
  for (uint32_t v : {0x00FFE4u, 0x00FFE6u, 0x00FFE8u, 0x00FFF4u, 0x00FFF8u, 0x00FFFAu, 0x00FFFEu})
    EXPECT_EQ(at(word_at(v)), 0x40) << "vector $" << std::hex << v << " should reach an RTI";
}

TEST_F(StandinRom, FixedAddressesHoldTheExpectedInstructions) {
  // Operands are stored low byte first, so JSL $17A57C reads 22 7C A5 17. Each uploader but the
  // last ends with an RTL one byte below the next one's entry, so a routine that grows or shrinks
  // fails here. The +43 cases pin the store that tells form A ($2118) from form B ($2119).
  struct Case {
    const char *name;
    uint32_t addr;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"reset", 0x008000, {0x78, 0x18, 0xFB}},                        // SEI CLC XCE
      {"NMI entry", 0x0080F1, {0x08, 0xC2, 0x30, 0x48, 0xDA, 0x5A}},  // PHP REP #$30 PHA PHX PHY
      {"NMI reads $4210", 0x008103, {0xAD, 0x10, 0x42}},
      {"JSL $17A57C", 0x008179, {0x22, 0x7C, 0xA5, 0x17}},
      {"JSL $17A5BC", 0x00817D, {0x22, 0xBC, 0xA5, 0x17}},
      {"JSL $17A5FC", 0x008183, {0x22, 0xFC, 0xA5, 0x17}},
      {"JSL $17A63C", 0x008187, {0x22, 0x3C, 0xA6, 0x17}},
      {"JSL $17A67C", 0x008194, {0x22, 0x7C, 0xA6, 0x17}},
      {"JSL $17A6BD", 0x008198, {0x22, 0xBD, 0xA6, 0x17}},
      {"JSR $84FF", 0x0081D9, {0x20, 0xFF, 0x84}},
      {"JSR $97BF", 0x0081E2, {0x20, 0xBF, 0x97}},
      {"NMI ends PLP RTI", 0x0081EC, {0x28, 0x40}},
      {"paused tail JSR $84FF", 0x0084F3, {0x20, 0xFF, 0x84}},
      {"wait loop at $C0:84B2", 0xC084B2, {0xA5, 0xD9, 0xF0, 0xFC, 0xCB}},
      {"scroll writer", 0x0084FF, {0xAD, 0x20, 0x01, 0x8D, 0x0D, 0x21}},
      {"scroll writer RTS", 0x00856B, {0x60}},
      {"IRQ entry", 0x00876C, {0x08, 0x8B, 0xC2, 0x30, 0x48, 0xDA, 0x5A, 0x8B}},
      {"IRQ reads $1027", 0x008779, {0xAD, 0x27, 0x10}},
      {"IRQ JMP ($0028)", 0x008791, {0x6C, 0x28, 0x00}},
      {"pad reader", 0x0097BF, {0xA2, 0x00, 0x00, 0xBD, 0x59, 0x12}},
      {"pad reader RTS", 0x009803, {0x60}},
      {"uploader $A57C", 0x17A57C, {0xA2, 0x00, 0x00, 0xAF, 0x05, 0x1B, 0x7E, 0xD0, 0x01, 0x6B}},
      {"uploader $A5BC", 0x17A5BC, {0xA2, 0x00, 0x00, 0xAF, 0x05, 0x1C, 0x7E, 0xD0, 0x01, 0x6B}},
      {"uploader $A5FC", 0x17A5FC, {0xA2, 0x00, 0x00, 0xAF, 0x05, 0x1D, 0x7E, 0xD0, 0x01, 0x6B}},
      {"uploader $A63C", 0x17A63C, {0xA2, 0x00, 0x00, 0xAF, 0x05, 0x1E, 0x7E, 0xD0, 0x01, 0x6B}},
      {"uploader $A67C", 0x17A67C, {0xA2, 0x00, 0x00, 0xAF, 0x05, 0x1B, 0x7E, 0xD0, 0x01, 0x6B}},
      {"uploader $A6BD", 0x17A6BD, {0xA2, 0x00, 0x00, 0xAF, 0x05, 0x1C, 0x7E, 0xD0, 0x01, 0x6B}},
      {"RTL $17A5BB", 0x17A5BB, {0x6B}},
      {"RTL $17A5FB", 0x17A5FB, {0x6B}},
      {"RTL $17A63B", 0x17A63B, {0x6B}},
      {"RTL $17A67B", 0x17A67B, {0x6B}},
      {"RTL $17A6BC", 0x17A6BC, {0x6B}},
      {"RTL $17A6FC", 0x17A6FC, {0x6B}},
      {"form A writes $2118", 0x17A57C + 43, {0x8D, 0x18, 0x21}},
      {"form B writes $2119", 0x17A67C + 43, {0x8D, 0x19, 0x21}},
  };
  for (const Case &c : cases) {
    std::vector<uint8_t> got;
    // Reads byte by byte through the bank mapping, only as many as the case lists.
    for (size_t i = 0; i < c.bytes.size(); i++) got.push_back(at(c.addr + i));
    EXPECT_EQ(hex(got.data(), got.size()), hex(c.bytes.data(), c.bytes.size()))
        << c.name << " at $" << std::hex << c.addr;
  }
}

TEST_F(StandinRom, AvoidsThePatchedUploadLoop) {
  // The loader rewrites the first copy of this sound-driver loop, which
  // would make the loaded image differ from the file and its digest.
  const uint8_t loop[15] = {0x2F, 0x1E, 0xEB, 0xF4, 0xD0, 0xFC, 0x7E, 0xF4,
                            0xD0, 0x10, 0xCB, 0xF4, 0xE4, 0xF5, 0xD6};
  // The bound is a sum because rom.size() - sizeof loop would wrap for an image shorter than the
  // loop.
  for (size_t i = 0; i + sizeof loop <= rom.size(); i++)
    ASSERT_NE(std::memcmp(&rom[i], loop, sizeof loop), 0) << "at file offset " << i;
}

TEST_F(StandinRom, LoaderTakesItAsLoRomWithBatteryRam) {
  // h8 and h10 are the LoROM and HiROM places moved on by 0x200, where a 512-byte copier header
  // would push them. The plain LoROM place must beat all three outright.
  RomHeader h7{}, h8{}, hf{}, h10{};
  snes_read_header(rom.data(), rom.size(), 0x7FC0, &h7);
  snes_read_header(rom.data(), rom.size(), 0x81C0, &h8);
  snes_read_header(rom.data(), rom.size(), 0xFFC0, &hf);
  snes_read_header(rom.data(), rom.size(), 0x101C0, &h10);
  EXPECT_EQ(h7.score, 47) << "every term favourable";
  for (const RomHeader *other : {&h8, &hf, &h10}) EXPECT_LT(other->score, h7.score);

  // Static, so the 128 KiB buffer stays off the stack and lives as long as the machine built on
  // it.
  static uint8_t wram[0x20000];
  static Snes *machine = snes_new(wram);
  testing::internal::CaptureStdout();
  bool ok = snes_load(machine, rom.data(), rom.size());
  // Fetched before the first ASSERT, which could otherwise return with stdout still captured. The
  // text serves both as the failure message and for the "Patched" check.
  std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(ok) << out;
  EXPECT_EQ(machine->cart->type, kCartLoRom) << out;
  EXPECT_EQ(machine->cart->rom_size, 0x100000);
  EXPECT_EQ(machine->cart->sram_size, 8192);
  EXPECT_EQ(out.find("Patched"), std::string::npos) << "the image must load unchanged: " << out;
  EXPECT_EQ(std::memcmp(machine->cart->rom, rom.data(), rom.size()), 0);
}

TEST_F(StandinRom, GeneratedIdentityMatchesTheImage) {
  EXPECT_EQ(rom.size(), title_rom_size);
  uint8_t digest[32];
  // Digest and CRC are computed afresh from the file, and each generated form, bytes, number or
  // text, is held against that result, so two forms that agree on a stale value still fail.
  sha256(rom.data(), rom.size(), digest);
  EXPECT_EQ(hex(digest, 32), hex(title_rom_sha256, 32));
  EXPECT_EQ(hex(digest, 32), title_rom_sha256_hex);
  uint32_t crc = crc32(rom.data(), rom.size());
  EXPECT_EQ(crc, title_rom_crc32);
  char text[9];
  // The width of 8 keeps leading zeros, which the game id carries too: 0x1a2b becomes 00001a2b.
  std::snprintf(text, sizeof text, "%08x", crc);
  EXPECT_EQ(std::string(title_rom_crc32_hex), text);
  EXPECT_EQ(std::string(title_rom_game_id), std::string("tolvane-") + text);
}

}  // namespace
