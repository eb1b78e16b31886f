// ROM identity check on synthetic ROM images.
#include "host/settings/rom_identity.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "exec/title.h"
#include "host/platform/host_util.h"
#include "host_test_util.h"

namespace {

// The offsets used on these images are file offsets, so a 512-byte copier header put in front
// shifts all of them by 512.
typedef std::vector<uint8_t> Bytes;

// A 32 KiB LoROM image with a plausible header at 0x7FC0 and a correct checksum.
Bytes lorom(const char *title = "HOLLOWMERE TEST", uint8_t fill = 0x5A, size_t size = 0x8000) {
  // `size` must reach at least 0x7FFE, because the last header byte written below is the one at
  // 0x7FC0 + 61 = 0x7FFD.
  Bytes rom(size, fill);
  uint8_t *h = &rom[0x7FC0];
  // The title field is 21 bytes padded with spaces. The title is copied over it without its
  // terminator, so a title longer than 21 characters would run into the map mode at h[21].
  memset(h, ' ', 21);
  memcpy(h, title, strlen(title));
  h[21] = 0x20;  // LoROM
  h[25] = 1;     // North America
  h[27] = 2;     // v1.2
  h[60] = 0x00;
  h[61] = 0x80;  // reset vector $8000
  // The checksum covers its own four bytes, so they need values that don't change the total later.
  // A byte and its complement add up to 255, so any matching pair contributes 510, just as FF FF
  // 00 00 does. The sum made here therefore still holds once the real values are written.
  h[28] = 0xFF, h[29] = 0xFF, h[30] = 0, h[31] = 0;
  uint16_t sum = rom_header_checksum(rom.data(), rom.size());
  h[30] = (uint8_t)sum, h[31] = (uint8_t)(sum >> 8);
  // Both words are stored low byte first. The complement is the checksum with its bits inverted,
  // so the two XOR to 0xFFFF, which is what the header score looks for.
  h[28] = (uint8_t)~sum, h[29] = (uint8_t)(~sum >> 8);
  return rom;
}

// The digest comes from the code under test, with no rows and no expected digest. The tests
// therefore compare digests with one another and hold no fixed values of their own.
std::string sha_of(const Bytes &b) {
  RomIdentity id;
  rom_identify_bytes(b.data(), b.size(), nullptr, 0, "", nullptr, nullptr, &id, nullptr, 0);
  return id.sha256_hex;
}

std::string upper(std::string s) {
  // The cast keeps a negative char from reaching toupper, whose behaviour is undefined for such
  // values.
  for (char &c : s) c = (char)toupper((unsigned char)c);
  return s;
}

// Verdict 0 is the wanted dump, with or without a copier header, 1 another dump found in the rows,
// 2 an unknown file and 3 an archive. A listed digest is told before an archive signature: the
// first ZIP is in the rows, so it gives 1 and no archive kind, while the unlisted one at the end
// gives 3.
TEST(RomIdentity, VerdictsOnSyntheticFiles) {
  const Bytes good = lorom();
  const Bytes other = lorom("HOLLOWMERE JAPAN", 0x11);
  const std::string want = sha_of(good);
  Bytes headered = good;
  // The size becomes 32768 + 512 = 33280, and 33280 % 1024 is 512, so the first 512 bytes are left
  // out and the digest equals that of `good`.
  headered.insert(headered.begin(), 512, 0);
  Bytes patched = good;
  patched[0x100] ^= 1;  // checksum no longer matches
  // Half the image ends at 0x4000, before the header at 0x7FC0, so there is no header left to
  // describe.
  Bytes truncated(good.begin(), good.begin() + 0x4000);
  Bytes zip = {0x50, 0x4B, 0x03, 0x04, 1, 2, 3, 4};
  Bytes gz5 = {0x1F, 0x8B, 8, 0, 0};
  // These are the first five bytes of the RAR signature, one short of the six needed, so the file
  // counts as an unknown dump.
  Bytes rar5 = {'R', 'a', 'r', '!', 0x1A};
  // The rows keep bare pointers into these strings, so the strings have to stay alive and
  // unchanged for as long as the rows are used.
  const std::string other_sha = sha_of(other);
  const std::string zip_sha = sha_of(zip);
  KnownRomRow rows[] = {
      {"Hollowmere (USA)", want.c_str(), nullptr, nullptr, nullptr},
      {"Hollowmere (Japan)", other_sha.c_str(), nullptr, nullptr, "Japanese copies do not work."},
      {"A zipped dump", zip_sha.c_str(), nullptr, nullptr, nullptr},
  };
  struct Case {
    const char *name;
    const Bytes *data;
    int verdict;
    // Index of the matching row, or -1 when no row matches. It is 0 for the wanted dump too, since
    // that dump has a row of its own.
    int known;
    const char *archive;
  } cases[] = {
      {"headerless", &good, 0, 0, nullptr},
      {"copier header skipped", &headered, 0, 0, nullptr},
      {"known other dump", &other, 1, 1, nullptr},
      {"patched dump", &patched, 2, -1, nullptr},
      {"truncated", &truncated, 2, -1, nullptr},
      {"zip", &zip, 1, 2, nullptr},
      {"gzip of five bytes", &gz5, 3, -1, "gzip"},
      {"rar signature needs six bytes", &rar5, 2, -1, nullptr},
  };
  for (const Case &c : cases) {
    RomIdentity id;
    char msg[1536];
    // The expected digest is passed in upper case to show that the comparison ignores case.
    int v = rom_identify_bytes(c.data->data(), c.data->size(), rows, 3, upper(want).c_str(), "Hollowmere", "",
                               &id, msg, sizeof msg);
    EXPECT_EQ(v, c.verdict) << c.name << ": " << msg;
    EXPECT_EQ(id.verdict, c.verdict) << c.name;
    EXPECT_EQ(id.known_index, c.known) << c.name;
    EXPECT_STREQ(id.archive_kind ? id.archive_kind : "", c.archive ? c.archive : "") << c.name;
  }
  // This starts with another of the ZIP signatures, and no row has its digest. The call also
  // passes neither an identity nor a message buffer, and the verdict must come back all the same.
  Bytes zip_unknown = {0x50, 0x4B, 0x05, 0x06, 9, 9};
  EXPECT_EQ(rom_identify_bytes(zip_unknown.data(), zip_unknown.size(), rows, 3, want.c_str(), "T", "", nullptr,
                               nullptr, 0),
            3);
}

// A title name selects the long form, and a null title selects the short one. Whole messages are
// compared, so a change of wording, order or spacing in the checker shows up here.
TEST(RomIdentity, MessagesInLongAndShortForm) {
  const Bytes good = lorom();
  const Bytes other = lorom("HOLLOWMERE JAPAN", 0x11);
  Bytes patched = good;
  patched[0x100] ^= 1;
  const std::string want = sha_of(good), other_sha = sha_of(other);
  KnownRomRow rows[] = {
      {"Hollowmere (USA)", want.c_str(), nullptr, nullptr, nullptr},
      {"Hollowmere (Japan)", other_sha.c_str(), nullptr, nullptr, "Japanese copies do not work."},
  };
  // The name comes from the row whose SHA-256 equals the expected digest. Both forms use this same
  // phrase.
  const std::string wanted = "Hollowmere (USA) (SHA-256 " + want + ")";
  char msg[1536];
  // In the long form the row's own note follows the wanted dump, and the caller's hint comes last.
  rom_identify_bytes(other.data(), other.size(), rows, 2, want.c_str(), "Hollowmere", "Rename nothing.", nullptr,
                     msg, sizeof msg);
  EXPECT_EQ(std::string(msg), "This is Hollowmere (Japan). Hollowmere needs " + wanted +
                                  ". Japanese copies do not work. Rename nothing.");
  // The short form leaves out both the note and the hint, although both are given.
  rom_identify_bytes(other.data(), other.size(), rows, 2, want.c_str(), nullptr, "Rename nothing.", nullptr, msg,
                     sizeof msg);
  EXPECT_EQ(std::string(msg), "Wrong ROM: this is Hollowmere (Japan). Select " + wanted + ".");

  // The version and region come from lorom's header bytes: h[27] = 2 reads as v1.2 and h[25] = 1
  // as North America. An empty hint adds nothing, not even a trailing space.
  rom_identify_bytes(patched.data(), patched.size(), rows, 2, want.c_str(), "Hollowmere", "", nullptr, msg,
                     sizeof msg);
  EXPECT_EQ(std::string(msg),
            "Its header reads \"HOLLOWMERE TEST\" v1.2 (North America), but its checksum no longer matches, so it "
            "has been patched or is a bad dump. This file does not match any known dump (its SHA-256 is " +
                sha_of(patched) +
                "). It may be another revision or region, a hack, a translation or a bad dump. Hollowmere needs " +
                wanted + ".");
  rom_identify_bytes(patched.data(), patched.size(), rows, 2, want.c_str(), nullptr, "", nullptr, msg, sizeof msg);
  EXPECT_EQ(std::string(msg), "Not a known dump (header \"HOLLOWMERE TEST\" v1.2, North America, checksum mismatch). "
                              "Select " + wanted + ".");

  // A third ZIP signature. The archive message names neither the title nor the wanted dump, since
  // the file inside may well be the right one.
  Bytes zip = {0x50, 0x4B, 0x07, 0x08};
  rom_identify_bytes(zip.data(), zip.size(), nullptr, 0, want.c_str(), "Hollowmere", "", nullptr, msg, sizeof msg);
  EXPECT_STREQ(msg, "This is a ZIP archive, not a ROM. Extract it first, then select the .sfc or .smc file that was "
                    "inside.");
  // Twelve bytes hold eleven characters and the terminator, and "Its header " is exactly eleven
  // characters long.
  char tiny[12];
  rom_identify_bytes(patched.data(), patched.size(), nullptr, 0, want.c_str(), "Hollowmere", "", nullptr, tiny,
                     sizeof tiny);
  EXPECT_STREQ(tiny, "Its header ") << "messages are cut to the buffer";
  // With no rows there is no name for the wanted dump, so the text says "the original ROM" and
  // repeats the expected digest as it was given, even at two characters.
  rom_identify_bytes(patched.data(), patched.size(), nullptr, 0, "ab", "Hollowmere", "", nullptr, msg, sizeof msg);
  EXPECT_NE(std::string(msg).find("needs the original ROM (SHA-256 ab)."), std::string::npos);
}

// A file the loader refuses by its header is said in a sentence that reads
// whichever fault the loader gives: one that says what the file is not
// completes "This file is", one about its header stands on its own.
TEST(RomIdentity, TheLoadersFaultReadsAsASentence) {
  // Zeros but for one header past 4 MiB: map mode, checksum pair, reset vector.
  auto extended = [](size_t place, uint8_t map) {
    // 0x410000 is 4 MiB + 64 KiB, enough to hold a header at either 0x407FC0 or 0x40FFC0. The
    // vector's low byte, h[60], stays zero.
    Bytes rom(0x410000, 0);
    uint8_t *h = &rom[place];
    h[21] = map;
    h[30] = 0xFF, h[31] = 0xFF;  // checksum $FFFF, complement $0000
    h[61] = 0x80;                // reset vector $8000
    return rom;
  };
  // The last image is 1 MiB of zeros, with no header anywhere.
  const Bytes exhi = extended(0x40FFC0, 0x35), exlo = extended(0x407FC0, 0x32), zeros(1 << 20, 0);
  const char *no_rom = "not a Super Nintendo ROM (every byte of it is $00): no place a cartridge header sits holds "
                       "two of a plausible map mode, a checksum matching its complement and a reset vector into ROM";
  const std::string past = ", past 4 MiB: an ExHiROM image, a board this build does not map";
  struct Case {
    const char *name;
    const Bytes *data;
    const char *title;
    std::string says;
  } cases[] = {
      {"ExHiROM", &exhi, "Hollowmere", "Its header stands at $40FFC0" + past + "."},
      {"ExHiROM, short form", &exhi, nullptr, "Cannot play this file: its header stands at $40FFC0" + past + "."},
      {"ExLoROM", &exlo, "Hollowmere",
       "Its header stands at $407FC0, past 4 MiB: an ExLoROM image, a board this build does not map."},
      {"no ROM", &zeros, "Hollowmere", std::string("This file is ") + no_rom + "."},
      {"no ROM, short form", &zeros, nullptr, std::string("Cannot play this file: ") + no_rom + "."},
  };
  // None of the images below has this digest, so the loader's refusal, verdict 4, is what decides
  // each case.
  const std::string want = sha_of(lorom());
  for (const Case &c : cases) {
    char msg[512] = "stale";
    EXPECT_EQ(rom_identify_bytes(c.data->data(), c.data->size(), nullptr, 0, want.c_str(), c.title, "", nullptr,
                                 msg, sizeof msg),
              4)
        << c.name;
    EXPECT_EQ(std::string(msg), c.says) << c.name;
  }
}

// The same check starting from a path. Files that can't be read, are empty or are too large give
// verdict 4, each with its own message. With an empty expected digest the path isn't read at all,
// so even a missing file gives 0.
TEST(RomIdentity, FilesOnDisk) {
  TempDir dir;
  const Bytes good = lorom();
  const std::string want = sha_of(good);
  std::string rom = dir.path + "/game.sfc", empty = dir.path + "/empty.sfc", big = dir.path + "/big.bin";
  write_file(rom, std::string(good.begin(), good.end()));
  write_file(empty, "");
  write_file(big, "");
  // truncate extends the empty file to one byte over the limit without writing 16 MiB of data. The
  // limit is 16 MiB + 512 bytes = 16777728, which leaves room for a copier header on the largest
  // image.
  ASSERT_EQ(truncate(big.c_str(), (off_t)kRomFileLimit + 1), 0);
  struct Case {
    const char *name;
    std::string path;
    const char *expected;
    int verdict;
    const char *message;
  } cases[] = {
      {"verified", rom, want.c_str(), 0, ""},
      {"no expected digest reads nothing", dir.path + "/missing", "", 0, ""},
      {"missing", dir.path + "/missing", want.c_str(), 4,
       "This file could not be read. It may have been moved or deleted."},
      {"directory", dir.path, want.c_str(), 4, "This file could not be read. It may have been moved or deleted."},
      {"empty", empty, want.c_str(), 4, "This file is empty."},
      {"too large", big, want.c_str(), 4,
       "This file is too large to be a SNES ROM (16777729 bytes; at most 16777728). Select the .sfc or .smc file."},
  };
  for (const Case &c : cases) {
    RomIdentity id;
    // The buffer starts with old text because the cases with verdict 0 must clear it, not merely
    // leave it alone.
    char msg[512] = "stale";
    EXPECT_EQ(rom_identify_file(c.path.c_str(), nullptr, 0, c.expected, "Game", "", &id, msg, sizeof msg), c.verdict)
        << c.name;
    EXPECT_STREQ(msg, c.message) << c.name;
    // No rows are passed, so even the verified file has no row index.
    EXPECT_EQ(id.known_index, -1) << c.name;
  }
  char msg[128];
  EXPECT_EQ(rom_identify_file(big.c_str(), nullptr, 0, want.c_str(), nullptr, "", nullptr, msg, sizeof msg), 4);
  EXPECT_STREQ(msg, "Cannot read this file (too large for a ROM).");
}

TEST(RomIdentity, HeaderSkipFollowsTheSizeRule) {
  Bytes mib(1 << 20, 0x33);
  Bytes plus = mib;
  // The added bytes differ from the fill, so the digests could not agree if the header were hashed
  // too.
  plus.insert(plus.begin(), 512, 0xEE);
  EXPECT_EQ(sha_of(plus), sha_of(mib)) << "1 MiB + 512 loses its copier header";
  Bytes odd(1000, 0x33);
  // The 488 bytes that would remain if the first 512 were dropped. A different digest shows that
  // the 1000-byte file was hashed whole.
  Bytes odd_tail(odd.begin() + 512, odd.end());
  EXPECT_NE(sha_of(odd), sha_of(odd_tail)) << "1000 % 1024 is not 512";
}

// The SHA-1 is made only when a row names one or the identity is read:
// without the identity, a row is still told known or not by its SHA-1.
TEST(RomIdentity, RowsNamingASha1MatchWithoutTheIdentity) {
  const Bytes b = lorom();
  RomIdentity id;
  // Asking for the identity fills in all the digests, which the rows below then borrow.
  rom_identify_bytes(b.data(), b.size(), nullptr, 0, "", nullptr, nullptr, &id, nullptr, 0);
  ASSERT_EQ(std::strlen(id.sha1_hex), 40u);
  std::string other = id.sha1_hex;
  // Changes one digit while keeping the length and the hex form: a leading 0 becomes 1, and
  // anything else becomes 0.
  other[0] = other[0] == '0' ? '1' : '0';
  // The image doesn't have this digest, so verdict 0 is ruled out and the row alone decides
  // between 1 and 2.
  const std::string expected(64, 'a');  // some other dump is the title's
  const std::string sha1_upper = upper(id.sha1_hex);
  struct Case {
    const char *name;
    // A row matches when each digest it names agrees. A null or empty field is skipped, so a right
    // CRC-32 beside a wrong SHA-1 is still no match.
    KnownRomRow row;
    int verdict;
  } cases[] = {
      {"its SHA-1 alone", {"sha1", nullptr, id.sha1_hex, nullptr, nullptr}, 1},
      {"its SHA-1 in upper case", {"sha1", "", sha1_upper.c_str(), "", nullptr}, 1},
      {"another SHA-1", {"sha1", nullptr, other.c_str(), nullptr, nullptr}, 2},
      {"its CRC-32 with another SHA-1", {"both", nullptr, other.c_str(), id.crc32_text, nullptr}, 2},
      {"its CRC-32 alone", {"crc", nullptr, nullptr, id.crc32_text, nullptr}, 1},
  };
  for (const Case &c : cases) {
    char message[1024];
    // The identity is null here, so the SHA-1 has to be made on account of the row.
    EXPECT_EQ(rom_identify_bytes(b.data(), b.size(), &c.row, 1, expected.c_str(), "Game", nullptr, nullptr, message,
                                 sizeof message),
              c.verdict)
        << c.name;
  }
}

// Sets two lookups side by side: rom_match_known_dump tests one row against all the digests it
// names, while rom_find_known_dump searches a table by SHA-256 alone.
TEST(RomIdentity, KnownRowMatching) {
  RomIdentity id;
  Bytes b = {1, 2, 3};
  rom_identify_bytes(b.data(), b.size(), nullptr, 0, "", nullptr, nullptr, &id, nullptr, 0);
  KnownRomRow crc_only = {"crc", nullptr, nullptr, id.crc32_text, nullptr};
  KnownRomRow lower_crc = {"crc", "", "", "", nullptr};
  std::string lc = id.crc32_text;
  for (char &c : lc) c = (char)tolower((unsigned char)c);
  lower_crc.crc32 = lc.c_str();
  // A row that names no digest matches nothing. If skipped fields alone counted as agreement, it
  // would match any file.
  KnownRomRow none = {"none", "", nullptr, "", nullptr};
  // The SHA-256 is right but the SHA-1 is wrong, so the row as a whole is refused.
  KnownRomRow mixed = {"mixed", id.sha256_hex, "0000", nullptr, nullptr};
  EXPECT_EQ(rom_match_known_dump(&crc_only, id.sha256_hex, id.sha1_hex, id.crc32_text), 1);
  EXPECT_EQ(rom_match_known_dump(&lower_crc, id.sha256_hex, id.sha1_hex, id.crc32_text), 1);
  EXPECT_EQ(rom_match_known_dump(&none, id.sha256_hex, id.sha1_hex, id.crc32_text), 0);
  EXPECT_EQ(rom_match_known_dump(&mixed, id.sha256_hex, id.sha1_hex, id.crc32_text), 0);
  KnownRomRow rows[] = {none, mixed};
  // Finds `mixed` at index 1 although the match above refused it, because its SHA-1 isn't looked
  // at here.
  EXPECT_EQ(rom_find_known_dump(rows, 2, upper(id.sha256_hex).c_str()), 1);
  // An empty digest finds nothing, even though the row `none` has an empty SHA-256 as well.
  EXPECT_EQ(rom_find_known_dump(rows, 2, ""), -1);
  EXPECT_EQ(rom_find_known_dump(nullptr, 2, id.sha256_hex), -1);
}

TEST(RomHeader, ScoresAndDescriptions) {
  // Quotes inside the title would clash with the quotes the message puts around it, so they are
  // shown as spaces. The one before HI leaves a double space, and the last one is trimmed along
  // with the padding.
  Bytes rom = lorom("SAY \"HI\"");
  char out[320];
  ASSERT_EQ(rom_describe_header(rom.data(), rom.size(), 0, out, sizeof out), 1);
  EXPECT_STREQ(out, "Its header reads \"SAY  HI\" v1.2 (North America).");
  // The full score: 4 for the checksum pair, 2 for the title, 1 for the reset vector and 2 for a
  // map mode that suits the offset.
  EXPECT_EQ(rom_score_header(rom.data(), rom.size(), 0x7FC0), 9);
  // A 64-byte header at 0x7FC1 would end at 0x8001, one byte past the image, so the offset is
  // refused with -1 and gets no low score.
  EXPECT_EQ(rom_score_header(rom.data(), rom.size(), 0x7FC1), -1);

  Bytes unpaired = rom;
  // Breaking the complement takes away the 4 points of the pair, 9 - 4 = 5. That is too low for a
  // description: the call returns 0 and empties the buffer, while the score of 7 further down is
  // enough.
  unpaired[0x7FC0 + 28] ^= 0xFF;
  EXPECT_EQ(rom_score_header(unpaired.data(), unpaired.size(), 0x7FC0), 5);
  EXPECT_EQ(rom_describe_header(unpaired.data(), unpaired.size(), 1, out, sizeof out), 0);
  EXPECT_STREQ(out, "");

  // Equal scores at 0x7FC0 and 0xFFC0: the LoROM offset, tested first, wins.
  Bytes two(0x10000, 0);
  for (size_t o : {(size_t)0x7FC0, (size_t)0xFFC0}) {
    uint8_t *h = &two[o];
    memset(h, 'A', 21);
    h[21] = 0x75;  // neither map mode suits: 4 (pair) + 2 (title) + 1 (vector)
    h[25] = 0xFF;
    // Complement 0x1234 and checksum 0xEDCB XOR to 0xFFFF, so the pair scores. Neither is the real
    // sum of the image, which is why the description still says "checksum mismatch".
    h[28] = 0x34, h[29] = 0x12, h[30] = 0xCB, h[31] = 0xED;
    h[61] = 0x80;
  }
  // The one difference between the two headers. A description starting with B would mean that the
  // one at 0xFFC0 had been chosen.
  two[0xFFC0] = 'B';
  EXPECT_EQ(rom_score_header(two.data(), two.size(), 0x7FC0), 7);
  EXPECT_EQ(rom_score_header(two.data(), two.size(), 0xFFC0), 7);
  ASSERT_EQ(rom_describe_header(two.data(), two.size(), 1, out, sizeof out), 1);
  EXPECT_STREQ(out, "header \"AAAAAAAAAAAAAAAAAAAAA\" v1.0, checksum mismatch");
  EXPECT_EQ(rom_identify_for_launcher(two.data(), two.size(), out, sizeof out), 1);
}

TEST(RomHeader, ChecksumRepeatsTheRemainder) {
  // The largest power of two within three bytes is 2. The remainder, the single byte 10, is
  // repeated until it fills another 2 bytes, so it counts twice: 23 in all.
  Bytes b = {1, 2, 10};
  EXPECT_EQ(rom_header_checksum(b.data(), b.size()), 1 + 2 + 10 + 10);
  Bytes one = {7};
  EXPECT_EQ(rom_header_checksum(one.data(), 1), 7);
  // 1.5 MiB splits into 1 MiB and a remainder of 512 KiB. The byte set in the remainder counts
  // twice and the one in the first MiB once, giving 3.
  Bytes mib15((3 << 20) / 2, 0);
  mib15[(1 << 20) + 5] = 1;  // in the last 512 KiB: counted twice
  mib15[5] = 1;
  EXPECT_EQ(rom_header_checksum(mib15.data(), mib15.size()), 3);
}

TEST(RomIdentity, ExpectedIdentityParsesFromTheTitle) {
  static GameDescriptor d = {};
  g_host_descriptor = &d;
  uint8_t digest[32];
  uint32_t crc = 0;
  // The digits mix upper and lower case, and both must parse. Digest byte 10 comes from the
  // upper-case AA and byte 31 from the lower-case ff at the end.
  d.rom_sha256 = "00112233445566778899AABBCCDDEEFF00112233445566778899aabbccddeeff";
  d.rom_crc32 = "DEADbeef";
  ASSERT_EQ(host_parse_expected_rom_identity(digest, &crc), 1);
  EXPECT_EQ(crc, 0xDEADBEEFu);
  EXPECT_EQ(digest[0], 0x00);
  EXPECT_EQ(digest[10], 0xAA);
  EXPECT_EQ(digest[31], 0xFF);
  // Seven digits instead of eight: a CRC-32 of the wrong length is refused, not padded.
  d.rom_crc32 = "DEADbee";
  EXPECT_EQ(host_parse_expected_rom_identity(digest, &crc), 0);
  // The CRC-32 is made valid again so that the next failure can come from nothing but the non-hex
  // digits in the SHA-256.
  d.rom_crc32 = "DEADbeef";
  d.rom_sha256 = "xx112233445566778899AABBCCDDEEFF00112233445566778899aabbccddeeff";
  EXPECT_EQ(host_parse_expected_rom_identity(digest, &crc), 0);
  g_host_descriptor = nullptr;
  EXPECT_EQ(host_parse_expected_rom_identity(digest, &crc), 0);
}

// The name the identity check gives the title's own dump (its display name
// and region) is the file name start-up looks for beside the game: a player
// told which dump to bring names it so and has it found.
TEST(RomIdentity, TheTitlesOwnDumpIsNamedAsTheFileLookedFor) {
  // This is the descriptor of the title the test is built with, not a made-up one, so the test
  // checks that title's own data.
  const GameDescriptor &d = g_game_descriptor;
  ASSERT_NE(d.rom_file_name, nullptr);
  std::string looked_for = d.rom_file_name;
  // Cuts at the last dot, so a dot within the name itself is kept.
  looked_for = looked_for.substr(0, looked_for.rfind('.'));
  std::string own = std::string(d.display_name) + (d.region && d.region[0] ? std::string(" (") + d.region + ")" : "");
  EXPECT_EQ(own, looked_for);
  // Any image with another digest will do: the message names the wanted dump when the file isn't
  // that dump.
  Bytes other = lorom("ANOTHER GAME");
  KnownRomRow rows[] = {{own.c_str(), d.rom_sha256, nullptr, nullptr, nullptr}};
  char message[1536];
  rom_identify_bytes(other.data(), other.size(), rows, 1, d.rom_sha256, d.display_name, nullptr, nullptr, message,
                     sizeof message);
  EXPECT_NE(std::string(message).find("needs " + looked_for + " (SHA-256"), std::string::npos) << message;
}

}  // namespace

