// Console descriptors and the record's copy helpers.
#include "launcher/model/cvn_state.h"

#include <cstring>
#include <initializer_list>

// The one table of connected pads. cvn_player1_pad_ready walks rows up to count, so whoever fills
// it must keep the two in step.
CvnConnectedPads cvn_connected_pads;

// Cuts text that is too long and always terminates it: with size 4, "abcdef" becomes "abc". The
// cut counts bytes, so it can split a multi-byte UTF-8 character. Use it for text to show, and
// cvn_copy_path where a shortened value would name something else.
void cvn_copy_text(char *dst, size_t size, const char *src) {
  if (!dst || size == 0) return;
  if (!src) src = "";
  size_t n = strnlen(src, size - 1);
  memcpy(dst, src, n);
  dst[n] = 0;
}

// Refuses instead of cutting: with size 4, "abc" is copied, while "abcd" gives false and leaves
// dst empty. The old content is lost on refusal, so a caller that must keep its setting has to
// test the length or copy into a scratch buffer first.
bool cvn_copy_path(char *dst, size_t size, const char *src) {
  if (!dst || size == 0) return false;
  if (!src) src = "";
  // Looks at size bytes and not size - 1, because a result equal to size is how an overlong path
  // is told from one that just fits.
  size_t n = strnlen(src, size);
  if (n >= size) {
    dst[0] = 0;
    return false;
  }
  // The extra byte is the terminator, which is known to be at src[n] because n is below size.
  memcpy(dst, src, n + 1);
  return true;
}

// For a fixed-width source that may have no terminator: it never reads past src_size. An 8-byte
// field full with "ABCDEFGH" copied into 5 bytes gives "ABCD"; a null source gives empty text.
void cvn_copy_field(char *dst, size_t dst_size, const char *src, size_t src_size) {
  if (!dst || dst_size == 0) return;
  size_t n = src ? strnlen(src, src_size) : 0;
  if (n > dst_size - 1) n = dst_size - 1;
  // With a null source n is 0, and memcpy must not be handed a null pointer even for no bytes.
  if (n) memcpy(dst, src, n);
  dst[n] = 0;
}

