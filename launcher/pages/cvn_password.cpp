// The password and battery-save panel. Divergences from the plain rules:
// - a shortened save name is cut between UTF-8 characters, never inside one.
#include "launcher/pages/cvn_password.h"

#include <imgui.h>

#include <cstdio>
#include <cstring>

#include "launcher/model/cvn_files.h"
#include "launcher/model/cvn_state.h"
#include "launcher/pages/cvn_pages.h"
#include "launcher/pages/cvn_pickers.h"

// Draws the password row, shown when a password path is set, and the battery-save row beneath it.
// password_editing picks the password row's form: the stored text with an Edit button, or an input
// field over password_edit_buffer. Edit fills that buffer and Save hands it to
// cvn_store_game_password; both globals outlive the call because the panel is rebuilt on each
// frame. The save row looks for its file on each draw, fits the name to the room left and passes
// Import on to the file picker.
uint8_t password_editing;
char password_edit_buffer[128];

namespace {

constexpr float k_button_w = 84, k_button_h = 30;

bool has_text(const char *t) { return t && t[0]; }

// The path must not be null. Both separators count, and a path that ends in one yields "".
const char *after_last_slash(const char *path) {
  const char *name = path;
  for (const char *c = path; *c; c++)
    if (*c == '/' || *c == '\\') name = c + 1;
  return name;
}

}  // namespace

void cvn_password_fit_name(const char *name, float width, char *out, int size) {
  if (!out || size < 1) return;
  char whole[128];
  snprintf(whole, sizeof whole, "%s", name ? name : "");
  size_t n = strlen(whole);
  while (n > 0 && ((unsigned char)whole[n] & 0xC0) == 0x80) n--;  // the cut may not split a character
  whole[n] = 0;
  snprintf(out, (size_t)size, "%s", whole);
  if (width <= 0 || ImGui::CalcTextSize(whole).x <= width) return;
  // Tries ever shorter prefixes with the ellipsis added. A length whose next byte is a UTF-8
  // continuation byte is skipped, since cutting there would split a character: in "aé" (3 bytes)
  // length 2 is skipped and length 1 gives "a…".
  for (; n >= 1; n--) {
    if (((unsigned char)whole[n] & 0xC0) == 0x80) continue;
    char cand[136];
    snprintf(cand, sizeof cand, "%.*s\xE2\x80\xA6", (int)n, whole);
    if (ImGui::CalcTextSize(cand).x <= width) {
      snprintf(out, (size_t)size, "%s", cand);
      return;
    }
  }
  // Not even one character fits beside the ellipsis, so it stands alone, whatever its own width.
  snprintf(out, (size_t)size, "\xE2\x80\xA6");
}

void cvn_password_panel(CvnState *s, const CvnStyle *st) {
  if (!s || !st) return;
  float row_x = ImGui::GetCursorPosX();
  // Taken before any item moves the cursor; the buttons of both rows are placed back from this
  // edge.
  float right = row_x + ImGui::GetContentRegionAvail().x;
  bool password_row = has_text(s->password_file_path) || has_text(s->password_save_path);
  if (password_row) {
    const char *label = has_text(s->password_label)   ? s->password_label
                        : has_text(s->password_title) ? s->password_title
                                                      : "Password";
    ImGui::AlignTextToFramePadding();
    ImGui::TextColored(st->text_dim, "%s", label);
    ImGui::SameLine(0, st->spacing_alt);
    if (!password_editing) {
      if (s->password_text[0])
        ImGui::TextUnformatted(s->password_text);
      else
        ImGui::TextColored(st->text_dim, "(Not set)");
      ImGui::SameLine();
      ImGui::SetCursorPosX(right - k_button_w);
      if (ImGui::Button(cvn_ui_text("Edit"), ImVec2(k_button_w, k_button_h))) {
        snprintf(password_edit_buffer, sizeof password_edit_buffer, "%s", s->password_text);
        password_editing = 1;
      }
    } else {
      // With 500 left and a gap of 8 the field gets 500 - 168 - 16 = 316; it never gets less than
      // 80.
      float w = ImGui::GetContentRegionAvail().x - 2 * k_button_w - 2 * st->gap;
      ImGui::SetNextItemWidth(w > 80 ? w : 80);
      ImGui::InputText("##pwedit", password_edit_buffer, sizeof password_edit_buffer);
      ImGui::SameLine(0, st->gap);
      if (ImGui::Button(cvn_ui_text("Save"), ImVec2(k_button_w, k_button_h))) {
        cvn_store_game_password(s, password_edit_buffer);
        password_editing = 0;
      }
      ImGui::SameLine(0, st->gap);
      if (ImGui::Button(cvn_ui_text("Cancel"), ImVec2(k_button_w, k_button_h))) password_editing = 0;
    }
    // The flag counts only after a password row; without one the save row is drawn regardless.
    if (!s->has_battery_save) return;
    ImGui::Dummy(ImVec2(0, 4));
  }

  bool present = false;
  if (has_text(s->battery_save_path)) {
    FILE *f = fopen(s->battery_save_path, "rb");
    if (f) {
      // The size itself does not matter: an empty file counts as a save.
      present = fseek(f, 0, SEEK_END) == 0 && ftell(f) >= 0;
      fclose(f);
    }
  }
  ImGui::AlignTextToFramePadding();
  ImGui::TextColored(st->text_dim, "%s", cvn_ui_text("Save"));
  ImGui::SameLine(76);
  if (!present) {
    ImGui::TextColored(st->text_dim, "no save yet");
  } else {
    float room = ImGui::GetContentRegionAvail().x - (st->gap + 2 * k_button_w) - st->spacing;
    char shown[136];
    cvn_password_fit_name(after_last_slash(s->battery_save_path), room, shown, sizeof shown);
    ImGui::TextUnformatted(shown);
  }
  ImGui::SameLine();
  // With right at 600 and a gap of 8, Import starts at 424 and Clear ends exactly at 600.
  ImGui::SetCursorPosX(right - 2 * k_button_w - st->gap);
  if (ImGui::Button("Import", ImVec2(k_button_w, k_button_h))) {
    static const char *const k_patterns[] = {"*.srm", "*.sav"};
    cvn_browse_open_file(s, "Import SRAM save", k_patterns, 2, "Battery save (.srm .sav)", cvn_on_pick_import_save, 0);
  }
  ImGui::SameLine(0, st->gap);
  ImGui::BeginDisabled(!present);
  if (ImGui::Button(cvn_ui_text("Clear"), ImVec2(k_button_w, k_button_h))) cvn_clear_battery_save(s);
  ImGui::EndDisabled();
}
