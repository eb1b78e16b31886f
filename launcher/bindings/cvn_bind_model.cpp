// The input-binding model over the consoles' binding files.
#include "launcher/bindings/cvn_bind_model.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "launcher/bindings/cvn_bind_pads.h"
#include "launcher/bindings/cvn_gb_keys.h"
#include "launcher/bindings/cvn_genesis_input.h"
#include "launcher/bindings/cvn_ini_keys.h"
#include "launcher/bindings/cvn_n64_input.h"
#include "launcher/bindings/cvn_nes_keybinds.h"
#include "launcher/bindings/cvn_psx_keys.h"
#include "launcher/bindings/cvn_snes_keybinds.h"
#include "launcher/model/cvn_options.h"
#include "launcher/model/cvn_state.h"

CvnOpenPad cvn_open_pads[CVN_OPEN_PADS];

namespace {

// Null when there is no state, no selected system or no id, so is() is false for every console
// then.
const char *system_id(const CvnState *s) { return s && s->system && s->system->id ? s->system->id : nullptr; }
bool is(const CvnState *s, const char *id) {
  const char *sid = system_id(s);
  return sid && strcmp(sid, id) == 0;
}
bool player_ok(int p) { return p >= 1 && p <= 8; }

// Cuts to 31 bytes plus the terminator, so dst needs room for 32, the size the label calls here
// use.
void set_label(char *dst, const char *text) {
  size_t n = strlen(text);
  if (n > 31) n = 31;
  memcpy(dst, text, n);
  dst[n] = 0;
}

// Size must be at least 1, since size - 1 would wrap at 0. The two buffers must not overlap.
void copy_cut(char *dst, size_t size, const char *src) {
  size_t n = strlen(src);
  if (n > size - 1) n = size - 1;
  memcpy(dst, src, n);
  dst[n] = 0;
}

// Players count from 1 while the settings arrays count from 0. Neither this nor guid_of checks the
// range, so p has to be 1..8 already.
bool is_gamepad(const CvnState *s, int p) { return s->settings.input_source[p - 1] == 2; }
const char *guid_of(const CvnState *s, int p) { return s->settings.pad_guid[p - 1]; }

// "Gamepad" counts as a placeholder: callers replace it with a remembered name or one made from
// the GUID.
bool no_name(const char *name) { return !name[0] || strcmp(name, "Gamepad") == 0; }

// "Controller <guid>" or "Controller …<last 8 characters>".
void fallback_name(const char *guid, char *out, size_t size) {
  size_t len = strlen(guid);
  if (len < 8) snprintf(out, size, "Controller %s", guid);
  else snprintf(out, size, "Controller \xE2\x80\xA6%s", guid + len - 8);
}

// SNES, GBA and any console not listed, as well as no selected console, end at config.ini.
const char *default_path(const CvnState *s) {
  if (is(s, "psx") || is(s, "nes")) return "keybinds.ini";
  if (is(s, "n64")) return "input.cfg";
  if (is(s, "genesis")) return "settings.ini";
  if (cvn_system_is_gb(s)) return "runtime_prefs.ini";
  return "config.ini";
}

// Keyboard bindings are read for players 1 to 5. Players 6 to 8 get code 0, which cvn_key_label
// shows as "(unbound)", so labels of an earlier console do not linger.
void refresh_psx_keys(CvnState *s, int p) {
  const char *path = cvn_binds_file(s);
  for (int j = 0; j < 24; j++) {
    int prim = p <= 5 ? cvn_psx_keybinds_get(path, p - 1, j, 0) : 0;
    int alt = p <= 5 ? cvn_psx_keybinds_get(path, p - 1, j, 1) : 0;
    cvn_key_label(prim, s->key_labels[p - 1][j], 32);
    cvn_key_label(alt, s->alt_key_labels[p - 1][j], 32);
  }
}

// Kind 1 is a button and kind 2 an axis with a direction; anything else is unbound. Axis leftx
// with sign -1 becomes "leftx-", and a sign of 0 or more gives "+".
void genesis_pad_label(int kind, int index, int sign, char *out) {
  const char *name = nullptr;
  char buf[64];
  if (kind == 1) {
    name = SDL_GetGamepadStringForButton((SDL_GamepadButton)index);
    set_label(out, name && name[0] ? name : "(unbound)");
  } else if (kind == 2) {
    name = SDL_GetGamepadStringForAxis((SDL_GamepadAxis)index);
    snprintf(buf, sizeof buf, "%s%c", name && name[0] ? name : "axis", sign < 0 ? '-' : '+');
    set_label(out, buf);
  } else {
    set_label(out, "(unbound)");
  }
}

void put_on_keyboard(CvnState *s, int p) { cvn_assign_device(s, p - 1, 1, 0, nullptr, nullptr); }

// Shared by the PlayStation and N64 "assign".
bool assign_pad(CvnState *s, int p, const PadBindSpec *layout, const char *path) {
  // The range check comes first because the other two tests index the settings with p - 1.
  if (!player_ok(p) || !guid_of(s, p)[0] || !is_gamepad(s, p)) return false;
  char name[80];
  if (!no_name(s->player_pad_name[p - 1])) copy_cut(name, sizeof name, s->player_pad_name[p - 1]);
  else fallback_name(guid_of(s, p), name, sizeof name);
  int dz = s->settings.deadzone_percent[p - 1];
  // Keeps the percentage within 0..100: -5 is stored as 0 and 130 as 100.
  dz = dz < 0 ? 0 : dz > 100 ? 100 : dz;
  // The custom-name flag is read back from the file and written again, so assigning a pad does not
  // change whether its name counts as chosen by the user.
  pad_binds_set_device(layout, path, guid_of(s, p), name, pad_binds_name_is_custom(layout, path, guid_of(s, p)), dz);
  copy_cut(s->player_pad_name[p - 1], sizeof s->player_pad_name[p - 1], name);
  return true;
}

// Needs a GUID but not that the pad is the player's current input source. An empty name is
// refused, so the old one stays.
bool rename_pad(CvnState *s, int p, const char *name, const PadBindSpec *layout, const char *path) {
  if (!player_ok(p) || !guid_of(s, p)[0] || !name || !name[0]) return false;
  pad_binds_rename(layout, path, guid_of(s, p), name);
  copy_cut(s->player_pad_name[p - 1], sizeof s->player_pad_name[p - 1], name);
  return true;
}

void forget_pad(CvnState *s, int p, const PadBindSpec *layout, const char *path) {
  if (!player_ok(p) || !guid_of(s, p)[0]) return;
  char guid[40];
  // The GUID is copied because guid_of points into the settings, which moving a player to the
  // keyboard may change while the loop is still comparing.
  copy_cut(guid, sizeof guid, guid_of(s, p));
  pad_binds_forget(layout, path, guid);
  // Several players can share the forgotten pad, so all eight are checked and the labels of all
  // are refreshed afterwards.
  for (int q = 1; q <= 8; q++)
    if (is_gamepad(s, q) && strcmp(guid_of(s, q), guid) == 0) put_on_keyboard(s, q);
  cvn_refresh_all_binding_labels(s);
}

}  // namespace

