// Genesis input sections. A reset rewrites only that player's lines.
// Divergences from the plain rules:
// - lines are kept whole however long they are (none is split or cut);
// - a key or pad value that is no number, button, axis or none is reported
//   with its number (it still reads as the plain rules say);
// - the file is replaced through a temporary file and a rename.
#include "launcher/bindings/cvn_genesis_input.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/bindings/cvn_bind_file.h"

namespace {

// Keeps one table of keyboard and pad bindings for the players, filled with built-in defaults on
// first use and then overlaid with what the settings file says. The getters load the table when
// needed and answer from it; a reset loads it, restores one player's defaults and merges that
// player's lines into the existing file text. Once loaded, the path given to a getter has no
// effect until the table is forgotten. The order of the names below is the input index shared by
// the table, the defaults and the callers.
const char *const k_inputs[CVN_GENESIS_INPUTS] = {"Up", "Down", "Left", "Right", "A", "B",
                                                  "C",  "Start", "X",   "Y",     "Z", "Mode"};
// Only players 0 and 1 have default keys, in the order of k_inputs: "A" is index 4, so it is 29
// for player 0 and 17 for player 1.
const int k_keys[2][CVN_GENESIS_INPUTS] = {{82, 81, 80, 79, 29, 27, 6, 40, 4, 22, 7, 42},
                                           {12, 14, 13, 15, 17, 16, 54, 229, 24, 18, 19, 56}};
const int k_buttons[CVN_GENESIS_INPUTS] = {11, 12, 13, 14, 1, 0, 2, 6, 3, 9, 10, 4};

CvnGenesisInputMap g_map;

bool in_range(int player, int input) {
  return player >= 0 && player < CVN_GENESIS_PLAYERS && input >= 0 && input < CVN_GENESIS_INPUTS;
}

// The defaults go in first because loading changes only the bindings the file names. The flag is
// set even when the file could not be read, so the defaults then stay and later calls do not try
// again.
void ensure_loaded(const char *path) {
  if (g_map.loaded) return;
  for (int p = 0; p < CVN_GENESIS_PLAYERS; p++) cvn_genesis_binds_defaults(p);
  cvn_genesis_binds_load(path);
  g_map.loaded = 1;
}

size_t skip_blanks(const std::string &s) {
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) i++;
  return i;
}

// Wants at least one digit after an optional sign: "-", "12x" and an empty value all fail.
bool is_number(const char *s) {
  if (*s == '-' || *s == '+') s++;
  if (!*s) return false;
  for (; *s; s++)
    if (*s < '0' || *s > '9') return false;
  return true;
}

// Gives the text that loading reads back, such as "button:11" or "axis:2:-". A sign of 0 is
// written as "+".
std::string pad_text(const CvnGenesisPad &b) {
  char buf[32];
  if (b.kind == 1) snprintf(buf, sizeof buf, "button:%d", b.index);
  else if (b.kind == 2) snprintf(buf, sizeof buf, "axis:%d:%c", b.index, b.sign < 0 ? '-' : '+');
  else snprintf(buf, sizeof buf, "none");
  return buf;
}

}  // namespace

// Works in place and returns a pointer into the same buffer, so the text must be writable and a
// heap block is freed through its original pointer, not through the result.
char *cvn_genesis_trim(char *text) {
  if (!text) return text;
  while (*text == ' ' || *text == '\t') text++;
  size_t n = strlen(text);
  while (n && (text[n - 1] == ' ' || text[n - 1] == '\t' || text[n - 1] == '\r' || text[n - 1] == '\n')) text[--n] = 0;
  return text;
}

int cvn_genesis_input_index(const char *name) {
  if (!name) return -1;
  for (int i = 0; i < CVN_GENESIS_INPUTS; i++)
    if (strcmp(name, k_inputs[i]) == 0) return i;
  return -1;
}

// Changes memory only. Nothing reaches the file until the player is saved.
void cvn_genesis_binds_defaults(int player) {
  if (player < 0 || player >= CVN_GENESIS_PLAYERS) return;
  for (int i = 0; i < CVN_GENESIS_INPUTS; i++) {
    g_map.key[player][i] = player < 2 ? k_keys[player][i] : 0;
    g_map.pad[player][i] = {1, k_buttons[i], 0};
  }
}

