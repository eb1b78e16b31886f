// Key map and pad combo tables.
#include "host/settings/keymap.h"

#include <SDL3/SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/platform/host_util.h"
#include "host/platform/text.h"
#include "host/settings/config_state.h"

// A command number is a row's first value plus the item's place in the list: the third item of
// ControlsP2 is 13 + 2 = 15. Row order matters too: rows 1 to 8 must stay the Controls rows in
// player order, since config_gamepad_map_key takes the player as row - 1, and Null must stay row
// 0, since command_row starts its search after it.
const KeyCommandRow kKeys[kKeyRowCount] = {
    {"Null", 0, 65535},          {"Controls", 1, 12},         {"ControlsP2", 13, 12},
    {"ControlsP3", 81, 12},      {"ControlsP4", 93, 12},      {"ControlsP5", 105, 12},
    {"ControlsP6", 117, 12},     {"ControlsP7", 129, 12},     {"ControlsP8", 141, 12},
    {"Load", 25, 20},            {"Save", 45, 20},            {"Fullscreen", 65, 1},
    {"Reset", 66, 1},            {"Pause", 67, 1},            {"PauseDimmed", 68, 1},
    {"Turbo", 69, 1},            {"WindowBigger", 70, 1},     {"WindowSmaller", 71, 1},
    {"VolumeUp", 75, 1},         {"VolumeDown", 76, 1},       {"DisplayPerf", 72, 1},
    {"ToggleRenderer", 73, 1},   {"ToggleWidescreen", 74, 1}, {"SaveStateMenu", 77, 1},
    {"Rewind", 78, 1},           {"Screenshot", 79, 1},       {"OpenLauncher", 80, 1},
    {"ToggleVSync", 153, 1},     {"ToggleFrameBlend", 154, 1}, {"ToggleRunAhead", 155, 1},
};

// ---- Keyboard table -----------------------------------------------------

// 255 buckets, not 256: packed keys differ mostly in their low byte, and the
// modifier bits would all land in the same bucket of a power of two.
constexpr int kKeyBuckets = 255;

// A packed key appears at most once in the table, because config_add_key_binding settles a repeat
// on the existing entry instead of adding another.
struct KeyEntry {
  uint16_t key, command, next;  // next: 1-based entry number, 0 ends the chain
};

// A head of 0 is an empty bucket, so zeroed heads and a zero count make an empty table whatever
// the entries still hold.
struct KeyBindingHash {
  uint16_t head[kKeyBuckets];
  KeyEntry *entries;
  uint32_t count, capacity;
};

// held is the mask of buttons that must already be down when the trigger button is pressed; 0 is a
// plain button. next is a 1-based entry number, as in KeyEntry.
struct PadComboEntry {
  uint32_t held;
  uint16_t command, next;
};

// head is indexed by player * kPadButtons + trigger button. Each chain runs from the most held
// buttons to the fewest, which lets pad_combo_lookup stop at its first match.
struct PadComboTable {
  uint16_t head[8 * kPadButtons];
  PadComboEntry *entries;
  uint32_t count, capacity;
};

static KeyBindingHash g_keys;
static PadComboTable g_pads;
// Marks the rows the configuration named, even with an empty value. config_bind_default_keys
// leaves these rows alone, so "Turbo =" means no turbo key rather than the default one.
static uint8_t g_row_set[kKeyRowCount];
// Marks the players whose own Controls row was read; config_default_pad_map gives them no default
// buttons.
static uint8_t g_pad_own_row[8];
// Set once a read completed the table; the next read starts from empty tables.
static bool g_keys_sealed, g_pads_sealed;
// Without this the launcher command has no default key. Clearing the tables does not reset it.
static bool g_launcher_hotkey;

// Keeps the entries array and its capacity for the next fill; only the heads, the count and the
// row marks are reset.
static void key_table_clear(void) {
  memset(g_keys.head, 0, sizeof g_keys.head);
  g_keys.count = 0;
  memset(g_row_set, 0, sizeof g_row_set);
  g_keys_sealed = false;
}

static void pad_table_clear(void) {
  memset(g_pads.head, 0, sizeof g_pads.head);
  g_pads.count = 0;
  memset(g_pad_own_row, 0, sizeof g_pad_own_row);
  g_pads_sealed = false;
}

