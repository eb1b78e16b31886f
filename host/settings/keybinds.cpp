#include "host/settings/keybinds.h"

#include <SDL3/SDL.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <sys/stat.h>

#include <string>

#include "core/file/file_io.h"
#include "host/settings/config_state.h"

#include "launcher/model/key_names.h"

Keybinds g_keybinds;
char g_keybinds_path[512];
static uint8_t s_seen_mask;  // players 3 to 8, bit 0 = player 3

static const char *const kKeyNames[12] = {"a", "b", "x", "y", "l", "r", "start", "select", "up", "down", "left", "right"};
// Joypad bit of each key in the row's order.
static const uint8_t kKeyBit[12] = {8, 0, 9, 1, 10, 11, 3, 2, 4, 5, 6, 7};

static void install_defaults() {
  static const int32_t kDefault[12] = {
      SDL_SCANCODE_X,      SDL_SCANCODE_Z,    SDL_SCANCODE_S,    SDL_SCANCODE_A,
      SDL_SCANCODE_C,      SDL_SCANCODE_V,    SDL_SCANCODE_RETURN, SDL_SCANCODE_RSHIFT,
      SDL_SCANCODE_UP,     SDL_SCANCODE_DOWN, SDL_SCANCODE_LEFT, SDL_SCANCODE_RIGHT};
  memset(&g_keybinds, 0, sizeof g_keybinds);
  memcpy(g_keybinds.key[0], kDefault, sizeof kDefault);
  memcpy(g_keybinds.key[1], kDefault, sizeof kDefault);
}

void keybinds_load(const char *exe) {
  snprintf(g_keybinds_path, sizeof g_keybinds_path, "keybinds.ini");
  if (exe) {
    const char *slash = nullptr;
    for (const char *p = exe; *p; p++)
      if (*p == '/' || *p == '\\') slash = p;
    if (slash) {
      size_t dir = (size_t)(slash - exe) + 1;
      if (dir + strlen("keybinds.ini") < sizeof g_keybinds_path) {
        memcpy(g_keybinds_path, exe, dir);
        snprintf(g_keybinds_path + dir, sizeof g_keybinds_path - dir, "keybinds.ini");
      }
    }
  }
  install_defaults();
  s_seen_mask = 0;
  const char *found = nullptr;
  FILE *f = file_fopen_regular(g_keybinds_path, &found);
  if (!f) {
    int err = errno;
    struct stat st;
    if (found)
      fprintf(stderr, "[Keybinds] %s is %s, not a file; it is not read and the default keys apply\n", g_keybinds_path,
              found);
    else if (lstat(g_keybinds_path, &st) != 0)
      keybinds_write_default(g_keybinds_path);  // only where nothing is
    else if (S_ISLNK(st.st_mode))
      fprintf(stderr, "[Keybinds] %s is a link to a missing file; the default keys apply and nothing is written\n",
              g_keybinds_path);
    else
      fprintf(stderr, "[Keybinds] Could not read %s: %s; the default keys apply\n", g_keybinds_path, strerror(err));
    return;
  }
  fclose(f);
  keybinds_parse_file(g_keybinds_path);
}

// Rows of the launcher's file for pads with more buttons than this one.
static bool is_wider_pad_row(const char *key) {
  static const char *const kWiderRows[4] = {"l2", "r2", "l3", "r3"};
  for (const char *row : kWiderRows)
    if (!strcmp(key, row)) return true;
  return false;
}

static char *trim(char *s) {
  while (*s && isspace((unsigned char)*s)) s++;
  size_t n = strlen(s);
  while (n && isspace((unsigned char)s[n - 1])) s[--n] = 0;
  return s;
}

