// Save-state slots.
//
// Deliberate divergences from writing a slot file in place:
// - A slot is written whole in memory first and then replaces the file
//   through a flushed temporary file and a rename (savestate_save_file, the
//   one route of every state file), so a full disk or a crash during the
//   save leaves the slot's previous state loadable. No backup is kept:
//   saving over a slot is the player's choice.
// - A slot file that exists but cannot be loaded (empty, larger than 16 MiB,
//   cut short or damaged) is refused with a line on stderr naming it; the
//   running game goes on unchanged.
#include "state/slots.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "exec/game_hooks.h"
#include "core/file/file_io.h"
#include "core/snes/snes.h"
#include "diag/host_log.h"
#include "exec/title.h"
#include "state/battery.h"
#include "state/savestate.h"

void savestate_slot_path(int slot, char *buffer, size_t size) {
  if (!buffer || size == 0) return;
  const GameInfo *game = snes_game_hooks();
  const char *prefix = game && game->save_prefix && *game->save_prefix ? game->save_prefix : nullptr;
  const char *id = game && game->id && *game->id ? game->id : nullptr;
  if (slot == kQuickSlot) {
    if (prefix) std::snprintf(buffer, size, "%s/%squick.sav", kSaveDir, prefix);
    else if (id) std::snprintf(buffer, size, "%s/%s_quick.sav", kSaveDir, id);
    else std::snprintf(buffer, size, "%s/quick.sav", kSaveDir);
  } else if (prefix) {
    std::snprintf(buffer, size, "%s/%s%d.sav", kSaveDir, prefix, slot);
  } else if (id) {
    std::snprintf(buffer, size, "%s/%s_save%d.sav", kSaveDir, id, slot);
  } else {
    std::snprintf(buffer, size, "%s/save%d.sav", kSaveDir, slot);
  }
}

static bool refuse(const char *what, const char *path, const char *why) {
  std::fprintf(stderr, "[saves] %s: %s %s; not loaded, the game goes on unchanged\n", what, path, why);
  std::fflush(stderr);
  return false;
}

bool savestate_load_slot_file(const char *what, const char *path) {
  if (!savestate_allowed()) return false;
  const char *found = nullptr;
  FILE *f = file_fopen_regular(path, &found);
  if (!f) {
    if (!found) return false;  // an empty slot
    char why[64];
    std::snprintf(why, sizeof why, "is %s, not a file", found);
    return refuse(what, path, why);
  }
  sram_flush();
  long len = -1;
  if (std::fseek(f, 0, SEEK_END) == 0) len = std::ftell(f);
  if (len <= 0 || (uint64_t)len > kStateMaxImage || std::fseek(f, 0, SEEK_SET) != 0) {
    std::fclose(f);
    return refuse(what, path, len == 0 ? "is empty" : "is larger than a save state can be");
  }
  std::vector<uint8_t> image((size_t)len);
  bool read = std::fread(image.data(), 1, image.size(), f) == image.size();
  read = std::fclose(f) == 0 && read;
  if (!read) return refuse(what, path, "could not be read");
  if (!savestate_load_mem(image.data(), image.size())) {
    switch (savestate_image_cart(image.data(), image.size())) {
      case kStateCartOther: return refuse(what, path, "was saved on another cartridge");
      case kStateCartUnnamed:
        return refuse(what, path, "does not name the cartridge it was saved on (an older save state, or another game's)");
      default: return refuse(what, path, "is damaged or cut short");
    }
  }
  return true;
}

bool savestate_slot_ok(int op, int slot) {
  sram_ensure_dirs();
  char path[128];
  savestate_slot_path(slot, path, sizeof path);
  std::printf("*** %s slot %d: %s\n", op == 1 ? "Saving" : "Loading", slot, path);
  std::fflush(stdout);
  host_log("savestate %s: %s", op == 1 ? "save" : "load", path);
  if (op == 1) return savestate_save_file(path);
  char what[32];
  std::snprintf(what, sizeof what, "slot %d", slot);
  return savestate_load_slot_file(what, path);
}

void savestate_slot(int op, int slot) { savestate_slot_ok(op, slot); }
