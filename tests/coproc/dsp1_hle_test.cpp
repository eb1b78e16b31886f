#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/coproc/dsp1_test_util.h"

namespace {

using Engine = Dsp1Engine;

TEST(Dsp1Hle, CommandWordCounts) {
  struct Case {
    uint8_t command;
    int in, out;
  } cases[] = {{0x00, 2, 1}, {0x20, 2, 1}, {0x02, 7, 4}, {0x04, 2, 2}, {0x06, 3, 3}, {0x08, 3, 2},
               {0x0A, 1, 4}, {0x0C, 3, 2}, {0x10, 2, 2}, {0x18, 4, 1}, {0x28, 3, 1}, {0x80, 0, 0}};
  for (const Case &k : cases) {
    int in = -1, out = -1;
    EXPECT_TRUE(dsp1_hle_command_words(k.command, &in, &out)) << (int)k.command;
    EXPECT_EQ(in, k.in) << (int)k.command;
    EXPECT_EQ(out, k.out) << (int)k.command;
  }
  EXPECT_FALSE(dsp1_hle_command_words(0x41, nullptr, nullptr)) << "beyond $3F only $80 is a command";
}

TEST(Dsp1Hle, Multiply) {
  struct Case {
    int16_t a, b;
  } cases[] = {{0x4000, 0x4000}, {0x7FFF, 0x7FFF}, {-0x8000, 0x7FFF}, {-0x8000, -0x8000}, {123, -456}, {-1, 1}, {0, 999}};
  for (const Case &k : cases) {
    // a × b / 32768 rounded toward minus infinity, kept to 16 bits.
    const int16_t want = (int16_t)(int32_t)std::floor((double)k.a * k.b / 32768.0);
    Engine e;
    EXPECT_EQ(e.run(0x00, {k.a, k.b}, 1)[0], want) << k.a << " x " << k.b;
    EXPECT_EQ(e.run(0x20, {k.a, k.b}, 1)[0], (int16_t)(want | 1)) << k.a << " x " << k.b << " with the low bit";
  }
}

TEST(Dsp1Hle, Inverse) {
  // mantissa / 2^15 × 2^exponent is 1 / (m / 2^15 × 2^x).
  struct Case {
    int16_t m, x;
  } cases[] = {{0x4000, 0}, {0x7FFF, 0}, {0x5555, 0}, {0x2000, 3}, {1, 0}, {-0x4000, 0}, {-0x6000, -2}, {-0x8000, 0},
               {0x4001, 5}, {0x1234, -7}};
  for (const Case &k : cases) {
    Engine e;
    std::vector<int16_t> r = e.run(0x10, {k.m, k.x}, 2);
    const double want = 1.0 / ((double)k.m / 32768.0 * std::ldexp(1.0, k.x));
    const double got = (double)r[0] / 32768.0 * std::ldexp(1.0, r[1]);
    EXPECT_NEAR(got / want, 1.0, 2e-4) << "m=" << k.m << " x=" << k.x << " gave " << r[0] << "," << r[1];
  }
  Engine e;
  std::vector<int16_t> zero = e.run(0x10, {0, 0}, 2);
  EXPECT_EQ(zero[0], 0x7FFF);
  EXPECT_EQ(zero[1], 47);
}

TEST(Dsp1Hle, TriangleAndRotation) {
  struct Case {
    int16_t angle, r, x, y;
  } cases[] = {{0, 0x7FFF, 1000, 0}, {0x2000, 0x4000, 1000, 2000}, {0x4000, 0x7FFF, -300, 77},
               {-0x2000, 0x1234, 0x3000, -0x3000}, {0x6ABC, 0x7000, 5, 5}, {(int16_t)0x8000, 0x7FFF, 100, 100},
               {0x1357, 0x7FFF, -32000, 32000}};
  for (const Case &k : cases) {
    const double th = k.angle * M_PI / 32768.0;
    Engine e;
    std::vector<int16_t> t = e.run(0x04, {k.angle, k.r}, 2);
    EXPECT_NEAR(t[0], std::sin(th) * k.r, 2 + 4e-4 * std::abs(k.r)) << "sin of " << k.angle;
    EXPECT_NEAR(t[1], std::cos(th) * k.r, 2 + 4e-4 * std::abs(k.r)) << "cos of " << k.angle;
    std::vector<int16_t> rot = e.run(0x0C, {k.angle, k.x, k.y}, 2);
    const double xr = k.x * std::cos(th) + k.y * std::sin(th), yr = k.y * std::cos(th) - k.x * std::sin(th);
    if (std::abs(xr) < 32000 && std::abs(yr) < 32000) {
      EXPECT_NEAR(rot[0], xr, 4 + 5e-4 * (std::abs(k.x) + std::abs(k.y))) << "rotate x by " << k.angle;
      EXPECT_NEAR(rot[1], yr, 4 + 5e-4 * (std::abs(k.x) + std::abs(k.y))) << "rotate y by " << k.angle;
    }
  }
}

TEST(Dsp1Hle, RadiusRangeAndDistance) {
  struct Case {
    int16_t x, y, z, r;
  } cases[] = {{3, 4, 0, 5},          {1000, 2000, 3000, 0},     {0x4000, 0, 0, 0x2000}, {0x0123, 0x2345, 0x0456, 100},
               {-0x4000, 0x2000, 0x1000, 0}, {0x7FFF, 0x7FFF, 0x7FFF, 0x7FFF}, {-0x8000, 0, 0, 0}, {0x4200, 0, 0, 0},
               {0x41FF, 0x0040, 0, 0}, {0, 0, 0, 0}, {1, 0, 0, 0}};
  for (const Case &k : cases) {
    const uint32_t sum = (uint32_t)(k.x * k.x) + (uint32_t)(k.y * k.y) + (uint32_t)(k.z * k.z);
    Engine e;
    std::vector<int16_t> rad = e.run(0x08, {k.x, k.y, k.z}, 2);
    EXPECT_EQ((uint16_t)rad[0], (uint16_t)(sum << 1)) << k.x << "," << k.y << "," << k.z;
    EXPECT_EQ((uint16_t)rad[1], (uint16_t)(sum >> 15)) << k.x << "," << k.y << "," << k.z;
    const int64_t range = (int64_t)sum - (int64_t)k.r * k.r;
    EXPECT_EQ(e.run(0x18, {k.x, k.y, k.z, k.r}, 1)[0], (int16_t)(range >> 15)) << "range of " << k.x;
    const double length = std::sqrt((double)sum);
    const int16_t dist = e.run(0x28, {k.x, k.y, k.z}, 1)[0];
    if (length >= 32767) EXPECT_EQ(dist, 0x7FFF) << "a length beyond 16 bits saturates";
    else EXPECT_NEAR(dist, length, 1.5 + length * 2e-3) << "distance of " << k.x << "," << k.y << "," << k.z;
  }
}

// Perspective parameters then a raster line, checked against the same
// geometry worked in floating point: the view's normal from the two angles,
// and the raster line's scale from the eye distance over the line's depth.
TEST(Dsp1Hle, ProjectionAndRasterRepeat) {
  Engine e;
  const int16_t Fx = 0, Fy = 0, Fz = 0x100, Lfe = 0x20, Les = 0x80, Aas = 0x1000, Azs = -0x1000;
  std::vector<int16_t> p = e.run(0x02, {Fx, Fy, Fz, Lfe, Les, Aas, Azs}, 4);
  EXPECT_EQ(p[0], 0);
  const Dsp1HleMath &m = e.d->hle.math;
  EXPECT_EQ(m.ready, 1);
  const double a = Aas * M_PI / 32768.0, z = Azs * M_PI / 32768.0;
  EXPECT_NEAR(m.Nx, -std::sin(a) * std::sin(z) * 32768, 12);
  EXPECT_NEAR(m.Ny, std::cos(a) * std::sin(z) * 32768, 12);
  EXPECT_NEAR(m.Nz, std::cos(z) * 32767, 12);

  // Raster: reading 4 words of line L and then 4 more (without writing) gives
  // line L + 1, the same as asking for L + 1 afresh.
  e.start(0x0A, {-0x40});
  std::vector<int16_t> line0 = e.results(4);
  std::vector<int16_t> line1 = e.results(4);
  std::vector<int16_t> line2 = e.results(4);
  Engine f;
  f.run(0x02, {Fx, Fy, Fz, Lfe, Les, Aas, Azs}, 4);
  f.start(0x0A, {-0x3F});
  EXPECT_EQ(f.results(4), line1);
  EXPECT_NE(line0, line2);

  // A write during the output ends the repetition: the engine takes a new command.
  e.read_word();
  dsp1_write(e.d, 0, 0);
  dsp1_write(e.d, 0, 0);
  e.read_word();
  e.read_word();
  EXPECT_EQ(e.run(0x00, {0x4000, 0x4000}, 1)[0], 0x2000);
}

// Before any $02 the chip computes $06 and $0A from its zeroed state: every
// product with the zero sines, cosines and eye distance is 0 (worked by hand:
// the depth inverse is that of 0, $7FFF with exponent 47, times a zero
// mantissa), and the engine goes on to the next command.
TEST(Dsp1Hle, ProjectObjectAndRasterFromTheZeroedState) {
  Engine e;
  testing::internal::CaptureStderr();
  EXPECT_EQ(e.run(0x06, {1, 2, 3}, 3), (std::vector<int16_t>{0, 0, 0}));
  e.start(0x0A, {0x40});
  EXPECT_EQ(e.results(4), (std::vector<int16_t>{0, 0, 0, 0}));
  e.read_word();
  dsp1_write(e.d, 0, 0);  // a write ends the raster lines
  dsp1_write(e.d, 0, 0);
  e.read_word();
  e.read_word();
  EXPECT_EQ(e.run(0x00, {0x4000, 0x4000}, 1)[0], 0x2000);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// Every byte the host can send is a command the engine answers: the ready
// flag rises again after its inputs and outputs, and a multiply still works.
TEST(Dsp1Hle, EveryCommandByteIsAnswered) {
  testing::internal::CaptureStderr();
  for (int command = 0; command < 256; command++) {
    Engine e;
    int in = 0, out = 0;
    if (!dsp1_hle_command_words((uint8_t)command, &in, &out)) in = out = 0;  // the no-op of $80
    std::vector<int16_t> inputs;
    for (int i = 0; i < in; i++) inputs.push_back((int16_t)(0x3100 + 0x0111 * i));
    std::vector<int16_t> r = e.run((uint8_t)command, inputs, out);
    EXPECT_EQ((int)r.size(), out);
    if (command == 0x0A || command == 0x1A || command == 0x2A || command == 0x3A) {
      e.read_word();  // the raster repeats until the host writes
      dsp1_write(e.d, 0, 0);
      dsp1_write(e.d, 0, 0);
      e.results(3);
    }
    ASSERT_TRUE(e.wait()) << std::hex << "command " << command << " left the engine busy";
    EXPECT_EQ(dsp1_read(e.d, 1) & 0x84, 0x84) << std::hex << "command " << command << ": idle in 8-bit mode";
    EXPECT_EQ(e.run(0x00, {0x4000, 0x3000}, 1)[0], 0x1800) << std::hex << "after command " << command;
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(Dsp1Hle, BusyCountdownAndNoOperation) {
  Engine e;
  dsp1_write(e.d, 0, 0x80);
  EXPECT_EQ(dsp1_read(e.d, 1) & 0x80, 0) << "busy right after the command";
  e.tick(3);  // one DSP-1 cycle
  EXPECT_EQ(dsp1_read(e.d, 1) & 0x80, 0);
  e.tick(6);  // two more
  EXPECT_EQ(dsp1_read(e.d, 1) & 0x84, 0x84) << "idle again, in 8-bit mode";
  // The 40-cycle inverse: not ready after 30 DSP-1 cycles, ready after 41.
  e.start(0x10, {0x4000, 0});
  e.tick(30 * 21477272ull / 7600000);
  EXPECT_EQ(dsp1_read(e.d, 1) & 0x80, 0);
  e.tick(12 * 21477272ull / 7600000);
  EXPECT_EQ(dsp1_read(e.d, 1) & 0x80, 0x80);
}

TEST(Dsp1Hle, StateRoundTripMidCommand) {
  Engine e;
  e.run(0x02, {0, 0, 0x100, 0x20, 0x80, 0x1000, -0x1000}, 4);
  e.start(0x0A, {});
  e.write_word(-0x20);
  e.tick(100);
  std::vector<uint8_t> block = dsp1_save_block(e.d);
  std::vector<int16_t> straight = e.results(8);

  Engine f;
  f.t = 77777777;
  f.tick(0);
  dsp1_load_block(f.d, block);
  dsp1_run_to(f.d, f.t);  // the loader's anchor
  EXPECT_EQ(f.results(8), straight);
}

TEST(Dsp1Hle, FixedPointSineCosine) {
  for (int a = -32768; a < 32768; a += 97) {
    const double th = a * M_PI / 32768.0;
    EXPECT_NEAR(dsp1_hle_sin((int16_t)a), std::sin(th) * 32768, 12) << a;
    EXPECT_NEAR(dsp1_hle_cos((int16_t)a), std::cos(th) * 32768, 12) << a;
  }
}

}  // namespace
