// The disc verification panel of disc-based games: the verdict, the disc of
// a multi-disc set, and the checks behind the verdict.
#include <imgui.h>

#include <cstdio>
#include <initializer_list>

#include "launcher/model/cvn_media.h"
#include "launcher/model/cvn_state.h"
#include "launcher/pages/cvn_pages.h"
#include "launcher/pages/cvn_widgets.h"

// Verified, verified with warnings, failed, not recognised or no disc.
ArtTexture cvn_verdict_icons[4];

namespace {

const char *k_dash = "\xE2\x80\x94";

}  // namespace

// Draws the verdict, the disc chooser and the checklist from top to bottom, reading the state
// afresh on each call. A null state or style draws nothing.
void cvn_disc_check_panel(CvnState *s, const CvnStyle *st, float width) {
  if (!s || !st) return;
  const CvnDiscFields &d = s->disc;
  bool file = s->rom_selected != 0;
  int verdict = d.disc_verdict;

  // Verdict line.
  const char *text;
  ImVec4 colour;
  // Slot 3 serves both an unrecognised disc and no disc at all.
  int slot = 3;
  if (file) {
    text = verdict == 1 ? "Disc verified"
           : verdict == 2 ? "Disc verified (warnings)"
           : verdict == 3 ? "Disc verification failed"
                          : "Disc not recognized";
    colour = verdict == 1 ? st->ok : verdict == 3 ? ImVec4(0.945f, 0.322f, 0.322f, 1.0f) : st->warn;
    // Verdicts 1 to 3 map to icons 0 to 2, so a warning verdict of 2 uses icon 1; other values
    // stay within the array at 3.
    slot = verdict >= 1 && verdict <= 3 ? verdict - 1 : 3;
  } else {
    text = "No disc selected";
    colour = st->text_dim;
  }
  // Replaced before CalcTextSize, so the centring measures the string that is really drawn.
  text = cvn_ui_text(text);
  const ArtTexture &icon = cvn_verdict_icons[slot];
  bool has_icon = cvn_art_present(&icon);
  float ih = ImGui::GetFontSize() * 1.35f;
  // Keeps the icon's proportions at a fixed height: a 60 x 40 icon drawn 18 high becomes 27 wide.
  float iw = has_icon ? ih * (float)icon.width / (float)icon.height : ih;
  float total = iw + 6 + ImGui::CalcTextSize(text).x;
  float x0 = ImGui::GetCursorPosX();
  // Centres the line only if it fits: 200 wide in a 300 panel moves 50 right, while a wider line
  // starts at the left edge.
  if (width > total) ImGui::SetCursorPosX(x0 + (width - total) / 2);
  if (has_icon)
    ImGui::Image(ImTextureRef((ImTextureID)icon.id), ImVec2(iw, ih));
  else if (file)
    cvn_verdict_mark(verdict == 1, st);
  else
    ImGui::Dummy(ImVec2(iw, ih));
  ImGui::SameLine(0, 6);
  ImGui::TextColored(colour, "%s", text);
  ImGui::Dummy(ImVec2(0, 8));

  // Disc choice.
  int count = cvn_disc_count(s);
  if (!s->disc_locked && count > 1) {
    ImGui::TextColored(st->text_dim, "%s", cvn_ui_text("Disc Selection"));
    ImGui::Dummy(ImVec2(0, 4));
    ImGui::SetNextItemWidth(width);
    int current = cvn_disc_current(s);
    // A negative index means no current disc, so the preview stays empty and no label is looked up
    // for it.
    const char *preview = current >= 0 ? cvn_disc_label(s, current) : "";
    if (ImGui::BeginCombo("##disc_selection", preview)) {
      for (int i = 0; i < count; i++) {
        // The index as ID keeps two discs with the same label apart.
        ImGui::PushID(i);
        bool selected = i == current;
        if (ImGui::Selectable(cvn_disc_label(s, i), selected)) cvn_select_disc(s, i);
        if (selected) ImGui::SetItemDefaultFocus();
        ImGui::PopID();
      }
      ImGui::EndCombo();
    }
    ImGui::Dummy(ImVec2(0, 10));
  }

  // Checklist.
  float key_w = ImGui::CalcTextSize(cvn_ui_text("ISO header")).x + 18;
  if (ImGui::BeginTable("verdict_checklist", 3, ImGuiTableFlags_SizingStretchProp)) {
    ImGui::TableSetupColumn("k", ImGuiTableColumnFlags_WidthFixed, key_w > 96 ? key_w : 96);
    ImGui::TableSetupColumn("v", ImGuiTableColumnFlags_WidthStretch);
    ImGui::TableSetupColumn("m", ImGuiTableColumnFlags_WidthFixed, 28);
    if (!file) {
      for (const char *key : {"Serial", "Region", "ISO header", "SBI File"}) cvn_checklist_row(key, k_dash, st, false, false);
    } else {
      cvn_checklist_row("Serial", d.disc_serial[0] ? d.disc_serial : k_dash, st, true, d.disc_serial[0] != 0);
      cvn_checklist_row("Region", d.disc_region[0] ? d.disc_region : k_dash, st, true, d.disc_region[0] != 0);
      cvn_checklist_row("ISO header", d.disc_header_ok ? "OK" : "Mismatch", st, true, d.disc_header_ok != 0);
      int sbi = d.disc_sbi_state;
      // State 2 is OK, 1 is Missing and anything else N/A; only state 0 clears the first flag.
      cvn_checklist_row("SBI File", sbi == 2 ? "OK" : sbi == 1 ? "Missing" : "N/A", st, sbi != 0, sbi == 2);
      if (s->session_details && (d.disc_track_count > 0 || d.disc_note[0])) {
        // Sixteen bytes hold any 32-bit int with sign and terminator, twelve at most.
        char tracks[16];
        snprintf(tracks, sizeof tracks, "%d", d.disc_track_count);
        cvn_checklist_row("Tracks", d.disc_track_count > 0 ? tracks : k_dash, st, true, d.disc_tracks_ok != 0);
      }
    }
    ImGui::EndTable();
  }

  // Disc note.
  if (s->session_details && file && d.disc_note[0] && !d.disc_tracks_ok) {
    ImGui::Dummy(ImVec2(0, 4));
    // The wrap edge is measured from x0, saved before the verdict line was centred, so the note
    // keeps to the panel's width.
    ImGui::PushTextWrapPos(x0 + width);
    ImGui::TextColored(st->warn, "%s", d.disc_note);
    ImGui::PopTextWrapPos();
  }
}