namespace {

// A LoROM image of `size` bytes whose header names a ROM of 1 KiB << n, its
// checksum made over the image as it is.
Bytes named_size_rom(size_t size, uint8_t n) {
  Bytes rom = lorom("HOLLOWMERE TEST", 0x5A, size);
  uint32_t x = 2463534242u;  // xorshift: no run of bytes sums like another
  for (size_t i = 0; i < size; i++) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    // Noise goes everywhere but the 64 header bytes from 0x7FC0 to 0x7FFF, so the title, map mode
    // and reset vector written by lorom survive and the header is still recognised.
    if (i < 0x7FC0 || i >= 0x8000) rom[i] = (uint8_t)x;
  }
  uint8_t *h = &rom[0x7FC0];
  h[23] = n;
  // The checksum lorom wrote no longer fits after the noise and the size byte, so it is made
  // again, with the same neutral placeholders.
  h[28] = 0xFF, h[29] = 0xFF, h[30] = 0, h[31] = 0;
  uint16_t sum = rom_header_checksum(rom.data(), rom.size());
  h[30] = (uint8_t)sum, h[31] = (uint8_t)(sum >> 8);
  h[28] = (uint8_t)~sum, h[29] = (uint8_t)(~sum >> 8);
  return rom;
}

}  // namespace

