// The launcher window's drawing: set-up (fonts, poster, theme) and the
// frame around the pages (banner, title, tabs, footer). The widgets the
// pages and the frame draw with are in launcher_window_widgets.cpp.
#include <GL/gl.h>
#include <SDL3/SDL.h>
#include <imgui.h>

#include <cfloat>

#include "host/platform/platform.h"
#include "host/program/launcher/launcher_art.h"
#include "host/program/launcher/launcher_window.h"
#include "host/program/launcher/launcher_window_ui.h"
#include "host/settings/keymap.h"

namespace {

// Prepares what the launcher draws with and draws the frame around its pages. The set-up functions
// fill the Window's fonts and poster and ImGui's style, and the drawing functions read them, so
// the fonts must be loaded before the first frame. Each frame is one ImGui window as large as the
// SDL window, with the banner on the left and a column of title, tabs, page and footer on the
// right. The tab buttons change the page number in the shared state, which picks the page function
// called in the same frame.
const char *first_existing(const char *const *paths, int count) {
  for (int i = 0; i < count; i++)
    if (platform_file_readable(paths[i])) return paths[i];
  return nullptr;
}

}  // namespace

// Leaves both font pointers usable: the regular face falls back to ImGui's built-in font, and the
// bold face to the regular one. draw_banner dereferences both without a test, so neither may stay
// null.
void load_fonts(Window &w) {
  ImGuiIO &io = ImGui::GetIO();
  static const char *const kBold[] = {"assets/fonts/LatoLatin-Bold.ttf",
                                      "calvorn/assets/common/fonts/LatoLatin-Bold.ttf",
                                      "../assets/fonts/LatoLatin-Bold.ttf"};
  static const char *const kRegular[] = {"assets/fonts/LatoLatin-Regular.ttf",
                                         "calvorn/assets/common/fonts/LatoLatin-Regular.ttf",
                                         "../assets/fonts/LatoLatin-Regular.ttf"};
  // The paths are relative to the working directory and the first readable one wins. The 3 is the
  // length of each array and must grow with it.
  const char *regular = first_existing(kRegular, 3), *bold = first_existing(kBold, 3);
  w.fonts.regular = regular ? io.Fonts->AddFontFromFileTTF(regular, 19 * w.s) : nullptr;
  if (!w.fonts.regular) w.fonts.regular = io.Fonts->AddFontDefault();
  w.fonts.bold = bold ? io.Fonts->AddFontFromFileTTF(bold, 40 * w.s) : nullptr;
  // Sharing the regular font loses only the weight of headings, because each use passes its own
  // size.
  if (!w.fonts.bold) w.fonts.bold = w.fonts.regular;
}

// Takes the first candidate that decodes, and needs a current GL context. With no usable image the
// poster has no texture from here, and draw_banner paints a gradient instead.
void load_poster(Window &w, const LauncherGame *game) {
  static const char *const kPosters[] = {
      "assets/img/poster.png",          "assets/img/poster.bmp",          "assets/img/poster_raw.jpg",
      "assets/img/boxart.png",          "assets/img/boxart.tga",          "assets/img/boxart.bmp",
      "../assets/img/poster.png",       "../assets/img/poster.bmp",       "../assets/img/poster_raw.jpg",
      "../../assets/img/poster.png",    "../../assets/img/poster.bmp",    "../../assets/img/poster_raw.jpg",
      "../../launcher_assets/img/boxart.png", "../../launcher_assets/img/boxart.tga"};
  // The list above holds 14 paths and the game's own adds one, so 15 of the 16 slots can be used.
  // Enlarge this array before adding more than one path.
  const char *paths[16];
  int n = 0;
  for (const char *p : kPosters) paths[n++] = p;
  // Appended last, so the game's own art is tried only when none of the fixed paths gives an
  // image.
  if (game && game->art_path && game->art_path[0]) paths[n++] = game->art_path;
  for (int i = 0; i < n; i++) {
    if (!platform_file_readable(paths[i])) continue;
    w.poster = launcher_art_texture_load(paths[i]);
    if (w.poster.texture) return;
    // A bitmap stb_image cannot read may still be one SDL reads, within the
    // same size limits, checked on the header before a pixel is decoded.
    SDL_Surface *rgba = launcher_art_bmp_decode(paths[i]);
    if (!rgba) continue;
    GLuint tex = 0;
    glGenTextures(1, &tex);
    glBindTexture(GL_TEXTURE_2D, tex);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    // GL counts the row length in pixels while SDL's pitch is in bytes, hence the division by the
    // 4 bytes of an RGBA pixel. A pitch of 1024 gives 256 pixels, which skips any padding at the
    // end of a row.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, rgba->pitch / 4);
    // Only mipmap level 0 is uploaded. GL's default minifying filter expects the smaller levels
    // too and would leave the texture incomplete.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, rgba->w, rgba->h, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba->pixels);
    // The row length belongs to the context, not to the texture. Left set, it would skew a later
    // upload that does not set its own.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glBindTexture(GL_TEXTURE_2D, 0);
    // The texture now belongs to w.poster. GL has copied the pixels, so the surface can be freed
    // straight after.
    w.poster = {tex, rgba->w, rgba->h};
    SDL_DestroySurface(rgba);
    return;
  }
}

