// The launcher's page table and the contract between a page and the driver
// that walks it: the style record, the values the driver owns, the
// accessory-pak kinds, the availability predicates and draw entries of the
// rows, and the text hook every label passes through. A page draws with Dear
// ImGui between the start and end of a frame, from CvnState, and changes the
// state only through the library's setters (besides `view`, `config_player`
// and the few fields a page edits in place).
#pragma once
#include <imgui.h>

#include <cstddef>
#include <cstdint>

struct CvnState;
struct PackageProvider;
struct ProviderFeatureInfo;

// A picture loaded for the launcher: an OpenGL texture name and its size. No
// texture when the id is 0 or a size is not positive.
struct ArtTexture {
  uint32_t id;
  int32_t width, height;
};
inline bool cvn_art_present(const ArtTexture *t) { return t && t->id != 0 && t->width > 0 && t->height > 0; }

// Colours (red, green, blue, alpha) then metrics. The unused slots keep the
// record's layout.
struct CvnStyle {
  ImVec4 unused_1, unused_2;
  ImVec4 placeholder_label;
  ImVec4 panel_bg, tab, tab_hovered, border, accent;
  ImVec4 placeholder_body;
  ImVec4 tab_text_selected, heading, text, text_dim, ok, warn;
  ImVec4 unused_16, unused_17;
  float gap_small, gap, spacing, spacing_alt, rounding;
};

struct CvnPage {
  const char *id;
  int group;   // 0 game side, 1 settings, 2 controller configuration
  int column;  // 0..2
  bool (*available)(const CvnState *s);  // null: always
  void (*draw)(CvnState *s, const CvnStyle *style);
};
// Twelve rows and an all-zero row that ends the table.
extern const CvnPage cvn_pages[13];
// The row of a page id of the console descriptors' lists (null when none).
const CvnPage *cvn_page_row(int page_id);

struct CvnPakKind {
  const char *name;
  void (*panel)(CvnState *s, const CvnStyle *style, int port);  // null: no panel
};
extern const CvnPakKind cvn_pak_kinds[2];
// 1 (Transfer Pak) when the port's accessory slot counts as filled, else 0.
int cvn_pak_kind(const CvnState *s, int port);
bool cvn_pak_kind_has_panel(int kind);

// Values the driver owns and the pages read. `page_fill` starts set.
struct CvnDriverValues {
  uint8_t game_column_fill;
  uint8_t page_fill;
  float content_height;
  uint8_t save_tall_request;  // consumed by the save page each frame
  ArtTexture placeholder_cover;
  ArtTexture pad_pictures[3];  // pad, analog pad, digital pad
  ArtTexture status_icons[5];
  ArtTexture memcard_picture;
  ArtTexture tpak_picture;
};
extern CvnDriverValues cvn_driver;

// Every page label, heading, caption and tooltip passes through here; "" for
// a missing text. No translation table in this build.
const char *cvn_ui_text(const char *text);
// Whether the Quick Mods list may offer and operate a feature.
bool cvn_mod_op_available(const PackageProvider *provider, const ProviderFeatureInfo *feature);

bool cvn_page_identity_available(const CvnState *s);
bool cvn_page_save_available(const CvnState *s);
bool cvn_page_tpak_available(const CvnState *s);
bool cvn_page_input_available(const CvnState *s);
bool cvn_page_system_available(const CvnState *s);
bool cvn_page_solar_available(const CvnState *s);

void cvn_page_game_draw(CvnState *s, const CvnStyle *style);
void cvn_page_controller_draw(CvnState *s, const CvnStyle *style);
void cvn_page_identity_draw(CvnState *s, const CvnStyle *style);
void cvn_page_save_draw(CvnState *s, const CvnStyle *style);
void cvn_page_tpak_draw(CvnState *s, const CvnStyle *style);
void cvn_page_video_draw(CvnState *s, const CvnStyle *style);
void cvn_page_audio_draw(CvnState *s, const CvnStyle *style);
void cvn_page_input_draw(CvnState *s, const CvnStyle *style);
void cvn_page_system_draw(CvnState *s, const CvnStyle *style);
void cvn_page_solar_draw(CvnState *s, const CvnStyle *style);
void cvn_page_hotkeys_draw(CvnState *s, const CvnStyle *style);
void cvn_page_controller_config_draw(CvnState *s, const CvnStyle *style);

