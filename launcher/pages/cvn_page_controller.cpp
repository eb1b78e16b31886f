// The controller configuration page of one player: input source, profile
// buttons and deadzone, the accessory pak, mouse, motion and 3D camera
// panels, the binding tables with the automatic mapping, the light gun and
// the assist shortcuts. The page only starts captures; the driver stores
// what the player presses.
#include <SDL3/SDL.h>
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "launcher/bindings/cvn_bind_model.h"
#include "launcher/bindings/cvn_ini_keys.h"
#include "launcher/bindings/cvn_nes_keybinds.h"
#include "launcher/model/cvn_files.h"
#include "launcher/model/cvn_options.h"
#include "launcher/model/cvn_state.h"
#include "launcher/pages/cvn_pages.h"
#include "launcher/pages/cvn_widgets.h"
#include "mods/mod_provider.h"

namespace {

struct RenameDialog {
  bool open;
  char name[64];
};
RenameDialog g_rename_snes, g_rename_n64, g_rename_psx;
double g_n64_saved_until = 0, g_psx_pad_saved_until = 0, g_psx_keys_saved_until = 0;
int g_auto_step = -1, g_auto_player = -1;

const char *const k_camera_actions[12] = {"Look up",      "Look down",  "Look left",       "Look right",
                                          "Roll left",    "Roll right", "Zoom in",         "Zoom out",
                                          "Sprites smaller", "Sprites larger", "Reset view", "Toggle Voxel 3D"};
const char *const k_camera_pad[12] = {"Right stick up", "Right stick down", "Right stick left", "Right stick right",
                                      "-", "-", "-", "-", "-", "-", "-", "-"};
const int k_psx_grid[8][3] = {{0, 6, 8},   {1, 5, 9},   {2, 7, 10},  {3, 4, 11},
                              {16, 20, 14}, {17, 21, 15}, {18, 22, 12}, {19, 23, 13}};

const char *system_id(const CvnState *s) { return s->system && s->system->id ? s->system->id : ""; }
bool is(const CvnState *s, const char *id) { return strcmp(system_id(s), id) == 0; }

void coloured(const ImVec4 &c, const char *text) {
  ImGui::PushStyleColor(ImGuiCol_Text, c);
  ImGui::TextUnformatted(text);
  ImGui::PopStyleColor();
}

const char *action_name(const CvnState *s, int a) {
  if (!s->system || a < 0 || a >= s->system->action_count) return "?";
  return s->system->actions[a].name;
}

bool has_profile_pad(const CvnState *s, int p) {
  return s->settings.input_source[p] == 2 && s->settings.pad_guid[p][0] != 0;
}

void right_aligned_button_pos(float w) {
  float right = ImGui::GetWindowContentRegionMax().x;
  ImGui::SameLine();
  ImGui::SetCursorPosX(std::max(ImGui::GetCursorPosX(), right - w));
}

void rename_dialog(CvnState *s, RenameDialog &d, const char *title, const char *prompt, const char *field, int p,
                   void (*rename)(CvnState *, int, const char *)) {
  if (d.open && !ImGui::IsPopupOpen(title)) ImGui::OpenPopup(title);
  ImGui::SetNextWindowPos(ImGui::GetMainViewport()->GetCenter(), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
  bool keep = true;
  if (ImGui::BeginPopupModal(title, &keep, ImGuiWindowFlags_AlwaysAutoResize)) {
    ImGui::TextUnformatted(cvn_ui_text(prompt));
    ImGui::SetNextItemWidth(320);
    bool enter = ImGui::InputText(field, d.name, sizeof d.name, ImGuiInputTextFlags_EnterReturnsTrue);
    ImGui::Spacing();
    if (ImGui::Button(cvn_ui_text("Cancel"), ImVec2(120, 0))) {
      d.open = false;
      ImGui::CloseCurrentPopup();
    }
    ImGui::SameLine();
    ImGui::BeginDisabled(d.name[0] == 0);
    if ((ImGui::Button(cvn_ui_text("OK"), ImVec2(120, 0)) || enter) && d.name[0]) {
      rename(s, p + 1, d.name);
      d.open = false;
      ImGui::CloseCurrentPopup();
    }
    ImGui::EndDisabled();
    ImGui::EndPopup();
  }
  if (!keep) d.open = false;
}

bool enabled_tooltip(bool enabled, const char *tip) {
  if (enabled && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", cvn_ui_text(tip));
  return enabled;
}

void source_panel(CvnState *s, const CvnStyle *st, int p) {
  char heading[64];
  snprintf(heading, sizeof heading, "%s %d", cvn_ui_text("CONTROLLER - PLAYER"), p + 1);
  coloured(st->heading, heading);
  ImGui::Spacing();
  ImGui::AlignTextToFramePadding();
  coloured(st->text_dim, cvn_ui_text("Input source"));
  ImGui::SameLine(0, st->spacing);
  ImGui::SetNextItemWidth(200);
  if (ImGui::BeginCombo("##csrc", cvn_ui_text(cvn_player_device_label(s, p)))) {
    cvn_input_source_panel(s, st, p);
    ImGui::EndCombo();
  }
  bool pad = has_profile_pad(s, p);
  ImGui::BeginDisabled(!pad);
  if (is(s, "snes")) {
    ImGui::SameLine();
    if (ImGui::Button(cvn_ui_text("Save Profile"))) cvn_snes_save_controller(s, p + 1);
    enabled_tooltip(pad, "Store this controller's mapping, name and deadzone so it comes back next time it is selected");
    ImGui::SameLine();
    if (ImGui::Button(cvn_ui_text("Rename"))) {
      cvn_copy_text(g_rename_snes.name, sizeof g_rename_snes.name, s->player_pad_name[p]);
      g_rename_snes.open = true;
    }
    right_aligned_button_pos(130);
    if (ImGui::Button(cvn_ui_text("Delete Profile"), ImVec2(130, 0))) cvn_snes_clear_controller(s, p + 1);
    enabled_tooltip(pad, "Forget this controller's saved profile. The mapping in use is not changed.");
  } else if (is(s, "n64")) {
    ImGui::SameLine();
    if (ImGui::Button(cvn_ui_text("Save Profile"))) {
      cvn_n64_assign_pad(s, p + 1);
      g_n64_saved_until = ImGui::GetTime() + 2.5;
    }
    ImGui::SameLine();
    if (ImGui::Button(cvn_ui_text("Rename Gamepad"))) {
      cvn_copy_text(g_rename_n64.name, sizeof g_rename_n64.name, s->player_pad_name[p]);
      g_rename_n64.open = true;
    }
    right_aligned_button_pos(130);
    if (ImGui::Button(cvn_ui_text("Delete Gamepad"), ImVec2(130, 0))) cvn_n64_forget_pad(s, p + 1);
    enabled_tooltip(pad, "Forget this controller's saved mapping, name and deadzone.");
  } else if (is(s, "psx")) {
    ImGui::SameLine();
    if (ImGui::Button(cvn_ui_text("Rename Gamepad"))) {
      cvn_copy_text(g_rename_psx.name, sizeof g_rename_psx.name, s->player_pad_name[p]);
      g_rename_psx.open = true;
    }
    right_aligned_button_pos(130);
    if (ImGui::Button(cvn_ui_text("Delete Gamepad"), ImVec2(130, 0))) cvn_psx_forget_pad(s, p + 1);
  }
  ImGui::EndDisabled();
  if (is(s, "n64") && ImGui::GetTime() < g_n64_saved_until) coloured(st->heading, cvn_ui_text("Input Profile Saved!"));
  rename_dialog(s, g_rename_snes, "Rename Controller", "Display name for this controller:", "##snes_rename_pad", p,
                cvn_snes_rename_controller);
  rename_dialog(s, g_rename_n64, "Rename Gamepad", "Display name for this gamepad:", "##n64_rename_pad", p,
                cvn_n64_rename_pad);
  rename_dialog(s, g_rename_psx, "Rename Gamepad##psx", "Display name for this gamepad:", "##rename_pad", p,
                cvn_psx_rename_pad);

  cvn_row_label("Deadzone", st, 0);
  int dz = s->settings.deadzone_percent[p];
  ImGui::SetNextItemWidth(240);
  if (ImGui::SliderInt("##dz", &dz, 0, dz > 50 ? 100 : 50, "%d%%", ImGuiSliderFlags_AlwaysClamp))
    cvn_set_deadzone(s, p, dz);
}

void mouse_panel(CvnState *s, const CvnStyle *st) {
  cvn_section_header("MOUSE");
  cvn_row_label("Sensitivity", st, 0);
  float v = s->settings.mouse_sensitivity;
  ImGui::SetNextItemWidth(200);
  if (ImGui::SliderFloat("##msens", &v, 0.01f, 0.5f, "%.2f")) cvn_set_mouse_sensitivity(s, v);
  bool ix = s->settings.mouse_invert_x != 0, iy = s->settings.mouse_invert_y != 0;
  if (ImGui::Checkbox(cvn_ui_text("Invert X"), &ix)) cvn_toggle_mouse_invert_x(s);
  if (ImGui::Checkbox(cvn_ui_text("Invert Y"), &iy)) cvn_toggle_mouse_invert_y(s);
  static const char *const rows[3] = {"Left click", "Right click", "Middle click"};
  int actions = s->system ? s->system->action_count : 0;
  for (int b = 0; b < 3; b++) {
    ImGui::PushID(b);
    ImGui::AlignTextToFramePadding();
    coloured(st->text_dim, cvn_ui_text(rows[b]));
    ImGui::SameLine(0, st->spacing);
    int mapped = s->settings.mouse_buttons[b];
    const char *preview = (mapped >= 0 && mapped < actions) ? action_name(s, mapped) : "None";
    ImGui::SetNextItemWidth(200);
    if (ImGui::BeginCombo("##mbtn", cvn_ui_text(preview))) {
      if (ImGui::Selectable(cvn_ui_text("None"), mapped < 0 || mapped >= actions)) cvn_set_mouse_button(s, b, -1);
      for (int a = 0; a < actions; a++) {
        ImGui::PushID(a);
        if (ImGui::Selectable(cvn_ui_text(action_name(s, a)), a == mapped)) cvn_set_mouse_button(s, b, a);
        ImGui::PopID();
      }
      ImGui::EndCombo();
    }
    ImGui::PopID();
  }
}

const CvnConnectedPad *player_pad(const CvnState *s, int p) {
  if (s->settings.input_source[p] != 2) return nullptr;
  int n = std::min(cvn_connected_pads.count, 32);
  for (int i = 0; i < n; i++) {
    const CvnConnectedPad &c = cvn_connected_pads.rows[i];
    if (s->player_pad_instance[p] != 0 && c.instance_id == s->player_pad_instance[p]) return &c;
    if (s->settings.pad_guid[p][0] && strncmp(c.guid, s->settings.pad_guid[p], sizeof c.guid) == 0) return &c;
  }
  return nullptr;
}

void motion_panel(CvnState *s, const CvnStyle *st) {
  cvn_section_header("MOTION");
  cvn_row_label("Gyro sensitivity", st, 0);
  float sens = s->settings.gyro_sensitivity;
  ImGui::SetNextItemWidth(200);
  if (ImGui::SliderFloat("##gyrosens", &sens, 0.25f, 4.0f, "%.2fx")) cvn_set_gyro_sensitivity(s, sens);
  const CvnConnectedPad *pad = player_pad(s, 0);
  float r = (pad && pad->has_gyro) ? pad->gyro_rate : 0.0f;
  float out = std::clamp(-r * 128.0f * s->settings.gyro_sensitivity, -1536.0f, 1536.0f);
  if (!pad)
    ImGui::TextUnformatted(cvn_ui_text("No gyro controller detected"));
  else if (!pad->has_gyro)
    ImGui::TextUnformatted(cvn_ui_text("Selected controller has no gyro sensor"));
  else
    ImGui::TextUnformatted(pad->name);

  float w = std::min(ImGui::GetContentRegionAvail().x, 360.0f), h = 26;
  ImVec2 p0 = ImGui::GetCursorScreenPos();
  ImGui::InvisibleButton("##gyro_meter", ImVec2(std::max(w, 1.0f), h));
  ImDrawList *dl = ImGui::GetWindowDrawList();
  auto c = [](const ImVec4 &v) { return ImGui::ColorConvertFloat4ToU32(v); };
  ImVec2 p1(p0.x + w, p0.y + h);
  dl->AddRectFilled(p0, p1, c(st->tab), st->rounding);
  dl->AddRect(p0, p1, c(st->border), st->rounding, 0, 1);
  float cx = p0.x + w / 2;
  for (int k = -2; k <= 2; k++) {
    float x = cx + (float)k * w * 0.2f;
    dl->AddLine(ImVec2(x, p0.y + 7), ImVec2(x, p1.y - 7), c(k == 0 ? st->text_dim : st->border), k == 0 ? 2.0f : 1.0f);
  }
  float at = cx + w * (out / 1536.0f) * 0.5f;
  if (out != 0)
    dl->AddRectFilled(ImVec2(std::min(cx, at), p0.y + 9), ImVec2(std::max(cx, at), p1.y - 9), c(st->accent), 3);
  dl->AddLine(ImVec2(at, p0.y + 3), ImVec2(at, p1.y - 3), c(pad && pad->has_gyro ? st->ok : st->warn), 3);
  ImGui::Text("Output %+.0f / 1536   Sensor %+.2f rad/s", out, r);
  ImGui::PushStyleColor(ImGuiCol_Text, st->text_dim);
  ImGui::TextWrapped("%s", cvn_ui_text("A compatible controller motion sensor is used automatically. Mouse drag "
                                       "remains available as a fallback."));
  ImGui::PopStyleColor();
}

bool camera_mod_on(const CvnState *s) {
  const PackageProvider *p = (const PackageProvider *)s->mods_service;
  if (!p || !p->provider_feature_count || !p->provider_feature_get) return false;
  int n = p->provider_feature_count(p->user);
  for (int i = 0; i < n; i++) {
    ProviderFeatureInfo f = {};
    if (p->provider_feature_get(p->user, i, &f) && f.enabled && f.camera_mod) return true;
  }
  return false;
}

void camera_panel(CvnState *s, const CvnStyle *st) {
  cvn_nes_camera_labels(s);
  cvn_section_header("3D CAMERA");
  ImGui::PushStyleColor(ImGuiCol_Text, st->text_dim);
  ImGui::TextWrapped("%s", cvn_ui_text("Active while the enabled Voxel mod is running. Right-stick look is the "
                                       "gamepad default; keyboard actions use the numpad."));
  ImGui::PopStyleColor();
  ImGui::Spacing();
  bool capturing = s->capture_key_active;
  if (ImGui::BeginTable("camera_binds", 3, ImGuiTableFlags_RowBg)) {
    ImGui::TableSetupColumn(cvn_ui_text("Action"), ImGuiTableColumnFlags_WidthStretch, 1.2f);
    ImGui::TableSetupColumn(cvn_ui_text("Keyboard"), ImGuiTableColumnFlags_WidthStretch, 1.0f);
    ImGui::TableSetupColumn(cvn_ui_text("Gamepad default"), ImGuiTableColumnFlags_WidthStretch, 1.0f);
    ImGui::TableHeadersRow();
    for (int i = 0; i < 12; i++) {
      ImGui::PushID(i);
      ImGui::TableNextRow();
      ImGui::TableSetColumnIndex(0);
      ImGui::TextUnformatted(cvn_ui_text(k_camera_actions[i]));
      ImGui::TableSetColumnIndex(1);
      bool this_row = capturing && s->capture_key_action == i;
      char caption[64];
      snprintf(caption, sizeof caption, "%s##cam", this_row ? cvn_ui_text("[ press a key... ]") : s->camera_key_labels[i]);
      if (this_row) ImGui::PushStyleColor(ImGuiCol_Text, st->accent);
      if (ImGui::Button(caption, ImVec2(-FLT_MIN, 0))) cvn_capture_key_action(s, i);
      if (this_row) ImGui::PopStyleColor();
      ImGui::TableSetColumnIndex(2);
      coloured(st->text_dim, cvn_ui_text(k_camera_pad[i]));
      ImGui::PopID();
    }
    ImGui::EndTable();
  }
  ImGui::Spacing();
  if (ImGui::Button(cvn_ui_text("Reset Camera Bindings"))) cvn_nes_reset_camera(s);
  if (capturing) coloured(st->warn, cvn_ui_text("Listening... (Esc cancels, Backspace unbinds)"));
}

float name_width(const CvnState *s, float floor) {
  float w = 0;
  int n = s->system ? s->system->action_count : 0;
  for (int a = 0; a < n; a++) w = std::max(w, ImGui::CalcTextSize(cvn_ui_text(action_name(s, a))).x);
  return std::max(w + 20, floor);
}

// The action name, then the cursor placed for the control at L.
void cell_name(const CvnState *s, const CvnStyle *st, int a, float l) {
  float start = ImGui::GetCursorPosX();
  ImGui::AlignTextToFramePadding();
  coloured(st->text_dim, cvn_ui_text(action_name(s, a)));
  ImGui::SameLine(0, 0);
  ImGui::SetCursorPosX(std::max(start + l, ImGui::GetCursorPosX() + 6));
}

bool capture_button(const CvnStyle *st, bool listening, const char *caption, float w) {
  if (listening) ImGui::PushStyleColor(ImGuiCol_Button, st->accent);
  bool clicked = ImGui::Button(caption, ImVec2(w, 0));
  if (listening) ImGui::PopStyleColor();
  return clicked;
}

void release_check(CvnState *s, int p) {
  if (s->capture_pad_active && s->player_pad_instance[p] != 0 && !cvn_pad_is_idle(s->player_pad_instance[p]))
    s->capture_wait_release = 1;
}

void psx_pad_table(CvnState *s, const CvnStyle *st, int p) {
  char heading[64];
  snprintf(heading, sizeof heading, "GAMEPAD BINDINGS - PLAYER %d", p + 1);
  coloured(st->heading, cvn_ui_text(heading));
  ImGui::Spacing();
  float l = name_width(s, 90);
  if (ImGui::BeginTable("psx_pad_binds", 3, ImGuiTableFlags_SizingFixedFit)) {
    for (int c = 0; c < 3; c++) ImGui::TableSetupColumn(nullptr, ImGuiTableColumnFlags_WidthFixed, l + 140 + 16);
    for (int r = 0; r < 8; r++) {
      ImGui::TableNextRow();
      for (int c = 0; c < 3; c++) {
        ImGui::TableSetColumnIndex(c);
        int a = k_psx_grid[r][c];
        ImGui::PushID(a);
        cell_name(s, st, a, l);
        bool listening = s->capture_pad_active && s->capture_variant && !s->capture_assist && s->capture_action == a;
        const char *label = s->pad_labels[p][a][0] ? s->pad_labels[p][a] : "(unbound)";
        char caption[64];
        snprintf(caption, sizeof caption, "%s##pad",
                 listening ? (s->capture_wait_release ? "[ release button... ]" : "[ press a button... ]") : label);
        if (capture_button(st, listening, caption, 140)) {
          s->capture_all = 0;
          s->capture_wait_release = 0;
          cvn_capture_pad(s, a);
          release_check(s, p);
        }
        ImGui::PopID();
      }
    }
    ImGui::EndTable();
  }
  ImGui::Spacing();
  if (ImGui::Button(cvn_ui_text("Map All Bindings"))) {
    cvn_capture_all_actions(s);
    release_check(s, p);
  }
  ImGui::SameLine();
  if (ImGui::Button(cvn_ui_text("Reset to Defaults"))) cvn_reset_bindings(s, p + 1);
  right_aligned_button_pos(120);
  if (ImGui::Button(cvn_ui_text("Save Profile"), ImVec2(120, 0))) {
    cvn_psx_assign_pad(s, p + 1);
    g_psx_pad_saved_until = ImGui::GetTime() + 2.5;
  }
  if (ImGui::GetTime() < g_psx_pad_saved_until) coloured(st->heading, cvn_ui_text("Input Profile Saved!"));
  if (s->capture_pad_active && s->capture_variant && !s->capture_assist) {
    char line[160];
    const char *all = s->capture_all ? " \xE2\x80\x94 Map All" : "";
    if (s->capture_wait_release)
      snprintf(line, sizeof line, "Release Button (Esc cancels, Backspace unbinds)%s", all);
    else
      snprintf(line, sizeof line, "Map an input to %s (Esc cancels, Backspace unbinds)%s",
               s->capture_action > 23 ? "?" : action_name(s, s->capture_action), all);
    coloured(st->warn, line);
  }
}

void psx_key_table(CvnState *s, const CvnStyle *st, int p) {
  char heading[64];
  snprintf(heading, sizeof heading, "KEYBOARD BINDINGS - PLAYER %d", p + 1);
  coloured(st->heading, cvn_ui_text(heading));
  ImGui::SameLine();
  coloured(st->text_dim, cvn_ui_text("  (click to rebind, right-click to clear; yellow = bound more than once)"));
  ImGui::Spacing();
  float l = name_width(s, 90);
  auto label_of = [&](int a, int slot) -> const char * { return slot ? s->alt_key_labels[p][a] : s->key_labels[p][a]; };
  auto count_of = [&](const char *label) {
    int n = 0;
    for (int a = 0; a < 24; a++)
      for (int slot = 0; slot < 2; slot++) n += strcmp(label_of(a, slot), label) == 0;
    return n;
  };
  if (ImGui::BeginTable("psx_key_binds", 3, ImGuiTableFlags_SizingFixedFit)) {
    for (int c = 0; c < 3; c++)
      ImGui::TableSetupColumn(nullptr, ImGuiTableColumnFlags_WidthFixed, l + 224 + 6 + 16);
    for (int r = 0; r < 8; r++) {
      ImGui::TableNextRow();
      for (int c = 0; c < 3; c++) {
        ImGui::TableSetColumnIndex(c);
        int a = k_psx_grid[r][c];
        ImGui::PushID(a);
        cell_name(s, st, a, l);
        for (int slot = 0; slot < 2; slot++) {
          if (slot) ImGui::SameLine(0, 6);
          ImGui::PushID(slot);
          const char *label = label_of(a, slot);
          bool listening = s->capture_pad_active && !s->capture_variant && !s->capture_assist &&
                           s->capture_action == a && s->capture_slot == slot;
          bool dup = label[0] && count_of(label) > 1;
          const char *shown = listening ? "[ press... ]" : (label[0] ? label : (slot ? "-" : "(unbound)"));
          char caption[64];
          snprintf(caption, sizeof caption, "%s##key", shown);
          int pushed = 0;
          if (listening) {
            ImGui::PushStyleColor(ImGuiCol_Text, st->accent);
            pushed++;
          } else if (dup) {
            ImGui::PushStyleColor(ImGuiCol_Text, st->warn);
            pushed++;
          } else if (!label[0] && slot) {
            ImGui::PushStyleColor(ImGuiCol_Text, st->text_dim);
            pushed++;
          }
          if (ImGui::Button(caption, ImVec2(112, 0))) {
            s->capture_all = 0;
            cvn_capture_key_slot(s, a, slot);
          }
          if (pushed) ImGui::PopStyleColor(pushed);
          if (ImGui::IsItemClicked(ImGuiMouseButton_Right) && !s->capture_pad_active && label[0])
            cvn_bind_action(s, p + 1, a, slot, 0);
          if (ImGui::IsItemHovered() && !listening) {
            const char *kind = slot ? "Alternate" : "Primary";
            if (dup) {
              char others[160] = "";
              for (int o = 0; o < 24; o++)
                for (int os = 0; os < 2; os++) {
                  if ((o == a && os == slot) || strcmp(label_of(o, os), label) != 0) continue;
                  size_t len = strlen(others);
                  snprintf(others + len, sizeof others - len, "%s%s", len ? ", " : "", action_name(s, o));
                }
              ImGui::SetTooltip("%s bind: %s\nAlso bound to: %s\nClick to rebind (key or mouse button), right-click "
                                "to clear",
                                kind, label, others);
            } else {
              ImGui::SetTooltip("%s bind: %s\nClick to rebind (key or mouse button), right-click to clear", kind,
                                label[0] ? label : "(unbound)");
            }
          }
          ImGui::PopID();
        }
        ImGui::PopID();
      }
    }
    ImGui::EndTable();
  }
  ImGui::Spacing();
  if (ImGui::Button(cvn_ui_text("Map All Bindings"))) cvn_capture_all_actions(s);
  ImGui::SameLine();
  if (ImGui::Button(cvn_ui_text("Reset to Defaults"))) cvn_reset_bindings(s, p + 1);
  right_aligned_button_pos(120);
  if (ImGui::Button(cvn_ui_text("Save Profile"), ImVec2(120, 0))) {
    cvn_psx_save_keys(s, p + 1);
    g_psx_keys_saved_until = ImGui::GetTime() + 2.5;
  }
  if (ImGui::GetTime() < g_psx_keys_saved_until) coloured(st->heading, cvn_ui_text("Input Profile Saved!"));
  if (s->capture_pad_active && !s->capture_variant && !s->capture_assist) {
    char line[200];
    snprintf(line, sizeof line, "Map %s to %s (Esc cancels, Backspace unbinds)%s",
             s->capture_slot == 1 ? "an alternate key / mouse button" : "a key",
             s->capture_action > 23 ? "?" : action_name(s, s->capture_action),
             s->capture_all ? " \xE2\x80\x94 Map All" : "");
    coloured(st->warn, line);
  }
}

void generic_table(CvnState *s, const CvnStyle *st, int p) {
  const CvnSystem *sys = s->system;
  bool live = s->bindings_live != 0;
  int k = live ? 1 : std::max(1, sys->key_slots);
  cvn_refresh_all_binding_labels(s);
  bool pad_mode_heading = live || sys->pad_column;
  bool pad_mode = pad_mode_heading && s->settings.input_source[p] == 2;
  char heading[64];
  snprintf(heading, sizeof heading, pad_mode_heading ? "INPUT BINDINGS - PLAYER %d" : "KEYBOARD BINDINGS - PLAYER %d",
           p + 1);
  coloured(st->heading, cvn_ui_text(heading));
  ImGui::Spacing();
  int a_count = std::min(cvn_pad_action_count(s, p), 24);
  float l = name_width(s, 70);
  float b = k < 2 ? 160.0f : 118.0f;
  float cell = k < 2 ? l + b + 16 : 118 + l + 6 + b + 16;
  bool grid = sys->action_grid && sys->grid_columns > 0 && sys->grid_rows > 0 &&
              sys->grid_columns * sys->grid_rows == a_count;
  int cols = grid ? sys->grid_columns
                  : std::clamp((int)std::floor(ImGui::GetContentRegionAvail().x / cell), 1, 4);
  auto action_at = [&](int k_cell) {
    if (!grid) return k_cell;
    return sys->action_grid[k_cell / cols + (k_cell % cols) * sys->grid_rows];
  };
  bool listening_any = s->capture_pad_active || s->capture_key_active;
  if (a_count > 0 && ImGui::BeginTable("binds", cols, ImGuiTableFlags_SizingFixedFit)) {
    for (int c = 0; c < cols; c++) ImGui::TableSetupColumn(nullptr, ImGuiTableColumnFlags_WidthFixed, cell);
    for (int i = 0; i < a_count; i++) {
      ImGui::TableNextColumn();
      int a = action_at(i);
      ImGui::PushID(a);
      cell_name(s, st, a, l);
      if (k < 2) {
        bool listening = s->capture_pad_active && s->capture_action == a && !s->capture_assist;
        char label[96];
        if (pad_mode) {
          if (live)
            cvn_pad_binding_label(s->settings.pad_codes[p][a], label, 48);
          else
            cvn_copy_text(label, sizeof label, s->pad_labels[p][a][0] ? s->pad_labels[p][a] : "(unbound)");
        } else if (live) {
          int code = s->settings.key_codes[p][a];
          const char *n = code > 0 ? SDL_GetScancodeName((SDL_Scancode)code) : nullptr;
          cvn_copy_text(label, sizeof label, n && n[0] ? n : "(unbound)");
        } else {
          cvn_copy_text(label, sizeof label, s->key_labels[p][a][0] ? s->key_labels[p][a] : "(unbound)");
        }
        char caption[112];
        snprintf(caption, sizeof caption, "%s##bind",
                 listening ? (pad_mode ? "[ press a button... ]" : "[ press a key... ]") : label);
        if (capture_button(st, listening, caption, b)) {
          if (pad_mode)
            cvn_capture_pad(s, a);
          else
            cvn_capture_key(s, a);
        }
      } else {
        for (int slot = 0; slot < std::min(k, 2); slot++) {
          if (slot) ImGui::SameLine(0, 6);
          ImGui::PushID(slot);
          bool listening = s->capture_pad_active && !s->capture_assist && s->capture_action == a &&
                           s->capture_slot == slot;
          const char *label = slot ? s->alt_key_labels[p][a] : s->key_labels[p][a];
          char caption[64];
          snprintf(caption, sizeof caption, "%s##slot", listening ? "[ press a key... ]" : (label[0] ? label : "(unbound)"));
          if (capture_button(st, listening, caption, 118)) cvn_capture_key_slot(s, a, slot);
          ImGui::PopID();
        }
      }
      ImGui::PopID();
    }
    ImGui::EndTable();
  }
  ImGui::Spacing();

  bool pad_busy = pad_mode && s->player_pad_instance[p] != 0 && !cvn_pad_is_idle(s->player_pad_instance[p]);
  bool running = g_auto_step >= 0 && g_auto_player == p;
  if (running) {
    if (ImGui::IsKeyPressed(ImGuiKey_Escape, false)) {
      g_auto_step = g_auto_player = -1;
      running = false;
    } else if (!listening_any && !pad_busy) {
      if (g_auto_step < a_count) {
        // The mapping runs down the grid's columns, in the list's own order.
        int a = grid ? sys->action_grid[g_auto_step] : g_auto_step;
        if (pad_mode)
          cvn_capture_pad(s, a);
        else
          cvn_capture_key(s, a);
        g_auto_step++;
      } else {
        g_auto_step = g_auto_player = -1;
        running = false;
      }
    }
  }
  if (running) {
    if (ImGui::Button(cvn_ui_text("Cancel Auto Map"))) {
      g_auto_step = g_auto_player = -1;
      running = false;
    }
  } else if (ImGui::Button(cvn_ui_text("Auto Map All"))) {
    g_auto_step = 0;
    g_auto_player = p;
  }
  ImGui::SameLine();
  if (ImGui::Button(cvn_ui_text("Reset to Defaults"))) {
    if (live)
      cvn_restore_player_bindings(s, p);
    else
      cvn_reset_bindings(s, p + 1);
  }
  listening_any = s->capture_pad_active || s->capture_key_active;
  if (running && g_auto_step >= 1) {
    if (pad_mode && !listening_any && pad_busy) {
      coloured(st->warn, cvn_ui_text("Auto Map - release the controller to continue"));
    } else {
      char line[160];
      snprintf(line, sizeof line, "Auto Map %d/%d - press %s%s", g_auto_step, a_count,
               action_name(s, grid ? sys->action_grid[g_auto_step - 1] : g_auto_step - 1), pad_mode ? " on the controller" : "");
      coloured(st->accent, line);
    }
  } else if (listening_any) {
    coloured(st->warn, cvn_ui_text("Listening... (Esc cancels, Backspace unbinds)"));
  }
}

void zapper_panel(CvnState *s, const CvnStyle *st) {
  coloured(st->accent, cvn_ui_text("ZAPPER (LIGHT GUN)"));
  ImGui::Spacing();
  coloured(st->text_dim, cvn_ui_text("The mouse is the Zapper: move to aim, left-click to fire."));
  ImGui::Dummy(ImVec2(0, 4));
  bool m = s->zapper_mouse != 0, c = s->zapper_crosshair != 0;
  if (ImGui::Checkbox(cvn_ui_text("Mouse acts as the Zapper"), &m)) cvn_toggle_zapper_mouse(s);
  if (ImGui::Checkbox(cvn_ui_text("Show crosshair (hides the OS cursor)"), &c)) cvn_toggle_zapper_crosshair(s);
}

template <typename Body>
void panel(const char *id, Body body) {
  if (ImGui::BeginChild(id, ImVec2(0, 0), ImGuiChildFlags_Borders | ImGuiChildFlags_AutoResizeY)) body();
  ImGui::EndChild();
}

}  // namespace

void cvn_controller_config_page(CvnState *s, const CvnStyle *st) {
  int p = std::clamp(s->config_player, 0, 7);
  if (is(s, "psx") && has_profile_pad(s, p) && !s->player_pad_name[p][0]) cvn_psx_refresh_pad_names(s);
  panel("cfg_src", [&] { source_panel(s, st, p); });
  if (p < cvn_port_count(s))
    panel("cfg_pak", [&] {
      cvn_section_header("CONTROLLER PAK");
      cvn_pak_kind_combo(s, p, ImGui::GetContentRegionAvail().x);
      int kind = cvn_pak_kind(s, p);
      if (cvn_pak_kind_has_panel(kind)) {
        ImGui::Dummy(ImVec2(0, 8));
        cvn_pak_kinds[kind].panel(s, st, p);
      }
    });
  if (s->mouse_supported && s->settings.input_source[p] == 1) panel("cfg_mouse", [&] { mouse_panel(s, st); });
  if (p == 0 && s->gyro_supported) panel("cfg_motion", [&] { motion_panel(s, st); });
  if (p == 0 && camera_mod_on(s)) panel("cfg_camera", [&] { camera_panel(s, st); });
  if (s->bindings_hidden || !s->system) return;
  panel("cfg_binds", [&] {
    if (is(s, "psx")) {
      if (has_profile_pad(s, p))
        psx_pad_table(s, st, p);
      else
        psx_key_table(s, st, p);
    } else {
      generic_table(s, st, p);
    }
  });
  if (s->zapper_supported) panel("cfg_zapper", [&] { zapper_panel(s, st); });
  if (s->assist_shortcut_count > 0 && s->assist_shortcut_names)
    panel("cfg_assist_binds", [&] { cvn_shortcuts_panel(s, st); });
}
