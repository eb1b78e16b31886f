// One emulated minute of the audio unit: a sound-driver-like loop on the
// SPC700, all eight voices playing and echo on with feedback and the FIR.
// Prints the ratio of emulated to real time.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/apu/apu.h"
#include "core/apu/dsp.h"
#include "core/apu/spc700.h"

static void reg(Apu *apu, uint8_t r, uint8_t v) {
  apu_write(apu, 0xF2, r);
  apu_write(apu, 0xF3, v);
}

int main() {
  Apu *apu = apu_new();
  apu_reset(apu);
  uint8_t *ram = apu->ram;

  // The driver: wait for timer 0, then a short loop of stores, forever.
  const uint8_t prog[] = {
      0x8F, 0x20, 0xFA,        // MOV $FA,#$20
      0x8F, 0x01, 0xF1,        // MOV $F1,#$01   timer 0 on, boot ROM off
      0xE4, 0xFD,              // loop: MOV A,$FD
      0xF0, 0xFC,              //       BEQ loop
      0xCD, 0x40,              //       MOV X,#$40
      0xE8, 0x00,              //       MOV A,#0
      0x60,                    // inner: CLRC
      0x88, 0x03,              //       ADC A,#3
      0xD5, 0x00, 0x03,        //       MOV $0300+X,A
      0x1D,                    //       DEC X
      0xD0, 0xF7,              //       BNE inner
      0x2F, 0xED,              //       BRA loop
  };
  const uint16_t driver_end = 0x200 + sizeof prog;
  std::memcpy(ram + 0x200, prog, sizeof prog);
  apu->spc->pc = 0x200;
  apu->op_cycles_left = 0;

  // A looping 64-sample BRR sine at $1000, directory at $0F00.
  ram[0x0F00] = 0x00;
  ram[0x0F01] = 0x10;
  ram[0x0F02] = 0x00;
  ram[0x0F03] = 0x10;
  const double pi = std::acos(-1.0);
  for (int b = 0; b < 4; b++) {
    uint8_t *blk = ram + 0x1000 + 9 * b;
    blk[0] = (uint8_t)(0xB4 | (b == 3 ? 0x03 : 0x00));  // shift 11, filter 1
    for (int k = 0; k < 16; k += 2) {
      int n0 = (int)std::lround(7 * std::sin(2 * pi * (16 * b + k) / 64));
      int n1 = (int)std::lround(7 * std::sin(2 * pi * (16 * b + k + 1) / 64));
      blk[1 + k / 2] = (uint8_t)(((n0 & 15) << 4) | (n1 & 15));
    }
  }
  reg(apu, 0x5D, 0x0F);
  for (int v = 0; v < 8; v++) {
    uint8_t base = (uint8_t)(v << 4);
    reg(apu, base | 0, 0x30);
    reg(apu, base | 1, 0x30);
    uint16_t pitch = (uint16_t)(0x0600 + v * 0x0180);
    reg(apu, base | 2, (uint8_t)pitch);
    reg(apu, base | 3, (uint8_t)(pitch >> 8));
    reg(apu, base | 4, 0x00);
    reg(apu, base | 5, 0xCF);
    reg(apu, base | 6, 0xE0);
  }
  const int8_t fir[8] = {0x58, (int8_t)0xBF, (int8_t)0xDB, (int8_t)0xF0, (int8_t)0xFE, 0x07, 0x0C, 0x0C};
  for (int k = 0; k < 8; k++) reg(apu, (uint8_t)(k << 4 | 0x0F), (uint8_t)fir[k]);
  reg(apu, 0x0C, 0x60);
  reg(apu, 0x1C, 0x60);
  reg(apu, 0x2C, 0x30);
  reg(apu, 0x3C, 0x30);
  reg(apu, 0x0D, 0x40);  // echo feedback
  reg(apu, 0x6D, 0x80);  // echo buffer at $8000
  reg(apu, 0x7D, 0x04);  // 2048 frames
  reg(apu, 0x4D, 0xFF);  // echo on for every voice
  reg(apu, 0x6C, 0x00);  // sound on, echo writes on
  reg(apu, 0x4C, 0xFF);  // key on all eight

  const uint64_t per_frame = 17088;
  const int frames = 60 * 60;  // one minute at 60 frames a second
  auto t0 = std::chrono::steady_clock::now();
  for (int f = 0; f < frames; f++) {
    apu_run(apu, per_frame);
    dsp_consume_frames(apu->dsp, dsp_queued_frames(apu->dsp));
  }
  double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  double emulated = (double)(per_frame * frames) / 1024000.0;

  int audible = 0;
  for (int v = 0; v < 8; v++) audible += apu->dsp->voices[v].envelope > 0;
  std::printf("apu_bench: %.1f s emulated (%llu SPC700 cycles, %u S-DSP frames), %d/8 voices sounding, echo %s\n",
              emulated, (unsigned long long)apu->total_cycles, apu->dsp->ring_write, audible,
              apu->dsp->echo_writes ? "on" : "off");
  std::printf("apu_bench: %.3f s wall, %.1fx real time\n", wall, emulated / wall);
  // A driver that left its loop runs through empty memory, which is cheaper
  // than the real thing and makes the figure worthless.
  bool stores_done = ram[0x340] == 3 && ram[0x301] == (uint8_t)(0x40 * 3);
  if (apu->spc->pc < 0x206 || apu->spc->pc >= driver_end || apu->spc->stopped || !stores_done) {
    std::fprintf(stderr, "apu_bench: the driver left its loop (pc=%04x): the figure above is not valid\n",
                 apu->spc->pc);
    return 1;
  }
  return 0;
}
