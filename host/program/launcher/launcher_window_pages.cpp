// The launcher window's pages: Play, Picture, Controls and Audio.
#include <SDL3/SDL.h>
#include <imgui.h>

#include <cstdio>
#include <cstring>

#include "host/platform/host_settings.h"
#include "host/platform/host_util.h"
#include "host/program/launcher/launcher_window.h"
#include "host/program/launcher/launcher_window_ui.h"
#include "host/settings/keybinds.h"
#include "host/settings/keymap.h"

// Draws the four pages and lets the player edit the launcher's state through them. Each page is
// rebuilt on every frame from the shared Window: widgets show the values in w.st, and a click or
// edit changes them there at once. Nothing is saved here; launcher_window_finish later compares
// the state with what the run opened with and writes the differences. Changing a single picture or
// sound item by hand selects card 3, the custom one. The functions expect an open ImGui window,
// which draw_frame provides.
void page_play(Window &w) {
  ImGui::TextUnformatted("Archivo ROM de Super Nintendo:");
  ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x - 160 * w.s);
  // The request lasts one frame; left set, it would pull the keyboard back to the field on every
  // frame. The focus call applies to the next widget, so it must stay ahead of the input.
  if (w.focus_path) {
    ImGui::SetKeyboardFocusHere();
    w.focus_path = false;
  }
  // Return in the field plays what it holds once the keys typed before it
  // are in: the window's own Return would act on the path as it was.
  bool entered = ImGui::InputText("##rom", w.st.rom_path, sizeof w.st.rom_path, ImGuiInputTextFlags_EnterReturnsTrue);
  // IsItemActive speaks of the last widget drawn, so no other widget may come between the field
  // and this line.
  w.path_active = ImGui::IsItemActive();
  if (entered) w.path_entered = true;
  ImGui::SameLine();
  if (ImGui::Button("Examinar...")) pick_rom(w, false);
  // Asked after the field and the picker button, so it is made with the path as this frame leaves
  // it. The branches below separate verdict 0, a path with no readable file, and a file that is
  // there but was not accepted.
  const RomCheck &check = rom_check(w);
  if (check.verdict == 0) {
    ImGui::TextColored(ImVec4(0.5f, 0.9f, 0.5f, 1), "ROM detectada y verificada: %s [OK]", w.st.rom_path);
  } else if (!launcher_rom_valid(w.st.rom_path)) {
    // Only the catalogue's file names are looked for beside the game: the
    // first of them is the one to copy the ROM as.
    if (!w.st.notice[0]) {
      // The first candidate of the game's catalogue row, such as "Hollowmere (ESP).sfc". Without a
      // row or candidates it is "rom.sfc".
      const char *name = w.row && w.row->rom_candidate_count ? w.row->rom_candidates[0] : "rom.sfc";
      ImGui::PushStyleColor(ImGuiCol_Text, kAccent);
      // No readable file is known here already, so the first byte decides: a path that leads
      // nowhere is quoted back, and an empty field gets the shorter advice.
      if (w.st.rom_path[0] && !launcher_rom_valid(w.st.rom_path))
        ImGui::TextWrapped("Aviso: no se encuentra %s. Copia tu ROM en la carpeta del juego con el nombre \"%s\" "
                           "o pulsa Examinar.", w.st.rom_path, name);
      else
        ImGui::TextWrapped("Aviso: Copia tu ROM en la carpeta del juego con el nombre \"%s\" o pulsa Examinar.",
                           name);
      ImGui::PopStyleColor();
    }
  } else {
    ImGui::PushStyleColor(ImGuiCol_Text, kAccent);
    // Verdicts 1 and 2 are worded as an unverified ROM, and higher ones as a file that cannot be
    // used.
    ImGui::TextWrapped("%s: %s", check.verdict <= 2 ? "ROM no verificada" : "No es una ROM utilizable",
                       check.message);
    ImGui::PopStyleColor();
    // What to do next, with the dump to pick where the message does not
    // name it already.
    char wanted[256];
    // The text stays empty when no expected ROM is known, and the advice then names none.
    launcher_wanted_rom(wanted, sizeof wanted);
    if (wanted[0] && !strstr(check.message, wanted))
      note("Pulsa Examinar y elige otro archivo: el juego necesita %s.", wanted);
    else
      note("Pulsa Examinar y elige otro archivo.");
  }
  // Where no file dialog could open, the player reads it here, not only on
  // stderr; once the path names a ROM that plays, the line goes.
  if (w.st.notice[0] && !rom_playable(w)) {
    ImGui::PushStyleColor(ImGuiCol_Text, kAccent);
    ImGui::TextWrapped("%s", w.st.notice);
    ImGui::PopStyleColor();
  }
  // Separate from the ROM's state: this notice comes from reading the configuration, and choosing
  // a ROM does not remove it.
  if (w.st.config_notice[0]) {
    ImGui::PushStyleColor(ImGuiCol_Text, kAccent);
    ImGui::TextWrapped("%s", w.st.config_notice);
    ImGui::PopStyleColor();
  }
  ImGui::Spacing();
  ImGui::TextUnformatted("Aspecto (Presets recomendados):");
  float gap = ImGui::GetStyle().ItemSpacing.x;
  // Four cards share the row with three gaps between them. A width of 790 with gaps of 10 gives
  // 190 each.
  float width = (ImGui::GetContentRegionAvail().x - 3 * gap) / 4;
  char sizes[3][64];
  for (int c = 0; c < 3; c++) {
    int cw = 0, ch = 0;
    // launcher_apply_card takes its sizes from the same function, so the wide cards advertise the
    // size they set. The fourth card has no size of its own and gets fixed text below.
    launcher_card_window(c, &cw, &ch);
    if (w.st.fullscreen) snprintf(sizes[c], sizeof sizes[c], "Pantalla completa; en ventana, %dx%d", cw, ch);
    else snprintf(sizes[c], sizeof sizes[c], "Ventana %dx%d", cw, ch);
  }
  card(w, 0, "Recomendado", "Moderna 16:9", sizes[0], "Panorámico 16:9, filtro suave", width);
  ImGui::SameLine();
  card(w, 1, nullptr, "Steam Deck", sizes[1], "Panorámico 16:10, filtro suave", width);
  ImGui::SameLine();
  card(w, 2, nullptr, "Original 1994", sizes[2], "4:3, píxel nítido", width);
  ImGui::SameLine();
  card(w, 3, nullptr, "Personalizado", "Ajustable", "En la pestaña Picture", width);
  ImGui::Spacing();
  ImGui::TextUnformatted("Mejoras del Motor:");
  ImGui::TextUnformatted("Modo Panorámico:");
  ImGui::SameLine();
  // The numbers are display_mode values, not positions in the row: 0 is 4:3, 1 is 16:9 and 2 is
  // 16:10.
  if (choice("16:9 (PC/TV)", w.st.display_mode == 1)) set_mode(w, 1);
  // flow is given the label of the choice that follows it, so change both strings together.
  flow("16:10 (Deck)", 0);
  if (choice("16:10 (Deck)", w.st.display_mode == 2)) set_mode(w, 2);
  flow("4:3 Original", 0);
  if (choice("4:3 Original", w.st.display_mode == 0)) set_mode(w, 0);
  {
    // The window each button opens, as it sets it.
    int w9 = 0, h9 = 0, w10 = 0, h10 = 0;
    launcher_mode_window(1, &w9, &h9);
    launcher_mode_window(2, &w10, &h10);
    note("%s16:9 abre la ventana en %dx%d y 16:10 en %dx%d; la imagen 4:3 del juego se ve a toda la altura, sin "
         "deformarla, entre columnas negras: el juego no dibuja más campo de visión.",
         w.st.fullscreen ? "A pantalla completa ocupa la pantalla; en ventana, " : "", w9, h9, w10, h10);
  }
  ImGui::TextUnformatted("Tasa de Refresco (Hz):");
  refresh_buttons(w);
  note("El juego corre a unos 60 cuadros por segundo, como la consola, en tu pantalla de %d Hz; esta elección "
       "no se guarda ni lo cambia.",
       w.refresh_hz);
}

