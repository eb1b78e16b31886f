// The files around a game: BIOS choice and check, the one-line cfg files,
// battery-save import and clearing, the game password, memory cards,
// accessory-pak cartridges and the MSU-1 patched ROM.
#pragma once
#include <cstddef>
#include <cstdint>

struct CvnState;

void cvn_set_bios(CvnState *state, const char *path);
void cvn_set_bios_unchecked(CvnState *state, const char *path);
void cvn_refresh_bios(CvnState *state);
bool cvn_bios_feature_on(const CvnState *state);
bool cvn_bios_missing(const CvnState *state);

void cvn_persist_paths(CvnState *state);
// What "disc.cfg" holds: every disc path of a set of two or more, one a
// line, else (or when none can be opened, or it is too long) the game path.
void cvn_disc_cfg_text(const CvnState *state, char *out, size_t size);
// Writes "value\n" to dir/name through a temporary file and a rename, or
// deletes the file for an empty value. False when it could not.
bool cvn_write_cfg_line(const char *dir, const char *name, const char *value);
bool cvn_exe_dir(char *out, size_t size);

// Copies source to destination through a temporary file and a rename; true
// only when every byte was read and written (a read error is a failure and
// leaves the destination as it was).
bool cvn_copy_file(const char *source, const char *destination);
// Writes `size` bytes to `path` through a temporary file beside it and a
// rename, forced to disk first.
bool cvn_write_file_atomic(const char *path, const uint8_t *bytes, size_t size);

// Both keep a backup "<save>.bak" and act only once it reads back equal to
// the save; they return false when nothing was changed.
bool cvn_clear_battery_save(CvnState *state);
bool cvn_import_battery_save(CvnState *state, const char *chosen);

// The 12-digit password (digits 1..8, blanks and '-' between them ignored).
bool cvn_store_game_password(CvnState *state, const char *text);
void cvn_load_game_password(CvnState *state);
// The record's check byte over 12 digit values.
uint8_t cvn_password_check(const uint8_t digits[12]);

void cvn_set_memcard_path(CvnState *state, int slot, const char *path);
void cvn_set_memcard_path_unchecked(CvnState *state, int slot, const char *path);
void cvn_refresh_memcard_info(CvnState *state, int slot);
uint16_t cvn_memcard_block_bits(const CvnState *state, int slot);

void cvn_set_cart_path(CvnState *state, int port, const char *path);
void cvn_set_cart_save_path(CvnState *state, int port, const char *path);
void cvn_clear_cart(CvnState *state, int port);
void cvn_toggle_cart(CvnState *state, int port);
bool cvn_pak_slot_state(const CvnState *state, int port);
void cvn_refresh_pak_info(CvnState *state, int port);

// The patched ROM's name: "<dir/name>.msu1<.ext>"; false when it would not fit.
bool cvn_msu1_patched_name(const char *rom_path, char *out, size_t size);
void cvn_apply_msu1_patch(CvnState *state);
void cvn_skip_msu1_patch(CvnState *state);
