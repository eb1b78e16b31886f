/*
 * Maps the various spellings of a console name to one console and fills the platform block of a
 * launcher record. The yes-or-no functions and the profile function share one matcher and the same
 * word lists, so a spelling added to a list reaches both. The profile function tries the consoles
 * in turn, and the first match fills its fields and returns. A branch writes only the fields it
 * names, so the record should be initialised before the call.
 */
#include "launcher/model/cvn_platform.h"

#include "launcher/model/launcher_records.h"

namespace {

// The words of one console, null-terminated.
const char *const k_psx[] = {"psx", "ps1", "playstation", nullptr};
const char *const k_snes[] = {"snes", "sfc", "supernintendo", nullptr};
const char *const k_gba[] = {"gba", "gameboyadvance", nullptr};
const char *const k_n64[] = {"n64", "nintendo64", nullptr};
const char *const k_nes[] = {"nes", "famicom", "nintendoentertainmentsystem", nullptr};
const char *const k_genesis[] = {"genesis", "megadrive", "md", "segagenesis", nullptr};
const char *const k_gbc[] = {"gbc", "gameboycolor", "cgb", nullptr};
const char *const k_gb[] = {"gb", "gameboy", "dmg", nullptr};
const char *const k_nds[] = {"nds", "nintendods", "ds", nullptr};
// All three words lead to the one block titled "MASTER SYSTEM".
const char *const k_sms[] = {"smsgg", "sms", "gg", nullptr};
const char *const k_vb[] = {"vb", "virtualboy", nullptr};

char fold(char c) { return (c >= 'A' && c <= 'Z') ? (char)(c - 'A' + 'a') : c; }

// The loop stops at the shorter word, and the last comparison holds only if both ended together:
// "GB" equals "gb", but "gb" against "gbc" leaves 0 against 'c' and fails.
bool same_word(const char *a, const char *b) {
  for (; *a && *b; a++, b++)
    if (fold(*a) != fold(*b)) return false;
  return *a == *b;
}

// Whole words only, with spaces kept: "supernintendo" is found, "super nintendo" is not.
int matches(const char *name, const char *const *words) {
  if (!name) return 0;
  for (; *words; words++)
    if (same_word(name, *words)) return 1;
  return 0;
}

// The record keeps the addresses of these three arrays, so they must have static storage. Each has
// two entries to agree with extra_action_count; change all of them together.
const char *const k_nds_actions[] = {"Virtual Stylus", "Virtual Stylus Tap"};
const int32_t k_nds_keys_1[] = {43, 0};
const int32_t k_nds_keys_2[] = {109, 1};

void name_block(LauncherGame *g, const char *display, const char *id, const char *medium) {
  g->platform_name = display;
  g->platform_id = id;
  g->media_noun = medium;
}

}  // namespace

int cvn_platform_is_psx(const char *name) { return matches(name, k_psx); }
int cvn_platform_is_snes(const char *name) { return matches(name, k_snes); }
int cvn_platform_is_nes(const char *name) { return matches(name, k_nes); }
int cvn_platform_is_genesis(const char *name) { return matches(name, k_genesis); }
int cvn_platform_is_gbc(const char *name) { return matches(name, k_gbc); }
int cvn_platform_is_gb(const char *name) { return matches(name, k_gb); }
int cvn_platform_is_nds(const char *name) { return matches(name, k_nds); }

int cvn_platform_profile(const char *name, LauncherGame *g) {
  if (!g) return 0;
  if (matches(name, k_psx)) {
    name_block(g, "PLAYSTATION", "psx", "Disc");
    g->pad_type_flag_1 = g->pad_type_flag_2 = 1;
    g->capability_2 = g->multiplayer_ports = g->capability_9 = 1;
    g->bios_supported = g->disc_based = g->capability_10 = g->capability_14 = 1;
    // This branch also clears flags, so a record filled earlier for another console loses, for
    // example, its msu1_supported. The other branches of known consoles clear nothing.
    g->msu1_supported = g->capability_1 = 0;
    g->capability_3 = g->capability_4 = g->capability_5 = g->capability_6 = 0;
    g->capability_7 = g->capability_8 = 0;
    g->handheld_family = g->rewind_supported = g->capability_11 = g->capability_13 = 0;
    return 1;
  }
  if (matches(name, k_snes)) {
    // The id is null although the console is known, as it is for the Master System and the Virtual
    // Boy. Callers must use the return value, not the id, to tell whether the name was recognised.
    name_block(g, "SUPER NINTENDO", nullptr, "ROM");
    g->msu1_supported = 1;
    return 1;
  }
  if (matches(name, k_gba)) {
    name_block(g, "GAME BOY ADVANCE", "gba", "ROM");
    g->handheld_family = g->bios_supported = 1;
    // Set for the four handheld branches; the other consoles leave player_count as the caller had
    // it.
    g->player_count = 1;
    return 1;
  }
  if (matches(name, k_n64)) {
    name_block(g, "NINTENDO 64", "n64", "ROM");
    g->multiplayer_ports = g->capability_3 = g->capability_4 = 1;
    return 1;
  }
  if (matches(name, k_nes)) {
    name_block(g, "NINTENDO ENTERTAINMENT SYSTEM", "nes", "ROM");
    g->multiplayer_ports = g->accessory_flag_1 = g->accessory_flag_2 = 1;
    return 1;
  }
  if (matches(name, k_genesis)) {
    name_block(g, "SEGA GENESIS", "genesis", "ROM");
    g->msu1_supported = g->pad_type_flag_1 = g->pad_type_flag_2 = 1;
    return 1;
  }
  if (matches(name, k_gbc)) {
    name_block(g, "GAME BOY COLOR", "gbc", "ROM");
    g->handheld_family = 1;
    g->player_count = 1;
    return 1;
  }
  if (matches(name, k_gb)) {
    name_block(g, "GAME BOY", "gb", "ROM");
    g->handheld_family = 1;
    g->player_count = 1;
    return 1;
  }
  if (matches(name, k_nds)) {
    name_block(g, "NINTENDO DS", "nds", "ROM");
    g->capability_3 = g->capability_4 = g->bios_supported = g->stylus_supported = g->capability_12 = 1;
    g->player_count = 1;
    g->extra_action_names = k_nds_actions;
    g->extra_action_count = 2;
    g->extra_key_set_1 = k_nds_keys_1;
    g->extra_key_set_2 = k_nds_keys_2;
    return 1;
  }
  if (matches(name, k_sms)) {
    name_block(g, "MASTER SYSTEM", nullptr, "ROM");
    return 1;
  }
  if (matches(name, k_vb)) {
    name_block(g, "VIRTUAL BOY", nullptr, "ROM");
    return 1;
  }
  // The display name is left alone here, so a caller's own title for an unknown platform survives.
  g->platform_id = nullptr;
  g->media_noun = "ROM";
  return 0;
}