// Every size is assigned from s rather than multiplied into the old value, so calling this again
// with another scale does not compound. The stock dark colours come first because they would
// overwrite the ones set below.
void apply_theme(float s) {
  ImGuiStyle &style = ImGui::GetStyle();
  ImGui::StyleColorsDark();
  style.WindowRounding = 0;
  style.FrameRounding = 6 * s;
  style.ChildRounding = 12 * s;
  style.GrabRounding = 6 * s;
  style.FramePadding = ImVec2(12 * s, 8 * s);
  style.ItemSpacing = ImVec2(10 * s, 10 * s);
  ImVec4 *c = style.Colors;
  c[ImGuiCol_WindowBg] = kBackground;
  c[ImGuiCol_ChildBg] = ImVec4(0.07f, 0.10f, 0.17f, 1.0f);
  c[ImGuiCol_FrameBg] = ImVec4(0.10f, 0.14f, 0.23f, 1.0f);
  c[ImGuiCol_FrameBgHovered] = ImVec4(0.14f, 0.19f, 0.30f, 1.0f);
  c[ImGuiCol_Button] = ImVec4(0.12f, 0.17f, 0.28f, 1.0f);
  c[ImGuiCol_ButtonHovered] = ImVec4(0.18f, 0.24f, 0.38f, 1.0f);
  c[ImGuiCol_ButtonActive] = kAccent;
  c[ImGuiCol_SliderGrab] = kAccent;
  c[ImGuiCol_SliderGrabActive] = kAccent;
  c[ImGuiCol_Separator] = ImVec4(0.2f, 0.26f, 0.4f, 1.0f);
  c[ImGuiCol_TableHeaderBg] = ImVec4(0.10f, 0.14f, 0.23f, 1.0f);
}

