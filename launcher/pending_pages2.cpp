// Stand-in for the one second-half launcher panel not built yet: the player
// input-source list, which needs the input-binding model. It says once that
// it is not built yet.
#include <imgui.h>

#include <cstdio>

#include "launcher/cvn_pages.h"

void cvn_input_source_panel(CvnState *, const CvnStyle *, int) {
  ImGui::TextDisabled("the input-source list is not built yet");
  static bool said;
  if (!said) {
    said = true;
    fprintf(stderr, "launcher: the input-source list is not built yet\n");
    fflush(stderr);
  }
}
