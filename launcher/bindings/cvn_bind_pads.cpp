// Per-controller gamepad bindings. Divergences from the plain rules:
// - the file is replaced through a temporary file and a rename;
// - a controller needs a GUID (one without would be written as "[mapping.]",
//   which reading ignores), and a display name ends at a line break;
// - a line of our own sections that cannot be read (no "=", an unknown action,
//   a line longer than the reader takes, a "[mapping.]" section) is reported
//   with its number, and the file is then never rewritten, so the line is not
//   lost: changes stay in memory and the refusal is reported.
#include "launcher/bindings/cvn_bind_pads.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/bindings/cvn_bind_file.h"

namespace {

// Actions have no identifier but their index: position i here, in the defaults table and in every
// bindings array means the same action. For example index 4 is "triangle" here and "y" in
// k_psx_defaults. Inserting or reordering a key therefore means changing both tables together, and
// the count in the spec with them.
const char *const k_psx_keys[] = {"up",      "down",     "left",  "right",   "triangle", "circle",
                                  "cross",   "square",   "l1",    "l2",      "r1",       "r2",
                                  "l3",      "r3",       "start", "select",  "ls_up",    "ls_down",
                                  "ls_left", "ls_right", "rs_up", "rs_down", "rs_left",  "rs_right"};
const char *const k_psx_defaults[] = {"dpup",   "dpdown", "dpleft",  "dpright",  "y",         "b",
                                      "a",      "x",      "leftshoulder", "lefttrigger", "rightshoulder",
                                      "righttrigger", "leftstick", "rightstick", "start", "back", "lefty-",
                                      "lefty+", "leftx-", "leftx+",  "righty-", "righty+", "rightx-", "rightx+"};
// The closing null ends the loop in has_marker_line. A file with no line starting with one of
// these prefixes is saved again on opening, which adds the stick rows.
const char *const k_psx_markers[] = {"ls_", "rs_", nullptr};
// Written only when nothing else is kept from the old file. On later reads the [controller] part
// counts as a foreign section, so it is carried over as it stands and its values are not
// interpreted here.
const char k_psx_header[] =
    "; duvessa input mapping. PSX buttons are active when any listed\n"
    "; source is pressed. Per-device overrides live in [mapping.<guid>].\n"
    "; [gamepads] lists previously used pads (guid = display name).\n"
    "\n"
    "[controller]\n"
    "enabled = true\n"
    "device = 0\n"
    "deadzone = 3277\n"
    "\n";

// Pairs by index with k_n64_defaults, for example index 2 is "z" with "lefttrigger+". The d-pad
// keys sit at 4 to 7, which is the range the spec names for repair.
const char *const k_n64_keys[] = {"a",        "b",          "z",         "start",      "dpad_up",    "dpad_down",
                                  "dpad_left", "dpad_right", "l",         "r",          "c_up",       "c_down",
                                  "c_left",   "c_right",    "stick_up",  "stick_down", "stick_left", "stick_right"};
const char *const k_n64_defaults[] = {"a",       "b",       "lefttrigger+", "start",  "dpup",   "dpdown",
                                      "dpleft",  "dpright", "leftshoulder", "rightshoulder", "righty-", "righty+",
                                      "rightx-", "rightx+", "lefty-",  "lefty+", "leftx-", "leftx+"};
const char k_n64_header[] =
    "; Marrow N64 runner input mapping. An N64 input is active when its listed source is\n"
    "; pressed. Per-device overrides live in [mapping.<guid>], keyed by SDL\n"
    "; joystick GUID so each controller keeps its own layout.\n"
    "; [gamepads] lists previously used pads (guid = display name).\n"
    "; Keyboard binds are NOT here \xE2\x80\x94 they stay in the runners' own input.cfg.\n"
    "\n";

// One slot per layout, not per path. Callers get pointers straight into this array, so opening a
// second path with the same layout replaces the contents behind a pointer obtained earlier. Access
// has no locking.
PadBindStore g_stores[CVN_PAD_MAX_STORES];

// Copies at most size - 1 bytes and terminates the result; with size 0 it writes nothing, since
// size - 1 would wrap around. The source needs no terminator of its own because len is given.
void copy_cut(char *dst, size_t size, const char *src, size_t len) {
  if (!size) return;
  if (len > size - 1) len = size - 1;
  memcpy(dst, src, len);
  dst[len] = 0;
}
// A null source is treated as an empty string, so the destination still ends up terminated.
void copy_text(char *dst, size_t size, const char *src) { copy_cut(dst, size, src ? src : "", src ? strlen(src) : 0); }
// A display name ends at a line break, so it cannot add lines to the file.
void copy_name(char *dst, size_t size, const char *src) { copy_cut(dst, size, src, strcspn(src, "\r\n")); }

int clamp(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }
// Bindings live in arrays of CVN_PAD_MAX_ACTIONS cells, so loops go through this clamp and not the
// raw count in the spec.
int action_count(const PadBindSpec *layout) { return clamp(layout->action_count, 0, CVN_PAD_MAX_ACTIONS); }

// The cast matters: tolower is undefined for a negative char, which bytes of UTF-8 text can be.
std::string lower(std::string s) {
  for (char &c : s) c = (char)tolower((unsigned char)c);
  return s;
}
std::string trim_right(const std::string &s) {
  size_t n = s.size();
  while (n && isspace((unsigned char)s[n - 1])) n--;
  return s.substr(0, n);
}
std::string trim_left(const std::string &s) {
  size_t i = 0;
  while (i < s.size() && isspace((unsigned char)s[i])) i++;
  return s.substr(i);
}
std::string trim(const std::string &s) { return trim_left(trim_right(s)); }

// The comparison is exact and the tables are lower-case, so the caller must lower-case the key
// first. Returns -1 for an unknown key.
int action_index(const PadBindSpec *layout, const std::string &key) {
  for (int i = 0; i < action_count(layout); i++)
    if (key == layout->action_keys[i]) return i;
  return -1;
}

// Each bad line is reported, but only the first number is stored. A nonzero number is also the
// flag that makes save refuse.
void mark_damaged(PadBindStore *st, int line, const char *what) {
  cvn_bind_report(st->path, line, what);
  if (!st->damaged_line) st->damaged_line = line;
}

// Looks for the layout's existing slot before taking a free one, so a layout never occupies two.
// Slots are released only by pad_binds_clear_all; with four in use, a fifth layout gets null.
PadBindStore *alloc_store(const PadBindSpec *layout) {
  for (PadBindStore &st : g_stores)
    if (st.layout == layout) return &st;
  for (PadBindStore &st : g_stores) {
    if (!st.layout) {
      memset(&st, 0, sizeof st);
      st.layout = layout;
      return &st;
    }
  }
  fprintf(stderr, "[pad_binds] no free store for layout %p \xE2\x80\x94 raise CVN_PAD_MAX_STORES\n", (const void *)layout);
  fflush(stderr);
  return nullptr;
}

// Accepts a null store, which lets callers pass the result of pad_binds_open unchecked. GUIDs must
// match exactly, while reading lower-cases them and cuts them to 39 characters, so a caller's GUID
// has to be in that form to match.
PadBindDevice *find_device(PadBindStore *st, const char *guid) {
  if (!st || !guid || !guid[0]) return nullptr;
  for (PadBindDevice &d : st->devices)
    if (d.used && strcmp(d.guid, guid) == 0) return &d;
  return nullptr;
}

// Unlike find_device this needs a non-null store, hence the check of st in its callers. Returns
// null when all 16 device slots are in use.
PadBindDevice *find_or_add_device(PadBindStore *st, const char *guid) {
  // A device without a GUID would be written as "[mapping.]", which no
  // reader takes back.
  if (!guid || !guid[0]) return nullptr;
  if (PadBindDevice *d = find_device(st, guid)) return d;
  for (PadBindDevice &d : st->devices) {
    if (d.used) continue;
    memset(&d, 0, sizeof d);
    d.used = 1;
    d.deadzone = st->layout->default_deadzone;
    copy_text(d.guid, sizeof d.guid, guid);
    // Starts from the built-in default and replaces it with the [mapping] value where there is
    // one. The copy is taken once: a device created while [gamepads] is being read, before
    // [mapping], gets the values held at that moment, and later changes to the shared defaults do
    // not reach it.
    for (int i = 0; i < action_count(st->layout); i++) {
      copy_text(d.bindings[i], sizeof d.bindings[i], st->layout->default_bindings[i]);
      if (st->defaults[i][0]) copy_text(d.bindings[i], sizeof d.bindings[i], st->defaults[i]);
    }
    return &d;
  }
  return nullptr;
}

// Keeps the first of a comma-separated list, trimmed and in lower case: "DPUP, a" becomes "dpup".
// "none" and "disabled" become an empty cell, which save writes back as "none". The cell must have
// 48 bytes, as those of defaults and bindings do.
void set_binding(char *cell, const std::string &value) {
  std::string v = value.substr(0, value.find(','));
  v = lower(trim(v));
  if (v == "none" || v == "disabled") v.clear();
  copy_cut(cell, 48, v.data(), v.size());
}

// Separates two actions of the repair range that ended up on one source.
bool dedupe(const PadBindSpec *layout, char (*b)[48]) {
  // The end is cut to the action count so that a range reaching past the last action cannot index
  // outside the tables.
  int end = layout->repair_start + layout->repair_length;
  if (end > action_count(layout)) end = action_count(layout);
  bool changed = false;
  for (int i = layout->repair_start; i < end; i++) {
    // Unbound actions and those already on their own default are left alone; only an action that
    // moved away can be put back.
    if (!b[i][0] || strcmp(b[i], layout->default_bindings[i]) == 0) continue;
    for (int j = layout->repair_start; j < end; j++) {
      if (j == i) continue;
      // A clash counts only if the other action still holds its own default. With PSX up = dpup
      // and down = dpup, down goes back to dpdown. With up = x and down = x neither holds a
      // default, so both stay.
      if (strcmp(b[i], layout->default_bindings[j]) == 0 && strcmp(b[j], layout->default_bindings[j]) == 0) {
        copy_text(b[i], 48, layout->default_bindings[i]);
        changed = true;
        break;
      }
    }
  }
  return changed;
}

// Section kinds while reading.
enum { SEC_NONE, SEC_FOREIGN, SEC_GAMEPADS, SEC_MAPPING, SEC_DEVICE, SEC_BAD };

// Fills the store line by line, with sec and dev carrying the current section between lines. The
// store must already hold its defaults and an empty device list. False means the lines could not
// be obtained; unreadable lines still give true and are recorded through mark_damaged.
bool read_file(PadBindStore *st) {
  std::vector<std::string> lines;
  if (!cvn_bind_read_lines(st->path, lines)) return false;
  const PadBindSpec *layout = st->layout;
  int sec = SEC_NONE;
  PadBindDevice *dev = nullptr;
  for (size_t ln = 0; ln < lines.size(); ln++) {
    // Counted from 1, which leaves 0 free to mean "no damaged line".
    int line_no = (int)ln + 1;
    std::string s = trim(lines[ln]);
    if (s.empty() || s[0] == '#' || s[0] == ';') continue;
    // Judged by the section in force before this line. An overlong line in a foreign section is
    // harmless because its content is not used, but an overlong header is reported anywhere, since
    // it decides whose lines follow.
    bool ours = sec == SEC_GAMEPADS || sec == SEC_MAPPING || sec == SEC_DEVICE || sec == SEC_BAD;
    if (lines[ln].size() > CVN_BIND_LINE_MAX && (ours || s[0] == '[')) {
      mark_damaged(st, line_no, "line too long");
      continue;
    }
    if (s[0] == '[') {
      size_t close = s.find(']');
      // With no closing bracket the rest of the line is taken as the name. Lower-casing makes
      // section names and the GUIDs inside them independent of case.
      std::string name = lower(s.substr(1, close == std::string::npos ? std::string::npos : close - 1));
      if (name.size() > 95) name.resize(95);
      dev = nullptr;
      if (name == "gamepads") sec = SEC_GAMEPADS;
      else if (name == "mapping") sec = SEC_MAPPING;
      else if (name.rfind("mapping.", 0) == 0) {
        std::string guid = name.substr(8);
        if (guid.empty()) {
          mark_damaged(st, line_no, "a controller section without a GUID");
          sec = SEC_BAD;
        } else {
          // 39 characters plus the terminator fill guid[40]. The [gamepads] branch makes the same
          // cut, so a long GUID leads to one device entry from both places.
          if (guid.size() > 39) guid.resize(39);
          dev = find_or_add_device(st, guid.c_str());
          sec = SEC_DEVICE;
        }
      } else sec = SEC_FOREIGN;
      continue;
    }
    if (sec == SEC_NONE || sec == SEC_FOREIGN) continue;
    size_t eq = s.find('=');
    if (eq == std::string::npos) {
      mark_damaged(st, line_no, "no \"=\" in this line");
      continue;
    }
    // Comes after the "=" check, so lines without "=" are still reported in a section that has no
    // GUID, while the others are passed over, the header having been reported already.
    if (sec == SEC_BAD) continue;
    std::string key = trim_right(s.substr(0, eq));
    std::string value = trim_left(s.substr(eq + 1));
    if (sec == SEC_GAMEPADS) {
      std::string guid = lower(key);
      if (guid.size() > 39) guid.resize(39);
      // Listing a pad here is enough to create its device entry, even if it has no
      // [mapping.<guid>] section; the next save then writes one for it.
      PadBindDevice *d = find_or_add_device(st, guid.c_str());
      if (d) copy_text(d->name, sizeof d->name, value.c_str());
      continue;
    }
    key = lower(key);
    if (key.size() > 31) key.resize(31);
    if (sec == SEC_DEVICE) {
      if (!dev) continue;  // no device slot was free
      if (key == "deadzone") {
        // Text that is not a number reads as 0 through atoi; 140 becomes 100.
        dev->deadzone = clamp(atoi(value.c_str()), 0, 100);
        continue;
      }
      if (key == "name_custom") {
        dev->name_custom = atoi(value.c_str()) != 0;
        continue;
      }
      if (key == "name") {
        // The name from [gamepads] takes precedence: this key only fills an empty name, and a
        // later [gamepads] line overwrites it. Save writes names to [gamepads] alone.
        if (!dev->name[0]) copy_text(dev->name, sizeof dev->name, value.c_str());
        continue;
      }
    }
    int a = action_index(layout, key);
    if (a < 0) {
      mark_damaged(st, line_no, "not an action of this file");
      continue;
    }
    set_binding(sec == SEC_MAPPING ? st->defaults[a] : dev->bindings[a], value);
  }
  return true;
}

// Looks at lines of every section, since it only has to tell whether the stick rows were ever
// written. If the file cannot be read there are no lines and the answer is false.
bool has_marker_line(const PadBindStore *st) {
  std::vector<std::string> lines;
  cvn_bind_read_lines(st->path, lines);
  for (const std::string &l : lines) {
    std::string s = trim_left(l);
    for (const char *const *m = st->layout->markers; *m; m++)
      if (s.rfind(*m, 0) == 0) return true;
  }
  return false;
}

// Rebuilds the whole file from two sources: foreign lines reread from disk, and our sections from
// memory. Anything inside our sections that the store does not hold, such as comments, is gone
// afterwards.
void save(PadBindStore *st) {
  if (st->damaged_line) {
    cvn_bind_report_kept(st->path, st->damaged_line);
    return;
  }
  const PadBindSpec *layout = st->layout;
  int w = layout->key_width;
  // A width below 1 means automatic: the longest key, but at least 11. The width only aligns the
  // "=" signs; reading trims the padding away.
  if (w < 1) {
    w = 11;
    for (int i = 0; i < action_count(layout); i++)
      if ((int)strlen(layout->action_keys[i]) > w) w = (int)strlen(layout->action_keys[i]);
  }
  std::vector<std::string> lines, kept;
  cvn_bind_read_lines(st->path, lines);
  // Lines before the first section header count as foreign, which preserves the comment block at
  // the top.
  bool ours = false;
  for (const std::string &l : lines) {
    // Blank lines are dropped from the kept part as well.
    if (l.empty()) continue;
    // For a line of only spaces or tabs the start is l.size(), for which substr gives an empty
    // string; npos would make it throw.
    std::string s = l.substr(l.find_first_not_of(" \t") == std::string::npos ? l.size() : l.find_first_not_of(" \t"));
    if (!s.empty() && s[0] == '[') {
      std::string name = lower(s.substr(1, s.find(']') == std::string::npos ? std::string::npos : s.find(']') - 1));
      // Must name the same sections that read_file takes as ours. A section missing here would be
      // kept and also written again below, doubling it with each save.
      ours = name == "mapping" || name.rfind("mapping.", 0) == 0 || name == "gamepads";
    }
    if (!ours) kept.push_back(l);
  }
  std::string out;
  char buf[160];
  for (const std::string &l : kept) out += l + "\n";
  // An empty kept list means a new file or one with only our sections. Otherwise the header's own
  // lines are already among the kept ones and would be repeated.
  if (kept.empty() && layout->header) out += layout->header;
  // Found out beforehand so that no empty [gamepads] section is written.
  bool named = false;
  for (const PadBindDevice &d : st->devices)
    if (d.used && d.name[0]) named = true;
  if (named) {
    out += "[gamepads]\n";
    for (const PadBindDevice &d : st->devices)
      if (d.used && d.name[0]) out += std::string(d.guid) + " = " + d.name + "\n";
    out += "\n";
  }
  out += "[mapping]\n";
  for (int i = 0; i < action_count(layout); i++) {
    // With width 9 the key "up" is padded by seven spaces before " = dpup". An empty cell has to
    // be written as "none", which set_binding turns back into an empty one.
    snprintf(buf, sizeof buf, "%-*s = %s\n", w, layout->action_keys[i], st->defaults[i][0] ? st->defaults[i] : "none");
    out += buf;
  }
  out += "\n";
  for (const PadBindDevice &d : st->devices) {
    if (!d.used) continue;
    out += std::string("[mapping.") + d.guid + "]\n";
    snprintf(buf, sizeof buf, "%-*s = %d\n", w, "deadzone", clamp(d.deadzone, 0, 100));
    out += buf;
    snprintf(buf, sizeof buf, "%-*s = %d\n", w, "name_custom", d.name_custom ? 1 : 0);
    out += buf;
    for (int i = 0; i < action_count(layout); i++) {
      snprintf(buf, sizeof buf, "%-*s = %s\n", w, layout->action_keys[i], d.bindings[i][0] ? d.bindings[i] : "none");
      out += buf;
    }
    out += "\n";
  }
  cvn_bind_write_text(st->path, out);
}

}  // namespace