// The handle is tested before the id, as a free slot may still hold an old id.
CvnOpenPad *cvn_find_open_pad(SDL_JoystickID instance_id) {
  for (CvnOpenPad &slot : cvn_open_pads)
    if (slot.pad && slot.instance_id == instance_id) return &slot;
  return nullptr;
}

int cvn_pad_is_idle(SDL_JoystickID instance_id) {
  CvnOpenPad *slot = cvn_find_open_pad(instance_id);
  if (!slot) return 1;
  for (int b = 0; b < 26; b++)
    if (SDL_GetGamepadButton(slot->pad, (SDL_GamepadButton)b)) return 0;
  for (int a = 0; a < 6; a++) {
    int v = SDL_GetGamepadAxis(slot->pad, (SDL_GamepadAxis)a);
    // An axis at 7999 still counts as resting and one at 8000 does not, which leaves room for
    // stick drift.
    if (v < -7999 || v > 7999) return 0;
  }
  return 1;
}

// The text need not end in a zero byte: length gives its extent and must equal the word's, so a
// mere prefix does not match.
int cvn_streq_nocase(const char *text, int length, const char *word) {
  if (!text || !word || length < 0 || (size_t)length != strlen(word)) return 0;
  for (int i = 0; i < length; i++)
    if (tolower((unsigned char)text[i]) != tolower((unsigned char)word[i])) return 0;
  return 1;
}

int cvn_system_is_gb(const CvnState *s) { return is(s, "gb") || is(s, "gbc"); }

