// The players page: the player tabs, the selected player's card and the
// accessory-slot panel of its port, with the Transfer Pak panel.
#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "launcher/model/cvn_files.h"
#include "launcher/model/cvn_options.h"
#include "launcher/model/cvn_state.h"
#include "launcher/pages/cvn_pages.h"
#include "launcher/pages/cvn_widgets.h"

namespace {

// Lays out the player tabs, the selected player's card and, for a player with a port, the
// accessory panel beside or below it. The tab index here is shared between the tab row, which sets
// it, and the page, which first brings it into range and reads it again after the tabs, so a click
// takes effect in the same frame. The accessory panel is found through the cvn_pak_kinds table by
// the port's current kind. The card can also ask a netplay session for the local seat, and the
// Transfer Pak panel places its parts by fixed offsets from its top left corner.
int g_selected_tab = 0;

// The runtime's netplay session record, as far as the players page asks it.
struct NetplayPeer {
  int32_t seat;
  char name[420];
};
struct NetplayLocalSeat {
  int32_t known;
  int32_t seat;
  char reserved[240];
};
// The state holds this record as an untyped pointer that is cast to this type, so the field order
// and signatures must match what the runtime stores there. Each callback takes the handle first,
// and each is tested for null before use.
struct NetplaySession {
  void *handle;
  const char *(*local_name)(void *handle);
  void (*refresh)(void *handle);
  int (*peer_count)(void *handle);
  int (*peer)(void *handle, int index, NetplayPeer *out);
  int (*local_seat)(void *handle, NetplayLocalSeat *out);
};

// Returns the seat counted from 0. A known seat reported by the session is preferred, then the
// peer whose name equals the local one. If neither is found, the session is asked to refresh and 0
// is returned.
int local_seat(const CvnState *s) {
  const NetplaySession *n = (const NetplaySession *)s->netplay_session;
  if (!n || !n->handle) return 0;
  if (n->local_seat) {
    NetplayLocalSeat ls = {};
    if (n->local_seat(n->handle, &ls) && ls.known && ls.seat >= 0) return ls.seat;
  }
  const char *name = s->settings.netplay_name;
  // The name from the settings comes first; the session's own local name is used only when that is
  // empty.
  if ((!name || !name[0]) && n->local_name) name = n->local_name(n->handle);
  if (name && name[0] && n->peer && n->peer_count) {
    int count = n->peer_count(n->handle);
    for (int i = 0; i < count; i++) {
      NetplayPeer p = {};
      if (!n->peer(n->handle, i, &p)) continue;
      p.name[sizeof p.name - 1] = 0;  // a peer's name arrives from the network
      // A peer seat of -1 means none was given, so the peer's place in the list is used.
      if (strcmp(p.name, name) == 0) return p.seat == -1 ? i : p.seat;
    }
  }
  if (n->refresh) n->refresh(n->handle);
  return 0;
}

void coloured(const ImVec4 &c, const char *text) {
  ImGui::PushStyleColor(ImGuiCol_Text, c);
  ImGui::TextUnformatted(text);
  ImGui::PopStyleColor();
}

// A text cut at its end to a width.
void elided(const ImVec4 &c, const char *text, float width) {
  // Works on a local copy, so the caller's text stays whole and only the drawn one is shortened.
  char buf[256];
  cvn_copy_text(buf, sizeof buf, text);
  size_t n = strlen(buf);
  if (ImGui::CalcTextSize(buf).x > width) {
    static const char dots[] = "...";
    // Drops one character per round and measures the rest with the dots. The inner loop steps back
    // over UTF-8 continuation bytes: for a two-byte C3 A9 at the end, n lands on A9, moves on to
    // C3 and the cut falls before both, so no half character is drawn.
    while (n > 0) {
      n--;
      while (n > 0 && ((unsigned char)buf[n] & 0xC0) == 0x80) n--;
      char probe[260];
      snprintf(probe, sizeof probe, "%.*s%s", (int)n, buf, dots);
      // At n == 0 only the dots are left, and they are accepted even if they are too wide, which
      // ends the loop.
      if (ImGui::CalcTextSize(probe).x <= width || n == 0) {
        cvn_copy_text(buf, sizeof buf, probe);
        break;
      }
    }
  }
  coloured(c, buf);
}

const ArtTexture *pad_picture(const CvnState *s, int player) {
  const CvnSystem *sys = s->system;
  if (sys && sys->analog_pad_image) {
    // Digital applies when the keyboard is the source on a system without pad types, or when the
    // port's pad type is 2. There are two pad-type entries, so players from the second on share
    // the last one.
    bool digital = (s->settings.input_source[player] == 1 && !(sys->pad_types && sys->pad_type_count > 0)) ||
                   s->settings.port_pad_type[std::clamp(player, 0, 1)] == 2;
    return &cvn_driver.pad_pictures[digital ? 2 : 1];
  }
  return &cvn_driver.pad_pictures[0];
}

}  // namespace

