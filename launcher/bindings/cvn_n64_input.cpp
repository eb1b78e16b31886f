// N64 input.cfg. Divergences from the plain rules:
// - a line that cannot be read (no device, input or slot it names, a field
//   of no known kind) is reported with its number and the file is then never
//   rewritten, so the line is not lost;
// - the file is replaced through a temporary file and a rename.
#include "launcher/bindings/cvn_n64_input.h"

#include <SDL3/SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/bindings/cvn_bind_file.h"

namespace {

// Keeps one table of bindings by device, input and slot, filled with defaults and overlaid with
// the lines of the config file. Reading a binding or resetting a device loads the table on first
// use; a reset then restores that device and writes the whole table out. Writing builds the file
// anew and does not edit it, so a line that could not be read at load blocks later writes. The
// name arrays define the device, input and kind numbers, so reordering one would change what the
// defaults mean.
const char *const k_devices[CVN_N64_DEVICES] = {"kb", "pad"};
const char *const k_inputs[CVN_N64_INPUTS] = {"A",        "B",         "Z",          "START",     "DPAD_UP",
                                              "DPAD_DOWN", "DPAD_LEFT", "DPAD_RIGHT", "L",         "R",
                                              "C_UP",     "C_DOWN",    "C_LEFT",     "C_RIGHT",   "STICK_UP",
                                              "STICK_DOWN", "STICK_LEFT", "STICK_RIGHT"};
// The position is the kind number: "axis+" is 3 and "joyaxis-" is 7.
const char *const k_fields[8] = {"none", "key", "button", "axis+", "axis-", "joybtn", "joyaxis+", "joyaxis-"};

// Slot 0 and slot 1 defaults of each input, keyboard and gamepad.
const CvnN64Binding k_defaults[CVN_N64_DEVICES][CVN_N64_INPUTS][CVN_N64_SLOTS] = {
    {{{1, 27}, {0, -1}}, {{1, 29}, {0, -1}}, {{1, 225}, {1, 44}}, {{1, 40}, {1, 88}}, {{1, 82}, {0, -1}},
     {{1, 81}, {0, -1}}, {{1, 80}, {0, -1}}, {{1, 79}, {0, -1}}, {{1, 20}, {0, -1}}, {{1, 8}, {0, -1}},
     {{1, 12}, {0, -1}}, {{1, 14}, {0, -1}}, {{1, 13}, {0, -1}}, {{1, 15}, {0, -1}}, {{1, 26}, {0, -1}},
     {{1, 22}, {0, -1}}, {{1, 4}, {0, -1}},  {{1, 7}, {0, -1}}},
    {{{2, 0}, {0, -1}},  {{2, 1}, {0, -1}},  {{3, 4}, {3, 5}},    {{2, 6}, {0, -1}},   {{2, 11}, {0, -1}},
     {{2, 12}, {0, -1}}, {{2, 13}, {0, -1}}, {{2, 14}, {0, -1}}, {{2, 9}, {0, -1}},   {{2, 10}, {0, -1}},
     {{4, 3}, {0, -1}},  {{3, 3}, {0, -1}},  {{4, 2}, {0, -1}},   {{3, 2}, {0, -1}},   {{4, 1}, {0, -1}},
     {{3, 1}, {0, -1}},  {{4, 0}, {0, -1}},  {{3, 0}, {0, -1}}},
};

const char k_header[] =
    "# Marrow N64 runner input bindings, managed by the launcher's\n"
    "# per-controller rebinding menu. Format: <dev>.<input>.<idx>=<field>\n"
    "#   dev:   kb (keyboard) | pad (controller, shared by all gamepads)\n"
    "#   field: key:<scancode> | button:<n> | axis+:<n> | axis-:<n> | none\n";

CvnN64InputMap g_map;
// The number of the first unreadable line from the latest load, or 0. Any other value than 0 stops
// the file from being written.
int g_damaged_line;

const char *file_path(const char *path) { return path && path[0] ? path : "input.cfg"; }

void set_defaults(int device) { memcpy(g_map.b[device], k_defaults[device], sizeof g_map.b[device]); }

void damage(const char *path, int line, const char *what) {
  cvn_bind_report(path, line, what);
  if (!g_damaged_line) g_damaged_line = line;
}

// Accepts blanks after the digits but no other text: "27 " gives 27 and "27x" fails. The output is
// left alone on failure, so callers set their own starting value.
bool parse_int(const std::string &s, int *out) {
  if (s.empty()) return false;
  char *end = nullptr;
  long v = strtol(s.c_str(), &end, 10);
  if (end == s.c_str()) return false;
  while (*end == ' ' || *end == '\t') end++;
  if (*end || v < -2147483647L || v > 2147483647L) return false;
  *out = (int)v;
  return true;
}

void ensure_loaded(const char *path) {
  if (!g_map.loaded) cvn_n64_cfg_load(path);
}

}  // namespace

