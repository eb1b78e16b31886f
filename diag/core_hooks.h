// Installs the diagnostics counters the chips bump (audio and APU-port
// statistics, write logs) into the core's hook record.
#pragma once

void diag_install_core_hooks();
