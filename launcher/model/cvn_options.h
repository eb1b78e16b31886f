// The option operations of the launcher pages: cyclers, labels, setters,
// toggles, players, ports and devices, capture requests and the choices of a
// cycler. A null state does nothing (labels give their default text); a gated
// operation does nothing while its feature switch is clear.
#pragma once
#include <cstdint>

struct CvnState;

// The number is the same hotkey n as in the offer mask below, so a page can walk the set bits and
// ask for the name of each.
const char *cvn_hotkey_action_name(int hotkey);
// Bit n set: the hotkeys page offers hotkey n.
int32_t cvn_hotkey_offer_mask(const CvnState *s);

// Each cycler from here to the texture filter goes with the label declared after it. Where the
// cycler returns nothing, the pair fits CvnCycler and CvnLabel and can be handed to
// cvn_enumerate_choices as it stands.
void cvn_cycle_audio_rate(CvnState *s);
const char *cvn_audio_rate_label(const CvnState *s);
void cvn_cycle_fps_cap(CvnState *s);
const char *cvn_fps_cap_label(const CvnState *s);
// Returns an int, so it does not fit CvnCycler: it needs a small wrapper before
// cvn_enumerate_choices can take it together with the window size label.
int cvn_cycle_window_width(CvnState *s);
const char *cvn_window_size_label(const CvnState *s);
void cvn_cycle_msaa(CvnState *s);
const char *cvn_msaa_label(const CvnState *s);
void cvn_cycle_scale(CvnState *s);
const char *cvn_scale_label(const CvnState *s);
void cvn_cycle_filter(CvnState *s);
const char *cvn_filter_label(const CvnState *s);
void cvn_cycle_rewind_buffer(CvnState *s);
const char *cvn_rewind_buffer_label(const CvnState *s);
void cvn_cycle_rewind_interval(CvnState *s);
const char *cvn_rewind_interval_label(const CvnState *s);
// Not the same option as cvn_cycle_scale above, in spite of the close name. Each has its own
// label, and crossing the pairs would show the text of a setting that the click does not change.
void cvn_cycle_scaling(CvnState *s);
const char *cvn_scaling_label(const CvnState *s);
void cvn_cycle_colour_mode(CvnState *s);
const char *cvn_colour_mode_label(const CvnState *s);
void cvn_cycle_aspect(CvnState *s);
const char *cvn_aspect_label(const CvnState *s);
void cvn_cycle_shader(CvnState *s);
const char *cvn_shader_label(const CvnState *s);
void cvn_cycle_language(CvnState *s);
const char *cvn_language_label(const CvnState *s);
void cvn_cycle_texture_filter(CvnState *s);
const char *cvn_texture_filter_label(const CvnState *s);

void cvn_set_window_scale(CvnState *s, int v);
void cvn_set_window_mode(CvnState *s, int v);
const char *cvn_window_mode_label(const CvnState *s);
void cvn_set_run_ahead(CvnState *s, int v);
void cvn_set_vsync(CvnState *s, int v);
const char *cvn_vsync_label(const CvnState *s);
void cvn_toggle_vsync(CvnState *s);
void cvn_set_scanline_strength(CvnState *s, int v);
int cvn_scanline_strength(const CvnState *s);
void cvn_set_deadzone(CvnState *s, int player, int v);
// Takes a change and not a level, unlike the setters around it, so a page must not repeat the call
// just to confirm a value.
void cvn_adjust_volume(CvnState *s, int delta);
void cvn_set_gyro_sensitivity(CvnState *s, float v);
float cvn_set_mouse_sensitivity(CvnState *s, float v);
void cvn_set_mouse_button(CvnState *s, int button, int action);
void cvn_set_output_device(CvnState *s, const char *name);
const char *cvn_audio_device_label(const CvnState *s);
// Folder setters refuse (false, setting unchanged) a path that does not fit.
bool cvn_set_msu1_folder(CvnState *s, const char *path);
// Look at the result: after false the old folder is still in force, so a page that goes on showing
// the refused text would disagree with the setting.
bool cvn_set_hd_pack_folder(CvnState *s, const char *path);
bool cvn_set_shader_path(CvnState *s, const char *path);
void cvn_clear_custom_shader(CvnState *s);
void cvn_set_solar_country(CvnState *s, const char *text);
void cvn_set_solar_postal_code(CvnState *s, const char *text);
void cvn_set_solar_full_sun(CvnState *s, int v);
void cvn_set_solar_level(CvnState *s, int v);
void cvn_set_solar_live(CvnState *s, int fixed);

