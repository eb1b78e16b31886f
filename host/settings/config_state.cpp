#include "host/settings/config_state.h"

const ConfigState kConfigStateInitial = {{0}, 2, 0, 0, 0, 0, {0}, {{0}}};

// The module's own state, in use until the program hands its own down.
static ConfigState s_own_state = {{0}, 2, 0, 0, 0, 0, {0}, {{0}}};
static ConfigState *s_state = &s_own_state;

ConfigState &config_state(void) { return *s_state; }

void config_state_use(ConfigState *state) { s_state = state ? state : &s_own_state; }
