// Media identity. Divergences from the plain rules:
// - file sizes are 64-bit, and each console has a size cap: a larger file is
//   not read and gets verdict 6 with its own message (never "empty");
// - a path longer than rom_path is refused with a message, never cut;
// - an SBI file that the SBI service pairs with another SBI file is refused,
//   so the look-up cannot recurse.
#include "launcher/model/cvn_media.h"

#include <sys/stat.h>

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "core/hash/hashes.h"
#include "launcher/model/cvn_files.h"
#include "launcher/model/cvn_state.h"

namespace {

// Appends formatted text after what `buf` already holds, so a caller must first make it a valid
// string, as with `out[0] = 0`. Text that does not fit is cut by vsnprintf and still terminated,
// which lets several calls build one message without checking the room left.
void appendf(char *buf, size_t size, const char *fmt, ...) {
  size_t len = strnlen(buf, size);
  // Covers both a full buffer and one with no terminator: with size 8, a 7-character string gives
  // 7 + 1 >= 8 and nothing more is written.
  if (len + 1 >= size) return;
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(buf + len, size - len, fmt, ap);
  va_end(ap);
}

// Falls back to "ROM" for a null or empty noun, so the messages built from it never have a gap.
const char *noun(const CvnState *s) { return s->media_noun && s->media_noun[0] ? s->media_noun : "ROM"; }

bool disc_based(const CvnState *s) { return s->system && s->system->disc_based; }

bool ends_with_sbi(const char *p) {
  size_t n = strlen(p);
  return n >= 4 && strcasecmp(p + n - 4, ".sbi") == 0;
}

// Accepts both separators, so "C:\games/a.bin" gives "a.bin"; a path that ends in a separator
// gives an empty name.
const char *base_name(const char *p) {
  const char *b = p;
  for (const char *c = p; *c; c++)
    if (*c == '/' || *c == '\\') b = c + 1;
  return b;
}

// `out` needs 2 * n + 1 characters: 65 for a 32-byte digest, 41 for a 20-byte one.
void hex_lower(const uint8_t *d, size_t n, char *out) {
  static const char k[] = "0123456789abcdef";
  for (size_t i = 0; i < n; i++) {
    out[2 * i] = k[d[i] >> 4];
    out[2 * i + 1] = k[d[i] & 15];
  }
  out[2 * n] = 0;
}

bool text_equal_nocase(const char *a, const char *b) { return strcasecmp(a, b) == 0; }

const char *const k_default_disc_serial = "SLUS-00000";

}  // namespace

uint32_t cvn_crc32(const void *bytes, size_t length) { return crc32(bytes, length); }
void cvn_sha256(const void *bytes, size_t length, uint8_t out[32]) { sha256(bytes, length, out); }
void cvn_sha1(const void *bytes, size_t length, uint8_t out[20]) { sha1(bytes, length, out); }
void cvn_digest20_hex(const uint8_t digest[20], char out[41]) { hex_lower(digest, 20, out); }

// Upper limit in bytes for a file of the given console; a null or unlisted id gets 64 MB. The
// shifts are done in unsigned int before widening to 64 bits, so with a 32-bit int an entry of
// 4096u << 20 would wrap to 0.
uint64_t cvn_media_size_cap(const char *id) {
  struct Cap {
    const char *id;
    uint64_t bytes;
  };
  // Above the largest cartridge of each console, with room for headers.
  static const Cap caps[] = {
      {"snes", 16u << 20}, {"nes", 8u << 20},     {"gb", 16u << 20},         {"gbc", 16u << 20},
      {"gba", 64u << 20},  {"genesis", 16u << 20}, {"n64", 128u << 20},       {"nds", 1024u << 20},
  };
  if (id)
    for (const Cap &c : caps)
      if (strcmp(c.id, id) == 0) return c.bytes;
  return 64u << 20;
}

