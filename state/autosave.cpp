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
#include "state/autosave.h"

#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/file/file_io.h"
#include "diag/host_log.h"
#include "exec/game_hooks.h"
#include "exec/title.h"
#include "state/battery.h"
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

}  // namespace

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
    if (!savestate_load_slot_file("autosave", path)) return false;
    if (dated) sram_keep_newer_file(path, &st.st_mtim);
    return true;
  }
  if (!savestate_save_file(path)) return false;
  if (const uint32_t *pixels = statemenu_current_thumb()) {
    char thumb[160];
    std::snprintf(thumb, sizeof thumb, "%s.thumb", path);
    statemenu_publish_thumb(thumb, pixels);
  }
  return true;
}
