// The solar sensor page: where the emulated light reading comes from.
#include <imgui.h>

#include <cstdio>
#include <cstring>

#include "launcher/model/cvn_options.h"
#include "launcher/model/cvn_state.h"
#include "launcher/pages/cvn_pages.h"
#include "launcher/pages/cvn_widgets.h"

// Lets the player switch the light source between live and fixed, then shows only the controls of
// that choice: a level slider, or postal code, country and full-sun strength. Both text rows go
// through edit_row, which flips between showing the stored value and editing a copy of it. The
// flags and buffers are globals because the page is redrawn every frame and half-typed text has to
// survive in between. Typed text reaches the settings only through the row's store function, on
// Enter or Save.
uint8_t solar_postal_editing;
char solar_postal_buffer[16];
uint8_t solar_country_editing;
char solar_country_buffer[8];

namespace {

// A record built for one call. Its pointers are borrowed, and `buffer` and `editing` must point at
// storage that outlives the frame.
struct EditRow {
  const char *label;
  const char *value;
  const char *placeholder;
  char *buffer;
  int buffer_size;
  uint8_t *editing;
  const char *field_id;
  float min_width;
  // Dear ImGui hides what follows "##" but counts it in the widget's ID, so the two rows can both
  // read "Edit" without clashing.
  const char *edit_id, *save_id, *cancel_id;
  void (*store)(CvnState *s, const char *text);
};

void edit_row(CvnState *s, const CvnStyle *st, float right, const EditRow &r) {
  cvn_row_label(r.label, st, 0);
  if (!*r.editing) {
    if (r.value[0])
      ImGui::TextColored(st->text, "%s", r.value);
    else
      ImGui::TextColored(st->text_dim, "%s", r.placeholder);
    ImGui::SameLine();
    ImGui::SetCursorPosX(right - 78);
    if (ImGui::Button(cvn_ui_text(r.edit_id), ImVec2(78, 28))) {
      // Each edit starts from the stored value, which drops text left by an earlier cancel. Longer
      // values are cut to fit: the 16-byte postal buffer holds 15 bytes and the terminator.
      snprintf(r.buffer, (size_t)r.buffer_size, "%s", r.value);
      *r.editing = 1;
    }
    return;
  }
  // Leaves room for two buttons of 78 and the gaps before them: 400 wide with a gap of 12 gives a
  // field of 220.
  float w = ImGui::GetContentRegionAvail().x - 156 - 2 * st->gap;
  ImGui::SetNextItemWidth(w > r.min_width ? w : r.min_width);
  // With this flag the call returns true on Enter, not on every keystroke.
  bool enter = ImGui::InputText(r.field_id, r.buffer, (size_t)r.buffer_size, ImGuiInputTextFlags_EnterReturnsTrue);
  bool store = enter;
  ImGui::SameLine(0, st->gap);
  // In the frame of the Enter key the Save button is skipped, as the text is stored below anyway.
  if (!enter) {
    if (ImGui::Button(cvn_ui_text(r.save_id), ImVec2(78, 28))) store = true;
    ImGui::SameLine(0, st->gap);
  }
  if (ImGui::Button(cvn_ui_text(r.cancel_id), ImVec2(78, 28))) *r.editing = 0;
  if (store) {
    r.store(s, r.buffer);
    *r.editing = 0;
  }
}

void tooltip(const char *text) {
  // Tests the item drawn last, so the call must come straight after its widget.
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", text);
}

}  // namespace

void cvn_solar_page(CvnState *s, const CvnStyle *st) {
  if (!s || !st) return;
  cvn_section_header("SOLAR SENSOR");
  float row_x = ImGui::GetCursorPosX();
  float right = row_x + ImGui::GetContentRegionAvail().x;
  const LauncherSettings &set = s->settings;

  cvn_row_label("Light source", st, 0);
  ImGui::SetCursorPosX(right - 192 - st->gap);
  if (ImGui::Button(set.solar_fixed == 0 ? "Live \xE2\x9C\x93" : "Live", ImVec2(96, 28))) cvn_set_solar_live(s, 0);
  tooltip("Read the current sunlight where you are.");
  ImGui::SameLine(0, st->gap);
  if (ImGui::Button(set.solar_fixed == 1 ? "Fixed \xE2\x9C\x93" : "Fixed", ImVec2(96, 28))) cvn_set_solar_live(s, 1);
  tooltip("Hold a chosen level. Makes no network request.");

  // Only the value 1 counts as fixed; any other value falls through to the live controls.
  if (set.solar_fixed == 1) {
    ImGui::Dummy(ImVec2(0, 4));
    cvn_row_label("Level", st, 0);
    ImGui::SetCursorPosX(right - 200);
    ImGui::SetNextItemWidth(200);
    // The slider moves a local copy, and the setter runs only when it reports a change.
    int level = set.solar_level;
    if (ImGui::SliderInt("##solarlevel", &level, 0, 8, "%d / 8")) cvn_set_solar_level(s, level);
    return;
  }

  ImGui::Dummy(ImVec2(0, 4));
  edit_row(s, st, right,
           {"Postal code", set.solar_postal_code, "(not set \xE2\x80\x94 sensor stays dark)", solar_postal_buffer,
            (int)sizeof solar_postal_buffer, &solar_postal_editing, "##solarzip", 80, "Edit", "Save", "Cancel",
            cvn_set_solar_postal_code});
  ImGui::Dummy(ImVec2(0, 4));
  edit_row(s, st, right,
           {"Country", set.solar_country, "us", solar_country_buffer, (int)sizeof solar_country_buffer,
            &solar_country_editing, "##solarcc", 60, "Edit##cc", "Save##cc", "Cancel##cc", cvn_set_solar_country});
  ImGui::Dummy(ImVec2(0, 4));
  cvn_row_label("Full sun", st, 0);
  ImGui::SetCursorPosX(right - 200);
  ImGui::SetNextItemWidth(200);
  // An unset or negative value is shown as 900 but not stored until the slider is moved.
  int full = set.solar_full_sun > 0 ? set.solar_full_sun : 900;
  if (ImGui::SliderInt("##solarfullsun", &full, 300, 1200, "%d W/m\xC2\xB2")) cvn_set_solar_full_sun(s, full);
  tooltip("Irradiance that reads as a full gauge. Lower it in winter or at high latitude.");
}