void keybinds_parse_file(const char *path) {
  // Read whole, under the same cap as config.ini: lines of any length (a
  // long comment stays a comment to its end), and a file far past anything
  // a player writes is refused at once instead of read for minutes.
  std::string text;
  const char *found = nullptr;
  int read = file_read_regular(path, (size_t)kConfigFileLimit, &text, &found);
  if (read == 2) {
    fprintf(stderr, "[Keybinds] %s is larger than %u MiB; it is not read and the default keys apply\n", path,
            (unsigned)(kConfigFileLimit >> 20));
    return;
  }
  if (read != 0) return;
  // An editor's UTF-8 byte-order mark is no part of the first line.
  size_t at = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
  std::string buffer;
  int player = -1;
  int line_no = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    buffer.assign(text, at, end - at);
    at = end + 1;
    line_no++;
    // A NUL ends the line as the reader of C strings sees it.
    char *s = trim(buffer.data());
    if (!*s || *s == '#' || *s == ';') continue;
    if (*s == '[') {
      char *name = s + 1;
      char *close = strchr(name, ']');
      if (close) *close = 0;
      player = -1;
      if (!strcmp(name, "player1")) player = 0;
      else if (!strcmp(name, "player2")) player = 1;
      else if (!strncmp(name, "player", 6) && name[6] >= '3' && name[6] <= '8' && !name[7]) {
        player = name[6] - '1';
        s_seen_mask |= (uint8_t)(1u << (player - 2));
      }
      continue;
    }
    char *eq = strchr(s, '=');
    if (!eq || player < 0) continue;
    *eq = 0;
    char *key = trim(s);
    char *value = trim(eq + 1);
    for (char *p = key; *p; p++) *p = (char)tolower((unsigned char)*p);
    int button = -1;
    for (int i = 0; i < 12; i++)
      if (!strcmp(key, kKeyNames[i])) button = i;
    // The launcher writes one keybinds.ini for every console it starts, with
    // the rows of pads that have more buttons (second shoulders, stick
    // clicks). They press no button of this one: a file the launcher wrote
    // is read without a word.
    if (button < 0 && is_wider_pad_row(key)) continue;
    if (button < 0) {
      fprintf(stderr, "%s:%d: '%s' is no button (a b x y l r start select up down left right); the line is ignored\n",
              path, line_no, key);
      continue;
    }
    int code = cvn_scancode_from_name(value);
    if (code == 0 && value[0] && strcasecmp(value, "None") != 0) {
      // An unknown name leaves the button on the key it had, which is said.
      const char *had = g_keybinds.key[player][button] ? SDL_GetScancodeName((SDL_Scancode)g_keybinds.key[player][button]) : "";
      fprintf(stderr, "%s:%d: unknown key name '%s' for %s; the button keeps %s\n", path, line_no, value, key,
              had && had[0] ? had : "no key");
      continue;
    }
    g_keybinds.key[player][button] = code;
  }
  printf("[Keybinds] Loaded %s\n", path);
}

static const char kHeader[] =
    "# SNES Controller Keybinds\n"
    "# Edit values to customize. Restart the game to apply.\n"
    "# Use SDL key names. Common: A B C ... Z, 0-9, F1-F12, Up Down Left Right,\n"
    "# Return, Tab, Space, Left Shift, Right Shift, Left Ctrl, Right Ctrl,\n"
    "# Backspace, Escape, Backslash. Use \"None\" to leave a button unbound.\n"
    "#\n"
    "# Both players default to the same keys. Only a player whose Input\n"
    "# source is Keyboard reads them, so this is not a conflict unless you\n"
    "# put BOTH players on the keyboard -- rebind one if you do.\n"
    "\n";

void keybinds_default_text(char *out, int size) {
  if (size < 1) return;
  int n = snprintf(out, (size_t)size, "%s", kHeader);
  for (int p = 0; p < 8 && n >= 0 && n < size; p++) {
    bool bound = false;
    for (int i = 0; i < 12; i++) bound |= g_keybinds.key[p][i] != 0;
    if (p >= 2 && !(s_seen_mask & (1u << (p - 2))) && !bound) continue;
    n += snprintf(out + n, (size_t)(size - n), "[player%d]\n", p + 1);
    for (int i = 0; i < 12 && n < size; i++) {
      int32_t code = g_keybinds.key[p][i];
      const char *name = code ? SDL_GetScancodeName((SDL_Scancode)code) : "";
      if (!name || !name[0]) name = "None";
      n += snprintf(out + n, (size_t)(size - n), "%-7s = %s\n", kKeyNames[i], name);
    }
    if (n < size) n += snprintf(out + n, (size_t)(size - n), "\n");
  }
}