void cvn_key_label(int code, char *out, int size) {
  if (!out || size <= 0) return;
  static const char *const k_mouse[] = {"Mouse1", "Mouse2", "Mouse3", "Mouse4", "Mouse5"};
  const char *text = "(unbound)";
  // Mouse buttons take codes 513 to 517, above SDL's scancodes, so 514 gives "Mouse2". Zero,
  // negative and unnamed codes keep "(unbound)".
  if (code >= 513 && code <= 517) text = k_mouse[code - 513];
  else if (code > 0 && code < SDL_SCANCODE_COUNT) {
    const char *n = SDL_GetScancodeName((SDL_Scancode)code);
    if (n && n[0]) text = n;
  }
  char buf[32];
  // The label passes through 32 bytes first, so it has at most 31 even when out is larger.
  copy_cut(buf, sizeof buf, text);
  copy_cut(out, (size_t)size, buf);
}

// Gives either the configured path or a string literal; the caller must not free it.
const char *cvn_binds_file(const CvnState *s) {
  return cvn_binds_path && cvn_binds_path[0] ? cvn_binds_path : default_path(s);
}

const char *cvn_psx_pad_binds_path(void) {
  // The buffer is static: the next call writes it again, and the caller must not free the result.
  static char path[1024];
  cvn_input_ini_beside(cvn_binds_path && cvn_binds_path[0] ? cvn_binds_path : "keybinds.ini", path, sizeof path);
  return path;
}

const char *cvn_n64_pad_binds_path(void) {
  static char path[1024];
  cvn_input_ini_beside(cvn_binds_path && cvn_binds_path[0] ? cvn_binds_path : "input.cfg", path, sizeof path);
  return path;
}

// Reads the bindings again from the selected console's module and rewrites the label arrays in the
// state. Each console has its own branch with its own player range and action count; a player
// outside that range leaves the labels untouched.
void cvn_refresh_binding_labels(CvnState *s, int p) {
  if (!system_id(s)) return;
  char buf[64];
  if (is(s, "psx")) {
    if (!player_ok(p)) return;
    refresh_psx_keys(s, p);
    for (int j = 0; j < 24; j++) {
      cvn_psx_pad_binds_get_binding(cvn_psx_pad_binds_path(), guid_of(s, p), j, buf, sizeof buf);
      set_label(s->pad_labels[p - 1][j], buf);
    }
    return;
  }
  if (is(s, "nes")) {
    // While bindings_live is set, the NES labels in the state are not replaced from the file.
    if (s->bindings_live || !player_ok(p)) return;
    for (int j = 0; j < 8; j++)
      cvn_key_label(p <= 4 ? cvn_nes_keybinds_get(cvn_binds_file(s), p - 1, j) : 0, s->key_labels[p - 1][j], 32);
    return;
  }
  if (is(s, "genesis")) {
    if (!player_ok(p)) return;
    const char *path = cvn_binds_file(s);
    for (int j = 0; j < 12; j++) {
      // Key and pad labels come from the same file here, unlike PlayStation and N64, whose pad
      // bindings are kept in a separate one by GUID.
      cvn_key_label(cvn_genesis_binds_get_key(path, p - 1, j), s->key_labels[p - 1][j], 32);
      int kind = 0, index = 0, sign = 0;
      cvn_genesis_binds_get_pad(path, p - 1, j, &kind, &index, &sign);
      genesis_pad_label(kind, index, sign, s->pad_labels[p - 1][j]);
    }
    return;
  }
  if (cvn_system_is_gb(s)) {
    if (p != 1) return;
    for (int j = 0; j < 8; j++) {
      // Slot 0 is the main key and slot 1 the alternative.
      cvn_key_label(cvn_gb_binds_get(cvn_binds_file(s), j, 0), s->key_labels[0][j], 32);
      cvn_key_label(cvn_gb_binds_get(cvn_binds_file(s), j, 1), s->alt_key_labels[0][j], 32);
    }
    return;
  }
  if (is(s, "n64")) {
    if (!player_ok(p)) return;
    for (int j = 0; j < 18; j++) {
      int kind = 0, code = -1;
      // The keyboard lookup does not depend on p, so all players show the same N64 key labels; the
      // pad labels follow each player's GUID.
      cvn_n64_cfg_get(cvn_binds_file(s), 0, j, 0, &kind, &code);
      cvn_n64_binding_label(kind, code, buf, sizeof buf);
      set_label(s->key_labels[p - 1][j], buf);
      cvn_n64_pad_binds_get_binding(cvn_n64_pad_binds_path(), guid_of(s, p), j, buf, sizeof buf);
      set_label(s->pad_labels[p - 1][j], buf);
    }
    return;
  }
  // Consoles not handled above share the SNES keyboard table, which is used for players 1 and 2.
  if (p != 1 && p != 2) return;
  // Rows of the SNES keyboard table: up, down, left, right, a, b, x, y, l, r, start, select.
  static const int k_snes_rows[12] = {8, 9, 10, 11, 0, 1, 2, 3, 4, 5, 6, 7};
  // The same order without x and y (rows 2 and 3): label 6 reads row 4 (l) and label 8 reads row 6
  // (start).
  static const int k_gba_rows[10] = {8, 9, 10, 11, 0, 1, 4, 5, 6, 7};
  bool gba = is(s, "gba");
  int n = gba ? 10 : 12;
  for (int j = 0; j < n; j++)
    cvn_key_label(cvn_snes_keybinds_get(p, gba ? k_gba_rows[j] : k_snes_rows[j]), s->key_labels[p - 1][j], 32);
  // The pad map is read for the SNES alone; a GBA refresh changes just the key labels.
  if (is(s, "snes")) {
    CvnGamepadMap labels;
    cvn_snes_gamepad_labels(p - 1, labels);
    for (int j = 0; j < 12; j++) cvn_pad_control_display_name(labels[j], s->pad_labels[p - 1][j], 32);
  }
}

