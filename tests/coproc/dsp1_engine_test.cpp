// The DSP-1 command engine beyond the first twelve commands: alias codes,
// the attitude groups, 3-D rotation, gyrate, the second range command, the
// memory commands, the zenith clip of $02, the arithmetic against the chip's
// fixed-point definitions over their whole input range, and the refusal of
// engine states the engine cannot be in.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/coproc/dsp1_test_util.h"

namespace {

const double kPi = 3.14159265358979323846;

double angle(int16_t a) { return a * kPi / 32768.0; }

// Every alias code answers as the command it stands for.
TEST(Dsp1Engine, AliasCodesAnswerAsTheirCommand) {
  struct Case {
    uint8_t alias, command;
    std::vector<int16_t> in;
    int out;
  } cases[] = {
      {0x30, 0x10, {0x5000, 3}, 2},
      {0x24, 0x04, {0x1234, 0x7000}, 2},
      {0x2C, 0x0C, {0x2345, 1000, -2000}, 2},
      {0x3C, 0x1C, {0x1000, 0x2000, 0x3000, 100, 200, 300}, 3},
      {0x34, 0x14, {0x1000, 0x0800, 0x0400, 10, 20, 30}, 3},
      {0x12, 0x02, {0, 0, 0x100, 0x20, 0x80, 0x1000, -0x1000}, 4},
      {0x22, 0x02, {0, 0, 0x100, 0x20, 0x80, 0x1000, -0x1000}, 4},
      {0x32, 0x02, {0, 0, 0x100, 0x20, 0x80, 0x1000, -0x1000}, 4},
      {0x07, 0x0F, {0}, 1},
      {0x27, 0x2F, {0}, 1},
  };
  for (const Case &k : cases) {
    Dsp1Engine a, b;
    EXPECT_EQ(a.run(k.alias, k.in, k.out), b.run(k.command, k.in, k.out)) << std::hex << (int)k.alias;
  }
  // The raster, projection and target aliases, after the same parameters.
  const std::vector<int16_t> params = {0x40, -0x30, 0x200, 0x40, 0x100, 0x0C00, -0x1800};
  for (uint8_t base : {0x0A, 0x06, 0x0E}) {
    for (uint8_t alias = base + 0x10; alias < 0x40; alias += 0x10) {
      Dsp1Engine a, b;
      a.run(0x02, params, 4);
      b.run(0x02, params, 4);
      std::vector<int16_t> in = base == 0x0A ? std::vector<int16_t>{-0x20} : base == 0x06 ? std::vector<int16_t>{50, 60, 0}
                                                                                          : std::vector<int16_t>{10, -20};
      int out = base == 0x0A ? 4 : base == 0x06 ? 3 : 2;
      EXPECT_EQ(a.run(alias, in, out), b.run(base, in, out)) << std::hex << (int)alias;
    }
  }
  // The attitude groups: $05/$31/$35 set matrix A, $15 B, $25 C; $09/$39/$3D
  // and $33, $3B use A; $19/$1D and $13, $1B use B; $29/$2D and $23, $2B use C.
  const std::vector<int16_t> att = {0x7000, 0x1000, 0x0800, -0x0400}, v = {1000, -2000, 3000};
  struct Group {
    uint8_t set, set_alias, use, use_alias;
  } groups[] = {{0x01, 0x05, 0x0D, 0x09}, {0x01, 0x31, 0x0D, 0x39}, {0x01, 0x35, 0x0D, 0x3D}, {0x11, 0x15, 0x1D, 0x19},
                {0x21, 0x25, 0x2D, 0x29},  {0x01, 0x31, 0x03, 0x33}, {0x01, 0x31, 0x0B, 0x3B}};
  for (const Group &g : groups) {
    Dsp1Engine a, b;
    a.run(g.set, att, 0);
    b.run(g.set_alias, att, 0);
    int out = (g.use & 0x0F) == 0x0B ? 1 : 3;
    EXPECT_EQ(a.run(g.use, v, out), b.run(g.use_alias, v, out)) << std::hex << (int)g.set_alias << "/" << (int)g.use_alias;
  }
}

// The attitude matrix of scale M and angles about Z, Y, X, worked in floating
// point (the chip halves the scale), against $0D, $03 and $0B of each group.
TEST(Dsp1Engine, AttitudeObjectiveSubjectiveScalar) {
  struct Case {
    int16_t m, az, ay, ax;
    int16_t x, y, z;
  } cases[] = {{0x7FFF, 0, 0, 0, 0x4000, -0x2000, 0x1000},
               {0x7FFF, 0x2000, 0, 0, 10000, 0, 0},
               {0x6000, 0x1234, -0x0800, 0x0400, 3000, -7000, 12000},
               {0x4000, -0x3000, 0x2000, 0x1000, -15000, 15000, 5000},
               {0x7FFF, 0x4000, 0x4000, 0x4000, 20000, 10000, -10000}};
  for (const Case &k : cases) {
    const double S = (k.m >> 1) / 32768.0;
    const double sz = std::sin(angle(k.az)), cz = std::cos(angle(k.az)), sy = std::sin(angle(k.ay)),
                 cy = std::cos(angle(k.ay)), sx = std::sin(angle(k.ax)), cx = std::cos(angle(k.ax));
    const double M[3][3] = {{S * cz * cy, -S * sz * cy, S * sy},
                            {S * (sz * cx + cz * sx * sy), S * (cz * cx - sz * sx * sy), -S * sx * cy},
                            {S * (sz * sx - cz * cx * sy), S * (cz * sx + sz * cx * sy), S * cx * cy}};
    const double v[3] = {(double)k.x, (double)k.y, (double)k.z};
    for (int group = 0; group < 3; group++) {
      Dsp1Engine e;
      // The other groups' matrices hold something else: each command reads its own.
      for (int other = 0; other < 3; other++)
        if (other != group) e.run((uint8_t)(0x01 + 0x10 * other), {0x7FFF, 0x1111, 0x2222, 0x3333}, 0);
      e.run((uint8_t)(0x01 + 0x10 * group), {k.m, k.az, k.ay, k.ax}, 0);
      std::vector<int16_t> obj = e.run((uint8_t)(0x0D + 0x10 * group), {k.x, k.y, k.z}, 3);
      std::vector<int16_t> sub = e.run((uint8_t)(0x03 + 0x10 * group), {k.x, k.y, k.z}, 3);
      int16_t scalar = e.run((uint8_t)(0x0B + 0x10 * group), {k.x, k.y, k.z}, 1)[0];
      for (int r = 0; r < 3; r++) {
        double o = M[r][0] * v[0] + M[r][1] * v[1] + M[r][2] * v[2];
        double t = M[0][r] * v[0] + M[1][r] * v[1] + M[2][r] * v[2];
        EXPECT_NEAR(obj[r], o, 8) << "group " << group << " objective row " << r << " of case " << k.az;
        EXPECT_NEAR(sub[r], t, 8) << "group " << group << " subjective column " << r << " of case " << k.az;
      }
      EXPECT_NEAR(scalar, M[0][0] * v[0] + M[0][1] * v[1] + M[0][2] * v[2], 4) << "group " << group;
    }
  }
}

// 3-D rotation: about Z, then Y, then X, each step cut to 16 bits.
TEST(Dsp1Engine, PolarRotation) {
  struct Case {
    int16_t az, ay, ax, x, y, z;
  } cases[] = {{0, 0, 0, 1000, 2000, 3000},      {0x4000, 0, 0, 1000, 0, 0},       {0, 0x4000, 0, 1000, 0, 0},
               {0, 0, 0x4000, 0, 1000, 0},        {0x1234, -0x0567, 0x2000, -8000, 9000, 4000},
               {-0x3000, 0x3000, -0x1000, 12000, -12000, 6000}};
  for (const Case &k : cases) {
    double X = k.x, Y = k.y, Z = k.z;
    double s = std::sin(angle(k.az)), c = std::cos(angle(k.az));
    double x1 = Y * s + X * c, y1 = Y * c - X * s;
    X = x1, Y = y1;
    s = std::sin(angle(k.ay)), c = std::cos(angle(k.ay));
    double z1 = X * s + Z * c;
    x1 = X * c - Z * s;
    X = x1, Z = z1;
    s = std::sin(angle(k.ax)), c = std::cos(angle(k.ax));
    y1 = Z * s + Y * c;
    z1 = Z * c - Y * s;
    Dsp1Engine e;
    std::vector<int16_t> r = e.run(0x1C, {k.az, k.ay, k.ax, k.x, k.y, k.z}, 3);
    EXPECT_NEAR(r[0], X, 8) << k.az << "," << k.ay << "," << k.ax;
    EXPECT_NEAR(r[1], y1, 8) << k.az << "," << k.ay << "," << k.ax;
    EXPECT_NEAR(r[2], z1, 8) << k.az << "," << k.ay << "," << k.ax;
  }
}

// Gyrate: the angles (Az, Ax, Ay) turned by the body rates (U, F, L):
// Az + (U cos Ay - F sin Ay) / cos Ax, Ax + U sin Ay + F cos Ay,
// Ay + L - (U cos Ay + F sin Ay) tan Ax.
TEST(Dsp1Engine, Gyrate) {
  struct Case {
    int16_t az, ax, ay, u, f, l;
  } cases[] = {{0, 0, 0, 100, 200, 300},          {0x1000, 0x0800, 0x2000, 300, -200, 50},
               {-0x2000, -0x1000, 0x0400, -500, 400, -300}, {0x3000, 0x2000, -0x3000, 1000, 1000, 0},
               {0x7000, 0x1800, 0x6000, 40, -40, 40}};
  for (const Case &k : cases) {
    const double ax = angle(k.ax), ay = angle(k.ay);
    const double rz = k.az + (k.u * std::cos(ay) - k.f * std::sin(ay)) / std::cos(ax);
    const double rx = k.ax + k.u * std::sin(ay) + k.f * std::cos(ay);
    const double ry = k.ay + k.l - (k.u * std::cos(ay) + k.f * std::sin(ay)) * std::tan(ax);
    Dsp1Engine e;
    std::vector<int16_t> r = e.run(0x14, {k.az, k.ax, k.ay, k.u, k.f, k.l}, 3);
    EXPECT_NEAR(r[0], (int16_t)std::lround(rz), 3) << "Az of " << k.az;
    EXPECT_NEAR(r[1], (int16_t)std::lround(rx), 3) << "Ax of " << k.az;
    EXPECT_NEAR(r[2], (int16_t)std::lround(ry), 3) << "Ay of " << k.az;
  }
}

TEST(Dsp1Engine, SecondRangeCommandAndMemoryCommands) {
  struct Case {
    int16_t x, y, z, r;
  } cases[] = {{3, 4, 0, 5}, {1000, 2000, 3000, 0}, {0x4000, 0, 0, 0x2000}, {-0x8000, 0, 0, 0}, {0, 0, 0, 0x7FFF}};
  for (const Case &k : cases) {
    Dsp1Engine e;
    const int64_t sum = (int64_t)k.x * k.x + (int64_t)k.y * k.y + (int64_t)k.z * k.z - (int64_t)k.r * k.r;
    EXPECT_EQ(e.run(0x38, {k.x, k.y, k.z, k.r}, 1)[0], (int16_t)((sum >> 15) + 1)) << k.x << "," << k.r;
  }
  Dsp1Engine e;
  EXPECT_EQ(e.run(0x0F, {0x1234}, 1)[0], 0) << "memory test: passed";
  EXPECT_EQ(e.run(0x2F, {0x1234}, 1)[0], 0x0100) << "memory size: 256 words";
  for (int i = 0; i < 1024; i++) e.d->data_rom[i] = (uint16_t)(i * 37 + 5);
  std::vector<int16_t> dump = e.run(0x1F, {0}, 1024);
  for (int i = 0; i < 1024; i++) ASSERT_EQ((uint16_t)dump[i], (uint16_t)(i * 37 + 5)) << "dump word " << i;
  EXPECT_EQ(e.run(0x00, {0x4000, 0x4000}, 1)[0], 0x2000) << "ready for the next command after the dump";
}

// $02 with a zenith angle beyond the chip's limit: the angle is clipped to
// the limit for the centre height's exponent (here a height of $100, so
// exponent -6 and limit $38C7; below zero one step less), and the
// raster offset reports the tilt taken off as eye distance × tan(excess).
// With no distance to the eye (Lfe 0) everything else matches $02 at the limit.
TEST(Dsp1Engine, ZenithClipAndRasterOffset) {
  struct Case {
    int16_t azs, limit;
    int16_t les;
  } cases[] = {{0x3C00, 0x38C7, 0x100}, {0x7000, 0x38C7, 0x40}, {-0x3C00, -0x38C6, 0x100}, {0x38C7, 0x38C7, 0x100},
               {0x38C8, 0x38C7, 0x7FFF}, {-0x38C6, -0x38C6, 0x100}};
  for (const Case &k : cases) {
    const std::vector<int16_t> in = {0x10, -0x20, 0x100, 0, k.les, 0x0C00, k.azs};
    std::vector<int16_t> at_limit = in;
    at_limit[6] = k.limit;
    Dsp1Engine e, f;
    std::vector<int16_t> clipped = e.run(0x02, in, 4), limit = f.run(0x02, at_limit, 4);
    const double lines = std::floor(k.les * std::tan(angle(k.azs) - angle(k.limit)));
    EXPECT_EQ(clipped[0], (int16_t)std::max(-32768.0, std::min(32767.0, lines))) << "raster offset for " << k.azs;
    EXPECT_EQ(limit[0], 0) << "no offset at the limit itself";
    for (int i = 1; i < 4; i++) EXPECT_EQ(clipped[i], limit[i]) << "output " << i << " for " << k.azs;
    EXPECT_EQ(e.run(0x00, {0x4000, 0x4000}, 1)[0], 0x2000) << "the engine goes on after " << k.azs;
  }
}

// $0E is the inverse of $06 on the ground: a point of the plane projected to
// the screen and then targeted comes back, to within what one step of the
// screen spans there (across: the depth over the scale; along the view: its
// square, near the horizon).
TEST(Dsp1Engine, TargetFindsTheGroundPointOfAProjection) {
  struct View {
    std::vector<int16_t> params;
  } views[] = {{{0, 0, 0x0100, 0x0100, 0x0100, 0x0000, 0x2000}},
               {{0x0300, -0x0200, 0x00C0, 0x0080, 0x0100, 0x1800, 0x2400}},
               {{-0x0400, 0x0400, 0x0200, 0x0100, 0x0180, -0x3000, 0x1C00}}};
  for (const View &view : views) {
    Dsp1Engine e;
    e.run(0x02, view.params, 4);
    int seen = 0;
    for (int x = -3000; x <= 3000; x += 125)
      for (int y = -3000; y <= 3000; y += 125) {
        std::vector<int16_t> r = e.run(0x06, {(int16_t)x, (int16_t)y, 0}, 3);
        if (r[2] <= 16 || std::abs(r[0]) > 120 || std::abs(r[1]) > 110) continue;  // off the screen or too far
        std::vector<int16_t> t = e.run(0x0E, {r[0], r[1]}, 2);
        const double tolerance = 3 + 1024.0 / r[2] + 65536.0 / ((double)r[2] * r[2]);
        EXPECT_NEAR(t[0], x, tolerance) << "view " << view.params[5] << ": (" << x << "," << y << ") at " << r[0] << "," << r[1];
        EXPECT_NEAR(t[1], y, tolerance) << "view " << view.params[5] << ": (" << x << "," << y << ") at " << r[0] << "," << r[1];
        seen++;
      }
    EXPECT_GT(seen, 20) << "view " << view.params[5] << ": too few points on the screen";
  }
}

// The chip's inverse over every mantissa: the seed b = the mantissa with its
// low 7 bits cleared, 2^29 / b rounded, then two Newton steps in which the
// correction -h × (d × h >> 15) is shifted as one product (rounding toward
// minus infinity), worked here in 64-bit arithmetic.
TEST(Dsp1Engine, InverseOverTheWholeRange) {
  auto reference = [](int32_t m, int32_t x, int32_t *mant, int32_t *exp) {
    if (m == 0) {
      *mant = 0x7FFF, *exp = 47;
      return;
    }
    const bool neg = m < 0;
    int64_t d = m == -32768 ? 32767 : (neg ? -m : m);
    while (d < 0x4000) d *= 2, x--;
    if (d == 0x4000) {
      *mant = neg ? -0x4000 : 0x7FFF;
      if (neg) x--;
      *exp = 1 - x;
      return;
    }
    const int64_t b = ((d - 0x4000) / 128) * 128 + 0x4000;
    int64_t h = std::min<int64_t>((b / 2 + (1ll << 29)) / b, 0x7FFF);
    for (int i = 0; i < 2; i++) {
      const int64_t t = (d * h) >> 15;                     // non-negative
      const int64_t corr = (int64_t)std::floor(-(double)h * (double)t / 32768.0);
      h = (int16_t)(uint16_t)(uint64_t)((h + corr) * 2);
    }
    *mant = neg ? -h : h;
    *exp = 1 - x;
  };
  for (int32_t m = -32768; m < 32768; m++) {
    int16_t mant, exp;
    dsp1_hle_inverse((int16_t)m, 0, &mant, &exp);
    int32_t want_m, want_e;
    reference(m, 0, &want_m, &want_e);
    ASSERT_EQ(mant, (int16_t)want_m) << "mantissa of 1/" << m;
    ASSERT_EQ(exp, want_e) << "exponent of 1/" << m;
    if (m >= 0x4000) {  // close to the true inverse
      const double got = mant / 32768.0 * std::ldexp(1.0, exp), exact = 32768.0 / m;
      ASSERT_NEAR(got / exact, 1.0, 1.5e-4) << "1/" << m;
    }
  }
  int16_t mant, exp;
  dsp1_hle_inverse(0x5000, 0, &mant, &exp);
  EXPECT_EQ(mant, 0x6666) << "1/0.625 = 1.6 = $6666.4 / 2^15 x 2";
  EXPECT_EQ(exp, 1);
}

// The chip's sine and cosine: a coarse table of 256 steps (sin of the angle's
// high byte, truncated) and a correction by the neighbouring entry times the
// low byte's share of pi; the cosine clamps only results below -32768 (to
// -32767), so the angles near a half-turn whose result is -32768 keep it.
TEST(Dsp1Engine, SineAndCosineOverTheWholeRange) {
  auto coarse = [](int32_t a) {
    double v = std::trunc(std::sin((int16_t)(a & 0xFF00) * kPi / 32768.0) * 32768.0);
    return (int32_t)std::max(-32768.0, std::min(32767.0, v));
  };
  auto share = [](int32_t a) { return (int32_t)(((a & 0xFF) * 102944) >> 15); };
  auto mul = [](int32_t a, int32_t b) { return (int32_t)(int16_t)((int32_t)(int16_t)a * (int16_t)b >> 15); };
  int minus_one_turn = 0;
  for (int32_t a = 0; a < 32768; a++) {
    int32_t sin_want = std::min(32767, coarse(a) + mul(coarse((int16_t)(a + 0x4000)), share(a)));
    int32_t cos_want = coarse((int16_t)(a + 0x4000)) - mul(coarse(a), share(a));
    if (cos_want < -32768) cos_want = -32767;
    if (cos_want == -32768) minus_one_turn++;
    ASSERT_EQ(dsp1_hle_sin((int16_t)a), sin_want) << "sin " << a;
    ASSERT_EQ(dsp1_hle_cos((int16_t)a), cos_want) << "cos " << a;
    if (a) {
      ASSERT_EQ(dsp1_hle_sin((int16_t)-a), -sin_want) << "sin " << -a;
      ASSERT_EQ(dsp1_hle_cos((int16_t)-a), cos_want) << "cos " << -a;
    }
  }
  EXPECT_GT(minus_one_turn, 0) << "some angles reach -32768 exactly";
  EXPECT_EQ(dsp1_hle_cos(INT16_MIN), INT16_MIN);
  EXPECT_EQ(dsp1_hle_sin(INT16_MIN), 0);
}

// $02's second output is -(eye distance × cos Azs) / sin Azs in the chip's
// floating form, saturating at ±$7FFF; where the normalised quotient is
// -32768 it is halved with the exponent raised before the sign change, so
// the answer keeps the true sign over every eye distance and angle.
TEST(Dsp1Engine, ProjectionKeepsItsSignOverEveryEyeDistance) {
  Dsp1Engine e;
  int wrong = 0, checked = 0;
  for (int16_t azs : {-0x1000, 0x2345, -0x3000, 0x0800}) {
    const double cot = std::cos(angle(azs)) / std::sin(angle(azs));
    for (int32_t les = -32768; les < 32768; les++) {
      int16_t vva = e.run(0x02, {0, 0, 0x100, 0, (int16_t)les, 0, azs}, 4)[1];
      const double want = -les * cot;
      if (std::abs(les) < 256 || (std::fabs(want) > 32000 && std::fabs(want) < 33500)) continue;  // too few bits below
      checked++;
      const double expected = std::max(-32767.0, std::min(32767.0, want));
      if ((vva > 0) != (expected > 0) || std::fabs(vva - expected) > 4 + std::fabs(expected) * 0.05) {
        if (wrong++ < 5) ADD_FAILURE() << "Azs " << azs << ", Les " << les << ": " << vva << " for " << want;
      }
    }
  }
  EXPECT_GT(checked, 200000);
  EXPECT_EQ(wrong, 0);
}

// A loaded engine state must be one the engine can be in: each fault refuses
// the block with its name, leaves the chip as it was, and the engine then
// answers as before (nothing hangs).
TEST(Dsp1Engine, LoadedEngineStateIsChecked) {
  constexpr size_t kHleAt = kDsp1BlockSize - sizeof(Dsp1Hle);
  struct Case {
    const char *name;
    void (*craft)(Dsp1Hle &);
    const char *fault;  // null: accepted
  } cases[] = {
      {"input byte index at twice the word count", [](Dsp1Hle &h) { h.phase = 1, h.command = 0x02, h.in_count = 7, h.out_count = 4, h.in_byte = 14; },
       "input byte count past"},
      {"word counts of another command", [](Dsp1Hle &h) { h.phase = 1, h.command = 0x00, h.in_count = 7, h.out_count = 4; },
       "word counts not those"},
      {"output index past the outputs", [](Dsp1Hle &h) { h.phase = 2, h.command = 0x00, h.in_count = 2, h.out_count = 1, h.in_byte = 4, h.out_byte = 2; },
       "output byte count past"},
      {"busy for minutes", [](Dsp1Hle &h) { h.busy = 0xFFFFFFFFu; }, "busy countdown"},
      {"busy just past the longest command", [](Dsp1Hle &h) { h.busy = kDsp1HleMaxBusy + 1; }, "busy countdown"},
      {"phase beyond failed", [](Dsp1Hle &h) { h.phase = 4; }, "phase"},
      {"counts while idle", [](Dsp1Hle &h) { h.in_byte = 3; }, "while no command runs"},
      {"dump past the data ROM", [](Dsp1Hle &h) { h.phase = 2, h.command = 0x1F, h.in_count = 1, h.out_count = 1, h.in_byte = 2, h.in[1] = 1024; },
       "dump position"},
      {"mid-input of $02", [](Dsp1Hle &h) { h.phase = 1, h.command = 0x02, h.in_count = 7, h.out_count = 4, h.in_byte = 13; }, nullptr},
      {"the longest countdown", [](Dsp1Hle &h) { h.busy = kDsp1HleMaxBusy; }, nullptr},
  };
  for (const Case &k : cases) {
    Dsp1Engine source;
    std::vector<uint8_t> block = dsp1_save_block(source.d);
    Dsp1Hle h;
    std::memcpy(&h, block.data() + kHleAt, sizeof h);
    k.craft(h);
    std::memcpy(block.data() + kHleAt, &h, sizeof h);

    Dsp1Engine e;
    e.run(0x00, {0x100, 0x200}, 1);
    std::vector<uint8_t> before(reinterpret_cast<uint8_t *>(e.d), reinterpret_cast<uint8_t *>(e.d) + sizeof(Dsp1));
    MemStateStream m;
    mem_state_stream_init_load(&m, block.data(), block.size());
    testing::internal::CaptureStderr();
    dsp1_serialize(e.d, &m.base);
    std::string err = testing::internal::GetCapturedStderr();
    if (k.fault) {
      EXPECT_EQ(m.base.error, 1) << k.name;
      EXPECT_NE(err.find("[dsp1] state refused: command engine"), std::string::npos) << k.name << ": " << err;
      EXPECT_NE(err.find(k.fault), std::string::npos) << k.name << ": " << err;
      EXPECT_EQ(std::memcmp(before.data(), e.d, sizeof(Dsp1)), 0) << k.name << ": the chip changed";
    } else {
      EXPECT_EQ(m.base.error, 0) << k.name << ": " << err;
      dsp1_run_to(e.d, e.t);  // the loader's anchor
      e.d->hle.phase = 0, e.d->hle.in_byte = 0, e.d->hle.in_count = e.d->hle.out_count = 0, e.d->hle.command = 0;
    }
    EXPECT_EQ(e.run(0x00, {0x4000, 0x4000}, 1)[0], 0x2000) << k.name << ": the engine answers afterwards";
  }
}

}  // namespace