void keybinds_write_default(const char *path) {
  static char text[8192];
  keybinds_default_text(text, sizeof text);
  // A file that cannot be made leaves the defaults in force; the player is
  // told where it was looked for, or the missing file would go unexplained.
  // It goes through the crash-safe writer, so a link is never written through.
  if (!file_publish(path, text, strlen(text), false, nullptr)) {
    fprintf(stderr, "[Keybinds] Could not write %s: %s; the default keys apply\n", path, strerror(errno));
    return;
  }
  printf("[Keybinds] Wrote %s\n", path);
}

static bool s_withheld[SDL_SCANCODE_COUNT];

void keybinds_withhold_key(int scancode) {
  if (scancode > 0 && scancode < SDL_SCANCODE_COUNT) s_withheld[scancode] = true;
}

void keybinds_withhold_held(const bool *state) {
  if (!state) return;
  for (int code = 1; code < SDL_SCANCODE_COUNT; code++)
    if (state[code]) s_withheld[code] = true;
}

void keybinds_release_withheld(const bool *state) {
  for (int code = 1; code < SDL_SCANCODE_COUNT; code++)
    if (s_withheld[code] && !(state && state[code])) s_withheld[code] = false;
}

// Keys held over from a window that is gone: SDL never saw them go down, so
// its state cannot tell when they are let go; only their own key-up does.
// Each remembers when its last press or repeat came (0: none yet).
static bool s_until_up[SDL_SCANCODE_COUNT];
static uint64_t s_until_up_seen[SDL_SCANCODE_COUNT];

void keybinds_hold_until_up(const bool *held) {
  if (!held) return;
  for (int code = 1; code < SDL_SCANCODE_COUNT; code++)
    if (held[code]) s_until_up[code] = true, s_until_up_seen[code] = 0;
}

bool keybinds_until_up(int scancode) {
  return scancode > 0 && scancode < SDL_SCANCODE_COUNT && s_until_up[scancode];
}

void keybinds_until_up_event(int scancode, bool down, uint64_t now_ms) {
  if (!keybinds_until_up(scancode)) return;
  if (down) s_until_up_seen[scancode] = now_ms;
  else s_until_up[scancode] = false;
}

void keybinds_until_up_lapse(uint64_t since_ms, uint64_t now_ms, uint64_t quiet_ms) {
  for (int code = 1; code < SDL_SCANCODE_COUNT; code++) {
    if (!s_until_up[code]) continue;
    uint64_t last = s_until_up_seen[code] > since_ms ? s_until_up_seen[code] : since_ms;
    if (now_ms >= last + quiet_ms) s_until_up[code] = false;
  }
}

bool keybinds_any_until_up(void) {
  for (int code = 1; code < SDL_SCANCODE_COUNT; code++)
    if (s_until_up[code]) return true;
  return false;
}

bool keybinds_key_withheld(int scancode) {
  return scancode > 0 && scancode < SDL_SCANCODE_COUNT && (s_withheld[scancode] || s_until_up[scancode]);
}

void keybinds_clear_withheld(void) {
  memset(s_withheld, 0, sizeof s_withheld);
  memset(s_until_up, 0, sizeof s_until_up);
}

uint16_t keybinds_read_pad(const bool *state, int player) {
  if (!state) return 0;
  if (player < 1 || player > 8) player = 1;
  uint16_t word = 0;
  for (int i = 0; i < 12; i++) {
    int32_t code = g_keybinds.key[player - 1][i];
    if (code <= 0 || code >= SDL_SCANCODE_COUNT) continue;
    if (s_withheld[code] && !state[code]) s_withheld[code] = false;
    if (state[code] && !s_withheld[code] && !s_until_up[code]) word |= (uint16_t)(1u << kKeyBit[i]);
  }
  return word;
}
