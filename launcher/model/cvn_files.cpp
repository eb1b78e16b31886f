// Launcher file actions. Divergences from the plain rules:
// - every file rewritten here (cfg lines, the password record, battery saves,
//   the MSU-1 patched ROM) goes through the crash-safe writer
//   (core/file/file_io.h): a fresh temporary file beside it, forced to disk,
//   and a rename, so nothing is seen half-written;
// - a copy whose read fails is a failed copy, never a short success;
// - a battery save is cleared or replaced only after its ".bak" copy reads
//   back equal to it;
// - a path that does not fit its field is refused, never cut;
// - the same BIOS path is compared exactly (file names are case-sensitive here);
// - files read whole (the ROM, the patch, an imported save) have a size cap.
#include "launcher/model/cvn_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/file/file_io.h"
#include "launcher/model/cvn_ips.h"
#include "launcher/model/cvn_media.h"
#include "launcher/model/cvn_memcard.h"
#include "launcher/model/cvn_options.h"
#include "launcher/model/cvn_state.h"

namespace {

// 16 MiB. It limits an imported battery save and the existing save that a password record is
// written into.
constexpr uint64_t k_save_cap = 16u << 20;  // a battery save or password save
// Start value and multiplier of cvn_password_check. Records already saved verify only with these
// same two values, so changing either makes them load as no password.
constexpr uint8_t k_pw_seed = 0x5A, k_pw_mult = 0x1D;

// Follows links and accepts anything stat can reach, a directory included. A null or empty path
// counts as absent.
bool file_exists(const char *p) {
  struct stat st;
  return p && p[0] && stat(p, &st) == 0;
}

// The absolute form of a path, made lexically (the file need not exist).
bool absolute_path(const char *in, char *out, size_t size) {
  if (!in || !in[0]) return cvn_copy_path(out, size, "");
  if (in[0] == '/') return cvn_copy_path(out, size, in);
  char cwd[PATH_MAX];
  // Without a readable working directory the path is kept relative rather than refused. Otherwise
  // "bios/a.bin" in "/games" becomes "/games/bios/a.bin"; any ".." stays in the text.
  if (!getcwd(cwd, sizeof cwd)) return cvn_copy_path(out, size, in);
  int n = snprintf(out, size, "%s/%s", cwd, in);
  if (n < 0 || (size_t)n >= size) {
    out[0] = 0;
    return false;
  }
  return true;
}

// Loads both files whole, with no size cap. The pointers start null, so both frees are valid
// wherever the chain of tests stops.
bool files_equal(const char *a, const char *b) {
  uint8_t *x = nullptr, *y = nullptr;
  size_t nx = 0, ny = 0;
  bool ok = cvn_read_file_capped(a, &x, &nx, UINT64_MAX) == CVN_READ_OK &&
            cvn_read_file_capped(b, &y, &ny, UINT64_MAX) == CVN_READ_OK && nx == ny && memcmp(x, y, nx) == 0;
  free(x);
  free(y);
  return ok;
}

// "<save>.bak", made and proved equal to the save.
bool verified_backup(const char *save) {
  char bak[600];
  // With ".bak" and the terminator in 600 bytes, a save path may have at most 595 characters. A
  // longer one gives no backup, and the callers then leave the save alone.
  int n = snprintf(bak, sizeof bak, "%s.bak", save);
  if (n < 0 || (size_t)n >= sizeof bak) return false;
  return cvn_copy_file(save, bak) && files_equal(save, bak);
}

bool memcard_slot_ok(int slot) { return slot == 0 || slot == 1; }

// Prefers the extended callback, which also gets the user pointer and the selected game's path.
// With neither callback set, asked is false and result keeps the caller's value, so callers start
// it at 0.
void ask_bios(CvnState *s, const char *path, CvnBiosInfo *info, int *result, bool *asked) {
  memset(info, 0, sizeof *info);
  *asked = true;
  if (s->bios_check_ex) *result = s->bios_check_ex(s->bios_check_user, path, s->rom_selected ? s->rom_path : "", info);
  else if (s->bios_check) *result = s->bios_check(path, info);
  else *asked = false;
  // The callback fills this field, so the last byte is forced to zero to keep later string copies
  // inside it.
  info->message[sizeof info->message - 1] = 0;
}

}  // namespace

