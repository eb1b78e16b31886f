// Shared launcher controls. Two places differ from the plain rule on purpose:
//  - an image button with no size draws an empty item and reports no click,
//    as Dear ImGui refuses an invisible button of zero size;
//  - the tail fitter cuts between characters, never inside a UTF-8 sequence.
#include "launcher/pages/cvn_widgets.h"

#include <SDL3/SDL.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "launcher/model/cvn_files.h"
#include "launcher/model/cvn_options.h"
#include "launcher/model/cvn_state.h"
#include "mods/mod_provider.h"

// Draws the launcher's shared controls with Dear ImGui, submitting items at the current cursor and
// reporting or applying a click in the same call. A right-aligned settings row first works out its
// control's width, then draws the label and moves the cursor so that the control ends at the right
// edge, then submits the control. The width has to come first where it depends on the room left in
// the row, because drawing the label uses up some of it. Labels are passed in untranslated and go
// through cvn_ui_text where they are measured or drawn. Widgets without a style parameter read the
// shared current style.
const CvnChoice cvn_fullscreen_choices[3] = {{0, "Off"}, {1, "Borderless"}, {2, "Exclusive"}};
const CvnChoice cvn_runahead_choices[5] = {{0, "Off"}, {1, "1 frame"}, {2, "2 frames"}, {3, "3 frames"},
                                           {4, "4 frames"}};
const CvnStyle *cvn_current_style = nullptr;

namespace {

// Falls back to an empty style, so widgets that take no style can be called before one is set.
const CvnStyle &current() {
  static const CvnStyle none = {};
  return cvn_current_style ? *cvn_current_style : none;
}

ImU32 col(const ImVec4 &c) { return ImGui::ColorConvertFloat4ToU32(c); }

void text_coloured(const ImVec4 &c, const char *text) {
  ImGui::PushStyleColor(ImGuiCol_Text, c);
  ImGui::TextUnformatted(text);
  ImGui::PopStyleColor();
}

// The last argument leaves out everything from "##" on, so an ID suffix does not widen a control.
float text_width(const char *t) { return ImGui::CalcTextSize(t, nullptr, true).x; }

}  // namespace

void cvn_log_drawn_text(ImVec2 pos, const char *text, const char *end) {
  if (GImGui && GImGui->LogEnabled) ImGui::LogRenderedText(&pos, text, end);
}

// The later of the two separators counts: "roms/a\b.bin" gives "b.bin". A path ending in a
// separator gives an empty string. The result points into the given path, so it lives only as long
// as that does.
const char *cvn_file_name_of(const char *path) {
  if (!path) return "";
  const char *a = strrchr(path, '/'), *b = strrchr(path, '\\');
  const char *p = a > b ? a : b;
  return p ? p + 1 : path;
}

// Matches the untranslated label exactly, so changing a row's label means changing it here too or
// its help disappears. The help comes back untranslated as well, and the caller translates it.
const char *cvn_row_help(const char *label) {
  static const struct {
    const char *label, *help;
  } rows[] = {
      {"Volume", "Adjust output volume without changing game speed."},
      {"Sample rate", "Choose the host audio output sample rate; game speed is unchanged."},
      {"High-quality SPU", "Enhanced audio processing where supported; audible differences can be subtle."},
      {"VSync", "Synchronize presentation with the display to reduce tearing. This does not increase game "
                "simulation speed."},
      {"Renderer", "Choose the graphics backend. OpenGL is needed for external texture replacements."},
      {"Internal resolution", "Choose the resolution used to draw the game; higher settings require more GPU work."},
      {"Dynamic resolution", "Allow internal resolution to decrease when the GPU cannot keep up."},
      {"Lowest resolution", "Lowest resolution permitted by dynamic resolution."},
      {"Antialiasing", "Smooth polygon edges; higher quality can require more GPU work."},
      {"FMV filtering", "Choose how original video frames are scaled. This does not add video detail."},
      {"Language", "Select the launcher interface language. The game's own language may be selected separately."},
  };
  if (!label) return nullptr;
  for (const auto &r : rows)
    if (strcmp(r.label, label) == 0) return r.help;
  return nullptr;
}

