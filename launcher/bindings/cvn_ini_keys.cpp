// In-place INI editing and the SNES controller sections. Divergences from the
// plain rules:
// - the edited file is replaced through a temporary file and a rename, so a
//   failed write leaves the old file whole;
// - a value is cut at a line break, so a name typed by the player cannot
//   add lines (or sections) to the file.
#include "launcher/bindings/cvn_ini_keys.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/bindings/cvn_bind_file.h"
#include "launcher/bindings/cvn_bind_model.h"
#include "launcher/model/cvn_options.h"
#include "launcher/model/cvn_state.h"

namespace {

// Edits INI files line by line so that unrelated lines survive, and uses this to keep the SNES
// gamepad maps and the settings of each controller. No parsed copy is held between calls: every
// read or edit goes through the file. Loading a controller copies its saved map into the active
// map section, and saving copies the active map back to the controller's section. The functions
// that take a player do nothing unless the SNES console is selected and that player has a gamepad
// GUID. Maps are stored in the order of the array below and rearranged only for labels.
const char *const k_default_map[CVN_SNES_PAD_CONTROLS] = {"DpadUp", "DpadDown", "DpadLeft", "DpadRight",
                                                          "Back",   "Start",    "B",        "A",
                                                          "Y",      "X",        "Lb",       "Rb"};
// Each entry is the stored index to show at that place: place 4 shows stored entry 6 ("B"), and
// the last two show 5 ("Start") and 4 ("Back").
const int k_display_order[CVN_SNES_PAD_CONTROLS] = {0, 1, 2, 3, 6, 7, 8, 9, 10, 11, 5, 4};

size_t skip_blanks(const std::string &s, size_t i = 0) {
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) i++;
  return i;
}

// The position must not exceed the length, or the subtraction would wrap; a result of skip_blanks
// meets this. The casts are needed because tolower is undefined for negative char values.
bool nocase_prefix(const std::string &s, size_t at, const char *word) {
  size_t n = strlen(word);
  if (s.size() - at < n) return false;
  for (size_t i = 0; i < n; i++)
    if (tolower((unsigned char)s[at + i]) != tolower((unsigned char)word[i])) return false;
  return true;
}

// The key at `at`, then optional blanks and "=".
bool key_line_at(const std::string &s, size_t at, const char *key) {
  // Asking for "=" after the name keeps a search for "Name" from matching "NameCustom = 1".
  if (!nocase_prefix(s, at, key)) return false;
  size_t i = skip_blanks(s, at + strlen(key));
  return i < s.size() && s[i] == '=';
}

bool is_header(const std::string &s) {
  size_t i = skip_blanks(s);
  return i < s.size() && s[i] == '[';
}

// Only for a line that is_header accepted, since the first non-blank character is skipped as the
// bracket. Without a closing bracket the rest of the line is the name.
std::string header_name(const std::string &s) {
  size_t i = skip_blanks(s) + 1;
  size_t close = s.find(']', i);
  return s.substr(i, close == std::string::npos ? std::string::npos : close - i);
}

bool nocase_equal(const std::string &a, const char *b) { return a.size() == strlen(b) && nocase_prefix(a, 0, b); }

// Terminates the result whenever there is room for a byte, and takes a null source as empty. A
// 48-byte field keeps at most 47 characters.
void copy_cut(char *dst, size_t size, const char *src) {
  if (!dst || !size) return;
  size_t n = src ? strlen(src) : 0;
  if (n > size - 1) n = size - 1;
  if (n) memcpy(dst, src, n);
  dst[n] = 0;
}

// The order of the tests matters: the player number is checked before it indexes the GUID array.
// The functions below rely on a true result before they use the state or p - 1.
bool snes_player(const CvnState *s, int p) {
  return s && s->system && s->system->id && strcmp(s->system->id, "snes") == 0 && (p == 1 || p == 2) &&
         s->settings.pad_guid[p - 1][0];
}

std::string controller_section(const CvnState *s, int p) {
  return std::string("Controller.") + s->settings.pad_guid[p - 1];
}

std::string join_map(const CvnGamepadMap map) {
  std::string out;
  for (int j = 0; j < CVN_SNES_PAD_CONTROLS; j++) {
    if (j) out += ", ";
    out += map[j];
  }
  // Twelve names of up to 47 characters with eleven separators make at most 586, so a map whose
  // entries are terminated stays below this limit.
  if (out.size() > 767) out.resize(767);
  return out;
}

const char *map_key(int i) { return i == 1 ? "ControlsP2" : "Controls"; }

}  // namespace