void keymap_clear(void) {
  key_table_clear();
  pad_table_clear();
}

// Called before each key line and before the defaults. The first call after a finished read drops
// the old table; later calls do nothing until the table is sealed again, so lines from several
// files add up in one table.
static void key_table_begin(void) {
  if (g_keys_sealed) key_table_clear();
}

// The pad table is sealed apart from the key table, so either can be read again without losing the
// other.
static void pad_table_begin(void) {
  if (g_pads_sealed) pad_table_clear();
}

// Folds an SDL keycode into 16 bits: the low 9 bits, a flag for keycodes made from scancodes, and
// the modifiers. The flag keeps F7 (scancode 0x40) apart from the character '@' (also 0x40). A
// result of 0 means the key cannot be held, and callers must treat it as no key.
uint16_t key_pack(SDL_Keycode key, uint16_t modifier_bits) {
  // Dropping higher bits would turn one key into another: the Cyrillic letter 0x431 masked with
  // 0x1FF gives 0x31, the key "1".
  if (key & ~(SDL_Keycode)(SDLK_SCANCODE_MASK | 0x1FF)) return 0;
  uint16_t low = (uint16_t)(key & 0x1FF);
  if (!low) return 0;
  return (uint16_t)(low | ((key & SDLK_SCANCODE_MASK) ? kPackScancode : 0) | modifier_bits);
}

int key_command_row(const char *name) {
  for (int i = 0; i < kKeyRowCount; i++)
    if (text_iequal(name, kKeys[i].name)) return i;
  return -1;
}

// One range test covers both slot rows because Load (25 to 44) and Save (45 to 64) lie back to
// back, just before Fullscreen at 65. A command numbered between them would count as a slot.
static bool is_slot_command(uint16_t c) { return c >= kCmdLoad && c < kCmdFullscreen; }
static bool is_overlay_command(uint16_t c) { return c == kCmdSaveStateMenu || c == kCmdRewind; }

// The first command to claim a key keeps it, except that the menu and rewind commands take a key
// from a slot command. False means a zero key or a repeat that was not settled this way.
bool config_add_key_binding(uint16_t packed_key, uint16_t command) {
  if (!packed_key) return false;
  int bucket = packed_key % kKeyBuckets;
  uint16_t *link = &g_keys.head[bucket];
  while (*link) {
    KeyEntry &e = g_keys.entries[*link - 1];
    if (e.key == packed_key) {
      // The menu and rewind keys outrank the slot keys, whichever came first.
      if (is_overlay_command(command) && is_slot_command(e.command)) {
        // The entry changes hands in place. With Load listing F11 and no SaveStateMenu row in the
        // standard layout, the default menu key takes F11 here and that slot loses it.
        e.command = command;
        return true;
      }
      // A slot key that loses to the menu or rewind counts as success, so no "Duplicate key"
      // message follows; any other repeat returns false, even for the same command.
      return is_slot_command(command) && is_overlay_command(e.command);
    }
    link = &e.next;
  }
  if (g_keys.count == g_keys.capacity) {
    if (g_keys.count > 10000) fatal_error("Too many keys");
    KeyEntry *grown = (KeyEntry *)realloc(g_keys.entries, (g_keys.capacity + 256) * sizeof(KeyEntry));
    if (!grown) fatal_error("realloc failure");
    g_keys.entries = grown;
    g_keys.capacity += 256;
  }
  g_keys.entries[g_keys.count] = {packed_key, command, 0};
  *link = (uint16_t)++g_keys.count;
  return true;
}

// Modifiers must match exactly: Shift+F does not fall back to a binding of plain F. The result 0
// stands both for an unbound key and for one bound to Null.
int hotkey_lookup_key(SDL_Keycode key, SDL_Keymod modifiers) {
  if (key & ~(SDL_Keycode)(SDLK_SCANCODE_MASK | 0x1FF)) return 0;
  uint16_t mods = 0;
  // A modifier key pressed by itself arrives with its own modifier set. Leaving that out lets the
  // default select key, Right Shift bound without modifiers, be found; other modifiers held with
  // it still count.
  if ((modifiers & SDL_KMOD_SHIFT) && key != SDLK_LSHIFT && key != SDLK_RSHIFT) mods |= kPackShift;
  if ((modifiers & SDL_KMOD_CTRL) && key != SDLK_LCTRL && key != SDLK_RCTRL) mods |= kPackCtrl;
  if ((modifiers & SDL_KMOD_ALT) && key != SDLK_LALT && key != SDLK_RALT) mods |= kPackAlt;
  uint16_t packed = key_pack(key, mods);
  if (!packed) return 0;
  for (uint16_t n = g_keys.head[packed % kKeyBuckets]; n; n = g_keys.entries[n - 1].next)
    if (g_keys.entries[n - 1].key == packed) return g_keys.entries[n - 1].command;
  return 0;
}

