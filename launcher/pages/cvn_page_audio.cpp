// The audio page: sample rate, volume, output device, the high-quality SPU,
// MSU-1 music with its folder, and the language.
#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "launcher/model/cvn_options.h"
#include "launcher/model/cvn_state.h"
#include "launcher/pages/cvn_pages.h"
#include "launcher/pages/cvn_widgets.h"

void cvn_audio_page(CvnState *s, const CvnStyle *st) {
  cvn_section_header("AUDIO");
  if (!(s->system && s->system->fixed_audio_rate)) {
    cvn_cycle_row(s, st, "Sample rate", cvn_cycle_audio_rate, cvn_audio_rate_label);
    if (ImGui::IsItemHovered())
      ImGui::SetTooltip("%s", cvn_ui_text("Choose the host audio output sample rate. Game and music speed stay "
                                          "unchanged."));
  }

  cvn_row_tooltip("Volume", st, 150);
  ImGui::PushID("vol");
  if (ImGui::Button("-", ImVec2(32, 30))) cvn_adjust_volume(s, -5);
  ImGui::SameLine(0, 6);
  float field = ImGui::GetCursorPosX();
  char value[16];
  snprintf(value, sizeof value, "%d%s", s->settings.volume, "%");
  float tw = ImGui::CalcTextSize(value).x;
  ImGui::SetCursorPosX(field + std::max(0.0f, (74 - tw) / 2));
  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted(value);
  ImGui::SameLine(0, 0);
  ImGui::SetCursorPosX(field + 74 + 6);
  if (ImGui::Button("+", ImVec2(32, 30))) cvn_adjust_volume(s, 5);
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", cvn_ui_text("Adjust the game's output volume."));
  ImGui::PopID();

  if (cvn_list_present(s->output_device_names, s->output_device_count)) {
    cvn_row_label("Output device", st, 0);
    ImGui::SetNextItemWidth(-FLT_MIN);
    if (ImGui::BeginCombo("##audiodev", cvn_ui_text(cvn_audio_device_label(s)))) {
      if (ImGui::Selectable(cvn_ui_text("(system default)"), s->settings.output_device[0] == 0))
        cvn_set_output_device(s, nullptr);
      for (int i = 0; i < s->output_device_count; i++) {
        const char *name = s->output_device_names[i];
        if (!name || !name[0]) continue;
        ImGui::PushID(i);
        if (ImGui::Selectable(name, strcmp(name, s->settings.output_device) == 0)) cvn_set_output_device(s, name);
        ImGui::PopID();
      }
      ImGui::EndCombo();
    }
  }

  if (s->hq_spu_supported) {
    cvn_check_row(s, st, "High-quality SPU", "##spuhq", s->settings.hq_spu != 0, cvn_toggle_hq_spu);
    if (ImGui::IsItemHovered())
      ImGui::SetTooltip("%s", cvn_ui_text("Enhance supported SPU voices after verification. CD/XA movie audio "
                                          "immediately uses the full original mix; other unsupported mixes fall "
                                          "back after verification. No extra delay is added."));
  }

  if (s->msu1_supported) {
    bool on = s->settings.msu1_music_on != 0;
    if (ImGui::Checkbox(cvn_ui_text("Enable MSU-1 music"), &on)) cvn_toggle_msu1_music(s);
    if (s->msu1_patch_text && s->msu1_patch_text[0]) {
      ImGui::SameLine(0, 6);
      ImGui::PushStyleColor(ImGuiCol_Text, st->accent);
      ImGui::TextUnformatted("(?)");
      ImGui::PopStyleColor();
      if (ImGui::IsItemHovered()) {
        ImGui::BeginTooltip();
        ImGui::PushTextWrapPos(360);
        ImGui::TextUnformatted(cvn_ui_text(s->msu1_patch_text));
        ImGui::PopTextWrapPos();
        ImGui::EndTooltip();
      }
    }
    ImGui::SameLine(0, 14);
    char fitted[192];
    float room = std::max(50.0f, ImGui::GetContentRegionAvail().x - 78 - st->gap);
    cvn_fit_text_tail(s->settings.msu1_folder[0] ? s->settings.msu1_folder : cvn_ui_text("(not set)"), room, fitted,
                      sizeof fitted);
    ImGui::AlignTextToFramePadding();
    ImGui::PushStyleColor(ImGuiCol_Text, st->text_dim);
    ImGui::TextUnformatted(fitted);
    ImGui::PopStyleColor();
    ImGui::SameLine();
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, ImGui::GetContentRegionAvail().x - 78));
    if (ImGui::Button(cvn_ui_text("Browse"), ImVec2(78, 30)))
      cvn_browse_folder(s, "Select MSU-1 music folder", cvn_on_pick_msu1_folder, 0);
  }

  if (s->language_count >= 1) {
    ImGui::Dummy(ImVec2(0, 6));
    cvn_section_header("LOCALIZATION");
    cvn_cycle_row(s, st, "Language", cvn_cycle_language, cvn_language_label);
  }
}
