// Launcher options. Divergence: the folder and shader-path setters refuse a
// path that does not fit its field instead of cutting it (a cut path names
// another folder); they return whether the path was taken.
#include "launcher/model/cvn_options.h"

#include <cstdio>
#include <cstring>

#include "launcher/model/cvn_state.h"

namespace {

// Both bounds are inclusive, and lo must not exceed hi: with hi = -1 a value of 0 would come back
// as -1, so callers that clamp an index first make sure the list is not empty.
int clampi(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Returns the entry after the first match, wrapping from the last to the first. A value that is
// not in the list, such as one from a hand-edited setting, goes to `unknown`, so the next press
// always lands on a listed value.
int cycle_list(int v, const int *list, int n, int unknown) {
  for (int i = 0; i < n; i++)
    if (list[i] == v) return list[(i + 1) % n];
  return unknown;
}

bool in_list(int v, const int *list, int n) {
  for (int i = 0; i < n; i++)
    if (list[i] == v) return true;
  return false;
}

// Next index of a named list of n entries (screen model, aspect, shader).
int cycle_index(int v, int n) {
  // An empty list leaves the value alone and also keeps the modulo below from dividing by zero.
  if (n <= 0) return v;
  // The labels clamp a stray index, so stepping starts from the entry the user sees. With n = 4, a
  // stored -3 is shown as entry 0 and steps to 1; a stored 9 is shown as entry 3 and wraps to 0.
  if (v < 0) return n == 1 ? 0 : 1;
  if (v > n - 1) v = n - 1;
  return (v + 1) % n;
}

// Tolerates a missing list, a stray index and a null entry, so the caller always gets a printable
// string.
const char *name_at_clamped(const char *const *names, int n, int v) {
  if (!names || n < 1) return "";
  const char *t = names[clampi(v, 0, n - 1)];
  return t ? t : "";
}

// Checks each pointer on the way, so callers may use it as their null check for the state as well.
bool is_psx(const CvnState *s) { return s && s->system && s->system->id && strcmp(s->system->id, "psx") == 0; }

// Does not check `s` itself; callers must have ruled out null first.
bool has_pad_types(const CvnState *s) { return s->system && s->system->pad_types && s->system->pad_type_count > 0; }

// Falls back to 12 actions without a system and never exceeds 24. `s` must not be null.
int action_count(const CvnState *s) { return s->system ? clampi(s->system->action_count, 0, 24) : 12; }

// A null source is passed on as an empty text, which is how the path setters clear their field.
bool set_text(char *dst, size_t size, const char *src) { return cvn_copy_path(dst, size, src ? src : ""); }

// Drops spaces and tabs at both ends and keeps those inside the text. `size` must be at least 1,
// since `size - 1` is unsigned and would wrap at 0.
void trimmed_copy(char *dst, size_t size, const char *src) {
  if (!src) src = "";
  while (*src == ' ' || *src == '\t') src++;
  size_t n = strlen(src);
  while (n && (src[n - 1] == ' ' || src[n - 1] == '\t')) n--;
  // Text that is still too long is cut to leave room for the terminator; the limit counts bytes,
  // not characters.
  if (n > size - 1) n = size - 1;
  memcpy(dst, src, n);
  dst[n] = 0;
}

// The order of these lists is the order of the cyclers. After the last entry comes the first, so
// 48000 is followed by 32040.
const int k_audio_rates[] = {32040, 32000, 44100, 48000};
// 0 stands for no fixed cap and is labelled "Display refresh".
const int k_fps_caps[] = {0, 90, 120, 144, 165, 240};
const int k_widths[] = {960, 1280, 1600, 1920};
const int k_msaa[] = {0, 2, 4, 8};
const int k_rewind_buffers[] = {50, 100, 150, 200};
const int k_rewind_intervals[] = {1, 4, 8, 12, 15, 30};
const char *const k_colour_modes[] = {"Raw", "CRT", "Composite", "Trinitron"};
const char *const k_aspects[] = {"4:3 (Native)", "16:9 (Widescreen)", "21:9 (Ultrawide)"};
// The position is the hotkey number, which is also its bit in cvn_hotkey_offer_mask and the index
// cvn_capture_hotkey accepts. Entries must not be reordered, and a new one also needs the upper
// limit of 17 raised there.
const char *const k_hotkey_names[] = {
    "Fullscreen",      "Reset",          "Pause",           "Pause (dimmed)",   "Fast-forward",     "Window bigger",
    "Window smaller",  "Volume up",      "Volume down",     "FPS readout",      "Toggle renderer",  "Solar level up",
    "Solar level down", "Resume live solar", "Rewind",      "Save states menu", "Open launcher",    "Fast-forward toggle"};

// Works on real arrays only; a pointer would give a wrong count. The cast to int keeps comparisons
// with signed indexes signed.
#define COUNT(a) (int)(sizeof(a) / sizeof((a)[0]))

// Must choose between the system's list and the built-in one by the same test as
// cvn_colour_mode_label, or the cycler would step through a different list than the one shown. 4
// is the length of k_colour_modes.
int colour_mode_count(const CvnState *s) {
  if (s->system && cvn_list_present(s->system->colour_mode_names, s->system->colour_mode_count))
    return s->system->colour_mode_count;
  return 4;
}

}  // namespace

const char *cvn_hotkey_action_name(int hotkey) {
  return hotkey >= 0 && hotkey < COUNT(k_hotkey_names) ? k_hotkey_names[hotkey] : "?";
}

// Bit n set means hotkey n is offered. Without a system the mask is 2047, bits 0 to 10, which
// covers "Fullscreen" to "Toggle renderer".
int32_t cvn_hotkey_offer_mask(const CvnState *s) {
  if (!s) return 0;
  int32_t m = s->system ? s->system->hotkey_mask : 2047;
  // The three solar hotkeys, 11 to 13, are added whatever the system's own mask says; bit 16 below
  // is "Open launcher".
  if (s->has_solar_sensor) m |= (1 << 11) | (1 << 12) | (1 << 13);
  if (s->ingame_launcher_supported) m |= 1 << 16;
  return m;
}

// Cyclers and labels.

void cvn_cycle_audio_rate(CvnState *s) {
  if (s) s->settings.audio_rate = cycle_list(s->settings.audio_rate, k_audio_rates, COUNT(k_audio_rates), 32000);
}
const char *cvn_audio_rate_label(const CvnState *s) {
  // The number labels share this pattern: the text lives in a static buffer and lasts only until
  // the next call of the same function, so a caller that keeps it must copy it.
  static char buf[16];
  snprintf(buf, sizeof buf, "%d Hz", s ? s->settings.audio_rate : 0);
  return buf;
}

void cvn_cycle_fps_cap(CvnState *s) {
  if (s) s->settings.fps_cap = cycle_list(s->settings.fps_cap, k_fps_caps, COUNT(k_fps_caps), 90);
}
const char *cvn_fps_cap_label(const CvnState *s) {
  static char buf[24];
  int v = s ? s->settings.fps_cap : 0;
  if (v == 0) return "Display refresh";
  snprintf(buf, sizeof buf, "%d fps", v);
  return buf;
}

int cvn_cycle_window_width(CvnState *s) {
  if (!s) return 0;
  // An unlisted width goes to 1280, the step after 960, which is also what the size label assumes
  // for a width below 1.
  s->settings.window_width = cycle_list(s->settings.window_width, k_widths, COUNT(k_widths), 1280);
  return s->settings.window_width;
}
const char *cvn_window_size_label(const CvnState *s) {
  static char buf[32];
  int w = s ? s->settings.window_width : 0;
  if (w < 1) w = 960;
  int a = s ? s->settings.aspect : 0;
  // The height follows from the width by integer division. For 1280 it is 960 at 4:3, 720 at 16:9
  // and 548 at 21:9 (11520 / 21, rounded down). Aspect values above 1 all use the last formula.
  int h = a <= 0 ? w * 3 / 4 : (a == 1 ? w * 9 / 16 : w * 9 / 21);
  // The two escaped bytes are the multiplication sign in UTF-8.
  snprintf(buf, sizeof buf, "%d \xC3\x97 %d", w, h);
  return buf;
}

void cvn_cycle_msaa(CvnState *s) {
  if (s) s->settings.msaa = cycle_list(s->settings.msaa, k_msaa, COUNT(k_msaa), 0);
}
const char *cvn_msaa_label(const CvnState *s) {
  switch (s ? s->settings.msaa : 0) {
    case 0: return "Off";
    case 2: return "2x";
    case 4: return "4x";
    case 8: return "8x";
    // A sample count outside the list reads as "On"; the next cycle step then sets it to 0.
    default: return "On";
  }
}

void cvn_cycle_scale(CvnState *s) {
  if (!s) return;
  int v = s->settings.internal_scale;
  // Runs 1, 2, 3, 4 and back to 1. A value of 0 or less is shown as "1x", so it steps to 2 like a
  // real 1; anything above 4 is shown as "4x" and wraps to 1.
  s->settings.internal_scale = v <= 0 ? 2 : (v >= 4 ? 1 : v + 1);
}
const char *cvn_scale_label(const CvnState *s) {
  static char buf[24];
  int v = s ? s->settings.internal_scale : 1;
  if (v < 2) return "1x";
  snprintf(buf, sizeof buf, "%dx", v > 4 ? 4 : v);
  return buf;
}

void cvn_cycle_filter(CvnState *s) {
  if (!s || !s->fmv_filter_supported) return;
  int v = s->settings.fmv_filter;
  // Runs 1 to 4 and back to 1. Other values, 0 included, are labelled "Bicubic" just like 4, so
  // they also continue with 1.
  s->settings.fmv_filter = (v >= 1 && v <= 3) ? v + 1 : 1;
}
const char *cvn_filter_label(const CvnState *s) {
  switch (s ? s->settings.fmv_filter : 0) {
    case 1: return "Nearest";
    case 2: return "Bilinear";
    case 3: return "Sharp";
    default: return "Bicubic";
  }
}

void cvn_cycle_rewind_buffer(CvnState *s) {
  if (!s || !s->rewind_supported) return;
  // The fallback matches the label: an unlisted size is shown as 50, and the entry after 50 is
  // 100.
  s->settings.rewind_buffer = cycle_list(s->settings.rewind_buffer, k_rewind_buffers, COUNT(k_rewind_buffers), 100);
}
const char *cvn_rewind_buffer_label(const CvnState *s) {
  static char buf[16];
  int v = s ? s->settings.rewind_buffer : 0;
  snprintf(buf, sizeof buf, "%d", in_list(v, k_rewind_buffers, COUNT(k_rewind_buffers)) ? v : 50);
  return buf;
}

void cvn_cycle_rewind_interval(CvnState *s) {
  if (!s || !s->rewind_supported) return;
  s->settings.rewind_interval =
      cycle_list(s->settings.rewind_interval, k_rewind_intervals, COUNT(k_rewind_intervals), 30);
}
const char *cvn_rewind_interval_label(const CvnState *s) {
  static char buf[16];
  int v = s ? s->settings.rewind_interval : 0;
  snprintf(buf, sizeof buf, "%d", in_list(v, k_rewind_intervals, COUNT(k_rewind_intervals)) ? v : 15);
  return buf;
}

void cvn_cycle_scaling(CvnState *s) {
  if (!s || !s->scaling_filter_supported) return;
  LauncherSettings &t = s->settings;
  // Two flags hold three states. Sharp is tested first here and in cvn_scaling_label, so if both
  // flags are set the state counts as Sharp, and this step clears both.
  if (t.sharp_fractional) t.sharp_fractional = t.linear_filter = 0;  // Sharp -> Nearest
  else if (t.linear_filter) t.linear_filter = 0, t.sharp_fractional = 1;  // Linear -> Sharp
  else t.linear_filter = 1;  // Nearest -> Linear
}
const char *cvn_scaling_label(const CvnState *s) {
  if (!s) return "Nearest";
  if (s->settings.sharp_fractional) return "Sharp fractional";
  return s->settings.linear_filter ? "Linear" : "Nearest";
}

void cvn_cycle_colour_mode(CvnState *s) {
  if (s) s->settings.screen_model = cycle_index(s->settings.screen_model, colour_mode_count(s));
}
const char *cvn_colour_mode_label(const CvnState *s) {
  if (!s) return k_colour_modes[0];
  if (s->system && cvn_list_present(s->system->colour_mode_names, s->system->colour_mode_count))
    return name_at_clamped(s->system->colour_mode_names, s->system->colour_mode_count, s->settings.screen_model);
  return name_at_clamped(k_colour_modes, 4, s->settings.screen_model);
}

void cvn_cycle_aspect(CvnState *s) {
  if (!s) return;
  // The aspect is fixed only while all three hold: the game locks it, the user has the lock on,
  // and the window mode is not "Off".
  if (s->aspect_locked && s->settings.aspect_lock_setting && s->settings.window_mode) return;
  // A list of names supplied by the state takes precedence over the mask, which applies to the
  // three built-in aspects alone.
  if (cvn_list_present(s->aspect_names, s->aspect_count)) {
    s->settings.aspect = cycle_index(s->settings.aspect, s->aspect_count);
    return;
  }
  // An empty mask means there is no aspect to choose, so the setting stays.
  if (s->aspect_mask == 0) return;
  int a = clampi(s->settings.aspect, 0, 2);
  // Looks for the next allowed aspect, where bit n of the mask allows aspect n. Aspect 0 is
  // accepted even without its bit, so the search ends within three steps. With mask 4, aspect 0
  // skips 1 and goes to 2, and 2 goes back to 0.
  for (int step = 0; step < 3; step++) {
    a = (a + 1) % 3;
    if (a == 0 || (s->aspect_mask & (1 << a))) break;
  }
  s->settings.aspect = a;
}
const char *cvn_aspect_label(const CvnState *s) {
  if (!s) return k_aspects[0];
  if (cvn_list_present(s->aspect_names, s->aspect_count))
    return name_at_clamped(s->aspect_names, s->aspect_count, s->settings.aspect);
  return name_at_clamped(k_aspects, 3, s->settings.aspect);
}

void cvn_cycle_shader(CvnState *s) {
  if (s && cvn_list_present(s->shader_names, s->shader_count))
    s->settings.shader_index = cycle_index(s->settings.shader_index, s->shader_count);
}
const char *cvn_shader_label(const CvnState *s) {
  if (!s || !cvn_list_present(s->shader_names, s->shader_count)) return "Default";
  return name_at_clamped(s->shader_names, s->shader_count, s->settings.shader_index);
}

void cvn_cycle_language(CvnState *s) {
  if (!s || s->language_count < 1) return;
  int n = s->language_count;
  // The sum is done in long long so that the largest int does not overflow, and adding n makes a
  // negative remainder valid. With n = 3, a stored -5 gives -4 % 3 = -1, then 2.
  s->settings.language = (int)((((long long)s->settings.language + 1) % n + n) % n);
}
const char *cvn_language_label(const CvnState *s) {
  if (!s || !cvn_list_present(s->language_names, s->language_count)) return "";
  return name_at_clamped(s->language_names, s->language_count, s->settings.language);
}

// The setting holds a filter id, not a list position, so the current id is looked up first. An id
// that is not in the list goes to the first entry. Ids should be distinct, because the first match
// decides the next step.
void cvn_cycle_texture_filter(CvnState *s) {
  if (!s) return;
  if (cvn_list_present(s->filter_names, s->filter_count)) {
    if (!s->filter_ids) return;  // names without values: nothing to step through
    int n = s->filter_count;
    for (int i = 0; i < n; i++)
      if (s->filter_ids[i] == s->settings.texture_filter) {
        s->settings.texture_filter = s->filter_ids[(i + 1) % n];
        return;
      }
    s->settings.texture_filter = s->filter_ids[0];
    return;
  }
  // Without a list there are two filters: 0 becomes 1 and anything else becomes 0.
  s->settings.texture_filter = s->settings.texture_filter == 0 ? 1 : 0;
}
const char *cvn_texture_filter_label(const CvnState *s) {
  if (s && cvn_list_present(s->filter_names, s->filter_count)) {
    if (s->filter_ids)
      for (int i = 0; i < s->filter_count; i++)
        if (s->filter_ids[i] == s->settings.texture_filter) return s->filter_names[i] ? s->filter_names[i] : "";
    // Shown when the ids are absent or the stored id is not among them.
    return s->filter_names[0] ? s->filter_names[0] : "";
  }
  return (!s || s->settings.texture_filter == 0) ? "Nearest" : "Bilinear";
}

// Setters.

void cvn_set_window_scale(CvnState *s, int v) {
  if (s) s->settings.window_scale = clampi(v, 1, 6);
}
void cvn_set_window_mode(CvnState *s, int v) {
  if (s) s->settings.window_mode = clampi(v, 0, 2);
}
const char *cvn_window_mode_label(const CvnState *s) {
  int v = s ? s->settings.window_mode : 0;
  return v <= 0 ? "Off" : (v == 1 ? "Borderless" : "Exclusive");
}
void cvn_set_run_ahead(CvnState *s, int v) {
  if (s && s->run_ahead_supported) s->settings.run_ahead = clampi(v, 0, 4);
}
void cvn_set_vsync(CvnState *s, int v) {
  // Unlike the clamping setters, this one ignores a value outside 1 (On), 2 (Off) and 3
  // (Adaptive).
  if (s && s->vsync_supported && v >= 1 && v <= 3) s->settings.vsync = v;
}
const char *cvn_vsync_label(const CvnState *s) {
  int v = s ? s->settings.vsync : 1;
  return v == 2 ? "Off" : (v == 3 ? "Adaptive" : "On");
}
void cvn_toggle_vsync(CvnState *s) {
  // Both On and Adaptive turn to Off, but Off always turns to On, so Adaptive does not come back
  // by toggling.
  if (s && s->vsync_supported) s->settings.vsync = s->settings.vsync == 2 ? 1 : 2;
}
void cvn_set_scanline_strength(CvnState *s, int v) {
  if (s && s->scanlines_supported) s->settings.scanline_strength = clampi(v, 1, 100);
}
// Replaces a strength outside 1 to 100 by 50 when read, without changing the stored setting.
int cvn_scanline_strength(const CvnState *s) {
  if (!s) return 50;
  int v = s->settings.scanline_strength;
  return v >= 1 && v <= 100 ? v : 50;
}
void cvn_set_deadzone(CvnState *s, int player, int v) {
  // The player index is clamped too, so a number that is too high changes the last player's
  // deadzone instead of being ignored.
  if (s) s->settings.deadzone_percent[clampi(player, 0, 7)] = clampi(v, 0, 100);
}
void cvn_adjust_volume(CvnState *s, int delta) {
  if (s) s->settings.volume = clampi(s->settings.volume + delta, 0, 100);
}
void cvn_set_gyro_sensitivity(CvnState *s, float v) {
  if (!s || !s->gyro_supported) return;
  s->settings.gyro_sensitivity = v < 0.25f ? 0.25f : (v > 4.0f ? 4.0f : v);
}
float cvn_set_mouse_sensitivity(CvnState *s, float v) {
  if (!s) return 0;
  s->settings.mouse_sensitivity = v < 0.01f ? 0.01f : (v > 0.5f ? 0.5f : v);
  return s->settings.mouse_sensitivity;
}
void cvn_set_mouse_button(CvnState *s, int button, int action) {
  // Every negative action is stored as -1, while a button outside 0 to 2 is ignored.
  if (s && button >= 0 && button <= 2) s->settings.mouse_buttons[button] = action < 0 ? -1 : action;
}
void cvn_set_output_device(CvnState *s, const char *name) {
  if (s) cvn_copy_text(s->settings.output_device, sizeof s->settings.output_device, name);
}
const char *cvn_audio_device_label(const CvnState *s) {
  if (!s || !s->settings.output_device[0]) return "(system default)";
  return s->settings.output_device;
}
bool cvn_set_msu1_folder(CvnState *s, const char *path) {
  // The comparison is `>=` because the terminator needs a byte as well. Checking before copying
  // keeps the old folder when the new path is refused; a null path counts as empty and clears the
  // field.
  if (!s || strlen(path ? path : "") >= sizeof s->settings.msu1_folder) return false;
  return set_text(s->settings.msu1_folder, sizeof s->settings.msu1_folder, path);
}
bool cvn_set_hd_pack_folder(CvnState *s, const char *path) {
  if (!s || strlen(path ? path : "") >= sizeof s->settings.hd_pack_folder) return false;
  return set_text(s->settings.hd_pack_folder, sizeof s->settings.hd_pack_folder, path);
}
bool cvn_set_shader_path(CvnState *s, const char *path) {
  if (!s || !s->custom_shader_supported) return false;
  if (strlen(path ? path : "") >= sizeof s->settings.custom_shader_path) return false;
  set_text(s->settings.custom_shader_path, sizeof s->settings.custom_shader_path, path);
  // A chosen shader also switches the output method and the renderer. Clearing the path, here or
  // through cvn_clear_custom_shader, leaves both as they are.
  if (s->settings.custom_shader_path[0]) {
    s->settings.output_method = 2;
    s->settings.renderer = 1;
    // Must follow the change of the renderer index, from which the stored name is looked up.
    cvn_copy_renderer_name(s);
  }
  return true;
}
void cvn_clear_custom_shader(CvnState *s) {
  if (s && s->custom_shader_supported) s->settings.custom_shader_path[0] = 0;
}
void cvn_set_solar_country(CvnState *s, const char *text) {
  if (s && s->has_solar_sensor) trimmed_copy(s->settings.solar_country, sizeof s->settings.solar_country, text);
}
void cvn_set_solar_postal_code(CvnState *s, const char *text) {
  if (s && s->has_solar_sensor)
    trimmed_copy(s->settings.solar_postal_code, sizeof s->settings.solar_postal_code, text);
}
void cvn_set_solar_full_sun(CvnState *s, int v) {
  if (s && s->has_solar_sensor) s->settings.solar_full_sun = clampi(v, 300, 1200);
}
void cvn_set_solar_level(CvnState *s, int v) {
  if (s && s->has_solar_sensor) s->settings.solar_level = clampi(v, 0, 8);
}
void cvn_set_solar_live(CvnState *s, int fixed) {
  // The argument is the fixed flag, not a live flag: nonzero stores 1 in solar_fixed.
  if (s && s->has_solar_sensor) s->settings.solar_fixed = fixed ? 1 : 0;
}

// Toggles.

#define TOGGLE(name, field, gate)           \
  void name(CvnState *s) {                  \
    if (s && (gate)) s->settings.field = !s->settings.field; \
  }
// Each line expands to a function that flips its field between 0 and 1; any nonzero value becomes
// 0. The third argument is the condition under which the toggle works, evaluated after the null
// check, so it may read `s`. `true` means the toggle is available for every state.
TOGGLE(cvn_toggle_affine_smoothing, affine_smoothing, s->affine_smoothing_supported)
TOGGLE(cvn_toggle_frame_blend, frame_blend, s->frame_blend_supported)
TOGGLE(cvn_toggle_frame_interpolation, frame_interpolation, true)
TOGGLE(cvn_toggle_hd_textures, hd_textures, s->hd_textures_supported)
TOGGLE(cvn_toggle_integer_scaling, integer_scaling, s->integer_scaling_supported)
TOGGLE(cvn_toggle_msu1_music, msu1_music_on, s->msu1_supported)
TOGGLE(cvn_toggle_rewind, rewind_enabled, s->rewind_supported)
TOGGLE(cvn_toggle_skip_fmv, skip_fmv, true)
TOGGLE(cvn_toggle_hq_spu, hq_spu, true)
TOGGLE(cvn_toggle_mouse_invert_x, mouse_invert_x, true)
TOGGLE(cvn_toggle_mouse_invert_y, mouse_invert_y, true)
#undef TOGGLE

void cvn_toggle_linear_filter(CvnState *s) {
  if (!s) return;
  s->settings.linear_filter = !s->settings.linear_filter;
  // Sharp wins over Linear in cvn_scaling_label, so it has to be cleared for the newly enabled
  // linear filter to be the one in effect.
  if (s->settings.linear_filter && s->scaling_filter_supported) s->settings.sharp_fractional = 0;
}
void cvn_toggle_scanlines(CvnState *s) {
  if (!s || !s->scanlines_supported) return;
  s->settings.scanlines = !s->settings.scanlines;
  // Switching scanlines on with strength 0 gives them the same 50 that cvn_scanline_strength uses
  // as its fallback.
  if (s->settings.scanlines && s->settings.scanline_strength == 0) s->settings.scanline_strength = 50;
}
void cvn_toggle_memcard_enabled(CvnState *s, int slot) {
  if (s && (slot == 0 || slot == 1)) s->settings.memcard_enabled[slot] = !s->settings.memcard_enabled[slot];
}
void cvn_toggle_virtual_stylus(CvnState *s) {
  // The setting is negative for off, while 0 and above count as on. An untouched 0 therefore
  // toggles to -1 first, and later toggles alternate between 1 and -1.
  if (s && s->has_virtual_stylus) s->settings.virtual_stylus = s->settings.virtual_stylus < 0 ? 1 : -1;
}
bool cvn_virtual_stylus_offered(const CvnState *s) { return s && s->has_virtual_stylus; }
bool cvn_virtual_stylus_on(const CvnState *s) { return s && s->has_virtual_stylus && s->settings.virtual_stylus >= 0; }

void cvn_request_rebuild(CvnState *s) {
  // Only raises a flag; the request is dropped if there is no hook or a build is already running.
  if (s && s->fmv_pgo_hook && !s->build_job_running) s->fmv_pgo_requested = 1;
}

// Renderer.

namespace {
bool names_present(const CvnState *s) { return cvn_list_present(s->renderer_names, s->renderer_count); }
// Any nonzero index means the second renderer. A name given by the system replaces the built-in
// one.
const char *builtin_renderer(const CvnState *s, int i) {
  if (s->system && s->system->renderer_names[i ? 1 : 0]) return s->system->renderer_names[i ? 1 : 0];
  return i == 0 ? "Software" : "OpenGL";
}
// Looks in the id list first, then the names, then the built-in pair. `clamp` matters only for a
// list of names without ids; with ids, an index out of range always gives an empty text.
const char *renderer_at(const CvnState *s, int i, bool clamp) {
  if (s->renderer_ids) {
    if (i < 0 || i >= s->renderer_count) return "";
    // With ids present, a missing or empty display name falls back to the id itself.
    if (names_present(s) && s->renderer_names[i] && s->renderer_names[i][0]) return s->renderer_names[i];
    return s->renderer_ids[i] ? s->renderer_ids[i] : "";
  }
  if (names_present(s)) {
    if (clamp) i = clampi(i, 0, s->renderer_count - 1);
    else if (i < 0 || i >= s->renderer_count) return "";
    return s->renderer_names[i] ? s->renderer_names[i] : "";
  }
  return builtin_renderer(s, i);
}
}  // namespace

int cvn_renderer_count(const CvnState *s) {
  if (!s) return 0;
  // An id list is taken at its word, so it may report 0 renderers. Names with no usable count fall
  // back to the built-in 2.
  if (s->renderer_ids) return s->renderer_count < 1 ? 0 : s->renderer_count;
  if (s->renderer_names) return s->renderer_count < 1 ? 2 : s->renderer_count;
  return 2;
}
const char *cvn_renderer_label(const CvnState *s) { return s ? renderer_at(s, s->settings.renderer, true) : ""; }
const char *cvn_renderer_name_at(const CvnState *s, int index) { return s ? renderer_at(s, index, false) : ""; }
const char *cvn_renderer_note(const CvnState *s) { return s ? s->renderer_note : nullptr; }
bool cvn_renderer_choice_available(const CvnState *s) {
  return s && s->renderer_choice_supported && !(s->renderer_ids && s->renderer_count < 1);
}
// Stores the id of the current renderer, not its display name, or an empty text when there are no
// ids or the index is out of range. Call it after each change of settings.renderer so that the two
// stay in step.
void cvn_copy_renderer_name(CvnState *s) {
  if (!s) return;
  int r = s->settings.renderer;
  const char *id = s->renderer_ids && r >= 0 && r < s->renderer_count && s->renderer_ids[r] ? s->renderer_ids[r] : "";
  cvn_copy_text(s->settings.renderer_name, sizeof s->settings.renderer_name, id);
}
void cvn_set_renderer(CvnState *s, int index) {
  if (!s || !s->renderer_choice_supported) return;
  int count;
  if (s->renderer_ids) {
    // With an empty id list there is nothing to clamp to, since the upper bound would be -1.
    if (s->renderer_count < 1) return;
    count = s->renderer_count;
  } else if (s->renderer_names) {
    count = s->renderer_count < 1 ? 2 : s->renderer_count;
  } else {
    count = 2;
  }
  s->settings.renderer = clampi(index, 0, count - 1);
  cvn_copy_renderer_name(s);
}
bool cvn_render_thread_available(const CvnState *s) {
  // The render thread is tied to renderer index 1, so it stops being offered when another one is
  // picked, while the stored render_thread setting is kept.
  return s && s->render_thread_supported && s->settings.renderer == 1;
}
bool cvn_render_thread_on(const CvnState *s) { return cvn_render_thread_available(s) && s->settings.render_thread; }

// Variant option.

bool cvn_variant_available(const CvnState *s) {
  return s && s->variant_supported && s->variant_names && s->variant_ids && s->variant_count > 0;
}
int cvn_variant_count(const CvnState *s) { return cvn_variant_available(s) ? s->variant_count : 0; }
// The setting holds a variant id; this turns it into a list position, or -1 when it is unknown.
// cvn_variant_name_at turns -1 into an empty name.
int cvn_variant_index(const CvnState *s) {
  if (!cvn_variant_available(s)) return -1;
  for (int i = 0; i < s->variant_count; i++)
    if (s->variant_ids[i] == s->settings.variant) return i;
  return -1;
}
const char *cvn_variant_name_at(const CvnState *s, int index) {
  if (!cvn_variant_available(s) || index < 0 || index >= s->variant_count || !s->variant_names[index]) return "";
  return s->variant_names[index];
}
const char *cvn_variant_current_name(const CvnState *s) { return cvn_variant_name_at(s, cvn_variant_index(s)); }
const char *cvn_variant_label(const CvnState *s) { return cvn_variant_available(s) ? s->variant_label : nullptr; }
void cvn_set_variant(CvnState *s, int index) {
  if (cvn_variant_available(s) && index >= 0 && index < s->variant_count) s->settings.variant = s->variant_ids[index];
}

// Players, ports and devices.

int cvn_player_count(const CvnState *s) {
  if (!s || s->max_players < 1) return 1;
  int n = s->max_players > 8 ? 8 : s->max_players;
  // A PlayStation without a multitap has two ports. A five-player game therefore counts 2 players,
  // and 5 once the multitap is on.
  if (is_psx(s) && n > 2 && !s->settings.multitap) n = 2;
  return n;
}

int cvn_port_count(const CvnState *s) {
  if (!s) return 0;
  int b = s->max_players < 1 ? 1 : (s->max_players > 8 ? 8 : s->max_players);
  if (is_psx(s) && b > 2 && !s->settings.multitap) b = 2;
  // Either each player has a pak port, or the state's own count applies, limited to the number of
  // players. The result ends at 4: five players with one pak each still give 4 ports.
  int r = (s->system && s->system->pak_per_player) ? b : (s->pak_port_count < b ? s->pak_port_count : b);
  return clampi(r, 0, 4);
}

bool cvn_psx_multitap_available(const CvnState *s) { return is_psx(s) && s->max_players > 2; }
bool cvn_multitap_enabled(const CvnState *s) { return cvn_psx_multitap_available(s) && s->settings.multitap; }
bool cvn_multitap_analog_available(const CvnState *s) {
  // Unavailable only when the pad types cannot be edited and the multitap mode is 2.
  return cvn_psx_multitap_available(s) && !(!s->pad_types_editable && s->multitap_mode == 2);
}
bool cvn_multitap_analog_on(const CvnState *s) { return cvn_multitap_analog_available(s) && s->settings.multitap_analog; }

void cvn_toggle_multitap(CvnState *s) {
  if (!is_psx(s) || s->max_players < 3) return;
  s->settings.multitap = !s->settings.multitap;
  // Must come after the flip, because the player count depends on the multitap setting. If player
  // index 4 is being configured when the multitap goes off, the limit drops to 2 and the index
  // moves to 1.
  int limit = cvn_player_count(s);
  if (s->config_player >= limit) s->config_player = limit > 0 ? limit - 1 : 0;
}
void cvn_toggle_multitap_analog(CvnState *s) {
  if (cvn_multitap_analog_available(s)) s->settings.multitap_analog = !s->settings.multitap_analog;
}

int cvn_pad_action_count(const CvnState *s, int port) {
  if (!s || !s->system) return 12;
  int n = s->system->action_count;
  if (has_pad_types(s)) {
    int type = s->settings.port_pad_type[clampi(port, 0, 1)];
    // A pad type can have its own action count. A type that is not in the list keeps the system's
    // count.
    for (int i = 0; i < s->system->pad_type_count; i++)
      if (s->system->pad_types[i].id == type) n = s->system->pad_types[i].action_count;
  }
  return clampi(n, 0, 24);
}

void cvn_set_port_pad_type(CvnState *s, int port, int type) {
  if (!s || !s->pad_types_enabled || !s->pad_types_editable) return;
  port = clampi(port, 0, 1);
  if (has_pad_types(s)) {
    // With a list of pad types only an id from the list is accepted; anything else leaves the port
    // unchanged.
    for (int i = 0; i < s->system->pad_type_count; i++)
      if (s->system->pad_types[i].id == type) {
        s->settings.port_pad_type[port] = type;
        return;
      }
    return;
  }
  // Without a list, a port whose source is the keyboard accepts type 2 only. The test runs before
  // the clamping below, so type 5 is refused here although it would be clamped to 2 for a gamepad.
  if (s->settings.input_source[port] == 1 && type != 2) return;
  s->settings.port_pad_type[port] = type <= 0 ? 1 : (type > 2 ? 2 : type);
}

// Sets the pad type from the input source rather than flipping it: keyboard gives 2, gamepad gives
// 1 and no device changes nothing. Calling it twice has the same effect as once, so it is run
// after every change of source.
void cvn_toggle_player_source(CvnState *s, int player) {
  if (!s || !s->pad_types_enabled || !s->pad_types_editable || has_pad_types(s)) return;
  player = clampi(player, 0, 7);
  if (s->settings.input_source[player] == 1) s->settings.port_pad_type[player] = 2;
  else if (s->settings.input_source[player] == 2) s->settings.port_pad_type[player] = 1;
}

namespace {
// `p` must already be clamped to 0 to 7; it is used as an index unchecked.
void clear_pad(CvnState *s, int p) {
  s->player_pad_instance[p] = 0;
  s->settings.player_pad_number[p] = 0;
  s->player_pad_name[p][0] = 0;
  s->settings.pad_guid[p][0] = 0;
}
}  // namespace

void cvn_assign_device(CvnState *s, int player, int kind, int32_t pad_instance, const char *pad_name,
                       const char *pad_guid) {
  if (!s) return;
  int p = clampi(player, 0, 7);
  // 0 is no device, 1 the keyboard and 2 a gamepad, as cvn_player_device_label reads them.
  s->settings.input_source[p] = clampi(kind, 0, 2);
  if (kind == 2) {
    s->player_pad_instance[p] = pad_instance;
    // Stored one higher than the instance, so that instance 0 differs from the 0 that clear_pad
    // writes for no pad.
    s->settings.player_pad_number[p] = pad_instance + 1;
    cvn_copy_text(s->player_pad_name[p], sizeof s->player_pad_name[p], pad_name ? pad_name : "Gamepad");
    cvn_copy_text(s->settings.pad_guid[p], sizeof s->settings.pad_guid[p], pad_guid);
  } else {
    clear_pad(s, p);
  }
  // Comes last because it derives the pad type from the source stored above.
  cvn_toggle_player_source(s, p);
}

// Applies to the first player only, and does nothing where the mouse is not supported, even for
// the plain keyboard.
void cvn_set_keyboard_player(CvnState *s, int with_mouse) {
  if (!s || !s->mouse_supported) return;
  s->settings.input_source[0] = 1;
  clear_pad(s, 0);
  cvn_toggle_player_source(s, 0);
  s->settings.keyboard_mouse = with_mouse ? 1 : 0;
}

const char *cvn_player_device_label(const CvnState *s, int player) {
  if (!s) return "None";
  int p = clampi(player, 0, 7);
  int src = s->settings.input_source[p];
  if (src <= 0) return "None";
  if (src == 1) return (p == 0 && s->mouse_supported && s->settings.keyboard_mouse) ? "Keyboard + Mouse" : "Keyboard";
  const char *name = s->player_pad_name[p];
  // "Gamepad" is the placeholder cvn_assign_device stores for a pad without a name. It is passed
  // over so that the GUID, if there is one, can identify the pad instead.
  if (name[0] && strcmp(name, "Gamepad") != 0) return name;
  if (s->settings.pad_guid[p][0]) return s->settings.pad_guid[p];
  return "Gamepad";
}

// Asks about the player now being configured (config_player), not the first one.
bool cvn_player_has_pad_guid(const CvnState *s) {
  if (!s) return false;
  int p = clampi(s->config_player, 0, 7);
  return s->settings.input_source[p] == 2 && s->settings.pad_guid[p][0];
}

void cvn_open_controller_config(CvnState *s, int player) {
  if (!s) return;
  s->view = 2;
  s->config_player = clampi(player, 0, 7);
}

// Puts back one player's keyboard and pad bindings from the saved settings and leaves all other
// changes alone. Without valid saved settings nothing is copied, so the current bindings are not
// overwritten.
void cvn_restore_player_bindings(CvnState *s, int player) {
  if (!s || !s->bindings_live || !s->saved_settings_valid) return;
  int p = clampi(player, 0, 7);
  memcpy(s->settings.key_codes[p], s->saved_settings.key_codes[p], sizeof s->settings.key_codes[p]);
  memcpy(s->settings.pad_codes[p], s->saved_settings.pad_codes[p], sizeof s->settings.pad_codes[p]);
}

// Capture requests.

void cvn_capture_assist_shortcut(CvnState *s, int slot, int column) {
  // The slot is checked against the state's own count, as the number of assist shortcuts varies.
  if (!s || slot < 0 || slot >= s->assist_shortcut_count) return;
  s->capture_assist = 1;
  s->capture_hotkey_active = 0;
  s->capture_pad_active = 1;
  s->capture_variant = column ? 1 : 0;
  s->capture_action = slot;
  s->capture_slot = 0;
}

void cvn_capture_key_action(CvnState *s, int key) {
  if (!s || key < 0 || key > 11) return;
  s->capture_pad_active = 0;
  s->capture_variant = 0;
  s->capture_hotkey_active = 0;
  s->capture_key_active = 1;
  s->capture_key_action = key;
}

// Starts a capture for a keyboard binding and ends the other kinds of capture. It returns the
// action count in both cases, so the result does not tell whether the action was accepted; an
// action out of range leaves the capture state untouched.
int cvn_capture_key(CvnState *s, int action) {
  if (!s) return 0;
  int n = action_count(s);
  if (action < 0 || action >= n) return n;
  s->capture_assist = 0;
  s->capture_hotkey_active = 0;
  s->capture_key_active = 0;
  s->capture_pad_active = 1;
  s->capture_action = action;
  s->capture_slot = 0;
  // 0 marks a keyboard binding and 1 a pad binding; cvn_capture_pad changes it afterwards.
  s->capture_variant = 0;
  return n;
}

int cvn_capture_key_slot(CvnState *s, int action, int slot) {
  if (!s) return 0;
  int n = action_count(s);
  if (action < 0 || action >= n) return n;
  cvn_capture_key(s, action);
  // Set after the call above, which resets the slot to 0. Any slot other than 1 counts as 0. On
  // success the slot is returned, but for a refused action the action count is.
  s->capture_slot = slot == 1 ? 1 : 0;
  return s->capture_slot;
}

int cvn_capture_pad(CvnState *s, int action) {
  int n = cvn_capture_key(s, action);
  // Has to follow cvn_capture_key, which sets the variant to 0.
  if (s && s->capture_pad_active) s->capture_variant = 1;
  return n;
}

void cvn_capture_hotkey(CvnState *s, int hotkey) {
  // 17 is the last index of k_hotkey_names.
  if (!s || hotkey < 0 || hotkey > 17) return;
  s->capture_pad_active = 0;
  s->capture_key_active = 0;
  s->capture_hotkey_active = 1;
  s->capture_hotkey_index = hotkey;
}

void cvn_capture_all_actions(CvnState *s) {
  // Also covers a null state, since is_psx returns false for it.
  if (!is_psx(s)) return;
  s->capture_all = 1;
  s->capture_wait_release = 0;
  s->capture_all_index = 0;
  // Starts with action 0, on the pad if the configured player has one with a known GUID, otherwise
  // on the keyboard.
  if (cvn_player_has_pad_guid(s)) cvn_capture_pad(s, 0);
  else if (action_count(s) >= 1) cvn_capture_key(s, 0);
}

// Choices of a cycler.

int cvn_enumerate_choices(const CvnState *s, CvnCycler cycler, CvnLabel label, CvnChoiceSink sink, void *user) {
  // The scratch state and the labels are static, so the sink must not call this function again,
  // and the texts it receives hold only until the next enumeration.
  static CvnState scratch;
  static char labels[64][64];
  if (!s || !cycler || !label || !sink) return 0;
  // The cycler runs on a copy, so the real settings stay as they are. The copy is shallow: lists
  // behind pointers are shared, and a cycler may change only fields inside the state.
  memcpy(&scratch, s, sizeof scratch);
  int n = 0;
  while (n < 64) {
    const char *t = label(&scratch);
    if (!t) t = "";
    bool seen = false;
    // Compares with every label so far, not just the first, because the starting value may lie
    // outside the cycle. A cap of 60 gives "60 fps", then 90 to 240 and "Display refresh"; the
    // second "90 fps" ends the walk with 7 choices. A cycler that does nothing yields one choice.
    // 63 is what a slot holds besides its terminator.
    for (int i = 0; i < n && !seen; i++) seen = strncmp(labels[i], t, 63) == 0;
    if (seen) break;
    // The copy is needed because many labels reuse one static buffer, which the next call
    // overwrites.
    cvn_copy_text(labels[n], sizeof labels[n], t);
    sink(labels[n], user);
    n++;
    cycler(&scratch);
  }
  return n;
}