bool cvn_write_file_atomic(const char *path, const uint8_t *bytes, size_t size) {
  // Null bytes are accepted only with size 0, which asks for an empty file.
  if (!path || !path[0] || (!bytes && size)) return false;
  return file_publish(path, bytes, size, false, nullptr) != 0;
}

bool cvn_copy_file(const char *source, const char *destination) {
  if (!source || !destination || !source[0] || !destination[0]) return false;
  uint8_t *bytes = nullptr;
  size_t n = 0;
  // The source is read whole before the destination is touched, so a failed read leaves the
  // destination as it was.
  if (cvn_read_file_capped(source, &bytes, &n, UINT64_MAX) != CVN_READ_OK) return false;
  bool ok = cvn_write_file_atomic(destination, bytes, n);
  free(bytes);
  return ok;
}

// BIOS.

bool cvn_bios_feature_on(const CvnState *s) { return s && s->bios_used && !s->bios_builtin; }
// A game that uses no BIOS, or a build with one built in, is never reported as missing one.
bool cvn_bios_missing(const CvnState *s) { return cvn_bios_feature_on(s) && !s->bios_ok; }

// Rebuilds every BIOS flag and the status text from the current settings, which also drops an
// earlier rejection. It reads the path but never changes or stores it.
void cvn_refresh_bios(CvnState *s) {
  if (!s) return;
  s->bios_ok = s->bios_retail = s->bios_needs_build = s->bios_builtin = s->bios_rejected = 0;
  s->bios_status[0] = 0;
  // A game without a BIOS counts as fine, so a caller testing bios_ok alone is not held up.
  if (!s->bios_used) {
    s->bios_ok = 1;
    return;
  }
  const char *path = s->settings.bios_path;
  CvnBiosInfo info;
  int result = 0;
  bool asked;
  ask_bios(s, path, &info, &result, &asked);
  if (path[0]) {
    // With no checker installed, being able to open the file is the whole test.
    if (!asked) {
      FILE *f = fopen(path, "rb");
      if (f) {
        fclose(f);
        s->bios_ok = 1;
      } else {
        cvn_copy_text(s->bios_status, sizeof s->bios_status, "BIOS file not found.");
      }
    } else if (result) {
      s->bios_builtin = info.builtin != 0;
      // A built-in BIOS is enough even when the checker did not find the file.
      s->bios_ok = info.builtin || info.found;
      s->bios_retail = info.retail != 0;
      s->bios_needs_build = info.needs_build != 0;
      cvn_copy_text(s->bios_status, sizeof s->bios_status, info.message);
    } else {
      cvn_copy_text(s->bios_status, sizeof s->bios_status, "BIOS verification failed.");
    }
    return;
  }
  // From here the path is empty, which stands for OpenBIOS; without a checker it is accepted as it
  // is.
  if (!asked) {
    s->bios_ok = 1;
    cvn_copy_text(s->bios_status, sizeof s->bios_status, "Using OpenBIOS.");
  } else if (result) {
    s->bios_builtin = info.builtin != 0;
    s->bios_ok = info.builtin || info.found;
    s->bios_retail = info.retail != 0;
    cvn_copy_text(s->bios_status, sizeof s->bios_status, info.message);
    // The default text is used only when the checker accepted the BIOS, gave no message, and the
    // game names no BIOS of its own.
    if (!info.message[0] && s->bios_ok && !(s->bios_name && s->bios_name[0]))
      cvn_copy_text(s->bios_status, sizeof s->bios_status, "Using OpenBIOS.");
  } else {
    cvn_copy_text(s->bios_status, sizeof s->bios_status, "BIOS verification failed.");
  }
}