// Reads a whole file into a malloc'd buffer that the caller frees. `*out` and `*length` are
// written only for CVN_READ_OK, so a caller that may free after a failure must start with a null
// pointer.
CvnReadResult cvn_read_file_capped(const char *path, uint8_t **out, size_t *length, uint64_t cap) {
  if (!path || !out || !length) return CVN_READ_FAILED;
  FILE *f = fopen(path, "rb");
  if (!f) return CVN_READ_OPEN_FAILED;
  struct stat st;
  // The size is taken from the open handle, not from the path, so it belongs to the same file that
  // is read below even if the path is replaced meanwhile.
  if (fstat(fileno(f), &st) != 0 || st.st_size < 0) {
    fclose(f);
    return CVN_READ_FAILED;
  }
  uint64_t size = (uint64_t)st.st_size;
  // Checked before the allocation, so an oversized file costs neither memory nor reading time.
  if (size > cap || size > SIZE_MAX - 1) {
    fclose(f);
    return CVN_READ_TOO_LARGE;
  }
  // An empty file still gets a one-byte buffer: malloc(0) may return null, which would be taken
  // for a failed allocation.
  uint8_t *buf = (uint8_t *)malloc(size ? (size_t)size : 1);
  if (!buf) {
    fclose(f);
    return CVN_READ_FAILED;
  }
  size_t got = size ? fread(buf, 1, (size_t)size, f) : 0;
  // A file that shrank after fstat gives fewer bytes than `size` and counts as failed, so a
  // partial image is not passed on.
  bool bad = got != size || ferror(f);
  fclose(f);
  if (bad) {
    free(buf);
    return CVN_READ_FAILED;
  }
  *out = buf;
  *length = (size_t)size;
  return CVN_READ_OK;
}

// Uses the 64 MB default cap because no console is known here. Open failure, read failure and
// excess size all become false; callers that must tell them apart use cvn_read_file_capped.
bool cvn_read_file(const char *path, uint8_t **out, size_t *length) {
  return cvn_read_file_capped(path, out, length, cvn_media_size_cap(nullptr)) == CVN_READ_OK;
}

// Each hash the row fills in must agree, and a blank one is skipped. A row with SHA-1 and CRC32
// therefore needs both to match, and a CRC32 match alone returns 0. A row with no hash at all
// matches nothing, since `given` stays 0.
int cvn_match_known_dump(const CvnKnownDump *row, const char *sha256_hex, const char *sha1_hex,
                         const char *crc32_hex) {
  if (!row) return 0;
  int given = 0;
  struct Pair {
    const char *want, *have;
  } pairs[] = {{row->sha256_hex, sha256_hex}, {row->sha1_hex, sha1_hex}, {row->crc32_hex, crc32_hex}};
  for (const Pair &p : pairs) {
    if (!p.want || !p.want[0]) continue;
    given++;
    // Case is ignored because the computed CRC32 is printed in upper case and the SHA digests in
    // lower case, while table rows may use either.
    if (!p.have || !text_equal_nocase(p.want, p.have)) return 0;
  }
  return given > 0;
}

