// The game page: cover, the chosen file's verdict and details, the file
// choice, the BIOS and refused-file notes, the MSU-1 patch offer and saves.
#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "launcher/model/cvn_files.h"
#include "launcher/model/cvn_media.h"
#include "launcher/model/cvn_state.h"
#include "launcher/pages/cvn_pages.h"
#include "launcher/pages/cvn_widgets.h"

namespace {

// Draws the page as one child window from top to bottom: cover, verdict, details, file choice, and
// then whichever notes, offers and save panel the state calls for. The cover is drawn first but
// gets only the height the rest leaves, so the later parts are estimated before anything is drawn;
// a part added or resized below needs its height changed there too. State is read afresh from
// CvnState and the shared cvn_driver and cvn_picker_failed, and clicks are handed on to the
// browse, pick and patch calls.
const char *noun_of(const CvnState *s) { return (s->media_noun && s->media_noun[0]) ? s->media_noun : "ROM"; }

// The false makes text after ## count as well, and w is the wrap width, so the height covers every
// wrapped line.
float wrapped_height(const char *text, float w) { return ImGui::CalcTextSize(text, nullptr, false, w).y; }

// The text is passed through "%s" because TextWrapped takes a format string; a percent sign in a
// message would otherwise be read as a conversion.
void coloured_wrapped(const ImVec4 &c, const char *text) {
  ImGui::PushStyleColor(ImGuiCol_Text, c);
  ImGui::TextWrapped("%s", text);
  ImGui::PopStyleColor();
}

// The file patterns of the pickers: the state's, else the console's, else none.
void patterns_of(const CvnState *s, const char *const **list, int *count, const char **desc) {
  *list = nullptr;
  *count = 0;
  *desc = nullptr;
  // List, count and description come from one source together, so they cannot be mixed. A state
  // list with a count of 0 falls through to the console's; if that has none either, the null, 0
  // and null set above remain.
  if (s->file_patterns && s->file_pattern_count >= 1) {
    *list = s->file_patterns;
    *count = s->file_pattern_count;
    *desc = s->file_pattern_desc;
  } else if (s->system && s->system->file_patterns && s->system->file_pattern_count >= 1) {
    *list = s->system->file_patterns;
    *count = s->system->file_pattern_count;
    *desc = s->system->file_pattern_desc;
  }
}

}  // namespace