// Values go by position in PadBindSpec: 24 actions, 4 repaired, deadzone 10, key width 9, and the
// repair starting at 0, which covers up, down, left and right.
const PadBindSpec cvn_psx_pad_spec = {k_psx_keys, k_psx_defaults, 24, 4, 10, 9, k_psx_header, k_psx_markers, 0};
// The repair covers indexes 4 to 7, the d-pad. Key width 0 selects the automatic width, here 11,
// the length of "stick_left" plus one as in "stick_right". Null markers skip the has_marker_line
// check.
const PadBindSpec cvn_n64_pad_spec = {k_n64_keys, k_n64_defaults, 18, 4, 15, 0, k_n64_header, nullptr, 4};

// Pointers returned earlier by pad_binds_open then point at emptied slots, and the next open reads
// the file again.
void pad_binds_clear_all(void) { memset(g_stores, 0, sizeof g_stores); }

// Entry point of the other pad_binds functions: finds the layout's store, loads the file if the
// path differs from the loaded one, repairs clashes and saves if needed. Opening can therefore
// write to disk. Returns null without a layout or a free slot.
PadBindStore *pad_binds_open(const PadBindSpec *layout, const char *path) {
  if (!layout) return nullptr;
  PadBindStore *st = alloc_store(layout);
  if (!st) return nullptr;
  // A store already loaded from this path is returned as it is, so edits made to the file by
  // others are not noticed while it stays loaded.
  if (st->loaded && path && strcmp(path, st->path) == 0) return st;
  copy_text(st->path, sizeof st->path, path && path[0] ? path : "input.ini");
  // Everything from the previous path has to go before reading: an old damaged_line would block
  // saving the new file, and old devices would be written into it.
  st->damaged_line = 0;
  for (int i = 0; i < CVN_PAD_MAX_ACTIONS; i++)
    copy_text(st->defaults[i], sizeof st->defaults[i], i < action_count(layout) ? layout->default_bindings[i] : "");
  memset(st->devices, 0, sizeof st->devices);
  bool opened = read_file(st);
  bool changed = dedupe(layout, st->defaults);
  // The repair runs for each used device, even after a change was already found, because dedupe
  // also does the fixing.
  for (PadBindDevice &d : st->devices)
    if (d.used && dedupe(layout, d.bindings)) changed = true;
  // A file that could not be read is created with the defaults, and a repaired one is written
  // back. The marker check reads the file once more, so it is done only when no save was due
  // anyway.
  if (!opened || changed) save(st);
  else if (layout->markers && !has_marker_line(st)) save(st);
  st->loaded = 1;
  return st;
}

