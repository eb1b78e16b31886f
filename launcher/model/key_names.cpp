/*
 * Resolves a key name by asking SDL first and trying the alias table only when SDL returns 0, so
 * an alias never overrides an SDL name. Both public functions share this path; a flag admits the
 * extra names.
 */
#include "launcher/model/key_names.h"

#include <SDL3/SDL.h>

#include <cctype>
#include <cstring>

namespace {

struct KeyAlias {
  const char *alias;
  int code;
  bool in_common;  // also known to the plain parser, not only to the PlayStation one
};

const KeyAlias k_aliases[] = {
    {"enter", 40, true},     {"return", 40, true},   {"tab", 43, true},       {"space", 44, true},
    {"lshift", 225, true},   {"rshift", 229, true},  {"lctrl", 224, true},    {"rctrl", 228, true},
    {"lalt", 226, false},    {"ralt", 230, false},   {"backslash", 49, true}, {"escape", 41, true},
    {"esc", 41, true},       {"backspace", 42, true}, {"none", 0, false},     {"lmb", 513, false},
    {"mmb", 514, false},     {"rmb", 515, false},
};

int key_from_name(const char *name, bool psx) {
  if (!name || !name[0]) return 0;
  int sdl = (int)SDL_GetScancodeFromName(name);
  if (sdl != 0) return sdl;
  // A longer name is cut to 31 characters, which cannot cause a false match because each alias is
  // far shorter.
  char low[32];
  size_t n = 0;
  for (; name[n] && n < 31; n++) low[n] = (char)std::tolower((unsigned char)name[n]);
  low[n] = 0;
  for (const KeyAlias &a : k_aliases) {
    if ((a.in_common || psx) && std::strcmp(low, a.alias) == 0) return a.code;
  }
  // The length test allows exactly one digit: "Mouse3" gives 513 + 2 = 515, the same code as
  // "rmb", while "mouse12" gives 0.
  if (psx && n == 6 && std::strncmp(low, "mouse", 5) == 0 && low[5] >= '1' && low[5] <= '5') return 513 + (low[5] - '1');
  return 0;
}

}  // namespace

int cvn_scancode_from_name(const char *name) { return key_from_name(name, false); }
int cvn_psx_key_from_name(const char *name) { return key_from_name(name, true); }
