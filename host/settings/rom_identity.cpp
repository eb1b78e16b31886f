// ROM identity check.
#include "host/settings/rom_identity.h"

#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/cart/rom_loader.h"
#include "core/file/file_io.h"
#include "core/hash/hashes.h"
#include "exec/title.h"
#include "host/platform/host_util.h"
#include "host/platform/text.h"

// Checks whether a file or a block of bytes is the ROM a title expects, and words the message
// shown when it is not. The file entry point reads the whole file into memory and hands it to one
// core routine, which hashes it past a 512-byte prefix, matches the digests against a table of
// known dumps and, when no row matches, looks for an archive signature or a broken cartridge
// header. The verdict is 0 accepted, 1 another known dump, 2 unknown, 3 an archive, 4 unreadable
// or not a ROM. Identity, message and digest outputs are optional. Header scoring also feeds the
// header description and the cut-short test.
static const size_t kHeaderSkip = 512;

static bool rom_text_empty(const char *s) { return !s || !*s; }

// An empty string on either side is a mismatch, even against another empty one, so two absent
// digests cannot pass as equal.
static bool rom_hex_equal(const char *a, const char *b) {
  return !rom_text_empty(a) && !rom_text_empty(b) && text_iequal(a, b);
}

// The buffer must hold 2 * n + 1 characters: 65 for a SHA-256, 41 for a SHA-1.
static void rom_to_hex(const uint8_t *bytes, size_t n, char *out) {
  static const char kHex[] = "0123456789abcdef";
  for (size_t i = 0; i < n; i++) {
    out[2 * i] = kHex[bytes[i] >> 4];
    out[2 * i + 1] = kHex[bytes[i] & 15];
  }
  out[2 * n] = 0;
}

static void rom_clear(RomIdentity *identity, char *message, size_t message_size) {
  if (identity) {
    memset(identity, 0, sizeof *identity);
    // Index 0 is a real row, so the zeroed struct needs -1 to say that no row matched.
    identity->known_index = -1;
  }
  if (message && message_size) message[0] = 0;
}

static int rom_finish(RomIdentity *identity, int verdict) {
  if (identity) identity->verdict = verdict;
  return verdict;
}

int rom_find_known_dump(const KnownRomRow *rows, int count, const char *sha256_text) {
  if (!rows || rom_text_empty(sha256_text)) return -1;
  for (int i = 0; i < count; i++)
    if (rom_hex_equal(rows[i].sha256, sha256_text)) return i;
  return -1;
}

// A row matches when every digest it names agrees; blank fields are skipped. A row holding only a
// CRC-32 matches on that alone, while one with the right CRC-32 and a different SHA-1 does not. A
// row that names no digest never matches.
int rom_match_known_dump(const KnownRomRow *row, const char *sha256_hex, const char *sha1_hex,
                         const char *crc32_text) {
  if (!row) return 0;
  const char *fields[3] = {row->sha256, row->sha1, row->crc32};
  const char *computed[3] = {sha256_hex, sha1_hex, crc32_text};
  int present = 0;
  for (int i = 0; i < 3; i++) {
    if (rom_text_empty(fields[i])) continue;
    present++;
    if (!rom_hex_equal(fields[i], computed[i])) return 0;
  }
  return present > 0;
}

uint16_t rom_header_checksum(const uint8_t *data, size_t size) {
  // p becomes the largest power of two not above size. For 3 MiB it is 2 MiB, and the remaining 1
  // MiB is counted twice below, as if the ROM filled 4 MiB. An exact power of two is summed once,
  // and size 0 gives 0.
  size_t p = 1;
  while (p * 2 <= size) p *= 2;
  uint32_t sum = 0;
  size_t first = size < p ? size : p;
  for (size_t i = 0; i < first; i++) sum += data[i];
  if (size > p) {
    size_t rest = size - p;
    for (size_t i = 0; i < p; i++) sum += data[p + i % rest];
  }
  return (uint16_t)sum;
}

static uint16_t rom_le16(const uint8_t *p) { return (uint16_t)(p[0] | p[1] << 8); }

