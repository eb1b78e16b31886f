/*
 * Builds SNES ROM images in memory, hands them to the cartridge loader and checks what comes out.
 * make_image turns a HeaderSpec into bytes, a test may patch those bytes, then test_load or
 * snes_load puts them into the machine and the test examines the cart fields, bus reads and
 * captured console output. Refused images must leave the previously loaded cartridge in place. The
 * last part generates large families of odd images and runs them as a parameterised suite, whose
 * group number selects the images, the header place and the test name.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "core/hash/hashes.h"
#include "core/cart/rom_loader.h"
#include "tests/core/test_machine.h"

namespace {

std::string sha256_hex(const uint8_t *p, size_t n) {
  uint8_t d[32];
  sha256(p, n, d);
  char s[65];
  // Each call writes two digits and a terminator, which the next call overwrites; the last one
  // puts its terminator at s[64], hence 65 bytes.
  for (int i = 0; i < 32; i++) std::snprintf(s + 2 * i, 3, "%02x", d[i]);
  return s;
}

// Ties a bus address to the ROM byte it must reach. LoROM $018000 is bank 1, upper half, so 1 *
// 0x8000 = file offset 0x8000; HiROM $C01234 is offset 0x1234. An address of 0 means the row has
// no marker.
struct Marker {
  uint32_t address;  // bus address
  size_t file;       // offset in the stripped image
};

TEST(RomLoader, SyntheticBoards) {
  struct Case {
    const char *name;
    size_t size;
    size_t copier;  // bytes of copier header in front
    // h.place counts from the start of the whole image, copier header included, so 512 bytes in
    // front move $7FC0 to $81C0 and $FFC0 to $101C0.
    HeaderSpec h;
    // The chipset byte alone does not settle the board: $04 gives kCartDsp1 with the default map
    // but kCartHiRom with map $21, and kCartDsp1HiRom is reached here with map $31 plus a matching
    // title.
    uint8_t board;
    // Expected bytes are 1024 << ram_byte, so 1 gives 2048 and 3 gives 8192, but 0 when the
    // chipset declares no RAM. The Super FX rows size theirs from ext_ram_byte instead (5 gives
    // 32768), with 65536 when the row leaves it unset.
    int32_t sram;
    Marker marker;
  } cases[] = {
      {"lorom", 0x20000, 0, {}, kCartLoRom, 0, {0x018000, 0x8000}},
      {"lorom chips 2 ram 3", 0x8000, 0, [] { HeaderSpec h; h.chipset = 0x02; h.ram_byte = 3; return h; }(),
       kCartLoRom, 8192, {0x00FFFE, 0x7FFE}},
      {"lorom ram byte without chips", 0x8000, 0, [] { HeaderSpec h; h.ram_byte = 3; return h; }(), kCartLoRom, 0,
       {0x808123, 0x0123}},
      {"headered lorom", 0x8000, 512, [] { HeaderSpec h; h.place = 0x81C0; return h; }(), kCartLoRom, 0,
       {0x008010, 0x0010}},
      {"hirom", 0x10000, 0, [] { HeaderSpec h; h.place = 0xFFC0; h.map = 0x21; h.chipset = 0x02; h.ram_byte = 3; return h; }(),
       kCartHiRom, 8192, {0xC01234, 0x1234}},
      {"headered hirom", 0x10000, 512,
       [] { HeaderSpec h; h.place = 0x101C0; h.map = 0x21; return h; }(), kCartHiRom, 0, {0xC08000, 0x8000}},
      {"dsp1 lorom", 0x8000, 0, [] { HeaderSpec h; h.chipset = 0x03; h.ram_byte = 1; return h; }(), kCartDsp1, 2048,
       {0x008100, 0x0100}},
      {"dsp1 lorom with ram", 0x8000, 0, [] { HeaderSpec h; h.chipset = 0x04; h.ram_byte = 1; return h; }(),
       kCartDsp1, 2048, {0x008100, 0x0100}},
      {"dsp1 fastrom with battery ram", 0x8000, 0,
       [] { HeaderSpec h; h.map = 0x30; h.chipset = 0x05; h.ram_byte = 3; return h; }(), kCartDsp1, 8192,
       {0x808100, 0x0100}},
      {"chipset $04 on a hirom map stays hirom", 0x10000, 0,
       [] { HeaderSpec h; h.place = 0xFFC0; h.map = 0x21; h.chipset = 0x04; h.ram_byte = 3; return h; }(),
       kCartHiRom, 8192, {0xC01234, 0x1234}},
      {"dsp1 hirom", 0x10000, 0,
       [] { HeaderSpec h; h.place = 0xFFC0; h.title = "SUPER MARIO KART"; h.map = 0x31; h.chipset = 0x05; h.ram_byte = 1; return h; }(),
       kCartDsp1HiRom, 2048, {0xC04321, 0x4321}},
      {"sdd1 by maker", 0x8000, 0,
       [] { HeaderSpec h; h.chipset = 0x43; h.maker = 0x33; h.ram_byte = 3; return h; }(), kCartSdd1, 8192,
       {0x008200, 0x0200}},
      {"sdd1 by title", 0x8000, 0, [] { HeaderSpec h; h.title = "STAR OCEAN"; return h; }(), kCartSdd1, 0,
       {0x008200, 0x0200}},
      {"superfx with its ram", 0x8000, 0,
       [] { HeaderSpec h; h.chipset = 0x15; h.maker = 0x33; h.ext_ram_byte = 5; return h; }(), kCartSuperFx, 32768,
       {0, 0}},
      {"superfx default ram", 0x8000, 0, [] { HeaderSpec h; h.chipset = 0x13; return h; }(), kCartSuperFx, 65536,
       {0, 0}},
      {"cx4", 0x8000, 0, [] { HeaderSpec h; h.chipset = 0xF3; h.maker = 0x33; h.sub_type = 0x10; return h; }(),
       kCartCx4, 0, {0x008300, 0x0300}},
      {"sa1", 0x8000, 0, [] { HeaderSpec h; h.chipset = 0x34; h.ram_byte = 2; return h; }(), kCartSa1, 4096, {0, 0}},
  };
  for (const Case &k : cases) {
    Snes *m = test_machine();
    HeaderSpec h = k.h;
    // The marker goes in after the header is built, so it must miss the fields that make a header
    // plausible. Offset 0x7FFE does: the reset vector occupies 0x7FFC and 0x7FFD.
    std::vector<uint8_t> body = make_image(k.size + k.copier, h);
    // Place a marker byte in the image, behind the copier header if any.
    if (k.marker.address) body[k.copier + k.marker.file] = 0xA5;
    testing::internal::CaptureStdout();
    bool ok = test_load(m, body);
    // Ending the capture before the assertion restores stdout even if the test returns there, and
    // lets the failure message show what the loader printed.
    std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(ok) << k.name << "\n" << out;
    Cart *c = m->cart;
    EXPECT_EQ(c->type, k.board) << k.name << "\n" << out;
    EXPECT_EQ(c->sram_size, k.sram) << k.name;
    EXPECT_EQ(c->rom_file_size, (int32_t)k.size) << k.name;
    // Equal hashes show that exactly the copier bytes were dropped and that nothing in the ROM
    // proper was altered.
    EXPECT_EQ(sha256_hex(c->rom, (size_t)c->rom_file_size), sha256_hex(body.data() + k.copier, k.size)) << k.name;
    EXPECT_NE(out.find("[snes_load] name="), std::string::npos) << k.name;
    if (k.marker.address) {
      EXPECT_EQ(snes_read(m, k.marker.address), 0xA5) << k.name;
    }
  }
}

// One good LoROM cartridge is loaded first and serves as the witness for every row: after each
// refusal its buffer pointer and board type must be unchanged. Output is compared whole, so a
// refusal may print its message and nothing else.
TEST(RomLoader, Failures) {
  struct Case {
    const char *name;
    std::vector<uint8_t> image;
    const char *message;
  } cases[] = {
      {"empty", {}, "Failed to load rom: rom to small (0 bytes)\n"},
      {"one byte short", std::vector<uint8_t>(32767, 0), "Failed to load rom: rom to small (32767 bytes)\n"},
      {"nec dsp, wrong title", make_image(0x10000, [] { HeaderSpec h; h.place = 0xFFC0; h.map = 0x31; h.chipset = 0x05; return h; }()),
       "Failed to load rom: unsupported NEC DSP board (map=31, cartridge type=05)\n"},
      {"nec dsp, map $21", make_image(0x10000, [] { HeaderSpec h; h.place = 0xFFC0; h.map = 0x21; h.chipset = 0x03; return h; }()),
       "Failed to load rom: unsupported NEC DSP board (map=21, cartridge type=03)\n"},
  };
  Snes *m = test_machine();
  std::vector<uint8_t> good = make_image(0x8000, HeaderSpec{});
  ASSERT_TRUE(test_load(m, good));
  uint8_t *rom_before = m->cart->rom;
  for (const Case &k : cases) {
    testing::internal::CaptureStdout();
    bool ok = snes_load(m, k.image.data(), k.image.size());
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(ok) << k.name;
    EXPECT_EQ(out, k.message) << k.name;
    EXPECT_EQ(m->cart->rom, rom_before) << k.name << ": the previous cartridge must stay";
    EXPECT_EQ(m->cart->type, kCartLoRom) << k.name;
  }
}

// A file is no ROM when no header place shows two of a plausible map mode,
// a checksum matching its complement and a reset vector into ROM: it is
// refused with that reason and the previous cartridge stays. What plausibly
// is a ROM still loads, a patched one (checksum off) included.
TEST(RomLoader, FilesWithoutAPlausibleHeaderAreNoRom) {
  const size_t kMiB = 1 << 20;
  std::vector<uint8_t> random(kMiB);
  // A fixed seed gives the same bytes on every run. The byte is taken from bits 16 to 23 because
  // the low bits of a generator modulo 2^32 repeat after short periods.
  uint32_t seed = 66;
  for (uint8_t &b : random) {
    seed = seed * 1103515245u + 12345u;
    b = (uint8_t)(seed >> 16);
  }
  HeaderSpec hi;
  hi.place = 0xFFC0;
  hi.map = 0x21;
  std::vector<uint8_t> patched = make_image(kMiB, HeaderSpec{});
  patched[0x7FC0 + 30] ^= 0x01;  // the checksum no longer matches its complement
  std::vector<uint8_t> reset_only(kMiB, 0);
  reset_only[0x7FFD] = 0x80;  // $8000, with neither map mode nor checksum
  // The header is built at $7FC0 and the 512 inserted bytes push it to $81C0, which is why the map
  // mode byte is then addressed as 512 + 0x7FC0 + 21.
  std::vector<uint8_t> copier = make_image(0x8000, HeaderSpec{});
  copier.insert(copier.begin(), 512, 0);
  copier[512 + 0x7FC0 + 21] = 0x00;  // map mode gone; checksum and reset remain
  HeaderSpec exhi;
  // The 64-byte header ends at 0x40FFC0 + 0x40 = 0x410000, exactly the image size used in the
  // table below, so a smaller image could not hold it.
  exhi.place = 0x40FFC0;
  exhi.map = 0x25;
  HeaderSpec exlo;
  exlo.place = 0x407FC0;
  exlo.map = 0x32;
  struct Case {
    const char *name;
    std::vector<uint8_t> image;
    bool loads;
    const char *says;  // in the refusal
  } cases[] = {
      {"1 MiB of zeros", std::vector<uint8_t>(kMiB, 0), false, "not a Super Nintendo ROM (every byte of it is $00): "},
      {"1 MiB of $FF", std::vector<uint8_t>(kMiB, 0xFF), false, "(every byte of it is $FF)"},
      {"random bytes", random, false, "not a Super Nintendo ROM: no place a cartridge header sits holds two of"},
      {"a reset vector alone", reset_only, false, "not a Super Nintendo ROM: "},
      {"good LoROM header", make_image(kMiB, HeaderSpec{}), true, ""},
      {"good HiROM header", make_image(kMiB, hi), true, ""},
      {"bad checksum, plausible map mode and reset vector", patched, true, ""},
      {"behind a copier header, without its map mode", copier, true, ""},
      // Its filler at $7FC0 would be read as a LoROM header: refused, and why.
      {"header at the ExHiROM place only", make_image(0x410000, exhi), false,
       "its header stands at $40FFC0, past 4 MiB: an ExHiROM image, a board this build does not map"},
      {"header at the ExLoROM place only", make_image(0x410000, exlo), false, "an ExLoROM image"},
  };
  Snes *m = test_machine();
  std::vector<uint8_t> before = make_image(0x8000, HeaderSpec{});
  for (const Case &c : cases) {
    // Reloaded for each row, since a row that loads replaces the cartridge the next refusal is
    // checked against.
    ASSERT_TRUE(test_load(m, before)) << c.name;
    uint8_t *rom_before = m->cart->rom;
    // Starts with text in it so that the empty string expected for accepted images proves the call
    // cleared the buffer.
    char why[320] = "stale";
    // The header check is asked directly as well as through snes_load: both must give the same
    // verdict, and the reason written here must be the one the loader prints.
    EXPECT_EQ(snes_rom_has_header(c.image.data(), c.image.size(), why, sizeof why), c.loads) << c.name;
    testing::internal::CaptureStdout();
    bool ok = snes_load(m, c.image.data(), c.image.size());
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(ok, c.loads) << c.name << ": " << out;
    if (c.loads) {
      EXPECT_STREQ(why, "") << c.name;
      continue;
    }
    EXPECT_NE(std::string(why).find(c.says), std::string::npos) << c.name << ": " << why;
    EXPECT_EQ(out, std::string("Failed to load rom: ") + why + "\n") << c.name;
    EXPECT_EQ(m->cart->rom, rom_before) << c.name << ": the previous cartridge must stay";
  }
  // Null data is refused even with a nonzero size, and the reason buffer may be null when its size
  // is 0.
  EXPECT_FALSE(snes_rom_has_header(nullptr, kMiB, nullptr, 0));
}

TEST(RomLoader, CandidateChoice) {
  // A copier-headed 33280-byte image is large enough for the $81C0 candidate.
  Snes *m = test_machine();
  HeaderSpec h;
  h.place = 0x81C0;
  auto img = make_image(33280, h);
  ASSERT_TRUE(test_load(m, img));
  // 33280 - 512 = 32768: the copier header is gone, so rom[0] is the byte that stood at offset 512
  // in the file.
  EXPECT_EQ(m->cart->rom_file_size, 32768);
  EXPECT_EQ(m->cart->rom[0], 0x78);

  // A $7FC0 score below zero still beats a $FFC0 score of exactly zero:
  // the best score starts at 0 and only a greater one replaces it.
  HeaderSpec weak;
  weak.reset = 0x0000;  // -20
  weak.map = 0x2F;      // -2 for the map nibble
  weak.region = 0xFF;   // -2
  weak.first_op = 0x00; // +5 - 6
  auto img2 = make_image(0x10000, weak);
  HeaderSpec zero;
  zero.place = 0xFFC0;
  zero.reset = 0x0000;
  zero.chipset = 0x07;  // -2
  zero.first_op = 0x00;
  auto other = make_image(0x10000, zero);
  // Grafts the second header onto the first image. The copy starts 16 bytes early to take the
  // extended fields along, and covers 0xFFB0 to 0xFFFF, leaving the header at 0x7FC0 untouched.
  std::copy(other.begin() + 0xFFC0 - 16, other.end(), img2.begin() + 0xFFC0 - 16);
  RomHeader lo, hi;
  // Pinning both scores first shows that the load below really exercises the tie with zero; a
  // change in the scoring weights fails here.
  snes_read_header(img2.data(), img2.size(), 0x7FC0, &lo);
  snes_read_header(img2.data(), img2.size(), 0xFFC0, &hi);
  EXPECT_EQ(lo.score, -7);
  EXPECT_EQ(hi.score, 0);
  testing::internal::CaptureStdout();
  ASSERT_TRUE(test_load(m, img2));
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(m->cart->type, kCartLoRom);
}

// The ROM grows to 2 MiB by repeating 0x100000-0x17FFFF at 0x180000-0x1FFFFF. Markers on the first
// and last byte of that block check both ends of the copy. On the bus, $3FFFFF is 0x3F * 0x8000 +
// 0x7FFF = 0x1FFFFF.
TEST(RomLoader, MirrorsToPowerOfTwo) {
  Snes *m = test_machine();
  auto img = make_image(0x180000, HeaderSpec{});  // 1.5 MiB
  img[0x17FFFF] = 0x3C;
  img[0x100000] = 0x3D;
  testing::internal::CaptureStdout();
  ASSERT_TRUE(test_load(m, img));
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(m->cart->rom_size, 0x200000);
  EXPECT_EQ(m->cart->rom_file_size, 0x180000);
  EXPECT_EQ(snes_read(m, 0x3FFFFF), 0x3C);  // LoROM $1FFFFF: the repeated last 512 KiB
  EXPECT_EQ(m->cart->rom[0x1FFFFF], 0x3C);
  EXPECT_EQ(m->cart->rom[0x180000], 0x3D);
}

// The identity a save state names is the file's bytes, not the mirrored ROM:
// a 1.5 MiB file and the same bytes padded to 2 MiB with their own mirror
// load the same ROM but are different files.
TEST(RomLoader, IdentityNamesTheFilesBytes) {
  Snes *m = test_machine();
  auto file = make_image(0x180000, HeaderSpec{});
  file[0x17FFFF] = 0x3C;
  std::vector<uint8_t> padded = file;
  // Appends the last 0x80000 bytes, giving 0x200000, the same contents the loader builds by
  // mirroring.
  padded.insert(padded.end(), file.begin() + 0x100000, file.end());
  struct Case {
    const char *name;
    const std::vector<uint8_t> *image;
  } cases[] = {{"the 1.5 MiB file", &file}, {"the same bytes padded with their mirror", &padded}};
  std::string seen[2];
  for (int i = 0; i < 2; i++) {
    const Case &c = cases[i];
    testing::internal::CaptureStdout();
    ASSERT_TRUE(test_load(m, *c.image)) << c.name;
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(m->cart->rom_size, 0x200000) << c.name;
    const char *id = cart_identity(m->cart);
    ASSERT_NE(id, nullptr) << c.name;
    seen[i] = id;
    // Only the first 20 hex digits, 10 bytes of the hash, are compared, so the rest of the
    // identity is left open here.
    EXPECT_EQ(seen[i].substr(0, 20), sha256_hex(c.image->data(), c.image->size()).substr(0, 20)) << c.name;
  }
  EXPECT_NE(seen[0], seen[1]) << "two different files share an identity";
}

// The size is 1024 << byte: $0A gives 1 MiB, the largest accepted, and $0B gives 2 MiB. Too large
// a value costs the cartridge its RAM and prints a warning, but does not stop the load. Chipset
// $02 is needed for the byte to count at all.
TEST(RomLoader, CorruptRamSizeLoadsWithoutBatteryRam) {
  Snes *m = test_machine();
  HeaderSpec h;
  h.chipset = 0x02;
  h.ram_byte = 0x0B;  // 2 MiB: past the bound
  testing::internal::CaptureStdout();
  ASSERT_TRUE(test_load(m, make_image(0x8000, h)));
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(m->cart->sram_size, 0);
  EXPECT_EQ(m->cart->sram, nullptr);
  EXPECT_NE(out.find("RAM size byte $0B"), std::string::npos) << out;

  h.ram_byte = 0x0A;  // exactly 1 MiB is accepted
  testing::internal::CaptureStdout();
  ASSERT_TRUE(test_load(m, make_image(0x8000, h)));
  out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(m->cart->sram_size, 1 << 20);
  EXPECT_EQ(out.find("Warning"), std::string::npos) << out;
}

// Hostile images: whatever the header says, the loader either loads or fails
// with its own message, and every address maps inside the loaded buffers.
// The images come in groups, one test each, so that ctest runs them side by
// side: odd sizes, a header at each place with every field at its extremes,
// random bytes.
enum HostileGroup { kOddSizes, kHeader7FC0, kHeader81C0, kHeaderFFC0, kHeader101C0, kRandom, kHostileGroups };

// Returns labelled images for one group; the label identifies the image in failure messages. A
// group number that matches no branch yields an empty list, which the test rejects.
std::vector<std::pair<std::string, std::vector<uint8_t>>> hostile_images(int group) {
  std::vector<std::pair<std::string, std::vector<uint8_t>>> images;
  if (group == kOddSizes) {
    // Sizes sit on and beside the limits: 32768 is the minimum, 65536 the next bank size, and
    // 33280 and 0x10200 are those two plus a 512-byte copier header.
    for (size_t size : {size_t(32768), size_t(32769), size_t(33279), size_t(33280), size_t(33281), size_t(65535),
                        size_t(65536), size_t(65537), size_t(0x101FF), size_t(0x10200), size_t(0x10201),
                        size_t(0x30003)}) {
      images.push_back({"zeros " + std::to_string(size), std::vector<uint8_t>(size, 0)});
      images.push_back({"ones " + std::to_string(size), std::vector<uint8_t>(size, 0xFF)});
    }
  }
  // Indexed by group - kHeader7FC0, so the order must follow the enum.
  static const uint32_t places[] = {0x7FC0, 0x81C0, 0xFFC0, 0x101C0};
  static const uint8_t extremes[] = {0x00, 0x01, 0x0A, 0x0B, 0x0F, 0x10, 0x1F, 0x20, 0x7F, 0x80, 0xFF};
  if (group >= kHeader7FC0 && group <= kHeader101C0) {
    uint32_t place = places[group - kHeader7FC0];
    // 64 header bytes times 11 values make 704 images for each place.
    for (int field = 0; field < 64; field++) {
      for (uint8_t v : extremes) {
        std::vector<uint8_t> img(0x10400, 0);
        // Map mode $20 and reset vector $8000 make the header plausible without a checksum. They
        // are written before the tested value, so that value wins when the field is 21, 60 or 61
        // itself.
        img[place + 21] = 0x20;
        img[place + 60] = 0x00, img[place + 61] = 0x80;
        img[place + field] = v;
        if (field < 16) img[place - 16 + field] = v;  // extended fields before the header
        images.push_back({"place " + std::to_string(place) + " byte " + std::to_string(field) + "=" + std::to_string(v),
                          img});
      }
    }
  }
  if (group == kRandom) {
    uint32_t seed = 12345;
    for (int n = 0; n < 24; n++) {
      // The remainder applies before the addition: n = 0 gives 32768, and n = 23 gives 229379 %
      // 0x30000 = 32771, so 65539 in all. No image is too short for the header bytes patched in
      // below.
      size_t size = 32768 + (size_t)(n * 9973) % 0x30000;
      std::vector<uint8_t> img(size);
      for (uint8_t &b : img) {
        seed = seed * 1103515245u + 12345u;
        b = (uint8_t)(seed >> 16);
      }
      // Stores a copy, so the patches that follow affect only the second image of the pair.
      images.push_back({"random " + std::to_string(n), img});
      // Random header fields behind a map mode and reset vector that pass
      // the loader's first check, so the boards they pick are mapped too.
      img[0x7FC0 + 21] = 0x20;
      img[0x7FC0 + 60] = 0x00, img[0x7FC0 + 61] = 0x80;
      images.push_back({"random " + std::to_string(n) + ", plausible at $7FC0", img});
    }
  }
  return images;
}

class RomLoaderHostile : public ::testing::TestWithParam<int> {};

TEST_P(RomLoaderHostile, LoadOrFailWithTheLoadersMessage) {
  auto images = hostile_images(GetParam());
  ASSERT_FALSE(images.empty());
  Snes *m = test_machine();
  for (auto &[name, img] : images) {
    testing::internal::CaptureStdout();
    bool ok = test_load(m, img);
    std::string out = testing::internal::GetCapturedStdout();
    if (!ok) {
      // rfind with position 0 can match only at the start, making this a prefix test.
      EXPECT_EQ(out.rfind("Failed to load rom: ", 0), 0u) << name << ": " << out;
      continue;
    }
    Cart *c = m->cart;
    EXPECT_GE(c->rom_size, c->rom_file_size) << name;
    // Nonzero for anything but a power of two: 0x180000 & 0x17FFFF leaves 0x100000, while 0x200000
    // & 0x1FFFFF is 0. Mirroring relies on this size.
    EXPECT_EQ(c->rom_size & (c->rom_size - 1), 0) << name;
    EXPECT_LE(c->sram_size, 1 << 20) << name;
    // A step of 5 visits 52 banks, from $00 to $FF, odd and even alike. The offsets lie at region
    // edges, and 16-bit accesses at $7FFF and $FFFF put their second byte across one. Values are
    // not compared; the accesses themselves are the test.
    for (uint32_t bank = 0; bank < 256; bank += 5) {
      for (uint32_t off : {0x0000u, 0x6000u, 0x7FFFu, 0x8000u, 0xFFC0u, 0xFFFFu}) {
        snes_read(m, bank << 16 | off);
        snes_bus_read16(&g_cpu, (uint8_t)bank, (uint16_t)off);
        snes_bus_write16(&g_cpu, (uint8_t)bank, (uint16_t)off, 0x1234);
      }
    }
  }
}

std::string hostile_group_name(const ::testing::TestParamInfo<int> &info) {
  // Indexed by the group number, in enum order. A group added before kHostileGroups needs an entry
  // here too, or the lookup runs past the array.
  static const char *names[] = {"OddSizes", "Header7FC0", "Header81C0", "HeaderFFC0", "Header101C0", "Random"};
  return names[info.param];
}

// Range excludes its end, so kHostileGroups serves as the count and is not itself run.
INSTANTIATE_TEST_SUITE_P(HostileImages, RomLoaderHostile, ::testing::Range(0, (int)kHostileGroups),
                         hostile_group_name);

}  // namespace
