/*
 * Checks how the launcher takes a chosen ROM, disc or SBI file and what it then reports. A test
 * sets up a state, passes a path to cvn_select_media or bytes to cvn_identify_rom, and reads the
 * verdict, message, digests and paths back from that state. Expected digests come from the core
 * hash functions, applied to the bytes that should remain after a header is skipped. Disc tests
 * replace the SBI and disc lookups with two stubs steered by file-level globals, so the answer has
 * to be set before each selection that uses them.
 */
#include "launcher/model/cvn_media.h"

#include <cstring>
#include <string>

#include "core/hash/hashes.h"
#include "tests/launcher/launcher_fixture.h"

using namespace launcher_test;

namespace {

class Media : public LauncherDir {};

// Bytes repeat every 256 positions, and two seeds that differ modulo 256 give different bytes at
// every position, so their digests differ too.
Bytes pattern(size_t n, uint8_t seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; i++) b[i] = (uint8_t)(i * 31 + seed);
  return b;
}

std::string hex(const uint8_t *d, size_t n) {
  static const char k[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; i++) s += k[d[i] >> 4], s += k[d[i] & 15];
  return s;
}
std::string sha256_hex(const Bytes &b) {
  uint8_t d[32];
  sha256(b.data(), b.size(), d);
  return hex(d, 32);
}
std::string sha1_hex(const Bytes &b) {
  uint8_t d[20];
  sha1(b.data(), b.size(), d);
  return hex(d, 20);
}
std::string upper(std::string s) {
  // The cast to unsigned char keeps the argument in the range toupper accepts where char is
  // signed.
  for (char &c : s) c = (char)toupper((unsigned char)c);
  return s;
}

}  // namespace

