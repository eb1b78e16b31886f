// The shader preset scan and the display page's shader row. Divergences:
// - links are never followed, to files or to folders, so nothing outside the
//   presets folder is listed;
// - a file whose path is not printable UTF-8, or does not fit its slot, is
//   left out, and the list holds at most CVN_MAX_PRESETS presets (the rest
//   are left out with a line on stderr); folders deeper than 16 levels are
//   not entered;
// - a folder that cannot be read is passed over rather than ending the walk.
#include <dirent.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "launcher/model/cvn_paths.h"
#include "launcher/model/cvn_state.h"
#include "launcher/pages/cvn_shader_panel.h"

// Finds the shader presets on disk and draws the row that picks one. A scan empties the shared
// table, walks the presets folder, puts regular files with a shader extension through the path
// checks and sorts what is left by display name. The row scans each time it is drawn and again
// while its combo is open, so an index or pointer into the table holds only until the next scan. A
// chosen entry is turned into its stored form before it reaches the settings, and the current
// shader is recognised by file identity, not by path text.
CvnShaderPresets cvn_shader_presets;

namespace {

namespace fs = std::filesystem;

constexpr int k_max_depth = 16;

char g_presets_dir[1024];
// Separate from the text because an empty path is a valid setting: it makes the scan list nothing
// instead of computing the default again.
bool g_presets_dir_set;
// Raised while walking and read once afterwards, so a full table gives one message per scan, not
// one per file.
bool g_dropped;

bool printable_utf8(const char *s) {
  const unsigned char *p = (const unsigned char *)s;
  while (*p) {
    unsigned c = *p;
    if (c < 0x20 || c == 0x7F) return false;
    // The lead byte tells how many continuation bytes must follow: 0xE2 gives 2, while a stray
    // 0x80 to 0xBF matches no pattern and gives -1. The terminator is no continuation byte, so a
    // sequence cut short fails without reading past the end.
    int extra = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : -1;
    if (extra < 0 || (extra == 1 && c < 0xC2)) return false;
    p++;
    for (int i = 0; i < extra; i++, p++)
      if ((*p & 0xC0) != 0x80) return false;
  }
  return true;
}

bool preset_extension(const char *name) {
  const char *dot = strrchr(name, '.');
  if (!dot || dot == name) return false;
  char low[8];
  size_t n = strlen(dot);
  // The longest accepted extension, ".glslp", takes 7 bytes with its terminator; anything of 8 or
  // more characters is refused before the copy could overrun.
  if (n >= sizeof low) return false;
  for (size_t i = 0; i <= n; i++) low[i] = (char)(dot[i] >= 'A' && dot[i] <= 'Z' ? dot[i] - 'A' + 'a' : dot[i]);
  return !strcmp(low, ".glsl") || !strcmp(low, ".glslp");
}

void add_preset(const std::string &file, const fs::path &canon_root) {
  std::error_code ec;
  // Both sides are canonical because lexically_relative compares path text alone and would not see
  // through a linked presets folder.
  fs::path canon = fs::weakly_canonical(file, ec);
  if (ec) return;
  std::string rel = canon.lexically_relative(canon_root).generic_string();
  if (rel.empty() || rel.rfind("..", 0) == 0 || cvn_path_is_hidden(rel.c_str()) || !printable_utf8(rel.c_str()))
    return;
  // Tested after the filters, so a file that would be refused anyway does not raise the message
  // about dropped presets.
  if (cvn_shader_presets.count >= CVN_MAX_PRESETS) {
    g_dropped = true;
    return;
  }
  CvnShaderPreset &p = cvn_shader_presets.rows[cvn_shader_presets.count];
  std::string path = file;
  for (char &c : path)
    if (c == '\\') c = '/';
  if (!cvn_copy_path(p.path, sizeof p.path, path.c_str())) return;
  cvn_preset_display_name(rel.c_str(), p.name, sizeof p.name);
  // The slot is claimed last; a path that did not fit leaves the count alone and the next file
  // reuses the row.
  cvn_shader_presets.count++;
}

void walk(const std::string &dir, const fs::path &canon_root, int depth) {
  DIR *d = opendir(dir.c_str());
  if (!d) return;
  while (struct dirent *e = readdir(d)) {
    if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, "..")) continue;
    std::string full = dir + "/" + e->d_name;
    struct stat st;
    // lstat describes a link itself, so a link is neither a folder nor a regular file here and
    // falls through both branches.
    if (lstat(full.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      // The presets folder is depth 0, so a folder sixteen levels below it is still read and one
      // at seventeen is not.
      if (depth < k_max_depth) walk(full, canon_root, depth + 1);
    } else if (S_ISREG(st.st_mode) && preset_extension(e->d_name)) {
      add_preset(full, canon_root);
    }
  }
  closedir(d);
}

