// The Quick Mods panel and the mod-resource prompt chain. Divergences from
// the plain rules:
// - the panel lists at most 128 quick features (the rest are left out);
// - a provider's texts are read within their fields, terminated or not.
#include "launcher/pages/cvn_quick_mods.h"

#include <imgui.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "launcher/model/cvn_files.h"
#include "launcher/model/cvn_media.h"
#include "launcher/model/cvn_state.h"
#include "launcher/pages/cvn_pages.h"
#include "launcher/pages/cvn_pickers.h"
#include "launcher/pages/cvn_widgets.h"
#include "mods/mod_provider.h"

// Lists the provider's quick features as checkboxes and, once one is switched on, asks for the
// resources it still lacks. cvn_run_mod_operation starts the chain: cvn_prompt_missing_resources
// finds the next gap, and cvn_prompt_resource records the step in cvn_mod_prompt and opens a
// picker. The picker's completion gives the path to the provider and resumes the search one index
// further on. The chain ends when no gap is left, the user cancels or the provider refuses a path.
// Messages go to mods_status, which the panel shows as a tooltip.
CvnModPrompt cvn_mod_prompt;

namespace {

constexpr int k_max_rows = 128;

// Refilled and sorted in place on each draw of the panel, so a row's address means nothing from
// one frame to the next.
ProviderFeatureInfo g_rows[k_max_rows];

// The format must take exactly one string; text too long for mods_status is cut.
void status(CvnState *s, const char *fmt, const char *arg) {
  snprintf(s->mods_status, sizeof s->mods_status, fmt, arg);
}

void provider_failed(CvnState *s, const PackageProvider *p) {
  // Works without a provider too: a missing callback, a null text and an empty text all lead to
  // the general message.
  const char *e = p && p->provider_error ? p->provider_error(p->user) : nullptr;
  status(s, "%s", e && e[0] ? e : "The mod operation failed.");
}

// Provider records end their texts within their fields; make sure.
void terminate(ProviderFeatureInfo &f) {
  f.feature_id[sizeof f.feature_id - 1] = 0;
  f.package_id[sizeof f.package_id - 1] = 0;
  f.feature_name[sizeof f.feature_name - 1] = 0;
  f.group[sizeof f.group - 1] = 0;
  f.status[sizeof f.status - 1] = 0;
}
void terminate(ProviderResourceInfo &r) {
  r.id[sizeof r.id - 1] = 0;
  r.label[sizeof r.label - 1] = 0;
  r.path[sizeof r.path - 1] = 0;
  r.file_patterns[sizeof r.file_patterns - 1] = 0;
  r.file_description[sizeof r.file_description - 1] = 0;
  r.format[sizeof r.format - 1] = 0;
}

int row_order(const void *a, const void *b) {
  return cvn_quick_mod_order((const ProviderFeatureInfo *)a, (const ProviderFeatureInfo *)b);
}

}  // namespace

const PackageProvider *cvn_mods_provider(const CvnState *s) {
  // The state keeps the provider under an opaque type; it is the mods'
  // provider table.
  return s ? reinterpret_cast<const PackageProvider *>(s->mods_service) : nullptr;
}

int cvn_quick_mod_order(const ProviderFeatureInfo *a, const ProviderFeatureInfo *b) {
  // The ids come last to settle equal names. qsort need not keep equal rows in order, so without
  // them such rows could trade places between frames.
  int c = strcmp(a->group, b->group);
  if (!c) c = strcmp(a->feature_name, b->feature_name);
  if (!c) c = strcmp(a->package_id, b->package_id);
  if (!c) c = strcmp(a->feature_id, b->feature_id);
  return c;
}

bool cvn_resource_is_folder(const ProviderResourceInfo *r) {
  // The match is exact and case-sensitive; any other format, the empty one included, is treated as
  // a file.
  return r && (!strcmp(r->format, "directory") || !strcmp(r->format, "folder"));
}

