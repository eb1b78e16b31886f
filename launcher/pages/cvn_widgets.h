// The small controls the launcher pages share: labelled rows with help
// tooltips, right-aligned combos, headers, marks, pictures, the pad-type and
// pak-kind controls, the Fullscreen, Run-ahead and VSync rows, and the text
// fitter and binding labels. They keep no state between frames.
#pragma once
#include <cstddef>

#include "launcher/model/cvn_options.h"
#include "launcher/pages/cvn_pages.h"

struct CvnState;

struct CvnChoice {
  int value;
  const char *label;
};
extern const CvnChoice cvn_fullscreen_choices[3];
extern const CvnChoice cvn_runahead_choices[5];

// The style in use, for the widgets that take none; the driver sets it.
extern const CvnStyle *cvn_current_style;

void cvn_row_label(const char *label, const CvnStyle *st, float column_x);
void cvn_row_tooltip(const char *label, const CvnStyle *st, float control_width);
// The help text of a row label (null when it has none).
const char *cvn_row_help(const char *label);
float cvn_combo_width(const char *label, const CvnStyle *st, float content_width, bool arrow);
int cvn_combo_row(const char *label, const CvnStyle *st, const char *id, const CvnChoice *choices, int count,
                  int current);
void cvn_widen_to_text(const char *label, float *width);
// Fits a text into a width by cutting its beginning behind an ellipsis.
char *cvn_fit_text_tail(const char *text, float width, char *out, size_t size);

void cvn_section_header(const char *text);
void cvn_player_header(int player, const char *name);
void cvn_verdict_mark(bool ok, const CvnStyle *st);
void cvn_checklist_row(const char *key, const char *value, const CvnStyle *st, bool show_mark, bool ok);

void cvn_draw_cover(const ArtTexture *texture, float height, float width);
void cvn_draw_image_fit(const ArtTexture *texture, float width, float height);
bool cvn_image_button(const ArtTexture *texture, float width, float height, const char *id);

void cvn_fullscreen_row(CvnState *s, const CvnStyle *st);
void cvn_runahead_row(CvnState *s, const CvnStyle *st);
bool cvn_vsync_override_row(CvnState *s, const CvnStyle *st);
float cvn_vsync_combo_width(const CvnStyle *st);
// The name of an enabled mod that forces VSync off (static buffer), or null.
const char *cvn_vsync_forcing_mod(const CvnState *s);

void cvn_pad_type_buttons(CvnState *s, const CvnStyle *st, int player, float width);
void cvn_pak_kind_combo(CvnState *s, int port, float width);

const char *cvn_pad_button_name(int button);
void cvn_pad_binding_label(int code, char *out, size_t size);

// Text helpers of the pages: the file name after the last '/' or '\\'.
const char *cvn_file_name_of(const char *path);
// Logs text drawn straight into a draw list, so ImGui's text log sees it.
void cvn_log_drawn_text(ImVec2 pos, const char *text, const char *end = nullptr);

// A row whose button shows the current label of a cycler and moves to the
// next choice on a click; the width fits the widest of its labels.
bool cvn_cycle_row(CvnState *s, const CvnStyle *st, const char *label, CvnCycler cycler, CvnLabel current,
                   bool disabled = false, const char *shown = nullptr);
// A labelled checkbox row ("##" id) whose click runs the toggle.
bool cvn_check_row(CvnState *s, const CvnStyle *st, const char *label, const char *id, bool value,
                   void (*toggle)(CvnState *));
// A tooltip after the normal hover delay.
void cvn_delayed_tooltip(const char *text, bool when_disabled = false);