namespace {

#define A(name, id) {name, id}
// In each of these action lists the id equals the position in the array. The grids below name
// actions by these numbers, so a new action belongs at the end; inserting one would shift the
// meaning of the rest.
const CvnAction k_snes_actions[] = {A("Up", 0), A("Down", 1), A("Left", 2), A("Right", 3), A("A", 4), A("B", 5),
                                    A("X", 6), A("Y", 7), A("L", 8), A("R", 9), A("Start", 10), A("Select", 11)};
const CvnAction k_psx_actions[] = {
    A("Up", 0), A("Down", 1), A("Left", 2), A("Right", 3), A("Triangle", 4), A("Circle", 5), A("Cross", 6),
    A("Square", 7), A("L1", 8), A("L2", 9), A("R1", 10), A("R2", 11), A("L3", 12), A("R3", 13), A("Start", 14),
    A("Select", 15), A("L-Stick Up", 16), A("L-Stick Down", 17), A("L-Stick Left", 18), A("L-Stick Right", 19),
    A("R-Stick Up", 20), A("R-Stick Down", 21), A("R-Stick Left", 22), A("R-Stick Right", 23)};
const CvnAction k_gba_actions[] = {A("Up", 0), A("Down", 1), A("Left", 2),  A("Right", 3), A("A", 4),
                                   A("B", 5),  A("L", 6),    A("R", 7),     A("Start", 8), A("Select", 9)};
const CvnAction k_n64_actions[] = {
    A("A", 0), A("B", 1), A("Z", 2), A("Start", 3), A("D-Pad Up", 4), A("D-Pad Down", 5), A("D-Pad Left", 6),
    A("D-Pad Right", 7), A("L", 8), A("R", 9), A("C-Up", 10), A("C-Down", 11), A("C-Left", 12), A("C-Right", 13),
    A("Stick Up", 14), A("Stick Down", 15), A("Stick Left", 16), A("Stick Right", 17)};
const CvnAction k_nes_actions[] = {A("Up", 0), A("Down", 1), A("Left", 2),  A("Right", 3),
                                   A("A", 4),  A("B", 5),    A("Start", 6), A("Select", 7)};
const CvnAction k_genesis_actions[] = {A("Up", 0), A("Down", 1),  A("Left", 2), A("Right", 3), A("A", 4),  A("B", 5),
                                       A("C", 6),  A("Start", 7), A("X", 8),    A("Y", 9),     A("Z", 10), A("Mode", 11)};
// This is a pointer and not an array, so N() would give a wrong count for it; the two Game Boy
// rows write 8 by hand.
const CvnAction *const k_gb_actions = k_nes_actions;  // the same eight, in the same order
const CvnAction k_nds_actions[] = {A("Up", 0), A("Down", 1), A("Left", 2), A("Right", 3), A("A", 4), A("B", 5),
                                   A("X", 6), A("Y", 7), A("L", 8), A("R", 9), A("Start", 10), A("Select", 11)};
#undef A

// The 3-Button count of 8 covers Up to Start in k_genesis_actions. X, Y, Z and Mode come last
// there, so a count is enough to describe the smaller pad.
const CvnPadType k_genesis_pads[] = {{0, "3-Button", 8}, {1, "6-Button", 12}};

// Goes with the 3 and 4 that follow it in the table row: 3 * 4 is its 12 entries. Change the sizes
// and the list together.
const int32_t k_snes_grid[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
// Lists each id from 0 to 17 once, in display order and not id order: D-pad, then A, B, Z and
// Start, then stick, C buttons, L and R. Its sizes in the table are 3 and 6, for 18 entries.
const int32_t k_n64_grid[] = {4, 5, 6, 7, 0, 1, 2, 3, 14, 15, 16, 17, 10, 11, 12, 13, 8, 9};

// Builds a mask from bit numbers: bits({0, 2}) is 1 | 4, which is 5. Keep the numbers from 0 to 30
// so that the mask stays positive in an int32_t.
constexpr int32_t bits(std::initializer_list<int> list) {
  int32_t m = 0;
  for (int b : list) m |= 1 << b;
  return m;
}

using P = CvnPageId;
// The page lists carry no count in the table; the closing 0 ends them, so it must stay last and a
// page with id 0 could not be listed.
const int32_t k_snes_game[] = {P::CVN_PAGE_GAME, P::CVN_PAGE_CONTROLLER, 0};
const int32_t k_snes_set[] = {P::CVN_PAGE_VIDEO, P::CVN_PAGE_AUDIO, P::CVN_PAGE_HOTKEYS, 0};
// Shared by all nine consoles, so a page added here appears for each of them.
const int32_t k_sub[] = {P::CVN_PAGE_CONTROLLER_CONFIG, 0};
const int32_t k_psx_game[] = {P::CVN_PAGE_GAME, P::CVN_PAGE_CONTROLLER, P::CVN_PAGE_SAVE, 0};
const int32_t k_psx_set[] = {P::CVN_PAGE_VIDEO, P::CVN_PAGE_AUDIO, P::CVN_PAGE_INPUT, P::CVN_PAGE_SYSTEM,
                             P::CVN_PAGE_HOTKEYS, 0};
const int32_t k_plain_game[] = {P::CVN_PAGE_GAME, P::CVN_PAGE_CONTROLLER, 0};
const int32_t k_gba_set[] = {P::CVN_PAGE_VIDEO, P::CVN_PAGE_AUDIO, P::CVN_PAGE_SYSTEM, P::CVN_PAGE_SOLAR,
                             P::CVN_PAGE_HOTKEYS, 0};
const int32_t k_n64_game[] = {P::CVN_PAGE_GAME, P::CVN_PAGE_CONTROLLER, P::CVN_PAGE_TPAK, 0};
// Has no hotkeys page, and the consoles that use it have a hotkey mask of 0. The table keeps to
// this throughout: a settings list contains CVN_PAGE_HOTKEYS exactly when the row's mask is not 0.
// Change both together.
const int32_t k_va_set[] = {P::CVN_PAGE_VIDEO, P::CVN_PAGE_AUDIO, 0};
const int32_t k_vas_set[] = {P::CVN_PAGE_VIDEO, P::CVN_PAGE_AUDIO, P::CVN_PAGE_SYSTEM, 0};
const int32_t k_nds_game[] = {P::CVN_PAGE_GAME, P::CVN_PAGE_CONTROLLER, P::CVN_PAGE_IDENTITY, 0};
const int32_t k_nds_set[] = {P::CVN_PAGE_VIDEO, P::CVN_PAGE_AUDIO, P::CVN_PAGE_INPUT, 0};

// The order is the numbering of the models, since the table passes only the names and how many
// there are. Adding one in the middle would renumber those after it.
const char *const k_gba_models[] = {"Raw", "Unlit", "Frontlit", "Backlit", "Classic"};
const char *const k_gb_models[] = {"DMG", "Game Boy Pocket", "Game Boy Light", "Black & White", "Amber (Phosphor)",
                                   "Super Game Boy", "Super Game Boy (No Border)"};

const char *const k_snes_files[] = {"*.sfc", "*.smc", "*.fig", "*.swc"};
const char *const k_psx_files[] = {"*.cue", "*.bin", "*.car", "*.sbi", "*.chd"};
const char *const k_gba_files[] = {"*.gba", "*.agb", "*.bin"};
const char *const k_n64_files[] = {"*.z64", "*.n64", "*.v64"};
const char *const k_nes_files[] = {"*.nes"};
const char *const k_genesis_files[] = {"*.bin", "*.md", "*.gen", "*.smd"};
// Used by both Game Boy rows, so either console accepts the other's files; only the description
// text differs.
const char *const k_gb_files[] = {"*.gb", "*.gbc", "*.sgb"};
const char *const k_nds_files[] = {"*.nds", "*.srl"};

// Counts the elements of a real array, so the table follows when a list grows. Given a pointer it
// would divide the pointer's size and give a wrong number.
#define N(a) (int32_t)(sizeof(a) / sizeof((a)[0]))

}  // namespace

// Fields: id, display, short id, medium, actions, count, pad images, players,
// pad-type flag, key slots, pad types, pad column, grid, pak per player,
// memcard mode and count, memcard_available, 18 flags, disc, disc_info,
// hotkeys, pages, screen models, file patterns, renderers, fixed rate, art.
const CvnSystem cvn_systems[9] = {
    {"snes", "SUPER NINTENDO", nullptr, "ROM", k_snes_actions, 12, "pad.tga", nullptr, nullptr, 2, 0, 1, nullptr, 0,
     1, k_snes_grid, 3, 4, 0, 1, 1, nullptr, {}, 0, nullptr, bits({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 14, 15}),
     k_snes_game, k_snes_set, k_sub, nullptr, 0, k_snes_files, N(k_snes_files), "SNES ROM (.sfc .smc .fig .swc)",
     {nullptr, nullptr}, 0, nullptr, nullptr},
    {"psx", "PLAYSTATION", "psx", "Disc", k_psx_actions, 24, "pad.tga", "pad_analog.tga", "pad_digital.tga", 8, 1, 2,
     nullptr, 0, 0, nullptr, 0, 0, 0, 2, 2, nullptr, {}, 1, nullptr, bits({0, 4, 7, 8, 9, 14, 15, 17}), k_psx_game,
     k_psx_set, k_sub, nullptr, 0, k_psx_files, N(k_psx_files), "PlayStation disc / SBI (.cue/.bin/.car/.sbi/.chd)",
     {nullptr, nullptr}, 1, "brand_psx.tga", nullptr},
    {"gba", "GAME BOY ADVANCE", "gba", "ROM", k_gba_actions, 10, "pad_gba.tga", nullptr, nullptr, 1, 0, 0, nullptr,
     0, 0, nullptr, 0, 0, 0, 1, 1, nullptr, {}, 0, nullptr, bits({0, 2, 4, 5, 6, 7, 8, 9}), k_plain_game, k_gba_set,
     k_sub, k_gba_models, N(k_gba_models), k_gba_files, N(k_gba_files), "Game Boy Advance ROM (.gba)",
     {nullptr, nullptr}, 0, nullptr, nullptr},
    {"n64", "NINTENDO 64", "n64", "ROM", k_n64_actions, 18, "pad_n64.tga", nullptr, nullptr, 4, 0, 1, nullptr, 0, 1,
     k_n64_grid, 3, 6, 1, 1, 1, nullptr, {}, 0, nullptr, 0, k_n64_game, k_va_set, k_sub, nullptr, 0, k_n64_files,
     N(k_n64_files), "N64 ROM (.z64 .n64 .v64)", {nullptr, nullptr}, 0, nullptr, "wordmark_n64.tga"},
    {"nes", "NINTENDO ENTERTAINMENT SYSTEM", "nes", "ROM", k_nes_actions, 8, "pad_nes.tga", nullptr, nullptr, 4, 0,
     0, nullptr, 0, 0, nullptr, 0, 0, 0, 1, 1, nullptr, {}, 0, nullptr, 0, k_plain_game, k_vas_set, k_sub, nullptr,
     0, k_nes_files, N(k_nes_files), "NES ROM (.nes)", {"Accelerated", "Software"}, 1, "brand_nes.tga", nullptr},
    {"genesis", "SEGA GENESIS", "genesis", "ROM", k_genesis_actions, 12, "pad_genesis.tga", nullptr, nullptr, 4, 1,
     1, k_genesis_pads, N(k_genesis_pads), 1, nullptr, 0, 0, 0, 1, 1, nullptr, {}, 0, nullptr, 0, k_plain_game,
     k_va_set, k_sub, nullptr, 0, k_genesis_files, N(k_genesis_files), "Sega Genesis ROM (.bin/.md/.gen/.smd)",
     {nullptr, nullptr}, 0, "brand_genesis.tga", nullptr},
    {"gb", "GAME BOY", "gb", "ROM", k_gb_actions, 8, "pad_gb.tga", nullptr, nullptr, 1, 0, 2, nullptr, 0, 0, nullptr,
     0, 0, 0, 1, 1, nullptr, {}, 0, nullptr, 0, k_plain_game, k_vas_set, k_sub, k_gb_models, N(k_gb_models),
     k_gb_files, N(k_gb_files), "Game Boy ROM (.gb/.gbc)", {nullptr, nullptr}, 0, "brand_gb.tga", nullptr},
    {"gbc", "GAME BOY COLOR", "gbc", "ROM", k_gb_actions, 8, "pad_gbc.tga", nullptr, nullptr, 1, 0, 2, nullptr, 0, 0,
     nullptr, 0, 0, 0, 1, 1, nullptr, {}, 0, nullptr, 0, k_plain_game, k_vas_set, k_sub, k_gb_models, N(k_gb_models),
     k_gb_files, N(k_gb_files), "Game Boy Color ROM (.gbc/.gb)", {nullptr, nullptr}, 0, "brand_gbc.tga", nullptr},
    {"nds", "NINTENDO DS", "nds", "ROM", k_nds_actions, 12, "pad_nds.tga", nullptr, nullptr, 1, 0, 0, nullptr, 0, 0,
     nullptr, 0, 0, 0, 0, 0, nullptr, {}, 0, nullptr, 0, k_nds_game, k_nds_set, k_sub, nullptr, 0, k_nds_files,
     N(k_nds_files), "Nintendo DS ROM (.nds .srl)", {nullptr, nullptr}, 1, "brand_nds.tga", nullptr},
};

// Exact and case-sensitive, unlike the matcher in cvn_platform.cpp: "psx" is found, while "PSX"
// and "ps1" give null. It compares the first column, so "snes" works although that row's short id
// is null. The Master System and the Virtual Boy have a platform profile but no row, so callers
// must handle null. The result points into the constant table and is not to be freed.
const CvnSystem *cvn_system_by_id(const char *id) {
  if (!id) return nullptr;
  for (const CvnSystem &s : cvn_systems)
    if (strcmp(s.id, id) == 0) return &s;
  return nullptr;
}

// Starts as empty text and not null, so it can be read as a string before a launcher has set it;
// empty stands for the default name.
const char *cvn_binds_path = "";
const char *cvn_config_path = "";
