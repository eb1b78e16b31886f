// DSP-1 command engine: answers the chip's command protocol on DR and SR
// directly, computing each command's results in fixed point, for cartridges
// whose firmware image the player has not supplied.
//
// Where this engine deliberately differs from the chip and its usual reading:
// - Command bytes $40-$FF are the no-op of $80; $00-$3F are the chip's own
//   decoding (its commands and their alias codes).
// - Without the firmware image the chip's data ROM is unknown: the dump ($1F)
//   gives the record's data ROM (zero without an image), the memory test
//   reports a pass, and the raster offset of a clipped zenith angle is the
//   eye distance times the tangent of the angle clipped off (the chip works
//   it from a polynomial in its data ROM), with the cosine left as clipped.
// - The latencies of the commands outside the documented table ($01, $03,
//   $07, $0B, $0D, $0E, $14, $1C, $1F, $2F, $38 and their aliases) are this
//   engine's estimates; a game only waits for RQM.
// - Command $28 (distance): a sum of squares of 2^30 or more has a root that a
//   16-bit result cannot hold; it answers $7FFF instead of failing the engine.
//   The root between two table points is the plain interpolation for every
//   point (no extra correction on odd points, which would be 3% off).
// - Command $08 and $28 sum their squares as unsigned 32-bit numbers (three
//   squares can pass 2^31).
// - The engine never stops: every command byte has an answer, so the ready
//   flag always rises again. A loaded state whose engine had stopped (phase
//   3, written by older builds) is taken as idle.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "coproc/dsp1.h"