// Scores how much the 64 bytes at offset look like a SNES header, from 0 to 9, or -1 when they do
// not fit in the data. Testing size < 64 first keeps size - 64 from wrapping round.
int rom_score_header(const uint8_t *data, size_t size, size_t offset) {
  if (!data || size < 64 || offset > size - 64) return -1;
  const uint8_t *h = data + offset;
  // Checksum and complement are bitwise opposites in a valid header, for example 0x1234 and
  // 0xEDCB, so their XOR is 0xFFFF. This is the strongest evidence and is worth 4 points by
  // itself.
  bool pair = (rom_le16(h + 28) ^ rom_le16(h + 30)) == 0xFFFF;
  int score = pair ? 4 : 0;
  uint8_t m = h[21];
  // The mask leaves bit 4 out, so 0x21 and 0x31 are treated alike. The low digit then has to suit
  // the place: 1 or 5 at offsets ending in FFC0, and 0, 2 or 3 at the others.
  if ((m & 0xE0) == 0x20) {
    uint8_t low = m & 0x0F;
    bool hi = (offset & 0xFFFF) == 0xFFC0;
    bool suits = hi ? (low == 1 || low == 5) : (low == 0 || low == 2 || low == 3);
    if (suits) score = pair ? 6 : 2;
  }
  int printable = 0;
  // Counts ASCII and the single-byte katakana range as title characters; the threshold of 19 out
  // of 21 tolerates two odd bytes.
  for (int i = 0; i < 21; i++)
    if ((h[i] >= 0x20 && h[i] <= 0x7E) || (h[i] >= 0xA0 && h[i] <= 0xDF)) printable++;
  if (printable >= 19) score += 2;
  // The reset vector points into bank 0, where cartridge ROM appears from 0x8000 up, so a lower
  // address speaks against a header here.
  if (rom_le16(h + 60) >= 0x8000) score += 1;
  return score;
}

// The header of the four places a ROM's header may stand that scores best,
// when it scores as a header at all; null otherwise.
static const uint8_t *rom_best_header(const uint8_t *data, size_t size) {
  static const size_t kOffsets[4] = {0x7FC0, 0xFFC0, 0x40FFC0, 0x407FC0};
  int best = -1;
  size_t best_offset = 0;
  for (size_t o : kOffsets) {
    int s = rom_score_header(data, size, o);
    // Only a strictly higher score replaces the best one, so on a tie the earlier offset in the
    // table wins.
    if (s > best) best = s, best_offset = o;
  }
  // Without the checksum pair a place reaches at most 2 + 2 + 1 = 5, so 6 can only be met with a
  // valid pair plus a suitable map mode or a readable title.
  return best < 6 ? nullptr : data + best_offset;
}

// The return value says whether a header was found, even when there is no buffer to write to.
// Offsets count from data, so a 512-byte prefix has to be skipped beforehand for the header to be
// found.
int rom_describe_header(const uint8_t *data, size_t size, int short_form, char *out, size_t out_size) {
  if (out && out_size) out[0] = 0;
  const uint8_t *h = rom_best_header(data, size);
  if (!h) return 0;
  char title[22];
  // Bytes outside ASCII become spaces, and so do double quotes, because the title is printed
  // between quotes. Trailing padding is then trimmed.
  for (int i = 0; i < 21; i++) title[i] = (h[i] < 0x20 || h[i] > 0x7E || h[i] == '"') ? ' ' : (char)h[i];
  int n = 21;
  while (n > 0 && title[n - 1] == ' ') n--;
  title[n] = 0;
  static const char *const kRegions[18] = {
      "Japan", "North America", "Europe",    "Sweden",     "Finland",     "Denmark",
      "France", "Netherlands",  "Spain",     "Germany",    "Italy",       "China",
      "Indonesia", "South Korea", "International", "Canada", "Brazil",      "Australia"};
  const char *region = h[25] < 18 ? kRegions[h[25]] : nullptr;
  uint16_t complement = rom_le16(h + 28), checksum = rom_le16(h + 30);
  // The header is good only if its stored sum also equals the one computed over all the data; a
  // patched ROM can keep a consistent pair and still fail here.
  bool good = (checksum ^ complement) == 0xFFFF && checksum == rom_header_checksum(data, size);
  if (!out || !out_size) return 1;
  if (short_form) {
    text_appendf(out, out_size, "header \"%s\" v1.%u", title, h[27]);
    if (region) text_appendf(out, out_size, ", %s", region);
    if (!good) text_appendf(out, out_size, ", checksum mismatch");
  } else {
    text_appendf(out, out_size, "Its header reads \"%s\" v1.%u", title, h[27]);
    if (region) text_appendf(out, out_size, " (%s)", region);
    text_appendf(out, out_size, "%s",
                 good ? "." : ", but its checksum no longer matches, so it has been patched or is a bad dump.");
  }
  return 1;
}

