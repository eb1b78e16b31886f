// The keyboard lines of the Game Boy runtime's preferences file: two
// keyboard slots for each of the eight inputs, a key in one slot only.
#pragma once

enum { CVN_GB_INPUTS = 8, CVN_GB_SLOTS = 2 };
struct CvnGbKeymap {
  int key[CVN_GB_INPUTS][CVN_GB_SLOTS];  // SDL scancodes, 0 = unbound
  int loaded;
};

// A null path keeps the map in memory only.
int cvn_gb_binds_get(const char *path, int input, int slot);
void cvn_gb_binds_set(const char *path, int input, int slot, int key);
void cvn_gb_binds_reset(const char *path);
void cvn_gb_binds_clear_others(int key, int input, int slot);
void cvn_gb_binds_load(const char *path);
void cvn_gb_binds_dedupe(void);
void cvn_gb_binds_save(const char *path);
// Back to the state of a new process (tests).
void cvn_gb_binds_forget(void);