// Looks for a live line with the key, then for a commented-out one, and only then adds a new line.
// A missing section is appended at the end of the file.
bool cvn_ini_set_value(const char *path, const char *section, const char *key, const char *value) {
  if (!path || !path[0] || !section || !key) return false;
  std::vector<std::string> lines;
  cvn_bind_read_lines(path, lines);
  // A value ends at a line break, so it cannot add lines to the file.
  std::string v = value ? value : "";
  v = v.substr(0, v.find_first_of("\r\n"));
  std::string line = std::string(key) + " = " + v;
  // The limit covers the whole line: with "Controls = " taking 11 characters, 756 remain for the
  // value.
  if (line.size() > 767) line.resize(767);
  // The line count means "not found"; of several sections with the same name, the first is edited.
  size_t head = lines.size();
  for (size_t i = 0; i < lines.size(); i++) {
    if (is_header(lines[i]) && nocase_equal(header_name(lines[i]), section)) {
      head = i;
      break;
    }
  }
  if (head == lines.size()) {
    if (!lines.empty() && !lines.back().empty()) lines.push_back("");
    lines.push_back(std::string("[") + section + "]");
    lines.push_back(line);
    return cvn_bind_write_lines(path, lines);
  }
  size_t end = head + 1;
  while (end < lines.size() && !is_header(lines[end])) end++;
  // Here the section's end means "no line found", and both searches stop at their first match.
  size_t hit = end;
  for (size_t i = head + 1; i < end && hit == end; i++) {
    size_t at = skip_blanks(lines[i]);
    if (at < lines[i].size() && lines[i][at] != '#' && key_line_at(lines[i], at, key)) hit = i;
  }
  // A line such as "#Controls = A" is replaced as a whole, mark included, so the setting becomes
  // active where the file already mentions it. This pass comes second so that a live line takes
  // precedence.
  for (size_t i = head + 1; i < end && hit == end; i++) {
    size_t at = skip_blanks(lines[i]);
    if (at < lines[i].size() && lines[i][at] == '#' && key_line_at(lines[i], skip_blanks(lines[i], at + 1), key))
      hit = i;
  }
  if (hit != end) {
    lines[hit] = line;
  } else {
    // Inserting after the last line with text leaves the blank lines between this section and the
    // next where they are.
    size_t after = head;
    for (size_t i = head + 1; i < end; i++)
      if (skip_blanks(lines[i]) < lines[i].size()) after = i;
    lines.insert(lines.begin() + (long)after + 1, line);
  }
  return cvn_bind_write_lines(path, lines);
}

// An empty file gives an allocated empty string, not null, so null means that the file was not
// read. The count leaves out the added NUL.
char *cvn_read_text_file(const char *path, size_t *count_out) {
  if (count_out) *count_out = 0;
  if (!path || !path[0]) return nullptr;
  FILE *f = fopen(path, "rb");
  if (!f) return nullptr;
  // The same cap as the binding files' line reader: a file this large is no
  // settings file, and reading it whole would hold it all in memory twice.
  std::string text;
  char buf[4096];
  size_t n;
  bool too_large = false;
  while (!too_large && (n = fread(buf, 1, sizeof buf, f)) > 0) {
    // Checked before the block is added, so the text never grows past the limit. A file of exactly
    // that size is still accepted.
    if (text.size() + n > CVN_BIND_FILE_MAX) too_large = true;
    else text.append(buf, n);
  }
  // A read of 0 bytes means either the end of the file or an error, and only ferror tells them
  // apart.
  bool failed = !too_large && ferror(f);
  // Saved at once because fclose may change errno before the message is made.
  int error = errno;
  fclose(f);
  if (too_large || failed) {
    if (too_large)
      fprintf(stderr, "launcher: %s: larger than %d KiB; it is not used\n", path, CVN_BIND_FILE_MAX >> 10);
    else
      fprintf(stderr, "launcher: %s: read failed after %zu bytes (%s); it is not used\n", path, text.size(),
              strerror(error));
    fflush(stderr);
    return nullptr;
  }
  char *out = (char *)malloc(text.size() + 1);
  if (!out) return nullptr;
  memcpy(out, text.data(), text.size());
  out[text.size()] = 0;
  if (count_out) *count_out = text.size();
  return out;
}

// Returns a pointer into the caller's buffer and writes NULs over its tail, so it needs writable
// text and the result must not be freed.
char *cvn_trim(char *text) {
  if (!text) return text;
  while (*text == ' ' || *text == '\t') text++;
  size_t n = strlen(text);
  while (n && (text[n - 1] == ' ' || text[n - 1] == '\t' || text[n - 1] == '\r' || text[n - 1] == '\n')) text[--n] = 0;
  return text;
}