// The file and line being read, for the messages of its key and button
// names; none while the tables are filled otherwise.
static const char *g_source_path;
static int g_source_line;

// Only the pointer is kept, so the path must outlive the lines read under it. A null path makes
// the messages go out without file and line.
void keymap_set_source(const char *path, int line) {
  g_source_path = path;
  g_source_line = line;
}

// A running total that nothing here resets; the refusals of one line are the difference between
// the values before and after it.
static int g_refusals;
int keymap_refusals(void) { return g_refusals; }

static void say_refused(const char *what, const char *item) {
  g_refusals++;
  if (g_source_path)
    fprintf(stderr, "%s:%d: %s: '%s'\n", g_source_path, g_source_line, what, item);
  else
    fprintf(stderr, "%s: '%s'\n", what, item);
}

static const char *skip_blanks(const char *p) {
  while (*p == ' ' || *p == '\t') p++;
  return p;
}

// Empty and refused are kept apart because a player who writes "None" wants no key, while a
// mistyped name should not cost the command its default.
enum KeyItemOutcome { kItemEmpty, kItemBound, kItemRefused };

// One item of a [KeyMap] list.
static KeyItemOutcome key_item_bind(const char *item, uint16_t command) {
  if (!*item || text_iequal(item, "None") || text_iequal(item, "(unbound)")) return kItemEmpty;
  uint16_t mods = 0;
  const char *name = item;
  // Takes one prefix off per pass, so the modifiers may come in any order: "Ctrl+Shift+F5" and
  // "Shift+Ctrl+F5" pack to the same key.
  for (;;) {
    if (const char *r = text_iprefix(name, "Shift+")) mods |= kPackShift, name = r;
    else if (const char *r = text_iprefix(name, "Ctrl+")) mods |= kPackCtrl, name = r;
    else if (const char *r = text_iprefix(name, "Alt+")) mods |= kPackAlt, name = r;
    else break;
  }
  SDL_Keycode key = SDL_GetKeyFromName(name);
  // In this layout F7 and F8 are the default menu and rewind keys, so the seventh and eighth load
  // slots move to F11 and F12, as in default_key. Only these exact pairs of slot and key move, and
  // only without modifiers.
  if (config_state().f7_f8_layout && !mods) {
    if (command == kCmdLoad + 6 && key == SDLK_F7) key = SDLK_F11;
    if (command == kCmdLoad + 7 && key == SDLK_F8) key = SDLK_F12;
  }
  if (mods == kPackShift) {
    // Older configurations bound the volume to Shift+= and Shift+-.
    if (command == kCmdVolumeUp && key == SDLK_EQUALS) {
      key = SDLK_KP_PLUS, mods = 0;
      // Records that the table now differs from what the file says.
      config_state().volume_keys_migrated = 1;
    } else if (command == kCmdVolumeDown && key == SDLK_MINUS) {
      key = SDLK_KP_MINUS, mods = 0;
      config_state().volume_keys_migrated = 1;
    }
  }
  // A key the packing cannot hold would alias another key: refuse it as unknown.
  uint16_t packed = key == SDLK_UNKNOWN ? 0 : key_pack(key, mods);
  if (!packed) {
    say_refused("Unknown key", name);
    return kItemRefused;
  }
  if (!config_add_key_binding(packed, command)) {
    say_refused("Duplicate key", item);
    return kItemRefused;
  }
  return kItemBound;
}

static bool default_key_bound(int command, bool quiet);