// Page bodies.
void cvn_game_page(CvnState *s, const CvnStyle *style, bool fill_column);
void cvn_cover_gallery(CvnState *s, float height, float width);
void cvn_players_page(CvnState *s, const CvnStyle *style);
void cvn_player_tabs(CvnState *s, const CvnStyle *style, int count);
void cvn_player_tab(CvnState *s, const CvnStyle *style, int player, float width);
void cvn_pak_slots_panel(CvnState *s, const CvnStyle *style, int port, float width);
void cvn_tpak_panel(CvnState *s, const CvnStyle *style, int port);
void cvn_display_page(CvnState *s, const CvnStyle *style);
void cvn_aspect_row(CvnState *s, const CvnStyle *style);
void cvn_hotkeys_page(CvnState *s, const CvnStyle *style);
void cvn_shortcuts_panel(CvnState *s, const CvnStyle *style);
void cvn_fast_forward_panel(CvnState *s);
void cvn_shortcut_select_hint(CvnState *s, const CvnStyle *style);
void cvn_audio_page(CvnState *s, const CvnStyle *style);
void cvn_input_page(CvnState *s, const CvnStyle *style);
void cvn_memcard_panel(CvnState *s, const CvnStyle *style, int slot);
void cvn_bios_panel(CvnState *s, const CvnStyle *style);
void cvn_controller_config_page(CvnState *s, const CvnStyle *style);

// Panels and pickers of the second half of the pages.
void cvn_system_page(CvnState *s, const CvnStyle *style);
void cvn_solar_page(CvnState *s, const CvnStyle *style);
void cvn_password_panel(CvnState *s, const CvnStyle *style);
void cvn_disc_check_panel(CvnState *s, const CvnStyle *style, float width);
void cvn_shader_panel(CvnState *s, const CvnStyle *style);
void cvn_quick_mods_panel(CvnState *s, const CvnStyle *style);
void cvn_input_source_panel(CvnState *s, const CvnStyle *style, int player);

// A picker's completion: the chosen path, or null when cancelled; `slot` is
// the card slot or port the request was made for.
typedef void (*CvnPickDone)(CvnState *s, int slot, const char *path);
extern uint8_t cvn_picker_failed;  // the desktop dialog could not run
void cvn_browse_open_file(CvnState *s, const char *title, const char *const *patterns, int count,
                          const char *description, CvnPickDone done, int slot);
void cvn_browse_save_file(CvnState *s, const char *title, const char *const *patterns, int count,
                          const char *description, CvnPickDone done, int slot);
void cvn_browse_folder(CvnState *s, const char *title, CvnPickDone done, int slot);
void cvn_browse_game_file(CvnState *s, const char *title, const char *const *patterns, int count,
                          const char *description);
// The built-in browser, armed with the game-file request.
void cvn_pick_game_file_builtin(CvnState *s, const char *title, const char *const *patterns, int count,
                                const char *description);
void cvn_pick_bios(CvnState *s, const char *title);  // null title: the picker's own
void cvn_on_pick_game_file(CvnState *s, int slot, const char *path);
void cvn_on_pick_memory_card(CvnState *s, int slot, const char *path);
void cvn_on_create_memory_card(CvnState *s, int slot, const char *path);
void cvn_on_pick_gb_cartridge(CvnState *s, int slot, const char *path);
void cvn_on_pick_gb_battery_save(CvnState *s, int slot, const char *path);
void cvn_on_pick_msu1_folder(CvnState *s, int slot, const char *path);
void cvn_on_pick_hd_pack_folder(CvnState *s, int slot, const char *path);

// Cover art (the gallery's pictures): a folder's pictures as loaded textures,
// and the texture loader the host installs (the library draws no files itself).
struct CvnArtHooks {
  ArtTexture (*load)(const char *path);
  void (*free)(ArtTexture *texture);
};
extern CvnArtHooks cvn_art_hooks;
// The picture files of art_dir/key in gallery order; count written, at most max.
int cvn_load_cover_images(const char *art_dir, const char *key, char (*paths)[1024], int max);
