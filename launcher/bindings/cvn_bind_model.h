// The input-binding model the controller pages use: labels of every bindable
// action, remembered gamepads, resets and single bindings, dispatched on the
// selected console. Each console's own file is kept by its module
// (cvn_psx_keys, cvn_n64_input, cvn_nes_keybinds, cvn_genesis_input,
// cvn_gb_keys, cvn_snes_keybinds, cvn_ini_keys, cvn_bind_pads).
#pragma once
#include <SDL3/SDL.h>

struct CvnState;

// Open gamepads, filled by the launcher driver (a slot without a handle is free).
struct CvnOpenPad {
  SDL_JoystickID instance_id;
  SDL_Gamepad *pad;
};
enum { CVN_OPEN_PADS = 8 };
extern CvnOpenPad cvn_open_pads[CVN_OPEN_PADS];

CvnOpenPad *cvn_find_open_pad(SDL_JoystickID instance_id);
// 1 when no open pad has the id, or all its buttons are released and its
// axes are near the centre.
int cvn_pad_is_idle(SDL_JoystickID instance_id);
int cvn_streq_nocase(const char *text, int length, const char *word);
int cvn_system_is_gb(const CvnState *s);
// The text shown for a keyboard code: "(unbound)", "Mouse1".."Mouse5" or SDL's name.
void cvn_key_label(int code, char *out, int size);

// The binding files of the selected console (cvn_binds_path or its default).
const char *cvn_binds_file(const CvnState *s);
// "input.ini" beside the PlayStation keybinds.ini and the N64 input.cfg.
const char *cvn_psx_pad_binds_path(void);
const char *cvn_n64_pad_binds_path(void);

// Player p is 1..8.
void cvn_refresh_binding_labels(CvnState *s, int p);
void cvn_refresh_all_binding_labels(CvnState *s);
void cvn_nes_camera_labels(CvnState *s);
void cvn_reset_bindings(CvnState *s, int p);
void cvn_bind_action(CvnState *s, int p, int action, int slot, int key);
void cvn_psx_save_keys(CvnState *s, int p);
void cvn_nes_reset_camera(CvnState *s);

// Remembered gamepads of the PlayStation and N64 consoles.
void cvn_psx_load_controller(CvnState *s, int i);
void cvn_psx_assign_pad(CvnState *s, int p);
void cvn_n64_assign_pad(CvnState *s, int p);
void cvn_psx_rename_pad(CvnState *s, int p, const char *name);
void cvn_n64_rename_pad(CvnState *s, int p, const char *name);
void cvn_psx_forget_pad(CvnState *s, int p);
void cvn_n64_forget_pad(CvnState *s, int p);
void cvn_psx_refresh_pad_names(CvnState *s);
int cvn_psx_pad_at(int n, char *guid, int guid_size, char *name, int name_size);
int cvn_psx_pad_count(void);
int cvn_psx_pad_name_is_custom(const char *guid);
