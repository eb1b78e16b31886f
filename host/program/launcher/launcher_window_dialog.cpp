// The launcher window's ROM picker: the desktop's file dialog through SDL.
#include "host/program/launcher/launcher_window.h"

#include <SDL3/SDL.h>

#include <cstdio>

#include "host/program/launcher/launcher_window_ui.h"

// ---- ROM picker -----------------------------------------------------------

namespace {
// Shared between open_dialog, which keeps it on its stack, and dialog_done, which fills it. A
// cancelled dialog ends with done set, chosen false and missing empty.
struct DialogWait {
  bool done;
  bool chosen;
  char path[kLauncherPathMax];
  char missing[160];  // why no dialog could open; empty when one did
};

// SDL passes a null list on an error and an empty list when the player cancels, so the two must be
// told apart before files[0] is read.
void SDLCALL dialog_done(void *user, const char *const *files, int filter) {
  (void)filter;
  DialogWait *w = static_cast<DialogWait *>(user);
  if (!files) {
    copy_text(w->missing, sizeof w->missing, SDL_GetError());
    fprintf(stderr, "[Launcher] No file dialog is available: %s\n", w->missing);
    fflush(stderr);
  } else if (files[0] && files[0][0]) {
    copy_text(w->path, sizeof w->path, files[0]);
    w->chosen = true;
  }
  // Set on every outcome, cancel and error included: the loop in open_dialog has no other way out.
  w->done = true;
}
// The picker; with no dialog to show, its reason goes into missing.
bool open_dialog(SDL_Window *window, char *path, size_t size, char *missing, size_t missing_size) {
  if (missing && missing_size) missing[0] = 0;
  if (!path || !size) return false;
  // Static because SDL reads the filters until the callback has run; the count set below must
  // match the number of rows.
  static const SDL_DialogFileFilter kFilters[] = {{"ROMs de Super Nintendo (*.sfc;*.smc)", "sfc;smc"},
                                                  {"Todos los archivos (*.*)", "*"}};
  bool was_fullscreen = window && (SDL_GetWindowFlags(window) & SDL_WINDOW_FULLSCREEN);
  if (was_fullscreen) {
    SDL_SetWindowFullscreen(window, false);
    SDL_Delay(50);
  }
  DialogWait wait = {};
  SDL_PropertiesID props = SDL_CreateProperties();
  SDL_SetPointerProperty(props, SDL_PROP_FILE_DIALOG_FILTERS_POINTER, (void *)kFilters);
  SDL_SetNumberProperty(props, SDL_PROP_FILE_DIALOG_NFILTERS_NUMBER, 2);
  if (window) SDL_SetPointerProperty(props, SDL_PROP_FILE_DIALOG_WINDOW_POINTER, window);
  if (path[0]) SDL_SetStringProperty(props, SDL_PROP_FILE_DIALOG_LOCATION_STRING, path);
  SDL_SetStringProperty(props, SDL_PROP_FILE_DIALOG_TITLE_STRING, "Selecciona la ROM de Super Nintendo (.sfc, .smc)");
  SDL_ShowFileDialogWithProperties(SDL_FILEDIALOG_OPENFILE, dialog_done, &wait, props);
  // The dialog answers through the event loop; the launcher waits for it.
  while (!wait.done) {
    SDL_PumpEvents();
    // Drops keys, typed text and mouse input queued meanwhile, so a Return pressed now does not
    // later reach handle_event as "play". Quit and window events lie outside this range and stay
    // queued.
    SDL_FlushEvents(SDL_EVENT_KEY_DOWN, SDL_EVENT_MOUSE_WHEEL);
    SDL_Delay(10);
  }
  SDL_DestroyProperties(props);
  if (was_fullscreen) {
    SDL_SetWindowFullscreen(window, true);
    SDL_Delay(50);
  }
  if (window) SDL_RaiseWindow(window);
  // Cancel and failure both end here with path untouched; only a failure gives missing a text.
  if (!wait.chosen) {
    if (missing && missing_size) copy_text(missing, missing_size, wait.missing);
    return false;
  }
  copy_text(path, size, wait.path);
  return true;
}

}  // namespace

// With no buffer for the reason, false here can mean either a cancel or no dialog.
bool launcher_open_rom_dialog(SDL_Window *window, char *path, size_t size) {
  return open_dialog(window, path, size, nullptr, 0);
}

bool launcher_window_pick_rom(LauncherWindowState *st, SDL_Window *window) {
  char path[kLauncherPathMax], missing[160];
  // The current ROM path is where the dialog starts; the state changes only once a file is chosen.
  copy_text(path, sizeof path, st->rom_path);
  if (open_dialog(window, path, sizeof path, missing, sizeof missing)) {
    copy_text(st->rom_path, sizeof st->rom_path, path);
    // A choice clears any older notice, while a cancel leaves it standing.
    st->notice[0] = 0;
    return true;
  }
  // The reason, in SDL's words, is on stderr; the player reads what to do.
  if (missing[0])
    snprintf(st->notice, sizeof st->notice, "%s",
             "No hay ningún selector de archivos en este escritorio (hace falta el portal del escritorio o "
             "zenity). Escribe la ruta de la ROM en el campo de arriba y pulsa Intro.");
  return false;
}
