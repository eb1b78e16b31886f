// Machines built by the test helpers without SnesInit get the hooks
// bring-up installs.
#include "machine/machine.h"

[[maybe_unused]] static const bool kHooksInstalled = (machine_install_hooks(), true);