void cvn_row_label(const char *label, const CvnStyle *st, float x) {
  // Taken before the label moves the cursor, so controls given the same x line up however long
  // their labels are.
  float start = ImGui::GetCursorPosX();
  ImGui::AlignTextToFramePadding();
  text_coloured(st->text_dim, cvn_ui_text(label));
  if (x > 0) {
    ImGui::SameLine();
    ImGui::SetCursorPosX(start + x);
  } else {
    ImGui::SameLine(0, st->spacing);
  }
}

// Draws the label and leaves the cursor where a control of width w ends at the right edge: with
// 300 left after the label and w of 150, it moves 150. When the room is short, the style's spacing
// is kept and the control may run past the edge. The next item submitted must be that control.
void cvn_row_tooltip(const char *label, const CvnStyle *st, float w) {
  const char *shown = cvn_ui_text(label);
  ImGui::AlignTextToFramePadding();
  text_coloured(st->text_dim, shown);
  const char *help = cvn_row_help(label);
  // The hover test refers to the last item submitted, so it has to stay directly after the label
  // text.
  if (help && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", cvn_ui_text(help));
  ImGui::SameLine(0, 0);
  float avail = ImGui::GetContentRegionAvail().x;
  ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(st->spacing, avail - w));
}

// Call this before drawing the label, since the room is measured from the cursor. With padding 8,
// content 100 and an arrow of 30, the sum 146 is raised to 150. Content of 200 needs 246, which is
// cut to the room if that is 220, but a room of 90 still gives 150.
float cvn_combo_width(const char *label, const CvnStyle *st, float c, bool arrow) {
  const ImGuiStyle &is = ImGui::GetStyle();
  float n = 2 * is.FramePadding.x + c + (arrow ? ImGui::GetFrameHeight() : 0.0f);
  n = std::max(n, 150.0f);
  float room = ImGui::GetContentRegionAvail().x - text_width(cvn_ui_text(label)) - st->spacing;
  if (n <= room) return n;
  return room > 150.0f ? room : 150.0f;
}

// Returns the picked value, or current_value when nothing was clicked, and leaves storing it to
// the caller. A current value that is not among the choices gives a blank preview and comes back
// unchanged.
int cvn_combo_row(const char *label, const CvnStyle *st, const char *id, const CvnChoice *choices, int count,
                  int current_value) {
  const char *preview = "";
  float widest = 0;
  for (int i = 0; i < count; i++) {
    const char *l = cvn_ui_text(choices[i].label);
    if (choices[i].value == current_value && !preview[0]) preview = l;
    if (l[0]) widest = std::max(widest, text_width(l));
  }
  float w = cvn_combo_width(label, st, widest, true);
  cvn_row_tooltip(label, st, w);
  ImGui::SetNextItemWidth(w);
  int result = current_value;
  if (ImGui::BeginCombo(id, preview)) {
    for (int i = 0; i < count; i++)
      if (ImGui::Selectable(cvn_ui_text(choices[i].label), choices[i].value == current_value))
        result = choices[i].value;
    ImGui::EndCombo();
  }
  return result;
}

// Only ever grows the width, so a caller can start from zero and run its labels through it one by
// one.
void cvn_widen_to_text(const char *label, float *width) {
  if (!width) return;
  float t = text_width(cvn_ui_text(label));
  if (t > *width) *width = t;
}

// Drops characters from the front one at a time and measures again until the rest fits behind the
// ellipsis, which keeps the end of a path, such as its file name, in view. If no shorter tail
// fits, the ellipsis stands alone even when it is wider than the space. It returns out so that the
// call can be used as an argument.
char *cvn_fit_text_tail(const char *text, float width, char *out, size_t size) {
  if (!out || size == 0) return out;
  if (!text) text = "";
  static const char ellipsis[] = "\xE2\x80\xA6";
  if (ImGui::CalcTextSize(text).x <= width) {
    cvn_copy_text(out, size, text);
    return out;
  }
  size_t len = strlen(text);
  char candidate[320];
  for (size_t i = 1; i < len; i++) {
    if (((unsigned char)text[i] & 0xC0) == 0x80) continue;  // inside a character
    snprintf(candidate, sizeof candidate, "%s%s", ellipsis, text + i);
    if (ImGui::CalcTextSize(candidate).x <= width) {
      cvn_copy_text(out, size, candidate);
      return out;
    }
  }
  cvn_copy_text(out, size, ellipsis);
  return out;
}

