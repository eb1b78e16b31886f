// The running machine's whole save-state image, for comparing runs.
#pragma once
#include <cstdint>
#include <vector>

#include "state/savestate.h"

inline std::vector<uint8_t> state_image() {
  uint64_t n = savestate_save_mem(nullptr, 0);
  std::vector<uint8_t> out(n);
  if (n) out.resize(savestate_save_mem(out.data(), n));
  return out;
}
