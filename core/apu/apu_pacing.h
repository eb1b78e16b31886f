// APU pacing: how far the lazily run audio unit must run, and when. The
// calls live with the pacing code itself.
#pragma once
#include "core/apu/apu_sync.h"
