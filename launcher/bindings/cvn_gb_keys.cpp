// Game Boy keyboard preferences; lines that are not keyboard lines stay as
// they are. Divergences from the plain rules:
// - lines are kept whole however long they are (none is split or cut);
// - a keyboard line whose value is neither "key:<n>" nor "none" is reported
//   with its number, and the keyboard lines are then not rewritten (a save
//   would replace that line too); the changes stay in memory;
// - the file is replaced through a temporary file and a rename.
#include "launcher/bindings/cvn_gb_keys.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/bindings/cvn_bind_file.h"

namespace {

const char *const k_inputs[CVN_GB_INPUTS] = {"up", "down", "left", "right", "a", "b", "start", "select"};
const int k_defaults[CVN_GB_INPUTS][CVN_GB_SLOTS] = {{82, 26}, {81, 22}, {80, 4}, {79, 7},
                                                     {29, 13}, {27, 14}, {40, 0}, {42, 229}};

CvnGbKeymap g_map;
int g_damaged_line;  // first unreadable keyboard line of the loaded file

std::string line_name(int input, int slot) {
  return std::string("keyboard.") + k_inputs[input] + "." + std::to_string(slot);
}

void load_defaults_and_file(const char *path) {
  memcpy(g_map.key, k_defaults, sizeof g_map.key);
  g_damaged_line = 0;
  cvn_gb_binds_load(path);
  g_map.loaded = 1;
}

bool customised(int input, int slot) { return g_map.key[input][slot] != k_defaults[input][slot]; }

}  // namespace

void cvn_gb_binds_load(const char *path) {
  std::vector<std::string> lines;
  if (!path || !cvn_bind_read_lines(path, lines)) return;
  for (size_t ln = 0; ln < lines.size(); ln++) {
    const std::string &raw = lines[ln];
    size_t at = 0;
    while (at < raw.size() && (raw[at] == ' ' || raw[at] == '\t')) at++;
    std::string s = raw.substr(at);
    if (s.empty() || s[0] == '#' || s[0] == ';') continue;
    size_t eq = s.find('=');
    if (eq == std::string::npos) continue;
    std::string name = s.substr(0, eq), value = s.substr(eq + 1);
    while (!name.empty() && isspace((unsigned char)name.back())) name.pop_back();
    size_t v = 0;
    while (v < value.size() && (value[v] == ' ' || value[v] == '\t')) v++;
    value = value.substr(v);
    while (!value.empty() && isspace((unsigned char)value.back())) value.pop_back();
    for (int i = 0; i < CVN_GB_INPUTS * CVN_GB_SLOTS; i++) {
      if (name != line_name(i / 2, i % 2)) continue;
      if (value.rfind("key:", 0) == 0) g_map.key[i / 2][i % 2] = atoi(value.c_str() + 4);
      else if (value == "none") g_map.key[i / 2][i % 2] = 0;
      else {
        cvn_bind_report(path, (int)ln + 1, "not key:<scancode> or none");
        if (!g_damaged_line) g_damaged_line = (int)ln + 1;
      }
      break;
    }
  }
}

void cvn_gb_binds_dedupe(void) {
  for (int i = 0; i < CVN_GB_INPUTS * CVN_GB_SLOTS; i++) {
    int key = g_map.key[i / 2][i % 2];
    if (!key) continue;
    // The cell that keeps the key: customised beats default, then slot 0
    // beats slot 1, then the lower input.
    int best = -1;
    for (int j = 0; j < CVN_GB_INPUTS * CVN_GB_SLOTS; j++) {
      if (g_map.key[j / 2][j % 2] != key) continue;
      if (best < 0) {
        best = j;
        continue;
      }
      bool cj = customised(j / 2, j % 2), cb = customised(best / 2, best % 2);
      if (cj != cb) {
        if (cj) best = j;
      } else if (j % 2 != best % 2) {
        if (j % 2 == 0) best = j;
      }
    }
    for (int j = 0; j < CVN_GB_INPUTS * CVN_GB_SLOTS; j++)
      if (j != best && g_map.key[j / 2][j % 2] == key) g_map.key[j / 2][j % 2] = 0;
  }
}

void cvn_gb_binds_save(const char *path) {
  if (!path) return;
  if (g_damaged_line) {
    cvn_bind_report_kept(path, g_damaged_line);
    return;
  }
  std::vector<std::string> lines;
  cvn_bind_read_lines(path, lines);
  for (int i = 0; i < CVN_GB_INPUTS * CVN_GB_SLOTS; i++) {
    std::string name = line_name(i / 2, i % 2);
    int key = g_map.key[i / 2][i % 2];
    std::string line = name + "=" + (key ? "key:" + std::to_string(key) : std::string("none"));
    bool replaced = false;
    for (std::string &l : lines) {
      size_t at = 0;
      while (at < l.size() && (l[at] == ' ' || l[at] == '\t')) at++;
      if (l.compare(at, name.size(), name) != 0) continue;
      size_t j = at + name.size();
      while (j < l.size() && (l[j] == ' ' || l[j] == '\t')) j++;
      if (j < l.size() && l[j] == '=') {
        l = line;
        replaced = true;
        break;
      }
    }
    if (!replaced) lines.push_back(line);
  }
  cvn_bind_write_lines(path, lines);
}

void cvn_gb_binds_clear_others(int key, int input, int slot) {
  if (!key) return;
  for (int i = 0; i < CVN_GB_INPUTS; i++)
    for (int s = 0; s < CVN_GB_SLOTS; s++)
      if ((i != input || s != slot) && g_map.key[i][s] == key) g_map.key[i][s] = 0;
}

int cvn_gb_binds_get(const char *path, int input, int slot) {
  if (!g_map.loaded) {
    load_defaults_and_file(path);
    cvn_gb_binds_dedupe();
  }
  if (input < 0 || input >= CVN_GB_INPUTS || slot < 0 || slot >= CVN_GB_SLOTS) return 0;
  return g_map.key[input][slot];
}

void cvn_gb_binds_set(const char *path, int input, int slot, int key) {
  if (input < 0 || input >= CVN_GB_INPUTS || slot < 0 || slot >= CVN_GB_SLOTS || key < 0 || key > 511) return;
  if (!g_map.loaded) {
    load_defaults_and_file(path);
    cvn_gb_binds_dedupe();
  }
  cvn_gb_binds_clear_others(key, input, slot);
  g_map.key[input][slot] = key;
  cvn_gb_binds_save(path);
}

void cvn_gb_binds_reset(const char *path) {
  if (!g_map.loaded) load_defaults_and_file(path);
  memcpy(g_map.key, k_defaults, sizeof g_map.key);
  cvn_gb_binds_save(path);
}

void cvn_gb_binds_forget(void) {
  memset(&g_map, 0, sizeof g_map);
  g_damaged_line = 0;
}
