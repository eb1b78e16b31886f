// The records the host and the launcher exchange: the game description
// (LauncherGame), the editable settings (LauncherSettings) and the accepted-
// dump rows. The host zeroes each record, fills its own fields and lets the
// launcher library fill the platform block (cvn_platform_profile).
#pragma once
#include <cstddef>
#include <cstdint>

struct ModProviderTable;

// One accepted dump of the game; empty or null hash texts are not compared.
struct CvnKnownDump {
  const char *name;
  const char *sha256_hex;
  const char *sha1_hex;
  const char *crc32_hex;
  int32_t supported;  // 1: this dump can be played
  const char *note;   // added to the "wrong dump" message
};

struct LauncherGame {
  const char *display_name;
  const char *region_label;
  uint32_t expected_crc32;
  int32_t has_expected_sha256;
  const uint8_t *expected_sha256;
  int64_t expected_sha256_present;
  const char *const *alt_rom_sha1;
  int64_t alt_rom_sha1_count;
  // Platform block (cvn_platform_profile), with the host's fields between.
  int32_t msu1_supported;  // the host overwrites it with the title's flag
  int32_t player_count;    // the host overwrites it with the title's count
  int32_t launcher_flag2;
  const char *save_path;
  const char *platform_name;
  const char *platform_id;
  const char *config_path;
  int32_t pad_type_flag_1, pad_type_flag_2;
  int32_t capability_1, capability_2;
  int32_t multiplayer_ports;
  int32_t capability_3, capability_4, capability_5;
  int32_t handheld_family;
  int32_t capability_6, capability_7, capability_8, capability_9;
  int32_t bios_supported;
  int32_t disc_based;
  int32_t feature_switch_1;
  const char *media_noun;
  int32_t accessory_flag_1, accessory_flag_2;
  int32_t rewind_supported;
  int32_t capability_10;
  int32_t stylus_supported;
  const char *const *extra_action_names;
  int32_t extra_action_count;
  int32_t capability_11;
  const int32_t *extra_key_set_1;
  const int32_t *extra_key_set_2;
  int32_t capability_12, capability_13, capability_14;
  // The host's further fields.
  const char *art_path;
  const char *const *display_mode_labels;
  int32_t display_mode_count;
  const char *const *renderer_list;
  int32_t renderer_count;
  const ModProviderTable *package_provider;
  int32_t rewind_available;
  int32_t feature_switch_2;
  const char *display_mode_title;
  const char *display_mode_help;
  int32_t shader_choice;
  int32_t feature_switch_3, feature_switch_4;
  int32_t generic_display_modes;
  int32_t in_game;
  int32_t ingame_launcher_available;
  const CvnKnownDump *known_dumps;
  int32_t known_dump_count;
  const char *rom_hint;
  // Describes a file's bytes in words (data, size, out, out_size).
  int (*rom_check)(void *context, const uint8_t *data, size_t size, char *out, size_t out_size);
  void *rom_check_context;
  void (*close_callback)(int code);  // set by the launcher library; the host calls it with 0
  // Setup-wizard block (codegen_attach): the code generator's actions.
  int32_t setup_forced;
  const char *setup_action_label;
  const char *setup_help_text;
  int32_t generate_enabled;
  const char *generate_step_label;
  const char *generate_busy_text;
  const char *generate_done_text;
  int (*generate_hook)(const char *rom, char *out, size_t out_size, char *message, size_t size,
                       void (*progress)(void *user, float fraction, const char *text), void *user);
  int (*rebuild_hook)(void *ignored, char *out, size_t out_size, char *message, size_t size,
                      void (*progress)(void *user, float fraction, const char *text), void *user);
  int32_t rebuild_enabled;
  int32_t rebuild_exits;
  const char *rebuild_busy_text;
  const char *rebuild_exit_text;
  int32_t setup_required;
  int32_t toolchain_enabled;
  int (*tools_ready_hook)();
  int (*install_hook)(int mode, const char *zip, char *message, size_t size,
                      void (*progress)(void *user, float fraction, const char *text), void *user);
  int32_t hooks_enabled;
  int (*update_check_hook)(char *installed, size_t installed_size, char *latest, size_t latest_size);
};

// The editable settings. The host's fields come first; the rest belong to the
// launcher library (the host leaves them zero).
struct LauncherSettings {
  int32_t output_method;  // 0 SDL, 1 SDL-Software, 2 OpenGL
  int32_t window_scale;   // 1..6
  int32_t fullscreen;
  int32_t ignore_aspect_ratio;
  int32_t linear_filtering;
  int32_t widescreen;
  int32_t enable_audio;
  int32_t audio_freq;
  int32_t volume;  // 0..100
  int32_t input_source[8];  // 0 none, 1 keyboard, 2 gamepad
  int32_t deadzone_percent[8];
  int32_t skip_launcher;
  int32_t display_mode;
  int32_t renderer_index;
  int32_t rewind_depth, rewind_interval;
  char shader_path[512];
  int32_t vsync_mode;
  int32_t rewind_enabled;
  int32_t frame_blend;
  int32_t run_ahead;  // 0..4
  int32_t pad_device[8];
  // The launcher library's members.
  int32_t window_mode;  // 0 off, 1 borderless, 2 exclusive
  int32_t linear_filter;
  int32_t audio_rate;
  int32_t msu1_music_on;
  char msu1_folder[512];
  int32_t port_pad_type[8];
  int32_t aspect;
  int32_t window_width;
  int32_t renderer;
  int32_t internal_scale;
  int32_t msaa;
  int32_t texture_filter;
  int32_t screen_model;
  int32_t frame_interpolation;
  int32_t fps_cap;
  int32_t hq_spu;
  int32_t skip_fmv;
  int32_t language;
  char bios_path[512];
  char memcard_path[2][512];
  int32_t memcard_enabled[2];
  char output_device[128];
  char cart_path[4][512];
  char cart_save_path[4][512];
  int32_t cart_state[4];  // 1 inserted, -1 removed, 0 unset
  int32_t keyboard_mouse;
  float mouse_sensitivity;
  int32_t mouse_invert_x, mouse_invert_y;
  int32_t mouse_buttons[3];
  int32_t integer_scaling;
  int32_t hd_textures;
  char hd_pack_folder[512];
  int32_t aspect_lock_setting;
  const char *netplay_name;
  char pad_guid[8][40];
  float gyro_sensitivity;
  int32_t sharp_fractional;
  int32_t affine_smoothing;
  char solar_postal_code[16];
  char solar_country[8];
  int32_t solar_fixed;
  int32_t solar_level;
  int32_t solar_full_sun;
  int32_t shader_index;
  int32_t multitap;
  int32_t multitap_analog;
  int32_t key_codes[8][24];
  int32_t pad_codes[8][24];
  int32_t fast_forward_speed;
  int32_t assist_keys[8];
  int32_t assist_pad_bindings[8];
  int32_t rewind_buffer;
  char player_name[64];
  char custom_shader_path[512];
  int32_t fmv_filter;  // 1..4
  int32_t vsync;       // 1 on, 2 off, 3 adaptive
  int32_t current_disc_number;
  int32_t virtual_stylus;  // 1 on, -1 off
  char renderer_name[64];
  int32_t player_pad_number[8];  // pad index + 1, 0 none
  int32_t scanlines;
  int32_t scanline_strength;  // 1..100
  int32_t variant;
  int32_t zapper_mouse_change, zapper_crosshair_change;  // 1 set, -1 cleared, 0 unchanged
  int32_t render_thread;
  int32_t present_thread;
  int32_t smooth_motion;
  int32_t fast_forward_mode;  // 0 hold, 1 toggle
};
