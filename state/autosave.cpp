// The autosave.
//
// Deliberate divergence from saving the autosave in slot 0: slot 0 is also
// the first menu entry and the first hotkey slot, so an autosave at exit
// replaced a state the player had saved there and left its thumbnail stale.
// The autosave has a file of its own.
//
// The carry-over from slot 0. An older build wrote the autosave at exit into
// slot 0, without a thumbnail, and wrote the battery save right after it. A
// slot 0 file is taken for such an autosave only when all of this holds:
// - there is no autosave file yet (the carry-over happens once);
// - "saves/save.srm" was written within a few seconds after the slot file,
//   as the exit wrote them (a game killed during play wrote no battery save
//   after it);
// - the slot has no thumbnail as new as the slot file (the menu writes one
//   right after every save of its own).
// A slot 0 saved by a hotkey just before an orderly exit cannot be told
// apart from an autosave, so nothing is ever moved or deleted: the slot file
// is copied and stays where it is. A title without battery RAM has no
// battery save to tell by, and nothing is carried over.
//
// An autosave file of another cartridge (or of an earlier version, which did
// not name its cartridge) is refused at start and would be replaced at exit:
// it is the other cartridge's resume state, so the exit first moves it, with
// its thumbnail, to a name of its own, and when it cannot be moved this
// session's autosave is not written.
#include "state/autosave.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "core/file/file_io.h"
#include "diag/host_log.h"
#include "exec/game_hooks.h"
#include "exec/title.h"
#include "state/battery.h"
#include "state/guard.h"
#include "state/savestate.h"
#include "state/slots.h"
#include "state/statemenu.h"