bool cvn_run_mod_operation(CvnState *s, const ProviderFeatureInfo *f, bool enable) {
  if (!s) return false;
  const PackageProvider *p = cvn_mods_provider(s);
  // The order matters: the callback is reached only after the null checks, cvn_can_launch and
  // cvn_mod_op_available have passed. A failure at any of these is reported in the same way as a
  // refusal.
  bool ok = f && p && p->provider_feature_enable && cvn_can_launch(s) && cvn_mod_op_available(p, f) &&
            p->provider_feature_enable(p->user, f->package_id, f->feature_id, enable ? 1 : 0) != 0;
  if (!ok) {
    provider_failed(s, p);
  } else if (enable) {
    // The chain works from these copies and does not depend on the caller's record staying
    // unchanged.
    char package[96], feature[96];
    snprintf(package, sizeof package, "%s", f->package_id);
    snprintf(feature, sizeof feature, "%s", f->feature_id);
    cvn_prompt_missing_resources(s, package, feature, 0);
  }
  // Runs after a refused switch as well. The result returned below tells of the switch alone, not
  // of whether the resources were supplied.
  if (s->bios_used && s->bios_check_ex) cvn_refresh_bios(s);
  return ok;
}

void cvn_prompt_missing_resources(CvnState *s, const char *package, const char *feature, int first) {
  const PackageProvider *p = cvn_mods_provider(s);
  if (!s || !p || !package || !feature || !p->provider_feature_resource_count || !p->provider_feature_resource_get ||
      !p->provider_feature_resource_set_path)
    return;
  int n = p->provider_feature_resource_count(p->user, package, feature);
  // Stops at the first gap, since one picker is open at a time. If resource 0 has its path and 1
  // and 2 lack theirs, this call asks for 1, and the completion calls again with first = 2.
  for (int i = first < 0 ? 0 : first; i < n; i++) {
    ProviderResourceInfo r;
    memset(&r, 0, sizeof r);
    // An entry the provider can't deliver is skipped and does not end the search.
    if (!p->provider_feature_resource_get(p->user, package, feature, i, &r)) continue;
    terminate(r);
    if (r.required && !r.path[0]) {
      cvn_prompt_resource(s, package, feature, &r, i);
      return;
    }
  }
}

void cvn_prompt_resource(CvnState *s, const char *package, const char *feature, const ProviderResourceInfo *r,
                         int index) {
  const PackageProvider *p = cvn_mods_provider(s);
  // package and feature are not checked here and must not be null.
  if (!s || !r || !p || !p->provider_feature_resource_set_path) return;
  CvnModPrompt step;
  memset(&step, 0, sizeof step);
  step.state = s;
  step.provider = p;
  snprintf(step.package_id, sizeof step.package_id, "%s", package);
  snprintf(step.feature_id, sizeof step.feature_id, "%s", feature);
  snprintf(step.resource_id, sizeof step.resource_id, "%s", r->id);
  snprintf(step.label, sizeof step.label, "%s", r->label);
  step.index = index;
  // Must be stored before the picker opens: a desktop dialog runs the completion inside the browse
  // call, and the completion reads its step from here.
  cvn_mod_prompt = step;
  if (cvn_resource_is_folder(r)) {
    cvn_browse_folder(s, step.label, cvn_on_pick_mod_resource, index);
    return;
  }
  // Patterns split at ',', empty pieces dropped, blanks kept.
  char pieces[CVN_PICK_MAX_FILTERS][CVN_PICK_FILTER_SIZE];
  const char *patterns[CVN_PICK_MAX_FILTERS];
  int count = 0;
  const char *c = r->file_patterns;
  // "*.iso,,*.cue" gives two patterns, "*.iso" and "*.cue". A piece of 128 bytes or more is
  // dropped whole, and the loop ends at 16 patterns.
  while (*c && count < CVN_PICK_MAX_FILTERS) {
    const char *end = strchr(c, ',');
    size_t n = end ? (size_t)(end - c) : strlen(c);
    if (n > 0 && n < CVN_PICK_FILTER_SIZE) {
      memcpy(pieces[count], c, n);
      pieces[count][n] = 0;
      patterns[count] = pieces[count];
      count++;
    }
    if (!end) break;
    c = end + 1;
  }
  // pieces is local, which is enough because the request copies the patterns before this call
  // returns.
  cvn_browse_open_file(s, step.label, count ? patterns : nullptr, count,
                       r->file_description[0] ? r->file_description : nullptr, cvn_on_pick_mod_resource, index);
}