// Splits at the first colon: "axis+:4" gives kind 3 and code 4. The output changes only on
// success. A plain "none" has no colon and fails here, so the loader tests for it separately.
bool cvn_n64_parse_field(const char *text, CvnN64Binding *out) {
  if (!text || !out) return false;
  const char *colon = strchr(text, ':');
  if (!colon) return false;
  std::string name(text, (size_t)(colon - text));
  int code = 0;
  if (!parse_int(colon + 1, &code)) return false;
  // Starts at 1 so that "none:3" is refused.
  for (int k = 1; k < 8; k++) {
    if (name == k_fields[k]) {
      out->kind = k;
      out->code = code;
      return true;
    }
  }
  return false;
}

// Begins from the defaults every time, so nothing from an earlier load remains. Clearing the
// damage mark lets a file that has since been repaired be written again.
void cvn_n64_cfg_load(const char *path) {
  path = file_path(path);
  set_defaults(0);
  set_defaults(1);
  g_damaged_line = 0;
  // Set before reading, so a missing file counts as loaded with the defaults.
  g_map.loaded = 1;
  std::vector<std::string> lines;
  if (!cvn_bind_read_lines(path, lines)) return;
  for (size_t i = 0; i < lines.size(); i++) {
    int line_no = (int)i + 1;
    std::string s = lines[i];
    while (!s.empty() && (s.back() == '\r' || s.back() == '\n')) s.pop_back();
    // Leading blanks are not skipped, so a comment needs its "#" in the first column.
    if (s.empty() || s[0] == '#') continue;
    size_t eq = s.find('=');
    if (eq == std::string::npos) {
      damage(path, line_no, "no \"=\" in this line");
      continue;
    }
    if (s.size() > CVN_BIND_LINE_MAX) {
      damage(path, line_no, "line too long");
      continue;
    }
    std::string name = s.substr(0, eq), value = s.substr(eq + 1);
    size_t d1 = name.find('.'), d2 = name.rfind('.');
    // Equal positions mean a single dot. In "kb.A.0" the dots are at 2 and 4, which leaves "A" as
    // the input between them.
    if (d1 == std::string::npos || d1 == d2) {
      damage(path, line_no, "not <dev>.<input>.<idx>");
      continue;
    }
    std::string dev = name.substr(0, d1), input = name.substr(d1 + 1, d2 - d1 - 1);
    int device = dev == "kb" ? 0 : dev == "pad" ? 1 : -1;
    int in = -1, slot = -1;
    for (int k = 0; k < CVN_N64_INPUTS; k++)
      if (input == k_inputs[k]) in = k;
    // The slot starts at -1 and is parsed only once the device and input are known; the range test
    // then keeps all three indexes inside the table.
    if (device < 0 || in < 0 || !parse_int(name.substr(d2 + 1), &slot) || slot < 0 || slot > 1) {
      damage(path, line_no, "no device, input or slot of this file");
      continue;
    }
    CvnN64Binding b = {0, -1};
    if (value != "none" && !cvn_n64_parse_field(value.c_str(), &b)) {
      damage(path, line_no, "not a binding of a known kind");
      continue;
    }
    g_map.b[device][in][slot] = b;
    // A line for slot 0 also drops the default of slot 1: "kb.Z.0=key:29" alone removes the second
    // default key 44. A line for slot 1 must therefore follow the one for slot 0, which is the
    // order used when writing.
    if (slot == 0) g_map.b[device][in][1] = {0, -1};
  }
}

