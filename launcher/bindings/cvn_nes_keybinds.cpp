// NES keybinds.ini. Changes after the first load go key by key through the
// INI key editor, so every other line stays as the player left it.
// Divergences from the plain rules:
// - a line of a player, [zapper] or [camera] section that cannot be read (no
//   "=", a key name that names no key) is reported with its number; the line
//   itself stays in the file;
// - the new file is written through a temporary file and a rename.
#include "launcher/bindings/cvn_nes_keybinds.h"

#include <SDL3/SDL.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/bindings/cvn_bind_file.h"
#include "launcher/bindings/cvn_ini_keys.h"
#include "launcher/model/cvn_options.h"
#include "launcher/model/cvn_state.h"
#include "launcher/model/key_names.h"

namespace {

// Keeps one in-memory map of the NES keyboard, Zapper and camera bindings in step with an INI
// file. The first getter or reset loads it: defaults go in first, the parser lays the file's lines
// over them, and camera keys absent from the file are added to it. Later reads come from g_map
// whatever path is passed, until cvn_nes_keybinds_forget clears it. Resets and Zapper changes
// alter the map and then the matching keys in the file. The launcher's toggles work on CvnState
// and either write both switches or leave a mark for the running game.
const char *const k_buttons[CVN_NES_BUTTONS] = {"up", "down", "left", "right", "a", "b", "start", "select"};
// SDL scancodes in the column order of k_buttons, so player 1's up is entry 0, which is 82.
// Players 3 and 4 have no row here and start unbound.
const int k_player_defaults[2][CVN_NES_BUTTONS] = {{82, 81, 80, 79, 29, 27, 40, 49}, {26, 22, 4, 7, 14, 15, 49, 229}};
const char *const k_camera[CVN_NES_CAMERA_KEYS] = {"look_up",   "look_down",  "look_left",      "look_right",
                                                   "roll_left", "roll_right", "zoom_in",        "zoom_out",
                                                   "sprite_smaller", "sprite_larger", "reset", "toggle"};
// Matched to k_camera by position: look_up is 96 and toggle, the last, is 98. A new key has to go
// into both tables at the same place.
const int k_camera_defaults[CVN_NES_CAMERA_KEYS] = {96, 90, 92, 94, 95, 97, 87, 86, 89, 91, 93, 98};

CvnNesKeymap g_map;

// A blank string ends with a == b and gives an empty result. A trailing carriage return counts as
// space, so files with CRLF line ends read the same.
std::string trim(const std::string &s) {
  size_t a = 0, b = s.size();
  while (a < b && isspace((unsigned char)s[a])) a++;
  while (b > a && isspace((unsigned char)s[b - 1])) b--;
  return s.substr(a, b - a);
}

std::string lower(std::string s) {
  // The cast matters: tolower on a negative char, such as a byte of UTF-8 text, is undefined.
  for (char &c : s) c = (char)tolower((unsigned char)c);
  return s;
}

// Turns 0, codes out of range and scancodes without an SDL name into "None", the word read_key
// accepts as unbound without a report.
const char *key_name(int code) {
  if (code <= 0 || code >= SDL_SCANCODE_COUNT) return "None";
  const char *n = SDL_GetScancodeName((SDL_Scancode)code);
  return n && n[0] ? n : "None";
}

void set_player_defaults(int p) {
  for (int b = 0; b < CVN_NES_BUTTONS; b++) g_map.keys[p][b] = p < 2 ? k_player_defaults[p][b] : 0;
}

// A key name of the file, reporting one that names no key.
int read_key(const char *path, int line, const std::string &value) {
  int code = cvn_scancode_from_name(value.c_str());
  // An unknown name still returns 0 and the caller stores it, so that input ends up unbound and
  // not on its default.
  if (code == 0 && !value.empty() && lower(value) != "none") cvn_bind_report(path, line, "no key has this name");
  return code;
}

void ensure_loaded(const char *path) {
  if (!g_map.loaded) cvn_nes_keybinds_load(path);
}

}  // namespace

