// The display page's shader row and the scan of the shader presets shipped
// under "assets/shaders" beside the program.
#pragma once
#include <cstddef>
#include <cstdint>

struct CvnState;
struct CvnStyle;

enum { CVN_MAX_PRESETS = 512 };

struct CvnShaderPreset {
  char name[256];   // display name
  char path[1024];  // the file, forward slashes
};
struct CvnShaderPresets {
  int32_t count;
  CvnShaderPreset rows[CVN_MAX_PRESETS];
};
// Rebuilt by every scan.
extern CvnShaderPresets cvn_shader_presets;

// The presets folder: "assets/shaders" under the program's base folder,
// computed at the first scan unless set before.
const char *cvn_presets_dir();
// Points the scan at another presets folder (a launcher that keeps them
// elsewhere, or a test).
void cvn_set_presets_dir(const char *path);

// Lists the .glsl and .glslp files under the presets folder, sorted by
// display name: regular files only (links, to files or folders, are never
// followed), none whose path has an element beginning with "_" or ".", none
// whose name is not printable UTF-8, at most CVN_MAX_PRESETS of them.
void cvn_scan_shader_presets();
// "crt/crt-geom.glslp" -> "Crt Crt Geom".
void cvn_preset_display_name(const char *relative, char *out, size_t size);
bool cvn_path_is_hidden(const char *relative);
// Whether b is given and names the same existing file as a, as given or
// resolved under the program's base folder.
bool cvn_same_file(const char *a, const char *b);
// The path stored for a chosen preset: "assets/shaders/<relative>" on the
// Super Nintendo, else relative to the current directory; the listed path
// when neither can be computed.
void cvn_preset_stored_path(const CvnState *state, const char *preset_path, char *out, size_t size);

// The "Shader" row; `label_x` > 0 puts the control that far from the row's
// start, else after the style's spacing.
void cvn_shader_panel(CvnState *state, const CvnStyle *style, float label_x);
void cvn_shader_panel(CvnState *state, const CvnStyle *style);
