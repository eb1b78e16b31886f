// Save-state loader over arbitrary images, and over a good image with bytes
// changed: it loads or refuses, and a loaded machine runs a frame, its audio
// unit and its DMA without leaving its buffers.
//
// First input byte: bits 1-3 choose the board the image is loaded into (one
// machine per board the ROM loader knows, so the coprocessor blocks are
// fuzzed too) and bit 4 the stand-in title (the guard envelope and a title
// block); bit 0 clear loads the rest as an image, set applies the rest as
// (3-byte offset, value) patches to a good image of that machine, after
// cutting it at the length the first patch names when its value is 0.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/apu/apu.h"
#include "core/apu/apu_sync.h"
#include "core/dma/dma.h"
#include "state/savestate.h"
#include "tests/fuzz/fuzz_machine.h"

// The machine's image as saved right after it was built.
static const std::vector<uint8_t> &good_image(int board, bool titled) {
  static std::vector<uint8_t> images[kFuzzBoardCount][2];
  std::vector<uint8_t> &img = images[board][titled];
  if (img.empty()) {
    img.resize(savestate_save_mem(nullptr, 0));
    savestate_save_mem(img.data(), img.size());
  }
  return img;
}

static void run_loaded(Snes *m) {
  snes_advance(m, kMasterPerFrame, true);
  snes_apu_catch_up();
  apu_run(m->apu, 2048);
  for (int i = 0; i < 64 && dma_cycle(m->dma); i++) {
  }
  for (int i = 0; i < 4; i++) {
    snes_bus_write8(&g_cpu, 0x00, 0x2180, 0x5A);
    snes_bus_read8(&g_cpu, 0x00, 0x2180);
  }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  int board = (data[0] >> 1) % kFuzzBoardCount;
  bool titled = (data[0] & 0x10) != 0;
  fuzz_state_title(titled);
  Snes *m = fuzz_state_machine(board);
  const std::vector<uint8_t> &good = good_image(board, titled);
  bool loaded;
  if (!(data[0] & 1)) {
    loaded = savestate_load_mem(data + 1, size - 1);
  } else {
    std::vector<uint8_t> img = good;
    for (size_t i = 1; i + 4 <= size && !img.empty(); i += 4) {
      size_t at = ((size_t)data[i] | (size_t)data[i + 1] << 8 | (size_t)data[i + 2] << 16) % img.size();
      if (i == 1 && data[i + 3] == 0) img.resize(at);
      else img[at] = data[i + 3];
    }
    loaded = savestate_load_mem(img.data(), img.size());
  }
  if (loaded) {
    run_loaded(m);
    savestate_load_mem(good.data(), good.size());
  }
  return 0;
}