void cvn_game_page(CvnState *s, const CvnStyle *st, bool fill_column) {
  // With fill_column the child takes the height left in the column; otherwise AutoResizeY lets it
  // grow to its contents.
  ImGuiChildFlags flags = ImGuiChildFlags_Borders | (fill_column ? 0 : ImGuiChildFlags_AutoResizeY);
  if (ImGui::BeginChild("game", ImVec2(0, 0), flags)) {
    bool disc = s->system && s->system->disc_based == 1;
    const char *noun = noun_of(s);
    float w = ImGui::GetContentRegionAvail().x;
    int discs = cvn_disc_count(s);
    // Worked out once, because the height estimate and the BIOS note further down must agree on
    // whether the note appears.
    bool bios_line = s->bios_name && s->bios_name[0] && cvn_bios_missing(s);
    bool password = (s->password_file_path && s->password_file_path[0]) ||
                    (s->password_save_path && s->password_save_path[0]);

    // 1. Cover, in whatever height the rest leaves.
    float reserved = disc ? 372.0f : 198.0f;
    // Each optional part adds its approximate height in pixels under the condition that makes it
    // appear.
    if (discs >= 2) reserved += 62;
    if (s->has_battery_save) reserved += 96;
    if (password) reserved += 96;
    if (bios_line) reserved += 110;
    if (s->msu1_patch_offer) reserved += 198;
    if (cvn_picker_failed) reserved += 84;
    // The two messages vary in length, so they are measured at the width they wrap to. The 40
    // added for rom_message leaves room for the spacer and the copy button around it.
    if (s->media_error[0]) reserved += wrapped_height(s->media_error, w) + ImGui::GetStyle().ItemSpacing.y;
    if (!disc && s->rom_message[0]) reserved += wrapped_height(s->rom_message, w) + 40;
    // With a content height of 600 and a padding of 8, a plain ROM page leaves 600 - 16 - 198 =
    // 386, capped to 368. A battery save lowers it to 290, and a patch offer on top of that to 92,
    // which is too little for a cover.
    float cover = cvn_driver.content_height - 2 * ImGui::GetStyle().WindowPadding.y - reserved;
    cover = std::min(cover, 368.0f);
    // A cover under 96 pixels is left out together with its spacer, which also covers a negative
    // remainder.
    if (cover >= 96) {
      if (disc)
        cvn_cover_gallery(s, cover, w);
      else
        cvn_draw_cover(&cvn_driver.placeholder_cover, cover, w);
      ImGui::Dummy(ImVec2(0, 10));
    }

    // 2. Status.
    if (disc) {
      cvn_disc_check_panel(s, st, w);
    } else {
      char status[64];
      cvn_rom_status_text(s, status, sizeof status);
      bool ok = cvn_rom_verified(s);
      const char *shown = cvn_ui_text(status);
      float f = ImGui::GetFontSize();
      // The mark is counted as one font size wide, plus the 6 pixel gap that SameLine repeats
      // below; the two gaps must stay equal for the line to be centred.
      float total = f + 6 + ImGui::CalcTextSize(shown).x;
      // The max with 0 keeps a status wider than the column at the left edge instead of pushing it
      // out of the window.
      ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, (w - total) / 2));
      cvn_verdict_mark(ok, st);
      ImGui::SameLine(0, 6);
      ImGui::PushStyleColor(ImGuiCol_Text, ok ? st->ok : st->warn);
      ImGui::TextUnformatted(shown);
      ImGui::PopStyleColor();
      if (s->rom_message[0]) {
        ImGui::Dummy(ImVec2(0, 4));
        // TextUnformatted wraps only at a pushed position, which is window-local, hence the cursor
        // position plus w.
        ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + w);
        ImGui::PushStyleColor(ImGuiCol_Text, st->text_dim);
        ImGui::TextUnformatted(cvn_ui_text(s->rom_message));
        ImGui::PopStyleColor();
        ImGui::PopTextWrapPos();
        if (ImGui::SmallButton(cvn_ui_text("Copy details"))) {
          static char report[2048];
          cvn_rom_info_text(s, report, sizeof report);
          ImGui::SetClipboardText(report);
        }
        // IsItemHovered asks about the last item submitted, so no other widget may come between
        // the button and this test.
        if (ImGui::IsItemHovered())
          ImGui::SetTooltip("%s", cvn_ui_text("Copy this file's checksums and the required ROM"));
      }
    }

    // 3. Region and file.
    ImGui::Dummy(ImVec2(0, 10));
    if (ImGui::BeginTable("meta", 2)) {
      ImGui::TableSetupColumn("k", ImGuiTableColumnFlags_WidthFixed, 76);
      ImGui::TableSetupColumn("v", ImGuiTableColumnFlags_WidthStretch);
      // The key goes through cvn_ui_text here but the value is shown as given, so a caller passes
      // a value such as "(none)" already converted.
      auto row = [&](const char *key, const char *value) {
        ImGui::TableNextRow();
        ImGui::TableSetColumnIndex(0);
        ImGui::PushStyleColor(ImGuiCol_Text, st->text_dim);
        ImGui::TextUnformatted(cvn_ui_text(key));
        ImGui::PopStyleColor();
        ImGui::TableSetColumnIndex(1);
        ImGui::TextUnformatted(value);
      };
      if (!disc && s->region_text && s->region_text[0]) row("Region", s->region_text);
      row("File", s->rom_selected && s->rom_display_name[0] ? s->rom_display_name : cvn_ui_text("(none)"));
      ImGui::EndTable();
    }
    ImGui::Dummy(ImVec2(0, 12));

    // 5. File choice.
    const char *const *patterns;
    int pattern_count;
    const char *pattern_desc;
    patterns_of(s, &patterns, &pattern_count, &pattern_desc);
    // A locked disc gets the note in place of both browse buttons, the built-in one included.
    if (s->disc_locked) {
      ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyle().Colors[ImGuiCol_TextDisabled]);
      ImGui::TextWrapped("%s", cvn_ui_text("This disc was chosen before the game started. To change it, quit and "
                                           "start again."));
      ImGui::PopStyleColor();
    } else {
      // A number of 0 means the caption has none, as with fewer than two discs. With a noun of
      // "Disc", number 2 and sbi_match set, the caption ends in "Disc 2 / SBI" while the dialog
      // title is "Select Disc 2".
      int number = discs >= 2 ? cvn_disc_number(s, cvn_disc_current(s)) : 0;
      const char *sbi = s->sbi_match ? " / SBI" : "";
      char caption[48], title[64];
      if (number >= 1)
        snprintf(caption, sizeof caption, "%s %s %d%s", cvn_ui_text("Browse For"), noun, number, sbi);
      else
        snprintf(caption, sizeof caption, "%s %s%s", cvn_ui_text("Browse For"), noun, sbi);
      if (number >= 1)
        snprintf(title, sizeof title, "Select %s %d", noun, number);
      else
        snprintf(title, sizeof title, "Select %s%s", noun, sbi);
      // The caption is also the button's ImGui ID, so a change of disc number gives the button a
      // new ID.
      if (ImGui::Button(caption, ImVec2(w, 34))) cvn_browse_game_file(s, title, patterns, pattern_count, pattern_desc);

      // 6. The built-in browser when the desktop one could not run.
      if (cvn_picker_failed) {
        ImGui::PushStyleColor(ImGuiCol_Text, st->text_dim);
        ImGui::TextWrapped("%s", cvn_ui_text("The desktop file picker could not run."));
        ImGui::PopStyleColor();
        char builtin[64], builtin_title[64];
        snprintf(builtin, sizeof builtin, "%s %s %s", cvn_ui_text("Browse For"), noun, cvn_ui_text("(built-in)"));
        snprintf(builtin_title, sizeof builtin_title, "Select %s", noun);
        // This is an extra button under the usual one, which stays usable; both get the same
        // patterns.
        if (ImGui::Button(builtin, ImVec2(w, 28)))
          cvn_pick_game_file_builtin(s, builtin_title, patterns, pattern_count, pattern_desc);
      }
    }

    // 7. BIOS.
    if (bios_line) {
      ImGui::Dummy(ImVec2(0, 10));
      char line[192];
      snprintf(line, sizeof line, "%s %s", s->bios_name, cvn_ui_text("required"));
      ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + w);
      ImGui::PushStyleColor(ImGuiCol_Text, st->warn);
      ImGui::TextUnformatted(line);
      ImGui::PopStyleColor();
      ImGui::PushStyleColor(ImGuiCol_Text, st->text_dim);
      if (s->bios_status[0]) ImGui::TextUnformatted(s->bios_status);
      ImGui::TextUnformatted(cvn_ui_text("Select it in Settings > System."));
      ImGui::PopStyleColor();
      ImGui::PopTextWrapPos();
    }

    // 8. Refused file.
    if (s->media_error[0]) coloured_wrapped(st->warn, s->media_error);

    // 9. MSU-1 patch offer.
    if (s->msu1_patch_offer) {
      ImGui::Dummy(ImVec2(0, 10));
      // The child takes its background and border colours when it begins, so both are pushed
      // before BeginChild; the single PopStyleColor(2) after EndChild balances them.
      ImGui::PushStyleColor(ImGuiCol_ChildBg, st->panel_bg);
      ImGui::PushStyleColor(ImGuiCol_Border, st->warn);
      // The height of 0 with AutoResizeY fits the box to its text and buttons. EndChild must
      // follow even when BeginChild returns false, so it stands outside the if.
      if (ImGui::BeginChild("msu1_patch_block", ImVec2(w, 0), ImGuiChildFlags_Borders | ImGuiChildFlags_AutoResizeY,
                            ImGuiWindowFlags_NoScrollbar)) {
        ImGui::PushStyleColor(ImGuiCol_Text, st->warn);
        ImGui::TextUnformatted(cvn_ui_text("MSU-1 patch available"));
        ImGui::PopStyleColor();
        const char *text = (s->msu1_patch_text && s->msu1_patch_text[0])
                               ? s->msu1_patch_text
                               : "An MSU-1 patch exists for this game. Patch a copy beside your ROM (the original "
                                 "is never modified)?";
        coloured_wrapped(st->text_dim, cvn_ui_text(text));
        ImGui::Dummy(ImVec2(0, 8));
        // A width of -FLT_MIN stretches the button to the right edge of the box.
        if (ImGui::Button(cvn_ui_text("Patch ROM"), ImVec2(-FLT_MIN, 32))) cvn_apply_msu1_patch(s);
        ImGui::Dummy(ImVec2(0, st->gap_small));
        if (ImGui::Button(cvn_ui_text("Skip (Play Unpatched)"), ImVec2(-FLT_MIN, 32))) cvn_skip_msu1_patch(s);
      }
      ImGui::EndChild();
      ImGui::PopStyleColor(2);
    }

    // 10. Saves.
    if (s->has_battery_save || password) {
      ImGui::Dummy(ImVec2(0, 8));
      ImGui::PushStyleColor(ImGuiCol_Separator, st->border);
      ImGui::Separator();
      ImGui::PopStyleColor();
      ImGui::Dummy(ImVec2(0, 6));
      cvn_password_panel(s, st);
    }
  }
  ImGui::EndChild();
}