// Builds the phrase that follows "needs" in the messages: the supported dumps joined by " or ",
// each with its first available hash in the order SHA-256, SHA-1, CRC32. Only when no dump is
// supported does it name an expected hash, and then just the first of the list. With neither, the
// text stays empty.
void cvn_required_rom_text(const CvnState *s, char *out, size_t size) {
  if (!out || size == 0) return;
  out[0] = 0;
  if (!s) return;
  int shown = 0;
  for (int i = 0; s->known_dumps && i < s->known_dump_count; i++) {
    const CvnKnownDump &r = s->known_dumps[i];
    if (!r.supported) continue;
    appendf(out, size, "%s%s", shown ? " or " : "", r.name && r.name[0] ? r.name : "the supported ROM");
    if (r.sha256_hex && r.sha256_hex[0]) appendf(out, size, " (SHA-256 %s)", r.sha256_hex);
    else if (r.sha1_hex && r.sha1_hex[0]) appendf(out, size, " (SHA-1 %s)", r.sha1_hex);
    else if (r.crc32_hex && r.crc32_hex[0]) appendf(out, size, " (CRC32 %s)", r.crc32_hex);
    shown++;
  }
  if (shown) return;
  if (cvn_list_present(s->expected_sha256, s->expected_sha256_count)) {
    char hex[65];
    hex_lower(s->expected_sha256[0], 32, hex);
    appendf(out, size, "the ROM it was built from (SHA-256 %s)", hex);
  } else if (cvn_list_present(s->expected_sha1, s->expected_sha1_count) && s->expected_sha1[0]) {
    appendf(out, size, "the ROM it was built from (SHA-1 %s)", s->expected_sha1[0]);
  } else if (s->has_expected_crc32) {
    appendf(out, size, "the ROM it was built from (CRC32 %08X)", s->expected_crc32);
  }
}