void cvn_on_pick_mod_resource(CvnState *, int, const char *path) {
  CvnModPrompt step = cvn_mod_prompt;  // the next picker replaces it
  // The state comes from the recorded step; the completion's own state and slot arguments are
  // ignored.
  CvnState *s = step.state;
  const PackageProvider *p = step.provider;
  if (!s || !p) return;
  bool ok = false;
  if (path) {
    if (p->provider_feature_resource_set_path &&
        p->provider_feature_resource_set_path(p->user, step.package_id, step.feature_id, step.resource_id, path)) {
      status(s, "%s verified. Changes apply on PLAY.", step.label);
      ok = true;
    } else {
      provider_failed(s, p);
    }
  }
  // With desktop dialogs the next prompt runs nested inside this call. The index rises with each
  // step, so the nesting ends with the provider's resource count.
  cvn_on_mod_resource_prompted(&step, path, ok);
}

void cvn_on_mod_resource_prompted(const CvnModPrompt *step, const char *path, bool ok) {
  if (!step || !step->state) return;
  // A refused path matches neither branch: the chain stops and the provider's message stays in
  // mods_status.
  if (ok)
    cvn_prompt_missing_resources(step->state, step->package_id, step->feature_id, step->index + 1);
  else if (!path)
    status(step->state, "%s not selected. Select it under Files before PLAY.", step->label);
}

void cvn_quick_mods_panel(CvnState *s, const CvnStyle *) {
  cvn_section_header("Quick Mods");
  const PackageProvider *p = cvn_mods_provider(s);
  if (!s || !p || !p->provider_feature_count || !p->provider_feature_get || !p->provider_feature_enable) return;
  int n = p->provider_feature_count(p->user);
  int rows = 0;
  for (int i = 0; i < n && rows < k_max_rows; i++) {
    // rows advances only for a feature that is kept, so a rejected one is overwritten by the next.
    // The slot is cleared first because it may hold an earlier record.
    ProviderFeatureInfo &f = g_rows[rows];
    memset(&f, 0, sizeof f);
    if (!p->provider_feature_get(p->user, i, &f)) continue;
    terminate(f);
    if (f.quick_toggle && cvn_mod_op_available(p, &f)) rows++;
  }
  qsort(g_rows, (size_t)rows, sizeof g_rows[0], row_order);

  ImGui::BeginDisabled(!cvn_can_launch(s));
  if (ImGui::BeginChild("##quick_mod_list", ImVec2(0, 0))) {
    for (int i = 0; i < rows; i++) {
      const ProviderFeatureInfo &f = g_rows[i];
      // Each checkbox has the same "##enabled" label; the package and feature ids on the ID stack
      // keep the rows apart.
      ImGui::PushID(f.package_id);
      ImGui::PushID(f.feature_id);
      // Read anew from the provider's record on each frame, so after a refused switch the box goes
      // back to the provider's value.
      bool on = f.enabled != 0;
      bool changed = ImGui::Checkbox("##enabled", &on);
      bool hovered = ImGui::IsItemHovered();
      ImGui::SameLine();
      ImGui::PushTextWrapPos(0);
      ImGui::TextUnformatted(f.feature_name);
      ImGui::PopTextWrapPos();
      // A click on the name toggles too; testing changed first keeps one row from being switched
      // twice in a frame.
      if (!changed && ImGui::IsItemClicked()) {
        on = !on;
        changed = true;
      }
      hovered = hovered || ImGui::IsItemHovered();
      // A feature's own status goes before the panel-wide message when it needs attention.
      const char *tip = f.needs_attention ? f.status : s->mods_status[0] ? s->mods_status : nullptr;
      if (hovered && tip) ImGui::SetTooltip("%s", tip);
      if (changed) {
        ProviderFeatureInfo row = f;
        cvn_run_mod_operation(s, &row, on);
      }
      ImGui::PopID();
      ImGui::PopID();
    }
  }
  // ImGui requires EndChild even when BeginChild returned false, so it stands outside the if.
  ImGui::EndChild();
  ImGui::EndDisabled();
}