int rom_identify_for_launcher(const uint8_t *data, size_t size, char *out, size_t out_size) {
  return rom_describe_header(data, size, 0, out, out_size);
}

int rom_cut_short(const uint8_t *data, size_t size, uint64_t *held, uint64_t *named) {
  if (held) *held = 0;
  if (named) *named = 0;
  if (!data) return 0;
  // ROM sizes are whole KiB, so a remainder of 512 marks a prefix in front of the ROM. A file of
  // 524800 bytes leaves 524288 to examine, and the sizes reported are without the prefix.
  if (size % 1024 == kHeaderSkip) data += kHeaderSkip, size -= kHeaderSkip;
  const uint8_t *h = rom_best_header(data, size);
  if (!h) return 0;
  // The ROM-size byte: 1 KiB << n, for 32 KiB up to 16 MiB.
  unsigned n = h[23];
  // The bounds also keep the shift below in range, since this byte comes straight from the file.
  if (n < 5 || n > 14) return 0;
  // For n = 11 this is 2 MiB. A 1.5 MiB ROM naming 11 is smaller than that, yet counts as whole as
  // long as its checksum fits.
  uint64_t want = 1024ull << n;
  // A ROM of 12 Mbit, say, names the next power of two and keeps its
  // checksum; a copy cut short has lost the bytes the checksum counts.
  if ((uint64_t)size >= want || rom_le16(h + 30) == rom_header_checksum(data, size)) return 0;
  if (held) *held = size;
  if (named) *named = want;
  return 1;
}

int rom_cut_short_text(const uint8_t *data, size_t size, char *out, size_t out_size) {
  if (out && out_size) out[0] = 0;
  uint64_t held = 0, named = 0;
  if (!rom_cut_short(data, size, &held, &named)) return 0;
  if (out && out_size)
    snprintf(out, out_size,
             "The file is cut short: it holds %llu bytes of the %llu (%llu KiB) its header names, an incomplete "
             "copy.",
             (unsigned long long)held, (unsigned long long)named, (unsigned long long)(named >> 10));
  return 1;
}

void rom_wanted_text(const KnownRomRow *rows, int count, const char *expected_sha256, char *out, size_t out_size) {
  if (!out || !out_size) return;
  out[0] = 0;
  if (rom_text_empty(expected_sha256)) return;
  int row = rom_find_known_dump(rows, count, expected_sha256);
  // A missing table or an unlisted digest gives row -1, which is tested before rows is indexed.
  const char *name = row >= 0 && !rom_text_empty(rows[row].name) ? rows[row].name : "the original ROM";
  snprintf(out, out_size, "%s (SHA-256 %s)", name, expected_sha256);
}

static const char *rom_archive_kind(const uint8_t *d, size_t size) {
  if (size > 3 && d[0] == 0x50 && d[1] == 0x4B &&
      ((d[2] == 3 && d[3] == 4) || (d[2] == 5 && d[3] == 6) || (d[2] == 7 && d[3] == 8)))
    return "ZIP";
  if (size >= 6) {
    static const uint8_t k7z[6] = {0x37, 0x7A, 0xBC, 0xAF, 0x27, 0x1C};
    static const uint8_t kRar[6] = {'R', 'a', 'r', '!', 0x1A, 0x07};
    if (memcmp(d, k7z, 6) == 0) return "7-Zip";
    if (memcmp(d, kRar, 6) == 0) return "RAR";
  }
  if (size >= 2 && d[0] == 0x1F && d[1] == 0x8B) return "gzip";
  return nullptr;
}