// The letters go straight into the draw list one by one, because ImGui's text items have no
// setting for the extra 2.2 pixels between them.
void cvn_section_header(const char *text) {
  const CvnStyle &st = current();
  text = cvn_ui_text(text);
  ImDrawList *dl = ImGui::GetWindowDrawList();
  ImVec2 p = ImGui::GetCursorScreenPos();
  float f = ImGui::GetFontSize();
  ImU32 c = col(st.heading);
  dl->AddRectFilled(ImVec2(p.x, p.y + 0.12f * f), ImVec2(p.x + 3, p.y + 0.9f * f), c, 1.5f);
  float x = p.x + 10;
  for (const char *q = text; *q; q++) {
    dl->AddText(ImVec2(x, p.y), c, q, q + 1);
    x += ImGui::CalcTextSize(q, q + 1).x + 2.2f;
  }
  cvn_log_drawn_text(ImVec2(p.x + 10, p.y), text);
  // Drawing into the list does not move the cursor; this item reserves the bar and text so that
  // the next widget lands below them.
  ImGui::Dummy(ImVec2(x - p.x, f));
  ImGui::Spacing();
}

// The player number counts from 0, so player 0 reads "PLAYER 1". Upper-casing covers ASCII letters
// alone and leaves the bytes of other characters as they are.
void cvn_player_header(int player, const char *name) {
  char buf[64];
  snprintf(buf, sizeof buf, "%s %d - %s", cvn_ui_text("PLAYER"), player + 1, cvn_ui_text(name));
  for (char *q = buf; *q; q++)
    if (*q >= 'a' && *q <= 'z') *q = (char)(*q - 'a' + 'A');
  cvn_section_header(buf);
}

// Points are fractions of the font size, so the mark scales with the text: at 20 pixels the tick
// runs from (3.2, 10) through (8, 15.2) to (16.8, 4.8).
void cvn_verdict_mark(bool ok, const CvnStyle *st) {
  ImDrawList *dl = ImGui::GetWindowDrawList();
  ImVec2 p = ImGui::GetCursorScreenPos();
  float f = ImGui::GetFontSize();
  if (ok) {
    ImU32 c = col(st->ok);
    dl->AddLine(ImVec2(p.x + 0.16f * f, p.y + 0.5f * f), ImVec2(p.x + 0.4f * f, p.y + 0.76f * f), c, 2);
    dl->AddLine(ImVec2(p.x + 0.4f * f, p.y + 0.76f * f), ImVec2(p.x + 0.84f * f, p.y + 0.24f * f), c, 2);
  } else {
    ImU32 c = col(st->warn);
    dl->AddLine(ImVec2(p.x + 0.22f * f, p.y + 0.26f * f), ImVec2(p.x + 0.78f * f, p.y + 0.74f * f), c, 2);
    dl->AddLine(ImVec2(p.x + 0.78f * f, p.y + 0.26f * f), ImVec2(p.x + 0.22f * f, p.y + 0.74f * f), c, 2);
  }
  ImGui::Dummy(ImVec2(f, f));
}

// Must be called inside an open ImGui table with at least three columns. Without a mark the third
// cell stays empty.
void cvn_checklist_row(const char *key, const char *value, const CvnStyle *st, bool show_mark, bool ok) {
  ImGui::TableNextRow();
  ImGui::TableSetColumnIndex(0);
  text_coloured(st->text_dim, cvn_ui_text(key));
  ImGui::TableSetColumnIndex(1);
  ImGui::TextUnformatted(cvn_ui_text(value));
  ImGui::TableSetColumnIndex(2);
  if (show_mark) cvn_verdict_mark(ok, st);
}