// A row of one command takes every item as another key for it; a row of several gives item i to
// command first + i, and items past the count are ignored. So "Turbo = Tab, F5" binds two keys,
// while "Load = F1, F2" binds the first two slots and leaves the others without a key.
void config_parse_key_list(const char *text, int first, int count) {
  if (!text || count <= 0) return;
  char buf[1024];
  const char *p = text;
  // A command whose every key was refused keeps its default key instead of
  // none (Turbo = Bogus would leave turbo without a key).
  bool bound = false, refused = false;
  for (int i = 0; count == 1 || i < count; i++) {
    const char *comma = strchr(p, ',');
    size_t n = comma ? (size_t)(comma - p) : strlen(p);
    if (n >= sizeof buf) n = sizeof buf - 1;
    memcpy(buf, p, n);
    buf[n] = 0;
    // Null's items all become command 0 instead of counting upwards.
    uint16_t command = (uint16_t)(first == 0 ? 0 : count == 1 ? first : first + i);
    KeyItemOutcome outcome = key_item_bind(skip_blanks(buf), command);
    bound = bound || outcome == kItemBound;
    refused = refused || outcome == kItemRefused;
    // With several commands each item is judged alone; with one, the verdict waits for the last
    // item. "Turbo = Bogus, F5" therefore keeps just F5, and "Turbo = Bogus" falls back to Tab if
    // that key is still free.
    if (count > 1 || !comma) {
      if (refused && !bound && command) default_key_bound(command, false);
      bound = refused = false;
    }
    if (!comma) break;
    p = comma + 1;
  }
}

// False means only that the name is no row. Refused keys still return true and show in
// keymap_refusals. A second line for the same row adds to the first and does not replace it.
bool config_keymap_key(const char *key, const char *value) {
  int row = key_command_row(key);
  if (row < 0) return false;
  key_table_begin();
  // Set before the list is parsed, so a row with an empty or wholly refused list is still left out
  // of config_bind_default_keys.
  g_row_set[row] = 1;
  config_parse_key_list(value, kKeys[row].first, kKeys[row].count);
  return true;
}

// ---- Default keys -------------------------------------------------------

struct DefaultKey {
  uint16_t command;
  SDL_Keycode key;
  uint16_t mods;
};

// Commands 1 to 12 are the first player's Controls; the other players have no default keys. Each
// command here needs a row in kKeys, because config_bind_default_keys uses command_row's result as
// an index without testing for -1. Only the first entry of a command is used.
static const DefaultKey kDefaultKeys[] = {
    {1, SDLK_UP, 0},        {2, SDLK_DOWN, 0},       {3, SDLK_LEFT, 0},     {4, SDLK_RIGHT, 0},
    {5, SDLK_RSHIFT, 0},    {6, SDLK_RETURN, 0},     {7, SDLK_X, 0},        {8, SDLK_Z, 0},
    {9, SDLK_S, 0},         {10, SDLK_A, 0},         {11, SDLK_C, 0},       {12, SDLK_V, 0},
    {kCmdFullscreen, SDLK_RETURN, kPackAlt},          {kCmdReset, SDLK_R, kPackCtrl},
    {kCmdPause, SDLK_P, kPackShift},                  {kCmdPauseDimmed, SDLK_P, 0},
    {kCmdTurbo, SDLK_TAB, 0},                         {kCmdDisplayPerf, SDLK_F, 0},
    {kCmdToggleRenderer, SDLK_R, 0},                  {kCmdToggleWidescreen, SDLK_W, kPackAlt},
    {kCmdVolumeUp, SDLK_KP_PLUS, 0},                  {kCmdVolumeDown, SDLK_KP_MINUS, 0},
    // Screenshots get the key made for them; no other default uses it.
    {kCmdScreenshot, SDLK_PRINTSCREEN, 0},
};

static int command_row(int command) {
  // Skips row 0: Null's range would claim every command before its real row was reached. Command
  // 30 gives row 9, Load.
  for (int r = 1; r < kKeyRowCount; r++)
    if (command >= kKeys[r].first && command < kKeys[r].first + kKeys[r].count) return r;
  return -1;
}

