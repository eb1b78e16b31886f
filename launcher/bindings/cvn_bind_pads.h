// Gamepad bindings kept per physical controller, in an "input.ini" file with
// one default mapping, one section per controller GUID and a list of the
// controllers seen. Sections of other owners survive every rewrite.
#pragma once

struct PadBindSpec {
  const char *const *action_keys;       // lower-case key of each action
  const char *const *default_bindings;  // default binding of each action
  int action_count;                     // used clamped to 0..24
  int repair_length;                    // actions examined by the repair
  int default_deadzone;                 // percent
  int key_width;                        // below 1: the longest action key, at least 11
  const char *header;                   // comment block of a new file
  const char *const *markers;           // null-ended key prefixes of a current file, or null
  int repair_start;
};

enum { CVN_PAD_MAX_STORES = 4, CVN_PAD_MAX_DEVICES = 16, CVN_PAD_MAX_ACTIONS = 24 };

struct PadBindDevice {
  char guid[40];
  char name[64];
  int name_custom;
  int deadzone;
  char bindings[CVN_PAD_MAX_ACTIONS][48];
  int used;
};

struct PadBindStore {
  const PadBindSpec *layout;  // null: a free slot
  char defaults[CVN_PAD_MAX_ACTIONS][48];
  PadBindDevice devices[CVN_PAD_MAX_DEVICES];
  int loaded;
  char path[1024];
  int damaged_line;  // first line that could not be read (0: none); the file is then never rewritten
};

extern const PadBindSpec cvn_psx_pad_spec;
extern const PadBindSpec cvn_n64_pad_spec;

PadBindStore *pad_binds_open(const PadBindSpec *layout, const char *path);
int pad_binds_deadzone(const PadBindSpec *layout, const char *path, const char *guid);
void pad_binds_forget(const PadBindSpec *layout, const char *path, const char *guid);
int pad_binds_device_at(const PadBindSpec *layout, const char *path, int n, char *guid_out, int guid_size,
                        char *name_out, int name_size);
int pad_binds_count(const PadBindSpec *layout, const char *path);
void pad_binds_get_binding(const PadBindSpec *layout, const char *path, const char *guid, int action, char *out,
                           int size);
void pad_binds_name(const PadBindSpec *layout, const char *path, const char *guid, char *out, int size);
int pad_binds_name_is_custom(const PadBindSpec *layout, const char *path, const char *guid);
void pad_binds_rename(const PadBindSpec *layout, const char *path, const char *guid, const char *name);
void pad_binds_reset_device(const PadBindSpec *layout, const char *path, const char *guid);
void pad_binds_set_device(const PadBindSpec *layout, const char *path, const char *guid, const char *name,
                          int custom, int deadzone);
// Forgets every store (tests start from an empty process state).
void pad_binds_clear_all(void);

int cvn_psx_pad_binds_deadzone(const char *path, const char *guid);
void cvn_psx_pad_binds_forget(const char *path, const char *guid);
int cvn_psx_pad_binds_device_at(const char *path, int n, char *guid_out, int guid_size, char *name_out,
                                int name_size);
int cvn_psx_pad_binds_count(const char *path);
void cvn_psx_pad_binds_get_binding(const char *path, const char *guid, int action, char *out, int size);
void cvn_psx_pad_binds_name(const char *path, const char *guid, char *out, int size);
int cvn_psx_pad_binds_name_is_custom(const char *path, const char *guid);
void cvn_psx_pad_binds_rename(const char *path, const char *guid, const char *name);
void cvn_psx_pad_binds_reset_device(const char *path, const char *guid);
void cvn_psx_pad_binds_set_device(const char *path, const char *guid, const char *name, int custom, int deadzone);

void cvn_n64_pad_binds_forget(const char *path, const char *guid);
int cvn_n64_pad_binds_name_is_custom(const char *path, const char *guid);
void cvn_n64_pad_binds_rename(const char *path, const char *guid, const char *name);
void cvn_n64_pad_binds_reset_device(const char *path, const char *guid);
void cvn_n64_pad_binds_set_device(const char *path, const char *guid, const char *name, int custom, int deadzone);
void cvn_n64_pad_binds_get_binding(const char *path, const char *guid, int action, char *out, int size);

// "input.ini" in the directory of a file.
void cvn_input_ini_beside(const char *file, char *out, int size);
// The part of file's path up to its last '/' or '\\', then name; cut to size.
void cvn_path_sibling(const char *file, const char *name, char *out, int size);