void cvn_player_tabs(CvnState *s, const CvnStyle *st, int n) {
  float w = ImGui::GetContentRegionAvail().x;
  // The gaps are taken off before the split: 400 pixels for 4 tabs give (400 - 12) / 4 = 97 each,
  // and 120 is the most a tab gets.
  float tw = std::min((w - (float)(n - 1) * 4) / (float)n, 120.0f);
  for (int i = 0; i < n; i++) {
    if (i > 0) ImGui::SameLine(0, 4);
    bool sel = i == g_selected_tab;
    bool has_source = s->settings.input_source[i] != 0;
    ImGui::PushStyleColor(ImGuiCol_Button, sel ? st->accent : st->tab);
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, sel ? st->accent : st->tab_hovered);
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, st->accent);
    ImGui::PushStyleColor(ImGuiCol_Text, sel ? st->tab_text_selected : (has_source ? st->text : st->text_dim));
    char caption[48];
    // With ### the ID comes from the ptab part alone, so the tab stays the same widget whatever
    // text the caption has.
    snprintf(caption, sizeof caption, "%s %d###ptab%d", cvn_ui_text("PLAYER"), i + 1, i);
    if (ImGui::Button(caption, ImVec2(tw, 30))) g_selected_tab = i;
    ImGui::PopStyleColor(4);
  }
}

void cvn_player_tab(CvnState *s, const CvnStyle *st, int player, float width) {
  char id[16];
  snprintf(id, sizeof id, "player%d", player);
  if (ImGui::BeginChild(id, ImVec2(width, 0), ImGuiChildFlags_Borders | ImGuiChildFlags_AutoResizeY)) {
    char title[64];
    // In a netplay session the first card shows the local player's seat: a seat of 2 gives "PLAYER
    // 3 / NETPLAY".
    if (player == 0 && s->session_details)
      snprintf(title, sizeof title, "%s %d / %s", cvn_ui_text("PLAYER"), local_seat(s) + 1, cvn_ui_text("NETPLAY"));
    else
      snprintf(title, sizeof title, "%s %d", cvn_ui_text("PLAYER"), player + 1);
    cvn_section_header(title);
    float cw = ImGui::GetContentRegionAvail().x;

    const ArtTexture *pic = pad_picture(s, player);
    ImVec2 at = ImGui::GetCursorPos();
    float pw = 120, ph = 78;
    if (cvn_art_present(pic)) {
      // The smaller ratio fits the picture into 120 by 78 without distortion: 240 by 100 is scaled
      // by 0.5 to 120 by 50 and starts 14 pixels down.
      float k = std::min(120.0f / (float)pic->width, 78.0f / (float)pic->height);
      pw = (float)pic->width * k;
      ph = (float)pic->height * k;
    }
    ImGui::SetCursorPos(ImVec2(at.x + (cw - pw) / 2, at.y + (78 - ph) / 2));
    cvn_draw_image_fit(pic, 120, 78);
    // The cursor goes to the bottom of the 78 pixel box, not of the picture, so the controls below
    // keep their place whatever the picture's size.
    ImGui::SetCursorPos(ImVec2(at.x, at.y + 78));
    ImGui::Dummy(ImVec2(0, 6));

    if (s->pad_types_enabled && s->pad_types_editable) {
      cvn_pad_type_buttons(s, st, player, cw);
      ImGui::Dummy(ImVec2(0, 6));
    }

    ImGui::SetNextItemWidth(cw);
    if (ImGui::BeginCombo("##src", cvn_ui_text(cvn_player_device_label(s, player)))) {
      cvn_input_source_panel(s, st, player);
      ImGui::EndCombo();
    }
    ImGui::Dummy(ImVec2(0, 4));

    float half = (cw - st->gap) / 2;
    if (ImGui::Button(cvn_ui_text("Configure"), ImVec2(half, 32))) cvn_open_controller_config(s, player);
    ImGui::SameLine(0, st->gap);
    bool has_source = s->settings.input_source[player] != 0;
    const char *status = cvn_ui_text(has_source ? "connected" : "not assigned");
    // The width is a 10 pixel dot, an 8 pixel gap and the text; the offsets of 5 for the circle's
    // centre and 18 for the text below follow from it.
    float sw = 10 + 8 + ImGui::CalcTextSize(status).x;
    ImVec2 row = ImGui::GetCursorScreenPos();
    float x = row.x + std::max(0.0f, (half - sw) / 2);
    float cy = row.y + 16;
    // Shapes on the draw list do not move the layout cursor, so the status text is placed by hand
    // next to the dot.
    ImDrawList *dl = ImGui::GetWindowDrawList();
    if (has_source)
      dl->AddCircleFilled(ImVec2(x + 5, cy), 5, ImGui::ColorConvertFloat4ToU32(st->ok));
    else
      dl->AddCircle(ImVec2(x + 5, cy), 5, ImGui::ColorConvertFloat4ToU32(st->text_dim), 0, 1.5f);
    ImGui::SetCursorScreenPos(ImVec2(x + 18, cy - ImGui::GetFontSize() / 2));
    coloured(has_source ? st->ok : st->text_dim, status);
    // Only the y matters here, moving below the 32 pixel row, since the next call sets x back to
    // the left padding.
    ImGui::SetCursorScreenPos(ImVec2(row.x - (cw - half) + half, row.y + 32));
    ImGui::SetCursorPosX(ImGui::GetStyle().WindowPadding.x);
    // An item has to follow a moved cursor for the child's content size to take in the new
    // position.
    ImGui::Dummy(ImVec2(0, 0));

    if (player < cvn_port_count(s)) {
      ImGui::Dummy(ImVec2(0, 6));
      cvn_pak_kind_combo(s, player, cw);
    }
  }
  ImGui::EndChild();
}

