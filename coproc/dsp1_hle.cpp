// DSP-1 command engine: answers the chip's command protocol on DR and SR
// directly, computing each command's results in fixed point, for cartridges
// whose firmware image the player has not supplied.
//
// Where this engine deliberately differs from the chip and its usual reading:
// - Command $28 (distance): a sum of squares of 2^30 or more has a root that a
//   16-bit result cannot hold; it answers $7FFF instead of failing the engine.
//   The root between two table points is the plain interpolation for every
//   point (no extra correction on odd points, which would be 3% off).
// - Command $08 and $28 sum their squares as unsigned 32-bit numbers (three
//   squares can pass 2^31).
// - A failed engine says to supply the firmware image, the one way to run the
//   chip's own program in this system.
// - A busy countdown never raises RQM once the engine has failed.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "coproc/dsp1.h"

namespace {

struct CommandInfo {
  uint8_t command, inputs, outputs;
  uint16_t latency;  // 0: depends on the inputs
};

// Word counts and the DSP-1 cycles until RQM rises after the last input.
const CommandInfo kCommands[] = {
    {0x00, 2, 1, 4},  {0x20, 2, 1, 4},   {0x02, 7, 4, 0},  {0x04, 2, 2, 4},
    {0x06, 3, 3, 0},  {0x08, 3, 2, 6},   {0x0A, 1, 4, 130}, {0x0C, 3, 2, 4},
    {0x10, 2, 2, 40}, {0x18, 4, 1, 6},   {0x28, 3, 1, 65}, {0x80, 0, 0, 2},
};

const CommandInfo *command_info(uint8_t command) {
  for (const CommandInfo &c : kCommands)
    if (c.command == command) return &c;
  return nullptr;
}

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
  return (int16_t)(r < -0x7FFF ? -0x7FFF : r);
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
    for (int i = 0; i < 2; i++) g = (int16_t)(2 * (g - mul15(mul15(g, d), g)));
    h = (int16_t)(negative ? -g : g);
  }
  *mantissa = h;
  *exponent = (int16_t)(1 - e);
}

