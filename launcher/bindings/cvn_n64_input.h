// The N64 runner's input.cfg: the 18 N64 inputs for the keyboard ("kb") and
// the gamepad ("pad"), two slots per input.
#pragma once

enum { CVN_N64_DEVICES = 2, CVN_N64_INPUTS = 18, CVN_N64_SLOTS = 2 };
struct CvnN64Binding {
  int kind;  // 0 none, 1 key, 2 button, 3 axis+, 4 axis-, 5 joybtn, 6 joyaxis+, 7 joyaxis-
  int code;
};
struct CvnN64InputMap {
  CvnN64Binding b[CVN_N64_DEVICES][CVN_N64_INPUTS][CVN_N64_SLOTS];
  int loaded;
};

void cvn_n64_cfg_get(const char *path, int device, int input, int slot, int *kind_out, int *code_out);
void cvn_n64_cfg_reset(const char *path, int device);
void cvn_n64_binding_label(int kind, int code, char *out, int size);
void cvn_n64_cfg_load(const char *path);
// "key:27" and the like; false for anything else.
bool cvn_n64_parse_field(const char *text, CvnN64Binding *out);
void cvn_n64_cfg_write(const char *path);
// Back to the state of a new process (tests).
void cvn_n64_cfg_forget(void);
