// The input sections of the Genesis runtime's settings file, [input.p1] to
// [input.p4]: a keyboard key and a gamepad binding for the 12 inputs of a
// six-button pad.
#pragma once

enum { CVN_GENESIS_PLAYERS = 4, CVN_GENESIS_INPUTS = 12 };
struct CvnGenesisPad {
  int kind;  // 0 none, 1 gamepad button, 2 gamepad axis
  int index;
  int sign;  // -1 or +1 for an axis, 0 otherwise
};
struct CvnGenesisInputMap {
  int key[CVN_GENESIS_PLAYERS][CVN_GENESIS_INPUTS];
  CvnGenesisPad pad[CVN_GENESIS_PLAYERS][CVN_GENESIS_INPUTS];
  int loaded;
};

int cvn_genesis_binds_get_key(const char *path, int player, int input);
void cvn_genesis_binds_get_pad(const char *path, int player, int input, int *kind_out, int *index_out,
                               int *sign_out);
void cvn_genesis_binds_reset(const char *path, int player);
int cvn_genesis_input_index(const char *name);
char *cvn_genesis_trim(char *text);
void cvn_genesis_binds_defaults(int player);
void cvn_genesis_binds_load(const char *path);
void cvn_genesis_binds_save(const char *path, int player);
// Back to the state of a new process (tests).
void cvn_genesis_binds_forget(void);