// Worked out on each call, so a changed path applies from the next read or write.
const char *cvn_snes_config_file(void) {
  return cvn_config_path && cvn_config_path[0] ? cvn_config_path : "config.ini";
}

// The first line with the key decides, even when its value is empty: the result is then 0, just as
// for a missing key. Clearing a controller depends on this.
int cvn_ini_get_value(const char *guid, const char *key, char *out, int size) {
  if (!out || size <= 0) return 0;
  out[0] = 0;
  if (!guid || !guid[0] || !key || !key[0]) return 0;
  std::vector<std::string> lines;
  if (!cvn_bind_read_lines(cvn_snes_config_file(), lines)) return 0;
  std::string wanted = std::string("Controller.") + guid;
  bool inside = false;
  for (std::string &raw : lines) {
    std::vector<char> buf(raw.begin(), raw.end());
    buf.push_back(0);
    char *s = cvn_trim(buf.data());
    if (!*s || *s == '#' || *s == ';') continue;
    if (*s == '[') {
      std::string name(s + 1);
      name = name.substr(0, name.find(']'));
      // Set again at every header, so a section that appears twice is searched in both places.
      inside = nocase_equal(name, wanted.c_str());
      continue;
    }
    char *eq = strchr(s, '=');
    if (!inside || !eq) continue;
    *eq = 0;
    char *k = cvn_trim(s);
    if (!cvn_streq_nocase(k, (int)strlen(k), key)) continue;
    char *v = cvn_trim(eq + 1);
    // The value points into this line's temporary buffer, so it is copied out before the buffer
    // goes away.
    copy_cut(out, (size_t)size, v);
    return v[0] ? 1 : 0;
  }
  return 0;
}

// Starts from the default map, which stays whole when the file or the key is missing. The first
// matching line is the only one used.
void cvn_snes_read_gamepad_map(int i, CvnGamepadMap map) {
  for (int j = 0; j < CVN_SNES_PAD_CONTROLS; j++) copy_cut(map[j], sizeof map[j], k_default_map[j]);
  std::vector<std::string> lines;
  if (!cvn_bind_read_lines(cvn_snes_config_file(), lines)) return;
  bool inside = false;
  for (const std::string &raw : lines) {
    std::vector<char> buf(raw.begin(), raw.end());
    buf.push_back(0);
    char *s = cvn_trim(buf.data());
    if (!*s || *s == '#') continue;
    if (*s == '[') {
      std::string name(s + 1);
      inside = nocase_equal(name.substr(0, name.find(']')), "GamepadMap");
      continue;
    }
    char *eq = strchr(s, '=');
    if (!inside || !eq) continue;
    std::string k(s, (size_t)(eq - s));
    while (!k.empty() && (k.back() == ' ' || k.back() == '\t')) k.pop_back();
    if (!nocase_equal(k, map_key(i))) continue;
    std::string value(eq + 1);
    // Text after "#" is a trailing comment and not part of the last name.
    value = value.substr(0, value.find('#'));
    size_t at = 0;
    // Names replace entries from the front: "A, B" changes entries 0 and 1 and leaves 2 to 11 at
    // their defaults. An empty item, as in "A,,B", empties its entry, and items after the twelfth
    // are ignored.
    for (int j = 0; j < CVN_SNES_PAD_CONTROLS && at <= value.size(); j++) {
      size_t comma = value.find(',', at);
      std::string item = value.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
      std::vector<char> ib(item.begin(), item.end());
      ib.push_back(0);
      copy_cut(map[j], sizeof map[j], cvn_trim(ib.data()));
      if (comma == std::string::npos) break;
      at = comma + 1;
    }
    return;
  }
}

void cvn_snes_gamepad_labels(int i, CvnGamepadMap labels) {
  CvnGamepadMap map;
  cvn_snes_read_gamepad_map(i, map);
  for (int j = 0; j < CVN_SNES_PAD_CONTROLS; j++) copy_cut(labels[j], sizeof labels[j], map[k_display_order[j]]);
}

void cvn_snes_write_gamepad_map(int i, const CvnGamepadMap map) {
  cvn_ini_set_value(cvn_snes_config_file(), "GamepadMap", map_key(i), join_map(map).c_str());
}

// Writes the defaults to the file as the active map; a controller's own section changes only when
// it is saved.
void cvn_snes_default_gamepad_map(int i) {
  CvnGamepadMap map;
  for (int j = 0; j < CVN_SNES_PAD_CONTROLS; j++) copy_cut(map[j], sizeof map[j], k_default_map[j]);
  cvn_snes_write_gamepad_map(i, map);
}

