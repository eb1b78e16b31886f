// File pickers and their completions. Divergences from the plain rules:
// - requests are fixed records copied by value, and a completion is a
//   function with the state and a slot (no closures); a pattern too long for
//   its slot is left out, never cut;
// - start paths that would be cut to the browser's fields are not used.
#include "launcher/pages/cvn_pickers.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "launcher/model/cvn_files.h"
#include "launcher/model/cvn_media.h"
#include "launcher/model/cvn_options.h"
#include "launcher/model/cvn_state.h"
#include "launcher/pages/cvn_dialog.h"

// Turns a page's wish for a file or folder into a CvnPickRequest and carries it through to a
// completion. cvn_browse tries the desktop dialog first and, when that gives an answer, runs the
// completion before it returns. Otherwise cvn_file_picker copies the request into cvn_browser, and
// the completion waits until cvn_browser_finish is called. Callers therefore can't assume that the
// choice has been made when a browse function returns. There is one browser and one result buffer,
// so both are released or copied before a completion runs, as it may start the next picker.
CvnBrowserState cvn_browser;
char cvn_pick_result[512];
uint8_t cvn_picker_failed;

namespace {

// stat follows symbolic links, so a link to a regular file counts; null, empty and unreachable
// paths do not.
bool is_file(const char *p) {
  struct stat st;
  return p && p[0] && stat(p, &st) == 0 && S_ISREG(st.st_mode);
}

bool is_dir(const char *p) {
  struct stat st;
  return p && p[0] && stat(p, &st) == 0 && S_ISDIR(st.st_mode);
}

// Desktop dialogs are always tried; the dialog layer says when none can run.
bool desktop_dialogs_available() { return true; }

// The folder part of a path ("" when it has none; "/" for a file at the root).
void parent_of(const char *path, char *out, size_t size) {
  const char *slash = strrchr(path, '/');
  if (!slash) {
    out[0] = 0;
    return;
  }
  // Keeps the slash only for a file at the root: "/a.bin" gives "/", while "/roms/a.bin" has its
  // last slash at 5 and gives "/roms".
  size_t n = slash == path ? 1 : (size_t)(slash - path);
  // A folder that does not fit becomes "" instead of a cut path, which could name some other
  // folder.
  if (n >= size) n = 0;
  memcpy(out, path, n);
  out[n] = 0;
}

void browse_mode(CvnState *s, int mode, const char *title, const char *const *patterns, int count,
                 const char *description, CvnPickDone done, int slot) {
  // The request may live on the stack: a desktop dialog is done with it before cvn_browse returns,
  // and the built-in browser keeps a copy.
  CvnPickRequest r;
  cvn_pick_request(&r, mode, title, patterns, count, description);
  r.on_done = done;
  r.done_state = s;
  r.done_slot = slot;
  cvn_browse(s, &r);
}

}  // namespace

void cvn_pick_request(CvnPickRequest *r, int mode, const char *title, const char *const *patterns, int count,
                      const char *description) {
  // Also clears the completion, slot, start path and browser flag, so callers must set those after
  // this call, not before.
  memset(r, 0, sizeof *r);
  r->mode = mode;
  cvn_copy_text(r->title, sizeof r->title, title);
  for (int i = 0; patterns && i < count; i++) {
    const char *p = patterns[i];
    if (!p || !p[0]) continue;
    // The count is tested first, so a full table is never written past its end. filter_count grows
    // only after a successful copy, which lets the next pattern reuse the slot of one that did not
    // fit.
    if (r->filter_count >= CVN_PICK_MAX_FILTERS || !cvn_copy_path(r->filters[r->filter_count], CVN_PICK_FILTER_SIZE, p)) {
      fprintf(stderr, "launcher: file pattern %.64s left out of the picker\n", p);
      fflush(stderr);
      continue;
    }
    r->filter_count++;
  }
  cvn_copy_text(r->filter_description, sizeof r->filter_description, description);
}

void cvn_browse(CvnState *s, const CvnPickRequest *r) {
  if (!r) return;
  if (desktop_dialogs_available()) {
    const char *patterns[CVN_PICK_MAX_FILTERS];
    int count = 0;
    // These pointers lead into the request, which must stay unchanged while the dialog runs.
    for (int i = 0; i < r->filter_count && i < CVN_PICK_MAX_FILTERS; i++) patterns[count++] = r->filters[i];
    const char *title = r->title[0] ? r->title : nullptr;
    const char *desc = r->filter_description[0] ? r->filter_description : nullptr;
    // A mode that matches none of the three keeps -1 and so ends up in the built-in browser.
    int result = -1;
    if (r->mode == CVN_PICK_OPEN)
      result = cvn_dialog_open_file(title, count ? patterns : nullptr, count, desc, cvn_pick_result,
                                    sizeof cvn_pick_result);
    else if (r->mode == CVN_PICK_SAVE)
      result = cvn_dialog_save_file(title, count ? patterns : nullptr, count, desc, cvn_pick_result,
                                    sizeof cvn_pick_result);
    else if (r->mode == CVN_PICK_FOLDER)
      result = cvn_dialog_select_folder(title, r->start_path[0] ? r->start_path : nullptr, cvn_pick_result,
                                        sizeof cvn_pick_result);
    // 1 means a path was chosen and 0 that the user cancelled; both are final answers. Other
    // results mean that no dialog ran, and the request goes on to the built-in browser.
    if (result == 1 || result == 0) {
      // The completion may start the next picker, which reuses the buffer:
      // hand it a copy.
      if (!r->on_done) return;
      if (result == 1) {
        char path[sizeof cvn_pick_result];
        memcpy(path, cvn_pick_result, sizeof path);
        r->on_done(r->done_state, r->done_slot, path);
      } else {
        r->on_done(r->done_state, r->done_slot, nullptr);
      }
      return;
    }
    cvn_picker_failed = 1;
  }
  cvn_file_picker(s, r);
}

