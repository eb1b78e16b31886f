// The launcher window's small widgets, which the pages and the frame draw
// with: a note, a row of choices, a preset card, the refresh buttons, and
// the ROM check, picker and play action behind the buttons.
#include <SDL3/SDL.h>
#include <imgui.h>
#include <sys/stat.h>

#include <cfloat>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "host/program/launcher/launcher_window.h"
#include "host/program/launcher/launcher_window_ui.h"

// A row button drawn selected when it holds the current value.
// A note in the muted colour, wrapped to the space it has.
void note(const char *format, ...) {
  char text[512];
  va_list ap;
  va_start(ap, format);
  vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
  ImGui::TextWrapped("%s", text);
  ImGui::PopStyleColor();
}

// SameLine for the next button of a row, or a new line at `indent` when
// that button would not fit: no button is cut off at the window's edge.
void flow(const char *next_label, float indent) {
  ImGui::SameLine();
  float need = ImGui::CalcTextSize(next_label, nullptr, true).x + ImGui::GetStyle().FramePadding.x * 2;
  if (ImGui::GetCursorPosX() + need > ImGui::GetWindowContentRegionMax().x) {
    ImGui::NewLine();
    ImGui::SetCursorPosX(indent);
  }
}

bool choice(const char *label, bool selected) {
  if (selected) {
    ImGui::PushStyleColor(ImGuiCol_Button, kAccent);
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, kAccent);
    ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(0, 0, 0, 1));
  }
  bool pressed = ImGui::Button(label);
  if (selected) ImGui::PopStyleColor(3);
  return pressed;
}

// The identity check of the ROM path, redone only when the path or the
// file changes (it reads the whole file).
const RomCheck &rom_check(Window &w) {
  RomCheck &c = w.check;
  struct stat sb;
  bool present = stat(w.st.rom_path, &sb) == 0;
  long long size = present ? (long long)sb.st_size : -1, mtime = present ? (long long)sb.st_mtime : 0;
  if (!c.done || strcmp(c.path, w.st.rom_path) != 0 || c.size != size || c.mtime != mtime) {
    copy_text(c.path, sizeof c.path, w.st.rom_path);
    c.size = size;
    c.mtime = mtime;
    c.verdict = launcher_rom_verdict(w.st.rom_path, c.message, sizeof c.message);
    c.done = true;
  }
  return c;
}

// Plays a file that can load: verified, or a readable ROM the check does not
// know (the game warns about it, as for one named on the command line).
bool rom_playable(Window &w) { return launcher_rom_valid(w.st.rom_path) && rom_check(w).verdict <= 2; }

// Opens the picker; a chosen file becomes the ROM path. With play, an
// existing chosen file also plays.
void pick_rom(Window &w, bool play) {
  if (!launcher_window_pick_rom(&w.st, w.window)) {
    // No dialog: the Play page says so, with the path field ready for keys.
    if (w.st.notice[0]) {
      w.st.page = 0;
      w.focus_path = true;
    }
    return;
  }
  if (play && rom_playable(w)) w.action = kLauncherPlay;
}

void play_or_pick(Window &w) {
  if (rom_playable(w)) w.action = kLauncherPlay;
  else pick_rom(w, true);
}

void set_mode(Window &w, int mode) {
  launcher_window_set_mode(&w.st, mode);
}

void refresh_buttons(Window &w) {
  static const int kRates[4] = {60, 144, 240, 360};
  float indent = ImGui::GetCursorPosX();
  for (int r : kRates) {
    char label[32];
    snprintf(label, sizeof label, "%d Hz", r);
    if (choice(label, w.st.refresh == r)) w.st.refresh = r, w.st.card = 3;
    char next[32];
    snprintf(next, sizeof next, r == 360 ? "Auto (%d Hz)" : "%d Hz", r == 360 ? w.refresh_hz : r == 60 ? 144 : r == 144 ? 240 : 360);
    flow(next, indent);
  }
  char label[32];
  snprintf(label, sizeof label, "Auto (%d Hz)", w.refresh_hz);
  if (choice(label, w.st.refresh == 0)) w.st.refresh = 0, w.st.card = 3;
}

// A card's texts wrap inside it and never draw past its edges.
void card(Window &w, int index, const char *tag, const char *name, const char *resolution, const char *description,
          float width) {
  float s = w.s;
  ImVec2 size(width, 150 * s);
  ImGui::PushID(index);
  ImVec2 at = ImGui::GetCursorScreenPos();
  bool clicked = ImGui::InvisibleButton("card", size);
  bool hovered = ImGui::IsItemHovered();
  ImDrawList *dl = ImGui::GetWindowDrawList();
  ImU32 fill = hovered ? IM_COL32(38, 52, 82, 255) : IM_COL32(24, 34, 56, 255);
  dl->AddRectFilled(at, ImVec2(at.x + size.x, at.y + size.y), fill, 10 * s);
  if (w.st.card == index)
    dl->AddRect(at, ImVec2(at.x + size.x, at.y + size.y), ImGui::GetColorU32(kAccent), 10 * s, 0, 3 * s);
  float x = at.x + 12 * s, y = at.y + 10 * s, wrap = size.x - 24 * s;
  dl->PushClipRect(at, ImVec2(at.x + size.x, at.y + size.y), true);
  if (tag) dl->AddText(w.fonts.regular, 15 * s, ImVec2(x, y), ImGui::GetColorU32(kAccent), tag);
  y += 20 * s;
  dl->AddText(w.fonts.bold, 22 * s, ImVec2(x, y), IM_COL32(255, 255, 255, 255), name, nullptr, wrap);
  y += w.fonts.bold->CalcTextSizeA(22 * s, FLT_MAX, wrap, name).y + 6 * s;
  dl->AddText(w.fonts.regular, 15 * s, ImVec2(x, y), IM_COL32(200, 210, 230, 255), resolution, nullptr, wrap);
  y += w.fonts.regular->CalcTextSizeA(15 * s, FLT_MAX, wrap, resolution).y + 4 * s;
  dl->AddText(w.fonts.regular, 15 * s, ImVec2(x, y), IM_COL32(160, 170, 190, 255), description, nullptr, wrap);
  dl->PopClipRect();
  if (clicked) launcher_apply_card(&w.st, index);
  ImGui::PopID();
}
