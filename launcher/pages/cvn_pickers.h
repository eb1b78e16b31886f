// File pickers: a page builds a request, cvn_browse shows the desktop's
// dialog and hands the chosen path (or none on cancel) to the request's
// completion; when no desktop dialog can run it arms the launcher's built-in
// browser with the same request instead, which completes later.
#pragma once
#include <cstddef>
#include <cstdint>

struct CvnState;

// A picker's completion: the chosen path, or null when cancelled; `slot` is
// the card slot, port or index the request was made for. The path is valid
// only during the call.
typedef void (*CvnPickDone)(CvnState *s, int slot, const char *path);

enum { CVN_PICK_MAX_FILTERS = 16, CVN_PICK_FILTER_SIZE = 128 };

enum CvnPickMode { CVN_PICK_OPEN = 0, CVN_PICK_SAVE = 1, CVN_PICK_FOLDER = 2 };

struct CvnPickRequest {
  int32_t mode;
  char title[256];
  char filters[CVN_PICK_MAX_FILTERS][CVN_PICK_FILTER_SIZE];
  int32_t filter_count;
  char filter_description[128];
  char start_path[1024];
  uint8_t browser_flag;
  CvnPickDone on_done;  // null: nothing is called
  CvnState *done_state;
  int32_t done_slot;
};

// The launcher's one built-in file browser, armed by cvn_file_picker. The
// launcher driver draws it and ends it with cvn_browser_finish.
struct CvnBrowserState {
  uint8_t open;
  uint8_t browser_flag;
  uint8_t refresh;
  int32_t mode;
  char title[96];
  char directory[1024];
  char file_name[1024];
  char text[256];
  uint8_t byte;
  char filters[CVN_PICK_MAX_FILTERS][CVN_PICK_FILTER_SIZE];
  int32_t filter_count;
  char filter_description[128];
  CvnPickDone on_done;
  CvnState *done_state;
  int32_t done_slot;
};

extern CvnBrowserState cvn_browser;
// The path a desktop dialog chose.
extern char cvn_pick_result[512];
// Set once a desktop dialog could not run (the game page explains the
// built-in browser with it); never cleared.
extern uint8_t cvn_picker_failed;

// A request with the title, the non-empty patterns among the first `count`
// and the description (nulls as empty). A pattern that does not fit its slot
// is left out with a line on stderr.
void cvn_pick_request(CvnPickRequest *request, int mode, const char *title, const char *const *patterns, int count,
                      const char *description);

void cvn_browse(CvnState *state, const CvnPickRequest *request);
void cvn_browse_open_file(CvnState *s, const char *title, const char *const *patterns, int count,
                          const char *description, CvnPickDone done, int slot);
void cvn_browse_save_file(CvnState *s, const char *title, const char *const *patterns, int count,
                          const char *description, CvnPickDone done, int slot);
void cvn_browse_folder(CvnState *s, const char *title, CvnPickDone done, int slot);
void cvn_pick_bios(CvnState *s, const char *title);  // null title: the picker's own
// The game-file request (completion left empty), without showing anything.
void cvn_pick_game_file(const CvnState *state, const char *title, const char *const *patterns, int count,
                        const char *description, uint8_t browser_flag, CvnPickRequest *out);
void cvn_browse_game_file(CvnState *s, const char *title, const char *const *patterns, int count,
                          const char *description);
// The built-in browser, armed with the game-file request.
void cvn_pick_game_file_builtin(CvnState *s, const char *title, const char *const *patterns, int count,
                                const char *description);
void cvn_file_picker(CvnState *state, const CvnPickRequest *request);
// Where the built-in browser starts: the path itself when it names a file or
// folder, else the chosen game file, the folder of TARVIK_APPIMAGE_PATH,
// HOME or the current directory. False (out empty) when nothing fits.
bool cvn_picker_start_path(const CvnState *state, const char *path, char *out, size_t size);
// Ends the built-in browser: its completion runs once with the path (null on
// cancel) and the browser closes. Nothing happens while it is not open.
void cvn_browser_finish(const char *path);

// Completions of the pages' pickers; each does nothing on cancel.
void cvn_on_pick_game_file(CvnState *s, int slot, const char *path);
void cvn_on_pick_bios(CvnState *s, int slot, const char *path);
void cvn_on_pick_shader(CvnState *s, int slot, const char *path);
void cvn_on_pick_import_save(CvnState *s, int slot, const char *path);
void cvn_on_pick_hd_pack_folder(CvnState *s, int slot, const char *path);
void cvn_on_pick_msu1_folder(CvnState *s, int slot, const char *path);
void cvn_on_pick_memory_card(CvnState *s, int slot, const char *path);
void cvn_on_create_memory_card(CvnState *s, int slot, const char *path);
void cvn_on_pick_gb_cartridge(CvnState *s, int slot, const char *path);
void cvn_on_pick_gb_battery_save(CvnState *s, int slot, const char *path);