void cvn_refresh_all_binding_labels(CvnState *s) {
  for (int p = 1; p <= 8; p++) cvn_refresh_binding_labels(s, p);
}

void cvn_nes_camera_labels(CvnState *s) {
  if (!is(s, "nes") || s->bindings_live) return;
  for (int j = 0; j < 12; j++) cvn_key_label(cvn_nes_camera_get(cvn_binds_file(s), j), s->camera_key_labels[j], 32);
}

// Restores defaults in the selected console's file, then reads the labels back from there so that
// the page shows what is now stored.
void cvn_reset_bindings(CvnState *s, int p) {
  if (!system_id(s)) return;
  if (is(s, "n64")) {
    if (!player_ok(p)) return;
    // With a gamepad selected, both the pad's own entry and the gamepad side of input.cfg are
    // reset; otherwise just the keyboard side is.
    if (is_gamepad(s, p) && guid_of(s, p)[0]) {
      cvn_n64_pad_binds_reset_device(cvn_n64_pad_binds_path(), guid_of(s, p));
      cvn_n64_cfg_reset(cvn_binds_file(s), 1);
    } else {
      cvn_n64_cfg_reset(cvn_binds_file(s), 0);
    }
    // The N64 file is shared by the players, so a reset for one can change the labels of all.
    cvn_refresh_all_binding_labels(s);
    return;
  }
  if (is(s, "psx")) {
    if (!player_ok(p)) return;
    // A player with a GUID has that pad's bindings reset and the keyboard left alone. Without one
    // the keyboard is reset, which exists for players 1 to 5.
    if (guid_of(s, p)[0]) cvn_psx_pad_binds_reset_device(cvn_psx_pad_binds_path(), guid_of(s, p));
    else if (p <= 5) cvn_psx_keybinds_reset(cvn_binds_file(s), p - 1);
    cvn_refresh_binding_labels(s, p);
    return;
  }
  if (is(s, "nes")) {
    if (!player_ok(p)) return;
    cvn_nes_keybinds_reset_player(cvn_binds_file(s), p - 1);
    cvn_refresh_binding_labels(s, p);
    return;
  }
  if (p != 1 && p != 2) return;
  if (is(s, "genesis")) {
    cvn_genesis_binds_reset(cvn_binds_file(s), p - 1);
  } else if (cvn_system_is_gb(s)) {
    if (p != 1) return;
    cvn_gb_binds_reset(cvn_binds_file(s));
  } else {
    cvn_snes_keybinds_reset(p);
    // The SNES table is changed in memory first, so it has to be saved after the reset.
    cvn_snes_keybinds_save();
    if (is(s, "snes")) cvn_snes_default_gamepad_map(p - 1);
  }
  cvn_refresh_binding_labels(s, p);
}

// Stores one key for Game Boy and PlayStation; for other consoles it does nothing. Actions outside
// the console's range, 0..7 or 0..23, are dropped before they reach the file.
void cvn_bind_action(CvnState *s, int p, int action, int slot, int key) {
  if (cvn_system_is_gb(s)) {
    if (p != 1 || action < 0 || action > 7) return;
    cvn_gb_binds_set(cvn_binds_file(s), action, slot, key);
    cvn_refresh_binding_labels(s, 1);
  } else if (is(s, "psx")) {
    if (!player_ok(p) || action < 0 || action > 23) return;
    // Any slot other than 1 counts as the main key. Pad labels cannot change here, so just the
    // keyboard labels are read again.
    cvn_psx_keybinds_set(cvn_binds_file(s), p - 1, action, slot == 1 ? 1 : 0, key);
    refresh_psx_keys(s, p);
  }
}