// Hashes the image, compares it with the expected hashes and the known-dump table, and sets the
// verdict: 1 accepted, 2 nothing to check against, 3 a known but unsupported dump, 4 unknown, 5 an
// archive. The tests run in a fixed order and the first that decides returns, so moving one
// changes which verdict wins.
void cvn_identify_rom(CvnState *s, const uint8_t *bytes, size_t n) {
  if (!s || (!bytes && n)) return;
  size_t skip = 0;
  // Hashes cover the image without its header, so headered and bare copies of one dump match the
  // same row. A file of 524800 bytes is 512 * 1024 + 512, so 512 bytes are skipped and 524288 are
  // hashed. The NES test comes first, so a file with that magic loses 16 bytes whatever its
  // length.
  if (n > 16 && memcmp(bytes, "NES\x1A", 4) == 0) skip = 16;
  else if (n % 1024 == 512) skip = 512;
  const uint8_t *body = bytes + skip;
  size_t body_n = n - skip;

  uint32_t crc = crc32(body, body_n);
  uint8_t d256[32], d1[20];
  sha256(body, body_n, d256);
  sha1(body, body_n, d1);
  snprintf(s->rom_crc32_hex, sizeof s->rom_crc32_hex, "%08X", crc);
  hex_lower(d256, 32, s->rom_sha256_hex);
  hex_lower(d1, 20, s->rom_sha1_hex);

  // A match needs an expected value to exist; otherwise a CRC that happens to equal an unset field
  // would count, and it also feeds the MSU-1 offer in cvn_select_media.
  s->rom_crc32_matched = s->has_expected_crc32 && crc == s->expected_crc32;
  s->rom_sha256_matched = 0;
  bool has_256 = cvn_list_present(s->expected_sha256, s->expected_sha256_count);
  for (int64_t i = 0; has_256 && i < s->expected_sha256_count; i++)
    if (memcmp(s->expected_sha256[i], d256, 32) == 0) s->rom_sha256_matched = 1;
  s->rom_sha1_matched = 0;
  bool has_1 = cvn_list_present(s->expected_sha1, s->expected_sha1_count);
  for (int64_t i = 0; has_1 && i < s->expected_sha1_count; i++)
    if (s->expected_sha1[i] && text_equal_nocase(s->expected_sha1[i], s->rom_sha1_hex)) s->rom_sha1_matched = 1;

  const CvnKnownDump *taken = nullptr;
  for (int i = 0; s->known_dumps && i < s->known_dump_count; i++) {
    const CvnKnownDump *r = &s->known_dumps[i];
    if (!cvn_match_known_dump(r, s->rom_sha256_hex, s->rom_sha1_hex, s->rom_crc32_hex)) continue;
    // The first matching row is kept, except that a supported row replaces an unsupported one.
    // Duplicates in the table therefore cannot turn a supported dump into a wrong one because of
    // their order.
    if (!taken || (r->supported && !taken->supported)) taken = r;
  }
  s->rom_identified_as[0] = 0;
  if (taken) cvn_copy_text(s->rom_identified_as, sizeof s->rom_identified_as, taken->name);

  // Each kind of hash that is expected must match, and kinds that are not given are ignored. With
  // a CRC32 and a SHA-1 expected, a match of the CRC32 alone falls through to the checks below.
  bool any_expect = s->has_expected_crc32 || has_256 || has_1;
  if (any_expect && (!s->has_expected_crc32 || s->rom_crc32_matched) && (!has_256 || s->rom_sha256_matched) &&
      (!has_1 || s->rom_sha1_matched)) {
    s->rom_verdict = 1;
    return;
  }
  const char *N = noun(s);
  // Looks at `bytes`, not `body`, because an archive whose length leaves 512 modulo 1024 has had
  // its signature skipped in `body`. A file already found in the dump table is not tested.
  if (!taken) {
    const char *kind = nullptr;
    if (n >= 4 && bytes[0] == 0x50 && bytes[1] == 0x4B &&
        ((bytes[2] == 3 && bytes[3] == 4) || (bytes[2] == 5 && bytes[3] == 6) || (bytes[2] == 7 && bytes[3] == 8)))
      kind = "ZIP";
    else if (n >= 6 && memcmp(bytes, "\x37\x7A\xBC\xAF\x27\x1C", 6) == 0)
      kind = "7-Zip";
    else if (n >= 6 && memcmp(bytes, "Rar!\x1A\x07", 6) == 0)
      kind = "RAR";
    else if (n >= 2 && bytes[0] == 0x1F && bytes[1] == 0x8B)
      kind = "gzip";
    if (kind) {
      s->rom_verdict = 5;
      snprintf(s->rom_message, sizeof s->rom_message,
               "This is a %s archive, not a %s. Extract it first, then select the %s file that was inside.", kind, N,
               N);
      return;
    }
  }
  // A supported row is enough for verdict 1 even when the expected hashes above did not match.
  if (taken && taken->supported) {
    s->rom_verdict = 1;
    return;
  }
  // With no expected hash and no supported row there is nothing to demand of the file, so it is
  // reported as unverified instead of wrong. This also applies when an unsupported row matched;
  // its name stays in rom_identified_as.
  if (!any_expect) {
    bool any_supported = false;
    for (int i = 0; s->known_dumps && i < s->known_dump_count; i++)
      if (s->known_dumps[i].supported) any_supported = true;
    if (!any_supported) {
      s->rom_verdict = 2;
      return;
    }
  }
  char R[640];
  cvn_required_rom_text(s, R, sizeof R);
  const char *G = s->title && s->title[0] ? s->title : "This game";
  // appendf adds to existing text, so the message must be emptied before the first call.
  s->rom_message[0] = 0;
  if (taken) {
    s->rom_verdict = 3;
    appendf(s->rom_message, sizeof s->rom_message, "This is %s. %s needs %s.",
            taken->name && taken->name[0] ? taken->name : "a different ROM", G, R);
    if (taken->note && taken->note[0]) appendf(s->rom_message, sizeof s->rom_message, " %s", taken->note);
  } else {
    s->rom_verdict = 4;
    char described[256] = "";
    // The optional callback gets the image without its header. Its text is used only if it returns
    // true and leaves something in the buffer; otherwise the general explanation is shown.
    if (s->describe_file &&
        s->describe_file(s->describe_file_user, body, body_n, described, sizeof described) && described[0]) {
      described[sizeof described - 1] = 0;
      appendf(s->rom_message, sizeof s->rom_message, "This file matches no known dump. %s %s needs %s.", described, G,
              R);
    } else {
      appendf(s->rom_message, sizeof s->rom_message,
              "This file matches no known dump: it may be another revision or region, a hack, a translation or a "
              "bad dump. %s needs %s.",
              G, R);
    }
  }
  if (s->identity_hint && s->identity_hint[0]) appendf(s->rom_message, sizeof s->rom_message, " %s", s->identity_hint);
}

