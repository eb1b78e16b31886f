// Stand-ins for launcher pages not built yet; each says so once.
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

}  // namespace

void cvn_controller_config_page(CvnState *, const CvnStyle *) { not_built("the controller configuration page"); }