// The default key of a command, with the title's layout; false for none.
static bool default_key(int command, SDL_Keycode *key, uint16_t *mods) {
  bool f7f8 = config_state().f7_f8_layout != 0;
  *mods = 0;
  for (const DefaultKey &d : kDefaultKeys)
    if (d.command == command) return *key = d.key, *mods = d.mods, true;
  // Only the first ten of the twenty slots have default keys, F1 to F10. The additions work
  // because SDL numbers F1 to F12 consecutively.
  if (command >= kCmdLoad && command < kCmdLoad + 10) {
    int slot = command - kCmdLoad;
    *key = f7f8 && slot == 6 ? SDLK_F11 : f7f8 && slot == 7 ? SDLK_F12 : SDLK_F1 + slot;
    return true;
  }
  if (command >= kCmdSave && command < kCmdSave + 10) {
    *key = SDLK_F1 + (command - kCmdSave);
    *mods = kPackShift;
    return true;
  }
  // The mirror of the slot change above: whichever pair of keys the menu and rewind take, slots
  // seven and eight use the other.
  if (command == kCmdSaveStateMenu) return *key = f7f8 ? SDLK_F7 : SDLK_F11, true;
  if (command == kCmdRewind) return *key = f7f8 ? SDLK_F8 : SDLK_F12, true;
  if (command == kCmdOpenLauncher && g_launcher_hotkey) return *key = SDLK_L, *mods = kPackCtrl, true;
  return false;
}

// Binds a command's default key; not quiet, it says so (a row whose keys
// were all refused).
static bool default_key_bound(int command, bool quiet) {
  SDL_Keycode key;
  uint16_t mods;
  // The key is packed only after default_key has filled it in; on false, key is not set. A command
  // without a default, or whose default is already taken, ends here without a message.
  if (!default_key(command, &key, &mods) || !config_add_key_binding(key_pack(key, mods), (uint16_t)command))
    return false;
  if (!quiet) {
    int row = command_row(command);
    char name[64];
    snprintf(name, sizeof name, "%s%s%s%s", mods & kPackCtrl ? "Ctrl+" : "", mods & kPackShift ? "Shift+" : "",
             mods & kPackAlt ? "Alt+" : "", SDL_GetKeyName(key));
    char what[48];
    // Rows of several commands name the item as the player counts it: command 31 is 31 - 25 + 1,
    // "Load 7".
    if (row >= 0 && kKeys[row].count > 1)
      snprintf(what, sizeof what, "%s %d", kKeys[row].name, command - kKeys[row].first + 1);
    else
      snprintf(what, sizeof what, "%s", row >= 0 ? kKeys[row].name : "the command");
    if (g_source_path)
      fprintf(stderr, "%s:%d: %s keeps its default key, %s\n", g_source_path, g_source_line, what, name);
    else
      fprintf(stderr, "%s keeps its default key, %s\n", what, name);
  }
  return true;
}

// Order matters only for repeats, which are silent here: the keys of the
// table first, then the slots, then the menu, rewind and launcher keys.
void config_bind_default_keys(void) {
  // Finishes a read, so it must come after the last key line. Called on a table already sealed, it
  // empties that table first, and the keys from the file give way to the defaults.
  key_table_begin();
  static const int kLater[] = {kCmdSaveStateMenu, kCmdRewind, kCmdOpenLauncher};
  for (const DefaultKey &d : kDefaultKeys)
    if (!g_row_set[command_row(d.command)]) default_key_bound(d.command, true);
  for (int slot = 0; slot < 10; slot++) {
    if (!g_row_set[command_row(kCmdLoad)]) default_key_bound(kCmdLoad + slot, true);
    if (!g_row_set[command_row(kCmdSave)]) default_key_bound(kCmdSave + slot, true);
  }
  for (int command : kLater)
    if (!g_row_set[command_row(command)]) default_key_bound(command, true);
  g_keys_sealed = true;
}

// ---- Pad combos ---------------------------------------------------------

struct PadButtonName {
  const char *name;
  uint8_t button;
};

// Matched as prefixes in this order ("Back" before "B", "L3" before "L").
static const PadButtonName kPadButtonNames[] = {
    {"Back", 4},      {"Guide", 5},      {"Start", 6},     {"L3", 7},        {"R3", 8},
    {"L1", 9},        {"R1", 10},        {"DpadUp", 11},   {"DpadDown", 12}, {"DpadLeft", 13},
    {"DpadRight", 14}, {"L2", 15},       {"R2", 16},       {"Lb", 9},        {"Rb", 10},
    {"A", 0},         {"B", 1},          {"X", 2},         {"Y", 3},
};