// Makes `path` the current media and recomputes what depends on it; a null or empty path clears
// the selection. The refusals for a locked disc, an SBI file without a match and an overlong path
// return before the selection is touched, so the earlier media stays in place.
void cvn_select_media(CvnState *s, const char *path) {
  if (!s) return;
  // While locked, only the path already selected gets through, which permits a refresh but neither
  // a change nor a clearing.
  if (s->disc_locked && (!path || strcmp(path, s->rom_path) != 0)) return;
  if (!path) path = "";
  // An SBI file is not media itself: the callback pairs it with the selected disc and names the
  // disc to select. Its own message remains in media_error when it reports no match.
  if (ends_with_sbi(path)) {
    s->media_error[0] = 0;
    if (s->rom_selected && s->sbi_match) {
      char disc[512] = "";
      if (s->sbi_match(s->rom_path, path, disc, sizeof disc, s->media_error, sizeof s->media_error)) {
        disc[sizeof disc - 1] = 0;
        if (ends_with_sbi(disc)) {
          cvn_copy_text(s->media_error, sizeof s->media_error,
                        "The SBI service named another SBI file instead of a disc.");
          return;
        }
        // At most one level deep, since `disc` was just shown not to end in ".sbi".
        cvn_select_media(s, disc);
      }
      s->media_error[sizeof s->media_error - 1] = 0;
      return;
    }
    cvn_copy_text(s->media_error, sizeof s->media_error,
                  "Select a supported disc first, then select its matching SBI file.");
    return;
  }
  if (strlen(path) >= sizeof s->rom_path) {
    snprintf(s->media_error, sizeof s->media_error, "That path is too long (more than %zu characters).",
             sizeof s->rom_path - 1);
    return;
  }
  s->media_error[0] = 0;
  s->rom_selected = path[0] != 0;
  cvn_copy_path(s->rom_path, sizeof s->rom_path, path);
  // Results of the previous file are wiped before the new one is opened, so a failed read cannot
  // leave old hashes or an old verdict beside the new name.
  s->rom_sha1_hex[0] = 0;
  cvn_copy_text(s->rom_display_name, sizeof s->rom_display_name, s->rom_selected ? base_name(path) : "(none)");
  s->rom_size_text[0] = 0;
  s->rom_crc32_matched = s->rom_sha256_matched = s->rom_sha1_matched = 0;
  s->rom_verdict = 0;
  s->rom_sha256_hex[0] = s->rom_crc32_hex[0] = s->rom_identified_as[0] = s->rom_message[0] = 0;

  bool opened = false, too_large = false;
  if (s->rom_selected) {
    struct stat st;
    // Only regular files go on to be opened; fopen on a named pipe could block until a writer
    // appears. A directory leaves `opened` false and gets the "could not be opened" message.
    if (stat(path, &st) == 0 && S_ISREG(st.st_mode)) {
      opened = true;
      uint64_t size = (uint64_t)st.st_size;
      // 131072 bytes are one Mbit, so a file of 4194304 bytes reads "4.00 MB (32 Mbit)".
      if (size > 0)
        snprintf(s->rom_size_text, sizeof s->rom_size_text, "%.2f MB (%" PRIu64 " Mbit)", (double)size / 1048576.0,
                 size / 131072);
      // Disc images are not read or hashed here; cvn_disc_info judges them, and rom_verdict stays
      // 0.
      if (!disc_based(s)) {
        uint8_t *bytes = nullptr;
        size_t n = 0;
        uint64_t cap = cvn_media_size_cap(s->system ? s->system->id : nullptr);
        switch (cvn_read_file_capped(path, &bytes, &n, cap)) {
          case CVN_READ_OK:
            // An empty file skips identification and keeps verdict 0, which the check after this
            // block turns into the "empty" message.
            if (n > 0) cvn_identify_rom(s, bytes, n);
            free(bytes);
            break;
          case CVN_READ_OPEN_FAILED:
            opened = false;
            break;
          case CVN_READ_TOO_LARGE:
            too_large = true;
            s->rom_verdict = 6;
            snprintf(s->rom_message, sizeof s->rom_message,
                     "This file is too large to be a %s of this console (more than %" PRIu64 " MB).", noun(s),
                     cap >> 20);
            break;
          case CVN_READ_FAILED:
            s->rom_verdict = 6;
            cvn_copy_text(s->rom_message, sizeof s->rom_message, "This file could not be read.");
            break;
        }
      }
    }
    if (!disc_based(s) && s->rom_verdict == 0 && !too_large) {
      s->rom_verdict = 6;
      cvn_copy_text(s->rom_message, sizeof s->rom_message,
                    opened ? "This file is empty." : "This file could not be opened. It may have been moved or deleted.");
    }
  }
  if (!s->rom_size_text[0]) cvn_copy_text(s->rom_size_text, sizeof s->rom_size_text, "--");
  // The disc index follows the new rom_path, so this must come after the path is stored. The MSU-1
  // offer further down relies on rom_crc32_matched from the identification above.
  cvn_sync_disc_index(s);
  cvn_disc_info(s);
  s->msu1_patch_offer = s->msu1_supported && s->msu1_patch_path && s->msu1_patch_path[0] && s->rom_selected &&
                        s->rom_crc32_matched && !s->msu1_patch_handled;
  if (s->bios_used && s->bios_check_ex) cvn_refresh_bios(s);
}