int by_name(const void *a, const void *b) {
  return strcmp(((const CvnShaderPreset *)a)->name, ((const CvnShaderPreset *)b)->name);
}

// Inode numbers are unique only within one device, so both are compared. A file that is missing on
// either side never matches.
bool same_inode(const char *a, const char *b) {
  struct stat x, y;
  return a && b && stat(a, &x) == 0 && stat(b, &y) == 0 && x.st_dev == y.st_dev && x.st_ino == y.st_ino;
}

}  // namespace

const char *cvn_presets_dir() {
  if (!g_presets_dir_set) {
    const char *p = cvn_normalize_path("assets/shaders");
    cvn_copy_path(g_presets_dir, sizeof g_presets_dir, p ? p : "");
    g_presets_dir_set = true;
  }
  return g_presets_dir;
}

void cvn_set_presets_dir(const char *path) {
  cvn_copy_path(g_presets_dir, sizeof g_presets_dir, path ? path : "");
  g_presets_dir_set = true;
}

void cvn_scan_shader_presets() {
  // Emptied before the checks, so every early return leaves an empty list and not the previous
  // one.
  cvn_shader_presets.count = 0;
  const char *dir = cvn_presets_dir();
  struct stat st;
  if (!dir[0] || stat(dir, &st) != 0 || !S_ISDIR(st.st_mode)) return;
  std::error_code ec;
  fs::path root = fs::weakly_canonical(dir, ec);
  if (ec) return;
  g_dropped = false;
  std::string start = dir;
  while (start.size() > 1 && start.back() == '/') start.pop_back();
  walk(start, root, 0);
  if (g_dropped) {
    fprintf(stderr, "launcher: more than %d shader presets under %s; the rest are not listed\n", CVN_MAX_PRESETS,
            dir);
    fflush(stderr);
  }
  qsort(cvn_shader_presets.rows, (size_t)cvn_shader_presets.count, sizeof cvn_shader_presets.rows[0], by_name);
}

void cvn_preset_display_name(const char *rel, char *out, size_t size) {
  if (!out || size == 0) return;
  std::string r = rel ? rel : "";
  for (char &c : r)
    if (c == '\\') c = '/';
  size_t last = r.rfind('/');
  size_t name_start = last == std::string::npos ? 0 : last + 1;
  size_t dot = r.rfind('.');
  // The dot must lie inside the last element and not start it: "v1.2/crt" keeps its dot and
  // becomes "V1.2 Crt".
  if (dot != std::string::npos && dot > name_start) r.erase(dot);
  bool word_start = true;
  for (char &c : r) {
    if (c == '-' || c == '/' || c == '_') c = ' ';
    if (c == ' ') {
      word_start = true;
      continue;
    }
    if (word_start && c >= 'a' && c <= 'z') c = (char)(c - 'a' + 'A');
    word_start = false;
  }
  cvn_copy_text(out, size, r.c_str());
}

bool cvn_path_is_hidden(const char *rel) {
  if (!rel) return false;
  bool start = true;
  for (const char *c = rel; *c; c++) {
    if (*c == '/' || *c == '\\') {
      start = true;
      continue;
    }
    if (start && (*c == '_' || *c == '.')) return true;
    start = false;
  }
  return false;
}

bool cvn_same_file(const char *a, const char *b) {
  if (!a || !b || !b[0]) return false;
  // The path as given is tried first, which resolves a relative one against the current directory;
  // the program's base folder comes second.
  if (same_inode(a, b)) return true;
  const char *n = cvn_normalize_path(b);
  return n && same_inode(a, n);
}

// With the presets folder at /data/fx, /data/fx/crt/a.glsl becomes "assets/shaders/crt/a.glsl" on
// the Super Nintendo, wherever that folder lies. A null preset or a result too long for the buffer
// gives an empty string, which the caller must check.
void cvn_preset_stored_path(const CvnState *s, const char *preset, char *out, size_t size) {
  if (!out || size == 0) return;
  out[0] = 0;
  if (!preset) return;
  bool snes = s && s->platform_name && !strcmp(s->platform_name, "SUPER NINTENDO");
  std::error_code ec;
  fs::path base = snes ? fs::path(cvn_presets_dir()) : fs::current_path(ec);
  fs::path cbase, cfile;
  if (!ec) cbase = fs::weakly_canonical(base, ec);
  if (!ec) cfile = fs::weakly_canonical(preset, ec);
  std::string text;
  if (!ec) {
    std::string rel = cfile.lexically_relative(cbase).generic_string();
    if (!rel.empty()) text = snes ? "assets/shaders/" + rel : rel;
  }
  if (text.empty()) text = preset;
  for (char &c : text)
    if (c == '\\') c = '/';
  if (!cvn_copy_path(out, size, text.c_str())) out[0] = 0;
}

