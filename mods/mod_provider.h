// The package provider table the launcher drives the mod runtime through, and
// its fixed-layout out-records. The launcher library keeps its own copy of
// nothing: it includes this header, so both sides share one layout. Texts are
// NUL-terminated UTF-8, cut to their width less one byte.
#pragma once
#include <cstddef>
#include <cstdint>

// Defines the binary contract between launcher and mod runtime: flat records that the caller
// allocates and a get slot fills, and a table of function pointers to reach those slots. A caller
// asks for a count, then fetches records by index from 0, and asks again after an edit because
// indexes can shift. Fields sit at fixed offsets, guarded by the assertions below, so reordering
// or resizing one breaks any side built against the old layout.
struct ProviderPackageInfo {
  char id[96];
  char version[32];  // the selected version
  char name[128];
  char author[96];
  // Holds the later fields at their offsets; the provider leaves it zero.
  char reserved0[2564];
  char description[512];
  char license[64];
  char reserved1[384];
  char status[256];  // "Needs attention", "Enabled" or "Installed"
  // 1 when at least one feature of the package is on.
  int32_t enabled;
  // The sum over the package's declared features.
  int32_t option_count;
  int32_t removable;
  int32_t needs_attention;
};

struct ProviderVersionInfo {
  char version[32];
  int32_t selected;
  // 0 only for the selected version while one of its features is on.
  int32_t removable;
};

struct ProviderFeatureInfo {
  char feature_id[96];
  char package_id[96];
  char version[32];
  char package_name[128];
  char feature_name[128];
  char author[96];
  char reserved0[2564];
  char description[512];
  char reserved1[384];
  char group[96];
  char status[256];
  int32_t enabled;
  int32_t option_count;
  int32_t needs_attention;
  // Not set by provider_feature_get, so it reads 0, as do reserved2, quick_toggle and vsync_off.
  int32_t camera_mod;
  int32_t restricted;  // the built-in diagnostics feature while coverage is not exposed
  int32_t reserved2;
  int32_t quick_toggle;
  int32_t vsync_off;
};

struct ProviderOptionInfo {
  char id[96];
  char label[128];
  char description[512];
  char group[96];
  char value[128];
  char default_value[128];  // the option's default
  int32_t type;             // 0 boolean, 1 choice, 2 integer
  int64_t min;
  int64_t max;
  int64_t step;
  // The bound for the index of provider_feature_choice_get; 0 for an option without choices.
  int32_t choice_count;
};

struct ProviderChoiceInfo {
  char value[128];
  char label[128];
};

struct ProviderDiagnosticInfo {
  // Lets a caller treat each entry alike; the details are in key and message.
  int32_t severity;  // always 2
  char key[192];
  char message[512];
  char related_package_id[96];
  char related_feature_id[96];
};

struct ProviderResourceInfo {
  char id[96];
  char label[128];
  char description[512];
  // A path longer than 1023 bytes arrives cut, so it is for display rather than for opening the
  // file.
  char path[1024];
  char status[256];
  char file_patterns[128];
  char file_description[128];
  int32_t required;
  // The verdict that goes with the status text; test this field, not the wording.
  int32_t status_ok;
  char format[64];
};

// The texts before status take 96 + 32 + 128 + 96 + 2564 + 512 + 64 + 384 = 3876 bytes; status
// adds 256 and four integers 16, giving 4148.
static_assert(sizeof(ProviderPackageInfo) == 4148 && offsetof(ProviderPackageInfo, status) == 3876);
static_assert(sizeof(ProviderVersionInfo) == 40);
static_assert(sizeof(ProviderFeatureInfo) == 4420 && offsetof(ProviderFeatureInfo, group) == 4036);
// The six texts end at 1088, where type takes four bytes. min needs 8-byte alignment, so four
// bytes of padding put it at 1096; max and step follow, and choice_count lands at 1120.
static_assert(offsetof(ProviderOptionInfo, type) == 1088 && offsetof(ProviderOptionInfo, min) == 1096 &&
              offsetof(ProviderOptionInfo, choice_count) == 1120);
static_assert(sizeof(ProviderChoiceInfo) == 256);
static_assert(sizeof(ProviderDiagnosticInfo) == 900);
// The seven texts take 2272 bytes and the two flags 8, so format starts at 2280 and ends the
// record at 2344.
static_assert(sizeof(ProviderResourceInfo) == 2344 && offsetof(ProviderResourceInfo, format) == 2280);

// Every operation takes the user pointer first and ignores it; results are
// 1 done, 0 refused (the message, when there is one, in provider_error).
struct PackageProvider {
  void *user;
  int32_t (*provider_package_count)(void *user);
  // Returns 0 for a null record or an index out of range, and then leaves the record as it was.
  int32_t (*provider_package_get)(void *user, int32_t index, ProviderPackageInfo *out);
  int32_t (*provider_option_get)(void *user, const char *package_id, int32_t index, void *out);  // stub
  int32_t (*provider_choice_get)(void *user, const char *package_id, const char *option_id, int32_t index,
                                 void *out);  // stub
  int32_t (*provider_version_count)(void *user, const char *package_id);
  int32_t (*provider_version_get)(void *user, const char *package_id, int32_t index, ProviderVersionInfo *out);
  int32_t (*provider_install)(void *user, const char *archive_path);
  int32_t (*provider_remove)(void *user, const char *package_id, const char *version);
  int32_t (*provider_enable)(void *user, const char *package_id, int32_t enabled);
  int32_t (*provider_select)(void *user, const char *package_id, const char *version);
  int32_t (*provider_set_option)(void *user, const char *package_id, const char *option_id,
                                 const char *value);  // always fails
  int32_t (*provider_commit)(void *user, const char *rom_path);
  // The text belongs to the runtime: copy it before the next call and do not free it.
  const char *(*provider_error)(void *user);
  int32_t (*provider_feature_count)(void *user);
  int32_t (*provider_feature_get)(void *user, int32_t index, ProviderFeatureInfo *out);
  int32_t (*provider_feature_option_get)(void *user, const char *package_id, const char *feature_id, int32_t index,
                                         ProviderOptionInfo *out);
  int32_t (*provider_feature_choice_get)(void *user, const char *package_id, const char *feature_id,
                                         const char *option_id, int32_t index, ProviderChoiceInfo *out);
  int32_t (*provider_feature_enable)(void *user, const char *package_id, const char *feature_id, int32_t enabled);
  int32_t (*provider_feature_set_option)(void *user, const char *package_id, const char *feature_id,
                                         const char *option_id, const char *value);
  int32_t (*provider_diagnostic_count)(void *user, const char *package_id, const char *feature_id);
  int32_t (*provider_diagnostic_get)(void *user, const char *package_id, const char *feature_id, int32_t index,
                                     ProviderDiagnosticInfo *out);
  const char *archive_extension;    // ".snesmod"
  const char *archive_description;  // "Tolvane mod package (.snesmod)"
  // Null in the table; it keeps the slots after it at their offsets.
  const void *empty_slot;
  int32_t (*provider_feature_resource_count)(void *user, const char *package_id, const char *feature_id);
  int32_t (*provider_feature_resource_get)(void *user, const char *package_id, const char *feature_id,
                                           int32_t index, ProviderResourceInfo *out);
  int32_t (*provider_feature_resource_set_path)(void *user, const char *package_id, const char *feature_id,
                                                const char *resource_id, const char *path);
  uint8_t reserved[16];
  int32_t restricted_hidden;
};

extern const PackageProvider mod_package_provider;