void cvn_players_page(CvnState *s, const CvnStyle *st) {
  if (s->pak_page) return;
  int n = std::clamp(cvn_player_count(s), 1, 8);
  // The player count can shrink between frames, so an index now out of range falls back to the
  // first player.
  if (g_selected_tab < 0 || g_selected_tab >= n) g_selected_tab = 0;
  if (n > 1) {
    cvn_player_tabs(s, st, n);
    ImGui::Dummy(ImVec2(0, st->gap));
  }
  int p = g_selected_tab;
  float w = ImGui::GetContentRegionAvail().x;
  bool port = p < cvn_port_count(s);
  // Side by side needs at least 300 pixels for each half: with a spacing of 12, a width of 612
  // gives two of 300. It depends on the port and not on the accessory kind, so the card keeps its
  // width when the kind changes.
  bool half = port && w >= st->spacing + 600;
  float card = half ? (w - st->spacing) / 2 : w;
  // The wrapping child makes the whole card one item, which lets SameLine put the accessory panel
  // beside it.
  if (ImGui::BeginChild("pc", ImVec2(card, 0), ImGuiChildFlags_AutoResizeY, ImGuiWindowFlags_NoBackground))
    cvn_player_tab(s, st, p, ImGui::GetContentRegionAvail().x);
  ImGui::EndChild();
  if (port && cvn_pak_kind_has_panel(cvn_pak_kind(s, p))) {
    if (half)
      ImGui::SameLine(0, st->spacing);
    else
      ImGui::Dummy(ImVec2(0, st->spacing));
    cvn_pak_slots_panel(s, st, p, card);
  }
}

void cvn_pak_slots_panel(CvnState *s, const CvnStyle *st, int port, float width) {
  char outer[16], inner[16];
  snprintf(outer, sizeof outer, "pk%d", port);
  snprintf(inner, sizeof inner, "pak%d", port);
  int kind = cvn_pak_kind(s, port);
  if (ImGui::BeginChild(outer, ImVec2(width, 0), ImGuiChildFlags_AutoResizeY, ImGuiWindowFlags_NoBackground)) {
    if (ImGui::BeginChild(inner, ImVec2(0, 0), ImGuiChildFlags_Borders | ImGuiChildFlags_AutoResizeY)) {
      ImGui::PushID(port);
      cvn_player_header(port, cvn_pak_kinds[kind].name);
      // A kind without a panel function still gets its header.
      if (cvn_pak_kinds[kind].panel) cvn_pak_kinds[kind].panel(s, st, port);
      ImGui::PopID();
    }
    ImGui::EndChild();
  }
  ImGui::EndChild();
}