// Changes only what the file names; the rest of g_map keeps its earlier value, which is why the
// load sets defaults first. If a key appears twice, the later line wins.
void cvn_nes_keybinds_parse(const char *path) {
  std::vector<std::string> lines;
  if (!cvn_bind_read_lines(path, lines)) return;
  enum { NONE, PLAYER, ZAPPER, CAMERA } sec = NONE;
  int player = 0;
  for (size_t i = 0; i < lines.size(); i++) {
    int line_no = (int)i + 1;
    std::string s = trim(lines[i]);
    if (s.empty() || s[0] == '#' || s[0] == ';') continue;
    if (s[0] == '[') {
      // For "[player1]" the closing bracket is at 8, so 7 characters from position 1 give
      // "player1". With no closing bracket the rest of the line is the name.
      std::string name = s.substr(1, s.find(']') == std::string::npos ? std::string::npos : s.find(']') - 1);
      // Cleared first, so lines under a section not handled here, such as [gamepad1], are skipped
      // without a report.
      sec = NONE;
      // Section names must match in case, unlike the key names below. The digit picks the row: '3'
      // gives player 2.
      if (name.size() == 7 && name.rfind("player", 0) == 0 && name[6] >= '1' && name[6] <= '4') {
        sec = PLAYER;
        player = name[6] - '1';
      } else if (name == "zapper") sec = ZAPPER;
      else if (name == "camera") sec = CAMERA;
      continue;
    }
    if (sec == NONE) continue;
    size_t eq = s.find('=');
    if (eq == std::string::npos) {
      cvn_bind_report(path, line_no, "no \"=\" in this line");
      continue;
    }
    std::string key = lower(trim(s.substr(0, eq))), value = trim(s.substr(eq + 1));
    if (sec == PLAYER) {
      for (int b = 0; b < CVN_NES_BUTTONS; b++)
        if (key == k_buttons[b]) g_map.keys[player][b] = read_key(path, line_no, value);
    } else if (sec == ZAPPER) {
      // Any value but these three words turns the switch off, an empty one included.
      std::string v = lower(value.substr(0, 15));
      int on = v == "true" || v == "1" || v == "yes";
      if (key == "mouse") g_map.zapper_mouse = on;
      else if (key == "crosshair") g_map.zapper_crosshair = on;
    } else {
      for (int c = 0; c < CVN_NES_CAMERA_KEYS; c++) {
        if (key != k_camera[c]) continue;
        g_map.camera[c] = read_key(path, line_no, value);
        // Set even when the key name was bad, so the load does not write a default over the
        // player's own line.
        g_map.camera_named[c] = 1;
      }
    }
  }
}

void cvn_nes_keybinds_load(const char *path) {
  g_map.zapper_mouse = g_map.zapper_crosshair = 1;
  for (int p = 0; p < CVN_NES_PLAYERS; p++) set_player_defaults(p);
  memcpy(g_map.camera, k_camera_defaults, sizeof g_map.camera);
  memset(g_map.camera_named, 0, sizeof g_map.camera_named);
  // A null path leaves the map on its defaults, since the write below returns at once for it.
  FILE *f = path ? fopen(path, "rb") : nullptr;
  if (f) {
    fclose(f);
    cvn_nes_keybinds_parse(path);
    // These keys had no line, so the map still holds their defaults and those are what goes into
    // the file.
    for (int c = 0; c < CVN_NES_CAMERA_KEYS; c++)
      if (!g_map.camera_named[c]) cvn_ini_set_value(path, "camera", k_camera[c], key_name(g_map.camera[c]));
  } else {
    cvn_nes_keybinds_write(path);
  }
  g_map.loaded = 1;
}

// Builds the whole file anew from the map. The map holds nothing about gamepads, so those sections
// are fixed text, and only the first two players get a section.
void cvn_nes_keybinds_write(const char *path) {
  if (!path || !path[0]) return;
  static const int k_write_order[CVN_NES_BUTTONS] = {4, 5, 7, 6, 0, 1, 2, 3};  // a, b, select, start, up...
  std::string out =
      "# NES Controller Keybinds\n"
      "# Edit key names to customize. Use SDL key names.\n"
      "# Common keys: Z, X, Tab, Return, Up, Down, Left, Right\n"
      "# A, B, C, ..., W, S, D, K, L, Space, Left Shift, Right Shift\n"
      "\n";
  char buf[128];
  for (int p = 0; p < 2; p++) {
    snprintf(buf, sizeof buf, "[player%d]\n", p + 1);
    out += buf;
    for (int b : k_write_order) out += std::string(k_buttons[b]) + " = " + key_name(g_map.keys[p][b]) + "\n";
    out += "\n";
  }
  out += "[zapper]\n";
  out += "# Mouse as the Zapper light gun (default on for Zapper games):\n";
  out += "# left click = trigger, mouse position = aim.  Set false to disable.\n";
  out += std::string("mouse = ") + (g_map.zapper_mouse ? "true" : "false") + "\n";
  out += "# Show a crosshair at the aim point (and hide the OS cursor).\n";
  out += std::string("crosshair = ") + (g_map.zapper_crosshair ? "true" : "false") + "\n\n";
  out += "[camera]\n";
  out += "# Optional Voxel/3D camera keys. Gamepad look defaults to the right stick.\n";
  for (int c = 0; c < CVN_NES_CAMERA_KEYS; c++) out += std::string(k_camera[c]) + " = " + key_name(g_map.camera[c]) + "\n";
  out += "\n";
  out += "# Gamepad bindings (SDL game-controller button names).\n";
  out += "# Values may list multiple buttons separated by commas, e.g. \"a, b\".\n";
  out += "# Valid names: a b x y back start guide leftshoulder rightshoulder\n";
  out += "#   leftstick rightstick dpup dpdown dpleft dpright (use \"none\" to unbind).\n";
  out += "# deadzone: left-stick threshold 0-32767.  analog: stick also moves the d-pad.\n";
  out += "# Names are positional (a=bottom, b=right, x=left, y=top on an Xbox pad).\n";
  out += "\n";
  for (int g = 1; g <= 2; g++) {
    snprintf(buf, sizeof buf, "[gamepad%d]\n", g);
    out += buf;
    out += "a = a,b\nb = x,y\nselect = back\nstart = start\nup = dpup\ndown = dpdown\nleft = dpleft\n"
           "right = dpright\ndeadzone = 16000\nanalog = true\n\n";
  }
  cvn_bind_write_text(path, out);
}

