// Headless builds have no host shell: the title's display callbacks read
// settings that stay at their zero defaults (4:3, aspect kept). The SDL host
// defines the real record in host/config.cpp, which takes precedence over
// this weak one whatever order the libraries are linked in.
#include "host/config.h"

__attribute__((weak)) HostSettings g_host_settings;