// An unknown controller gets the layout's default, and a null layout gives 0. Asking does not add
// the controller to the store.
int pad_binds_deadzone(const PadBindSpec *layout, const char *path, const char *guid) {
  PadBindStore *st = pad_binds_open(layout, path);
  PadBindDevice *d = find_device(st, guid);
  return d ? clamp(d->deadzone, 0, 100) : layout ? layout->default_deadzone : 0;
}

// Zeroing the entry clears used, which frees the slot and drops the controller from both
// [gamepads] and its own section at the save. An unknown GUID leaves the file untouched.
void pad_binds_forget(const PadBindSpec *layout, const char *path, const char *guid) {
  PadBindStore *st = pad_binds_open(layout, path);
  PadBindDevice *d = find_device(st, guid);
  if (!d) return;
  memset(d, 0, sizeof *d);
  save(st);
}

// Counts used slots only, so n runs from 0 to pad_binds_count - 1. With slots 0 and 2 used, n = 1
// passes slot 0 and returns slot 2. Forgetting a device shifts the numbers after it. On 0 the
// outputs are not written.
int pad_binds_device_at(const PadBindSpec *layout, const char *path, int n, char *guid_out, int guid_size,
                        char *name_out, int name_size) {
  PadBindStore *st = pad_binds_open(layout, path);
  if (!st || n < 0) return 0;
  for (const PadBindDevice &d : st->devices) {
    if (!d.used || n-- > 0) continue;
    if (guid_out && guid_size > 0) copy_text(guid_out, (size_t)guid_size, d.guid);
    if (name_out && name_size > 0) {
      char name[80];
      size_t len = strlen(d.guid);
      // An empty name or the plain "Gamepad" does not tell pads apart, so the last eight GUID
      // characters are shown instead. The length test keeps d.guid + len - 8 from pointing before
      // the string.
      if (d.name[0] && strcmp(d.name, "Gamepad") != 0) copy_text(name, sizeof name, d.name);
      else if (len < 8) copy_text(name, sizeof name, "Controller");
      else snprintf(name, sizeof name, "Controller \xE2\x80\xA6%s", d.guid + len - 8);
      copy_text(name_out, (size_t)name_size, name);
    }
    return 1;
  }
  return 0;
}