// A result of 0 means either an unbound button or an index out of range. Players and buttons count
// from 0.
int cvn_nes_keybinds_get(const char *path, int player, int button) {
  ensure_loaded(path);
  if (player < 0 || player >= CVN_NES_PLAYERS || button < 0 || button >= CVN_NES_BUTTONS) return 0;
  return g_map.keys[player][button];
}

int cvn_nes_camera_get(const char *path, int index) {
  ensure_loaded(path);
  return index >= 0 && index < CVN_NES_CAMERA_KEYS ? g_map.camera[index] : 0;
}

int cvn_nes_zapper_mouse(const char *path) {
  ensure_loaded(path);
  return g_map.zapper_mouse;
}
int cvn_nes_zapper_crosshair(const char *path) {
  ensure_loaded(path);
  return g_map.zapper_crosshair;
}

// The player counts from 0 but the section from 1, so player 2 writes [player3], where each
// default is 0 and goes out as "None".
void cvn_nes_keybinds_reset_player(const char *path, int player) {
  ensure_loaded(path);
  if (player < 0 || player >= CVN_NES_PLAYERS) return;
  set_player_defaults(player);
  char section[16];
  snprintf(section, sizeof section, "player%d", player + 1);
  for (int b = 0; b < CVN_NES_BUTTONS; b++) cvn_ini_set_value(path, section, k_buttons[b], key_name(g_map.keys[player][b]));
}

void cvn_nes_camera_reset(const char *path) {
  ensure_loaded(path);
  memcpy(g_map.camera, k_camera_defaults, sizeof g_map.camera);
  for (int c = 0; c < CVN_NES_CAMERA_KEYS; c++) cvn_ini_set_value(path, "camera", k_camera[c], key_name(g_map.camera[c]));
}

// Does not load the map. If it was not loaded yet, the next getter reads the file and takes the
// switches from there.
bool cvn_nes_set_zapper(const char *path, int mouse, int crosshair) {
  g_map.zapper_mouse = mouse != 0;
  g_map.zapper_crosshair = crosshair != 0;
  bool ok = cvn_ini_set_value(path, "zapper", "mouse", mouse ? "true" : "false");
  // The call stands before ok so that the crosshair is written even when the mouse write failed;
  // the result is true only if both succeeded.
  return cvn_ini_set_value(path, "zapper", "crosshair", crosshair ? "true" : "false") && ok;
}

// Zeroing also clears loaded, so the next getter reads the file again.
void cvn_nes_keybinds_forget(void) { memset(&g_map, 0, sizeof g_map); }

namespace {
void zapper_changed(CvnState *s, int32_t *change, bool on) {
  // While the bindings are live only the mark is set, 1 for on and -1 for off, and the file is not
  // touched here.
  if (s->bindings_live) {
    *change = on ? 1 : -1;
    return;
  }
  // Both switches are written from the state, whichever one changed, so the caller must have
  // flipped its field before calling.
  cvn_nes_set_zapper(cvn_binds_path && cvn_binds_path[0] ? cvn_binds_path : "keybinds.ini", s->zapper_mouse,
                     s->zapper_crosshair);
}
}  // namespace

void cvn_toggle_zapper_mouse(CvnState *s) {
  if (!s || !s->zapper_supported) return;
  s->zapper_mouse = !s->zapper_mouse;
  zapper_changed(s, &s->settings.zapper_mouse_change, s->zapper_mouse);
}
void cvn_toggle_zapper_crosshair(CvnState *s) {
  if (!s || !s->zapper_supported) return;
  s->zapper_crosshair = !s->zapper_crosshair;
  zapper_changed(s, &s->settings.zapper_crosshair_change, s->zapper_crosshair);
}
