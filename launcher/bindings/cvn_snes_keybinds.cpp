// The launcher's SNES keyboard table and its keybinds.ini writer. Divergences
// from the plain rules:
// - the table is filled from the existing file on first use, so changing one
//   player keeps the other player's own keys instead of writing defaults over them;
// - sections other than [player1] and [player2] (the game reads players 3 to
//   8 from the same file) are written back after the two players;
// - a line of the two player sections that cannot be read (no "=", an unknown
//   row, a key name that names no key), or a setting before the first section,
//   is reported with its number and the
//   file is then left as it is;
// - the file is replaced through a temporary file and a rename.
#include "launcher/bindings/cvn_snes_keybinds.h"

#include <SDL3/SDL.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/bindings/cvn_bind_file.h"
#include "launcher/model/key_names.h"

namespace {

const char *const k_rows[CVN_SNES_KEY_ROWS] = {"a",  "b",    "x",    "y",     "l",  "r",  "start", "select",
                                               "up", "down", "left", "right", "l2", "r2", "l3",    "r3"};
const int32_t k_defaults[CVN_SNES_KEY_ROWS] = {27, 29, 22, 4, 6, 25, 40, 229, 82, 81, 80, 79, 20, 8, 0, 0};

const char k_header[] =
    "# Controller Keybinds\n"
    "# Edit values to customize. Restart the game to apply.\n"
    "# Use SDL key names. Common: A B C ... Z, 0-9, F1-F12, Up Down Left Right,\n"
    "# Return, Tab, Space, Left Shift, Right Shift, Left Ctrl, Right Ctrl,\n"
    "# Backspace, Escape, Backslash. Use \"None\" to leave a button unbound.\n"
    "#\n"
    "# l2/r2/l3/r3 are only used by systems with a deeper button set than\n"
    "# SNES (e.g. PSX L2/R2 shoulders, L3/R3 stick clicks); harmless if unused.\n"
    "#\n"
    "# Both players default to the same keys. Only a player whose Input\n"
    "# source is Keyboard reads them, so this is not a conflict unless you\n"
    "# put BOTH players on the keyboard -- rebind one if you do.\n"
    "\n";

CvnSnesKeymap g_map;
bool g_loaded;
std::string g_path;

// What a read of the file found.
struct SnesFile {
  bool opened = false;
  bool seen[2][CVN_SNES_KEY_ROWS] = {};
  int32_t key[2][CVN_SNES_KEY_ROWS] = {};
  std::vector<std::string> other;  // lines of the sections that are not ours
  int damaged_line = 0;
};

std::string trim(const std::string &s) {
  size_t a = 0, b = s.size();
  while (a < b && isspace((unsigned char)s[a])) a++;
  while (b > a && isspace((unsigned char)s[b - 1])) b--;
  return s.substr(a, b - a);
}

void damage(SnesFile &f, const char *path, int line, const char *what) {
  cvn_bind_report(path, line, what);
  if (!f.damaged_line) f.damaged_line = line;
}

SnesFile read_file(const char *path) {
  SnesFile f;
  std::vector<std::string> lines;
  f.opened = cvn_bind_read_lines(path, lines);
  int player = -2;  // -2 before any section, -1 another section
  for (size_t i = 0; i < lines.size(); i++) {
    std::string s = trim(lines[i]);
    int line_no = (int)i + 1;
    if (!s.empty() && s[0] == '[') {
      std::string name = s.substr(1, s.find(']') == std::string::npos ? std::string::npos : s.find(']') - 1);
      player = name == "player1" ? 0 : name == "player2" ? 1 : -1;
    }
    if (player == -1) {
      f.other.push_back(lines[i]);
      continue;
    }
    if (s.empty() || s[0] == '#' || s[0] == ';' || s[0] == '[') continue;
    if (player < 0) {
      damage(f, path, line_no, "outside the player sections");
      continue;
    }
    if (lines[i].size() > CVN_BIND_LINE_MAX) {
      damage(f, path, line_no, "line too long");
      continue;
    }
    size_t eq = s.find('=');
    if (eq == std::string::npos) {
      damage(f, path, line_no, "no \"=\" in this line");
      continue;
    }
    std::string key = trim(s.substr(0, eq)), value = trim(s.substr(eq + 1));
    for (char &c : key) c = (char)tolower((unsigned char)c);
    int row = -1;
    for (int r = 0; r < CVN_SNES_KEY_ROWS; r++)
      if (key == k_rows[r]) row = r;
    if (row < 0) {
      damage(f, path, line_no, "not a button of this file");
      continue;
    }
    int code = cvn_scancode_from_name(value.c_str());
    if (code == 0 && !value.empty()) {
      std::string low = value;
      for (char &c : low) c = (char)tolower((unsigned char)c);
      if (low != "none") {
        damage(f, path, line_no, "no key has this name");
        continue;
      }
    }
    f.seen[player][row] = true;
    f.key[player][row] = code;
  }
  return f;
}

const char *file_path() { return g_path.empty() ? "keybinds.ini" : g_path.c_str(); }

void ensure_loaded(const char *path) {
  if (g_loaded) return;
  g_loaded = true;
  for (int p = 0; p < 2; p++) memcpy(g_map.key[p], k_defaults, sizeof k_defaults);
  SnesFile f = read_file(path);
  for (int p = 0; p < 2; p++)
    for (int r = 0; r < CVN_SNES_KEY_ROWS; r++)
      if (f.seen[p][r]) g_map.key[p][r] = f.key[p][r];
}

int player_index(int player) { return player == 2 ? 1 : 0; }

}  // namespace

int cvn_snes_keybinds_get(int player, int row) {
  if (row < 0 || row >= CVN_SNES_KEY_ROWS) return 0;
  ensure_loaded(file_path());
  return g_map.key[player_index(player)][row];
}

void cvn_snes_keybinds_reset(int player) {
  ensure_loaded(file_path());
  memcpy(g_map.key[player_index(player)], k_defaults, sizeof k_defaults);
}

void cvn_snes_keybinds_save(void) {
  if (g_path.empty()) g_path = "keybinds.ini";
  cvn_snes_keybinds_write(g_path.c_str());
}

void cvn_snes_keybinds_write(const char *path) {
  if (!path || !path[0]) return;
  ensure_loaded(path);
  SnesFile f = read_file(path);
  if (f.damaged_line) {
    cvn_bind_report_kept(path, f.damaged_line);
    return;
  }
  std::string out = k_header;
  char buf[96];
  for (int p = 0; p < 2; p++) {
    out += p ? "[player2]\n" : "[player1]\n";
    for (int r = 0; r < CVN_SNES_KEY_ROWS; r++) {
      int32_t code = g_map.key[p][r];
      const char *name = code > 0 && code < SDL_SCANCODE_COUNT ? SDL_GetScancodeName((SDL_Scancode)code) : "";
      snprintf(buf, sizeof buf, "%-7s = %s\n", k_rows[r], name && name[0] ? name : "None");
      out += buf;
    }
    out += "\n";
  }
  for (const std::string &l : f.other) out += l + "\n";
  if (!cvn_bind_write_text(path, out)) return;
  printf("[Keybinds] Wrote %s\n", path);
  fflush(stdout);
}

void cvn_snes_keybinds_forget(void) {
  g_loaded = false;
  g_path.clear();
  memset(&g_map, 0, sizeof g_map);
}