void cvn_file_picker(CvnState *s, const CvnPickRequest *r) {
  // Whatever the browser held before is dropped without its completion being called. With a null
  // request it stays closed and has just a title.
  memset(&cvn_browser, 0, sizeof cvn_browser);
  cvn_copy_text(cvn_browser.title, sizeof cvn_browser.title, "Select file");
  if (!r) return;
  cvn_browser.open = 1;
  cvn_browser.mode = r->mode;
  cvn_browser.browser_flag = r->browser_flag;
  memcpy(cvn_browser.filters, r->filters, sizeof cvn_browser.filters);
  cvn_browser.filter_count = r->filter_count;
  memcpy(cvn_browser.filter_description, r->filter_description, sizeof cvn_browser.filter_description);
  cvn_browser.on_done = r->on_done;
  // The state is kept as a bare pointer and must outlive the open browser.
  cvn_browser.done_state = r->done_state;
  cvn_browser.done_slot = r->done_slot;
  const char *title = r->title;
  if (!title[0]) title = r->mode == CVN_PICK_SAVE ? "Save file" : r->mode == CVN_PICK_FOLDER ? "Select folder" : "Select file";
  cvn_copy_text(cvn_browser.title, sizeof cvn_browser.title, title);
  char p[1024];
  cvn_picker_start_path(s, r->start_path, p, sizeof p);
  // A start path that names a file is split: "/roms/a.bin" puts the full path in file_name and
  // "/roms" in directory. Folder mode takes the folder alone.
  if (is_file(p)) {
    if (r->mode != CVN_PICK_FOLDER) cvn_copy_path(cvn_browser.file_name, sizeof cvn_browser.file_name, p);
    char parent[1024];
    parent_of(p, parent, sizeof parent);
    memcpy(p, parent, sizeof p);
  }
  // Catches a bare file name, whose folder part is "", and a HOME that is no folder; both start in
  // the current directory.
  if (!is_dir(p) && !getcwd(p, sizeof p)) p[0] = 0;
  cvn_copy_path(cvn_browser.directory, sizeof cvn_browser.directory, p);
  cvn_browser.refresh = 1;
}

bool cvn_picker_start_path(const CvnState *s, const char *t, char *out, size_t size) {
  if (!out || size == 0) return false;
  out[0] = 0;
  // Each candidate must also fit the output; one that is too long is passed over for the next.
  if (t && t[0] && (is_file(t) || is_dir(t)) && cvn_copy_path(out, size, t)) return true;
  if (s && s->rom_path[0] && is_file(s->rom_path) && cvn_copy_path(out, size, s->rom_path)) return true;
  const char *app = getenv("TARVIK_APPIMAGE_PATH");
  if (app && app[0]) {
    char parent[1024];
    // A path shorter than the buffer has a folder part that fits too, so parent_of can't blank it
    // for its length.
    if (strlen(app) < sizeof parent) {
      parent_of(app, parent, sizeof parent);
      if (is_dir(parent) && cvn_copy_path(out, size, parent)) return true;
    }
  }
  const char *home = getenv("HOME");
  // HOME is not checked to be a folder here; cvn_file_picker does that afterwards.
  if (home && cvn_copy_path(out, size, home)) return true;
  char cwd[PATH_MAX];
  return getcwd(cwd, sizeof cwd) && cvn_copy_path(out, size, cwd);
}

void cvn_browser_finish(const char *path) {
  if (!cvn_browser.open) return;
  // The completion's fields are read and the browser is closed before the call. A completion may
  // arm the browser again, as the mod prompt chain does, and closing it afterwards would shut the
  // new picker.
  CvnPickDone done = cvn_browser.on_done;
  CvnState *s = cvn_browser.done_state;
  int slot = cvn_browser.done_slot;
  cvn_browser.open = 0;
  cvn_browser.on_done = nullptr;
  if (done) done(s, slot, path);
}

void cvn_browse_open_file(CvnState *s, const char *title, const char *const *patterns, int count,
                          const char *description, CvnPickDone done, int slot) {
  browse_mode(s, CVN_PICK_OPEN, title, patterns, count, description, done, slot);
}

