// The save page: one column per memory card (with an optional Quick Mods
// column) on memory-card consoles, else the saves panel.
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "launcher/model/cvn_files.h"
#include "launcher/model/cvn_options.h"
#include "launcher/model/cvn_state.h"
#include "launcher/pages/cvn_pages.h"
#include "launcher/pages/cvn_widgets.h"

namespace {

// Draws either a single saves panel or, when memcard_mode is 2, a wrapping row of 300-wide
// columns: one per memory card, then optionally Quick Mods. The page settles the tall layout once
// per frame and leaves it in g_tall, which cvn_memcard_panel reads to size its picture and push
// its buttons down. The flag goes back to false after the last column, so it holds only while this
// page is drawing its panels.
bool g_tall = false;  // the tall layout of this frame, for the card panels

const char *const k_card_patterns[] = {"*.mcd", "*.mcr", "*.mc"};

}  // namespace

void cvn_page_save_draw(CvnState *s, const CvnStyle *st) {
  if (!(s->system && s->system->memcard_mode == 2)) {
    if (ImGui::BeginChild("save", ImVec2(0, 0), ImGuiChildFlags_Borders | ImGuiChildFlags_AutoResizeY)) {
      cvn_section_header("SAVES");
      cvn_password_panel(s, st);
    }
    ImGui::EndChild();
    return;
  }
  // Any count other than 1 or 2 becomes two cards, which matches the two slots cvn_memcard_panel
  // accepts.
  int cards = (s->system->memcard_count == 1 || s->system->memcard_count == 2) ? s->system->memcard_count : 2;
  int n = cards + (s->save_page_quick_mods ? 1 : 0);
  ImVec2 avail = ImGui::GetContentRegionAvail();
  float w = avail.x, g = st->gap;
  // Adding one gap to the width makes up for the last column having none after it. With w = 620
  // and g = 12, 632 / 312 gives 2 columns; with w = 600 it gives 1.
  int fit = std::min(n, std::max(1, (int)std::floor((w + g) / (g + 300))));
  float e = (fit == 1 && w < 300) ? w : 300.0f;
  // The lower bound of 1 also keeps the modulo in the loop from dividing by zero.
  int per_row = std::clamp((int)std::floor((w + g) / (e + g)), 1, n);
  g_tall = cvn_driver.save_tall_request && avail.y > 180;
  for (int i = 0; i < n; i++) {
    if (i % per_row != 0)
      ImGui::SameLine(0, g);
    else if (i > 0)
      ImGui::Dummy(ImVec2(0, g));
    // Cards come first, so for a card the loop index is also its slot number.
    bool card = i < cards;
    char outer[16], inner[16];
    snprintf(outer, sizeof outer, "mcc%d", i);
    snprintf(inner, sizeof inner, "mcp%d", i);
    // A tall card takes the height left in the page. Otherwise 0 together with AutoResizeY lets
    // the card measure its own contents, while Quick Mods keeps a fixed 250 and may scroll.
    float h = card ? (g_tall ? ImGui::GetContentRegionAvail().y : 0.0f) : 250.0f;
    ImGuiChildFlags of = (card && !g_tall) ? ImGuiChildFlags_AutoResizeY : 0;
    if (ImGui::BeginChild(outer, ImVec2(e, h), of, ImGuiWindowFlags_NoBackground)) {
      ImGuiChildFlags inf = ImGuiChildFlags_Borders | ((card && !g_tall) ? ImGuiChildFlags_AutoResizeY : 0);
      ImGuiWindowFlags wf = (card && g_tall) ? (ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse) : 0;
      if (ImGui::BeginChild(inner, ImVec2(0, 0), inf, wf)) {
        if (card)
          cvn_memcard_panel(s, st, i);
        else
          cvn_quick_mods_panel(s, st);
      }
      // Dear ImGui wants EndChild even when BeginChild returned false, so both calls stand outside
      // their ifs.
      ImGui::EndChild();
    }
    ImGui::EndChild();
  }
  // The request lasts one frame; it must be set again before the next draw for the cards to stay
  // tall.
  cvn_driver.save_tall_request = 0;
  g_tall = false;
}