// Pad buttons of the 12 Controls commands: the SNES layout by position, so the
// SNES A is the right face button and B the bottom one.
static const uint8_t kDefaultPadMap[12] = {11, 12, 13, 14, 4, 6, 1, 0, 3, 2, 9, 10};

static int popcount32(uint32_t v) { return __builtin_popcount(v); }

// A new combo goes in front of those with equally many held buttons, so among equals the last one
// added wins, unlike the keyboard table. On button A, Back+A (one held) stays ahead of plain A
// (none held) whichever was added first.
void config_add_pad_combo(int player_button, uint32_t held_mask, uint16_t command) {
  if (player_button < 0 || player_button >= 8 * kPadButtons) return;
  if (g_pads.count == g_pads.capacity) {
    // Checked only when the array is full, and it grows by 64, so the real ceiling is 1024
    // entries.
    if (g_pads.count > 1000) fatal_error("Too many joypad keys");
    PadComboEntry *grown =
        (PadComboEntry *)realloc(g_pads.entries, (g_pads.capacity + 64) * sizeof(PadComboEntry));
    if (!grown) fatal_error("realloc failure");
    g_pads.entries = grown;
    g_pads.capacity += 64;
  }
  int bits = popcount32(held_mask);
  // Taken after the growth above, because the walk can leave link pointing into entries, which
  // realloc may move.
  uint16_t *link = &g_pads.head[player_button];
  while (*link && popcount32(g_pads.entries[*link - 1].held) > bits) link = &g_pads.entries[*link - 1].next;
  g_pads.entries[g_pads.count] = {held_mask, command, *link};
  *link = (uint16_t)++g_pads.count;
}

// Returns 0 for no match and also for a combo bound to Null, which ends the search: "Null =
// Back+A" stops Back+A from acting as plain A.
int pad_combo_lookup(int player_button, uint32_t held) {
  if (player_button < 0 || player_button >= 8 * kPadButtons) return 0;
  for (uint16_t n = g_pads.head[player_button]; n; n = g_pads.entries[n - 1].next) {
    const PadComboEntry &e = g_pads.entries[n - 1];
    // Only the combo's own buttons must be held; extra ones do not matter. Held 0x30 still
    // satisfies a mask of 0x10, and a mask of 0 always matches.
    if ((e.held & held) == e.held) return e.command;
  }
  return 0;
}

// "Back+A" -> trigger button and held mask; false for an unknown name.
static bool pad_item_parse(const char *item, int *button, uint32_t *held) {
  const char *p = item;
  uint32_t mask = 0;
  // Each name followed by '+' joins the mask, and the last one is the trigger: "Back+A" gives mask
  // 1 << 4 = 0x10 and button 0. Order counts, since "A+Back" triggers on Back with A held. The
  // outputs are written only on success.
  for (;;) {
    int found = -1;
    for (const PadButtonName &b : kPadButtonNames) {
      if (const char *rest = text_iprefix(p, b.name)) {
        found = b.button;
        p = rest;
        break;
      }
    }
    if (found < 0) return false;
    p = skip_blanks(p);
    if (*p == 0) {
      *button = found;
      *held = mask;
      return true;
    }
    // Anything left over after a name refuses the item, so a prefix match alone does not turn "Ax"
    // into A.
    if (*p != '+') return false;
    mask |= 1u << found;
    p = skip_blanks(p + 1);
  }
}

bool config_gamepad_map_key(const char *key, const char *value) {
  int row = key_command_row(key);
  if (row < 0) return false;
  pad_table_begin();
  // Only the Controls rows belong to a particular player; every other command is bound to the
  // first player's pad.
  int player = row >= 1 && row <= 8 ? row - 1 : 0;
  if (row >= 1 && row <= 8) g_pad_own_row[player] = 1;
  const KeyCommandRow &r = kKeys[row];
  // Unlike the keyboard lists, a row of one command takes one item: in "Turbo = L2, R2" the text
  // after the comma is not read.
  int items = r.count == 1 ? 1 : r.count;
  char buf[256];
  const char *p = value ? value : "";
  for (int i = 0; i < items; i++) {
    const char *comma = strchr(p, ',');
    size_t n = comma ? (size_t)(comma - p) : strlen(p);
    if (n >= sizeof buf) n = sizeof buf - 1;
    memcpy(buf, p, n);
    buf[n] = 0;
    const char *item = skip_blanks(buf);
    if (*item) {
      int button;
      uint32_t held;
      if (pad_item_parse(item, &button, &held))
        config_add_pad_combo(player * kPadButtons + button, held, (uint16_t)(r.first ? r.first + i : 0));
      else
        say_refused("Unknown gamepad button", item);
    }
    if (!comma) break;
    p = comma + 1;
  }
  return true;
}

