// The BIOS panel of the system page: which BIOS file the console will use,
// its status, and the choice or forgetting of one.
#include <imgui.h>

#include <algorithm>
#include <cstdio>

#include "launcher/model/cvn_files.h"
#include "launcher/model/cvn_state.h"
#include "launcher/pages/cvn_pages.h"
#include "launcher/pages/cvn_widgets.h"

void cvn_bios_panel(CvnState *s, const CvnStyle *st) {
  const char *name = (s->bios_name && s->bios_name[0]) ? s->bios_name : "BIOS";
  ImGui::AlignTextToFramePadding();
  ImGui::PushStyleColor(ImGuiCol_Text, st->text_dim);
  ImGui::TextUnformatted(cvn_ui_text("BIOS"));
  ImGui::PopStyleColor();
  ImGui::SameLine(0, st->spacing);

  const char *path = s->settings.bios_path;
  char fitted[192];
  float room = std::max(50.0f, ImGui::GetContentRegionAvail().x - 120 - st->gap);
  cvn_fit_text_tail(path[0] ? path : cvn_ui_text(s->bios_ok ? "Found automatically" : "Not selected"), room, fitted,
                    sizeof fitted);
  ImGui::AlignTextToFramePadding();
  ImGui::PushStyleColor(ImGuiCol_Text, path[0] ? st->text : st->text_dim);
  ImGui::TextUnformatted(fitted);
  ImGui::PopStyleColor();
  ImGui::SameLine();
  ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, ImGui::GetContentRegionAvail().x - 120));
  if (ImGui::Button(cvn_ui_text("Select BIOS..."), ImVec2(120, 34))) {
    static char title[160];
    if (s->bios_name && s->bios_name[0]) {
      snprintf(title, sizeof title, "Select %s", s->bios_name);
      cvn_pick_bios(s, title);
    } else {
      cvn_pick_bios(s, nullptr);
    }
  }

  char status[320];
  if (s->bios_status[0])
    snprintf(status, sizeof status, "%s", s->bios_status);
  else
    snprintf(status, sizeof status, "%s %s", name, cvn_ui_text(s->bios_ok ? "OK" : "required"));
  ImGui::PushStyleColor(ImGuiCol_Text, (s->bios_ok && !s->bios_rejected) ? st->ok : st->warn);
  ImGui::TextWrapped("%s", status);
  ImGui::PopStyleColor();

  if (path[0]) {
    if (ImGui::Button(cvn_ui_text("Clear"), ImVec2(0, 34))) cvn_set_bios(s, "");
    if (ImGui::IsItemHovered()) {
      char tip[256];
      snprintf(tip, sizeof tip, "Forget this file and look for %s automatically (beside the game, then in bios/).",
               name);
      ImGui::SetTooltip("%s", cvn_ui_text(tip));
    }
  }
}
