// The launcher library's state record (CvnState), the console descriptors
// (CvnSystem) and the records its runtime callbacks fill. Text pointers belong
// to whoever filled the record; char[N] fields are kept inside it, always
// terminated, and every write to one is refused or cut as the operation says.
#pragma once
#include <cstddef>
#include <cstdint>

#include "launcher/model/launcher_records.h"

struct CvnState;
struct ModProviderTable;

// Filled by the disc service; zeroed by the library before the call.
struct CvnDiscInfo {
  char serial[16];
  char region[8];
  int32_t header_ok;
  int32_t verdict;
  int32_t track_count;
  int32_t tracks_ok;
  char title[65];
  char note[163];
  int32_t sbi_state;
  int32_t blocked;
};

struct CvnBiosInfo {
  int32_t found;
  int32_t retail;
  char message[160];
  int32_t needs_build;
  int32_t builtin;
};

struct CvnMemcardInfo {
  int32_t formatted;
  int32_t reserved;
  uint8_t block_used[15];  // block 1 first
};

// Stored as the accessory-pak service gives it (152 bytes; texts terminated).
struct CvnPakInfo {
  int32_t reserved;
  char title[96];      // cartridge title
  char save_text[32];  // what the battery save holds
  char save_id[16];
  int32_t icon;  // 1..4 pick a status icon; anything else is icon 0
};
static_assert(sizeof(CvnPakInfo) == 152, "the pak service's record is 152 bytes");

struct CvnDiscRow {
  int32_t number;
  const char *label;
  const char *path;
};

struct CvnAction {
  const char *name;
  uint64_t id;
};

struct CvnPadType {
  int32_t id;
  const char *name;
  int32_t action_count;
};

// The disc fields of CvnState from disc_serial on, as one block for the
// console's own disc identification.
struct CvnDiscFields {
  char disc_serial[16];
  char disc_region[8];
  int32_t disc_header_ok;
  int32_t disc_verdict;
  int32_t disc_track_count;
  int32_t disc_tracks_ok;
  char disc_title[65];
  char disc_note[160];
  int32_t disc_sbi_state;
};

struct CvnSystem {
  const char *id;
  const char *display_name;
  const char *short_id;
  const char *medium;
  const CvnAction *actions;
  int32_t action_count;
  const char *pad_image, *analog_pad_image, *digital_pad_image;
  int32_t player_limit;
  int32_t pad_type_flag;
  int32_t key_slots;
  const CvnPadType *pad_types;
  int32_t pad_type_count;
  int32_t pad_column;
  const int32_t *action_grid;
  int32_t grid_columns, grid_rows;
  int32_t pak_per_player;
  int32_t memcard_mode;  // 1 battery saves, 2 memory cards
  int32_t memcard_count;
  int (*memcard_available)(const CvnState *state, int slot);
  int32_t flags[18];
  int32_t disc_based;
  int (*disc_info)(CvnState *state, CvnDiscFields *fields);
  int32_t hotkey_mask;
  const int32_t *game_pages, *settings_pages, *sub_pages;  // 0-terminated
  const char *const *colour_mode_names;
  int32_t colour_mode_count;
  const char *const *file_patterns;
  int32_t file_pattern_count;
  const char *file_pattern_desc;
  const char *renderer_names[2];
  int32_t fixed_audio_rate;
  const char *brand_image, *wordmark_image;
};

// Page ids of the descriptors' page lists.
enum CvnPageId {
  CVN_PAGE_NONE = 0,
  CVN_PAGE_GAME, CVN_PAGE_CONTROLLER, CVN_PAGE_SAVE, CVN_PAGE_TPAK, CVN_PAGE_IDENTITY,
  CVN_PAGE_VIDEO, CVN_PAGE_AUDIO, CVN_PAGE_HOTKEYS, CVN_PAGE_INPUT, CVN_PAGE_SYSTEM, CVN_PAGE_SOLAR,
  CVN_PAGE_CONTROLLER_CONFIG,
};

// The nine console descriptors, and the one whose id is `id` (null when none).
extern const CvnSystem cvn_systems[9];
const CvnSystem *cvn_system_by_id(const char *id);