// The third player's commands do not follow the second's: 25 to 80 belong to other commands, so
// players 3 to 8 count on from 81, and the eighth starts at 81 + 12 * 6 - 12 = 141.
static uint16_t player_first_command(int player) {
  return (uint16_t)(player == 0 ? 1 : player == 1 ? 13 : kCmdControlsP3 + 12 * (player - 2));
}

// Finishes a pad read, and needs the player count set beforehand. On a sealed table it starts from
// an empty one, as the keyboard defaults do.
void config_default_pad_map(void) {
  pad_table_begin();
  for (int p = 0; p < config_state().player_count && p < 8; p++) {
    if (g_pad_own_row[p]) continue;
    // Added last, these go ahead of plain entries already on the same button. For a player without
    // a Controls row, a default button therefore outranks another command on that bare button,
    // while combos with held buttons still come first.
    for (int i = 0; i < 12; i++)
      config_add_pad_combo(p * kPadButtons + kDefaultPadMap[i], 0, (uint16_t)(player_first_command(p) + i));
  }
  g_pads_sealed = true;
}

// ---- Reloads ------------------------------------------------------------

bool (*g_keymap_gamepad_line)(const char *key, const char *value);

// Hands the key lines of one section of a file to handler; no includes and no
// line messages.
static void reload_section(const char *path, const char *header, bool pads) {
  uint64_t length = 0;
  TextReadStatus status;
  // A file that cannot be read adds nothing and raises no error here. The lines and values below
  // point into this one buffer, so they are valid only until it is freed at the end.
  char *text = text_read_file_limited(path, &length, kConfigFileLimit, &status);
  if (!text) return;
  bool in_section = false;
  char *cursor = text;
  while (cursor) {
    char *line = text_next_line(&cursor);
    if (!*line) continue;
    if (line[0] == '[') {
      // Any other header ends the section, and a repeated one resumes it.
      in_section = text_iequal(line, header) != 0;
      continue;
    }
    if (!in_section) continue;
    char *value = text_split_key_value(line);
    if (!value) continue;
    if (!pads) {
      config_keymap_key(line, value);
    } else if (!text_iequal(line, "EnableGamepad1") && !text_iequal(line, "EnableGamepad2") &&
               !text_iequal(line, "GamepadDeadzone")) {
      // The launcher's values of the first two pads and the dead zone stand.
      if (g_keymap_gamepad_line) g_keymap_gamepad_line(line, value);
      else config_gamepad_map_key(line, value);
    }
  }
  free(text);
}

// The defaults come last because they fill only rows that neither file named. config.local.ini is
// looked for in the working directory, whatever path is given. Since the first claim on a key
// normally stands, a key bound in the first file is refused as a duplicate in the second.
void config_reload_key_map(const char *path) {
  key_table_clear();
  reload_section(path ? path : "config.ini", "[KeyMap]", false);
  reload_section("config.local.ini", "[KeyMap]", false);
  config_bind_default_keys();
}

// Same order as for the keys, but here the second file's combo wins over an equal one from the
// first, because config_add_pad_combo puts the later entry in front.
void config_reload_pad_map(const char *path) {
  pad_table_clear();
  reload_section(path ? path : "config.ini", "[GamepadMap]", true);
  reload_section("config.local.ini", "[GamepadMap]", true);
  config_default_pad_map();
}

// Holds the count within 2 to 8: 0 becomes 2 and 12 becomes 8. Pads already mapped do not change
// until config_default_pad_map runs again.
void config_set_player_count(int n) { config_state().player_count = n < 2 ? 2 : n > 8 ? 8 : n; }