void draw_banner(Window &w, float width, float height) {
  float s = w.s;
  ImDrawList *dl = ImGui::GetWindowDrawList();
  // Draw lists work in screen coordinates, so the corners start from the window's position.
  ImVec2 a = ImGui::GetWindowPos(), b(a.x + width, a.y + height);
  if (w.poster.texture && w.poster.width > 0 && w.poster.height > 0) {
    // Cover the banner, cropping the long side evenly.
    float banner = width / height, image = (float)w.poster.width / (float)w.poster.height;
    ImVec2 uv0(0, 0), uv1(1, 1);
    // A wider image loses its sides: a 0.75 image in a 0.5 banner keeps 0.667 of its width, from u
    // 0.167 to 0.833. In the other branch a 0.4 image keeps 0.8 of its height, from v 0.1 to 0.9.
    if (image > banner) {
      float keep = banner / image;
      uv0.x = (1 - keep) / 2, uv1.x = 1 - uv0.x;
    } else {
      float keep = image / banner;
      uv0.y = (1 - keep) / 2, uv1.y = 1 - uv0.y;
    }
    dl->AddImage(ImTextureRef((ImTextureID)(intptr_t)w.poster.texture), a, b, uv0, uv1);
  } else {
    dl->AddRectFilledMultiColor(a, b, IM_COL32(40, 22, 70, 255), IM_COL32(12, 40, 80, 255), IM_COL32(10, 18, 34, 255),
                                IM_COL32(70, 30, 10, 255));
  }
  // The band's lines wrap to the banner and grow the band upwards; nothing
  // is drawn past the banner, where the right column and its footer are.
  static const char kCaption[] = "PC Native Recompilation";
  float x = a.x + 20 * s, wrap = width - 40 * s;
  // The three heights are measured with the font, size and wrap width used to draw the lines
  // below. Change both places together, or the lines overlap or leave the band.
  float h_title = w.fonts.bold->CalcTextSizeA(28 * s, FLT_MAX, wrap, w.title).y;
  float h_sub = w.fonts.regular->CalcTextSizeA(22 * s, FLT_MAX, wrap, w.row->subtitle).y;
  float h_cap = w.fonts.regular->CalcTextSizeA(19 * s, FLT_MAX, wrap, kCaption).y;
  float band_h = 18 * s + h_title + 12 * s + h_sub + 12 * s + h_cap + 24 * s;
  // At scale 1 three single lines need 69 for text and 66 for spacing, 135 in all, so the band is
  // raised to 165. A title of three lines needs 191 and grows it.
  if (band_h < 165 * s) band_h = 165 * s;
  ImVec2 band(a.x, b.y - band_h);
  dl->PushClipRect(a, b, true);
  dl->AddRectFilled(band, b, IM_COL32(6, 10, 20, 220));
  float y = band.y + 18 * s;
  dl->AddText(w.fonts.bold, 28 * s, ImVec2(x, y), IM_COL32(255, 255, 255, 255), w.title, nullptr, wrap);
  y += h_title + 12 * s;
  dl->AddText(w.fonts.regular, 22 * s, ImVec2(x, y), ImGui::GetColorU32(kAccent), w.row->subtitle, nullptr, wrap);
  y += h_sub + 12 * s;
  dl->AddText(w.fonts.regular, 19 * s, ImVec2(x, y), IM_COL32(190, 200, 220, 255), kCaption, nullptr, wrap);
  dl->PopClipRect();
}

