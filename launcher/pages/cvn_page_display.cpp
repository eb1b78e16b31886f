// The display page: the extended row set when the console offers any of the
// newer display options, the classic set otherwise.
#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "launcher/model/cvn_options.h"
#include "launcher/model/cvn_paths.h"
#include "launcher/model/cvn_state.h"
#include "launcher/pages/cvn_pages.h"
#include "launcher/pages/cvn_widgets.h"

// Draws the display settings as a column of rows. cvn_display_page asks cvn_has_feature on each
// call and passes the same state and style to either extended_set or classic_set. Both share small
// row helpers, several of which test their own support flag and draw nothing when it is off, so
// the sets can call them unconditionally. Settings are read from CvnState each frame and changed
// through functions that take the state, except for the thread switches, which are written in
// place. A tooltip test must directly follow its widget, because ImGui answers for the last item
// drawn.
const CvnChoice cvn_window_scale_choices[6] = {{1, "1x"}, {2, "2x"}, {3, "3x"}, {4, "4x"}, {5, "5x"}, {6, "6x"}};
// The stored values do not follow the display order: Off is 2 and On is 1. Code must compare the
// value field, not the position in this array.
const CvnChoice cvn_vsync_choices[3] = {{2, "Off"}, {1, "On"}, {3, "Adaptive"}};