// Consulted while keys are being bound, so it must be set before the read; a finished table is not
// rearranged.
void config_use_f7_f8_layout(void) { config_state().f7_f8_layout = 1; }

// Takes effect the next time the default keys are bound.
void config_enable_launcher_hotkey(void) { g_launcher_hotkey = true; }

// ---- Key-map dump -------------------------------------------------------

void keymap_dump_probe(void) {
  static const struct {
    const char *name;
    int command;
  } kProbeCommands[] = {{"VolumeUp", kCmdVolumeUp},   {"VolumeDown", kCmdVolumeDown},
                        {"SaveStateMenu", kCmdSaveStateMenu}, {"Rewind", kCmdRewind},
                        {"Screenshot", kCmdScreenshot}, {"DisplayPerf", kCmdDisplayPerf},
                        {"Pause", kCmdPause},         {"Reset", kCmdReset},
                        {"OpenLauncher", kCmdOpenLauncher}};
  // Only these keys are tried, so a command on another key is reported as unbound; that includes
  // Screenshot on its default, Print Screen.
  static const SDL_Keycode kProbeKeys[] = {SDLK_KP_PLUS, SDLK_KP_MINUS, SDLK_F11,    SDLK_F12, SDLK_F, SDLK_P,
                                           SDLK_EQUALS,  SDLK_MINUS,    SDLK_F7,     SDLK_F8,  SDLK_R, SDLK_L};
  static const struct {
    SDL_Keymod mod;
    const char *prefix;
  } kProbeMods[] = {{SDL_KMOD_NONE, ""}, {SDL_KMOD_SHIFT, "Shift+"}, {SDL_KMOD_CTRL, "Ctrl+"}};
  // Asks hotkey_lookup_key as a real key press would, so the output shows which command wins a
  // key. When several probed keys reach one command, the last one tried is printed.
  for (const auto &c : kProbeCommands) {
    char text[64];
    snprintf(text, sizeof text, "(unbound among the probed keys)");
    for (SDL_Keycode key : kProbeKeys)
      for (const auto &m : kProbeMods)
        if (hotkey_lookup_key(key, m.mod) == c.command) snprintf(text, sizeof text, "%s%s", m.prefix, SDL_GetKeyName(key));
    fprintf(stderr, "[keymap] %s = %s\n", c.name, text);
  }
}

// ---- What the tables bind, for the launcher's Controls page ----------------

void keymap_keys_for_command(int command, char *out, size_t size) {
  if (!out || !size) return;
  out[0] = 0;
  size_t used = 0;
  // Walks the entries in the order they were added rather than through the buckets, so keys are
  // listed in binding order, such as "Tab / F5".
  for (uint32_t i = 0; i < g_keys.count; i++) {
    const KeyEntry &e = g_keys.entries[i];
    if (e.command != command) continue;
    // Undoes key_pack: the low 9 bits, plus SDL's scancode mask where the flag is set.
    SDL_Keycode key = (SDL_Keycode)(e.key & 0x1FF) | ((e.key & kPackScancode) ? SDLK_SCANCODE_MASK : 0);
    const char *name = SDL_GetKeyName(key);
    int n = snprintf(out + used, size - used, "%s%s%s%s%s", used ? " / " : "", (e.key & kPackCtrl) ? "Ctrl+" : "",
                     (e.key & kPackShift) ? "Shift+" : "", (e.key & kPackAlt) ? "Alt+" : "",
                     name && name[0] ? name : "?");
    // A name that does not fit is cut away whole. With size 8, "Ctrl+R" uses 6 characters, " / F5"
    // needs 5 more, and the list ends after "Ctrl+R".
    if (n < 0 || (size_t)n >= size - used) {
      out[used] = 0;
      return;
    }
    used += (size_t)n;
  }
}

// Reports only plain buttons; a command reachable just through a combo gives -1. If several
// buttons carry the command, the lowest button number is returned.
int keymap_pad_button_for_command(int player, int command) {
  if (player < 0 || player >= 8) return -1;
  for (int b = 0; b < kPadButtons; b++)
    for (uint16_t n = g_pads.head[player * kPadButtons + b]; n; n = g_pads.entries[n - 1].next)
      if (g_pads.entries[n - 1].command == command && g_pads.entries[n - 1].held == 0) return b;
  return -1;
}