void cvn_n64_cfg_write(const char *path) {
  path = file_path(path);
  if (g_damaged_line) {
    // The table lacks what the unreadable line said, so the old file is kept and the caller's
    // change remains in memory only.
    cvn_bind_report_kept(path, g_damaged_line);
    return;
  }
  // The text starts afresh with the fixed header, so other comments in the old file are not
  // carried over.
  std::string out = k_header;
  char buf[96];
  for (int d = 0; d < CVN_N64_DEVICES; d++)
    for (int i = 0; i < CVN_N64_INPUTS; i++)
      for (int s = 0; s < CVN_N64_SLOTS; s++) {
        const CvnN64Binding &b = g_map.b[d][i][s];
        // Once slot 0 has a line, an empty slot 1 needs none, because loading slot 0 clears it.
        if (b.kind == 0) continue;
        // Also keeps a kind outside the table from indexing k_fields.
        if (b.kind > 7 || b.kind < 0) snprintf(buf, sizeof buf, "%s.%s.%d=none\n", k_devices[d], k_inputs[i], s);
        else snprintf(buf, sizeof buf, "%s.%s.%d=%s:%d\n", k_devices[d], k_inputs[i], s, k_fields[b.kind], b.code);
        out += buf;
      }
  cvn_bind_write_text(path, out);
}

void cvn_n64_cfg_get(const char *path, int device, int input, int slot, int *kind_out, int *code_out) {
  // An index out of range gives this unbound value without loading the file.
  CvnN64Binding b = {0, -1};
  if (device >= 0 && device < CVN_N64_DEVICES && input >= 0 && input < CVN_N64_INPUTS && slot >= 0 &&
      slot < CVN_N64_SLOTS) {
    ensure_loaded(path);
    b = g_map.b[device][input][slot];
  }
  if (kind_out) *kind_out = b.kind;
  if (code_out) *code_out = b.code;
}

void cvn_n64_cfg_reset(const char *path, int device) {
  if (device < 0 || device >= CVN_N64_DEVICES) return;
  // The write covers both devices, so the other one must be in memory first, or its bindings would
  // be missing from the new file.
  ensure_loaded(path);
  set_defaults(device);
  cvn_n64_cfg_write(path);
}

void cvn_n64_binding_label(int kind, int code, char *out, int size) {
  if (!out || size <= 0) return;
  static const char *const k_buttons[15] = {"A",     "B",  "X",  "Y",        "Back",       "Guide",      "Start",
                                            "L3",    "R3", "LB", "RB",       "D-Pad Up",   "D-Pad Down", "D-Pad Left",
                                            "D-Pad Right"};
  static const char *const k_plus[6] = {"L-Stick Right", "L-Stick Down", "R-Stick Right", "R-Stick Down", "LT", "RT"};
  // Axes 4 and 5 have the same label in both directions. For a stick the kind picks the side: kind
  // 4 with code 3 is "R-Stick Up", the default of C_UP.
  static const char *const k_minus[6] = {"L-Stick Left", "L-Stick Up", "R-Stick Left", "R-Stick Up", "LT", "RT"};
  const char *sdl = nullptr;
  switch (kind) {
    case 1:
      // The range is checked before the cast. A code without a name in SDL is shown by number,
      // such as "Key 300".
      sdl = code > 0 && code < SDL_SCANCODE_COUNT ? SDL_GetScancodeName((SDL_Scancode)code) : nullptr;
      if (sdl && sdl[0]) snprintf(out, (size_t)size, "%s", sdl);
      else snprintf(out, (size_t)size, "Key %d", code);
      break;
    case 2: snprintf(out, (size_t)size, "%s", code >= 0 && code < 15 ? k_buttons[code] : "Button"); break;
    case 3: snprintf(out, (size_t)size, "%s", code >= 0 && code < 6 ? k_plus[code] : "Axis+"); break;
    case 4: snprintf(out, (size_t)size, "%s", code >= 0 && code < 6 ? k_minus[code] : "Axis-"); break;
    case 5: snprintf(out, (size_t)size, "Btn %d", code); break;
    case 6: snprintf(out, (size_t)size, "Axis %d+", code); break;
    case 7: snprintf(out, (size_t)size, "Axis %d-", code); break;
    // An unbound or unknown kind is shown as a dash, spelled out as its UTF-8 bytes.
    default: snprintf(out, (size_t)size, "\xE2\x80\x94"); break;
  }
}

// Clears the loaded flag and the damage mark together, so the next use reads the file again and
// decides afresh whether it may be written.
void cvn_n64_cfg_forget(void) {
  memset(&g_map, 0, sizeof g_map);
  g_damaged_line = 0;
}
