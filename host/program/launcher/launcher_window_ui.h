// The launcher window's own parts, shared by its files and by no one else:
// the window record one run keeps, the theme colours, the widgets
// (launcher_window_widgets.cpp), the pages (launcher_window_pages.cpp) and
// the frame drawn around them (launcher_window_draw.cpp). The frame calls the
// pages, and both draw with the widgets; the widgets call neither.
#pragma once
#include <SDL3/SDL.h>
#include <imgui.h>

#include <cstddef>

#include "host/program/launcher/launcher_art.h"
#include "host/program/launcher/launcher_window.h"
#include "host/settings/keymap.h"

inline const ImVec4 kAccent = ImVec4(1.0f, 115 / 255.0f, 0.0f, 1.0f);
inline const ImVec4 kBackground = ImVec4(0.047f, 0.071f, 0.122f, 1.0f);

// The CRT filter's shader preset.
inline constexpr char kCrtShader[] = "assets/shaders/crt-soft.glslp";

struct Fonts {
  ImFont *bold, *regular;
};

struct RomCheck {
  bool done;
  char path[kLauncherPathMax];
  long long size, mtime;
  int verdict;
  char message[1024];
};

struct Window {
  RomCheck check;
  SDL_Window *window;
  SDL_GLContext gl;
  SDL_Cursor *pointer, *arrow;
  ArtTexture poster;
  Fonts fonts;
  int display_w, display_h, refresh_hz;
  float s;
  int action;  // -1 while open
  LauncherWindowState st;
  const LauncherCatalogRow *row;
  const char *title;
  bool focus_path;
  bool path_active;  // the path field holds the keys
  bool path_entered;  // Return was pressed in the path field: play or pick once the frame is drawn
};

// The pad buttons by the pad map's numbers, in Spanish.
extern const char *const kPadButtonText[kPadButtons];

// src (null: empty) into dst, cut to its size.
void copy_text(char *dst, size_t size, const char *src);

// Set-up (launcher_window_draw.cpp).
void load_fonts(Window &w);
void load_poster(Window &w, const LauncherGame *game);
void apply_theme(float s);

// Widgets (launcher_window_widgets.cpp).
void note(const char *format, ...) IM_FMTARGS(1);
void flow(const char *next_label, float indent);
bool choice(const char *label, bool selected);
const RomCheck &rom_check(Window &w);
bool rom_playable(Window &w);
void pick_rom(Window &w, bool play);
void play_or_pick(Window &w);
void set_mode(Window &w, int mode);
void refresh_buttons(Window &w);
void card(Window &w, int index, const char *tag, const char *name, const char *resolution, const char *description,
          float width);

// The frame (launcher_window_draw.cpp).
void draw_banner(Window &w, float width, float height);
void draw_frame(Window &w);

// The pages (launcher_window_pages.cpp).
void page_play(Window &w);
void page_picture(Window &w);
void page_controls(Window &w);
void page_audio(Window &w);