namespace {

const char k_blend_tip[] =
    "Average each frame with the previous one.\nSteadies alternate-frame flicker transparency\n(thrusters, explosions) "
    "as a CRT would; costs a\nlittle motion ghosting.";

// Gives cvn_cycle_row a plain callback that takes the state and returns nothing.
void cycle_window_width(CvnState *s) { cvn_cycle_window_width(s); }

// Uses TextUnformatted, so a percent sign in a folder name is drawn as it is and not read as a
// format.
void dim_text(const CvnStyle *st, const char *text) {
  ImGui::PushStyleColor(ImGuiCol_Text, st->text_dim);
  ImGui::TextUnformatted(text);
  ImGui::PopStyleColor();
}

// A stored scale of 0 or less is offered to the combo as 1. The combo's result is handed to
// cvn_set_window_scale on every frame, not only after a pick.
void window_scale_row(CvnState *s, const CvnStyle *st) {
  int v = cvn_combo_row("Window scale", st, "##window_scale", cvn_window_scale_choices, 6,
                        std::max(1, s->settings.window_scale));
  cvn_set_window_scale(s, v);
}

// Draws at most one filter row, the first that applies: scaling filter, then texture filtering,
// then linear filtering. With texture_filter false, as in the classic set, a console that supports
// only texture filtering falls through to the linear row unless that is hidden.
void filter_rows(CvnState *s, const CvnStyle *st, bool texture_filter) {
  if (s->scaling_filter_supported)
    cvn_cycle_row(s, st, "Scaling filter", cvn_cycle_scaling, cvn_scaling_label);
  else if (texture_filter && s->texture_filter_supported)
    cvn_cycle_row(s, st, "Texture filtering", cvn_cycle_texture_filter, cvn_texture_filter_label);
  else if (!s->linear_filter_hidden)
    cvn_check_row(s, st, "Linear filtering", "##filter", s->settings.linear_filter != 0, cvn_toggle_linear_filter);
}

void blend_row(CvnState *s, const CvnStyle *st) {
  if (!s->frame_blend_supported) return;
  cvn_check_row(s, st, "Frame blending", "##frame_blend", s->settings.frame_blend != 0, cvn_toggle_frame_blend);
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", cvn_ui_text(k_blend_tip));
}

// The layouts are the shader entries under another caption, so the row steps through them with
// cvn_cycle_shader and vanishes when there are none.
void layout_row(CvnState *s, const CvnStyle *st) {
  if (s->shader_count <= 0) return;
  ImGui::PushID("screen_layout");
  cvn_cycle_row(s, st, "Screen layout", cvn_cycle_shader, cvn_shader_label);
  ImGui::PopID();
}

void integer_row(CvnState *s, const CvnStyle *st) {
  if (s->integer_scaling_supported)
    cvn_check_row(s, st, "Integer scaling", "##intscale", s->settings.integer_scaling != 0,
                  cvn_toggle_integer_scaling);
}

void affine_row(CvnState *s, const CvnStyle *st) {
  if (s->affine_smoothing_supported)
    cvn_check_row(s, st, "Affine background smoothing", "##affine_filter", s->settings.affine_smoothing != 0,
                  cvn_toggle_affine_smoothing);
}

// The folder's last component, a trailing separator ignored.
void last_component(const char *path, char *out, size_t size) {
  // For "/packs/hd/" n drops from 10 to 9 to skip the last slash, then b walks back to 7, giving
  // "hd". A path made only of separators gives an empty string.
  size_t n = strlen(path);
  while (n > 0 && (path[n - 1] == '/' || path[n - 1] == '\\')) n--;
  size_t b = n;
  while (b > 0 && path[b - 1] != '/' && path[b - 1] != '\\') b--;
  // The text between b and n is not terminated in path, so the precision sets its end; snprintf
  // cuts it to size if it is longer.
  snprintf(out, size, "%.*s", (int)(n - b), path + b);
}

// Draws the rows in call order, so moving a call moves the row on the page. Options that depend on
// another setting test it here, on top of their support flag.
void extended_set(CvnState *s, const CvnStyle *st) {
  if (s->window_size_supported)
    cvn_cycle_row(s, st, "Window size", cycle_window_width, cvn_window_size_label);
  else
    window_scale_row(s, st);
  integer_row(s, st);

  if (cvn_renderer_choice_available(s)) {
    // The widest name is measured over all renderers, so the combo does not change width with the
    // choice.
    float widest = 0;
    for (int i = 0; i < cvn_renderer_count(s); i++)
      widest = std::max(widest, ImGui::CalcTextSize(cvn_ui_text(cvn_renderer_name_at(s, i))).x);
    float w = cvn_combo_width("Renderer", st, widest, true);
    cvn_row_tooltip("Renderer", st, w);
    ImGui::SetNextItemWidth(w);
    if (ImGui::BeginCombo("##renderer", cvn_ui_text(cvn_renderer_label(s)))) {
      for (int i = 0; i < cvn_renderer_count(s); i++) {
        const char *name = cvn_renderer_name_at(s, i);
        // Nameless entries are left out of the list, but i still counts them, so the number passed
        // to cvn_set_renderer stays the renderer's own index.
        if (!name || !name[0]) continue;
        if (ImGui::Selectable(cvn_ui_text(name), s->settings.renderer == i)) cvn_set_renderer(s, i);
      }
      ImGui::EndCombo();
    }
    cvn_delayed_tooltip(cvn_renderer_label(s));
    const char *note = cvn_renderer_note(s);
    if (note && note[0]) dim_text(st, cvn_ui_text(note));
  }

  // Internal resolution takes precedence; the supersampling row appears only when no variant is
  // available but variant_supported is set.
  if (cvn_variant_available(s)) {
    float widest = 0;
    for (int i = 0; i < cvn_variant_count(s); i++)
      widest = std::max(widest, ImGui::CalcTextSize(cvn_ui_text(cvn_variant_name_at(s, i))).x);
    float w = cvn_combo_width("Internal resolution", st, widest, true);
    cvn_row_tooltip("Internal resolution", st, w);
    ImGui::SetNextItemWidth(w);
    if (ImGui::BeginCombo("##internal_resolution", cvn_ui_text(cvn_variant_current_name(s)))) {
      for (int i = 0; i < cvn_variant_count(s); i++)
        if (ImGui::Selectable(cvn_ui_text(cvn_variant_name_at(s, i)), cvn_variant_index(s) == i)) cvn_set_variant(s, i);
      ImGui::EndCombo();
    }
    cvn_delayed_tooltip(
        "Renders the game at this height, not an upscale.\nCost grows with the square of the scale.\nMatch display "
        "uses your monitor's full resolution.\nApplies when the game starts.\nAuto renders at your monitor's "
        "resolution and steps down\nwhen the game would miss frames, then back up.\nNetplay: your view only; other "
        "players are unaffected.");
    const char *label = cvn_variant_label(s);
    if (label && label[0]) {
      // Pushes the dim colour itself instead of calling dim_text, because this label has to wrap
      // and dim_text does not.
      ImGui::PushStyleColor(ImGuiCol_Text, st->text_dim);
      ImGui::TextWrapped("%s", cvn_ui_text(label));
      ImGui::PopStyleColor();
    }
  } else if (s->variant_supported) {
    ImGui::PushID("supersampling");
    cvn_cycle_row(s, st, "Supersampling", cvn_cycle_scale, cvn_scale_label);
    cvn_delayed_tooltip("Internal-resolution SSAA.\nOffline: full software/GL supersampling.\nNetplay (OpenGL): present "
                        "quality via GPU FBO;\nCPU VRAM authority stays at 1x for snaps/digests.");
    ImGui::PopID();
  }

  cvn_fullscreen_row(s, st);
  layout_row(s, st);
  cvn_aspect_row(s, st);
  filter_rows(s, st, true);
  blend_row(s, st);
  if (s->antialiasing_supported) {
    ImGui::PushID("antialiasing");
    cvn_cycle_row(s, st, "Antialiasing", cvn_cycle_msaa, cvn_msaa_label);
    ImGui::PopID();
  }
  if (s->fmv_filter_supported) {
    ImGui::PushID("fmv_filter");
    // With antialiasing supported but set to 0, the video filter has no say, so the row is locked
    // and shows "Nearest". On a console without antialiasing support the row stays usable.
    bool hard = s->antialiasing_supported && s->settings.msaa == 0;
    cvn_cycle_row(s, st, "FMV filtering", cvn_cycle_filter, cvn_filter_label, hard, hard ? "Nearest" : nullptr);
    // ImGui reports a disabled item as not hovered unless this flag is given, and the tooltip
    // explains precisely the disabled case.
    if (hard && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
      ImGui::SetTooltip("%s", cvn_ui_text("Antialiasing is off, so video is presented with hard pixels."));
    ImGui::PopID();
  }
  affine_row(s, st);
  cvn_shader_panel(s, st);
  if (s->screen_model_supported) cvn_cycle_row(s, st, "Screen model", cvn_cycle_colour_mode, cvn_colour_mode_label);
  if (s->scanlines_supported) {
    cvn_row_label("Scanlines", st, 0);
    // The checkbox works on a copy; the setting itself changes only through cvn_toggle_scanlines.
    bool v = s->settings.scanlines != 0;
    if (ImGui::Checkbox("##scanlines", &v)) cvn_toggle_scanlines(s);
    if (ImGui::IsItemHovered())
      ImGui::SetTooltip("%s", cvn_ui_text("Darkens the gaps between display lines for a CRT look.\nApplied at the "
                                          "console's own scanline pitch; cleanest when the\nwindow is at least "
                                          "twice the console's line count tall."));
    if (s->settings.scanlines) {
      cvn_row_label("Scanline strength", st, 0);
      ImGui::PushID("scanline_strength");
      int strength = cvn_scanline_strength(s);
      ImGui::SetNextItemWidth(150);
      // AlwaysClamp also holds values typed in with Ctrl+click to 1 to 100, which plain dragging
      // limits would not. The doubled percent sign prints one, as in "50%".
      if (ImGui::SliderInt("##scanline_strength", &strength, 1, 100, "%d%%", ImGuiSliderFlags_AlwaysClamp))
        cvn_set_scanline_strength(s, strength);
      ImGui::PopID();
    }
  }
  // Support alone is not enough: with renderer 0 selected both interpolation rows are hidden,
  // though the stored setting is left untouched.
  if (s->frame_interpolation_supported && s->settings.renderer != 0) {
    cvn_check_row(s, st, "Frame interpolation", "##fi", s->settings.frame_interpolation != 0,
                  cvn_toggle_frame_interpolation);
    if (s->settings.frame_interpolation)
      cvn_cycle_row(s, st, "Presentation target", cvn_cycle_fps_cap, cvn_fps_cap_label);
  }
  // The override row is tried only when vsync is supported. If it returns true, the combo and its
  // tooltip are skipped.
  if (s->vsync_supported && !cvn_vsync_override_row(s, st)) {
    float w = cvn_vsync_combo_width(st);
    cvn_row_tooltip("VSync", st, w);
    ImGui::SetNextItemWidth(w);
    if (ImGui::BeginCombo("##vsync_mode", cvn_ui_text(cvn_vsync_label(s)))) {
      for (const CvnChoice &c : cvn_vsync_choices)
        if (ImGui::Selectable(cvn_ui_text(c.label), s->settings.vsync == c.value)) cvn_set_vsync(s, c.value);
      ImGui::EndCombo();
    }
    if (ImGui::IsItemHovered())
      ImGui::SetTooltip("%s", cvn_ui_text("On: the swap waits for the panel \xE2\x80\x94 no tearing.\nOff: swap "
                                          "immediately \xE2\x80\x94 lowest display latency, may tear.\nAdaptive: "
                                          "vsync while the game keeps up, immediate when it drops below the "
                                          "refresh rate.\n\nThe runtime still paces frames to the console's own "
                                          "rate either way, so Off does not run the game fast."));
  }
  if (s->skip_fmv_supported)
    cvn_check_row(s, st, "Skip FMVs", "##skipfmv", s->settings.skip_fmv != 0, cvn_toggle_skip_fmv);
  if (s->rewind_supported) {
    cvn_check_row(s, st, "Rewind", "##rewind_enabled", s->settings.rewind_enabled != 0, cvn_toggle_rewind);
    if (ImGui::IsItemHovered())
      ImGui::SetTooltip("%s", cvn_ui_text("Preview earlier moments and continue from one (F8, or Select+R3).\n"
                                          "Turning rewind off clears the stored history."));
    // The two rewind rows stay on the page when rewind is off, so the layout does not jump; they
    // receive off instead of being hidden.
    bool off = !s->settings.rewind_enabled;
    ImGui::PushID("rewind_buffer");
    cvn_cycle_row(s, st, "Rewind buffer", cvn_cycle_rewind_buffer, cvn_rewind_buffer_label, off);
    cvn_delayed_tooltip("How many local rewind snapshots to keep (50 / 100 / 150 / 200).\nKeeping more history uses "
                        "more memory.\nTakes effect on the next launch.",
                        true);
    ImGui::PopID();
    ImGui::PushID("rewind_interval");
    cvn_cycle_row(s, st, "Rewind interval", cvn_cycle_rewind_interval, cvn_rewind_interval_label, off);
    cvn_delayed_tooltip("Frames between rewind snapshots (1 / 4 / 8 / 12 / 15).\nSmaller intervals give finer "
                        "control when choosing a moment.\nTakes effect on the next launch.",
                        true);
    ImGui::PopID();
  }
  if (s->run_ahead_supported) cvn_runahead_row(s, st);
  if (s->hd_textures_supported) {
    bool v = s->settings.hd_textures != 0;
    if (ImGui::Checkbox(cvn_ui_text("HD textures"), &v)) cvn_toggle_hd_textures(s);
    ImGui::SameLine(0, 14);
    // Two buffers are needed: name takes the folder's last component, and fitted takes what is
    // left of it after shortening to the room on the line.
    char name[512], fitted[192];
    last_component(s->settings.hd_pack_folder, name, sizeof name);
    cvn_fit_text_tail(name[0] ? name : cvn_ui_text("(none selected)"), ImGui::GetContentRegionAvail().x, fitted,
                      sizeof fitted);
    ImGui::AlignTextToFramePadding();
    dim_text(st, fitted);
    // Only the last component is on screen, so hovering over it shows the whole path. Without a
    // folder there is nothing to add and no tooltip appears.
    if (s->settings.hd_pack_folder[0] && ImGui::IsItemHovered())
      ImGui::SetTooltip("%s", s->settings.hd_pack_folder);
  }
}

// Writes the setting straight through field, with no toggle function in between. Any non-zero
// value shows as ticked, but the field is rewritten, as 1 or 0, only on a click. field must
// therefore point at a live setting.
void thread_row(const CvnStyle *st, const char *label, const char *id, int32_t *field,
                const char *tip, bool disabled) {
  cvn_row_tooltip(label, st, 150);
  // BeginDisabled and EndDisabled must stay paired; both depend on the same unchanged parameter,
  // so they cannot drift apart within a call.
  if (disabled) ImGui::BeginDisabled();
  bool v = *field != 0;
  if (ImGui::Checkbox(id, &v)) *field = v ? 1 : 0;
  if (disabled) ImGui::EndDisabled();
  if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) ImGui::SetTooltip("%s", cvn_ui_text(tip));
}

// Has no renderer, resolution, scanline or rewind rows, and offers the thread switches, which the
// extended set lacks.
void classic_set(CvnState *s, const CvnStyle *st) {
  window_scale_row(s, st);
  if (cvn_render_thread_available(s)) {
    thread_row(st, "Render thread", "##render_thread", &s->settings.render_thread,
               "Draws on a separate thread so the game keeps running while a frame renders.\nTurn off if you see "
               "stutter or glitches. Applies at next launch.",
               false);
    // Worked out after the Render thread row has handled its click, so the two dependent rows can
    // follow in the same frame. Being disabled does not clear their stored values.
    bool off = !cvn_render_thread_on(s);
    thread_row(st, "Present thread", "##present_thread", &s->settings.present_thread,
               "Shows finished frames from another thread so waiting for the display never stalls drawing.\nNeeds "
               "Render thread. Applies at next launch.",
               off);
    thread_row(st, "Smooth motion", "##frame_generation", &s->settings.smooth_motion,
               "Adds extra in-between frames up to your display's refresh rate, made from the camera.\nAdds up to "
               "one frame of delay. Needs Render thread. Applies at next launch.",
               off);
  }
  cvn_fullscreen_row(s, st);
  layout_row(s, st);
  cvn_aspect_row(s, st);
  integer_row(s, st);
  filter_rows(s, st, false);
  affine_row(s, st);
  blend_row(s, st);
  if (s->run_ahead_supported) cvn_runahead_row(s, st);
  if (s->vsync_supported && !cvn_vsync_override_row(s, st)) {
    // The checkbox has only two states, so On (1) and Adaptive (3) both show as ticked and only 2
    // shows as off.
    cvn_check_row(s, st, "VSync", "##vsync", s->settings.vsync != 2, cvn_toggle_vsync);
    if (ImGui::IsItemHovered())
      ImGui::SetTooltip("%s", cvn_ui_text("On: the swap waits for the panel \xE2\x80\x94 no tearing.\nOff: swap "
                                          "immediately \xE2\x80\x94 lowest display latency, may tear.\n\nThe runtime "
                                          "still paces frames to the console's own rate either way, so Off does "
                                          "not run the game fast."));
  }
  cvn_shader_panel(s, st);
  if (s->hd_textures_supported) {
    const CvnStyle &c = *st;
    bool v = s->settings.hd_textures != 0;
    if (ImGui::Checkbox(cvn_ui_text("HD texture pack"), &v)) cvn_toggle_hd_textures(s);
    ImGui::SameLine(0, 14);
    char fitted[192];
    // Keeps 78 pixels and one gap free for the Browse button. With 400 left and a gap of 8 the
    // path gets 314; with 100 left the result would be 14, so the floor of 50 applies.
    float room = std::max(50.0f, ImGui::GetContentRegionAvail().x - 78 - c.gap);
    cvn_fit_text_tail(s->settings.hd_pack_folder[0] ? s->settings.hd_pack_folder : cvn_ui_text("(not set)"), room,
                      fitted, sizeof fitted);
    ImGui::AlignTextToFramePadding();
    dim_text(st, fitted);
    ImGui::SameLine();
    // Pushes the button to the right edge: with 200 pixels left it moves 122 and its 78 end at the
    // border. The floor of 0 stops it from moving back over the path.
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, ImGui::GetContentRegionAvail().x - 78));
    // The click only opens the folder choice; the result is left to the callback, so the path
    // shown here does not change on this line.
    if (ImGui::Button(cvn_ui_text("Browse"), ImVec2(78, 30)))
      cvn_browse_folder(s, "Select HD pack folder (contains hires.txt)", cvn_on_pick_hd_pack_folder, 0);
  }
}

}  // namespace