// The shader row.

#include <imgui.h>

#include "launcher/model/cvn_options.h"
#include "launcher/pages/cvn_pages.h"
#include "launcher/pages/cvn_pickers.h"

void cvn_shader_panel(CvnState *s, const CvnStyle *st) { cvn_shader_panel(s, st, 0); }

void cvn_shader_panel(CvnState *s, const CvnStyle *st, float label_x) {
  if (!s || !st || !s->custom_shader_supported) return;
  float row_x = ImGui::GetCursorPosX();
  ImGui::AlignTextToFramePadding();
  ImGui::TextColored(st->text_dim, "%s", cvn_ui_text("Shader"));
  if (label_x > 0)
    ImGui::SameLine(row_x + label_x);
  else
    ImGui::SameLine(0, st->spacing);

  const char *custom = s->settings.custom_shader_path;
  cvn_scan_shader_presets();
  const char *preview = nullptr;
  // A copy, so the preview does not point into the table that the scan under the open combo
  // rebuilds.
  static char preview_name[256];
  for (int i = 0; i < cvn_shader_presets.count && !preview; i++)
    if (cvn_same_file(cvn_shader_presets.rows[i].path, custom)) {
      snprintf(preview_name, sizeof preview_name, "%s", cvn_shader_presets.rows[i].name);
      preview = preview_name;
    }
  // Worked out before the next line gives preview its fallback, after which a missing match could
  // no longer be told apart.
  bool preview_custom = !preview && custom[0];
  if (!preview) preview = cvn_ui_text(custom[0] ? "Custom" : "None");

  // Leaves room for the three buttons and their gaps: 600 available with a gap of 8 gives 600 -
  // 214 - 24 = 362.
  float w = ImGui::GetContentRegionAvail().x - 78 - 72 - 64 - 3 * st->gap;
  ImGui::SetNextItemWidth(w > 120 ? w : 120);
  bool open = ImGui::BeginCombo("##shader_preset", preview);
  if (custom[0] && ImGui::IsItemHovered(ImGuiHoveredFlags_DelayNormal)) ImGui::SetTooltip("%s", custom);
  if (open) {
    cvn_scan_shader_presets();
    if (ImGui::Selectable(cvn_ui_text("None"), custom[0] == 0)) cvn_clear_custom_shader(s);
    for (int i = 0; i < cvn_shader_presets.count; i++) {
      const CvnShaderPreset &p = cvn_shader_presets.rows[i];
      // Two files can share a display name, such as "a-b.glsl" and "a_b.glsl"; the index keeps
      // their ImGui IDs apart.
      ImGui::PushID(i);
      if (ImGui::Selectable(p.name, cvn_same_file(p.path, custom))) {
        char stored[1024];
        cvn_preset_stored_path(s, p.path, stored, sizeof stored);
        if (stored[0]) cvn_set_shader_path(s, stored);
      }
      if (ImGui::IsItemHovered(ImGuiHoveredFlags_DelayNormal)) ImGui::SetTooltip("%s", p.path);
      ImGui::PopID();
    }
    if (custom[0] && preview_custom) {
      ImGui::BeginDisabled();
      ImGui::Selectable(cvn_ui_text("Custom"), true);
      ImGui::EndDisabled();
    }
    ImGui::EndCombo();
  }

  ImGui::SameLine(0, st->gap);
  if (ImGui::Button(cvn_ui_text("Browse"), ImVec2(78, 30))) {
    static const char *const k_patterns[] = {"*.glsl", "*.glslp"};
    cvn_browse_open_file(s, "Select GLSL shader", k_patterns, 2, "GLSL shader (.glsl .glslp)", cvn_on_pick_shader, 0);
  }
  ImGui::SameLine(0, st->gap);
  if (ImGui::Button(cvn_ui_text("Folder"), ImVec2(72, 30))) {
    const char *dir = cvn_presets_dir();
    if (dir[0]) {
      std::error_code ec;
      // The folder may not exist yet. This overload reports a failure through ec instead of
      // throwing.
      fs::create_directories(dir, ec);
      ImGuiPlatformIO &pio = ImGui::GetPlatformIO();
      if (pio.Platform_OpenInShellFn) pio.Platform_OpenInShellFn(ImGui::GetCurrentContext(), dir);
    }
  }
  if (ImGui::IsItemHovered(ImGuiHoveredFlags_DelayNormal)) ImGui::SetTooltip("%s", "Open assets/shaders to add presets.");
  ImGui::SameLine(0, st->gap);
  ImGui::BeginDisabled(custom[0] == 0);
  if (ImGui::Button(cvn_ui_text("Clear"), ImVec2(64, 30))) cvn_clear_custom_shader(s);
  ImGui::EndDisabled();
}
