// Stand-ins for the second half of the launcher pages: the file pickers, the
// cover art files and the system, solar, password, disc, shader, quick mods
// and input-source panels. Each says once that it is not built yet.
#include <imgui.h>

#include <cstdio>

#include "launcher/cvn_pages.h"

namespace {

void not_built(const char *what) {
  ImGui::TextDisabled("%s is not built yet", what);
  static const char *said[32];
  for (const char *&w : said) {
    if (w == what) return;
    if (!w) {
      w = what;
      fprintf(stderr, "launcher: %s is not built yet\n", what);
      fflush(stderr);
      return;
    }
  }
}

void picker_not_built() { not_built("the file picker"); }

}  // namespace

uint8_t cvn_picker_failed = 0;
CvnArtHooks cvn_art_hooks = {nullptr, nullptr};

void cvn_system_page(CvnState *, const CvnStyle *) { not_built("the system page"); }
void cvn_solar_page(CvnState *, const CvnStyle *) { not_built("the solar sensor page"); }
void cvn_password_panel(CvnState *, const CvnStyle *) { not_built("the password and battery-save panel"); }
void cvn_disc_check_panel(CvnState *, const CvnStyle *, float) { not_built("the disc check panel"); }
void cvn_shader_panel(CvnState *, const CvnStyle *) { not_built("the shader panel"); }
void cvn_quick_mods_panel(CvnState *, const CvnStyle *) { not_built("the quick mods panel"); }
void cvn_input_source_panel(CvnState *, const CvnStyle *, int) { not_built("the input-source list"); }
void cvn_browse_open_file(CvnState *, const char *, const char *const *, int, const char *, CvnPickDone, int) {
  picker_not_built();
}
void cvn_browse_save_file(CvnState *, const char *, const char *const *, int, const char *, CvnPickDone, int) {
  picker_not_built();
}
void cvn_browse_folder(CvnState *, const char *, CvnPickDone, int) { picker_not_built(); }
void cvn_browse_game_file(CvnState *, const char *, const char *const *, int, const char *) { picker_not_built(); }
void cvn_pick_game_file_builtin(CvnState *, const char *, const char *const *, int, const char *) {
  picker_not_built();
}
void cvn_pick_bios(CvnState *, const char *) { picker_not_built(); }
void cvn_on_pick_game_file(CvnState *, int, const char *) { picker_not_built(); }
void cvn_on_pick_memory_card(CvnState *, int, const char *) { picker_not_built(); }
void cvn_on_create_memory_card(CvnState *, int, const char *) { picker_not_built(); }
void cvn_on_pick_gb_cartridge(CvnState *, int, const char *) { picker_not_built(); }
void cvn_on_pick_gb_battery_save(CvnState *, int, const char *) { picker_not_built(); }
void cvn_on_pick_msu1_folder(CvnState *, int, const char *) { picker_not_built(); }
void cvn_on_pick_hd_pack_folder(CvnState *, int, const char *) { picker_not_built(); }
int cvn_load_cover_images(const char *, const char *, char (*)[1024], int) { return 0; }