// Builds one whole frame of the window, between ImGui's NewFrame and Render.
void draw_frame(Window &w) {
  float s = w.s;
  int ww = 0, wh = 0;
  SDL_GetWindowSize(w.window, &ww, &wh);
  // Position and size are set on each frame, so the ImGui window follows a resize of the SDL one.
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(ImVec2((float)ww, (float)wh));
  ImGui::Begin("##launcher", nullptr,
               ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                   ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoSavedSettings);
  // About a third of the width, within limits. At scale 1 a 1280 window gives 409.6, a 1000 one is
  // raised from 320 to 380, and a 2560 one is lowered from 819 to 640.
  float banner = 0.32f * ww;
  if (banner < 380 * s) banner = 380 * s;
  if (banner > 640 * s) banner = 640 * s;
  draw_banner(w, banner, (float)wh);
  ImDrawList *dl = ImGui::GetWindowDrawList();
  ImVec2 corner(ImGui::GetWindowPos().x + ww, ImGui::GetWindowPos().y);
  dl->AddTriangleFilled(corner, ImVec2(corner.x - 60 * s, corner.y), ImVec2(corner.x, corner.y + 60 * s),
                        ImGui::GetColorU32(kAccent));
  dl->AddTriangleFilled(ImVec2(corner.x - 70 * s, corner.y), ImVec2(corner.x - 90 * s, corner.y),
                        ImVec2(corner.x - 70 * s, corner.y + 20 * s), ImGui::GetColorU32(kAccent));
  ImGui::SetCursorPos(ImVec2(banner + 40 * s, 30 * s));
  ImGui::BeginGroup();
  // Takes off the banner and a margin of 40 units on each side of the column.
  float right = ww - banner - 80 * s;
  ImGui::BeginChild("##right", ImVec2(right, wh - 60 * s), ImGuiChildFlags_None, ImGuiWindowFlags_NoBackground);
  ImGui::PushFont(w.fonts.bold, 40 * s);
  ImGui::TextUnformatted(w.title);
  ImGui::PopFont();
  // Read once, before the page runs, so the notice and the main button's label agree within a
  // frame. A path changed on the page shows in both on the next one.
  bool valid = rom_playable(w);
  // Wrapped to the column: at the smallest window the notice is wider than it.
  ImGui::TextWrapped("%s", valid ? "Listo para jugar. Pulsa el botón Jugar o la tecla Intro (Enter)."
                                 : "Aviso: Selecciona tu archivo ROM (.sfc/.smc) pulsando Examinar o SELECCIONAR ROM.");
  static const char *const kTabs[4] = {"Play", "Picture", "Controls", "Audio"};
  for (int t = 0; t < 4; t++) {
    if (t) ImGui::SameLine();
    ImGui::PushStyleColor(ImGuiCol_Text, w.st.page == t ? kAccent : ImVec4(0.85f, 0.88f, 0.95f, 1));
    ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(0, 0, 0, 0));
    if (ImGui::Button(kTabs[t])) w.st.page = t;
    if (w.st.page == t) {
      ImVec2 lo = ImGui::GetItemRectMin(), hi = ImGui::GetItemRectMax();
      ImGui::GetWindowDrawList()->AddLine(ImVec2(lo.x, hi.y), hi, ImGui::GetColorU32(kAccent), 3 * s);
    }
    ImGui::PopStyleColor(2);
  }
  ImGui::Separator();
  float footer = 110 * s;
  // The page gets what is left above the footer: with 500 remaining at scale 1 it takes 390. A
  // longer page scrolls inside this child, and the note and buttons stay in view.
  ImGui::BeginChild("##page", ImVec2(0, ImGui::GetContentRegionAvail().y - footer), ImGuiChildFlags_None,
                    ImGuiWindowFlags_NoBackground);
  switch (w.st.page) {
    case 0: page_play(w); break;
    case 1: page_picture(w); break;
    case 2: page_controls(w); break;
    default: page_audio(w); break;
  }
  ImGui::EndChild();
  {
    char keys[160];
    keymap_keys_for_command(kCmdFullscreen, keys, sizeof keys);
    note("Los ajustes elegidos se guardan al cerrar esta ventana (Jugar, Salir o Escape). Aquí, Alt+Intro o F11 "
         "alternan ventana; en el juego, %s.",
         keys[0] ? keys : "sin tecla para pantalla completa");
  }
  ImGui::PushStyleColor(ImGuiCol_Button, kAccent);
  ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(0, 0, 0, 1));
  ImGui::PushFont(w.fonts.bold, 28 * s);
  bool main_button = ImGui::Button(valid ? "  JUGAR (Play)  " : "  SELECCIONAR ROM  ");
  ImGui::PopFont();
  // Popped before the quit button, which keeps the theme's own colours.
  ImGui::PopStyleColor(2);
  ImGui::SameLine();
  bool quit = ImGui::Button("Salir");
  ImGui::EndChild();
  ImGui::EndGroup();
  // Asked before End, while the frame's items are still the current ones. The last test lets a
  // widget request the hand through ImGui's cursor.
  bool hand = ImGui::IsAnyItemHovered() || ImGui::IsAnyItemActive() || ImGui::GetMouseCursor() == ImGuiMouseCursor_Hand;
  ImGui::End();
  SDL_SetCursor(hand ? w.pointer : w.arrow);
  // The clicks are acted on only after End, so play_or_pick runs with no ImGui window left open.
  if (main_button) play_or_pick(w);
  if (quit) w.action = kLauncherQuit;
}