// Short status line for the verdict. Verdict 0 has no case of its own: it depends on whether
// anything is selected, which separates "No ROM loaded" from a file that got no verdict.
void cvn_rom_status_text(const CvnState *s, char *out, size_t size) {
  if (!out || size == 0) return;
  out[0] = 0;
  if (!s) return;
  const char *N = noun(s);
  switch (s->rom_verdict) {
    case 1: snprintf(out, size, "%s verified", N); break;
    case 2: snprintf(out, size, "%s not verified", N); break;
    case 3: snprintf(out, size, "Wrong %s", N); break;
    case 4: snprintf(out, size, "%s not recognized", N); break;
    case 5: snprintf(out, size, "Archive, not a %s", N); break;
    case 6: snprintf(out, size, "%s unreadable", N); break;
    default:
      if (s->rom_selected) snprintf(out, size, "%s not recognized", N);
      else snprintf(out, size, "No %s loaded", N);
  }
}

// Builds a multi-line report and returns the length actually stored, which is less than the full
// report when `out` is too small.
size_t cvn_rom_info_text(const CvnState *s, char *out, size_t size) {
  if (!out || size == 0) return 0;
  out[0] = 0;
  if (!s) return 0;
  char status[64];
  cvn_rom_status_text(s, status, sizeof status);
  appendf(out, size, "%s: %s\n", s->title ? s->title : "", status);
  appendf(out, size, "File: %s\n", s->rom_path[0] ? s->rom_path : "(none)");
  // One test serves for all three lines because cvn_identify_rom fills the three hashes together.
  if (s->rom_sha256_hex[0]) {
    appendf(out, size, "SHA-256: %s\n", s->rom_sha256_hex);
    appendf(out, size, "SHA-1: %s\n", s->rom_sha1_hex);
    appendf(out, size, "CRC32: %s\n", s->rom_crc32_hex);
  }
  if (s->rom_identified_as[0]) appendf(out, size, "Identified as: %s\n", s->rom_identified_as);
  char R[640];
  cvn_required_rom_text(s, R, sizeof R);
  if (R[0]) appendf(out, size, "Required: %s\n", R);
  if (s->rom_message[0]) appendf(out, size, "%s\n", s->rom_message);
  return strlen(out);
}