// Gamepads connected now, kept by the launcher driver.
struct CvnConnectedPad {
  int32_t instance_id;
  char name[64];
  char guid[40];
  int32_t has_gyro;
  float gyro_rate;  // rad/s, the latest reading
};
struct CvnConnectedPads {
  int32_t count;
  CvnConnectedPad rows[32];
};
extern CvnConnectedPads cvn_connected_pads;

struct CvnState {
  // Block 1: the game and the runtime's hooks.
  const char *title;
  const char *region_text;
  const char *platform_name;
  uint8_t msu1_supported;
  const char *msu1_patch_text;
  const char *msu1_patch_path;
  uint8_t msu1_patch_offer;
  uint8_t msu1_patch_handled;
  uint8_t has_battery_save;
  const char *battery_save_path;
  uint8_t has_solar_sensor;
  uint8_t ingame_launcher_supported;
  uint8_t integer_scaling_supported;
  uint8_t hd_textures_supported;
  const char *password_file_path;
  const char *password_title;
  const char *password_save_path;
  const char *password_label;
  int32_t password_file_size;
  int32_t password_offset;
  char password_text[128];
  uint8_t zapper_supported;
  uint8_t zapper_mouse;
  uint8_t zapper_crosshair;
  uint16_t memcard_block_bits[2];
  uint8_t memcard_checked[2];
  uint8_t memcard_formatted[2];
  uint8_t memcard_info_valid[2];
  int (*disc_info)(const char *path, CvnDiscInfo *out);
  int (*sbi_match)(const char *game_path, const char *sbi_path, char *out_path, size_t out_size, char *message,
                   size_t message_size);
  int (*memcard_info)(const char *path, CvnMemcardInfo *out);
  int (*bios_check)(const char *bios_path, CvnBiosInfo *out);
  int (*bios_check_ex)(void *user, const char *bios_path, const char *game_path, CvnBiosInfo *out);
  void *bios_check_user;
  uint8_t paths_notify_only;
  void (*paths_chosen)(void *user, const char *game_path, const char *bios_path, int disc_count);
  void (*discs_chosen)(void *user, const char *const *disc_paths, int count, const char *bios_path);
  void *paths_chosen_user;
  void *fmv_pgo_hook;
  char settings_path[512];
  uint8_t disc_blocked;
  int32_t pak_port_count;
  int (*pak_info)(const char *cart_path, const char *save_path, CvnPakInfo *out);
  CvnPakInfo pak_info_records[4];
  uint8_t pak_info_valid[4];
  const char *const *output_device_names;
  int32_t output_device_count;

  // Block 2: choices and feature switches.
  const char *const *renderer_names;
  int32_t renderer_count;
  const char *const *renderer_ids;
  const char *renderer_note;
  const char *const *variant_names;
  const int32_t *variant_ids;
  int32_t variant_count;
  const char *variant_label;
  uint8_t render_thread_supported;
  uint8_t linear_filter_hidden;
  uint8_t bindings_hidden;
  uint8_t mouse_supported;
  uint8_t gyro_supported;
  uint8_t scaling_filter_supported;
  uint8_t affine_smoothing_supported;
  uint8_t frame_blend_supported;
  uint8_t run_ahead_supported;
  uint8_t custom_shader_supported;
  uint8_t session_details;
  void *netplay_session;
  const ModProviderTable *mods_service;
  char mods_status[256];
  const char *const *aspect_names;
  int32_t aspect_count;
  uint8_t aspect_experimental;
  const char *aspect_label;
  const char *aspect_tip;
  uint8_t aspect_locked;
  const char *const *shader_names;
  int32_t shader_count;
  uint8_t assist_tools;
  uint8_t has_virtual_stylus;
  uint8_t bindings_live;
  const char *const *assist_shortcut_names;
  int32_t assist_shortcut_count;
  int32_t fast_forward_min, fast_forward_max, fast_forward_scale;
  int32_t max_players;
  uint32_t expected_crc32;
  int32_t has_expected_crc32;
  const uint8_t (*expected_sha256)[32];
  int64_t expected_sha256_count;
  const char *const *expected_sha1;
  int64_t expected_sha1_count;
  const CvnKnownDump *known_dumps;
  int32_t known_dump_count;
  const char *identity_hint;
  int (*describe_file)(void *user, const uint8_t *data, size_t size, char *out, size_t out_size);
  void *describe_file_user;
  uint8_t pad_types_enabled;
  uint8_t pad_types_editable;
  int32_t multitap_mode;
  uint8_t pak_page;
  int32_t aspect_mask;
  uint8_t window_size_supported;
  uint8_t renderer_choice_supported;
  uint8_t variant_supported;
  uint8_t antialiasing_supported;
  uint8_t texture_filter_supported;
  const char *const *filter_names;
  const int32_t *filter_ids;
  int32_t filter_count;
  uint8_t fmv_filter_supported;
  uint8_t screen_model_supported;
  uint8_t scanlines_supported;
  const char *const *file_patterns;
  int32_t file_pattern_count;
  const char *file_pattern_desc;
  uint8_t frame_interpolation_supported;
  uint8_t hq_spu_supported;
  uint8_t rewind_supported;
  uint8_t vsync_supported;
  uint8_t skip_fmv_supported;
  uint8_t bios_used;
  const char *bios_name;
  const char *const *bios_file_patterns;
  int32_t bios_file_pattern_count;
  const char *bios_file_pattern_desc;
  uint8_t online_identity;
  const char *identity_note;
  const char *media_noun;
  const char *const *language_names;
  int32_t language_count;
  const CvnSystem *system;

