// Headless builds have no host shell: the title's display callbacks read
// settings that stay at their zero defaults (4:3, aspect kept). The SDL host
// defines the real record in host/config.cpp.
#include "host/config.h"

HostSettings g_host_settings;