namespace {

// What the engine does for a command byte: the chip decodes $00-$3F into its
// operations (several codes share one) and takes every other byte for the
// no-op of $80.
enum Op : uint8_t {
  kOpMultiply, kOpMultiplyOdd, kOpInverse, kOpTriangle, kOpGyrate, kOpRadius, kOpRange, kOpRange2, kOpDistance,
  kOpRotate, kOpPolar, kOpParameter, kOpRaster, kOpProject, kOpTarget, kOpAttitude, kOpObjective, kOpSubjective,
  kOpScalar, kOpMemoryTest, kOpDump, kOpMemorySize, kOpNone,
};

struct CommandInfo {
  uint8_t op, matrix;  // matrix: 0 A, 1 B, 2 C for the attitude groups
  uint8_t inputs;
  uint16_t outputs;  // words the host reads (the dump's 1024 come one a round)
  uint16_t latency;  // DSP-1 cycles until RQM rises after the last input; 0: depends on the inputs
};

const CommandInfo kNoOperation = {kOpNone, 0, 0, 0, 2};

// $00-$3F.
const CommandInfo kCommands[64] = {
    /* $00 */ {kOpMultiply, 0, 2, 1, 4},     {kOpAttitude, 0, 4, 0, 40},  {kOpParameter, 0, 7, 4, 0},
    /* $03 */ {kOpSubjective, 0, 3, 3, 20},  {kOpTriangle, 0, 2, 2, 4},   {kOpAttitude, 0, 4, 0, 40},
    /* $06 */ {kOpProject, 0, 3, 3, 0},      {kOpMemoryTest, 0, 1, 1, 2}, {kOpRadius, 0, 3, 2, 6},
    /* $09 */ {kOpObjective, 0, 3, 3, 20},   {kOpRaster, 0, 1, 4, 130},   {kOpScalar, 0, 3, 1, 10},
    /* $0C */ {kOpRotate, 0, 3, 2, 4},       {kOpObjective, 0, 3, 3, 20}, {kOpTarget, 0, 2, 2, 60},
    /* $0F */ {kOpMemoryTest, 0, 1, 1, 2},
    /* $10 */ {kOpInverse, 0, 2, 2, 40},     {kOpAttitude, 1, 4, 0, 40},  {kOpParameter, 0, 7, 4, 0},
    /* $13 */ {kOpSubjective, 1, 3, 3, 20},  {kOpGyrate, 0, 6, 3, 60},    {kOpAttitude, 1, 4, 0, 40},
    /* $16 */ {kOpProject, 0, 3, 3, 0},      {kOpDump, 0, 1, 1024, 2},    {kOpRange, 0, 4, 1, 6},
    /* $19 */ {kOpObjective, 1, 3, 3, 20},   {kOpRaster, 0, 1, 4, 130},   {kOpScalar, 1, 3, 1, 10},
    /* $1C */ {kOpPolar, 0, 6, 3, 30},       {kOpObjective, 1, 3, 3, 20}, {kOpTarget, 0, 2, 2, 60},
    /* $1F */ {kOpDump, 0, 1, 1024, 2},
    /* $20 */ {kOpMultiplyOdd, 0, 2, 1, 4},  {kOpAttitude, 2, 4, 0, 40},  {kOpParameter, 0, 7, 4, 0},
    /* $23 */ {kOpSubjective, 2, 3, 3, 20},  {kOpTriangle, 0, 2, 2, 4},   {kOpAttitude, 2, 4, 0, 40},
    /* $26 */ {kOpProject, 0, 3, 3, 0},      {kOpMemorySize, 0, 1, 1, 2}, {kOpDistance, 0, 3, 1, 65},
    /* $29 */ {kOpObjective, 2, 3, 3, 20},   {kOpRaster, 0, 1, 4, 130},   {kOpScalar, 2, 3, 1, 10},
    /* $2C */ {kOpRotate, 0, 3, 2, 4},       {kOpObjective, 2, 3, 3, 20}, {kOpTarget, 0, 2, 2, 60},
    /* $2F */ {kOpMemorySize, 0, 1, 1, 2},
    /* $30 */ {kOpInverse, 0, 2, 2, 40},     {kOpAttitude, 0, 4, 0, 40},  {kOpParameter, 0, 7, 4, 0},
    /* $33 */ {kOpSubjective, 0, 3, 3, 20},  {kOpGyrate, 0, 6, 3, 60},    {kOpAttitude, 0, 4, 0, 40},
    /* $36 */ {kOpProject, 0, 3, 3, 0},      {kOpDump, 0, 1, 1024, 2},    {kOpRange2, 0, 4, 1, 6},
    /* $39 */ {kOpObjective, 0, 3, 3, 20},   {kOpRaster, 0, 1, 4, 130},   {kOpScalar, 0, 3, 1, 10},
    /* $3C */ {kOpPolar, 0, 6, 3, 30},       {kOpObjective, 0, 3, 3, 20}, {kOpTarget, 0, 2, 2, 60},
    /* $3F */ {kOpDump, 0, 1, 1024, 2},
};

const CommandInfo &command_info(uint8_t command) { return command < 0x40 ? kCommands[command] : kNoOperation; }

// Output words of one round: the dump hands out its words one round each.
uint8_t round_outputs(const CommandInfo &c) { return (uint8_t)(c.outputs > 4 ? 1 : c.outputs); }

// The parts of the chip's working state that the 104-byte engine block has
// no room for live in the data RAM, as on the chip: the three attitude
// matrices and what command $02 leaves for command $0E.
constexpr int kRamMatrix = 0;      // 3 × 9 words, row by row
constexpr int kRamCentreX = 27;
constexpr int kRamCentreY = 28;
constexpr int kRamSecC1 = 29;      // inverse of the cosine of the clipped zenith angle
constexpr int kRamSecE1 = 30;
constexpr uint16_t kDumpWords = 1024;

int16_t mul15(int32_t a, int32_t b) { return (int16_t)((int32_t)((int16_t)a) * (int16_t)b >> 15); }

int16_t coarse(int16_t a) {
  double x = (double)(int16_t)(a & 0xFF00) * M_PI / 32768.0;
  double v = std::trunc(std::sin(x) * 32768.0);
  if (v > 32767) v = 32767;
  if (v < -32768) v = -32768;
  return (int16_t)v;
}

int16_t fraction(int16_t a) { return (int16_t)(((a & 0xFF) * 102944) >> 15); }

int shift15(int16_t v) {
  uint16_t u = (uint16_t)(v < 0 ? ~v : v);
  if (u == 0) return 15;
  int h = 14;
  while (!(u >> h & 1)) h--;
  return 14 - h;
}

int16_t normal(int16_t v) { return (int16_t)(uint16_t)((uint32_t)(uint16_t)v << shift15(v)); }

int shift29(int32_t v) {
  uint32_t u = (uint32_t)(v < 0 ? ~v : v);
  for (int k = 0; k <= 29; k++)
    if (u >> (29 - k) & 1) return k;
  return 30;
}

int16_t top16(int32_t v, int k) {
  uint32_t shifted = (uint32_t)v << k;
  int32_t r = (int16_t)(uint16_t)(shifted >> 15);
  if (k == 4) r -= (int32_t)(((uint32_t)(v & 0xFFFF) >> 11) & 0xF);
  return (int16_t)r;
}

int16_t fit(int16_t v, int x) {
  if (x > 0) return v > 0 ? 0x7FFF : v < 0 ? (int16_t)-0x7FFF : 0;
  if (x < 0) return -x >= 16 ? 0 : (int16_t)(v >> -x);
  return v;
}

int16_t align(int16_t v, int d) {
  if (d <= 0) return mul15(v, 0x7FFF);
  if (d < 16) return (int16_t)(v >> d);
  return 0;
}

int16_t root(int32_t t) {
  uint64_t x = ((uint64_t)(uint32_t)t * 1073676293ull) >> 6;
  uint64_t r = (uint64_t)std::sqrt((double)x);
  while (r * r > x) r--;
  while ((r + 1) * (r + 1) <= x) r++;
  return (int16_t)(uint16_t)r;
}

}  // namespace

int16_t dsp1_hle_sin(int16_t a) {
  if (a < 0) {
    if (a == INT16_MIN) return 0;
    return (int16_t)-dsp1_hle_sin((int16_t)-a);
  }
  int32_t r = coarse(a) + mul15(coarse((int16_t)(a + 0x4000)), fraction(a));
  return (int16_t)(r > 0x7FFF ? 0x7FFF : r);
}