// Commits a path whatever the checker thinks of it: the refresh still asks, but its verdict only
// sets flags and text. The remembered previous and accepted paths are dropped, since this choice
// is final, and the cfg files are written.
void cvn_set_bios_unchecked(CvnState *s, const char *path) {
  if (!s) return;
  char abs[512];
  if (!absolute_path(path, abs, sizeof abs)) {
    cvn_copy_text(s->bios_status, sizeof s->bios_status, "That BIOS path is too long.");
    s->bios_rejected = 1;
    return;
  }
  // Copies all 512 bytes, so the settings field must be at least as large as abs.
  memcpy(s->settings.bios_path, abs, sizeof abs);
  s->bios_previous_saved = 0;
  s->bios_previous_path[0] = 0;
  s->bios_accepted_path[0] = 0;
  cvn_refresh_bios(s);
  cvn_persist_paths(s);
}

// Sorts a chosen path into one of four outcomes: committed at once, refused with the setting
// unchanged, held as pending, or put in place awaiting a rebuild. Only the first, through
// cvn_set_bios_unchecked, writes the cfg files.
void cvn_set_bios(CvnState *s, const char *path) {
  if (!s) return;
  char P[512];
  if (!absolute_path(path, P, sizeof P)) {
    cvn_copy_text(s->bios_status, sizeof s->bios_status, "That BIOS path is too long.");
    s->bios_rejected = 1;
    return;
  }
  // Choosing the current path again changes nothing, not even the status text.
  if ((!P[0] && !s->settings.bios_path[0]) || strcmp(P, s->settings.bios_path) == 0) return;
  CvnBiosInfo info;
  int result = 0;
  bool asked;
  ask_bios(s, P, &info, &result, &asked);
  if (!asked) {
    cvn_set_bios_unchecked(s, P);
    return;
  }
  if (!result) {
    memset(&info, 0, sizeof info);
    cvn_copy_text(info.message, sizeof info.message, "BIOS verification failed.");
    // When the checker itself fails, a non-empty path is treated as needing a build, so it goes on
    // to the accepted branch below instead of being refused.
    info.needs_build = P[0] != 0;
  }
  // An empty path means going back to no file, so it is committed whatever the checker said.
  if (!P[0]) {
    cvn_set_bios_unchecked(s, "");
    return;
  }
  if (info.found && !info.needs_build) {
    cvn_set_bios_unchecked(s, P);
    return;
  }
  if (!info.found && !info.needs_build) {
    cvn_copy_text(s->bios_status, sizeof s->bios_status, info.message[0] ? info.message : "That file is not a usable BIOS.");
    s->bios_rejected = 1;
    return;
  }
  // Only a file that needs a build gets this far. Its path is remembered apart from the setting,
  // which may not change yet.
  cvn_copy_path(s->bios_accepted_path, sizeof s->bios_accepted_path, P);
  cvn_copy_text(s->bios_status, sizeof s->bios_status,
                info.message[0] ? info.message
                                : "This retail BIOS is not compiled into the current build. Generate & rebuild to add it "
                                  "(or Use OpenBIOS).");
  // No rebuild can be offered, so the setting keeps its old path and the choice is only marked
  // pending.
  if (!s->bios_rebuild_possible) {
    s->bios_pending = 1;
    return;
  }
  // Saved once only. Going from A to B and then to C, both needing a build, keeps A as the path to
  // return to, not B, until a commit clears the flag.
  if (!s->bios_previous_saved) {
    memcpy(s->bios_previous_path, s->settings.bios_path, sizeof s->bios_previous_path);
    s->bios_previous_saved = 1;
  }
  // The setting changes in memory but cvn_persist_paths is not called, so the cfg files still name
  // the earlier BIOS.
  memcpy(s->settings.bios_path, P, sizeof P);
  // cvn_refresh_bios clears the status, and its checker may give no text; the message set above is
  // then put back.
  char before[256];
  memcpy(before, s->bios_status, sizeof before);
  cvn_refresh_bios(s);
  if (!s->bios_status[0]) memcpy(s->bios_status, before, sizeof before);
}

// Cfg files.

bool cvn_exe_dir(char *out, size_t size) {
  if (!out || size == 0) return false;
  char exe[PATH_MAX];
  // readlink adds no terminator, so one byte is held back for the zero written below.
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return false;
  exe[n] = 0;
  char *slash = strrchr(exe, '/');
  if (!slash) return false;
  *slash = 0;
  return cvn_copy_path(out, size, exe);
}

