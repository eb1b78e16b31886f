// Run-ahead: look-ahead frames whose state is rolled back.
#pragma once

// True when run-ahead is configured for one or more frames and a machine exists.
bool runahead_active();