int pad_binds_count(const PadBindSpec *layout, const char *path) {
  PadBindStore *st = pad_binds_open(layout, path);
  int n = 0;
  if (st)
    for (const PadBindDevice &d : st->devices) n += d.used ? 1 : 0;
  return n;
}

// Takes the first nonempty text of device, shared defaults and built-in defaults. "(unbound)"
// remains for an action out of range, a store that could not be opened, or three empty cells.
void pad_binds_get_binding(const PadBindSpec *layout, const char *path, const char *guid, int action, char *out,
                           int size) {
  if (!out || size <= 0) return;
  PadBindStore *st = pad_binds_open(layout, path);
  const char *text = "(unbound)";
  if (st && action >= 0 && action < action_count(layout)) {
    PadBindDevice *d = find_device(st, guid);
    if (d && d->bindings[action][0]) text = d->bindings[action];
    else if (st->defaults[action][0]) text = st->defaults[action];
    else if (layout->default_bindings[action][0]) text = layout->default_bindings[action];
  }
  copy_text(out, (size_t)size, text);
}

// Writes an empty string for an unknown controller, so out is usable whenever it is non-null and
// size is positive.
void pad_binds_name(const PadBindSpec *layout, const char *path, const char *guid, char *out, int size) {
  if (!out || size <= 0) return;
  PadBindDevice *d = find_device(pad_binds_open(layout, path), guid);
  copy_text(out, (size_t)size, d ? d->name : "");
}

