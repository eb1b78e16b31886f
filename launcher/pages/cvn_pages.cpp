// The page table, its predicates and thin draw entries, and the pak kinds.
#include "launcher/pages/cvn_pages.h"

#include <cmath>
#include <cstring>

#include "launcher/model/cvn_files.h"
#include "launcher/model/cvn_options.h"
#include "launcher/model/cvn_paths.h"
#include "launcher/model/cvn_state.h"
#include "launcher/pages/cvn_widgets.h"
#include "mods/mod_provider.h"

// Defines the page table and what its rows point at: tests that say whether a page applies to the
// current state, and draw entries. Most entries only put a page body into a bordered region; the
// identity and Transfer Pak pages do their own layout here. cvn_page_row finds a row by name from
// a numeric id, so the table's order is independent of the numbering. cvn_driver is the shared
// record through which layout wishes, such as filling a column, reach the pages.
CvnDriverValues cvn_driver = {0, 1, 0.0f, 0, {}, {}, {}, {}, {}};

// Hands back the argument itself, not a copy, so the result lives only as long as the text passed
// in.
const char *cvn_ui_text(const char *text) { return text ? text : ""; }

// An unrestricted feature is available even when its `enabled` is 0. A restricted one must be
// enabled, and the provider must not hide restricted features; a null provider counts as not
// hiding them.
bool cvn_mod_op_available(const PackageProvider *provider, const ProviderFeatureInfo *feature) {
  if (!feature) return false;
  if (feature->restricted == 0) return true;
  if (!provider || provider->restricted_hidden == 0) return feature->enabled != 0;
  return false;
}

// The index is the kind returned by cvn_pak_kind, so the order of these rows matters.
const CvnPakKind cvn_pak_kinds[2] = {{"None", nullptr}, {"Transfer Pak", cvn_tpak_panel}};

int cvn_pak_kind(const CvnState *s, int port) { return cvn_pak_slot_state(s, port) ? 1 : 0; }
// The range test comes first, so a bad kind never indexes the table.
bool cvn_pak_kind_has_panel(int kind) { return kind >= 0 && kind < 2 && cvn_pak_kinds[kind].panel != nullptr; }

bool cvn_page_identity_available(const CvnState *s) { return s && s->online_identity; }

// Mode 2 has the page at all times, mode 1 only with a battery save, and other modes not at all.
// In mode 1 cvn_page_save_draw shows the saves panel instead of cards.
bool cvn_page_save_available(const CvnState *s) {
  if (!s || !s->system) return false;
  if (s->system->memcard_mode == 2) return true;
  if (s->system->memcard_mode == 1) return s->has_battery_save != 0;
  return false;
}

// One port with a panel is enough. cvn_page_tpak_draw applies the same test to each port when it
// collects them.
bool cvn_page_tpak_available(const CvnState *s) {
  if (!s || !s->pak_page) return false;
  int ports = cvn_port_count(s);
  for (int p = 0; p < ports; p++)
    if (cvn_pak_kind_has_panel(cvn_pak_kind(s, p))) return true;
  return false;
}

bool cvn_page_input_available(const CvnState *s) {
  return cvn_psx_multitap_available(s) || cvn_multitap_analog_available(s) || cvn_virtual_stylus_offered(s);
}

bool cvn_page_system_available(const CvnState *s) { return cvn_bios_feature_on(s); }
bool cvn_page_solar_available(const CvnState *s) { return s && s->has_solar_sensor; }