// Matches without regard to case and gives "Lb" and "L1" the same text. A name not in the table,
// such as "A", is shown as it is.
void cvn_pad_control_display_name(const char *name, char *out, int size) {
  if (!out || size <= 0) return;
  static const struct {
    const char *name, *shown;
  } k_names[] = {{"DpadUp", "D-Pad Up"},       {"DpadDown", "D-Pad Down"}, {"DpadLeft", "D-Pad Left"},
                 {"DpadRight", "D-Pad Right"}, {"Back", "Back"},           {"Guide", "Guide"},
                 {"Start", "Start"},           {"L1", "L1"},               {"Lb", "L1"},
                 {"R1", "R1"},                 {"Rb", "R1"},               {"L2", "L2"},
                 {"R2", "R2"},                 {"L3", "L3"},               {"R3", "R3"}};
  if (!name || !name[0]) {
    copy_cut(out, (size_t)size, "(unbound)");
    return;
  }
  for (const auto &n : k_names) {
    if (cvn_streq_nocase(name, (int)strlen(name), n.name)) {
      copy_cut(out, (size_t)size, n.shown);
      return;
    }
  }
  copy_cut(out, (size_t)size, name);
}

void cvn_snes_load_controller(CvnState *s, int p) {
  if (!snes_player(s, p)) return;
  const char *guid = s->settings.pad_guid[p - 1];
  char buf[768];
  // A controller without a saved map leaves the active map alone. The buffer holds the longest
  // line that the editor writes.
  if (cvn_ini_get_value(guid, "Controls", buf, sizeof buf))
    cvn_ini_set_value(cvn_snes_config_file(), "GamepadMap", map_key(p - 1), buf);
  // Applies when no deadzone is saved or its value is empty. A saved 150 is limited to 100, and
  // text that is no number reads as 0.
  int dz = 10;
  if (cvn_ini_get_value(guid, "Deadzone", buf, sizeof buf)) {
    dz = atoi(buf);
    dz = dz < 0 ? 0 : dz > 100 ? 100 : dz;
  }
  s->settings.deadzone_percent[p - 1] = dz;
  char name[64];
  if (cvn_ini_get_value(guid, "Name", name, sizeof name))
    copy_cut(s->player_pad_name[p - 1], sizeof s->player_pad_name[p - 1], name);
  cvn_refresh_binding_labels(s, p);
}

// The map comes from the active section of the file, not from the state, so edits must have been
// written there first. Players count from 1 here, but maps from 0.
void cvn_snes_save_controller(CvnState *s, int p) {
  if (!snes_player(s, p)) return;
  std::string section = controller_section(s, p);
  CvnGamepadMap map;
  cvn_snes_read_gamepad_map(p - 1, map);
  const char *path = cvn_snes_config_file();
  cvn_ini_set_value(path, section.c_str(), "Controls", join_map(map).c_str());
  int dz = s->settings.deadzone_percent[p - 1];
  char buf[16];
  snprintf(buf, sizeof buf, "%d", dz < 0 ? 0 : dz > 100 ? 100 : dz);
  cvn_ini_set_value(path, section.c_str(), "Deadzone", buf);
  // An empty name is not written, so one saved earlier stays in the file.
  if (s->player_pad_name[p - 1][0]) cvn_ini_set_value(path, section.c_str(), "Name", s->player_pad_name[p - 1]);
}

void cvn_snes_rename_controller(CvnState *s, int p, const char *name) {
  if (!snes_player(s, p) || !name || !name[0]) return;
  std::string section = controller_section(s, p);
  cvn_ini_set_value(cvn_snes_config_file(), section.c_str(), "Name", name);
  cvn_ini_set_value(cvn_snes_config_file(), section.c_str(), "NameCustom", "1");
  // The copy in memory is cut to its field, while the file may hold a longer name.
  copy_cut(s->player_pad_name[p - 1], sizeof s->player_pad_name[p - 1], name);
}

// The values are emptied, not removed. A later load takes the empty ones as missing: it keeps the
// active map and uses a deadzone of 10. The active map and the name in memory are not touched
// here.
void cvn_snes_clear_controller(CvnState *s, int p) {
  if (!snes_player(s, p)) return;
  std::string section = controller_section(s, p);
  const char *path = cvn_snes_config_file();
  cvn_ini_set_value(path, section.c_str(), "Controls", "");
  cvn_ini_set_value(path, section.c_str(), "Name", "");
  cvn_ini_set_value(path, section.c_str(), "NameCustom", "0");
  cvn_ini_set_value(path, section.c_str(), "Deadzone", "");
}