// Shared by both sets, and draws nothing when there is neither a list of aspect names nor a mask.
// Each click on the button moves one aspect on.
void cvn_aspect_row(CvnState *s, const CvnStyle *st) {
  if (!cvn_list_present(s->aspect_names, s->aspect_count) && s->aspect_mask == 0) return;
  const char *label = (s->aspect_label && s->aspect_label[0]) ? s->aspect_label : "Aspect ratio";
  float widest = 0;
  // Visits the labels to find the widest, so the button keeps its size while cycling. The lambda
  // captures nothing, as a plain function pointer requires, and gets at widest through the void
  // pointer.
  cvn_enumerate_choices(
      s, cvn_cycle_aspect, cvn_aspect_label,
      [](const char *l, void *u) { *(float *)u = std::max(*(float *)u, ImGui::CalcTextSize(cvn_ui_text(l)).x); },
      &widest);
  float a = cvn_combo_width(label, st, widest, false);
  // The row must make room for the marker as well as the button: a button of 120 and a marker text
  // of 90 ask for 120 + 90 + 8 = 218.
  float given = a + (s->aspect_experimental ? ImGui::CalcTextSize(cvn_ui_text("EXPERIMENTAL")).x + 8 : 0.0f);
  cvn_row_tooltip(label, st, given);
  ImGui::PushID("aspect_ratio");
  char caption[128];
  // ImGui draws only the part before ##, but hashes the whole caption into the ID, which therefore
  // differs from one aspect label to the next.
  snprintf(caption, sizeof caption, "%s##aspect", cvn_ui_text(cvn_aspect_label(s)));
  if (ImGui::Button(caption, ImVec2(a, 30))) cvn_cycle_aspect(s);
  if (s->aspect_tip && s->aspect_tip[0]) cvn_delayed_tooltip(s->aspect_tip);
  if (s->aspect_experimental) {
    ImGui::SameLine(0, 8);
    ImGui::AlignTextToFramePadding();
    ImGui::PushStyleColor(ImGuiCol_Text, st->warn);
    ImGui::TextUnformatted(cvn_ui_text("EXPERIMENTAL"));
    ImGui::PopStyleColor();
  }
  ImGui::PopID();
}

// The choice between the sets is made anew on each call and nothing is kept here between frames.
void cvn_display_page(CvnState *s, const CvnStyle *st) {
  cvn_section_header("DISPLAY");
  if (cvn_has_feature(s))
    extended_set(s, st);
  else
    classic_set(s, st);
}