// Writes the value and a newline as the whole file. An empty value removes the file instead, and
// an empty directory means the current one.
bool cvn_write_cfg_line(const char *dir, const char *name, const char *value) {
  if (!name || !name[0]) return false;
  char path[1100];
  int n;
  if (!dir || !dir[0]) n = snprintf(path, sizeof path, "%s", name);
  else {
    size_t dn = strlen(dir);
    bool sep = dir[dn - 1] == '/' || dir[dn - 1] == '\\';
    n = snprintf(path, sizeof path, "%s%s%s", dir, sep ? "" : "/", name);
  }
  if (n < 0 || (size_t)n >= sizeof path) return false;
  // A file that is already gone counts as removed.
  if (!value || !value[0]) return unlink(path) == 0 || errno == ENOENT;
  size_t vn = strlen(value);
  uint8_t *line = (uint8_t *)malloc(vn + 1);
  if (!line) return false;
  memcpy(line, value, vn);
  line[vn] = '\n';
  bool ok = cvn_write_file_atomic(path, line, vn + 1);
  free(line);
  return ok;
}

// Starts with the game path and replaces it with one disc path per line only when there are at
// least two discs, at least one is present, and the whole list fits. The list is never cut short.
void cvn_disc_cfg_text(const CvnState *s, char *out, size_t size) {
  if (!out || size == 0) return;
  out[0] = 0;
  if (!s) return;
  const char *G = s->rom_selected ? s->rom_path : "";
  cvn_copy_text(out, size, G);
  int discs = cvn_disc_count(s);
  if (discs < 2 || cvn_discs_present(s) < 1) return;
  char joined[4160];
  size_t len = 0;
  joined[0] = 0;
  for (int i = 0; i < discs; i++) {
    const char *p = cvn_disc_path(s, i);
    size_t pn = strlen(p);
    // joined holds 4159 characters and a terminator; each disc after the first also needs one for
    // its newline. An empty disc path still gets its line, so line numbers keep matching disc
    // numbers.
    if (len + pn + (i ? 1 : 0) > 4159) return;  // too long: the game path alone
    if (i) joined[len++] = '\n';
    memcpy(joined + len, p, pn);
    len += pn;
    joined[len] = 0;
  }
  if (len < size) memcpy(out, joined, len + 1);
}

// Stores the game, disc and BIOS paths in up to three folders (the current one, the executable's
// and the settings file's), then tells the host. With paths_notify_only set, only the host is
// told.
void cvn_persist_paths(CvnState *s) {
  if (!s) return;
  const char *G = s->rom_selected ? s->rom_path : "";
  const char *B = s->bios_used && s->settings.bios_path[0] ? s->settings.bios_path : "";
  int discs = cvn_disc_count(s);
  char D[4160];
  cvn_disc_cfg_text(s, D, sizeof D);
  if (!s->paths_notify_only) {
    char dirs[3][1024];
    int nd = 0;
    dirs[nd++][0] = 0;
    // The count goes up only on success, so the settings folder below takes this slot when the
    // executable's folder is unknown.
    if (cvn_exe_dir(dirs[nd], sizeof dirs[nd])) nd++;
    const char *sp = s->settings_path;
    const char *cut = nullptr;
    for (const char *c = sp; *c; c++)
      if (*c == '/' || *c == '\\') cut = c;
    // A settings path without a separator lies in the current folder, which is already in the
    // list.
    if (cut && (size_t)(cut - sp) < 1024) {
      memcpy(dirs[nd], sp, (size_t)(cut - sp));
      dirs[nd][cut - sp] = 0;
      nd++;
    }
    for (int i = 0; i < nd; i++) {
      // Results are ignored, so one folder that cannot be written does not stop the others. With
      // no game selected the value is empty and rom.cfg is removed.
      cvn_write_cfg_line(dirs[i], "rom.cfg", G);
      cvn_write_cfg_line(dirs[i], "disc.cfg", D);
      if (s->bios_used) cvn_write_cfg_line(dirs[i], "bios.cfg", B);
    }
  }
  if (discs >= 2 && s->discs_chosen) {
    // The list lives on the stack and is valid only during the callback. It has eight slots, so
    // the disc count must not go above eight.
    const char *list[8];
    for (int i = 0; i < discs; i++) list[i] = cvn_disc_path(s, i);
    s->discs_chosen(s->paths_chosen_user, list, discs, B);
  } else if (s->paths_chosen) {
    s->paths_chosen(s->paths_chosen_user, G, B, discs);
  }
}

