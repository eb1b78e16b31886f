// The hotkeys page, the assist shortcuts panel and the fast-forward panel.
// The pages only start captures; the driver completes them.
#include <SDL3/SDL.h>
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "launcher/model/cvn_options.h"
#include "launcher/model/cvn_paths.h"
#include "launcher/model/cvn_state.h"
#include "launcher/pages/cvn_pages.h"
#include "launcher/pages/cvn_widgets.h"

namespace {

// Draws the hotkey grid and the shortcut panel, where each binding is a button that asks for a
// capture and shows a listening caption while that capture runs. The capture fields in CvnState
// link the two sides: a click only makes the request, and later frames compare those fields with
// each row's index to find the listening one. The fast-forward panel writes its settings directly,
// with the speed kept as an integer in steps of one over the scale. PlayStation systems get extra
// handling for controller bindings, through the same code range in the table and in the hint.
bool is_psx(const CvnState *s) { return s->system && s->system->id && strcmp(s->system->id, "psx") == 0; }

void coloured(const ImVec4 &c, const char *text) {
  ImGui::PushStyleColor(ImGuiCol_Text, c);
  ImGui::TextUnformatted(text);
  ImGui::PopStyleColor();
}

// The flag is a by-value copy, so the push and the pop agree even if the click changes the state
// it came from.
bool accent_button(const CvnStyle *st, bool on, const char *caption, ImVec2 size) {
  if (on) ImGui::PushStyleColor(ImGuiCol_Button, st->accent);
  bool clicked = ImGui::Button(caption, size);
  if (on) ImGui::PopStyleColor();
  return clicked;
}

// Codes below 1 and scancodes for which SDL has an empty name both give null, which the caller
// shows as unbound.
const char *key_name(int code) {
  if (code < 1) return nullptr;
  const char *n = SDL_GetScancodeName((SDL_Scancode)code);
  return n && n[0] ? n : nullptr;
}

}  // namespace

void cvn_hotkeys_page(CvnState *s, const CvnStyle *st) {
  cvn_section_header("HOTKEYS");
  // Bit h of the mask offers action h, for h from 0 to 17; both loops must use the same test.
  int32_t mask = cvn_hotkey_offer_mask(s);
  float widest = 0;
  // The longest offered name is measured first, so that the binding buttons line up within each
  // column.
  for (int h = 0; h < 18; h++)
    if (mask & (1 << h)) widest = std::max(widest, ImGui::CalcTextSize(cvn_ui_text(cvn_hotkey_action_name(h))).x);
  // One column per 280 pixels: 700 pixels give 2.5, so 2 columns. Under 280 the floor is 0 and the
  // clamp raises it to 1, and from 840 on it stays at 3.
  int cols = std::clamp((int)std::floor(ImGui::GetContentRegionAvail().x / 280.0f), 1, 3);
  if (ImGui::BeginTable("hk", cols)) {
    for (int h = 0; h < 18; h++) {
      if (!(mask & (1 << h))) continue;
      ImGui::TableNextColumn();
      // Two unbound actions have the same caption and so the same button ID; the pushed index
      // keeps them apart.
      ImGui::PushID(h);
      float start = ImGui::GetCursorPosX();
      ImGui::AlignTextToFramePadding();
      coloured(st->text_dim, cvn_ui_text(cvn_hotkey_action_name(h)));
      ImGui::SameLine();
      ImGui::SetCursorPosX(start + widest + 16);
      bool listening = s->capture_hotkey_active && s->capture_hotkey_index == h;
      char caption[64];
      // The part from ## on is not drawn but still counts in the ID, together with the visible
      // text.
      snprintf(caption, sizeof caption, "%s##bind",
               listening ? cvn_ui_text("[ press... ]")
                         : (s->hotkey_labels[h][0] ? s->hotkey_labels[h] : cvn_ui_text("(unbound)")));
      if (accent_button(st, listening, caption, ImVec2(130, 0))) cvn_capture_hotkey(s, h);
      ImGui::PopID();
    }
    ImGui::EndTable();
  }
}