// Overlays the file on the table, so the defaults must already be there. When a binding is given
// twice in the file, the later line wins.
void cvn_genesis_binds_load(const char *path) {
  std::vector<std::string> lines;
  if (!cvn_bind_read_lines(path, lines)) return;
  int player = -1;
  int line_no = 0;
  for (std::string &raw : lines) {
    line_no++;
    // Trimming and cutting at "]" and "=" write NULs, so each line is worked on in a terminated
    // copy.
    std::vector<char> buf(raw.begin(), raw.end());
    buf.push_back(0);
    char *s = cvn_genesis_trim(buf.data());
    if (!*s || *s == '#' || *s == ';') continue;
    if (*s == '[') {
      char *close = strchr(s, ']');
      if (!close) continue;
      *close = 0;
      // A section of another name leaves no current player, so its lines are ignored until the
      // next player header.
      player = -1;
      for (int p = 0; p < CVN_GENESIS_PLAYERS; p++) {
        char name[16];
        // Sections count from 1 and players from 0: "[input.p2]" selects player 1.
        snprintf(name, sizeof name, "input.p%d", p + 1);
        if (strcmp(s + 1, name) == 0) player = p;
      }
      continue;
    }
    char *eq = strchr(s, '=');
    if (player < 0 || !eq) continue;
    *eq = 0;
    char *key = cvn_genesis_trim(s), *value = cvn_genesis_trim(eq + 1);
    if (strncmp(key, "key.", 4) == 0) {
      int i = cvn_genesis_input_index(key + 4);
      if (i < 0) continue;
      // The number is stored before it is checked, so "12x" gives 12 and "abc" gives 0, each with
      // a report.
      g_map.key[player][i] = atoi(value);
      if (!is_number(value)) cvn_bind_report(path, line_no, "the key is not a number");
    } else if (strncmp(key, "pad.", 4) == 0) {
      int i = cvn_genesis_input_index(key + 4);
      if (i < 0) continue;
      CvnGenesisPad &b = g_map.pad[player][i];
      // Cleared first, so an unreadable value leaves the input unbound and does not keep its
      // default.
      b = {0, 0, 0};
      if (strncmp(value, "button:", 7) == 0) b = {1, atoi(value + 7), 0};
      else if (strncmp(value, "axis:", 5) == 0) {
        // The prefix already holds a colon, so the search cannot come back empty. In "axis:2:-"
        // the last colon is followed by "-", giving -1; in "axis:2" it is the prefix's own and the
        // sign becomes +1.
        const char *last = strrchr(value, ':');
        b = {2, atoi(value + 5), last[1] == '-' ? -1 : 1};
      } else if (strcmp(value, "none") != 0) {
        cvn_bind_report(path, line_no, "not button:<n>, axis:<n>:<sign> or none");
      }
    }
  }
}

void cvn_genesis_binds_save(const char *path, int player) {
  if (!path || !path[0] || player < 0 || player >= CVN_GENESIS_PLAYERS) return;
  std::vector<std::string> lines;
  cvn_bind_read_lines(path, lines);
  char header[24];
  snprintf(header, sizeof header, "[input.p%d]", player + 1);
  // The two lists run in parallel: keys[k] is the name to look for, such as "key.Up", and mine[k]
  // is the full line to put there, such as "key.Up = 82".
  std::vector<std::string> keys, mine;
  for (int i = 0; i < CVN_GENESIS_INPUTS; i++) {
    keys.push_back(std::string("key.") + k_inputs[i]);
    mine.push_back(keys.back() + " = " + std::to_string(g_map.key[player][i]));
  }
  for (int i = 0; i < CVN_GENESIS_INPUTS; i++) {
    keys.push_back(std::string("pad.") + k_inputs[i]);
    mine.push_back(keys.back() + " = " + pad_text(g_map.pad[player][i]));
  }
  // The line count stands for "section not found".
  size_t head = lines.size();
  for (size_t i = 0; i < lines.size() && head == lines.size(); i++)
    if (lines[i].compare(skip_blanks(lines[i]), strlen(header), header) == 0) head = i;
  if (head == lines.size()) {
    if (!lines.empty() && !lines.back().empty()) lines.push_back("");
    lines.push_back(header);
    for (const std::string &l : mine) lines.push_back(l);
  } else {
    size_t end = head + 1;
    auto is_header = [&](size_t i) {
      size_t at = skip_blanks(lines[i]);
      return at < lines[i].size() && lines[i][at] == '[';
    };
    while (end < lines.size() && !is_header(end)) end++;
    for (size_t k = 0; k < mine.size(); k++) {
      size_t hit = end;
      for (size_t i = head + 1; i < end && hit == end; i++) {
        size_t at = skip_blanks(lines[i]);
        if (lines[i].compare(at, keys[k].size(), keys[k]) != 0) continue;
        // The name must be followed by optional blanks and "=", so a longer name that merely
        // starts the same is not replaced.
        size_t j = at + keys[k].size();
        while (j < lines[i].size() && (lines[i][j] == ' ' || lines[i][j] == '\t')) j++;
        if (j < lines[i].size() && lines[i][j] == '=') hit = i;
      }
      if (hit != end) {
        lines[hit] = mine[k];
        continue;
      }
      // New lines go after the last line with text, which keeps the blank lines before the next
      // header in place. In an empty section they follow the header.
      size_t after = head;
      for (size_t i = head + 1; i < end; i++)
        if (skip_blanks(lines[i]) < lines[i].size()) after = i;
      lines.insert(lines.begin() + (long)after + 1, mine[k]);
      // The insertion moved the next header down by one. Without this step the search for the next
      // key would miss the section's last line.
      end++;
    }
  }
  cvn_bind_write_lines(path, lines);
}

int cvn_genesis_binds_get_key(const char *path, int player, int input) {
  ensure_loaded(path);
  return in_range(player, input) ? g_map.key[player][input] : 0;
}

void cvn_genesis_binds_get_pad(const char *path, int player, int input, int *kind_out, int *index_out,
                               int *sign_out) {
  ensure_loaded(path);
  // An index out of range reads as unbound.
  CvnGenesisPad b = {0, 0, 0};
  if (in_range(player, input)) b = g_map.pad[player][input];
  if (kind_out) *kind_out = b.kind;
  if (index_out) *index_out = b.index;
  if (sign_out) *sign_out = b.sign;
}

void cvn_genesis_binds_reset(const char *path, int player) {
  if (player < 0 || player >= CVN_GENESIS_PLAYERS) return;
  // Without loading first, the table would still count as unloaded, and the next getter would fill
  // it from the file again, losing this reset if the save had failed.
  ensure_loaded(path);
  cvn_genesis_binds_defaults(player);
  cvn_genesis_binds_save(path, player);
}

// Zeroing also clears the loaded flag, so the next getter or reset reads the file again from the
// path it is given.
void cvn_genesis_binds_forget(void) { memset(&g_map, 0, sizeof g_map); }
