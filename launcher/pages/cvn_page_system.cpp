// The system page: the console BIOS, the way back to the built-in one, and
// the FMV rebuild offer of PlayStation builds.
#include <imgui.h>

#include <cstring>

#include "launcher/model/cvn_files.h"
#include "launcher/model/cvn_options.h"
#include "launcher/model/cvn_state.h"
#include "launcher/pages/cvn_pages.h"
#include "launcher/pages/cvn_pickers.h"
#include "launcher/pages/cvn_widgets.h"

namespace {

// Draws the BIOS section of the current console. When the state carries a bios_name,
// cvn_bios_panel does the whole job; otherwise a row shows the chosen path or a fallback text
// beside Browse, with a button below that drops the choice. An empty bios_path means nothing is
// chosen, and storing "" is how both reset buttons work. PlayStation adds the FMV rebuild offer
// when fmv_pgo_hook is set. The frame padding pushed at the top must be popped on each way out
// that follows it.
bool system_is(const CvnState *s, const char *id) { return s->system && s->system->id && !strcmp(s->system->id, id); }

// Dear ImGui reports no hover on a disabled item by default. The flag lets a greyed button still
// explain why it is greyed.
void tooltip_even_disabled(const char *text) {
  if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) ImGui::SetTooltip("%s", text);
}

}  // namespace

void cvn_system_page(CvnState *s, const CvnStyle *st) {
  if (!s || !st) return;
  cvn_section_header("SYSTEM");
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(14, 8));
  if (s->bios_name && s->bios_name[0]) {
    cvn_bios_panel(s, st);
    ImGui::PopStyleVar();
    return;
  }
  bool gba = system_is(s, "gba"), psx = system_is(s, "psx");
  const char *path = s->settings.bios_path;
  bool has_path = path[0] != 0;
  float row_x = ImGui::GetCursorPosX();
  float right = row_x + ImGui::GetContentRegionAvail().x;

  ImGui::AlignTextToFramePadding();
  ImGui::TextColored(st->text_dim, "%s", cvn_ui_text("BIOS"));
  ImGui::SameLine(0, st->spacing);
  float value_x = ImGui::GetCursorPosX();
  // Keeps 96 for the Browse button and a gap before it; the call below never passes less than 50.
  float room = ImGui::GetContentRegionAvail().x - 96 - st->gap;
  char shown[192];
  // A chosen path wins on every system. Without one, GBA asks for a retail BIOS and all other
  // systems show OpenBIOS.
  cvn_fit_text_tail(has_path ? path : gba ? cvn_ui_text("Retail GBA BIOS required") : "OpenBIOS", room > 50 ? room : 50,
                    shown, sizeof shown);
  ImGui::TextColored(has_path ? st->text : st->text_dim, "%s", shown);
  ImGui::SameLine();
  ImGui::SetCursorPosX(right - 96);
  if (ImGui::Button(cvn_ui_text("Browse"), ImVec2(96, 34)))
    cvn_pick_bios(s, gba ? "Select Game Boy Advance BIOS (gba_bios.bin)" : "Select BIOS file");

  // A system other than PlayStation gets this second row only when there is a path to clear.
  if (psx || has_path) {
    ImGui::SetCursorPosX(value_x);
    if (psx) {
      // On PlayStation the button stays visible without a path but is disabled, since OpenBIOS is
      // then already in use.
      ImGui::BeginDisabled(!has_path);
      if (ImGui::Button(cvn_ui_text("Use OpenBIOS"), ImVec2(0, 34))) cvn_set_bios(s, "");
      ImGui::EndDisabled();
      tooltip_even_disabled(has_path ? "Switch to bundled OpenBIOS (no rebuild)." : "OpenBIOS is already selected.");
      if (s->fmv_pgo_hook) {
        ImGui::Dummy(ImVec2(0, 14));
        ImGui::SetCursorPosX(value_x);
        // The wrap position is a window-local x, the same coordinates `right` was computed in.
        ImGui::PushTextWrapPos(right);
        ImGui::TextColored(st->text_dim, "%s",
                           "Train this PC on the intro FMV, then rebuild with profile-guided optimization. Safe for "
                           "rollback netplay \xE2\x80\x94 each peer may optimize independently.");
        ImGui::PopTextWrapPos();
        ImGui::Dummy(ImVec2(0, 8));
        ImGui::SetCursorPosX(value_x);
        // A size text of "--" counts as no file, even when a path is set.
        bool no_file = !s->rom_selected || !s->rom_path[0] || !strcmp(s->rom_size_text, "--");
        bool disabled = no_file || s->build_job_running;
        ImGui::BeginDisabled(disabled);
        if (ImGui::Button(cvn_ui_text("Optimize FMV Playback"), ImVec2(0, 34))) cvn_request_rebuild(s);
        ImGui::EndDisabled();
        // A running job is named before a missing file, so with both true the tooltip speaks of
        // the job.
        tooltip_even_disabled(!disabled                ? "Instrument \xE2\x86\x92 play intro (~3 min) \xE2\x86\x92 rebuild "
                                                         "with PGO. Uses existing generated C (no setup wizard)."
                              : s->build_job_running ? "A build job is already running."
                                                     : "Select a disc image first.");
      }
    } else {
      if (ImGui::Button(cvn_ui_text("Clear"), ImVec2(0, 34))) cvn_set_bios(s, "");
      tooltip_even_disabled(gba ? "Remove this selection. A retail GBA BIOS is required before the game can launch."
                                : "Stop using this BIOS and go back to the one included with this build.");
    }
  }
  ImGui::PopStyleVar();
}