int16_t dsp1_hle_cos(int16_t a) {
  if (a == INT16_MIN) return INT16_MIN;
  if (a < 0) return dsp1_hle_cos((int16_t)-a);
  int32_t r = coarse((int16_t)(a + 0x4000)) - mul15(coarse(a), fraction(a));
  return (int16_t)(r < -0x8000 ? -0x7FFF : r);  // -32768 itself stands
}

void dsp1_hle_inverse(int16_t m, int16_t x, int16_t *mantissa, int16_t *exponent) {
  if (m == 0) {
    *mantissa = 0x7FFF;
    *exponent = 47;
    return;
  }
  const bool negative = m < 0;
  int32_t d = m == INT16_MIN ? 0x7FFF : (negative ? -m : m);
  int32_t e = x;
  while (d < 0x4000) {
    d <<= 1;
    e--;
  }
  int16_t h;
  if (d == 0x4000) {
    if (negative) {
      h = (int16_t)0xC000;
      e--;
    } else {
      h = 0x7FFF;
    }
  } else {
    uint32_t b = (uint32_t)(((d - 0x4000) & ~0x7F) + 0x4000);
    uint32_t first = ((b >> 1) + 0x20000000u) / b;
    int32_t g = first > 0x7FFF ? 0x7FFF : (int32_t)first;
    // Two Newton steps as the chip takes them: the correction is the product
    // of -g and d·g, shifted once, so it rounds toward minus infinity.
    for (int i = 0; i < 2; i++) g = (int16_t)(uint16_t)((uint32_t)(g + ((-g * (d * g >> 15)) >> 15)) << 1);
    h = (int16_t)(negative ? -g : g);
  }
  *mantissa = h;
  *exponent = (int16_t)(1 - e);
}

