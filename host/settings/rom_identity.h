// ROM identity: copier-header skip, digests, the accepted and known dumps,
// archive recognition, the cartridge header description and the verdict with
// its message for the user.
#pragma once
#include <cstddef>
#include <cstdint>

// A known or accepted dump; any field may be null or empty.
struct KnownRomRow {
  const char *name;    // human name, e.g. title and region
  const char *sha256;  // 64 hexadecimal digits
  const char *sha1;    // 40 hexadecimal digits
  const char *crc32;   // 8 hexadecimal digits
  const char *note;    // advice appended to the "known different dump" message
};

struct RomIdentity {
  int32_t verdict;           // 0 verified, 1 known other dump, 2 unknown, 3 archive, 4 unreadable, empty or no ROM
  const char *archive_kind;  // "ZIP", "7-Zip", "RAR" or "gzip" for verdict 3
  int32_t known_index;       // matching KnownRomRow, -1 none
  char sha256_hex[65];       // of the ROM data (after a copier header), lower case
  char sha1_hex[41];
  char crc32_text[9];        // "%08X"
};

// Largest file read for identification: a 16 MiB ROM plus a copier header.
constexpr uint64_t kRomFileLimit = (16u << 20) + 512;

// Reads the file (up to kRomFileLimit) and identifies it. A null title picks
// the short message forms. identity and message may be null.
int rom_identify_file(const char *path, const KnownRomRow *rows, int count, const char *expected_sha256,
                      const char *title, const char *hint, RomIdentity *identity, char *message,
                      size_t message_size);
int rom_identify_bytes(const uint8_t *data, size_t size, const KnownRomRow *rows, int count,
                       const char *expected_sha256, const char *title, const char *hint,
                       RomIdentity *identity, char *message, size_t message_size);

// A ROM file as an identity check read it, for the start-up to load without
// reading and hashing it again: the whole file, and the SHA-256 the check
// made of data[hashed_offset, hashed_offset + hashed_size) (after a copier
// header by the check's own rule).
struct RomCheckedFile {
  uint8_t *data;  // malloc'd (size + 1 bytes, the last 0); null when none was kept
  size_t size;
  size_t hashed_offset, hashed_size;
  uint8_t sha256[32];
};
// rom_identify_file that hands the file it read to *kept (the caller frees
// kept->data); kept->data stays null when the file was not read whole or
// there was nothing to check it against.
int rom_identify_file_kept(const char *path, const KnownRomRow *rows, int count, const char *expected_sha256,
                           const char *title, const char *hint, RomIdentity *identity, char *message,
                           size_t message_size, RomCheckedFile *kept);
// A copy cut short: the data (after a copier header) is smaller than the
// ROM its best plausible header names and no longer matches that header's
// checksum. *held and *named (either may be null) get the two sizes.
int rom_cut_short(const uint8_t *data, size_t size, uint64_t *held, uint64_t *named);
// The sentence a message says it with; 0 and empty when it is not cut short.
int rom_cut_short_text(const uint8_t *data, size_t size, char *out, size_t out_size);
// The dump the title needs as the messages name it, "NAME (SHA-256 HEX)":
// the first row with that SHA-256 gives the name, else "the original ROM".
// Empty without an expected SHA-256.
void rom_wanted_text(const KnownRomRow *rows, int count, const char *expected_sha256, char *out, size_t out_size);
// First row whose non-empty sha256 equals the text (ASCII case-insensitive), or -1.
int rom_find_known_dump(const KnownRomRow *rows, int count, const char *sha256_text);
// 1 when the row has a digest and every non-empty one equals the computed value.
int rom_match_known_dump(const KnownRomRow *row, const char *sha256_hex, const char *sha1_hex,
                         const char *crc32_text);
// Describes the best plausible header (score >= 6); 0 when there is none.
int rom_describe_header(const uint8_t *data, size_t size, int short_form, char *out, size_t out_size);
// The long description, for the launcher's ROM check.
int rom_identify_for_launcher(const uint8_t *data, size_t size, char *out, size_t out_size);
// 0..9 plausibility of a header at offset, -1 when it does not fit.
int rom_score_header(const uint8_t *data, size_t size, size_t offset);
// The SNES checksum: power-of-two part plus the remainder repeated to fill it.
uint16_t rom_header_checksum(const uint8_t *data, size_t size);
// 1 when the title's rom_sha256 is 64 and rom_crc32 8 hexadecimal digits.
int host_parse_expected_rom_identity(uint8_t digest_out[32], uint32_t *crc_out);