void cvn_browse_save_file(CvnState *s, const char *title, const char *const *patterns, int count,
                          const char *description, CvnPickDone done, int slot) {
  browse_mode(s, CVN_PICK_SAVE, title, patterns, count, description, done, slot);
}

void cvn_browse_folder(CvnState *s, const char *title, CvnPickDone done, int slot) {
  browse_mode(s, CVN_PICK_FOLDER, title, nullptr, 0, nullptr, done, slot);
}

void cvn_pick_bios(CvnState *s, const char *title) {
  static const char *const k_default[] = {"*.bin", "*.rom"};
  CvnPickRequest r;
  const char *t = title && title[0] ? title : "Select BIOS file";
  // The state's own patterns win when there are any; the defaults stand in otherwise, also for a
  // null state.
  if (s && s->bios_file_patterns && s->bios_file_pattern_count > 0)
    cvn_pick_request(&r, CVN_PICK_OPEN, t, s->bios_file_patterns, s->bios_file_pattern_count,
                     s->bios_file_pattern_desc ? s->bios_file_pattern_desc : "BIOS image");
  else
    cvn_pick_request(&r, CVN_PICK_OPEN, t, k_default, 2, "BIOS image (.bin .rom)");
  // Has an effect only in the built-in browser, because cvn_browse passes a start path to the
  // desktop's folder dialog alone.
  if (s && s->settings.bios_path[0]) cvn_copy_path(r.start_path, sizeof r.start_path, s->settings.bios_path);
  r.on_done = cvn_on_pick_bios;
  r.done_state = s;
  cvn_browse(s, &r);
}

void cvn_pick_game_file(const CvnState *s, const char *title, const char *const *patterns, int count,
                        const char *description, uint8_t flag, CvnPickRequest *out) {
  cvn_pick_request(out, CVN_PICK_OPEN, title && title[0] ? title : "Select game file", patterns, count, description);
  out->browser_flag = flag;
  const char *hint = getenv("TARVIK_DISC_HINT");
  // The current game file comes before the TARVIK_DISC_HINT file. If neither exists, start_path
  // stays empty and cvn_picker_start_path chooses.
  if (s && s->rom_path[0] && is_file(s->rom_path))
    cvn_copy_path(out->start_path, sizeof out->start_path, s->rom_path);
  else if (hint && is_file(hint))
    cvn_copy_path(out->start_path, sizeof out->start_path, hint);
}

void cvn_browse_game_file(CvnState *s, const char *title, const char *const *patterns, int count,
                          const char *description) {
  CvnPickRequest r;
  cvn_pick_game_file(s, title, patterns, count, description, 0, &r);
  r.on_done = cvn_on_pick_game_file;
  r.done_state = s;
  cvn_browse(s, &r);
}

void cvn_pick_game_file_builtin(CvnState *s, const char *title, const char *const *patterns, int count,
                                const char *description) {
  CvnPickRequest r;
  cvn_pick_game_file(s, title, patterns, count, description, 0, &r);
  r.on_done = cvn_on_pick_game_file;
  r.done_state = s;
  // Goes straight to the built-in browser, so no desktop dialog is tried and cvn_picker_failed
  // stays as it was.
  cvn_file_picker(s, &r);
}

// The completions without a named slot parameter act on the state as a whole; the others pass the
// slot on to tell which card or cartridge is meant.
void cvn_on_pick_game_file(CvnState *s, int, const char *path) {
  if (path) cvn_select_media(s, path);
}
void cvn_on_pick_bios(CvnState *s, int, const char *path) {
  if (path) cvn_set_bios(s, path);
}
void cvn_on_pick_shader(CvnState *s, int, const char *path) {
  if (path) cvn_set_shader_path(s, path);
}
void cvn_on_pick_import_save(CvnState *s, int, const char *path) {
  if (path) cvn_import_battery_save(s, path);
}
void cvn_on_pick_hd_pack_folder(CvnState *s, int, const char *path) {
  if (path) cvn_set_hd_pack_folder(s, path);
}
void cvn_on_pick_msu1_folder(CvnState *s, int, const char *path) {
  if (path) cvn_set_msu1_folder(s, path);
}
void cvn_on_pick_memory_card(CvnState *s, int slot, const char *path) {
  // An existing card goes through the unchecked setter, a newly created one through
  // cvn_set_memcard_path; the two are not interchangeable.
  if (path) cvn_set_memcard_path_unchecked(s, slot, path);
}
void cvn_on_create_memory_card(CvnState *s, int slot, const char *path) {
  if (path) cvn_set_memcard_path(s, slot, path);
}
void cvn_on_pick_gb_cartridge(CvnState *s, int slot, const char *path) {
  if (path) cvn_set_cart_path(s, slot, path);
}
void cvn_on_pick_gb_battery_save(CvnState *s, int slot, const char *path) {
  if (path) cvn_set_cart_save_path(s, slot, path);
}