void cvn_memcard_panel(CvnState *s, const CvnStyle *st, int slot) {
  // The slot indexes the per-card settings arrays. Leaving before PushID keeps the ID stack
  // balanced.
  if (slot < 0 || slot > 1) return;
  ImGui::PushID(slot);
  ImVec2 avail = ImGui::GetContentRegionAvail();
  float h = 108;
  // The first term is the height at which a 37:41 picture fills half the width, and the second
  // leaves 110 for what lies below. With 280 by 400 available, min(155, 290) gives 155, which
  // makes the picture 140 wide.
  if (g_tall) h = std::clamp(std::min(0.5f * avail.x * 41.0f / 37.0f, avail.y - 110), 92.0f, 200.0f);
  ImVec2 top = ImGui::GetCursorPos();
  const ArtTexture *pic = &cvn_driver.memcard_picture;
  float pw = h * 37.0f / 41.0f;
  // The real proportions replace 37:41 only for a loaded picture, whose height is known to be
  // positive, so the division is sound.
  if (cvn_art_present(pic)) pw = h * (float)pic->width / (float)pic->height;
  cvn_draw_image_fit(pic, pw, h);
  float col = top.x + pw + 14;
  ImGui::SetCursorPos(ImVec2(col, top.y));
  bool enabled = s->settings.memcard_enabled[slot] != 0;
  // The checkbox edits a copy and the setter makes the change. `enabled` keeps its value from the
  // start of the panel, so the alpha push and pop further down agree even in the frame of the
  // click.
  bool v = enabled;
  if (ImGui::Checkbox(cvn_ui_text("Enabled"), &v)) cvn_toggle_memcard_enabled(s, slot);
  // Dear ImGui has already added its item spacing to the cursor; taking it off leaves a distance
  // of exactly 10.
  ImGui::SetCursorPos(ImVec2(col, ImGui::GetCursorPosY() + 10 - ImGui::GetStyle().ItemSpacing.y));
  const char *file = cvn_file_name_of(s->settings.memcard_path[slot]);
  char name[40];
  if (file[0])
    cvn_copy_text(name, sizeof name, file);
  else
    snprintf(name, sizeof name, "%s %d", cvn_ui_text("Memory Card"), slot + 1);
  ImGui::PushStyleColor(ImGuiCol_Text, enabled ? st->accent : st->text_dim);
  ImGui::TextUnformatted(name);
  ImGui::PopStyleColor();
  uint16_t bits = cvn_memcard_block_bits(s, slot);
  int used = 0;
  // Bit b stands for block b and bit 15 is ignored: a value of 0x0007 shows as "3 / 15".
  for (int b = 0; b < 15; b++) used += (bits >> b) & 1;
  ImGui::SetCursorPosX(col);
  ImGui::PushStyleColor(ImGuiCol_Text, st->text_dim);
  ImGui::Text("%d / 15", used);
  ImGui::PopStyleColor();

  ImGui::SetCursorPos(ImVec2(top.x, top.y + h + 14));
  // This only fades the lower part. Browse and New still work for a card that is switched off.
  if (!enabled) ImGui::PushStyleVar(ImGuiStyleVar_Alpha, ImGui::GetStyle().Alpha * 0.4f);
  // The 56 is the 14 gaps of 4 between 15 squares. A width of 266 gives squares of 14; below 56
  // the size turns negative and the loop draws none.
  float sq = std::min(18.0f, (ImGui::GetContentRegionAvail().x - 56) / 15);
  ImVec2 p = ImGui::GetCursorScreenPos();
  ImDrawList *dl = ImGui::GetWindowDrawList();
  float alpha = ImGui::GetStyle().Alpha;
  // Colours handed straight to the draw list skip the style's alpha, so it is multiplied in here
  // to fade the squares with the rest.
  auto colour = [&](const ImVec4 &c) { return ImGui::ColorConvertFloat4ToU32(ImVec4(c.x, c.y, c.z, c.w * alpha)); };
  for (int b = 0; b < 15 && sq > 0; b++) {
    ImVec2 a(p.x + (float)b * (sq + 4), p.y), z(a.x + sq, a.y + sq);
    dl->AddRectFilled(a, z, colour(((bits >> b) & 1) ? st->accent : st->tab), 3);
    dl->AddRect(a, z, colour(st->border), 3, 0, 1);
  }
  // Draw-list shapes take no room in the layout; this item reserves it.
  ImGui::Dummy(ImVec2(std::max(0.0f, 15 * sq + 56), std::max(0.0f, sq)));
  // In the tall layout the spacer takes the remaining height less the 32 of the buttons, but never
  // less than 16.
  ImGui::Dummy(ImVec2(0, g_tall ? std::max(16.0f, ImGui::GetContentRegionAvail().y - 32) : 16.0f));
  float bw = (ImGui::GetContentRegionAvail().x - st->gap) / 2;
  if (ImGui::Button(cvn_ui_text("Browse"), ImVec2(bw, 32)))
    cvn_browse_open_file(s, "Select memory card image", k_card_patterns, 3, "PS1 memory card (.mcd .mcr .mc)",
                         cvn_on_pick_memory_card, slot);
  ImGui::SameLine(0, st->gap);
  if (ImGui::Button(cvn_ui_text("New"), ImVec2(bw, 32)))
    cvn_browse_save_file(s, "Create new memory card", k_card_patterns, 3, "PS1 memory card (.mcd)",
                         cvn_on_create_memory_card, slot);
  if (!enabled) ImGui::PopStyleVar();
  ImGui::PopID();
}