namespace {

constexpr ImGuiChildFlags k_bordered_auto = ImGuiChildFlags_Borders | ImGuiChildFlags_AutoResizeY;

// A bordered child region as tall as its contents, ended also when clipped.
template <typename Body>
void bordered_region(const char *id, Body body) {
  if (ImGui::BeginChild(id, ImVec2(0, 0), k_bordered_auto)) body();
  ImGui::EndChild();
}

// A region that takes its contents' height when `grow` is set, else fills
// the rest of the column without scrolling.
template <typename Body>
void column_region(const char *id, bool grow, Body body) {
  // Without AutoResizeY, a height of 0 means all the height that is left.
  bool open = grow ? ImGui::BeginChild(id, ImVec2(0, 0), k_bordered_auto)
                   : ImGui::BeginChild(id, ImVec2(0, 0), ImGuiChildFlags_Borders,
                                       ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
  if (open) body();
  ImGui::EndChild();
}

}  // namespace

void cvn_page_game_draw(CvnState *s, const CvnStyle *st) { cvn_game_page(s, st, cvn_driver.game_column_fill != 0); }
void cvn_page_controller_draw(CvnState *s, const CvnStyle *st) { cvn_players_page(s, st); }

void cvn_page_identity_draw(CvnState *s, const CvnStyle *st) {
  bordered_region("identity", [&] {
    cvn_section_header(cvn_ui_text("ONLINE"));
    ImGui::TextUnformatted(cvn_ui_text("Player name"));
    // A tiny negative width is Dear ImGui's way to stretch the field to the right edge.
    ImGui::SetNextItemWidth(-FLT_MIN);
    // Typing changes the setting in place, with no setter call. The array's size bounds the input,
    // and the hint shows while the name is empty.
    ImGui::InputTextWithHint("##identity_name", cvn_ui_text("console default"), s->settings.player_name,
                             sizeof s->settings.player_name);
    if (ImGui::IsItemHovered())
      ImGui::SetTooltip("%s", cvn_ui_text("The name other players see online (the console nickname). Leave empty "
                                          "for the default."));
    if (s->identity_note && s->identity_note[0]) {
      ImGui::Dummy(ImVec2(0, 4));
      ImGui::PushStyleColor(ImGuiCol_Text, st->text_dim);
      ImGui::TextWrapped("%s", cvn_ui_text(s->identity_note));
      ImGui::PopStyleColor();
    }
  });
}

void cvn_page_tpak_draw(CvnState *s, const CvnStyle *st) {
  int ports[4], n = 0;
  int count = cvn_port_count(s);
  // Stops at four entries, the size of `ports`, however many ports are reported.
  for (int p = 0; p < count && n < 4; p++)
    if (cvn_pak_kind_has_panel(cvn_pak_kind(s, p))) ports[n++] = p;
  // Also protects the arithmetic below: with n at 0 the column count would be clamped to 0 and
  // then divided by.
  if (n == 0) return;
  float gap = st->spacing;
  float w = ImGui::GetContentRegionAvail().x;
  // Counts columns of at least 300, then stretches them over the width. With w = 940 and a gap of
  // 10, three fit; two filled ports reduce that to 2 columns of 465 each.
  int c = (int)std::floor((w + gap) / (gap + 300.0f));
  if (c < 1) c = 1;
  if (c > n) c = n;
  float pw = (w - (float)(c - 1) * gap) / (float)c;
  if (pw < 1.0f) pw = w;
  for (int i = 0; i < n; i++) {
    if (i % c != 0)
      ImGui::SameLine(0, gap);
    else if (i > 0)
      ImGui::Dummy(ImVec2(0, gap));
    // Passes the real port number, not the position: with ports 0 and 2 filled, the second panel
    // gets 2.
    cvn_pak_slots_panel(s, st, ports[i], pw);
  }
}

void cvn_page_video_draw(CvnState *s, const CvnStyle *st) {
  // Any optional display feature makes the region follow its contents. Only with none of them, and
  // page_fill set, does it fill the column without scrolling, so a new option on the page needs a
  // term here.
  bool grow = cvn_has_feature(s) || cvn_list_present(s->aspect_names, s->aspect_count) || s->aspect_mask != 0 ||
              s->custom_shader_supported || s->scaling_filter_supported || s->affine_smoothing_supported ||
              s->frame_blend_supported || s->vsync_supported || s->run_ahead_supported || s->shader_count > 0 ||
              s->integer_scaling_supported || s->hd_textures_supported || !cvn_driver.page_fill;
  column_region("disp", grow, [&] { cvn_display_page(s, st); });
}

void cvn_page_audio_draw(CvnState *s, const CvnStyle *st) {
  // The same rule as on the video page, with the audio options.
  bool grow = s->hq_spu_supported || s->language_count > 0 || s->output_device_count > 0 || !cvn_driver.page_fill;
  column_region("audio", grow, [&] { cvn_audio_page(s, st); });
}

void cvn_page_input_draw(CvnState *s, const CvnStyle *st) {
  bordered_region("input", [&] { cvn_input_page(s, st); });
}
void cvn_page_system_draw(CvnState *s, const CvnStyle *st) {
  bordered_region("system", [&] { cvn_system_page(s, st); });
}
void cvn_page_solar_draw(CvnState *s, const CvnStyle *st) {
  bordered_region("solar", [&] { cvn_solar_page(s, st); });
}
void cvn_page_hotkeys_draw(CvnState *s, const CvnStyle *st) {
  bordered_region("hotkeys", [&] { cvn_hotkeys_page(s, st); });
}
void cvn_page_controller_config_draw(CvnState *s, const CvnStyle *st) { cvn_controller_config_page(s, st); }

// A row without a test is always available. The last row's null id ends the search in
// cvn_page_row, so it must stay last, and a new row means raising the 13 here and in the header.
const CvnPage cvn_pages[13] = {
    {"game", 0, 0, nullptr, cvn_page_game_draw},
    {"controller", 0, 1, nullptr, cvn_page_controller_draw},
    {"identity", 0, 1, cvn_page_identity_available, cvn_page_identity_draw},
    {"save", 0, 2, cvn_page_save_available, cvn_page_save_draw},
    {"tpak", 0, 1, cvn_page_tpak_available, cvn_page_tpak_draw},
    {"video", 1, 0, nullptr, cvn_page_video_draw},
    {"audio", 1, 1, nullptr, cvn_page_audio_draw},
    {"input", 1, 1, cvn_page_input_available, cvn_page_input_draw},
    {"system", 1, 1, cvn_page_system_available, cvn_page_system_draw},
    {"solar", 1, 1, cvn_page_solar_available, cvn_page_solar_draw},
    {"hotkeys", 1, 2, nullptr, cvn_page_hotkeys_draw},
    {"controller_config", 2, 2, nullptr, cvn_page_controller_config_draw},
    {nullptr, 0, 0, nullptr, nullptr},
};

// Position in `ids` is the page id, and the name found there is looked up in the table. Id 5 gives
// "identity", which is row 2 of cvn_pages.
const CvnPage *cvn_page_row(int page_id) {
  static const char *const ids[] = {nullptr, "game",  "controller", "save",   "tpak",  "identity",         "video",
                                    "audio", "hotkeys", "input",    "system", "solar", "controller_config"};
  // Rejecting 0 and below keeps the null first entry away from strcmp.
  if (page_id <= 0 || page_id >= (int)(sizeof ids / sizeof ids[0])) return nullptr;
  for (const CvnPage *p = cvn_pages; p->id; p++)
    if (strcmp(p->id, ids[page_id]) == 0) return p;
  return nullptr;
}