void cvn_toggle_linear_filter(CvnState *s);
void cvn_toggle_affine_smoothing(CvnState *s);
void cvn_toggle_frame_blend(CvnState *s);
void cvn_toggle_frame_interpolation(CvnState *s);
void cvn_toggle_hd_textures(CvnState *s);
void cvn_toggle_integer_scaling(CvnState *s);
void cvn_toggle_msu1_music(CvnState *s);
void cvn_toggle_rewind(CvnState *s);
void cvn_toggle_skip_fmv(CvnState *s);
void cvn_toggle_hq_spu(CvnState *s);
void cvn_toggle_scanlines(CvnState *s);
void cvn_toggle_mouse_invert_x(CvnState *s);
void cvn_toggle_mouse_invert_y(CvnState *s);
void cvn_toggle_memcard_enabled(CvnState *s, int slot);
void cvn_toggle_virtual_stylus(CvnState *s);
// Whether the option is offered and whether it is on are two questions. A page that asked only the
// second could not tell a stylus that is off from one that is not offered.
bool cvn_virtual_stylus_offered(const CvnState *s);
bool cvn_virtual_stylus_on(const CvnState *s);
void cvn_request_rebuild(CvnState *s);

int cvn_renderer_count(const CvnState *s);
const char *cvn_renderer_label(const CvnState *s);
// Takes a list position, the same kind of number as cvn_set_renderer, so a picker can show the
// names and hand back the chosen row.
const char *cvn_renderer_name_at(const CvnState *s, int index);
const char *cvn_renderer_note(const CvnState *s);
bool cvn_renderer_choice_available(const CvnState *s);
void cvn_set_renderer(CvnState *s, int index);
void cvn_copy_renderer_name(CvnState *s);
bool cvn_render_thread_available(const CvnState *s);
bool cvn_render_thread_on(const CvnState *s);

bool cvn_variant_available(const CvnState *s);
int cvn_variant_count(const CvnState *s);
int cvn_variant_index(const CvnState *s);
const char *cvn_variant_current_name(const CvnState *s);
const char *cvn_variant_name_at(const CvnState *s, int index);
const char *cvn_variant_label(const CvnState *s);
void cvn_set_variant(CvnState *s, int index);

int cvn_player_count(const CvnState *s);
int cvn_port_count(const CvnState *s);
bool cvn_psx_multitap_available(const CvnState *s);
bool cvn_multitap_enabled(const CvnState *s);
bool cvn_multitap_analog_available(const CvnState *s);
bool cvn_multitap_analog_on(const CvnState *s);
void cvn_toggle_multitap(CvnState *s);
void cvn_toggle_multitap_analog(CvnState *s);
// The port matters because pad types can differ in size: the Genesis table in cvn_state.cpp gives
// 8 actions to type 0 and 12 to type 1. Ask again after cvn_set_port_pad_type.
int cvn_pad_action_count(const CvnState *s, int port);
void cvn_set_port_pad_type(CvnState *s, int port, int type);
// The instance id and the GUID are the two identities that cvn_player1_pad_ready compares with the
// connected pads; either one is enough for a match there.
void cvn_assign_device(CvnState *s, int player, int kind, int32_t pad_instance, const char *pad_name,
                       const char *pad_guid);
void cvn_toggle_player_source(CvnState *s, int player);
void cvn_set_keyboard_player(CvnState *s, int with_mouse);
const char *cvn_player_device_label(const CvnState *s, int player);
// Takes no player number, unlike its neighbours, so it cannot be asked about one particular
// player.
bool cvn_player_has_pad_guid(const CvnState *s);
void cvn_open_controller_config(CvnState *s, int player);
void cvn_restore_player_bindings(CvnState *s, int player);

void cvn_capture_assist_shortcut(CvnState *s, int slot, int column);
void cvn_capture_key_action(CvnState *s, int key);
int cvn_capture_key(CvnState *s, int action);
int cvn_capture_key_slot(CvnState *s, int action, int slot);
int cvn_capture_pad(CvnState *s, int action);
void cvn_capture_hotkey(CvnState *s, int hotkey);
void cvn_capture_all_actions(CvnState *s);

// The labels a cycler goes through, for a combo box, without touching the
// live state; the sink gets each label. Returns how many (at most 64).
typedef void (*CvnCycler)(CvnState *s);
// Cycler and label must both work from the state they are given. One that reached for a remembered
// live state would break the promise that listing the choices leaves it alone.
typedef const char *(*CvnLabel)(const CvnState *s);
// A sink that keeps a label after it returns should copy the text and not the pointer.
typedef void (*CvnChoiceSink)(const char *label, void *user);
// The limit of 64 ends the walk even for a cycler that never comes back round, and lets a picker
// reserve a fixed number of rows.
int cvn_enumerate_choices(const CvnState *s, CvnCycler cycler, CvnLabel label, CvnChoiceSink sink, void *user);

// The selected console's binding file and the SNES configuration file; a
// launcher that keeps them elsewhere sets these (null or empty: the default
// names, "keybinds.ini" for the NES).
extern const char *cvn_binds_path;
// Both are bare pointers, so a launcher that sets one must keep the text alive for as long as the
// path may be read.
extern const char *cvn_config_path;
