// Stand-in until coverage capture lands: the overrides are stored; there is
// no switch to re-decide yet.
#include "exec/coverage_overrides.h"

static int g_coverage_expose;
static int g_coverage_config_override = -1;
static int g_coverage_launch_override = -1;

void coverage_set_overrides(int expose, int config_override, int launch_override) {
  g_coverage_expose = expose;
  g_coverage_config_override = config_override;
  g_coverage_launch_override = launch_override;
}