// rom_identify_bytes, also giving the SHA-256 it made and the range it
// covers to *digest (when not null and the data was hashed).
static int rom_identify_digested(const uint8_t *data, size_t size, const KnownRomRow *rows, int count,
                                 const char *expected_sha256, const char *title, const char *hint,
                                 RomIdentity *identity, char *message, size_t message_size,
                                 RomCheckedFile *digest) {
  // Clearing comes first so that each return below leaves defined outputs, and because the later
  // text_appendf calls add to whatever the message already holds.
  rom_clear(identity, message, message_size);
  bool has_msg = message && message_size;
  if (!data || size == 0) {
    if (has_msg)
      snprintf(message, message_size, "%s", title ? "This file is empty." : "Cannot read this file (it is empty).");
    return rom_finish(identity, 4);
  }
  const uint8_t *rom = data;
  size_t rom_size = size;
  // From here rom and rom_size are what gets hashed, while data and size keep the whole file for
  // the archive and loader checks.
  if (size % 1024 == kHeaderSkip) rom += kHeaderSkip, rom_size -= kHeaderSkip;

  uint8_t d256[32], d1[20];
  sha256(rom, rom_size, d256);
  // Filled before the early return below, so the caller gets the digest for an accepted ROM as
  // well.
  if (digest) {
    digest->hashed_offset = (size_t)(rom - data);
    digest->hashed_size = rom_size;
    memcpy(digest->sha256, d256, sizeof d256);
  }
  char sha256_hex[65], sha1_hex[41] = "", crc_text[9];
  rom_to_hex(d256, 32, sha256_hex);
  // The title's own dump (or nothing to match) is verified whichever rows
  // match too: without an identity to fill, the other digests are not made.
  bool verified = rom_text_empty(expected_sha256) || text_iequal(expected_sha256, sha256_hex);
  if (verified && !identity) return rom_finish(identity, 0);
  // The SHA-1 (a third of start-up's hashing) only for a caller that reads
  // the identity or a row that names one: a row without it is matched by
  // its other digests.
  bool want_sha1 = identity != nullptr;
  // When this finds no SHA-1 in the rows, sha1_hex stays empty, which is harmless because no row
  // then compares against it.
  for (int i = 0; rows && i < count && !want_sha1; i++) want_sha1 = !rom_text_empty(rows[i].sha1);
  if (want_sha1) {
    sha1(rom, rom_size, d1);
    rom_to_hex(d1, 20, sha1_hex);
  }
  snprintf(crc_text, sizeof crc_text, "%08X", crc32(rom, rom_size));
  if (identity) {
    memcpy(identity->sha256_hex, sha256_hex, sizeof sha256_hex);
    memcpy(identity->sha1_hex, sha1_hex, sizeof sha1_hex);
    memcpy(identity->crc32_text, crc_text, sizeof crc_text);
  }

  int known = -1;
  if (rows)
    for (int i = 0; i < count; i++) {
      if (!rom_match_known_dump(&rows[i], sha256_hex, sha1_hex, crc_text)) continue;
      // The title's own dump outranks rows that match by a weaker digest.
      if (known < 0 || rom_hex_equal(rows[i].sha256, expected_sha256)) known = i;
    }
  // Stored before the verdict, so an accepted ROM also reports its row, or -1 if the table does
  // not list it.
  if (identity) identity->known_index = known;

  if (verified) return rom_finish(identity, 0);

  if (known < 0) {
    // Looks at the start of the whole file: an archive whose length happens to leave a remainder
    // of 512 would have lost its signature in rom.
    if (const char *kind = rom_archive_kind(data, size)) {
      if (identity) identity->archive_kind = kind;
      if (has_msg) {
        if (title)
          snprintf(message, message_size,
                   "This is a %s archive, not a ROM. Extract it first, then select the .sfc or .smc file that was inside.",
                   kind);
        else
          snprintf(message, message_size, "This is a %s archive: extract the ROM from it first.", kind);
      }
      return rom_finish(identity, 3);
    }
    // The loader's own rule; a file too short for it is refused by its size.
    char fault[320];
    // A shorter file skips this test and ends as an unknown dump, verdict 2.
    if (size >= 32768 && !snes_rom_has_header(data, size, fault, sizeof fault)) {
      // The loader's fault either says what the file is not ("not a Super
      // Nintendo ROM ...", which ends "This file is") or is a sentence of
      // its own ("its header stands at ...").
      if (!has_msg) return rom_finish(identity, 4);
      if (!title) snprintf(message, message_size, "Cannot play this file: %s.", fault);
      else if (strncmp(fault, "not ", 4) == 0) snprintf(message, message_size, "This file is %s.", fault);
      else snprintf(message, message_size, "%c%s.", toupper((unsigned char)fault[0]), fault + 1);
      return rom_finish(identity, 4);
    }
  }
  // Without a message buffer the verdict is already settled, and the rest only composes text.
  if (!has_msg) return rom_finish(identity, known < 0 ? 2 : 1);

  char wanted[256];
  rom_wanted_text(rows, count, expected_sha256, wanted, sizeof wanted);

  if (known < 0) {
    char desc[320];
    // A null title selects the terse wording throughout, so the header description is asked for in
    // its short form to fit inside parentheses.
    int has_desc = rom_describe_header(rom, rom_size, title == nullptr, desc, sizeof desc);
    if (!title) {
      text_appendf(message, message_size, "Not a known dump");
      if (has_desc) text_appendf(message, message_size, " (%s)", desc);
      text_appendf(message, message_size, ". Select %s.", wanted);
      return rom_finish(identity, 2);
    }
    if (has_desc) text_appendf(message, message_size, "%s ", desc);
    text_appendf(message, message_size,
                 "This file does not match any known dump (its SHA-256 is %s). It may be another revision or "
                 "region, a hack, a translation or a bad dump. %s needs %s.",
                 sha256_hex, title, wanted);
    if (!rom_text_empty(hint)) text_appendf(message, message_size, " %s", hint);
    return rom_finish(identity, 2);
  }

  // The SHA-256 has already failed to equal the expected one, so this row describes some other
  // dump.
  const KnownRomRow &row = rows[known];
  const char *name = rom_text_empty(row.name) ? "a different ROM" : row.name;
  if (!title) {
    text_appendf(message, message_size, "Wrong ROM: this is %s. Select %s.", name, wanted);
    return rom_finish(identity, 1);
  }
  text_appendf(message, message_size, "This is %s. %s needs %s.", name, title, wanted);
  if (!rom_text_empty(row.note)) text_appendf(message, message_size, " %s", row.note);
  if (!rom_text_empty(hint)) text_appendf(message, message_size, " %s", hint);
  return rom_finish(identity, 1);
}