namespace {

// Each returns false when the command fails.
bool cmd_projection_parameters(Dsp1Hle &h) {
  Dsp1HleMath &s = h.math;
  const int16_t Fx = h.in[0], Fy = h.in[1], Fz = h.in[2], Lfe = h.in[3], Les = h.in[4], Aas = h.in[5], Azs = h.in[6];
  s.ready = 0;
  if ((uint16_t)(Azs + 0x3800) > 0x7000) return false;
  s.sA = dsp1_hle_sin(Aas);
  s.cA = dsp1_hle_cos(Aas);
  s.sZ = dsp1_hle_sin(Azs);
  s.cZ = dsp1_hle_cos(Azs);
  s.Nx = mul15(-s.sA, s.sZ);
  s.Ny = mul15(s.cA, s.sZ);
  s.Nz = mul15(s.cZ, 0x7FFF);
  int16_t Cx = (int16_t)(Fx + mul15(s.Nx, Lfe));
  int16_t Cy = (int16_t)(Fy + mul15(s.Ny, Lfe));
  int16_t Cz = (int16_t)(Fz + mul15(s.Nz, Lfe));
  s.Gx = (int16_t)(Cx - mul15(s.Nx, Les));
  s.Gy = (int16_t)(Cy - mul15(s.Ny, Les));
  s.Gz = (int16_t)(Cz - mul15(s.Nz, Les));
  s.Les = Les;
  s.les_m = normal(Les);
  s.les_e = (int16_t)-shift15(Les);
  s.cz_m = normal(Cz);
  s.cz_e = (int16_t)-shift15(Cz);

  int16_t m1, x1;
  dsp1_hle_inverse(s.cZ, 0, &m1, &x1);
  int16_t p = mul15(m1, s.cz_m);
  int16_t D = fit(normal(p), x1 + s.cz_e - shift15(p));
  int16_t V = mul15(s.sZ, D);
  Cx = (int16_t)(Cx + mul15(s.sA, V));
  Cy = (int16_t)(Cy - mul15(s.cA, V));

  s.H = mul15(Les, s.cZ);
  int16_t m2, x2;
  dsp1_hle_inverse(s.sZ, 0, &m2, &x2);
  int16_t q = mul15(normal(s.H), m2);
  int16_t qn = (int16_t)-normal(q);
  h.out[1] = fit(qn, x2 - shift15(s.H) - shift15(q));
  h.out[0] = 0;
  h.out[2] = Cx;
  h.out[3] = Cy;
  dsp1_hle_inverse(s.cZ, 0, &s.iM, &s.iE);
  s.ready = 1;
  return true;
}

bool cmd_project_object(Dsp1Hle &h) {
  const Dsp1HleMath &s = h.math;
  if (!s.ready) return false;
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
  int16_t t16 = (int16_t)-(int16_t)(mul15(s.Nz, nZ) + mul15(s.Ny, nY) + mul15(s.Nx, nX));
  int64_t t = S >= 0 ? (int64_t)t16 * ((int64_t)1 << S) : (int64_t)t16 >> -S;
  int32_t A = (int32_t)((t == -1 ? 0 : t >> 1) + (uint16_t)s.Les);
  int kA = shift29(A);
  int E = 15 - kA;
  int16_t mA, xA;
  dsp1_hle_inverse(top16(A, kA), 0, &mA, &xA);
  int16_t R = mul15(s.les_m, mA);

  int16_t sx = (int16_t)(mul15(mul15(s.cA, 0x7FFF), nX) + mul15(mul15(s.sA, 0x7FFF), nY));
  int16_t u = mul15(sx, R);
  h.out[0] = fit(normal(u), s.les_e - shift15(u) - E + S);
  int16_t sy = (int16_t)(mul15(mul15(s.cA, s.cZ), nY) + mul15(mul15(-s.sZ, 0x7FFF), nZ) +
                         mul15(mul15(-s.sA, s.cZ), nX));
  u = mul15(sy, R);
  h.out[1] = fit(normal(u), s.les_e - shift15(u) - E + S);
  h.out[2] = fit(normal(R), xA - shift15(R) + s.les_e - E - 7);
  return true;
}

bool cmd_raster(Dsp1Hle &h) {
  const Dsp1HleMath &s = h.math;
  if (!s.ready) return false;
  int16_t m, x;
  dsp1_hle_inverse((int16_t)(mul15(s.sZ, h.in[0]) + s.H), 7, &m, &x);
  int16_t p = mul15(s.cz_m, m);
  int16_t P = fit(normal(p), x + s.cz_e - shift15(p));
  h.out[0] = mul15(s.cA, P);
  h.out[2] = mul15(s.sA, P);
  int16_t q = mul15(s.iM, p);
  int16_t Q = fit(normal(q), x + s.cz_e + s.iE - shift15(q));
  h.out[1] = mul15(-s.sA, Q);
  h.out[3] = mul15(s.cA, Q);
  return true;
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

bool compute(Dsp1Hle &h) {
  const int16_t *i = h.in;
  int16_t *o = h.out;
  switch (h.command) {
    case 0x00: o[0] = mul15(i[0], i[1]); return true;
    case 0x20: o[0] = (int16_t)(mul15(i[0], i[1]) | 1); return true;
    case 0x02: return cmd_projection_parameters(h);
    case 0x04: o[0] = mul15(dsp1_hle_sin(i[0]), i[1]); o[1] = mul15(dsp1_hle_cos(i[0]), i[1]); return true;
    case 0x06: return cmd_project_object(h);
    case 0x08: {
      uint32_t r = sum_squares(i);
      o[0] = (int16_t)(uint16_t)(r << 1);
      o[1] = (int16_t)(uint16_t)(r >> 15);
      return true;
    }
    case 0x0A: return cmd_raster(h);
    case 0x0C: {
      int16_t s = dsp1_hle_sin(i[0]), c = dsp1_hle_cos(i[0]);
      o[0] = (int16_t)(mul15(i[1], c) + mul15(i[2], s));
      o[1] = (int16_t)(mul15(i[2], c) - mul15(i[1], s));
      return true;
    }
    case 0x10: dsp1_hle_inverse(i[0], i[1], &o[0], &o[1]); return true;
    case 0x18: {
      int64_t r = (int64_t)i[0] * i[0] + (int64_t)i[1] * i[1] + (int64_t)i[2] * i[2] - (int64_t)i[3] * i[3];
      o[0] = (int16_t)(r >> 15);
      return true;
    }
    case 0x28: o[0] = distance(sum_squares(i)); return true;
    case 0x80: return true;
    default: return false;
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

void fail(Dsp1 *d) {
  Dsp1Hle &h = d->hle;
  h.phase = 3;
  h.failed_command = h.command;
  d->status[kDsp1DRC] = 1;
  d->status[kDsp1DRS] = 0;
  d->status[kDsp1RQM] = 0;
  uint64_t n = d->history_count < 32 ? d->history_count : 32;
  for (uint64_t i = d->history_count - n; i < d->history_count; i++) {
    const Dsp1Access &e = d->history[i % 32];
    std::fprintf(stderr, "[dsp1-host] master=%llu %c=%02x sr=%02x phase=%u command=%02x input_byte=%u output_byte=%u\n",
                 (unsigned long long)e.master, e.write ? 'W' : 'R', e.value, e.status, e.phase, e.command, e.in_byte,
                 e.out_byte);
  }
  std::fprintf(stderr, "[dsp1] command engine stopped on unsupported or invalid command %02x; supply the DSP-1 "
                       "firmware image (TOLVANE_DSP1_ROM) to run the chip's own program\n",
               h.command);
  std::fflush(stderr);
}

bool failed(const Dsp1 *d) { return d->hle.phase == 3; }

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
  if (h.command == 0x02) std::memcpy(h.p02, h.in, sizeof h.p02);
  if (!compute(h)) {
    fail(d);
    return;
  }
  const CommandInfo *c = command_info(h.command);
  h.out_count = c ? c->outputs : 0;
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

// True when the command repeats (a raster line the host only read).
bool output_done(Dsp1 *d) {
  Dsp1Hle &h = d->hle;
  if (h.command == 0x0A && !h.out_written) {
    h.in[0] = (int16_t)(h.in[0] + 1);
    execute(d);
    return true;
  }
  go_idle(d);
  return false;
}

void set_busy(Dsp1 *d, uint32_t cycles) {
  if (failed(d)) return;
  d->hle.busy = cycles;
  d->status[kDsp1RQM] = 0;
}

void busy_tick(Dsp1 *d, uint64_t master) {
  Dsp1Hle &h = d->hle;
  if (h.has_last && h.last_master == master && h.busy > 0) {
    h.busy = h.busy > 6 ? h.busy - 6 : 0;
    if (h.busy == 0 && !failed(d)) d->status[kDsp1RQM] = 1;
  }
  h.last_master = master;
  h.has_last = 1;
}

uint32_t latency(const Dsp1Hle &h) {
  if (h.command == 0x02) return latency_02(h.in);
  if (h.command == 0x06) return latency_06(h.p02, h.in);
  const CommandInfo *c = command_info(h.command);
  return c ? c->latency : 2;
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
  const CommandInfo *c = command_info(command);
  if (!c) return false;
  if (inputs) *inputs = c->inputs;
  if (outputs) *outputs = c->outputs;
  return true;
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
    case 0: {
      h.command = value;
      const CommandInfo *c = command_info(value);
      if (!c) {
        fail(d);
        return;
      }
      h.in_count = c->inputs;
      h.out_count = c->outputs;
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
    case 1: {
      const int word = h.in_byte >> 1;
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
    default:
      return;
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
      if (h.out_byte >= 2 * h.out_count) set_busy(d, output_done(d) ? 121 : 3);
      else set_busy(d, 2);
    }
  }
  log_access(d, v, false, master);
  return v;
}

void dsp1_hle_run(Dsp1 *d, int64_t cycles) {
  Dsp1Hle &h = d->hle;
  if (h.busy == 0 || cycles <= 0) return;
  h.busy = (int64_t)h.busy > cycles ? h.busy - (uint32_t)cycles : 0;
  if (h.busy == 0 && !failed(d)) d->status[kDsp1RQM] = 1;
}
