// The game's own files beside it and the launcher's binding files that name
// keys, over arbitrary bytes, each through real files in a scratch folder
// (the working directory here, as the game's folder is for the game). The
// first input byte chooses the format (its value modulo the count); the
// rest is the file or files:
//   0  config.ini with config.local.ini and three include files, separated
//      by NUL bytes in the input: "config.ini", "config.local.ini", "a.ini",
//      "inc/b.ini", "inc/c.ini" (a part the input does not reach is no
//      file). The configuration is read with its includes, its key and pad
//      tables probed and rebuilt, rewritten in place and read again; then
//      the launcher reads and edits its gamepad lines, and the launcher
//      window reads its own items from it. Bits 3 and up of the first byte
//      set the F7/F8 layout and the player count.
//   1  keybinds.ini as the game reads it beside the program, polled for every
//      player, then written as the default text and read back
//   2  keybinds.ini as the launcher's SNES page reads it, a player reset and
//      the file written, then read by the game
//   3  the NES runtime's keybinds.ini, read, edited and written
//   4  the PlayStation keyboard file, read, edited and written
//   5  the N64 runner's input.cfg, read, every binding labelled, written
//   6  rom.cfg, read beside the program (and by the launcher window), written
//      back and read again: the same path must come back. A file that starts
//      with "BM" is the cover poster instead, through the bitmap fallback
//      (the header's size check, then SDL's reader; the texture upload that
//      follows needs a GL context and is not reached).
// Config sets that could bind more pad combos than the table holds are
// skipped (config_set_may_overflow_pads). Key names come from SDL's tables,
// which need no SDL_Init: nothing here opens a window or an audio device,
// and message boxes are swallowed.
// Shader look-up images are not fuzzed here: the game decodes them inside
// the preset loader, between GL calls that need a current context.
#include <unistd.h>

#include <SDL3/SDL.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "host/platform/platform.h"
#include "host/program/launcher/launcher_art.h"
#include "host/program/launcher/launcher_window.h"
#include "host/settings/cmdline.h"
#include "host/settings/config.h"
#include "host/settings/keybinds.h"
#include "host/settings/keymap.h"
#include "launcher/bindings/cvn_ini_keys.h"
#include "launcher/bindings/cvn_n64_input.h"
#include "launcher/bindings/cvn_nes_keybinds.h"
#include "launcher/bindings/cvn_psx_keys.h"
#include "launcher/bindings/cvn_snes_keybinds.h"
#include "tests/fuzz/fuzz_scratch.h"