// Battery save.

bool cvn_clear_battery_save(CvnState *s) {
  if (!s || !s->battery_save_path || !s->battery_save_path[0]) return false;
  const char *save = s->battery_save_path;
  // With no save there is nothing to clear, and the caller gets false.
  if (!file_exists(save)) return false;
  if (!verified_backup(save)) {
    fprintf(stderr, "launcher: %s not cleared: its backup could not be made\n", save);
    fflush(stderr);
    return false;
  }
  return unlink(save) == 0;
}

bool cvn_import_battery_save(CvnState *s, const char *chosen) {
  if (!s || !s->battery_save_path || !s->battery_save_path[0] || !chosen || !chosen[0]) return false;
  const char *save = s->battery_save_path;
  uint8_t *bytes = nullptr;
  size_t n = 0;
  // The chosen file is read before the backup is made, so importing "<save>.bak" itself works: its
  // old bytes are already in memory when the backup rewrites it.
  if (cvn_read_file_capped(chosen, &bytes, &n, k_save_cap) != CVN_READ_OK) {
    fprintf(stderr, "launcher: cannot import %s: it cannot be read or is too large\n", chosen);
    fflush(stderr);
    return false;
  }
  bool ok = true;
  // A first import has no save to protect and skips the backup.
  if (file_exists(save) && !verified_backup(save)) {
    fprintf(stderr, "launcher: %s not replaced: its backup could not be made\n", save);
    fflush(stderr);
    ok = false;
  }
  if (ok) ok = cvn_write_file_atomic(save, bytes, n);
  free(bytes);
  return ok;
}

// Game password.

uint8_t cvn_password_check(const uint8_t d[12]) {
  // Folds the twelve digits into one byte, each step multiplying modulo 256 and then mixing in a
  // digit. With all digits 1: 0x5A ^ 1 = 0x5B, and the next step gives 91 * 29 = 2639, which is
  // 0x4F modulo 256, and 0x4F ^ 1 = 0x4E.
  uint8_t c = (uint8_t)(k_pw_seed ^ d[0]);
  // The multiplier is odd, so no step loses information modulo 256: changing any single digit
  // always changes the result.
  for (int i = 1; i < 12; i++) c = (uint8_t)((uint8_t)(c * k_pw_mult) ^ d[i]);
  return c;
}

// Reads the password from a binary record inside a save when password_save_path is set, else from
// the first line of a text file. The text is emptied first and stays empty on any failure; a bad
// record does not fall back to the text file.
void cvn_load_game_password(CvnState *s) {
  if (!s) return;
  s->password_text[0] = 0;
  if (s->password_save_path && s->password_save_path[0]) {
    FILE *f = fopen(s->password_save_path, "rb");
    if (!f) return;
    uint8_t r[22];
    long off = s->password_offset > 0 ? s->password_offset : 0;
    // The record is 22 bytes: an 8-byte tag with its zero, a byte that must be 1, twelve digits at
    // 9 to 20, and the check byte at 21.
    bool got = fseek(f, off, SEEK_SET) == 0 && fread(r, 1, 22, f) == 22;
    fclose(f);
    if (!got || memcmp(r, "QORVELT\0", 8) != 0 || r[8] != 1) return;
    for (int i = 0; i < 12; i++)
      if (r[9 + i] < 1 || r[9 + i] > 8) return;
    if (cvn_password_check(r + 9) != r[21]) return;
    const uint8_t *d = r + 9;
    // Digits are stored as values 1 to 8, not as characters, so each prints as one character and
    // the text is 14 long, as in "1234-5678-1234".
    snprintf(s->password_text, sizeof s->password_text, "%u%u%u%u-%u%u%u%u-%u%u%u%u", d[0], d[1], d[2], d[3], d[4],
             d[5], d[6], d[7], d[8], d[9], d[10], d[11]);
    return;
  }
  if (s->password_file_path && s->password_file_path[0]) {
    FILE *f = fopen(s->password_file_path, "r");
    if (!f) return;
    char line[128];
    if (fgets(line, sizeof line, f)) {
      line[strcspn(line, "\r\n")] = 0;
      cvn_copy_text(s->password_text, sizeof s->password_text, line);
    }
    fclose(f);
  }
}