int pad_binds_name_is_custom(const PadBindSpec *layout, const char *path, const char *guid) {
  PadBindDevice *d = find_device(pad_binds_open(layout, path), guid);
  return d ? d->name_custom : 0;
}

// Adds the controller if it is not known yet, and sets name_custom. A null or empty name is
// ignored, so a name cannot be cleared this way.
void pad_binds_rename(const PadBindSpec *layout, const char *path, const char *guid, const char *name) {
  if (!guid || !guid[0] || !name || !name[0]) return;
  PadBindStore *st = pad_binds_open(layout, path);
  PadBindDevice *d = st ? find_or_add_device(st, guid) : nullptr;
  if (!d) return;
  copy_name(d->name, sizeof d->name, name);
  d->name_custom = 1;
  save(st);
}

// Goes back to the layout's built-in bindings and not to the [mapping] values of the file. Name,
// name_custom and deadzone stay as they are.
void pad_binds_reset_device(const PadBindSpec *layout, const char *path, const char *guid) {
  PadBindStore *st = pad_binds_open(layout, path);
  PadBindDevice *d = st ? find_or_add_device(st, guid) : nullptr;
  if (!d) return;
  for (int i = 0; i < action_count(layout); i++) copy_text(d->bindings[i], sizeof d->bindings[i], layout->default_bindings[i]);
  save(st);
}

