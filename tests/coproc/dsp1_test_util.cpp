#include "tests/coproc/dsp1_test_util.h"

std::vector<uint8_t> dsp1_save_block(Dsp1 *d) {
  std::vector<uint8_t> bytes(kDsp1BlockSize + 16);
  MemStateStream m;
  mem_state_stream_init_save(&m, bytes.data(), bytes.size());
  dsp1_serialize(d, &m.base);
  bytes.resize(m.pos);
  return bytes;
}

void dsp1_load_block(Dsp1 *d, const std::vector<uint8_t> &bytes) {
  MemStateStream m;
  mem_state_stream_init_load(&m, bytes.data(), bytes.size());
  dsp1_serialize(d, &m.base);
  EXPECT_FALSE(m.overflow);
}
