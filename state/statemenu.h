// The save-state menu: thirteen entries (SLOT 01..12 are slots 0..11, QUICK
// is the quick slot), each with a thumbnail file beside its state file.
// The host runs its modal loop; the calls it makes are in state/state.h.
#pragma once
#include <cstdint>

constexpr int kStateMenuEntries = 13;
constexpr int kStateMenuWidth = 512, kStateMenuHeight = 448;
constexpr int kThumbWidth = 128, kThumbHeight = 112;
constexpr uint32_t kThumbMagic = 0x42485453;  // "STHB"

void statemenu_move(int delta);
// Loads (0) or saves (1) the selected entry.
void statemenu_act(int save);
int statemenu_slot_exists(int index);
int statemenu_save_slot(int index);
void statemenu_load_thumbs();
// Writes a thumbnail file (128 x 112 pixels) through the crash-safe
// replacement; 1 on success.
int statemenu_publish_thumb(const char *path, const uint32_t *pixels);
void statemenu_grab_thumb(const uint32_t *pixels, int width, int height);
// The menu's 512 x 448 picture while it is open, else 0 with null and 0 x 0.
int statemenu_canvas(const uint32_t **image, int *width, int *height);
void statemenu_render();

// For tests and the overlays: the selection, the status line and the
// current thumbnail (null when none was captured).
int statemenu_selection();
const char *statemenu_status();
const uint32_t *statemenu_current_thumb();
// Test seam: back to the start-up state (closed, SLOT 01, no thumbnail).
void statemenu_reset();