namespace {

// How long after the slot file the exit's battery save may be written.
constexpr long long kExitSpanNs = 3000000000ll;

bool stat_time(const char *path, long long *ns) {
  struct stat st;
  if (::stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  *ns = (long long)st.st_mtim.tv_sec * 1000000000ll + st.st_mtim.tv_nsec;
  return true;
}

bool read_whole(const char *path, std::string *out) {
  return file_read_regular(path, (size_t)kStateMaxImage, out, nullptr) == 0 && !out->empty();
}

void carry_over(const char *autosave) {
  struct stat st;
  if (::stat(autosave, &st) == 0) return;
  char slot[128], thumb[160], battery[64];
  savestate_slot_path(0, slot, sizeof slot);
  std::snprintf(thumb, sizeof thumb, "%s.thumb", slot);
  std::snprintf(battery, sizeof battery, "%s/save.srm", kSaveDir);
  long long slot_time, battery_time, thumb_time;
  if (!stat_time(slot, &slot_time) || !stat_time(battery, &battery_time)) return;
  if (battery_time < slot_time || battery_time - slot_time > kExitSpanNs) return;
  if (stat_time(thumb, &thumb_time) && thumb_time >= slot_time) return;
  std::string bytes;
  if (!read_whole(slot, &bytes)) return;
  if (!state_file_publish(autosave, bytes.data(), bytes.size(), false)) return;
  std::fprintf(stderr,
               "[saves] the autosave an older version kept in %s now has a file of its own, %s; %s is left as it is\n",
               slot, autosave, slot);
  host_log("autosave carried over: %s -> %s", slot, autosave);
}

// Why this session's autosave was held back ("" when it was not).
char s_refusal[600];

// Whose the state file at `path` is: kStateCartOther when it names another
// cartridge than the one loaded, kStateCartUnnamed when it names none while
// the title names its cartridges (both refused); kStateCartSame otherwise,
// also for nothing there and a file too short to be a save state.
SaveStateCart whose(const char *path) {
  FILE *f = file_fopen_regular(path, nullptr);
  if (!f) return kStateCartSame;
  uint8_t head[kStateGuardHead];
  const size_t n = std::fread(head, 1, sizeof head, f);
  std::fclose(f);
  return n == sizeof head ? savestate_image_cart(head, n) : kStateCartSame;
}

bool of_another_cartridge(const char *path) { return whose(path) != kStateCartSame; }

// The n-th name of its own for `path` kept aside: "<path>.other-<time>"
// (local, YYYYmmdd-HHMMSS), then "-2", "-3" ...
bool other_name(const char *path, const char *stamp, int n, char *out, size_t size) {
  int w = n == 1 ? std::snprintf(out, size, "%s.other-%s", path, stamp)
                 : std::snprintf(out, size, "%s.other-%s-%d", path, stamp, n);
  return w > 0 && (size_t)w < size;
}

// How many names "-2" ... are tried after the first one is taken.
constexpr int kOtherNames = 99;

// Moves another cartridge's autosave at `path` out of the way of this
// session's, never over a file. True when nothing stands in the way.
bool keep_other_cartridges(const char *path) {
  const SaveStateCart cart = whose(path);
  if (cart == kStateCartSame) return true;
  const char *what = cart == kStateCartOther ? "a save state of another cartridge"
                                             : "a save state that names no cartridge (an older one, or another game's)";
  const time_t now = std::time(nullptr);
  struct tm local;
  char stamp[32] = "0";
  if (localtime_r(&now, &local)) std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  char kept[200] = "";
  int err = EEXIST;
  bool moved = false;
  struct stat st;
  char thumb[160], kept_thumb[220];
  std::snprintf(thumb, sizeof thumb, "%s.thumb", path);
  for (int n = 1; n <= 1 + kOtherNames && !moved && err == EEXIST; n++) {
    if (!other_name(path, stamp, n, kept, sizeof kept)) {
      err = ENAMETOOLONG;
      break;
    }
    // A name whose thumbnail's name is free too.
    std::snprintf(kept_thumb, sizeof kept_thumb, "%s.thumb", kept);
    if (::lstat(kept_thumb, &st) == 0) continue;
    moved = file_move_new(path, kept) == 0;
    if (!moved) err = errno;
  }
  if (!moved) {
    std::snprintf(s_refusal, sizeof s_refusal,
                  "%s holds %s and could not be moved aside (%s), so it stays as it is and this session's "
                  "autosave is not written. %s",
                  path, what, std::strerror(err),
                  err == EEXIST ? "Remove old kept copies (.other-) from the saves folder."
                  : err == ENOSPC || err == EDQUOT ? "Free some space on the disk that holds the saves folder."
                                                   : "Check that the saves folder can be written to.");
    std::fprintf(stderr, "[saves] %s\n", s_refusal);
    return false;
  }
  // Its thumbnail goes with it; one that cannot is only a picture.
  const bool has_thumb = ::lstat(thumb, &st) == 0 && S_ISREG(st.st_mode);
  const bool thumb_moved = has_thumb && file_move_new(thumb, kept_thumb) == 0;
  std::fprintf(stderr,
               "[saves] %s holds %s: it is kept as %s%s%s before this session's autosave takes its name; "
               "renamed back while the game is closed, it resumes on its own cartridge\n",
               path, what, kept, thumb_moved ? ", its thumbnail as " : "", thumb_moved ? kept_thumb : "");
  host_log("autosave of another cartridge kept: %s -> %s", path, kept);
  return true;
}

}  // namespace

const char *savestate_autosave_refusal() { return s_refusal; }

void savestate_autosave_path(char *buffer, size_t size) {
  if (!buffer || size == 0) return;
  const GameInfo *game = snes_game_hooks();
  const char *prefix = game && game->save_prefix && *game->save_prefix ? game->save_prefix : nullptr;
  const char *id = game && game->id && *game->id ? game->id : nullptr;
  if (prefix) std::snprintf(buffer, size, "%s/%sauto.sav", kSaveDir, prefix);
  else if (id) std::snprintf(buffer, size, "%s/%s_auto.sav", kSaveDir, id);
  else std::snprintf(buffer, size, "%s/auto.sav", kSaveDir);
}

bool savestate_autosave(int op) {
  sram_ensure_dirs();
  char path[128];
  savestate_autosave_path(path, sizeof path);
  std::printf("*** %s autosave: %s\n", op == 1 ? "Saving" : "Loading", path);
  std::fflush(stdout);
  host_log("savestate %s: %s", op == 1 ? "save" : "load", path);
  if (op != 1) {
    carry_over(path);
    // The autosave is written only at an orderly exit; after a crash it is
    // older than the battery save the game kept writing during play.
    struct stat st;
    const bool dated = ::stat(path, &st) == 0;
    if (!savestate_load_slot_file("autosave", path)) {
      if (of_another_cartridge(path))
        std::fprintf(stderr,
                     "[saves] %s stays as it is; the autosave at exit keeps it as %s.other-<time> before it takes "
                     "the name\n",
                     path, path);
      return false;
    }
    if (dated) sram_keep_newer_file(path, &st.st_mtim);
    return true;
  }
  s_refusal[0] = 0;
  if (!keep_other_cartridges(path)) return false;
  if (!savestate_save_file(path)) return false;
  if (const uint32_t *pixels = statemenu_current_thumb()) {
    char thumb[160];
    std::snprintf(thumb, sizeof thumb, "%s.thumb", path);
    statemenu_publish_thumb(thumb, pixels);
  }
  return true;
}