// An empty or null name keeps the current one, but custom and deadzone are always overwritten. A
// negative deadzone selects the layout's default, so -1 gives 10 for PSX and 15 for N64. Bindings
// are not touched.
void pad_binds_set_device(const PadBindSpec *layout, const char *path, const char *guid, const char *name,
                          int custom, int deadzone) {
  PadBindStore *st = pad_binds_open(layout, path);
  PadBindDevice *d = st ? find_or_add_device(st, guid) : nullptr;
  if (!d) return;
  if (name && name[0]) copy_name(d->name, sizeof d->name, name);
  d->name_custom = custom != 0;
  d->deadzone = clamp(deadzone < 0 ? layout->default_deadzone : deadzone, 0, 100);
  save(st);
}

int cvn_psx_pad_binds_deadzone(const char *path, const char *guid) {
  return pad_binds_deadzone(&cvn_psx_pad_spec, path, guid);
}
void cvn_psx_pad_binds_forget(const char *path, const char *guid) { pad_binds_forget(&cvn_psx_pad_spec, path, guid); }
int cvn_psx_pad_binds_device_at(const char *path, int n, char *guid_out, int guid_size, char *name_out,
                                int name_size) {
  return pad_binds_device_at(&cvn_psx_pad_spec, path, n, guid_out, guid_size, name_out, name_size);
}
int cvn_psx_pad_binds_count(const char *path) { return pad_binds_count(&cvn_psx_pad_spec, path); }
void cvn_psx_pad_binds_get_binding(const char *path, const char *guid, int action, char *out, int size) {
  pad_binds_get_binding(&cvn_psx_pad_spec, path, guid, action, out, size);
}
void cvn_psx_pad_binds_name(const char *path, const char *guid, char *out, int size) {
  pad_binds_name(&cvn_psx_pad_spec, path, guid, out, size);
}
int cvn_psx_pad_binds_name_is_custom(const char *path, const char *guid) {
  return pad_binds_name_is_custom(&cvn_psx_pad_spec, path, guid);
}
void cvn_psx_pad_binds_rename(const char *path, const char *guid, const char *name) {
  pad_binds_rename(&cvn_psx_pad_spec, path, guid, name);
}
void cvn_psx_pad_binds_reset_device(const char *path, const char *guid) {
  pad_binds_reset_device(&cvn_psx_pad_spec, path, guid);
}
void cvn_psx_pad_binds_set_device(const char *path, const char *guid, const char *name, int custom, int deadzone) {
  pad_binds_set_device(&cvn_psx_pad_spec, path, guid, name, custom, deadzone);
}