void cvn_psx_save_keys(CvnState *s, int p) {
  if (!is(s, "psx") || !player_ok(p)) return;
  cvn_psx_keybinds_save(cvn_binds_file(s));
  cvn_refresh_binding_labels(s, p);
}

void cvn_nes_reset_camera(CvnState *s) {
  if (!is(s, "nes") || s->bindings_live) return;
  cvn_nes_camera_reset(cvn_binds_file(s));
  cvn_nes_camera_labels(s);
}

void cvn_psx_load_controller(CvnState *s, int i) {
  if (!is(s, "psx")) return;
  // The index counts from 0 and is clamped rather than refused: 9 becomes 7, which is player 8.
  i = i < 0 ? 0 : i > 7 ? 7 : i;
  int p = i + 1;
  if (!guid_of(s, p)[0] || !is_gamepad(s, p)) return;
  char name[64];
  cvn_psx_pad_binds_name(cvn_psx_pad_binds_path(), guid_of(s, p), name, sizeof name);
  // A remembered placeholder does not overwrite the name the player already has, but the dead zone
  // is taken from the file in either case.
  if (!no_name(name)) copy_cut(s->player_pad_name[i], sizeof s->player_pad_name[i], name);
  s->settings.deadzone_percent[i] = cvn_psx_pad_binds_deadzone(cvn_psx_pad_binds_path(), guid_of(s, p));
  cvn_refresh_binding_labels(s, p);
}

void cvn_psx_assign_pad(CvnState *s, int p) {
  if (is(s, "psx") && assign_pad(s, p, &cvn_psx_pad_spec, cvn_psx_pad_binds_path())) cvn_refresh_binding_labels(s, p);
}

// Refreshes every player, whereas the PlayStation counterpart refreshes just the one assigned.
void cvn_n64_assign_pad(CvnState *s, int p) {
  if (is(s, "n64") && assign_pad(s, p, &cvn_n64_pad_spec, cvn_n64_pad_binds_path())) cvn_refresh_all_binding_labels(s);
}

// The binding labels do not contain the pad's name, so no refresh is needed after renaming.
void cvn_psx_rename_pad(CvnState *s, int p, const char *name) {
  if (is(s, "psx")) rename_pad(s, p, name, &cvn_psx_pad_spec, cvn_psx_pad_binds_path());
}

void cvn_n64_rename_pad(CvnState *s, int p, const char *name) {
  if (is(s, "n64")) rename_pad(s, p, name, &cvn_n64_pad_spec, cvn_n64_pad_binds_path());
}

void cvn_psx_forget_pad(CvnState *s, int p) {
  if (is(s, "psx")) forget_pad(s, p, &cvn_psx_pad_spec, cvn_psx_pad_binds_path());
}

void cvn_n64_forget_pad(CvnState *s, int p) {
  if (is(s, "n64")) forget_pad(s, p, &cvn_n64_pad_spec, cvn_n64_pad_binds_path());
}

void cvn_psx_refresh_pad_names(CvnState *s) {
  if (!is(s, "psx")) return;
  for (int p = 1; p <= 8; p++) {
    // Only gamepad players whose name is empty or the placeholder are filled in; a real name is
    // left as it is.
    if (!is_gamepad(s, p) || !guid_of(s, p)[0] || !no_name(s->player_pad_name[p - 1])) continue;
    char name[80];
    cvn_psx_pad_binds_name(cvn_psx_pad_binds_path(), guid_of(s, p), name, 64);
    // With no usable name in the file, the end of the GUID stands in, so two pads without names
    // can usually be told apart.
    if (no_name(name)) fallback_name(guid_of(s, p), name, sizeof name);
    copy_cut(s->player_pad_name[p - 1], sizeof s->player_pad_name[p - 1], name);
  }
}

int cvn_psx_pad_at(int n, char *guid, int guid_size, char *name, int name_size) {
  return cvn_psx_pad_binds_device_at(cvn_psx_pad_binds_path(), n, guid, guid_size, name, name_size);
}
int cvn_psx_pad_count(void) { return cvn_psx_pad_binds_count(cvn_psx_pad_binds_path()); }
int cvn_psx_pad_name_is_custom(const char *guid) {
  // Without a GUID there is no device to look up, so the answer is 0 and the file is not
  // consulted.
  if (!guid || !guid[0]) return 0;
  return cvn_psx_pad_binds_name_is_custom(cvn_psx_pad_binds_path(), guid);
}