namespace {

FuzzScratch g_scratch("host_files");
std::string g_program;  // the game's path as the host sees it: in the scratch folder

void put(const char *name, const uint8_t *data, size_t size) {
  if (FILE *f = std::fopen(name, "wb")) {
    std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
}

void no_box(int, const char *, const char *) {}

// The pad-combo table holds 1024 combos; one more ends the game with "Too
// many joypad keys", as it should. What a set of files could bind is bounded
// here from above, so that the fuzzer keeps off that ending: each file read
// binds at most one combo per "=" and "," after its first "GamepadMap", and
// one top file reads at most 256 files, or one per include line at each of
// the five levels the loop check leaves to five distinct files.
struct ConfigPart {
  const uint8_t *data;
  size_t size;
  bool present;
};

bool config_set_may_overflow_pads(const ConfigPart *parts, int count) {
  uint64_t most_items = 0, most_includes = 0;
  for (int i = 0; i < count; i++) {
    const ConfigPart &p = parts[i];
    if (!p.present) continue;
    std::string text(reinterpret_cast<const char *>(p.data), p.size);
    for (char &c : text) c = (char)std::tolower((unsigned char)c);
    uint64_t items = 0, includes = 0;
    size_t pads = text.find("gamepadmap");
    for (size_t k = pads == std::string::npos ? text.size() : pads; k < text.size(); k++)
      items += text[k] == '=' || text[k] == ',';
    for (size_t k = text.find("!include"); k != std::string::npos; k = text.find("!include", k + 1)) includes++;
    if (items > most_items) most_items = items;
    if (includes > most_includes) most_includes = includes;
  }
  uint64_t reads = 0, level = 1;
  for (int depth = 0; depth < 5 && reads < 256; depth++, level *= most_includes) reads += level;
  if (reads > 256) reads = 256;
  // Two top files, the default map of eight players and a margin for the
  // rows the writer adds before the second read.
  return 2 * reads * most_items + 8 * 12 + 64 >= 1024;
}

// The NUL-separated parts as config.ini, config.local.ini and the include
// files; false (nothing written) when they could overflow the pad table.
bool put_config_set(const uint8_t *data, size_t size) {
  static const char *const kNames[] = {"config.ini", "config.local.ini", "a.ini", "inc/b.ini", "inc/c.ini"};
  constexpr int kParts = sizeof kNames / sizeof kNames[0];
  ConfigPart parts[kParts] = {};
  size_t at = 0;
  for (ConfigPart &p : parts) {
    if (at > size) continue;
    const uint8_t *end = static_cast<const uint8_t *>(memchr(data + at, 0, size - at));
    p = {data + at, end ? (size_t)(end - (data + at)) : size - at, true};
    at += p.size + 1;
  }
  if (config_set_may_overflow_pads(parts, kParts)) return false;
  for (int i = 0; i < kParts; i++) {
    if (parts[i].present) put(kNames[i], parts[i].data, parts[i].size);
    else std::remove(kNames[i]);
  }
  return true;
}

void config_files(const uint8_t *data, size_t size, uint8_t mode) {
  if (!put_config_set(data, size)) return;
  config_state().f7_f8_layout = mode & 1;
  config_set_player_count(2 + ((mode >> 1) & 7));
  read_config("config.ini");
  static const SDL_Keycode kProbe[] = {SDLK_F1, SDLK_F7, SDLK_F12, SDLK_RETURN, SDLK_P, SDLK_KP_PLUS, SDLK_A};
  static const SDL_Keymod kMods[] = {SDL_KMOD_NONE, SDL_KMOD_SHIFT, SDL_KMOD_CTRL, SDL_KMOD_ALT};
  for (SDL_Keycode key : kProbe)
    for (SDL_Keymod mod : kMods) hotkey_lookup_key(key, mod);
  for (int b = 0; b < 8 * kPadButtons; b++) pad_combo_lookup(b, 0x1FFFFu >> (b & 15));
  config_reload_key_map(nullptr);
  config_reload_pad_map(nullptr);
  // The game's write with every setting it owns changed (as a launcher
  // window can) and a command in play on top.
  int every = 0;
  const ConfigKey *keys = config_writer_keys(&every);

  config_mark_changed(keys, every);
  g_host_settings.config_dirty = 1;
  WriteConfigFile("config.ini");
  read_config("config.ini");
  // The launcher's own readers and writers of the same file.
  CvnGamepadMap map;
  cvn_snes_read_gamepad_map(0, map);
  cvn_snes_gamepad_labels(1, map);
  char value[768];
  cvn_ini_get_value("03000000aaaa0000bbbb000000000000", "Controls", value, sizeof value);
  cvn_snes_write_gamepad_map(1, map);
  const ConfigLine lines[] = {
      {"Graphics", "Shader", "x.glslp"}, {"KeyMap", "Turbo", "Tab"}, {"GamepadMap", "Controls", "A, B"}};
  config_set_lines("config.local.ini", lines, 3);
  config_release_texts();
  LauncherWindowState window = {};
  launcher_window_read_config(&window, "config.ini");
}

void game_keybinds(const uint8_t *data, size_t size) {
  put("keybinds.ini", data, size);
  keybinds_load(g_program.c_str());
  static bool held[SDL_SCANCODE_COUNT];
  for (int i = 0; i < SDL_SCANCODE_COUNT; i++) held[i] = (i % 3) != 0;
  for (int p = 0; p <= 9; p++) keybinds_read_pad(held, p);
  keybinds_write_default("keybinds.out.ini");
  keybinds_parse_file("keybinds.out.ini");
}

void snes_keybinds(const uint8_t *data, size_t size) {
  cvn_snes_keybinds_forget();
  put("keybinds.ini", data, size);
  for (int r = -1; r <= CVN_SNES_KEY_ROWS; r++) {
    cvn_snes_keybinds_get(1, r);
    cvn_snes_keybinds_get(2, r);
  }
  cvn_snes_keybinds_reset(2);
  cvn_snes_keybinds_save();
  keybinds_parse_file("keybinds.ini");
  cvn_snes_keybinds_forget();
}

void nes_keybinds(const uint8_t *data, size_t size) {
  const char *path = "keybinds.ini";
  cvn_nes_keybinds_forget();
  put(path, data, size);
  for (int p = -1; p <= CVN_NES_PLAYERS; p++)
    for (int b = -1; b <= CVN_NES_BUTTONS; b++) cvn_nes_keybinds_get(path, p, b);
  for (int c = -1; c <= CVN_NES_CAMERA_KEYS; c++) cvn_nes_camera_get(path, c);
  cvn_nes_zapper_mouse(path);
  cvn_nes_zapper_crosshair(path);
  cvn_nes_keybinds_reset_player(path, 1);
  cvn_nes_camera_reset(path);
  cvn_nes_set_zapper(path, 1, 0);
  cvn_nes_keybinds_write(path);
  cvn_nes_keybinds_forget();
  cvn_nes_keybinds_parse(path);
  cvn_nes_keybinds_forget();
}

void psx_keybinds(const uint8_t *data, size_t size) {
  const char *path = "keybinds.ini";
  cvn_psx_keybinds_forget();
  put(path, data, size);
  for (int p = -1; p <= CVN_PSX_KEY_PLAYERS; p++)
    for (int k = -1; k <= CVN_PSX_KEY_INPUTS; k++)
      for (int slot = 0; slot < 2; slot++) cvn_psx_key_name(cvn_psx_keybinds_get(path, p, k, slot));
  cvn_psx_keybinds_set(path, 1, 3, 1, 44);
  cvn_psx_keybinds_reset(path, 2);
  cvn_psx_keybinds_save(path);
  cvn_psx_keybinds_forget();
}

void n64_input(const uint8_t *data, size_t size) {
  const char *path = "input.cfg";
  cvn_n64_cfg_forget();
  put(path, data, size);
  char label[64];
  for (int d = 0; d < CVN_N64_DEVICES; d++)
    for (int i = 0; i < CVN_N64_INPUTS; i++)
      for (int s = 0; s < CVN_N64_SLOTS; s++) {
        int kind = 0, code = 0;
        cvn_n64_cfg_get(path, d, i, s, &kind, &code);
        cvn_n64_binding_label(kind, code, label, sizeof label);
      }
  cvn_n64_cfg_reset(path, 1);
  cvn_n64_cfg_write(path);
  cvn_n64_cfg_forget();
}

void poster_bmp(const uint8_t *data, size_t size) {
  put("poster.bmp", data, size);
  int w = 0, h = 0;
  bool sized = launcher_art_bmp_size("poster.bmp", &w, &h);
  SDL_Surface *rgba = launcher_art_bmp_decode("poster.bmp");
  if (rgba && (!sized || rgba->w != w || rgba->h != h || rgba->format != SDL_PIXELFORMAT_RGBA32)) {
    std::fprintf(stderr, "poster.bmp: header %dx%d, decoded %dx%d\n", w, h, rgba->w, rgba->h);
    std::abort();
  }
  SDL_DestroySurface(rgba);
}

void rom_cfg(const uint8_t *data, size_t size) {
  if (size >= 2 && data[0] == 'B' && data[1] == 'M') return poster_bmp(data, size);
  put("rom.cfg", data, size);
  char window[512];
  launcher_window_read_rom_cfg("rom.cfg", window, sizeof window);
  char small[8];
  host_read_rom_cfg(small, sizeof small);
  char first[512];
  if (!host_read_rom_cfg(first, sizeof first)) return;
  if (!host_write_rom_cfg(first)) return;
  char again[512];
  host_read_rom_cfg(again, sizeof again);
  if (strcmp(first, again) != 0) {
    std::fprintf(stderr, "rom.cfg: wrote '%s', read back '%s'\n", first, again);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
  fuzz_absolute_paths(argc, argv);
  std::error_code ec;
  std::filesystem::create_directories(g_scratch.path / "inc", ec);
  // config.local.ini and the launcher's default file names are relative.
  if (chdir(g_scratch.path.c_str()) != 0) return 0;
  std::FILE *quiet = std::freopen("/dev/null", "w", stdout);
  (void)quiet;
  setenv("SDL_VIDEO_DRIVER", "dummy", 1);
  setenv("SDL_AUDIO_DRIVER", "dummy", 1);
  platform_set_message_box_hook(no_box);
  g_program = (g_scratch.path / "hollowmere").string();
  platform_set_module_path_override(g_program.c_str());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  const uint8_t *rest = data + 1;
  size_t n = size - 1;
  switch (data[0] % 7) {
    case 0: config_files(rest, n, (uint8_t)(data[0] >> 3)); break;
    case 1: game_keybinds(rest, n); break;
    case 2: snes_keybinds(rest, n); break;
    case 3: nes_keybinds(rest, n); break;
    case 4: psx_keybinds(rest, n); break;
    case 5: n64_input(rest, n); break;
    case 6: rom_cfg(rest, n); break;
  }
  return 0;
}