bool cvn_rom_verified(const CvnState *s) { return s && s->rom_selected && s->rom_verdict == 1; }

// Discs.

int cvn_disc_count(const CvnState *s) {
  if (!s || !s->disc_table || s->disc_count < 1) return 0;
  return s->disc_count > 8 ? 8 : s->disc_count;
}

// A path stored in the state takes precedence over the one in the table. Bad indexes and missing
// paths give "", not null, so callers can test the first character directly.
const char *cvn_disc_path(const CvnState *s, int n) {
  if (n < 0 || n >= cvn_disc_count(s)) return "";
  if (s->disc_paths[n][0]) return s->disc_paths[n];
  return s->disc_table[n].path ? s->disc_table[n].path : "";
}

// Returns the table's label or builds "Disc N" in a buffer of its own for each disc, so labels of
// several discs can be held at once. A table number below 1 means position plus one: index 1
// becomes "Disc 2".
const char *cvn_disc_label(CvnState *s, int n) {
  if (n < 0 || n >= cvn_disc_count(s)) return "";
  const CvnDiscRow &r = s->disc_table[n];
  if (r.label && r.label[0]) return r.label;
  snprintf(s->disc_label_buffers[n], sizeof s->disc_label_buffers[n], "Disc %d", r.number < 1 ? n + 1 : r.number);
  return s->disc_label_buffers[n];
}

int cvn_disc_number(const CvnState *s, int n) {
  if (n < 0 || n >= cvn_disc_count(s)) return 0;
  return s->disc_table[n].number < 1 ? n + 1 : s->disc_table[n].number;
}

// Clamps for reading without changing the state: with three discs a stored 7 gives 2 and a stored
// -3 gives 0. The result is -1 only when there are no discs.
int cvn_disc_current(const CvnState *s) {
  int c = cvn_disc_count(s);
  if (c == 0) return -1;
  int d = s->disc_current;
  return d < 0 ? 0 : (d >= c ? c - 1 : d);
}

// Counts the discs whose file can be opened now. It opens files on each call, so the cost is disk
// access and the answer can change between calls.
int cvn_discs_present(const CvnState *s) {
  int present = 0;
  for (int i = 0; i < cvn_disc_count(s); i++) {
    const char *p = cvn_disc_path(s, i);
    if (!p[0]) continue;
    FILE *f = fopen(p, "rb");
    if (f) {
      present++;
      fclose(f);
    }
  }
  return present;
}

// Choosing the disc that is already current does nothing. The index is set before cvn_select_media
// because cvn_sync_disc_index, called from there, stores an unmatched path in the slot of the
// current disc.
void cvn_select_disc(CvnState *s, int n) {
  if (!s || n < 0 || n >= cvn_disc_count(s) || n == s->disc_current) return;
  s->disc_current = n;
  char path[512];
  // Works on a copy because cvn_disc_path may return a pointer into disc_paths, which the
  // selection can rewrite.
  cvn_copy_path(path, sizeof path, cvn_disc_path(s, n));
  cvn_select_media(s, path);
}