void cvn_fast_forward_panel(CvnState *s) {
  int scale = s->fast_forward_scale;
  // A scale below 2 hides the whole panel, which also keeps 0 out of the divisions below.
  if (scale < 2) return;
  ImGui::SeparatorText(cvn_ui_text("FAST FORWARD"));
  // The setting counts steps of 1/scale: with a scale of 10, a stored 25 is shown as 2.5x.
  float v = (float)s->settings.fast_forward_speed / (float)scale;
  float lo = (float)s->fast_forward_min / (float)scale, hi = (float)s->fast_forward_max / (float)scale;
  ImGui::SetNextItemWidth(220);
  bool changed = ImGui::SliderFloat("##ff_slider", &v, lo, hi, "%.1fx");
  if (ImGui::IsItemHovered())
    ImGui::SetTooltip("%s", cvn_ui_text("Set fast-forward speed in 0.1 steps. Music and sound also speed up. Normal "
                                        "play remains at the original speed."));
  ImGui::SameLine();
  ImGui::SetNextItemWidth(120);
  // The |= keeps this field drawn on every frame; a short-circuiting || would skip it while the
  // slider moves. Both widgets edit the same v, so the field already shows the slider's new value.
  changed |= ImGui::InputFloat(cvn_ui_text("Speed"), &v, 0.1f, 1.0f, "%.1f");
  if (ImGui::IsItemHovered())
    ImGui::SetTooltip("%s", cvn_ui_text("Enter a target speed from 1.0x to 5.0x. Actual speed depends on your PC."));
  // Typed input can be outside the range or not a finite number. A non-finite value is dropped,
  // leaving the setting as it was, and the rest is clamped to lo and hi.
  if (changed && std::isfinite(v)) {
    v = std::max(std::min(v, hi), lo);
    // Rounding matters here: 2.3 as a float is slightly below 2.3, so times 10 it is about
    // 22.9999995, which truncation would store as 22 and lround stores as 23.
    s->settings.fast_forward_speed = (int32_t)std::lround((double)scale * (double)v);
  }
  for (int n = 2; n <= 5; n++) {
    if (n > 2) ImGui::SameLine();
    char caption[8];
    snprintf(caption, sizeof caption, "%dx", n);
    // A preset is stored in the same steps: with a scale of 10, the 3x button stores 30.
    if (ImGui::Button(caption)) s->settings.fast_forward_speed = scale * n;
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", cvn_ui_text("Select this fast-forward speed preset."));
  }
  const char *modes[] = {cvn_ui_text("Hold"), cvn_ui_text("Toggle")};
  // The combo uses mode as an index into two entries, so a stored value outside 0 to 1 is clamped
  // for display; the setting itself changes only on a choice.
  int mode = std::clamp(s->settings.fast_forward_mode, 0, 1);
  if (ImGui::Combo(cvn_ui_text("Shortcut mode"), &mode, modes, 2)) s->settings.fast_forward_mode = mode;
  if (ImGui::IsItemHovered())
    ImGui::SetTooltip("%s", cvn_ui_text("Hold: fast-forward while pressed. Toggle: press once to start and again to "
                                        "stop."));
  ImGui::TextWrapped("%s", cvn_ui_text("Target speed: 1.0x to 5.0x in 0.1 steps. Actual speed depends on hardware. "
                                       "Fast-forward Toggle always switches on/off independently."));
}

void cvn_shortcut_select_hint(CvnState *s, const CvnStyle *st) {
  if (!is_psx(s)) return;
  int n = std::min(s->assist_shortcut_count, 8);
  for (int i = 0; i < n; i++) {
    int code = s->settings.assist_pad_bindings[i];
    // One binding in 1 to 999 is enough to show the hint, once. The shortcut table adds its
    // "select + " prefix for the same range, so the two tests must change together.
    if (code >= 1 && code <= 999) {
      ImGui::PushStyleColor(ImGuiCol_Text, st->text_dim);
      ImGui::TextWrapped("%s", cvn_ui_text("Single-button shortcuts fire with Select held; capture two buttons "
                                           "together for a chord without Select."));
      ImGui::PopStyleColor();
      return;
    }
  }
}