void cvn_draw_cover(const ArtTexture *t, float h, float w) {
  const CvnStyle &st = current();
  ImDrawList *dl = ImGui::GetWindowDrawList();
  if (cvn_art_present(t)) {
    // Fits the height first and falls back to the width: a 200x100 picture in a space 150 high and
    // 200 wide would be 300 wide, so it becomes 200x100. The divisions by the texture's size
    // happen only once cvn_art_present has accepted it.
    float dh = h, dw = h * (float)t->width / (float)t->height;
    if (dw > w) {
      dw = w;
      dh = w * (float)t->height / (float)t->width;
    }
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (w - dw) / 2);
    ImVec2 p = ImGui::GetCursorScreenPos();
    ImVec2 q(p.x + dw, p.y + dh);
    dl->AddImageRounded(ImTextureRef((ImTextureID)t->id), p, q, ImVec2(0, 0), ImVec2(1, 1), IM_COL32_WHITE, 4);
    dl->AddRect(p, q, col(st.border), 4, 0, 1);
    ImGui::Dummy(ImVec2(dw, dh));
    return;
  }
  // The placeholder keeps the full height h and is narrowed to 0.72 of it, while a wide picture
  // above takes up only its scaled height.
  float d = std::min(w, 0.72f * h);
  ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (w - d) / 2);
  ImVec2 p = ImGui::GetCursorScreenPos();
  dl->AddRectFilled(p, ImVec2(p.x + d, p.y + h), col(st.panel_bg), 6);
  dl->AddRect(p, ImVec2(p.x + d, p.y + h), col(st.border), 6, 0, 1);
  float b = 0.52f * d, bh = 1.04f * b;
  float cx = p.x + d / 2, cy = p.y + h / 2;
  ImVec2 b0(cx - b / 2, cy - bh / 2), b1(cx + b / 2, cy + bh / 2);
  dl->AddRectFilled(b0, b1, col(st.placeholder_body), 0.1f * b);
  // Each of the three tabs is 0.12 of the body wide, so the last ends at 0.80 and both sides keep
  // a margin of 0.20.
  for (float off : {0.2f, 0.44f, 0.68f})
    dl->AddRectFilled(ImVec2(b0.x + off * b, b0.y - 0.05f * bh), ImVec2(b0.x + (off + 0.12f) * b, b0.y + 0.1f * bh),
                      col(st.accent), 0.03f * b);
  dl->AddRectFilled(ImVec2(b0.x + 0.16f * b, b0.y + 0.3f * bh), ImVec2(b1.x - 0.16f * b, b1.y - 0.16f * bh),
                    col(st.placeholder_label), 0.04f * b);
  ImGui::Dummy(ImVec2(d, h));
}

void cvn_draw_image_fit(const ArtTexture *t, float w, float h) {
  if (!cvn_art_present(t)) {
    ImGui::Dummy(ImVec2(w, h));
    return;
  }
  // The smaller ratio keeps the whole picture inside the box and also enlarges small ones: 100x50
  // in 200x200 is doubled to 200x100. Only the scaled size is reserved here, not the full box as
  // for a missing picture.
  float k = std::min(w / (float)t->width, h / (float)t->height);
  ImGui::Image(ImTextureRef((ImTextureID)t->id), ImVec2((float)t->width * k, (float)t->height * k));
}

bool cvn_image_button(const ArtTexture *t, float w, float h, const char *id) {
  if (!t || t->width <= 0 || t->height <= 0 || w <= 0 || h <= 0) {
    ImGui::Dummy(ImVec2(0, 0));
    return false;
  }
  float k = std::min(h / (float)t->height, w / (float)t->width);
  ImVec2 size((float)t->width * k, (float)t->height * k);
  // A very long, thin picture can shrink below a pixel: 400x1 in 100x100 would be 0.25 high, so it
  // is treated as having no size.
  if (size.x < 1 || size.y < 1) {
    ImGui::Dummy(ImVec2(0, 0));
    return false;
  }
  ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (w - size.x) / 2);
  ImVec2 p = ImGui::GetCursorScreenPos();
  // A texture that has a size but no id yet draws nothing and can still be clicked.
  if (t->id)
    ImGui::GetWindowDrawList()->AddImage(ImTextureRef((ImTextureID)t->id), p, ImVec2(p.x + size.x, p.y + size.y),
                                         ImVec2(0, 0), ImVec2(1, 1), IM_COL32_WHITE);
  return ImGui::InvisibleButton(id, size);
}