int rom_identify_bytes(const uint8_t *data, size_t size, const KnownRomRow *rows, int count,
                       const char *expected_sha256, const char *title, const char *hint,
                       RomIdentity *identity, char *message, size_t message_size) {
  return rom_identify_digested(data, size, rows, count, expected_sha256, title, hint, identity, message,
                               message_size, nullptr);
}

int rom_identify_file(const char *path, const KnownRomRow *rows, int count, const char *expected_sha256,
                      const char *title, const char *hint, RomIdentity *identity, char *message,
                      size_t message_size) {
  return rom_identify_file_kept(path, rows, count, expected_sha256, title, hint, identity, message, message_size,
                                nullptr);
}

// When kept is given and a non-empty file was read, kept->data receives the malloc'd contents, and
// the caller has to free them. This happens for refusals too, so the verdict must still be
// checked. In other cases kept stays zeroed.
int rom_identify_file_kept(const char *path, const KnownRomRow *rows, int count, const char *expected_sha256,
                           const char *title, const char *hint, RomIdentity *identity, char *message,
                           size_t message_size, RomCheckedFile *kept) {
  if (kept) memset(kept, 0, sizeof *kept);
  // With no expected digest any file is accepted without being opened, so kept stays empty here.
  if (rom_text_empty(expected_sha256)) {
    rom_clear(identity, message, message_size);
    return rom_finish(identity, 0);
  }
  const char *unreadable = title ? "This file could not be read. It may have been moved or deleted."
                                 : "Cannot read this file.";
  // Opened only when it is a regular file: a FIFO there would hold the
  // check (and the window or start-up asking) until something writes to it.
  FILE *f = path && *path ? file_fopen_regular(path, nullptr) : nullptr;
  struct stat st;
  // Stays -1 if the seek to the end fails, and ftell also returns -1 on error, so one test below
  // covers both.
  long size = -1;
  bool regular = f && fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode);
  if (regular && fseek(f, 0, SEEK_END) == 0) size = ftell(f);
  if (!f || !regular || size < 0 || fseek(f, 0, SEEK_SET) != 0) {
    if (f) fclose(f);
    rom_clear(identity, message, message_size);
    if (message && message_size) snprintf(message, message_size, "%s", unreadable);
    return rom_finish(identity, 4);
  }
  // No SNES cartridge comes near this size; a larger file is something else
  // picked by mistake and is not read into memory at all.
  if ((uint64_t)size > kRomFileLimit) {
    fclose(f);
    rom_clear(identity, message, message_size);
    if (message && message_size) {
      if (title)
        snprintf(message, message_size,
                 "This file is too large to be a SNES ROM (%ld bytes; at most %llu). Select the .sfc or .smc file.",
                 size, (unsigned long long)kRomFileLimit);
      else
        snprintf(message, message_size, "Cannot read this file (too large for a ROM).");
    }
    return rom_finish(identity, 4);
  }
  // The extra byte makes room for the terminating zero and keeps the request above zero for an
  // empty file, where malloc(0) might return null and look like a failure.
  uint8_t *data = (uint8_t *)malloc((size_t)size + 1);
  bool ok = data && (size == 0 || fread(data, 1, (size_t)size, f) == (size_t)size);
  fclose(f);
  if (!ok) {
    free(data);
    rom_clear(identity, message, message_size);
    if (message && message_size) snprintf(message, message_size, "%s", unreadable);
    return rom_finish(identity, 4);
  }
  data[size] = 0;
  RomCheckedFile checked = {};
  int verdict = rom_identify_digested(data, (size_t)size, rows, count, expected_sha256, title, hint, identity,
                                      message, message_size, &checked);
  // An empty file is refused before any hashing: nothing to hand over.
  if (kept && size > 0) {
    *kept = checked;
    kept->data = data;
    kept->size = (size_t)size;
  } else {
    free(data);
  }
  return verdict;
}

