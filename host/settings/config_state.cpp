#include "host/settings/config_state.h"

ConfigState g_config_state = {{0}, 2, 0, 0, 0, 0, {0}, {{0}}};