namespace {

float widest_of(std::initializer_list<const char *> labels) {
  float w = 0;
  for (const char *l : labels) w = std::max(w, text_width(cvn_ui_text(l)));
  return w;
}

}  // namespace

void cvn_fullscreen_row(CvnState *s, const CvnStyle *st) {
  // These names repeat the labels of cvn_fullscreen_choices; a longer label added there has to be
  // added here too, or the combo may be too narrow for it.
  float w = cvn_combo_width("Fullscreen", st, widest_of({"Off", "Borderless", "Exclusive"}), true);
  cvn_row_tooltip("Fullscreen", st, w);
  ImGui::SetNextItemWidth(w);
  if (ImGui::BeginCombo("##fullscreen", cvn_ui_text(cvn_window_mode_label(s)))) {
    for (const CvnChoice &c : cvn_fullscreen_choices)
      if (ImGui::Selectable(cvn_ui_text(c.label), s->settings.window_mode == c.value)) cvn_set_window_mode(s, c.value);
    ImGui::EndCombo();
  }
}

void cvn_runahead_row(CvnState *s, const CvnStyle *st) {
  int v = cvn_combo_row("Run-ahead", st, "##run_ahead", cvn_runahead_choices, 5, s->settings.run_ahead);
  // The combo is still the last item after cvn_combo_row returns, so this tooltip belongs to it.
  if (ImGui::IsItemHovered(ImGuiHoveredFlags_DelayNormal))
    ImGui::SetTooltip("%s", cvn_ui_text("Emulate ahead and show a frame from the future, so\nthe game's own input lag "
                                        "is hidden. Each frame of depth\ncosts one extra emulated frame -- start at "
                                        "1.\n\nLocal only: the runtime turns it off during netplay,\nwhere a peer's "
                                        "input cannot be predicted."));
  // Runs each time the row is drawn, with the unchanged value when nothing was picked.
  cvn_set_run_ahead(s, v);
}

float cvn_vsync_combo_width(const CvnStyle *st) {
  return cvn_combo_width("VSync", st, widest_of({"Off", "On", "Adaptive"}), true);
}

// Asks the mod provider for its features in order and reports the first that is enabled and turns
// VSync off. The name sits in one static buffer that a later call may overwrite. A missing service
// or callback counts as no such mod.
const char *cvn_vsync_forcing_mod(const CvnState *s) {
  static char name[128];
  if (!s || !s->mods_service) return nullptr;
  const PackageProvider *p = (const PackageProvider *)s->mods_service;
  if (!p->provider_feature_count || !p->provider_feature_get) return nullptr;
  int n = p->provider_feature_count(p->user);
  for (int i = 0; i < n; i++) {
    // Cleared for each feature, so a field the provider leaves unset does not carry over from the
    // one before.
    ProviderFeatureInfo f = {};
    if (!p->provider_feature_get(p->user, i, &f)) continue;
    if (f.enabled && f.vsync_off) {
      const char *src = f.feature_name[0] ? f.feature_name : f.feature_id;
      cvn_copy_field(name, sizeof name, src, sizeof f.feature_name);
      return name;
    }
  }
  return nullptr;
}

// Returns true when it has drawn the row, which tells the caller not to draw its own VSync row as
// well. The stored setting is not changed, so it applies again once the mod is off.
bool cvn_vsync_override_row(CvnState *s, const CvnStyle *st) {
  const char *mod = cvn_vsync_forcing_mod(s);
  if (!mod) return false;
  float w = cvn_vsync_combo_width(st);
  cvn_row_tooltip("VSync", st, w);
  ImGui::BeginDisabled();
  ImGui::SetNextItemWidth(w);
  if (ImGui::BeginCombo("##vsync_overridden", cvn_ui_text("Off"))) ImGui::EndCombo();
  ImGui::EndDisabled();
  ImGui::PushStyleColor(ImGuiCol_Text, st->text_dim);
  ImGui::TextWrapped("%s %s", cvn_ui_text("Off while this mod is on:"), mod);
  ImGui::PopStyleColor();
  return true;
}