// Mirrors cvn_load_game_password: the record form takes exactly twelve digits from 1 to 8, while
// the text form writes the text as it is. Both reload afterwards, so the shown password is what
// the file holds, even after a failed write.
bool cvn_store_game_password(CvnState *s, const char *text) {
  if (!s || !text) return false;
  if (s->password_save_path && s->password_save_path[0]) {
    if (!text[0]) return false;
    uint8_t d[12];
    int count = 0;
    for (const char *c = text; *c; c++) {
      // Blanks and dashes may stand anywhere, so the grouped text made on loading can be stored
      // again.
      if (*c == ' ' || *c == '\t' || *c == '\r' || *c == '\n' || *c == '-') continue;
      if (*c < '1' || *c > '8' || count == 12) return false;
      d[count++] = (uint8_t)(*c - '0');
    }
    if (count != 12) return false;
    const char *path = s->password_save_path;
    size_t off = s->password_offset > 0 ? (size_t)s->password_offset : 0;
    size_t want = s->password_file_size > 0 ? (size_t)s->password_file_size : 2048;
    // The file must hold the whole record: with offset 2040 and the default size of 2048, it grows
    // to 2062.
    if (off + 22 > want) want = off + 22;
    uint8_t *old = nullptr;
    size_t n = 0;
    CvnReadResult rr = cvn_read_file_capped(path, &old, &n, k_save_cap);
    // Only a file that does not exist may be started from zeros. Any other read failure stops
    // here, since going on would replace a save's contents with an almost empty one.
    if (rr != CVN_READ_OK && !(rr == CVN_READ_OPEN_FAILED && !file_exists(path))) return false;
    // A file longer than asked keeps its full length, and only the 22 record bytes in it change.
    size_t total = n > want ? n : want;
    uint8_t *buf = (uint8_t *)calloc(total, 1);
    if (!buf) {
      free(old);
      return false;
    }
    if (n) memcpy(buf, old, n);
    free(old);
    memcpy(buf + off, "QORVELT\0", 8);
    buf[off + 8] = 1;
    memcpy(buf + off + 9, d, 12);
    buf[off + 21] = cvn_password_check(d);
    bool ok = cvn_write_file_atomic(path, buf, total);
    free(buf);
    cvn_load_game_password(s);
    return ok;
  }
  if (s->password_file_path && s->password_file_path[0]) {
    size_t tn = strlen(text);
    uint8_t *line = (uint8_t *)malloc(tn + 1);
    if (!line) return false;
    memcpy(line, text, tn);
    line[tn] = '\n';
    bool ok = cvn_write_file_atomic(s->password_file_path, line, tn + 1);
    free(line);
    cvn_load_game_password(s);
    return ok;
  }
  return false;
}

// Memory cards.

void cvn_refresh_memcard_info(CvnState *s, int slot) {
  if (!s || !memcard_slot_ok(slot)) return;
  // Cleared before the query. The block bits may stay old after a failure, so they count only
  // while the valid flag is set.
  s->memcard_info_valid[slot] = s->memcard_formatted[slot] = 0;
  if (!s->memcard_info || !s->settings.memcard_path[slot][0]) return;
  CvnMemcardInfo info;
  memset(&info, 0, sizeof info);
  if (!s->memcard_info(s->settings.memcard_path[slot], &info)) return;
  uint16_t bits = 0;
  // Block n becomes bit n: blocks 0 and 2 in use give 1 + 4 = 5. Fifteen blocks fill bits 0 to 14.
  for (int n = 0; n < 15; n++)
    if (info.block_used[n]) bits |= (uint16_t)(1u << n);
  s->memcard_block_bits[slot] = bits;
  s->memcard_info_valid[slot] = 1;
  s->memcard_formatted[slot] = info.formatted != 0;
}