TEST(MediaDigests, PublishedCheckValues) {
  const char *abc = "abc";
  EXPECT_EQ(cvn_crc32("123456789", 9), 0xCBF43926u);
  uint8_t d[32];
  cvn_sha256(abc, 3, d);
  EXPECT_EQ(hex(d, 32), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  uint8_t e[20];
  char text[41];
  cvn_sha1(abc, 3, e);
  // The text buffer needs 41 bytes: 40 hex digits for 20 digest bytes, plus the terminator.
  cvn_digest20_hex(e, text);
  EXPECT_STREQ(text, "a9993e364706816aba3e25717850c26c9cd0d89d");
}

TEST_F(Media, HeaderSkipAndSizeText) {
  Bytes body = pattern(1 << 20, 3);
  // The 0xEE filler differs from the body, so hashing even part of the first 512 bytes would
  // change the digest.
  Bytes file(512 + body.size(), 0xEE);
  memcpy(file.data() + 512, body.data(), body.size());
  write_bytes(path("game.smc"), file);
  auto s = make_state("snes");
  cvn_select_media(s.get(), path("game.smc").c_str());
  // The size text also leaves the header out: 1 MiB of body is 8 Mbit.
  EXPECT_STREQ(s->rom_size_text, "1.00 MB (8 Mbit)");
  EXPECT_EQ(s->rom_sha256_hex, sha256_hex(body)) << "hashed over the last 1 MiB";
  EXPECT_EQ(s->rom_verdict, 2) << "nothing to compare with";
  EXPECT_STREQ(s->rom_display_name, "game.smc");
  char status[64];
  cvn_rom_status_text(s.get(), status, sizeof status);
  EXPECT_STREQ(status, "ROM not verified");

  // "NES" 0x1A wins over the 512 rule.
  Bytes nes = {'N', 'E', 'S', 0x1A};
  // The total of 1536 bytes is 512 over a multiple of 1024, so the file fits both header rules.
  // Only 16 bytes may be dropped, leaving a body of 1520.
  nes.resize(1024 + 512, 0x42);
  Bytes nes_body(nes.begin() + 16, nes.end());
  auto t = make_state("nes");
  cvn_identify_rom(t.get(), nes.data(), nes.size());
  EXPECT_EQ(t->rom_sha1_hex, sha1_hex(nes_body));
}

// Feeds one ROM, one different file and two archive stubs through cvn_identify_rom under varying
// expectations. The verdicts seen here are 1 for a match, 2 for nothing to compare, 3 for a known
// but wrong dump, 4 for an unknown file and 5 for an archive.
TEST_F(Media, Verdicts) {
  Bytes rom = pattern(4096, 9);
  Bytes other = pattern(4096, 10);
  std::string rom256 = sha256_hex(rom), rom1 = sha1_hex(rom), other256 = sha256_hex(other);
  uint8_t rom256_bin[32], other256_bin[32];
  sha256(rom.data(), rom.size(), rom256_bin);
  sha256(other.data(), other.size(), other256_bin);
  uint32_t rom_crc = crc32(rom.data(), rom.size());
  std::string up1 = upper(rom1);
  const char *sha1_list[] = {up1.c_str()};
  // The rows borrow the text of rom256 and other256, so those strings must stay alive and
  // unchanged until the last case has run. The fifth value separates a supported dump, 1, from a
  // recognised but unsupported one, 0.
  CvnKnownDump supported_row = {"Game (USA)", rom256.c_str(), nullptr, nullptr, 1, nullptr};
  CvnKnownDump wrong_row = {"Game (Europe)", rom256.c_str(), nullptr, nullptr, 0, "It runs at 50 Hz."};
  CvnKnownDump needed_row = {"Game (USA)", other256.c_str(), nullptr, nullptr, 1, nullptr};
  // The first row identifies the file and supplies the 50 Hz note; the second supplies the name
  // and SHA-256 of the dump to ask for.
  CvnKnownDump wrong_and_needed[] = {wrong_row, needed_row};
  Bytes zip = {0x50, 0x4B, 0x03, 0x04, 1, 2, 3};
  Bytes gz = {0x1F, 0x8B, 8, 0};

  struct Case {
    const char *name;
    Bytes bytes;
    bool crc;                     // expect the ROM's CRC
    const uint8_t *sha256;        // one expected digest, or none
    bool sha1;                    // expect the ROM's SHA-1 (upper case)
    const CvnKnownDump *rows;
    int row_count;
    int verdict;
    const char *message;          // null: not checked
  } cases[] = {
      {"CRC only, matching", rom, true, nullptr, false, nullptr, 0, 1, nullptr},
      {"upper-case SHA-1 matches", rom, false, nullptr, true, nullptr, 0, 1, nullptr},
      {"supported dump despite another SHA-256", rom, false, other256_bin, false, &supported_row, 1, 1, nullptr},
      {"nothing to compare", rom, false, nullptr, false, nullptr, 0, 2, nullptr},
      {"wrong dump", rom, false, other256_bin, false, wrong_and_needed, 2, 3,
       "This is Game (Europe). Hollow needs Game (USA) (SHA-256 %N). It runs at 50 Hz. Check your dump."},
      {"unknown file", other, false, rom256_bin, false, nullptr, 0, 4,
       "This file matches no known dump: it may be another revision or region, a hack, a translation or a bad "
       "dump. Hollow needs the ROM it was built from (SHA-256 %R). Check your dump."},
      {"zip archive", zip, false, rom256_bin, false, nullptr, 0, 5,
       "This is a ZIP archive, not a ROM. Extract it first, then select the ROM file that was inside."},
      {"gzip archive", gz, false, rom256_bin, false, nullptr, 0, 5, nullptr},
  };
  for (const Case &c : cases) {
    auto s = make_state("snes");
    s->title = "Hollow";
    s->identity_hint = "Check your dump.";
    s->has_expected_crc32 = c.crc;
    s->expected_crc32 = rom_crc;
    // The state expects a pointer to 32-byte rows. The digest is one flat array, so the cast
    // presents it as a list of one row, and the count below must not exceed 1.
    const uint8_t(*list256)[32] = c.sha256 ? (const uint8_t(*)[32])c.sha256 : nullptr;
    s->expected_sha256 = list256;
    s->expected_sha256_count = c.sha256 ? 1 : 0;
    s->expected_sha1 = c.sha1 ? sha1_list : nullptr;
    s->expected_sha1_count = c.sha1 ? 1 : 0;
    s->known_dumps = c.rows;
    s->known_dump_count = c.row_count;
    cvn_identify_rom(s.get(), c.bytes.data(), c.bytes.size());
    EXPECT_EQ(s->rom_verdict, c.verdict) << c.name;
    if (c.message) {
      std::string want = c.message;
      // The digests are known only at run time, so the table holds two-character tags: %N becomes
      // the needed dump's SHA-256 and %R that of the ROM.
      for (auto [tag, value] : {std::pair{std::string("%N"), other256}, std::pair{std::string("%R"), rom256}}) {
        size_t at = want.find(tag);
        if (at != std::string::npos) want.replace(at, 2, value);
      }
      EXPECT_EQ(std::string(s->rom_message), want) << c.name;
    }
  }
}

TEST_F(Media, FileProblemsGetTheirOwnVerdicts) {
  write_bytes(path("empty.sfc"), {});
  struct Case {
    const char *name;
    std::string file;
    int verdict;
    const char *message;
  } cases[] = {
      {"empty", path("empty.sfc"), 6, "This file is empty."},
      {"missing", path("gone.sfc"), 6, "This file could not be opened. It may have been moved or deleted."},
  };
  for (const Case &c : cases) {
    auto s = make_state("snes");
    cvn_select_media(s.get(), c.file.c_str());
    EXPECT_EQ(s->rom_verdict, c.verdict) << c.name;
    EXPECT_STREQ(s->rom_message, c.message) << c.name;
    // No size is shown for either problem, not even zero for the empty file.
    EXPECT_STREQ(s->rom_size_text, "--") << c.name;
  }
}

TEST_F(Media, FileOverTheCapIsNotReadAndSaysSo) {
  // A sparse 5 GiB file: its size passes 32 bits, so it must not read as empty.
  std::string big = path("big.sfc");
  FILE *f = fopen(big.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  // The cast comes before the shift because 5 << 30 does not fit a 32-bit int. Seeking alone
  // leaves the file empty; the byte written next gives it a length of 5 GiB plus 1.
  ASSERT_EQ(fseeko(f, (off_t)5 << 30, SEEK_SET), 0);
  fputc(1, f);
  fclose(f);
  auto s = make_state("snes");
  cvn_select_media(s.get(), big.c_str());
  EXPECT_EQ(s->rom_verdict, 6);
  EXPECT_NE(strstr(s->rom_message, "too large"), nullptr) << s->rom_message;
  // 5 * 1024 = 5120 MB, and 5120 * 8 = 40960 Mbit; the extra byte disappears in the rounding.
  EXPECT_STREQ(s->rom_size_text, "5120.00 MB (40960 Mbit)");
  uint8_t *bytes = nullptr;
  size_t n = 0;
  EXPECT_EQ(cvn_read_file_capped(big.c_str(), &bytes, &n, 1 << 20), CVN_READ_TOO_LARGE);
}

TEST_F(Media, LongPathIsRefusedNotCut) {
  auto s = make_state("snes");
  std::string longp = "/" + std::string(600, 'a');
  cvn_select_media(s.get(), longp.c_str());
  EXPECT_EQ(s->rom_selected, 0);
  // The path stays empty instead of holding the first part of the 601 characters, which could name
  // another file.
  EXPECT_STREQ(s->rom_path, "");
  EXPECT_NE(s->media_error[0], 0);
}

namespace {
int g_sbi_calls;
// Borrowed from a string in the running test, which must outlive the calls. It has to be set
// before disc_service runs, because strstr needs a valid string.
const char *g_sbi_answer;
// Ignores the path it is asked about and reports success with g_sbi_answer, counting the call so
// that a test can detect a second lookup.
int sbi_service(const char *, const char *, char *out, size_t size, char *, size_t) {
  g_sbi_calls++;
  snprintf(out, size, "%s", g_sbi_answer);
  return 1;
}
int disc_service(const char *, CvnDiscInfo *out) {
  strcpy(out->serial, "SLUS-12345");
  memset(out->region, 'R', sizeof out->region);  // unterminated: copied bounded
  out->verdict = 1;
  // The blocked flag follows the prepared answer, not the path argument, so changing g_sbi_answer
  // switches the disc's status.
  out->blocked = strstr(g_sbi_answer, "blocked") != nullptr;
  return 1;
}
}  // namespace

TEST_F(Media, SbiAndDiscs) {
  write_text(path("disc1.cue"), "x");
  write_text(path("blocked.cue"), "x");
  auto s = make_state("psx");
  // The services are not set yet and no disc is chosen, so the SBI file has nothing to belong to.
  cvn_select_media(s.get(), path("match.sbi").c_str());
  EXPECT_STREQ(s->media_error, "Select a supported disc first, then select its matching SBI file.");
  EXPECT_EQ(s->rom_selected, 0);

  s->sbi_match = sbi_service;
  s->disc_info = disc_service;
  std::string disc = path("disc1.cue"), sbi_again = path("other.sbi");
  g_sbi_answer = disc.c_str();
  cvn_select_media(s.get(), disc.c_str());
  ASSERT_EQ(s->rom_selected, 1);
  EXPECT_STREQ(s->disc.disc_serial, "SLUS-12345");
  // Seven letters and a terminator: the copy ends the text itself, although the service left the
  // field unterminated.
  EXPECT_STREQ(s->disc.disc_region, "RRRRRRR");
  EXPECT_TRUE(cvn_can_launch(s.get()));

  // Choosing the disc may have used the service already, so the count restarts here.
  g_sbi_calls = 0;
  g_sbi_answer = sbi_again.c_str();
  // The upper-case extension is still taken as SBI. The answer names another SBI file, so
  // following it could loop; one call and an error are expected, with the earlier disc kept.
  cvn_select_media(s.get(), path("x.SBI").c_str());
  EXPECT_EQ(g_sbi_calls, 1) << "an SBI answer is not looked up again";
  EXPECT_NE(s->media_error[0], 0);
  EXPECT_EQ(std::string(s->rom_path), disc);

  std::string blocked = path("blocked.cue");
  g_sbi_answer = blocked.c_str();
  cvn_select_media(s.get(), blocked.c_str());
  EXPECT_FALSE(cvn_can_launch(s.get()));
  // The service now reports the disc as not blocked, so the refusal below can only come from what
  // the state kept.
  g_sbi_answer = disc.c_str();
  cvn_select_media(s.get(), disc.c_str());
  EXPECT_FALSE(cvn_can_launch(s.get())) << "a blocked disc stays blocked";

  auto locked = make_state("psx");
  cvn_select_media(locked.get(), disc.c_str());
  // The lock is set after the first selection, since it would have refused that one as well.
  locked->disc_locked = 1;
  cvn_select_media(locked.get(), blocked.c_str());
  EXPECT_EQ(std::string(locked->rom_path), disc);
}

TEST_F(Media, DiscSetFollowsTheChosenFile) {
  // The first row has a number but no label and gets "Disc 1"; the second has a label but number
  // 0, so its number comes from its position, 1 + 1 = 2.
  const CvnDiscRow rows[] = {{1, nullptr, "/discs/One.cue"}, {0, "Second", "/discs/two.cue"}};
  auto s = make_state("psx");
  s->disc_table = rows;
  s->disc_count = 2;
  EXPECT_STREQ(cvn_disc_label(s.get(), 0), "Disc 1");
  EXPECT_STREQ(cvn_disc_label(s.get(), 1), "Second");
  EXPECT_EQ(cvn_disc_number(s.get(), 1), 2);
  cvn_select_media(s.get(), "/elsewhere/ONE.cue");
  EXPECT_EQ(s->disc_current, 0) << "same file name, other case and folder";
  EXPECT_EQ(s->settings.current_disc_number, 1);
  cvn_select_media(s.get(), "/elsewhere/three.cue");
  // The name matches no row, so the chosen file stands in for the path of row 0, the current one.
  EXPECT_STREQ(cvn_disc_path(s.get(), 0), "/elsewhere/three.cue");
  struct Case {
    const char *a, *b;
    // Both slash kinds separate folders. Names ending in a slash are not reduced to an empty name,
    // and two empty strings do not count as the same file.
    int same;
  } cases[] = {{"a\\B.cue", "c/b.CUE", 1}, {"x/", "x/", 1}, {"x/", "y/", 0}, {"", "", 0}, {"a.cue", "b.cue", 0}};
  for (const Case &c : cases) EXPECT_EQ(cvn_same_basename(c.a, c.b), c.same) << c.a << " vs " << c.b;
}

TEST_F(Media, RomInfoReport) {
  auto s = make_state("snes");
  s->title = "Hollow";
  Bytes rom = pattern(2048, 1);
  write_bytes(path("r.sfc"), rom);
  cvn_select_media(s.get(), path("r.sfc").c_str());
  char buf[2048];
  size_t n = cvn_rom_info_text(s.get(), buf, sizeof buf);
  EXPECT_EQ(n, strlen(buf));
  std::string want = "Hollow: ROM not verified\nFile: " + path("r.sfc") + "\nSHA-256: " + sha256_hex(rom) +
                     "\nSHA-1: " + sha1_hex(rom) + "\nCRC32: " + s->rom_crc32_hex + "\n";
  EXPECT_EQ(std::string(buf), want);
  // With a size of 0 there is no room even for a terminator, so the result is 0 and not the length
  // that would be needed.
  EXPECT_EQ(cvn_rom_info_text(s.get(), buf, 0), 0u);
}