void cvn_pad_type_buttons(CvnState *s, const CvnStyle *st, int player, float width) {
  static const CvnPadType fallback[2] = {{1, "Analog", 0}, {2, "D-Pad", 0}};
  const CvnSystem *sys = s->system;
  bool listed = sys && sys->pad_types && sys->pad_type_count >= 1;
  const CvnPadType *types = listed ? sys->pad_types : fallback;
  int n = listed ? std::min(sys->pad_type_count, 8) : 2;
  // The gaps of 4 come off before the split: a width of 300 with two buttons gives (300 - 4) / 2 =
  // 148 each.
  float bw = (width - 4.0f * (float)(n - 1)) / (float)n;
  // The port indexes the per-port settings arrays, so it is kept within 0 to 7 before any lookup.
  int port = std::clamp(player, 0, 7);
  for (int i = 0; i < n; i++) {
    if (i > 0) ImGui::SameLine(0, 4);
    ImGui::PushID(i);
    bool locked = !listed && types[i].id == 1 && s->settings.input_source[port] == 1;
    if (locked) {
      ImGui::PushStyleColor(ImGuiCol_Button, st->tab);
      ImGui::PushStyleColor(ImGuiCol_ButtonHovered, st->tab);
      ImGui::PushStyleColor(ImGuiCol_ButtonActive, st->tab);
      ImGui::PushStyleColor(ImGuiCol_Text, st->text_dim);
      ImGui::BeginDisabled();
      ImGui::Button(cvn_ui_text(types[i].name), ImVec2(bw, 28));
      ImGui::EndDisabled();
      // The count must match the four colours pushed in this branch, or later widgets are drawn
      // with the wrong colours.
      ImGui::PopStyleColor(4);
    } else {
      bool selected = types[i].id == s->settings.port_pad_type[port];
      ImGui::PushStyleColor(ImGuiCol_Button, selected ? st->accent : st->tab);
      ImGui::PushStyleColor(ImGuiCol_ButtonHovered, selected ? st->accent : st->tab_hovered);
      ImGui::PushStyleColor(ImGuiCol_ButtonActive, st->accent);
      ImGui::PushStyleColor(ImGuiCol_Text, selected ? st->tab_text_selected : st->text);
      if (ImGui::Button(cvn_ui_text(types[i].name), ImVec2(bw, 28))) cvn_set_port_pad_type(s, port, types[i].id);
      ImGui::PopStyleColor(4);
    }
    ImGui::PopID();
  }
}

void cvn_pak_kind_combo(CvnState *s, int port, float width) {
  // Used directly as an index into cvn_pak_kinds for the preview. Picking the current kind again
  // must do nothing, because the toggle would switch to the other one.
  int kind = cvn_pak_kind(s, port);
  ImGui::PushID("pak");
  ImGui::SetNextItemWidth(width);
  if (ImGui::BeginCombo("##pakkind", cvn_ui_text(cvn_pak_kinds[kind].name))) {
    for (int k = 0; k < 2; k++)
      if (ImGui::Selectable(cvn_ui_text(cvn_pak_kinds[k].name), k == kind) && k != kind) cvn_toggle_cart(s, port);
    ImGui::EndCombo();
  }
  ImGui::PopID();
}

// Falls back to "button" when SDL has no name for the number. The names are not the caller's to
// free.
const char *cvn_pad_button_name(int button) {
  const char *n = SDL_GetGamepadStringForButton((SDL_GamepadButton)button);
  if (!n || !n[0]) return "button";
  static const struct {
    const char *sdl, *shown;
  } renames[] = {{"back", "select"},   {"leftstick", "l3"},     {"rightstick", "r3"},
                 {"leftshoulder", "l1"}, {"rightshoulder", "r1"}};
  for (const auto &r : renames)
    if (strcmp(n, r.sdl) == 0) return r.shown;
  return n;
}