void cvn_set_memcard_path(CvnState *s, int slot, const char *path) {
  if (!s || !memcard_slot_ok(slot) || !path) return;
  // Tested before the card is created, so no file is made for a path the settings cannot hold.
  if (strlen(path) >= sizeof s->settings.memcard_path[slot]) return;
  if (cvn_memcard_create_blank(path) != 0) return;
  cvn_copy_path(s->settings.memcard_path[slot], sizeof s->settings.memcard_path[slot], path);
  s->memcard_checked[slot] = 0;
  cvn_refresh_memcard_info(s, slot);
  // Marks the card as looked at even when the query gave nothing, so cvn_memcard_block_bits
  // answers 0 instead of a fixed pattern.
  s->memcard_checked[slot] = 1;
}

// Stores the path without creating a card file and leaves the slot marked as not yet checked.
void cvn_set_memcard_path_unchecked(CvnState *s, int slot, const char *path) {
  if (!s || !memcard_slot_ok(slot)) return;
  if (!cvn_copy_path(s->settings.memcard_path[slot], sizeof s->settings.memcard_path[slot], path)) return;
  s->memcard_checked[slot] = 0;
  cvn_refresh_memcard_info(s, slot);
}

uint16_t cvn_memcard_block_bits(const CvnState *s, int slot) {
  if (!s || !memcard_slot_ok(slot)) return 0;
  if (s->memcard_info_valid[slot]) return s->memcard_block_bits[slot];
  if (s->memcard_checked[slot] || s->memcard_info) return 0;
  // Reached only with no query callback and an unchecked slot. If the system also reports no card,
  // a fixed pattern is returned: 37 = 32 + 4 + 1 marks blocks 0, 2 and 5, and 9 = 8 + 1 marks
  // blocks 0 and 3.
  if (!s->system || !s->system->memcard_available || !s->system->memcard_available(s, slot))
    return slot == 0 ? 37 : 9;
  return s->memcard_block_bits[slot];
}

// Accessory-pak cartridges.

namespace {
bool port_ok(const CvnState *s, int port) { return port >= 0 && port < 4 && port < cvn_port_count(s); }
}  // namespace

void cvn_refresh_pak_info(CvnState *s, int port) {
  // Accepts all four ports even when the system has fewer, unlike the setters below, which go
  // through port_ok.
  if (!s || port < 0 || port > 3) return;
  memset(&s->pak_info_records[port], 0, sizeof s->pak_info_records[port]);
  s->pak_info_valid[port] = 0;
  const char *cart = s->settings.cart_path[port];
  if (!s->pak_info || !cart[0]) return;
  const char *save = s->settings.cart_save_path[port];
  // A cartridge without a save passes null rather than an empty path. On failure the record is
  // wiped again, as the callback may have filled part of it.
  if (s->pak_info(cart, save[0] ? save : nullptr, &s->pak_info_records[port])) s->pak_info_valid[port] = 1;
  else memset(&s->pak_info_records[port], 0, sizeof s->pak_info_records[port]);
}

void cvn_set_cart_path(CvnState *s, int port, const char *path) {
  if (!s || !port_ok(s, port)) return;
  if (!cvn_copy_path(s->settings.cart_path[port], sizeof s->settings.cart_path[port], path)) return;
  // A new cartridge switches its slot on, even after it was toggled off; an empty path leaves the
  // state alone.
  if (s->settings.cart_path[port][0]) s->settings.cart_state[port] = 1;
  cvn_refresh_pak_info(s, port);
}

void cvn_set_cart_save_path(CvnState *s, int port, const char *path) {
  if (!s || !port_ok(s, port)) return;
  if (!cvn_copy_path(s->settings.cart_save_path[port], sizeof s->settings.cart_save_path[port], path)) return;
  cvn_refresh_pak_info(s, port);
}

