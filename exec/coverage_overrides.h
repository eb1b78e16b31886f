// Overrides of the coverage-capture switch from the command line and config.
#pragma once

// expose: the launcher may show the capture package; config_override and
// launch_override: -1 none, 0 off, 1 on. Stores them and re-decides the switch.
void coverage_set_overrides(int expose, int config_override, int launch_override);