namespace {

// Normalising v with exponent x: the mantissa, and x lowered by the shift.
struct Norm {
  int16_t m;
  int e;
};
Norm normalise(int16_t v, int x) { return Norm{normal(v), x - shift15(v)}; }

// A 32-bit value normalised to 16 bits: the mantissa and the shift count.
Norm normalise32(int32_t v) {
  int k = shift29(v);
  return Norm{top16(v, k), k};
}

int16_t sum3(int16_t a, int16_t b, int16_t c) { return (int16_t)(uint16_t)((uint32_t)a + (uint32_t)b + (uint32_t)c); }
int16_t add16(int32_t a, int32_t b) { return (int16_t)(uint16_t)(uint32_t)(a + b); }

// The highest zenith angle the chip draws, by the exponent of the
// normalised centre height: a steeper view is clipped to it.
const int16_t kMaxZenith[16] = {0x38B4, 0x38B7, 0x38BA, 0x38BE, 0x38C0, 0x38C4, 0x38C7, 0x38CA,
                                0x38CE, 0x38D0, 0x38D4, 0x38D7, 0x38DA, 0x38DD, 0x38E0, 0x38E4};

// Each returns nothing: every command has an answer, whatever the state it
// finds (the zeroed one of a reset included).
void cmd_projection_parameters(Dsp1 *dsp, Dsp1Hle &h) {
  Dsp1HleMath &s = h.math;
  uint16_t *ram = dsp->data_ram;
  const int16_t Fx = h.in[0], Fy = h.in[1], Fz = h.in[2], Lfe = h.in[3], Les = h.in[4], Aas = h.in[5], Azs = h.in[6];
  s.sA = dsp1_hle_sin(Aas);
  s.cA = dsp1_hle_cos(Aas);
  s.sZ = dsp1_hle_sin(Azs);
  s.cZ = dsp1_hle_cos(Azs);
  s.Nx = mul15(-s.sA, s.sZ);
  s.Ny = mul15(s.cA, s.sZ);
  s.Nz = mul15(s.cZ, 0x7FFF);
  int16_t Cx = add16(Fx, mul15(s.Nx, Lfe));
  int16_t Cy = add16(Fy, mul15(s.Ny, Lfe));
  int16_t Cz = add16(Fz, mul15(s.Nz, Lfe));
  s.Gx = add16(Cx, -mul15(s.Nx, Les));
  s.Gy = add16(Cy, -mul15(s.Ny, Les));
  s.Gz = add16(Cz, -mul15(s.Nz, Les));
  s.Les = Les;
  s.les_m = normal(Les);
  s.les_e = (int16_t)-shift15(Les);
  s.cz_m = normal(Cz);
  s.cz_e = (int16_t)-shift15(Cz);

  // The zenith angle is clipped where the horizon would leave the screen.
  int16_t max_zenith = kMaxZenith[-s.cz_e & 15];
  int16_t zenith = Azs;
  if (zenith < 0) {
    max_zenith = (int16_t)-max_zenith;
    if (zenith < max_zenith + 1) zenith = (int16_t)(max_zenith + 1);
  } else if (zenith > max_zenith) {
    zenith = max_zenith;
  }
  const int16_t sZc = dsp1_hle_sin(zenith);
  int16_t cZc = dsp1_hle_cos(zenith);

  int16_t m1, x1;
  dsp1_hle_inverse(cZc, 0, &m1, &x1);
  ram[kRamSecC1] = (uint16_t)m1;
  ram[kRamSecE1] = (uint16_t)x1;
  int16_t p = mul15(m1, s.cz_m);
  int16_t D = fit(normal(p), x1 + s.cz_e - shift15(p));
  int16_t V = mul15(sZc, D);
  Cx = add16(Cx, mul15(s.sA, V));
  Cy = add16(Cy, -mul15(s.cA, V));
  ram[kRamCentreX] = (uint16_t)Cx;
  ram[kRamCentreY] = (uint16_t)Cy;

  // The raster offset: the part of the view's tilt that clipping took off,
  // handed back as lines to move the picture by (the eye distance times the
  // tangent of the angle taken off).
  int16_t offset = 0;
  if (zenith != Azs) {
    const double cut = ((int32_t)Azs - zenith) * M_PI / 32768.0;
    const double lines = std::floor((double)Les * std::tan(cut));
    offset = (int16_t)(lines > 32767 ? 32767 : lines < -32768 ? -32768 : lines);
  }

  s.H = mul15(Les, cZc);
  int16_t m2, x2;
  dsp1_hle_inverse(sZc, 0, &m2, &x2);
  int16_t q = mul15(normal(s.H), m2);
  Norm n = normalise(q, x2 - shift15(s.H));
  // A normalised -32768 has no positive twin: halved, with the exponent raised.
  if (n.m == INT16_MIN) {
    n.m = (int16_t)(n.m >> 1);
    n.e++;
  }
  h.out[0] = offset;
  h.out[1] = fit((int16_t)-n.m, n.e);
  h.out[2] = Cx;
  h.out[3] = Cy;
  dsp1_hle_inverse(cZc, 0, &s.iM, &s.iE);
  s.ready = 1;
}

void cmd_project_object(Dsp1Hle &h) {
  const Dsp1HleMath &s = h.math;
  int32_t d[3] = {(int32_t)h.in[0] - s.Gx, (int32_t)h.in[1] - s.Gy, (int32_t)h.in[2] - s.Gz};
  int k[3];
  int16_t n[3];
  int kmin = 30;
  for (int i = 0; i < 3; i++) {
    k[i] = shift29(d[i]);
    n[i] = (int16_t)(top16(d[i], k[i]) >> 1);
    if (k[i] < kmin) kmin = k[i];
  }
  for (int i = 0; i < 3; i++) n[i] = align(n[i], k[i] - kmin);
  const int16_t nX = n[0], nY = n[1], nZ = n[2];
  const int S = 17 - kmin;
  int16_t t16 = (int16_t)-sum3(mul15(s.Nz, nZ), mul15(s.Ny, nY), mul15(s.Nx, nX));
  int64_t t = S >= 0 ? (int64_t)t16 * ((int64_t)1 << S) : (int64_t)t16 >> -S;
  int32_t A = (int32_t)(uint32_t)(uint64_t)((t == -1 ? 0 : t >> 1) + (uint16_t)s.Les);
  int kA = shift29(A);
  int E = 15 - kA;
  int16_t mA, xA;
  dsp1_hle_inverse(top16(A, kA), 0, &mA, &xA);
  int16_t R = mul15(s.les_m, mA);

  int16_t sx = add16(mul15(mul15(s.cA, 0x7FFF), nX), mul15(mul15(s.sA, 0x7FFF), nY));
  int16_t u = mul15(sx, R);
  h.out[0] = fit(normal(u), s.les_e - shift15(u) - E + S);
  int16_t sy = sum3(mul15(mul15(s.cA, s.cZ), nY), mul15(mul15((int16_t)-s.sZ, 0x7FFF), nZ),
                    mul15(mul15((int16_t)-s.sA, s.cZ), nX));
  u = mul15(sy, R);
  h.out[1] = fit(normal(u), s.les_e - shift15(u) - E + S);
  h.out[2] = fit(normal(R), xA - shift15(R) + s.les_e - E - 7);
}

void cmd_raster(Dsp1Hle &h) {
  const Dsp1HleMath &s = h.math;
  int16_t m, x;
  dsp1_hle_inverse(add16(mul15(s.sZ, h.in[0]), s.H), 7, &m, &x);
  int16_t p = mul15(s.cz_m, m);
  int16_t P = fit(normal(p), x + s.cz_e - shift15(p));
  h.out[0] = mul15(s.cA, P);
  h.out[2] = mul15(s.sA, P);
  int16_t q = mul15(s.iM, p);
  int16_t Q = fit(normal(q), x + s.cz_e + s.iE - shift15(q));
  h.out[1] = mul15((int16_t)-s.sA, Q);
  h.out[3] = mul15(s.cA, Q);
}

// The ground point under screen point (H, V), from the parameters of $02.
void cmd_target(const Dsp1 *dsp, Dsp1Hle &h) {
  const Dsp1HleMath &s = h.math;
  const uint16_t *ram = dsp->data_ram;
  const int16_t sec_c1 = (int16_t)ram[kRamSecC1], sec_e1 = (int16_t)ram[kRamSecE1];
  int16_t m, x;
  dsp1_hle_inverse(add16(mul15(h.in[1], s.sZ), s.H), 8, &m, &x);
  const int e = x + s.cz_e;
  const int16_t c1 = mul15(m, s.cz_m);
  const int16_t hs = (int16_t)(uint16_t)((uint32_t)(uint16_t)h.in[0] << 8);
  const int16_t vs = (int16_t)(uint16_t)((uint32_t)(uint16_t)h.in[1] << 8);
  Norm n = normalise(c1, e);
  int16_t c = mul15(fit(n.m, n.e), hs);
  int16_t X = add16((int16_t)ram[kRamCentreX], mul15(c, s.cA));
  int16_t Y = add16((int16_t)ram[kRamCentreY], mul15(c, s.sA));  // along the screen's row, as $06 measures it
  n = normalise(mul15(c1, sec_c1), e + sec_e1);
  c = mul15(fit(n.m, n.e), vs);
  h.out[0] = add16(X, mul15(c, (int16_t)-s.sA));
  h.out[1] = add16(Y, mul15(c, s.cA));
}

int16_t *matrix(Dsp1 *dsp, int which) { return reinterpret_cast<int16_t *>(dsp->data_ram + kRamMatrix + 9 * which); }

// Scale M and the angles about Z, Y and X (inputs in that order) into an
// attitude matrix; the scale is halved first.
void cmd_attitude(Dsp1 *dsp, const Dsp1Hle &h, int which) {
  const int16_t S = (int16_t)(h.in[0] >> 1);
  const int16_t sz = dsp1_hle_sin(h.in[1]), cz = dsp1_hle_cos(h.in[1]);
  const int16_t sy = dsp1_hle_sin(h.in[2]), cy = dsp1_hle_cos(h.in[2]);
  const int16_t sx = dsp1_hle_sin(h.in[3]), cx = dsp1_hle_cos(h.in[3]);
  const int16_t Scz = mul15(S, cz), Ssz = mul15(S, sz), Ssx = mul15(S, sx), Scx = mul15(S, cx);
  int16_t *M = matrix(dsp, which);
  M[0] = mul15(Scz, cy);
  M[1] = (int16_t)-mul15(Ssz, cy);
  M[2] = mul15(S, sy);
  M[3] = add16(mul15(Ssz, cx), mul15(mul15(Scz, sx), sy));
  M[4] = add16(mul15(Scz, cx), -mul15(mul15(Ssz, sx), sy));
  M[5] = (int16_t)-mul15(Ssx, cy);
  M[6] = add16(mul15(Ssz, sx), -mul15(mul15(Scz, cx), sy));
  M[7] = add16(mul15(Scz, sx), mul15(mul15(Ssz, cx), sy));
  M[8] = mul15(Scx, cy);
}

// Global (X, Y, Z) into the object's (F, L, U): the matrix times the vector.
void cmd_objective(Dsp1 *dsp, Dsp1Hle &h, int which) {
  const int16_t *M = matrix(dsp, which);
  for (int r = 0; r < 3; r++)
    h.out[r] = sum3(mul15(M[3 * r], h.in[0]), mul15(M[3 * r + 1], h.in[1]), mul15(M[3 * r + 2], h.in[2]));
}

// The object's (F, L, U) into global (X, Y, Z): the transposed matrix.
void cmd_subjective(Dsp1 *dsp, Dsp1Hle &h, int which) {
  const int16_t *M = matrix(dsp, which);
  for (int c = 0; c < 3; c++)
    h.out[c] = sum3(mul15(M[c], h.in[0]), mul15(M[3 + c], h.in[1]), mul15(M[6 + c], h.in[2]));
}

// The forward attitude's inner product with (X, Y, Z), summed before the shift.
void cmd_scalar(Dsp1 *dsp, Dsp1Hle &h, int which) {
  const int16_t *M = matrix(dsp, which);
  int64_t sum = 0;
  for (int i = 0; i < 3; i++) sum += (int64_t)h.in[i] * M[i];
  const int32_t acc = (int32_t)(uint32_t)(uint64_t)sum;  // the chip's 32-bit accumulator
  h.out[0] = (int16_t)(acc >> 15);
}

// Angles (Az, Ax, Ay) turned by the rates (U, F, L) about the object's axes.
void cmd_gyrate(Dsp1Hle &h) {
  const int16_t Az = h.in[0], Ax = h.in[1], Ay = h.in[2], U = h.in[3], F = h.in[4], L = h.in[5];
  const int16_t sy = dsp1_hle_sin(Ay), cy = dsp1_hle_cos(Ay);
  int16_t sec_c, sec_e;
  dsp1_hle_inverse(dsp1_hle_cos(Ax), 0, &sec_c, &sec_e);
  Norm n = normalise32((int32_t)((uint32_t)(U * cy) - (uint32_t)(F * sy)));
  n = normalise(mul15(n.m, sec_c), sec_e - n.e);
  h.out[0] = add16(Az, fit(n.m, n.e));
  h.out[1] = sum3(Ax, mul15(U, sy), mul15(F, cy));
  n = normalise32((int32_t)((uint32_t)(U * cy) + (uint32_t)(F * sy)));
  const int16_t c = n.m;
  Norm sn = normalise(dsp1_hle_sin(Ax), sec_e - n.e);
  n = normalise((int16_t)-mul15(c, mul15(sn.m, sec_c)), sn.e);
  h.out[2] = sum3(Ay, fit(n.m, n.e), L);
}

// (X, Y, Z) turned about Z, then Y, then X by the angles (Az, Ay, Ax).
void cmd_polar(Dsp1Hle &h) {
  const int16_t sz = dsp1_hle_sin(h.in[0]), cz = dsp1_hle_cos(h.in[0]);
  const int16_t sy = dsp1_hle_sin(h.in[1]), cy = dsp1_hle_cos(h.in[1]);
  const int16_t sx = dsp1_hle_sin(h.in[2]), cx = dsp1_hle_cos(h.in[2]);
  int16_t X = h.in[3], Y = h.in[4], Z = h.in[5];
  int16_t x1 = add16(mul15(Y, sz), mul15(X, cz));
  int16_t y1 = add16(mul15(Y, cz), -mul15(X, sz));
  X = x1, Y = y1;
  int16_t z1 = add16(mul15(X, sy), mul15(Z, cy));
  x1 = add16(mul15(X, cy), -mul15(Z, sy));
  X = x1, Z = z1;
  y1 = add16(mul15(Z, sx), mul15(Y, cx));
  z1 = add16(mul15(Z, cx), -mul15(Y, sx));
  h.out[0] = X;
  h.out[1] = y1;
  h.out[2] = z1;
}

uint32_t sum_squares(const int16_t *v) {
  uint32_t r = 0;
  for (int i = 0; i < 3; i++) r += (uint32_t)((int32_t)v[i] * v[i]);
  return r;
}

int16_t distance(uint32_t r) {
  if (r == 0) return 0;
  if (r >= 0x40000000u) return 0x7FFF;
  int k = shift29((int32_t)r);
  int16_t f = top16((int32_t)r, k);
  if (k & 1) f = (int16_t)(f >> 1);
  int32_t t = f >> 9;
  if (t < 16 || t > 63) return 0x7FFF;  // not reached for r below 2^30
  int32_t g = root(t), v = root(t + 1);
  int32_t w = g + ((v - g) * (f & 0x1FF) >> 9);
  return (int16_t)(w >> (k >> 1));
}

int16_t range(const int16_t *i) {
  int64_t r = (int64_t)i[0] * i[0] + (int64_t)i[1] * i[1] + (int64_t)i[2] * i[2] - (int64_t)i[3] * i[3];
  return (int16_t)(r >> 15);
}

void compute(Dsp1 *dsp, Dsp1Hle &h) {
  const int16_t *i = h.in;
  int16_t *o = h.out;
  const CommandInfo &c = command_info(h.command);
  switch (c.op) {
    case kOpMultiply: o[0] = mul15(i[0], i[1]); break;
    case kOpMultiplyOdd: o[0] = (int16_t)(mul15(i[0], i[1]) | 1); break;
    case kOpInverse: dsp1_hle_inverse(i[0], i[1], &o[0], &o[1]); break;
    case kOpTriangle: o[0] = mul15(dsp1_hle_sin(i[0]), i[1]); o[1] = mul15(dsp1_hle_cos(i[0]), i[1]); break;
    case kOpGyrate: cmd_gyrate(h); break;
    case kOpRadius: {
      uint32_t r = sum_squares(i);
      o[0] = (int16_t)(uint16_t)(r << 1);
      o[1] = (int16_t)(uint16_t)(r >> 15);
      break;
    }
    case kOpRange: o[0] = range(i); break;
    case kOpRange2: o[0] = (int16_t)(range(i) + 1); break;
    case kOpDistance: o[0] = distance(sum_squares(i)); break;
    case kOpRotate: {
      int16_t s = dsp1_hle_sin(i[0]), co = dsp1_hle_cos(i[0]);
      o[0] = add16(mul15(i[1], co), mul15(i[2], s));
      o[1] = add16(mul15(i[2], co), -mul15(i[1], s));
      break;
    }
    case kOpPolar: cmd_polar(h); break;
    case kOpParameter: cmd_projection_parameters(dsp, h); break;
    case kOpRaster: cmd_raster(h); break;
    case kOpProject: cmd_project_object(h); break;
    case kOpTarget: cmd_target(dsp, h); break;
    case kOpAttitude: cmd_attitude(dsp, h, c.matrix); break;
    case kOpObjective: cmd_objective(dsp, h, c.matrix); break;
    case kOpSubjective: cmd_subjective(dsp, h, c.matrix); break;
    case kOpScalar: cmd_scalar(dsp, h, c.matrix); break;
    case kOpMemoryTest: o[0] = 0x0000; break;  // passed
    case kOpMemorySize: o[0] = 0x0100; break;  // words of data RAM
    case kOpDump: o[0] = (int16_t)dsp->data_rom[(uint16_t)i[1] % kDumpWords]; break;  // i[1]: the word it is at
    default: break;
  }
}

uint32_t latency_02(const int16_t *in) {
  const uint16_t i0 = (uint16_t)in[0], i5 = (uint16_t)in[5];
  if (i0 == 0x880) return 529;
  if (i0 == 0x800) return 483;
  if (i0 != 0xEE0) return 503;
  if (i5 == 0x8000) return 505;
  if (i5 == 0xC0) return 517;
  return 521;
}

uint32_t latency_06(const int16_t *p02, const int16_t *in) {
  const uint16_t p0 = (uint16_t)p02[0], p5 = (uint16_t)p02[5], i0 = (uint16_t)in[0], i1 = (uint16_t)in[1];
  if (p0 == 0x800) return i1 < 0xB10 ? 336 : 334;
  if (p0 != 0xEE0) return 338;
  if (i0 <= 0x430) return p5 == 0xC0 ? 327 : p5 == 0x8000 ? 339 : 334;
  if (i0 == 0xE60) {
    if (p5 == 0xC0) return (i1 & 0x80) ? 351 : 353;
    return p5 == 0x8000 ? 353 : 356;
  }
  if (i0 == 0xEE0) {
    if (p5 == 0xC0) return (i1 == 0xBD0 || i1 == 0xB10) ? 346 : i1 == 0xA50 ? 342 : 344;
    return p5 == 0x8000 ? 321 : i1 == 0xBD0 ? 298 : 338;
  }
  return 338;
}

// The countdown the engine sets after a raster line the host only read.
constexpr uint32_t kRepeatLatency = 121;
static_assert(kRepeatLatency <= kDsp1HleMaxBusy && 529 <= kDsp1HleMaxBusy, "the longest countdown is that of $02");

void log_access(Dsp1 *d, uint8_t value, bool write, uint64_t master) {
  Dsp1Access &e = d->history[d->history_count % 32];
  d->history_count++;
  e.master = master;
  e.value = value;
  e.write = write ? 1 : 0;
  e.status = (uint8_t)(d->status[kDsp1RQM] << 7 | d->status[kDsp1DRS] << 4 | d->status[kDsp1DRC] << 2);
  e.phase = d->hle.phase;
  e.command = d->hle.command;
  e.in_byte = d->hle.in_byte;
  e.out_byte = d->hle.out_byte;
  e.spare = 0;
}

void go_idle(Dsp1 *d) {
  Dsp1Hle &h = d->hle;
  h.phase = 0;
  h.command = 0;
  h.in_count = h.out_count = 0;
  h.in_byte = h.out_byte = 0;
  h.out_written = 0;
  d->status[kDsp1DRC] = 1;
  d->status[kDsp1DRS] = 0;
  d->status[kDsp1RQM] = 1;
}

void execute(Dsp1 *d) {
  Dsp1Hle &h = d->hle;
  const CommandInfo &c = command_info(h.command);
  if (c.op == kOpParameter) std::memcpy(h.p02, h.in, sizeof h.p02);
  compute(d, h);
  h.out_count = round_outputs(c);
  h.out_byte = 0;
  d->status[kDsp1DRS] = 0;
  d->status[kDsp1RQM] = 1;
  if (h.out_count) {
    h.phase = 2;
    d->status[kDsp1DRC] = 0;
  } else {
    h.phase = 0;
    h.command = 0;
    h.in_count = h.out_count = 0;
    d->status[kDsp1DRC] = 1;
  }
}

// True when the command goes on: a raster line the host only read gives the
// next line, and the dump its next word until all 1024 are out.
bool output_done(Dsp1 *d) {
  Dsp1Hle &h = d->hle;
  const CommandInfo &c = command_info(h.command);
  if (c.op == kOpRaster && !h.out_written) {
    h.in[0] = (int16_t)(h.in[0] + 1);
    execute(d);
    return true;
  }
  if (c.op == kOpDump && (uint16_t)h.in[1] + 1 < kDumpWords) {
    h.in[1] = (int16_t)(h.in[1] + 1);
    execute(d);
    return true;
  }
  go_idle(d);
  return false;
}

void set_busy(Dsp1 *d, uint32_t cycles) {
  d->hle.busy = cycles;
  d->status[kDsp1RQM] = 0;
}

void busy_tick(Dsp1 *d, uint64_t master) {
  Dsp1Hle &h = d->hle;
  if (h.has_last && h.last_master == master && h.busy > 0) {
    h.busy = h.busy > 6 ? h.busy - 6 : 0;
    if (h.busy == 0) d->status[kDsp1RQM] = 1;
  }
  h.last_master = master;
  h.has_last = 1;
}

uint32_t latency(const Dsp1Hle &h) {
  const CommandInfo &c = command_info(h.command);
  if (c.op == kOpParameter) return latency_02(h.in);
  if (c.op == kOpProject) return latency_06(h.p02, h.in);
  return c.latency;
}

// Moves the output byte index on as a read does; true after a high byte.
bool advance_output(Dsp1 *d) {
  Dsp1Hle &h = d->hle;
  bool high = h.out_byte & 1;
  h.out_byte++;
  d->status[kDsp1DRS] = high ? 0 : 1;
  return high;
}

}  // namespace

