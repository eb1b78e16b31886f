// An audio unit owned by a test: freed with its DSP and SPC700 records.
#pragma once
#include <cstdlib>
#include <memory>

#include "core/apu/apu.h"

struct ApuFree {
  void operator()(Apu *a) const {
    std::free(a->dsp);
    std::free(a->spc);
    std::free(a);
  }
};
using ApuPtr = std::unique_ptr<Apu, ApuFree>;
