/*
 * Turns launcher data paths into openable ones and answers two yes-or-no questions for the pages.
 * Both path functions end in one static buffer, so a call overwrites the text an earlier call
 * returned, and callers that need two paths must copy the first. The two checks only read the
 * state and, for the pad, the shared table of connected pads.
 */
#include "launcher/model/cvn_paths.h"

#include <SDL3/SDL.h>

#include <cstring>

#include "launcher/model/cvn_state.h"

namespace {

char g_path[4096];

bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace

const char *cvn_normalize_path_with_base(const char *path, const char *base) {
  if (!path) path = "";
  if (!base) base = "";
  size_t pn = strlen(path), bn = strlen(base);
  // "C:/x.bin" is absolute, but "C:x.bin" has no slash after the colon and goes under the base.
  bool absolute = pn > 0 && ((path[0] == '/' || path[0] == '\\') ||
                             (pn >= 3 && is_letter(path[0]) && path[1] == ':' && (path[2] == '/' || path[2] == '\\')));
  size_t out = 0;
  if (!absolute) {
    // An empty path adds no slash, so the result is the base itself.
    bool slash = bn > 0 && pn > 0 && base[bn - 1] != '/' && base[bn - 1] != '\\';
    if (bn + (slash ? 1 : 0) >= sizeof g_path) return nullptr;
    memcpy(g_path, base, bn);
    out = bn;
    if (slash) g_path[out++] = '/';
  }
  // The >= keeps one byte for the terminator: the longest result is 4095 characters.
  if (out + pn >= sizeof g_path) return nullptr;
  memcpy(g_path + out, path, pn);
  out += pn;
  g_path[out] = 0;
  for (size_t i = 0; i < out; i++)
    if (g_path[i] == '\\') g_path[i] = '/';
  return g_path;
}

const char *cvn_normalize_path(const char *path) {
  const char *base = SDL_GetBasePath();
  return cvn_normalize_path_with_base(path, base ? base : "");
}

bool cvn_has_feature(const CvnState *s) {
  if (!s) return false;
  // The count matters only when there is an id list; a list with no entries hides the choice.
  bool renderer = s->renderer_choice_supported && !(s->renderer_ids && s->renderer_count < 1);
  return s->window_size_supported || renderer || s->variant_supported || s->antialiasing_supported ||
         s->texture_filter_supported || s->screen_model_supported || s->scanlines_supported ||
         s->fmv_filter_supported || s->frame_interpolation_supported || s->skip_fmv_supported ||
         s->rewind_supported;
}

bool cvn_player1_pad_ready(const CvnState *s) {
  if (!s || !s->system || !s->system->id || strcmp(s->system->id, "psx") != 0) return true;
  if (s->settings.input_source[0] != 2) return false;
  int32_t inst = s->player_pad_instance[0];
  const char *guid = s->settings.pad_guid[0];
  int n = cvn_connected_pads.count;
  if (n > 32) n = 32;
  for (int i = 0; i < n; i++) {
    const CvnConnectedPad &p = cvn_connected_pads.rows[i];
    // Zero ids are passed over, so an unset player slot cannot match an unset row.
    if (p.instance_id != 0 && p.instance_id == inst) return true;
    // Both GUIDs must be non-empty, or two blank ones would count as the same pad.
    if (p.guid[0] && guid[0] && strncmp(p.guid, guid, sizeof p.guid) == 0) return true;
  }
  return false;
}
