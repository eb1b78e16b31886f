// The built-in launcher window. Deliberate differences from the window this
// one replaces:
// - Closing writes only the items the player changed and keeps every other
//   line the player wrote (include lines, diagnostics, their own key
//   bindings); closed without a change, config.ini is not written at all.
// - A ROM path counts as valid only when it names a readable file, never a
//   folder, so "play" cannot hand the game something it cannot load.
// - The ROM picker is the desktop's file dialog through SDL; where none is
//   available, the path field is the way to name a ROM.
// - Paths are up to 1023 bytes.
// - Fullscreen, filter and vsync start from the settings the game holds, so
//   an item whose line config.ini lacks shows what the game will do.
// - It draws after events and once a second, never faster than the display
//   refreshes, instead of at every refresh: an idle window costs next to
//   nothing. Its text cursor does not blink.
// - Where no file dialog can open, the Play page says so; lines of
//   config.ini the game refused are named there too.
// - The Controls page lists the key map's commands and their keys as they
//   stand, not a fixed table of the title's controls.
#include "host/program/launcher/launcher_window.h"

#include <SDL3/SDL.h>
#define SDL_MAIN_HANDLED
#include <SDL3/SDL_main.h>
#include <GL/gl.h>
#include <imgui.h>
#include <imgui_impl_opengl3.h>
#include <imgui_impl_sdl3.h>

#include <cstdio>

#include "host/platform/platform.h"
#include "host/program/launcher/launcher_art.h"
#include "host/program/launcher/launcher_window_ui.h"

static bool s_held_at_close[SDL_SCANCODE_COUNT];

const bool *launcher_window_keys_held_at_close(void) { return s_held_at_close; }

namespace {

void handle_event(Window &w, const SDL_Event &e) {
  ImGui_ImplSDL3_ProcessEvent(&e);
  if (e.type == SDL_EVENT_QUIT || e.type == SDL_EVENT_WINDOW_CLOSE_REQUESTED) {
    w.action = kLauncherQuit;
  } else if (e.type == SDL_EVENT_KEY_DOWN && !e.key.repeat) {
    SDL_Keycode k = e.key.key;
    if (k == SDLK_RETURN || k == SDLK_KP_ENTER) {
      if (k == SDLK_RETURN && (e.key.mod & SDL_KMOD_ALT)) {
        SDL_SetWindowFullscreen(w.window, !(SDL_GetWindowFlags(w.window) & SDL_WINDOW_FULLSCREEN));
      } else if (!w.path_active) {
        // In the path field the field takes Return after the keys typed
        // before it (the frame's page_play), so a typed path plays at once.
        play_or_pick(w);
      }
    } else if (k == SDLK_ESCAPE) {
      w.action = kLauncherQuit;
    } else if (k == SDLK_F11) {
      bool full = SDL_GetWindowFlags(w.window) & SDL_WINDOW_FULLSCREEN;
      SDL_SetWindowFullscreen(w.window, !full);
      if (full) {
        SDL_SetWindowSize(w.window, (int)(1280 * w.s), (int)(720 * w.s));
        SDL_SetWindowPosition(w.window, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED);
      }
    }
  }
}

}  // namespace