void cvn_tpak_panel(CvnState *s, const CvnStyle *st, int port) {
  if (port < 0 || port > 3) return;
  static const char *const k_carts[] = {"*.gb", "*.gbc"};
  static const char *const k_saves[] = {"*.srm"};
  const char *cart = s->settings.cart_path[port];
  bool inserted = cart[0] != 0;
  bool valid = s->pak_info_valid[port] != 0;
  const CvnPakInfo &info = s->pak_info_records[port];
  // At 500 pixels available, a is 420, bw is 320 after the 88 pixel picture and its 12 pixel gap,
  // and t is 288 after the status icon's 32.
  float a = std::min(ImGui::GetContentRegionAvail().x, 420.0f);
  float bw = std::max(80.0f, a - 100);
  float t = bw - 32;
  ImVec2 top = ImGui::GetCursorPos();

  cvn_draw_image_fit(&cvn_driver.tpak_picture, 88, 112);
  float col = top.x + 88 + 12;
  int icon = 0;
  // The record's icon is used only for an inserted cartridge with valid information and a value
  // from 1 to 4, which also bounds the array index; otherwise icon 0 is drawn.
  if (inserted && valid && info.icon >= 1 && info.icon <= 4) icon = info.icon;
  ImGui::SetCursorPos(ImVec2(col, top.y));
  cvn_draw_image_fit(&cvn_driver.status_icons[icon], 28, 28);

  // The buffer is one longer than the record's field, which leaves room for a terminator when the
  // title fills it.
  char title[sizeof info.title + 1];
  cvn_copy_field(title, sizeof title, info.title, sizeof info.title);
  // A cartridge without valid information or with an empty title is shown by its file name.
  const char *first = !inserted ? "Empty" : (valid && title[0] ? title : cvn_file_name_of(cart));
  ImGui::SetCursorPos(ImVec2(col + 32, top.y + 2));
  elided(inserted ? st->text : st->text_dim, cvn_ui_text(first), t);
  ImGui::SetCursorPos(ImVec2(col + 32, top.y + 2 + ImGui::GetFontSize() + 4));
  char second[160];
  if (!inserted)
    snprintf(second, sizeof second, "%s", cvn_ui_text("No cartridge"));
  else if (valid && info.save_text[0]) {
    char text[sizeof info.save_text + 1], id[sizeof info.save_id + 1];
    cvn_copy_field(text, sizeof text, info.save_text, sizeof info.save_text);
    cvn_copy_field(id, sizeof id, info.save_id, sizeof info.save_id);
    if (id[0])
      snprintf(second, sizeof second, "%s  \xC2\xB7  ID %s", text, id);
    else
      snprintf(second, sizeof second, "%s", text);
  }
  else
    snprintf(second, sizeof second, "%s", cvn_ui_text("No save data"));
  elided(st->text_dim, second, t);

  ImGui::SetCursorPos(ImVec2(col, top.y + 48));
  if (ImGui::Button(cvn_ui_text(inserted ? "Change cartridge..." : "Insert cartridge..."), ImVec2(bw, 28)))
    cvn_browse_open_file(s, "Select Game Boy cartridge", k_carts, 2, "Game Boy cartridge (.gb .gbc)",
                         cvn_on_pick_gb_cartridge, port);
  if (inserted) {
    // Later rows are placed at fixed distances from top, so these offsets must grow if a row above
    // gets taller; 122 below also clears the 112 pixel picture.
    ImGui::SetCursorPos(ImVec2(col, top.y + 80));
    if (ImGui::Button(cvn_ui_text("Remove"), ImVec2(bw, 26))) {
      // The kind is looked up after the cartridge is cleared. The inserted flag was read at the
      // start, so the battery save rows are still drawn for the rest of this frame.
      cvn_clear_cart(s, port);
      if (cvn_pak_kind(s, port) == 0) cvn_toggle_cart(s, port);
    }
  }
  ImGui::SetCursorPos(ImVec2(top.x, top.y + 122));
  if (!inserted) {
    // The empty item makes the moved cursor count towards the panel's height before returning.
    ImGui::Dummy(ImVec2(0, 0));
    return;
  }
  coloured(st->text_dim, cvn_ui_text("Battery save"));
  const char *save = s->settings.cart_save_path[port];
  elided(st->text, save[0] ? cvn_file_name_of(save) : cvn_ui_text("Default (runtime chooses)"), a);
  float half = (a - st->gap) / 2;
  if (ImGui::Button(cvn_ui_text("Browse save..."), ImVec2(half, 26)))
    cvn_browse_open_file(s, "Select battery save", k_saves, 1, "Game Boy battery save (.srm)",
                         cvn_on_pick_gb_battery_save, port);
  ImGui::SameLine(0, st->gap);
  if (ImGui::Button(cvn_ui_text("Use default"), ImVec2(half, 26))) cvn_set_cart_save_path(s, port, "");
}