void cvn_shortcuts_panel(CvnState *s, const CvnStyle *st) {
  coloured(st->heading, cvn_ui_text(s->assist_tools ? "ASSIST SHORTCUTS" : "HOST SHORTCUTS"));
  ImGui::SameLine();
  coloured(st->text_dim, cvn_ui_text(s->assist_tools ? "(global; requires Assist Tools)" : "(keyboard and controller)"));
  cvn_fast_forward_panel(s);
  // PlayStation systems show the controller column only while player 1's pad is ready; other
  // systems always have it.
  bool pad_column = !is_psx(s) || cvn_player1_pad_ready(s);
  int n = std::min(s->assist_shortcut_count, 8);
  int cols = pad_column ? 3 : 2;
  // BeginTable is tested last, so no table is opened when there are no shortcuts or names, and
  // EndTable runs only for a table that began.
  if (n > 0 && s->assist_shortcut_names &&
      ImGui::BeginTable("controller_assist_binds", cols, ImGuiTableFlags_RowBg)) {
    ImGui::TableSetupColumn(cvn_ui_text("Action"), ImGuiTableColumnFlags_WidthStretch, 1.1f);
    ImGui::TableSetupColumn(cvn_ui_text("Keyboard"), ImGuiTableColumnFlags_WidthStretch, 1.0f);
    if (pad_column) ImGui::TableSetupColumn(cvn_ui_text("Controller"), ImGuiTableColumnFlags_WidthStretch, 1.0f);
    ImGui::TableHeadersRow();
    for (int i = 0; i < n; i++) {
      // The row index and then "key" or "pad" form the ID path, so equal captions in different
      // rows or columns stay separate buttons.
      ImGui::PushID(i);
      ImGui::TableNextRow();
      ImGui::TableSetColumnIndex(0);
      ImGui::AlignTextToFramePadding();
      ImGui::TextUnformatted(cvn_ui_text(s->assist_shortcut_names[i]));
      ImGui::TableSetColumnIndex(1);
      ImGui::PushID("key");
      // Keyboard and controller captures share capture_pad_active; capture_variant tells them
      // apart, 0 for the key and non-zero for the pad, matching the last argument of
      // cvn_capture_assist_shortcut.
      bool key_listen = s->capture_pad_active && s->capture_assist && !s->capture_variant && s->capture_action == i;
      const char *kn = key_name(s->settings.assist_keys[i]);
      char caption[128];
      snprintf(caption, sizeof caption, "%s##k",
               key_listen ? cvn_ui_text("[ key... ]") : (kn ? kn : cvn_ui_text("(unbound)")));
      if (ImGui::Button(caption, ImVec2(-FLT_MIN, 0))) cvn_capture_assist_shortcut(s, i, 0);
      ImGui::PopID();
      if (pad_column) {
        ImGui::TableSetColumnIndex(2);
        ImGui::PushID("pad");
        bool pad_listen = s->capture_pad_active && s->capture_assist && s->capture_variant && s->capture_action == i;
        int code = s->settings.assist_pad_bindings[i];
        char label[96], shown[112];
        cvn_pad_binding_label(code, label, sizeof label);
        // On PlayStation a label "X" with a code in this range is shown as "select + X"; other
        // codes show the label alone.
        if (is_psx(s) && code >= 1 && code <= 999)
          snprintf(shown, sizeof shown, "select + %s", label);
        else
          snprintf(shown, sizeof shown, "%s", label);
        snprintf(caption, sizeof caption, "%s##p", pad_listen ? cvn_ui_text("[ button... ]") : shown);
        if (ImGui::Button(caption, ImVec2(-FLT_MIN, 0))) cvn_capture_assist_shortcut(s, i, 1);
        ImGui::PopID();
      }
      ImGui::PopID();
    }
    ImGui::EndTable();
  }
  // Without the column, a line explains why: source 2 is a gamepad that was chosen but is not
  // ready, and other values mean no gamepad was chosen.
  if (pad_column) {
    cvn_shortcut_select_hint(s, st);
  } else {
    coloured(st->text_dim, cvn_ui_text(s->settings.input_source[0] == 2
                                           ? "Controller shortcuts hidden: Player 1's gamepad is not connected."
                                           : "Controller shortcuts hidden: set Player 1's input source to a gamepad."));
  }
  if (s->capture_pad_active && s->capture_assist)
    coloured(st->warn, cvn_ui_text("Listening... (Esc cancels, Backspace unbinds)"));
}