namespace {

// Edits one on/off item of the state through a pointer. Any value other than 0 shows as On, but a
// click stores exactly 0 or 1.
void on_off_row(Window &w, const char *label, int *value) {
  ImGui::TextUnformatted(label);
  ImGui::SameLine(360 * w.s);
  // Each row has buttons named Off and On, and ImGui tells widgets apart by their labels. The
  // row's label makes their IDs distinct, so it must be unique on the page.
  ImGui::PushID(label);
  // The comma keeps both assignments under the if; a semicolon in its place would select the
  // custom card on every frame.
  if (choice("Off", *value == 0)) *value = 0, w.st.card = 3;
  ImGui::SameLine();
  if (choice("On", *value != 0)) *value = 1, w.st.card = 3;
  ImGui::PopID();
}

}  // namespace

void page_picture(Window &w) {
  float s = w.s;
  ImGui::PushFont(w.fonts.bold, 28 * s);
  ImGui::TextUnformatted("Ajustes de Pantalla (Display & Motion)");
  ImGui::PopFont();
  ImGui::TextColored(kAccent, "Display");
  on_off_row(w, "Fullscreen (Pantalla completa):", &w.st.fullscreen);
  on_off_row(w, "VSync (Sincronización vertical):", &w.st.vsync);
  ImGui::TextUnformatted("Modo de Pantalla / Aspecto:");
  ImGui::SameLine(360 * s);
  static const char *const kModes[4] = {"4:3 Clásico", "16:9 Panorámico", "16:10 Steam Deck", "Estirado Completo"};
  // The index is the stored display_mode, so the order of the names must match the aspect table in
  // launcher_write_config. There, mode 3 also turns on IgnoreAspectRatio.
  for (int m = 0; m < 4; m++) {
    if (m) flow(kModes[m], 360 * s);
    if (choice(kModes[m], w.st.display_mode == m)) set_mode(w, m);
  }
  ImGui::TextUnformatted("Filtro Gráfico:");
  ImGui::SameLine(360 * s);
  static const char *const kFilters[3] = {"Sharp (Nítido)", "Smooth (Suave)", "CRT Scanlines"};
  // The index is the stored filter value. launcher_write_config turns 1 into linear filtering and
  // 2 into the CRT shader, so the names cannot be reordered alone.
  for (int f = 0; f < 3; f++) {
    if (f) flow(kFilters[f], 360 * s);
    if (choice(kFilters[f], w.st.filter == f)) w.st.filter = f, w.st.card = 3;
  }
  on_off_row(w, "Integer scaling (Escalado entero):", &w.st.integer_scaling);
  ImGui::TextUnformatted("Colours (Paleta de color):");
  ImGui::SameLine(360 * s);
  if (choice("Raw (Original)", w.st.colours == 0)) w.st.colours = 0, w.st.card = 3;
  flow("As on a TV (Cálido)", 360 * s);
  if (choice("As on a TV (Cálido)", w.st.colours == 1)) w.st.colours = 1, w.st.card = 3;
  note("El escalado entero y la paleta solo cambian esta ventana; el juego no los guarda.");
  ImGui::TextUnformatted("Window size (Tamaño de ventana):");
  ImGui::SameLine(360 * s);
  // Each scale says the window it opens; a preset's own size shows as such.
  char scales[5][48];
  for (int i = 0; i < 5; i++)
    snprintf(scales[i], sizeof scales[i], "%dx: ventana %dx%d", i + 1, host_window_base_width() * (i + 1),
             host_window_base_height() * (i + 1));
  char current[48];
  // The configuration may hold a scale above 5, and this value indexes the five labels. A stored 8
  // is shown as 5 but stays 8 in the state until the player picks another.
  int shown = w.st.window_scale < 1 ? 1 : w.st.window_scale > 5 ? 5 : w.st.window_scale;
  // An explicit window size takes precedence over the scale, and the closed box shows it.
  if (w.st.window_width > 0 && w.st.window_height > 0)
    snprintf(current, sizeof current, "Ventana %dx%d", w.st.window_width, w.st.window_height);
  else
    snprintf(current, sizeof current, "%s", scales[shown - 1]);
  ImGui::SetNextItemWidth(260 * s);
  if (ImGui::BeginCombo("##scale", current)) {
    // No entry is marked while an explicit size is set, since the scale does not decide the window
    // then.
    for (int i = 0; i < 5; i++)
      if (ImGui::Selectable(scales[i], shown == i + 1 && !w.st.window_width)) {
        w.st.window_scale = i + 1, w.st.card = 3;
        // Clears the explicit size so that the chosen scale counts; launcher_write_config then
        // writes WindowSize as Auto.
        w.st.window_width = w.st.window_height = 0;
      }
    // EndCombo belongs only to a combo that opened, so it stays inside the if.
    ImGui::EndCombo();
  }
  ImGui::TextColored(kAccent, "Motion");
  ImGui::TextUnformatted("Refresh Rate / High Frame Rate:");
  refresh_buttons(w);
  note("El juego corre a unos 60 cuadros por segundo, como la consola, en tu pantalla de %d Hz; esta elección "
       "no se guarda ni lo cambia.",
       w.refresh_hz);
}