// A copy cut short is told from a whole ROM by its header: the data is
// smaller than the ROM the header names, and the checksum no longer matches.
// A whole ROM that is no power of two (96 KiB, named 128 KiB) keeps its
// checksum and is not cut short; a copier header is not counted.
TEST(RomIdentity, CutShortCopiesAreToldByTheirHeader) {
  const Bytes whole = named_size_rom(0x10000, 6);  // 64 KiB, named 64 KiB
  const Bytes odd = named_size_rom(0x18000, 7);    // 96 KiB, named 128 KiB
  Bytes headered(512, 0);
  // The 40960 bytes kept are a whole 40 KiB, so with 512 in front the size is 512 over a multiple
  // of 1024 and the copier header is recognised. The cut falls after 0x8000, which leaves the
  // ROM's own header in place.
  headered.insert(headered.end(), whole.begin(), whole.begin() + 40960);
  Bytes odd_patched = odd;
  // 0x9000 lies in the data, outside the header. The image is already smaller than the 128 KiB it
  // names, so breaking the checksum supplies the second sign and it is reported as cut short.
  odd_patched[0x9000] ^= 1;
  Bytes wild = whole;
  wild[0x7FC0 + 23] = 0x40;  // no size a cartridge has
  struct Case {
    const char *name;
    Bytes data;
    int cut;
    uint64_t held, named;
  } cases[] = {
      {"whole", whole, 0, 0, 0},
      {"cut to 40000 bytes", Bytes(whole.begin(), whole.begin() + 40000), 1, 40000, 65536},
      {"cut by one byte", Bytes(whole.begin(), whole.end() - 1), 1, 65535, 65536},
      {"cut, behind a copier header", headered, 1, 40960, 65536},
      {"96 KiB named 128 KiB", odd, 0, 0, 0},
      {"96 KiB named 128 KiB, patched", odd_patched, 1, 0x18000, 0x20000},
      {"a size byte out of range", Bytes(wild.begin(), wild.begin() + 40000), 0, 0, 0},
      {"no header", Bytes(40000, 0), 0, 0, 0},
  };
  for (const Case &c : cases) {
    // The starting values are neither 0 nor any expected size, so the cases that aren't cut show
    // that both outputs are set to 0.
    uint64_t held = 99, named = 99;
    EXPECT_EQ(rom_cut_short(c.data.data(), c.data.size(), &held, &named), c.cut) << c.name;
    EXPECT_EQ(held, c.held) << c.name;
    EXPECT_EQ(named, c.named) << c.name;
    char text[256];
    EXPECT_EQ(rom_cut_short_text(c.data.data(), c.data.size(), text, sizeof text), c.cut) << c.name;
    if (c.cut) {
      char want[160];
      // The KiB figure is the named size shifted right by 10: 65536 bytes read as 64 KiB.
      snprintf(want, sizeof want, "The file is cut short: it holds %llu bytes of the %llu (%llu KiB) its header names",
               (unsigned long long)c.held, (unsigned long long)c.named, (unsigned long long)(c.named >> 10));
      EXPECT_NE(std::string(text).find(want), std::string::npos) << c.name << ": " << text;
    } else {
      EXPECT_STREQ(text, "") << c.name;
    }
  }
  // Null data of size zero is accepted, and so are null outputs.
  EXPECT_EQ(rom_cut_short(nullptr, 0, nullptr, nullptr), 0);
}

// The dump the messages ask for: the first row with the title's SHA-256
// names it; without a name, "the original ROM"; without a digest, nothing.
TEST(RomIdentity, TheWantedDumpIsNamedWithItsDigest) {
  const std::string sha(64, 'a'), other(64, 'b');
  KnownRomRow rows[2] = {{"Other (USA)", other.c_str(), nullptr, nullptr, nullptr},
                         {"Hollowmere (ESP)", sha.c_str(), nullptr, nullptr, nullptr}};
  char out[256];
  rom_wanted_text(rows, 2, sha.c_str(), out, sizeof out);
  EXPECT_EQ(std::string(out), "Hollowmere (ESP) (SHA-256 " + sha + ")");
  // A row count of 1 hides the matching second row, so its name can't be used.
  rom_wanted_text(rows, 1, sha.c_str(), out, sizeof out);
  EXPECT_EQ(std::string(out), "the original ROM (SHA-256 " + sha + ")");
  // The buffer still holds the previous text, so the empty result shows that it is cleared when no
  // digest is given.
  rom_wanted_text(rows, 2, "", out, sizeof out);
  EXPECT_STREQ(out, "");
}
