// The cover gallery of disc consoles: the chosen disc's pictures, one at a
// time, with arrows, a counter and a large view. Pictures are loaded once per
// disc serial and held within a pixel budget.
#include <imgui.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "launcher/model/cvn_paths.h"
#include "launcher/model/cvn_state.h"
#include "launcher/pages/cvn_pages.h"
#include "launcher/pages/cvn_widgets.h"

// Draws the picture gallery for the current disc and keeps its textures between frames in the
// single g_gallery. Each call to cvn_cover_gallery compares the disc serial with the cached key;
// on a difference gallery_reset frees the old textures and gallery_load fetches new ones through
// cvn_art_hooks. Both hooks start null, and without a load hook the list stays empty, so the
// placeholder cover or a text line is drawn instead.
CvnArtHooks cvn_art_hooks = {nullptr, nullptr};

namespace {

constexpr uint64_t k_pixel_budget = 33554432;  // 128 MiB of RGBA texels
constexpr int k_max_pictures = 64;

struct Gallery {
  // One byte longer than the serial field, so a serial that fills the field without a terminator
  // still fits with one.
  char key[sizeof(CvnDiscFields::disc_serial) + 1];
  // Marks that a load was tried, not that it found pictures; without it a disc with no serial
  // would match the empty key and never load.
  bool loaded;
  std::vector<ArtTexture> pictures;
  uint64_t index;
  bool large_open;
};
Gallery g_gallery;

void gallery_reset() {
  for (ArtTexture &t : g_gallery.pictures)
    if (cvn_art_hooks.free) cvn_art_hooks.free(&t);
  g_gallery.pictures.clear();
  g_gallery.key[0] = 0;
  g_gallery.loaded = false;
  g_gallery.index = 0;
  g_gallery.large_open = false;
}

void gallery_load(const CvnState *s) {
  const char *dir = (s->cover_dir && s->cover_dir[0]) ? s->cover_dir : cvn_normalize_path("artwork");
  if (!dir) return;
  // Static because 64 paths of 1024 bytes are 64 KiB, a lot for the stack; each load overwrites
  // them.
  static char paths[k_max_pictures][1024];
  int n = cvn_load_cover_images(dir, g_gallery.key, paths, k_max_pictures);
  uint64_t total = 0;
  for (int i = 0; i < n; i++) {
    if (!cvn_art_hooks.load) break;
    ArtTexture t = cvn_art_hooks.load(paths[i]);
    if (!cvn_art_present(&t)) continue;
    uint64_t px = (uint64_t)t.width * (uint64_t)t.height;
    // Skips this picture but goes on, since a later, smaller one may fit: two of 4096 x 4096 fill
    // the budget exactly, and a third is freed.
    if (total + px > k_pixel_budget) {
      if (cvn_art_hooks.free) cvn_art_hooks.free(&t);
      continue;
    }
    total += px;
    g_gallery.pictures.push_back(t);
  }
}

}  // namespace

void cvn_cover_gallery(CvnState *s, float height, float width) {
  const char *serial = s->disc.disc_serial;
  size_t len = strnlen(serial, sizeof s->disc.disc_serial);
  // Lengths are compared first, so a serial that is only a prefix of the key does not match.
  if (!g_gallery.loaded || strlen(g_gallery.key) != len || memcmp(g_gallery.key, serial, len) != 0) {
    gallery_reset();
    // The key must be set after the reset, which empties it, and before gallery_load, which
    // searches by it.
    memcpy(g_gallery.key, serial, len);
    g_gallery.key[len] = 0;
    g_gallery.loaded = true;
    gallery_load(s);
  }
  size_t count = g_gallery.pictures.size();
  if (g_gallery.index >= count) g_gallery.index = 0;
  const ArtTexture *shown = count ? &g_gallery.pictures[g_gallery.index]
                                  : (cvn_art_present(&cvn_driver.placeholder_cover) ? &cvn_driver.placeholder_cover
                                                                                     : nullptr);
  if (!shown) {
    cvn_draw_cover(nullptr, height, width);
    ImGui::TextDisabled("%s", cvn_ui_text("No readable cover images in this folder."));
    return;
  }
  float arrow = count >= 2 ? ImGui::GetFrameHeight() + 4 : 0.0f;
  ImVec2 start = ImGui::GetCursorPos();
  ImGui::SetCursorPos(ImVec2(start.x + arrow, start.y));
  if (cvn_image_button(shown, std::max(width - 2 * arrow, 1.0f), height, "##enlarge_cover")) {
    g_gallery.large_open = true;
    ImGui::OpenPopup("Cover gallery");
  }
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", cvn_ui_text("Click to enlarge"));
  if (count >= 2) {
    ImVec2 after = ImGui::GetCursorPos();
    float mid = start.y + height / 2 - ImGui::GetFrameHeight() / 2;
    ImGui::SetCursorPos(ImVec2(start.x, mid));
    // Adding count first keeps the unsigned index from wrapping below zero: from 0 of 5, (0 + 5 -
    // 1) % 5 gives 4.
    if (ImGui::ArrowButton("##cover_previous", ImGuiDir_Left)) g_gallery.index = (g_gallery.index + count - 1) % count;
    ImGui::SetCursorPos(ImVec2(start.x + width - ImGui::GetFrameHeight(), mid));
    if (ImGui::ArrowButton("##cover_next", ImGuiDir_Right)) g_gallery.index = (g_gallery.index + 1) % count;
    ImGui::SetCursorPos(ImVec2(start.x, std::max(after.y, start.y + height)));
    ImGui::TextDisabled("%u / %u", (unsigned)(g_gallery.index + 1), (unsigned)count);
  }
  if (g_gallery.large_open) {
    const ImGuiViewport *vp = ImGui::GetMainViewport();
    ImGui::SetNextWindowSize(ImVec2(vp->Size.x * 0.8f, vp->Size.y * 0.85f), ImGuiCond_Appearing);
    bool open = true;
    if (ImGui::BeginPopupModal("Cover gallery", &open, ImGuiWindowFlags_NoSavedSettings)) {
      ImVec2 avail = ImGui::GetContentRegionAvail();
      float h = std::max(avail.y - 2 * ImGui::GetFrameHeightWithSpacing(), 1.0f);
      cvn_image_button(shown, avail.x, h, "##large_cover");
      if (ImGui::Button(cvn_ui_text("Close"))) {
        g_gallery.large_open = false;
        ImGui::CloseCurrentPopup();
      }
      ImGui::EndPopup();
    }
    if (!open) g_gallery.large_open = false;
  }
}