// Wants exactly the given number of digits and writes half as many bytes. Even positions assign
// the high half and odd ones add the low half, so "A5" gives 0xA0 and then 0xA5. On failure out
// may be partly written.
static bool rom_parse_hex(const char *text, size_t digits, uint8_t *out) {
  if (!text || strlen(text) != digits) return false;
  for (size_t i = 0; i < digits; i++) {
    char c = text[i];
    int v = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (v < 0) return false;
    if (i % 2 == 0)
      out[i / 2] = (uint8_t)(v << 4);
    else
      out[i / 2] |= (uint8_t)v;
  }
  return true;
}

int host_parse_expected_rom_identity(uint8_t digest_out[32], uint32_t *crc_out) {
  const GameDescriptor *d = g_host_descriptor;
  if (!d) return 0;
  // Parsed into locals first, so a malformed digest or CRC leaves the caller's outputs untouched.
  uint8_t digest[32], crc[4];
  if (!rom_parse_hex(d->rom_sha256, 64, digest) || !rom_parse_hex(d->rom_crc32, 8, crc)) return 0;
  if (digest_out) memcpy(digest_out, digest, 32);
  // The first two digits are the highest byte: "12345678" becomes 0x12345678. The casts keep the
  // shift by 24 out of signed int.
  if (crc_out) *crc_out = (uint32_t)crc[0] << 24 | (uint32_t)crc[1] << 16 | (uint32_t)crc[2] << 8 | crc[3];
  return 1;
}