void cvn_clear_cart(CvnState *s, int port) {
  if (!s || !port_ok(s, port)) return;
  s->settings.cart_path[port][0] = s->settings.cart_save_path[port][0] = 0;
  s->settings.cart_state[port] = 0;
  cvn_refresh_pak_info(s, port);
}

bool cvn_pak_slot_state(const CvnState *s, int port) {
  if (!s || !port_ok(s, port)) return false;
  int st = s->settings.cart_state[port];
  // State 1 is on, -1 is off, and 0 follows the path: on when a cartridge is set.
  return st == 1 || (st == 0 && s->settings.cart_path[port][0]);
}

void cvn_toggle_cart(CvnState *s, int port) {
  if (!s || !port_ok(s, port)) return;
  // Never writes 0, so after a toggle the path no longer decides. Switching off keeps the
  // cartridge path for the next switch on.
  s->settings.cart_state[port] = cvn_pak_slot_state(s, port) ? -1 : 1;
}

// MSU-1 patch.

bool cvn_msu1_patched_name(const char *rom, char *out, size_t size) {
  if (!rom || !out || size == 0) return false;
  const char *base = rom;
  for (const char *c = rom; *c; c++)
    if (*c == '/' || *c == '\\') base = c + 1;
  // Searched in the file name only, so a dot in a folder name is not taken for an extension.
  // "/roms/game.sfc" becomes "/roms/game.msu1.sfc", and "game" becomes "game.msu1".
  const char *dot = strrchr(base, '.');
  int dir_n = (int)(base - rom);
  int stem_n = dot ? (int)(dot - base) : (int)strlen(base);
  const char *ext = dot ? dot : "";
  size_t cap = size < 600 ? size : 600;
  int n = snprintf(out, cap, "%.*s%.*s.msu1%s", dir_n, rom, stem_n, base, ext);
  if (n < 0 || (size_t)n >= cap) {
    out[0] = 0;
    return false;
  }
  return true;
}

// Builds the patched ROM in memory, writes it beside the original, which stays unchanged, and
// selects the new file.
void cvn_apply_msu1_patch(CvnState *s) {
  if (!s || !s->msu1_patch_offer || !s->rom_selected || !s->msu1_patch_path || !s->msu1_patch_path[0]) return;
  // One cap, chosen by the system's id, limits the ROM, the patch and the patched result.
  uint64_t cap = cvn_media_size_cap(s->system ? s->system->id : "snes");
  uint8_t *rom = nullptr, *patch = nullptr, *out = nullptr;
  size_t rom_n = 0, patch_n = 0, out_n = 0;
  if (cvn_read_file_capped(s->rom_path, &rom, &rom_n, cap) != CVN_READ_OK) return;
  if (cvn_read_file_capped(s->msu1_patch_path, &patch, &patch_n, cap) != CVN_READ_OK) {
    free(rom);
    return;
  }
  bool ok = cvn_ips_apply(rom, rom_n, patch, patch_n, &out, &out_n, (size_t)cap);
  free(rom);
  free(patch);
  if (!ok) {
    fprintf(stderr, "launcher: IPS patch failed (%s)\n", s->msu1_patch_path);
    fflush(stderr);
    return;
  }
  char name[600];
  if (!cvn_msu1_patched_name(s->rom_path, name, sizeof name)) {
    fprintf(stderr, "launcher: cannot write the patched ROM: its name is too long\n");
    fflush(stderr);
    free(out);
    return;
  }
  bool wrote = cvn_write_file_atomic(name, out, out_n);
  free(out);
  if (!wrote) {
    fprintf(stderr, "launcher: cannot write %s\n", name);
    fflush(stderr);
    return;
  }
  fprintf(stderr, "launcher: wrote MSU-1 patched ROM: %s\n", name);
  fflush(stderr);
  // Reached only once the file is written. Every earlier return leaves the offer and this flag
  // unchanged, so the patch can be tried again.
  s->msu1_patch_handled = 1;
  cvn_select_media(s, name);
}

void cvn_skip_msu1_patch(CvnState *s) {
  // Without an open offer nothing is marked as handled.
  if (!s || !s->msu1_patch_offer) return;
  s->msu1_patch_offer = 0;
  s->msu1_patch_handled = 1;
}