bool dsp1_hle_command_words(uint8_t command, int *inputs, int *outputs) {
  if (command >= 0x40 && command != 0x80) return false;
  const CommandInfo &c = command_info(command);
  if (inputs) *inputs = c.inputs;
  if (outputs) *outputs = c.outputs;
  return true;
}

const char *dsp1_hle_check(const Dsp1Hle *h) {
  if (h->phase > 3) return "phase beyond the four the engine has";
  if (h->busy > kDsp1HleMaxBusy) return "busy countdown longer than any command takes";
  if (h->out_written > 1 || h->has_last > 1 || h->math.ready > 1) return "flag byte other than 0 or 1";
  if (h->phase == 3) return nullptr;  // stopped by an older build: the load starts it idle
  if (h->phase == 0) {
    if (h->in_byte || h->out_byte || h->in_count || h->out_count) return "byte count while no command runs";
    return nullptr;
  }
  const CommandInfo &c = command_info(h->command);
  if (h->in_count != c.inputs || h->out_count != round_outputs(c)) return "word counts not those of its command";
  if (h->phase == 1 && h->in_byte >= 2 * h->in_count) return "input byte count past the command's inputs";
  if (h->phase == 2 && (h->out_byte >= 2 * h->out_count || h->in_byte != 2 * h->in_count))
    return "output byte count past the command's outputs";
  if (c.op == kOpDump && (uint16_t)h->in[1] >= kDumpWords) return "dump position past the data ROM";
  return nullptr;
}