// Compares file names without their folders, ignoring the case of ASCII letters only: "a/Game.cue"
// equals "b\GAME.CUE". Null or empty names equal nothing, not even each other.
int cvn_same_basename(const char *a, const char *b) {
  if (!a || !b || !a[0] || !b[0]) return 0;
  if (strcmp(a, b) == 0) return 1;
  char x[128], y[128];
  cvn_copy_text(x, sizeof x, base_name(a));
  cvn_copy_text(y, sizeof y, base_name(b));
  if (!x[0] || !y[0]) return 0;
  for (size_t i = 0;; i++) {
    char c = x[i], d = y[i];
    if (c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
    if (d >= 'A' && d <= 'Z') d = (char)(d - 'A' + 'a');
    if (c != d) return 0;
    if (!c) return 1;
  }
}

// Brings disc_current into line with rom_path. A selected file whose name matches a slot moves the
// index to the first such slot; any other file replaces the path of the current slot. The number
// in the settings is the disc's own number, not the index, and 0 means there are no discs.
void cvn_sync_disc_index(CvnState *s) {
  if (!s) return;
  int c = cvn_disc_count(s);
  if (c == 0) {
    s->disc_current = -1;
    s->settings.current_disc_number = 0;
    return;
  }
  // The index must be in range before the code below uses it to write into disc_paths.
  if (s->disc_current < 0 || s->disc_current >= c) s->disc_current = 0;
  if (s->rom_selected) {
    int found = -1;
    for (int i = 0; i < c && found < 0; i++)
      if (cvn_same_basename(cvn_disc_path(s, i), s->rom_path)) found = i;
    if (found >= 0) s->disc_current = found;
    else cvn_copy_path(s->disc_paths[s->disc_current], sizeof s->disc_paths[0], s->rom_path);
  }
  s->settings.current_disc_number = cvn_disc_number(s, s->disc_current);
}

// Fills s->disc from the first source that answers: the state's callback, then the system's
// callback, then fixed defaults. Cartridge systems return at once, so their disc fields are left
// alone.
void cvn_disc_info(CvnState *s) {
  if (!s || !disc_based(s)) return;
  memset(&s->disc, 0, sizeof s->disc);
  if (s->disc_info && s->rom_selected) {
    // The callback writes to a zeroed local, so whatever it left there when it returns false is
    // dropped and the next source starts from a cleared s->disc.
    CvnDiscInfo info;
    memset(&info, 0, sizeof info);
    if (s->disc_info(s->rom_path, &info)) {
      if (info.blocked) s->disc_blocked = 1;
      cvn_copy_field(s->disc.disc_serial, sizeof s->disc.disc_serial, info.serial, sizeof info.serial);
      cvn_copy_field(s->disc.disc_region, sizeof s->disc.disc_region, info.region, sizeof info.region);
      s->disc.disc_header_ok = info.header_ok;
      s->disc.disc_verdict = info.verdict;
      s->disc.disc_sbi_state = info.sbi_state;
      s->disc.disc_track_count = info.track_count;
      s->disc.disc_tracks_ok = info.tracks_ok;
      cvn_copy_field(s->disc.disc_title, sizeof s->disc.disc_title, info.title, sizeof info.title);
      cvn_copy_field(s->disc.disc_note, sizeof s->disc.disc_note, info.note, sizeof info.note);
      return;
    }
  }
  if (s->system->disc_info && s->system->disc_info(s, &s->disc)) return;
  // The system callback gets s->disc itself and may have written to it before returning false, so
  // these fields are cleared again when nothing is selected.
  if (!s->rom_selected) {
    s->disc.disc_serial[0] = s->disc.disc_region[0] = 0;
    s->disc.disc_header_ok = s->disc.disc_verdict = 0;
    return;
  }
  // Reached when a disc is selected and neither callback described it. Verdict 1 is the value
  // cvn_can_launch asks for, so such a disc can be started.
  cvn_copy_text(s->disc.disc_serial, sizeof s->disc.disc_serial, k_default_disc_serial);
  cvn_copy_text(s->disc.disc_region, sizeof s->disc.disc_region,
                s->region_text && s->region_text[0] ? s->region_text : "NTSC-U");
  s->disc.disc_header_ok = 1;
  s->disc.disc_verdict = 1;
}

// A blocked disc or a running build job stops every system. Beyond that, cartridge games are not
// held back by rom_verdict here, while disc games need a selected disc with verdict 1.
bool cvn_can_launch(const CvnState *s) {
  if (!s || s->disc_blocked || s->build_job_running) return false;
  if (!disc_based(s)) return true;
  return s->rom_selected && s->disc.disc_verdict == 1;
}