namespace {

// Adds one row to the table the caller has open. A null or empty key or pad text becomes "-", and
// the "%s" format prints a percent sign in a text as it is.
void controls_row(const char *what, const char *keys, const char *pad) {
  ImGui::TableNextRow();
  ImGui::TableSetColumnIndex(0);
  ImGui::TextWrapped("%s", what);
  ImGui::TableSetColumnIndex(1);
  ImGui::TextWrapped("%s", keys && keys[0] ? keys : "-");
  ImGui::TableSetColumnIndex(2);
  ImGui::TextWrapped("%s", pad && pad[0] ? pad : "-");
}

}  // namespace

// The keys and buttons the game reads: keybinds.ini for the SNES buttons,
// [KeyMap] for the commands, the pad map and the pad gestures.
void page_controls(Window &w) {
  ImGui::PushFont(w.fonts.bold, 28 * w.s);
  ImGui::TextUnformatted("Mapeo de Mandos y Teclado");
  ImGui::PopFont();
  int count = 0;
  // Queried on each frame, so a pad plugged in or removed shows while the page is open. The list
  // can be null, and only the first pad is named.
  SDL_JoystickID *ids = SDL_GetGamepads(&count);
  const char *name = ids && count > 0 ? SDL_GetGamepadNameForID(ids[0]) : nullptr;
  if (ids && count > 0) ImGui::Text("Mando detectado: %s", name ? name : "?");
  else ImGui::TextWrapped("Teclado activo (Conecta cualquier mando Xbox, PlayStation o Switch por USB/Bluetooth).");
  // The list is the caller's to free. SDL_free accepts null, so the failed query needs no branch.
  SDL_free(ids);
  // Shares of the page's width, not of the texts' lengths: the commands'
  // long names would otherwise leave the keys and the pad a sliver each.
  if (ImGui::BeginTable("controls", 3, ImGuiTableFlags_RowBg | ImGuiTableFlags_Borders | ImGuiTableFlags_SizingStretchSame)) {
    ImGui::TableSetupColumn("Botón del SNES / Función", ImGuiTableColumnFlags_WidthStretch, 0.38f);
    ImGui::TableSetupColumn("Teclado", ImGuiTableColumnFlags_WidthStretch, 0.27f);
    ImGui::TableSetupColumn("Mando", ImGuiTableColumnFlags_WidthStretch, 0.35f);
    ImGui::TableHeadersRow();
    // Controls order (Up, Down, Left, Right, Select, Start, A, B, X, Y, L, R)
    // and the keybinds.ini row of each.
    static const char *const kButtons[12] = {"Arriba", "Abajo", "Izquierda", "Derecha", "Select", "Start",
                                             "A",      "B",     "X",         "Y",       "L",      "R"};
    // Translates the display order into keybinds.ini's order: "Arriba" is entry 0 here and row 8
    // there, while "A" is entry 6 here and row 0 there. Both arrays must keep the same order.
    static const int kKeybindsIndex[12] = {8, 9, 10, 11, 7, 6, 0, 1, 2, 3, 4, 5};
    for (int i = 0; i < 12; i++) {
      // Code 0 means no key is bound; the empty name then shows as "-".
      int code = g_keybinds.key[0][kKeybindsIndex[i]];
      const char *key = code ? SDL_GetScancodeName((SDL_Scancode)code) : "";
      // Relies on the twelve control commands being consecutive and in the order of kButtons. A
      // negative result means no pad button is mapped.
      int button = keymap_pad_button_for_command(0, kCmdControls + i);
      char pad[96];
      // The first four entries are the directions, which also name the left stick. They keep that
      // text even with no pad button mapped.
      snprintf(pad, sizeof pad, "%s%s", button >= 0 ? kPadButtonText[button] : "", i < 4 ? " / stick izquierdo" : "");
      char what[32];
      snprintf(what, sizeof what, "%s", kButtons[i]);
      controls_row(what, key, button >= 0 || i < 4 ? pad : "");
    }
    // The commands, from the key map itself: one it gains is listed too.
    static LauncherCommandRow commands[kLauncherCommandRows];
    // The label of each row points into a static buffer inside launcher_controls_commands that the
    // next call rewrites, so the rows are drawn at once and not kept.
    int count = launcher_controls_commands(commands, kLauncherCommandRows);
    for (int c = 0; c < count; c++) controls_row(commands[c].what, commands[c].keys, commands[c].pad);
    ImGui::PushStyleColor(ImGuiCol_Text, kAccent);
    controls_row("Salir del juego", "Cerrar la ventana (Alt+F4)", "");
    ImGui::PopStyleColor();
    ImGui::EndTable();
  }
  note("Las teclas de los botones están en keybinds.ini, junto al juego; las funciones, en [KeyMap] de config.ini, "
       "con el nombre entre paréntesis (una sin tecla se asigna allí).");
}

// Only the volume can be changed here; the sample rate is shown as start-up read it.
void page_audio(Window &w) {
  ImGui::PushFont(w.fonts.bold, 28 * w.s);
  ImGui::TextUnformatted("Ajustes de Sonido");
  ImGui::PopFont();
  ImGui::TextUnformatted("Volumen Maestro:");
  ImGui::SetNextItemWidth(400 * w.s);
  // Volume is not among the items launcher_initial_card compares, so a later run can open on a
  // preset card again even with a changed volume.
  if (ImGui::SliderInt("##volume", &w.st.volume, 0, 100, "%d%%")) w.st.card = 3;
  note("Salida de audio: %d Hz / 16-bit Estéreo (SNES S-DSP + SPC700 Nativo); la frecuencia se cambia con AudioFreq "
       "en [Sound] de config.ini.",
       w.st.audio_freq);
  note("Mezcla y síntesis de audio x64 en tiempo real con latencia mínima.");
}