void dsp1_hle_reset(Dsp1 *d) {
  std::memset(&d->hle, 0, sizeof d->hle);
  d->status[kDsp1DRC] = 1;
  d->status[kDsp1DRS] = 0;
  d->status[kDsp1RQM] = 1;
}

void dsp1_hle_write(Dsp1 *d, uint8_t value, uint64_t master) {
  busy_tick(d, master);
  log_access(d, value, true, master);
  Dsp1Hle &h = d->hle;
  switch (h.phase) {
    case 1: {
      const int word = (h.in_byte >> 1) % 7;
      const bool high = h.in_byte & 1;
      uint16_t w = (uint16_t)h.in[word];
      w = high ? (uint16_t)((w & 0x00FF) | value << 8) : (uint16_t)((w & 0xFF00) | value);
      h.in[word] = (int16_t)w;
      h.in_byte++;
      d->status[kDsp1DRS] = h.in_byte & 1;
      if (h.in_byte >= 2 * h.in_count) {
        execute(d);
        set_busy(d, latency(h));
      } else if (high) {
        set_busy(d, 2);
      }
      return;
    }
    case 2: {
      h.out_written = 1;
      if (!advance_output(d)) return;
      if (h.out_byte >= 2 * h.out_count) {
        output_done(d);
        set_busy(d, 3);
      } else {
        set_busy(d, 2);
      }
      return;
    }
    default: {  // idle: the byte is a command
      const CommandInfo &c = command_info(value);
      h.command = value;
      h.in_count = c.inputs;
      h.out_count = round_outputs(c);
      h.in_byte = h.out_byte = 0;
      h.out_written = 0;
      std::memset(h.in, 0, sizeof h.in);
      if (h.in_count) {
        h.phase = 1;
        d->status[kDsp1DRC] = 0;
        d->status[kDsp1DRS] = 0;
      } else {
        execute(d);
      }
      set_busy(d, 2);
      return;
    }
  }
}

uint8_t dsp1_hle_read(Dsp1 *d, uint64_t master) {
  busy_tick(d, master);
  Dsp1Hle &h = d->hle;
  uint8_t v = 0;
  if (h.phase == 2 && d->status[kDsp1RQM]) {
    const int word = (h.out_byte >> 1) & 3;
    const uint16_t w = (uint16_t)h.out[word];
    v = (h.out_byte & 1) ? (uint8_t)(w >> 8) : (uint8_t)w;
    if (advance_output(d)) {
      if (h.out_byte >= 2 * h.out_count) {
        const bool raster = command_info(h.command).op == kOpRaster;
        set_busy(d, output_done(d) ? (raster ? kRepeatLatency : 2) : 3);
      } else {
        set_busy(d, 2);
      }
    }
  }
  log_access(d, v, false, master);
  return v;
}

void dsp1_hle_run(Dsp1 *d, int64_t cycles) {
  Dsp1Hle &h = d->hle;
  if (h.busy == 0 || cycles <= 0) return;
  h.busy = (int64_t)h.busy > cycles ? h.busy - (uint32_t)cycles : 0;
  if (h.busy == 0) d->status[kDsp1RQM] = 1;
}