// The code's range selects its kind: below 1 is unbound, 1 to 99 is button code - 1, 100 to 999 is
// an axis direction, and from 1000 on the rest is a bit mask of buttons held together. So 1005
// leaves 5, bits 0 and 2, and joins the names of buttons 0 and 2 with " + ".
void cvn_pad_binding_label(int code, char *out, size_t size) {
  if (!out || size == 0) return;
  char buf[96];
  if (code < 1) {
    snprintf(buf, sizeof buf, "(unbound)");
  } else if (code <= 99) {
    snprintf(buf, sizeof buf, "%s", cvn_pad_button_name(code - 1));
  } else if (code <= 999) {
    // Each axis takes two codes, even for minus and odd for plus: 102 and 103 are both axis 1,
    // shown with '-' and '+'.
    const char *axis = SDL_GetGamepadStringForAxis((SDL_GamepadAxis)((code - 100) / 2));
    snprintf(buf, sizeof buf, "%s%c", axis && axis[0] ? axis : "axis", (code & 1) ? '+' : '-');
  } else {
    uint32_t bits = (uint32_t)(code - 1000);
    buf[0] = 0;
    size_t len = 0;
    for (int i = 0; i < 32; i++) {
      if (!(bits & (1u << i))) continue;
      int w = snprintf(buf + len, sizeof buf - len, "%s%s", len ? " + " : "", cvn_pad_button_name(i));
      // When the next name does not fit, the list stops there; snprintf has already terminated the
      // buffer.
      if (w < 0 || (size_t)w >= sizeof buf - len) {
        len = sizeof buf - 1;
        break;
      }
      len += (size_t)w;
    }
    if (!bits) snprintf(buf, sizeof buf, "(unbound)");
  }
  cvn_copy_text(out, size, buf);
}

namespace {

void widest_sink(const char *label, void *user) {
  float *w = (float *)user;
  *w = std::max(*w, text_width(cvn_ui_text(label)));
}

}  // namespace

bool cvn_cycle_row(CvnState *s, const CvnStyle *st, const char *label, CvnCycler cycler, CvnLabel current,
                   bool disabled, const char *shown) {
  float widest = 0;
  // Measures the labels of the choices, not just the current one, so the button keeps its width as
  // clicks step through them.
  cvn_enumerate_choices(s, cycler, current, widest_sink, &widest);
  float w = cvn_combo_width(label, st, widest, false);
  cvn_row_tooltip(label, st, w);
  char caption[160];
  snprintf(caption, sizeof caption, "%s##cycle", cvn_ui_text(shown ? shown : current(s)));
  if (disabled) ImGui::BeginDisabled();
  bool clicked = ImGui::Button(caption, ImVec2(w, 30));
  if (disabled) ImGui::EndDisabled();
  // The cycler runs after the button is drawn, so the new label first shows the next time the row
  // is drawn.
  if (clicked && !disabled) cycler(s);
  return clicked;
}

bool cvn_check_row(CvnState *s, const CvnStyle *st, const char *label, const char *id, bool value,
                   void (*toggle)(CvnState *)) {
  cvn_row_tooltip(label, st, ImGui::GetFrameHeight());
  // ImGui flips this copy and it is then dropped; the toggle has to change the setting itself, or
  // the box shows the old value again on the next draw.
  bool v = value;
  bool clicked = ImGui::Checkbox(id, &v);
  if (clicked && toggle) toggle(s);
  return clicked;
}

void cvn_delayed_tooltip(const char *text, bool when_disabled) {
  // ImGui reports no hover on a disabled item without this flag, so a tooltip explaining a greyed
  // control needs when_disabled. Call it directly after the item it describes.
  ImGuiHoveredFlags f = ImGuiHoveredFlags_DelayNormal | (when_disabled ? ImGuiHoveredFlags_AllowWhenDisabled : 0);
  if (ImGui::IsItemHovered(f)) ImGui::SetTooltip("%s", cvn_ui_text(text));
}