void cvn_n64_pad_binds_forget(const char *path, const char *guid) { pad_binds_forget(&cvn_n64_pad_spec, path, guid); }
int cvn_n64_pad_binds_name_is_custom(const char *path, const char *guid) {
  return pad_binds_name_is_custom(&cvn_n64_pad_spec, path, guid);
}
void cvn_n64_pad_binds_rename(const char *path, const char *guid, const char *name) {
  pad_binds_rename(&cvn_n64_pad_spec, path, guid, name);
}
void cvn_n64_pad_binds_reset_device(const char *path, const char *guid) {
  pad_binds_reset_device(&cvn_n64_pad_spec, path, guid);
}
void cvn_n64_pad_binds_set_device(const char *path, const char *guid, const char *name, int custom, int deadzone) {
  pad_binds_set_device(&cvn_n64_pad_spec, path, guid, name, custom, deadzone);
}
void cvn_n64_pad_binds_get_binding(const char *path, const char *guid, int action, char *out, int size) {
  pad_binds_get_binding(&cvn_n64_pad_spec, path, guid, action, out, size);
}

// Cuts after the last separator of either kind: "/games/a/x.bin" with "input.ini" gives
// "/games/a/input.ini". Without a separator, or with a null file, the result is the name alone, a
// path relative to the working directory.
void cvn_path_sibling(const char *file, const char *name, char *out, int size) {
  if (!out || size <= 0) return;
  std::string dir;
  if (file) {
    const char *a = strrchr(file, '/'), *b = strrchr(file, '\\');
    const char *sep = a > b ? a : b;
    if (sep) dir.assign(file, (size_t)(sep - file + 1));
  }
  dir += name ? name : "";
  copy_text(out, (size_t)size, dir.c_str());
}

void cvn_input_ini_beside(const char *file, char *out, int size) { cvn_path_sibling(file, "input.ini", out, size); }
