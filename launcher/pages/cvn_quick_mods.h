// The Quick Mods panel and the chain of pickers that asks, once a mod feature
// is switched on, for each file or folder it requires and lacks.
#pragma once
#include <cstdint>

struct CvnState;
struct CvnStyle;
struct PackageProvider;
struct ProviderFeatureInfo;
struct ProviderResourceInfo;

void cvn_quick_mods_panel(CvnState *s, const CvnStyle *style);
// Switches a feature on or off through the provider; on is followed by the
// prompts for its missing resources. False when the provider refused (the
// reason in mods_status).
bool cvn_run_mod_operation(CvnState *s, const ProviderFeatureInfo *feature, bool enable);
void cvn_prompt_missing_resources(CvnState *s, const char *package_id, const char *feature_id, int first);

// One step of the prompt chain: what the resource picker's completion and
// the next step need.
struct CvnModPrompt {
  CvnState *state;
  const PackageProvider *provider;
  char package_id[96];
  char feature_id[96];
  char resource_id[96];
  char label[128];
  int32_t index;
};
// The step whose picker is open (one at a time: pickers are modal, and the
// built-in browser is single).
extern CvnModPrompt cvn_mod_prompt;

void cvn_prompt_resource(CvnState *s, const char *package_id, const char *feature_id, const ProviderResourceInfo *r,
                         int index);
// The resource picker's completion (slot: the resource index).
void cvn_on_pick_mod_resource(CvnState *s, int slot, const char *path);
void cvn_on_mod_resource_prompted(const CvnModPrompt *step, const char *path, bool ok);

// Row order: group, feature name, package id, feature id, bytewise.
int cvn_quick_mod_order(const ProviderFeatureInfo *a, const ProviderFeatureInfo *b);
bool cvn_resource_is_folder(const ProviderResourceInfo *r);
// The provider the state holds, or null.
const PackageProvider *cvn_mods_provider(const CvnState *s);