  // Block 3: the chosen game file.
  uint8_t rom_selected;
  char rom_path[512];
  char rom_sha1_hex[41];
  char rom_display_name[128];
  char rom_size_text[48];
  uint8_t rom_crc32_matched;
  uint8_t rom_sha256_matched;
  uint8_t rom_sha1_matched;
  int32_t rom_verdict;  // 0 none, 1 verified, 2 not verified, 3 wrong dump, 4 unknown, 5 archive, 6 unreadable
  char rom_sha256_hex[65];
  char rom_crc32_hex[9];
  char rom_identified_as[128];
  char rom_message[1024];
  const CvnDiscRow *disc_table;
  int32_t disc_count;
  int32_t disc_current;
  char disc_paths[8][512];
  char disc_label_buffers[8][32];
  CvnDiscFields disc;  // disc_serial .. disc_sbi_state
  uint8_t disc_locked;
  const char *cover_dir;
  uint8_t save_page_quick_mods;

  // Blocks 4 and 5: the live settings and the saved copy.
  LauncherSettings settings;
  LauncherSettings saved_settings;
  uint8_t saved_settings_valid;

  // Block 6: run state.
  int32_t view;
  int32_t config_player;
  uint8_t fmv_pgo_requested;
  uint8_t bios_rebuild_possible;
  uint8_t bios_ok;
  uint8_t bios_retail;
  uint8_t bios_needs_build;
  char bios_status[256];
  uint8_t bios_builtin;
  uint8_t bios_rejected;
  uint8_t bios_pending;
  char bios_accepted_path[512];
  uint8_t bios_previous_saved;
  char bios_previous_path[512];
  uint8_t build_job_running;
  char media_error[256];
  int32_t player_pad_instance[8];
  char player_pad_name[8][64];
  uint8_t capture_pad_active;
  int32_t capture_action;
  int32_t capture_slot;
  uint8_t capture_variant;
  uint8_t capture_all;
  uint8_t capture_wait_release;
  int32_t capture_all_index;
  uint8_t capture_key_active;
  int32_t capture_key_action;
  uint8_t capture_assist;
  uint8_t capture_hotkey_active;
  int32_t capture_hotkey_index;
  char key_labels[8][24][32];
  char alt_key_labels[8][24][32];
  char pad_labels[8][24][32];
  char camera_key_labels[12][32];
  char hotkey_labels[18][32];
};

// Copy-and-cut into a char[N] field: at most size-1 bytes of src (null as
// empty), always terminated. For display texts only; paths use cvn_copy_path.
void cvn_copy_text(char *dst, size_t size, const char *src);
// Copies a path only when it fits whole; a path that would be cut names
// another file, so it is refused (false) and dst is left empty.
bool cvn_copy_path(char *dst, size_t size, const char *src);
// Copy of a fixed field a callee filled, which may lack its terminator.
void cvn_copy_field(char *dst, size_t dst_size, const char *src, size_t src_size);

// A list is present when its pointer is set and its count is above 0.
inline bool cvn_list_present(const void *list, int64_t count) { return list && count > 0; }