int runtime_launcher_window(const char *launcher_title, LauncherSettings *settings, const LauncherGame *game,
                            const char *base_folder, const char *rom_hint, char *out_rom, size_t out_size) {
  (void)base_folder;
  Window w = {};
  w.action = -1;
  launcher_window_init(&w.st, settings, game, launcher_title, rom_hint);
  const char *title_key = game && game->display_name ? game->display_name : launcher_title;
  w.row = launcher_catalog_find(title_key);
  w.title = game && game->display_name ? game->display_name : "Super Nintendo Tarvik";

  // SDL counts its users: the window's own start is undone when it closes,
  // and a game already running (the in-game launcher) keeps its SDL.
  SDL_SetMainReady();
  if (!SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMEPAD)) {
    fprintf(stderr, "[Launcher] SDL_Init failed: %s\n", SDL_GetError());
    return kLauncherNoWindow;
  }
  platform_x11_guard_errors();
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  w.display_w = 1920, w.display_h = 1080, w.refresh_hz = 60;
  if (const SDL_DisplayMode *mode = SDL_GetDesktopDisplayMode(SDL_GetPrimaryDisplay())) {
    w.display_w = mode->w, w.display_h = mode->h;
    if (mode->refresh_rate > 0) w.refresh_hz = (int)(mode->refresh_rate + 0.5f);
  }
  const char *caption = launcher_title && launcher_title[0] ? launcher_title
                        : game && game->display_name    ? game->display_name
                                                        : "Super Nintendo - Modern Launcher";
  SDL_WindowFlags flags = SDL_WINDOW_OPENGL | SDL_WINDOW_HIGH_PIXEL_DENSITY;
  w.window = SDL_CreateWindow(caption, w.display_w, w.display_h, flags | SDL_WINDOW_FULLSCREEN);
  if (!w.window) w.window = SDL_CreateWindow(caption, 1280, 720, flags | SDL_WINDOW_RESIZABLE);
  if (w.window) w.gl = SDL_GL_CreateContext(w.window);
  if (!w.window || !w.gl) {
    fprintf(stderr, "[Launcher] no launcher window: %s\n", SDL_GetError());
    if (w.window) SDL_DestroyWindow(w.window);
    SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_GAMEPAD);
    return kLauncherNoWindow;
  }
  SDL_GL_MakeCurrent(w.window, w.gl);
  SDL_GL_SetSwapInterval(1);
  // Below this the pages no longer fit; every text is laid out to fit here.
  SDL_SetWindowMinimumSize(w.window, kLauncherMinWidth, kLauncherMinHeight);
  w.pointer = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_POINTER);
  w.arrow = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_DEFAULT);
  int ww = 0, wh = 0;
  SDL_GetWindowSize(w.window, &ww, &wh);
  w.s = wh / 1080.0f;
  if (w.s < 0.8f) w.s = 0.8f;
  if (w.s > 2.5f) w.s = 2.5f;

  IMGUI_CHECKVERSION();
  ImGuiContext *ctx = ImGui::CreateContext();
  ImGuiIO &io = ImGui::GetIO();
  io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard | ImGuiConfigFlags_NoMouseCursorChange;
  io.IniFilename = nullptr;
  io.LogFilename = nullptr;
  load_fonts(w);
  apply_theme(w.s);
  ImGui_ImplSDL3_InitForOpenGL(w.window, w.gl);
  ImGui_ImplOpenGL3_Init("#version 330");
  load_poster(w, game);
  // Without a usable ROM the path field takes the keys at once.
  w.focus_path = !launcher_rom_valid(w.st.rom_path);
  bool wait_for_field = w.focus_path, announced = false;
  SDL_StartTextInput(w.window);

  // The window draws only when something may have changed: after events
  // (a few frames, which Dear ImGui needs to settle hover and clicks), and
  // once a second for what changes on its own (a ROM file appearing). It
  // never draws faster than the display refreshes, whether or not the
  // driver waits for it in the swap. The text cursor does not blink, so an
  // idle window has nothing to animate.
  io.ConfigInputTextCursorBlink = false;
  const Uint64 frame_ns = SDL_NS_PER_SECOND / (Uint64)(w.refresh_hz > 0 ? w.refresh_hz : 60);
  const int kSettleFrames = 3, kIdleRedrawMs = 1000;
  int settle = kSettleFrames;
  Uint64 last_frame = 0;
  while (w.action < 0) {
    SDL_Event e;
    bool woke = settle > 0 || !announced ? SDL_PollEvent(&e) : SDL_WaitEventTimeout(&e, kIdleRedrawMs);
    if (woke) {
      handle_event(w, e);
      while (SDL_PollEvent(&e)) handle_event(w, e);
      settle = kSettleFrames;
    }
    if (w.action >= 0) break;
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplSDL3_NewFrame();
    ImGui::NewFrame();
    ImGui::PushFont(w.fonts.regular, 19 * w.s);
    draw_frame(w);
    ImGui::PopFont();
    if (w.path_entered && w.action < 0) {
      w.path_entered = false;
      play_or_pick(w);
    }
    ImGui::Render();
    int pw = 0, ph = 0;
    SDL_GetWindowSizeInPixels(w.window, &pw, &ph);
    glViewport(0, 0, pw, ph);
    glClearColor(kBackground.x, kBackground.y, kBackground.z, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    SDL_GL_SwapWindow(w.window);
    if (settle > 0) settle--;
    Uint64 now = SDL_GetTicksNS();
    if (last_frame && now - last_frame < frame_ns) SDL_DelayNS(frame_ns - (now - last_frame));
    last_frame = SDL_GetTicksNS();
    // Once the window is drawn and, without a ROM, its path field has the
    // keys, the launcher is ready for the player.
    if (!announced && (!wait_for_field || w.path_active)) {
      announced = true;
      fprintf(stderr, "[Launcher] window open: %dx%d\n", ww, wh);
      fflush(stderr);
    }
  }

  // The keys still down as the window goes (Return that played, held on):
  // the game's own window will not know they are down.
  {
    int count = 0;
    const bool *state = SDL_GetKeyboardState(&count);
    for (int code = 0; code < SDL_SCANCODE_COUNT; code++) s_held_at_close[code] = state && code < count && state[code];
  }
  SDL_StopTextInput(w.window);
  launcher_art_texture_free(&w.poster);
  ImGui_ImplOpenGL3_Shutdown();
  ImGui_ImplSDL3_Shutdown();
  ImGui::DestroyContext(ctx);
  SDL_GL_DestroyContext(w.gl);
  SDL_DestroyWindow(w.window);
  SDL_DestroyCursor(w.pointer);
  SDL_DestroyCursor(w.arrow);
  SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_GAMEPAD);
  launcher_window_finish(&w.st, game, settings, out_rom, out_size);
  return w.action;
}

int launcher_run(const char *launcher_title, LauncherSettings *settings, const LauncherGame *game,
                 const char *base_folder, const char *rom_hint, char *out_rom, size_t out_size) {
  return runtime_launcher_window(launcher_title, settings, game, base_folder, rom_hint, out_rom, out_size);
}
