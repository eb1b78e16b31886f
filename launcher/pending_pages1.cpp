// Stand-ins for launcher pages not built yet; each says so once.
#include <imgui.h>

#include <cstdio>

#include "launcher/cvn_pages.h"

namespace {

// Draws the notice on every call, but logs each name once by remembering its pointer in a static
// table. The pointer is kept, not the text, so what must stay valid for the whole run, as a string
// literal does.
void not_built(const char *what) {
  ImGui::TextDisabled("%s is not built yet", what);
  static const char *said[32];
  for (const char *&w : said) {
    // Compares addresses, not characters: equal text at another address would count as a new name.
    if (w == what) return;
    // Slots fill from the front, so the first null one ends the used part. If the game page is
    // logged first, it takes said[0]; the display page then passes it and takes said[1].
    if (!w) {
      w = what;
      fprintf(stderr, "launcher: %s is not built yet\n", what);
      fflush(stderr);
      return;
    }
  }
}

}  // namespace

// These pages ignore their arguments and share only the table above. Their 19 different names fit
// its 32 slots.
void cvn_game_page(CvnState *, const CvnStyle *, bool) { not_built("the game page"); }
void cvn_cover_gallery(CvnState *, float, float) { not_built("the cover gallery"); }
void cvn_players_page(CvnState *, const CvnStyle *) { not_built("the players page"); }
void cvn_player_tabs(CvnState *, const CvnStyle *, int) { not_built("the player tabs"); }
void cvn_player_tab(CvnState *, const CvnStyle *, int, float) { not_built("the player card"); }
void cvn_pak_slots_panel(CvnState *, const CvnStyle *, int, float) { not_built("the accessory-slot panel"); }
void cvn_tpak_panel(CvnState *, const CvnStyle *, int) { not_built("the Transfer Pak panel"); }
void cvn_display_page(CvnState *, const CvnStyle *) { not_built("the display page"); }
void cvn_aspect_row(CvnState *, const CvnStyle *) { not_built("the aspect row"); }
void cvn_hotkeys_page(CvnState *, const CvnStyle *) { not_built("the hotkeys page"); }
void cvn_shortcuts_panel(CvnState *, const CvnStyle *) { not_built("the shortcuts panel"); }
void cvn_fast_forward_panel(CvnState *) { not_built("the fast-forward panel"); }
void cvn_shortcut_select_hint(CvnState *, const CvnStyle *) { not_built("the shortcut hint"); }
void cvn_audio_page(CvnState *, const CvnStyle *) { not_built("the audio page"); }
void cvn_input_page(CvnState *, const CvnStyle *) { not_built("the input page"); }
void cvn_page_save_draw(CvnState *, const CvnStyle *) { not_built("the save page"); }
void cvn_memcard_panel(CvnState *, const CvnStyle *, int) { not_built("the memory-card panel"); }
void cvn_bios_panel(CvnState *, const CvnStyle *) { not_built("the BIOS panel"); }
void cvn_controller_config_page(CvnState *, const CvnStyle *) { not_built("the controller configuration page"); }
