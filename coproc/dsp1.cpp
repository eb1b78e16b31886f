// DSP-1: record, firmware, the main CPU's side of DR and SR, catch-up to the
// master clock, reset and the save-state block.
//
// Where this model deliberately differs from the chip and its usual reading:
// - Without a firmware image the chip is not left idle: the built-in command
//   engine (dsp1_hle.cpp) answers the chip's commands instead.
// - The chip's clock is anchored, not zeroed: after creation, a reset or a
//   state load the first catch-up takes its master time as the chip's "now",
//   so a reset late in a session does not owe the chip every cycle since power
//   on, and a loaded state does not run (or stall for) the distance between
//   the clock it was saved at and the live one. The cartridge makes that first
//   catch-up at the moment of the reset or load.
// - Pointers loaded from a state are masked to their widths (PC 11 bits, RP 10,
//   DP 8, SP 4). A command-engine state the engine cannot be in refuses the
//   image (dsp1_hle_check); a stream that cannot look ahead starts the engine
//   idle instead.
// - The serial port is not connected: SI keeps its reset or loaded value and
//   SIACK/SOACK stay 0.
#include "coproc/dsp1.h"

#include <sys/stat.h>

#include <cstdio>
#include <initializer_list>
#include <cstdlib>
#include <cstring>

#include "coproc/coproc_clock.h"
#include "core/file/file_io.h"

Dsp1 *dsp1_new() {
  Dsp1 *d = static_cast<Dsp1 *>(std::calloc(1, sizeof(Dsp1)));
  return d;
}

void dsp1_reset(Dsp1 *d) {
  if (!d) return;
  std::memset(d->stack, 0, sizeof d->stack);
  d->pc = d->rp = d->dp = d->sp = d->si = d->so = 0;
  d->k = d->l = d->m = d->n = 0;
  d->a = d->b = d->tr = d->trb = d->dr = 0;
  std::memset(d->status, 0, sizeof d->status);
  d->status_spare = 0;
  d->fa = Dsp1Flags{};
  d->fb = Dsp1Flags{};
  d->last_master = 0;
  d->remainder = 0;
  d->pending = 0;
  d->clock_anchored = 0;
  if (d->hle_mode) dsp1_hle_reset(d);
}

// ---- firmware

int dsp1_convert_firmware(Dsp1 *d, const uint8_t *b) {
  bool big;
  if (b[0] == 0x00 && b[1] == 0xC0 && b[2] == 0x97) big = false;
  else if (b[0] == 0x97 && b[1] == 0xC0 && b[2] == 0x00) big = true;
  else big = !(b[2] >= 0xC0 || b[0] < 0xC0);
  for (int i = 0; i < 2048; i++) {
    const uint8_t *p = b + 3 * i;
    d->program[i] = big ? (uint32_t)p[0] << 16 | (uint32_t)p[1] << 8 | p[2]
                        : (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16;
  }
  for (int j = 0; j < 1024; j++) {
    const uint8_t *p = b + 6144 + 2 * j;
    d->data_rom[j] = big ? (uint16_t)(p[0] << 8 | p[1]) : (uint16_t)(p[0] | p[1] << 8);
  }
  d->firmware_loaded = 1;
  dsp1_reset(d);
  return big ? 1 : 0;
}

// 1 when the file held a firmware image and it was converted.
static int dsp1_read_firmware_file(Dsp1 *d, const char *path) {
  // Regular files only: a FIFO there would hold the start for good.
  const char *found = nullptr;
  FILE *f = file_fopen_regular(path, &found);
  if (!f) {
    if (found) std::printf("[dsp1] %s is %s, not a file - ignoring\n", path, found);
    return 0;
  }
  // A file of another size is said with its own size (a 64 MiB file is not
  // read to say so); one that reads short or grows is said with what was read.
  static uint8_t image[kDsp1FirmwareSize];
  struct stat st;
  unsigned long long length = ::fstat(fileno(f), &st) == 0 ? (unsigned long long)st.st_size : 0;
  if (length == sizeof image) {
    size_t got = std::fread(image, 1, sizeof image, f);
    uint8_t extra;
    length = got == sizeof image && std::fread(&extra, 1, 1, f) == 1 ? sizeof image + 1 : got;
  }
  std::fclose(f);
  if (length != sizeof image) {
    std::printf("[dsp1] %s is %llu bytes, expected 8192 - ignoring\n", path, length);
    return 0;
  }
  int big = dsp1_convert_firmware(d, image);
  std::printf("[dsp1] loaded %s (%s firmware byte order)\n", path, big ? "reversed" : "ares");
  return 1;
}

int dsp1_load_firmware(Dsp1 *d, const char *rom_path) {
  if (!d) return 0;
  d->firmware_loaded = 0;
  d->hle_mode = 0;
  static const char *const kNames[] = {"dsp1b.rom",          "dsp1.rom",          "dsp1.bin",
                                       "firmware/dsp1b.rom", "firmware/dsp1.rom", "firmware/dsp1.bin"};
  bool loaded = false;
  const char *env = std::getenv("TOLVANE_DSP1_ROM");
  if (env && env[0]) loaded = dsp1_read_firmware_file(d, env);
  for (size_t i = 0; !loaded && i < sizeof kNames / sizeof kNames[0]; i++) loaded = dsp1_read_firmware_file(d, kNames[i]);
  if (!loaded && rom_path && rom_path[0] && std::strlen(rom_path) < 1004) {
    char dir[1024];
    std::snprintf(dir, sizeof dir, "%s", rom_path);
    char *cut = nullptr;
    for (char *p = dir; *p; p++)
      if (*p == '/' || *p == '\\') cut = p;
    if (cut) cut[1] = 0;
    else dir[0] = 0;
    static const char *const kNear[] = {"dsp1b.rom", "dsp1.rom", "dsp1.bin"};
    for (size_t i = 0; !loaded && i < 3; i++) {
      char path[1040];
      std::snprintf(path, sizeof path, "%s%s", dir, kNear[i]);
      loaded = dsp1_read_firmware_file(d, path);
    }
  }
  if (loaded) {
    std::printf("[dsp1] implementation=LLE\n");
    return 1;
  }
  d->hle_mode = 1;
  dsp1_reset(d);
  std::printf("[dsp1] implementation=HLE (no 8192-byte DSP-1 firmware image found; set TOLVANE_DSP1_ROM or place "
              "dsp1b.rom/dsp1.rom nearby to run the chip's own program)\n");
  std::fflush(stdout);
  return 0;
}

// ---- timing trace

bool dsp1_timing_trace_enabled() {
  static int on = -1;
  if (on < 0) {
    const char *v = std::getenv("TOLVANE_DSP1_TIMING_TRACE");
    on = v && v[0] == '1';
  }
  return on == 1;
}

void dsp1_timing_trace_stage(Dsp1 *d) {
  d->trace_stage++;
  d->trace_stage_cycles = d->cycles;
}

// ---- host side

uint16_t dsp1_status_word(const Dsp1 *d) {
  const uint8_t *s = d->status;
  uint16_t w = 0;
  w |= (uint16_t)(s[kDsp1P0] & 1) << 0;
  w |= (uint16_t)(s[kDsp1P1] & 1) << 1;
  w |= (uint16_t)(s[kDsp1EI] & 1) << 7;
  w |= (uint16_t)(s[kDsp1SIC] & 1) << 8;
  w |= (uint16_t)(s[kDsp1SOC] & 1) << 9;
  w |= (uint16_t)(s[kDsp1DRC] & 1) << 10;
  w |= (uint16_t)(s[kDsp1DMA] & 1) << 11;
  if (!s[kDsp1DRC]) w |= (uint16_t)(s[kDsp1DRS] & 1) << 12;
  w |= (uint16_t)(s[kDsp1USF0] & 1) << 13;
  w |= (uint16_t)(s[kDsp1USF1] & 1) << 14;
  w |= (uint16_t)(s[kDsp1RQM] & 1) << 15;
  return w;
}

uint8_t dsp1_read(Dsp1 *d, int selector) {
  if (!d) return 0;
  if (selector & 1) return (uint8_t)(dsp1_status_word(d) >> 8);
  if (d->hle_mode) return dsp1_hle_read(d, d->last_master);
  uint8_t *s = d->status;
  if (s[kDsp1DRC]) {
    s[kDsp1RQM] = 0;
    return (uint8_t)d->dr;
  }
  if (s[kDsp1DRS]) {
    s[kDsp1RQM] = 0;
    s[kDsp1DRS] = 0;
    dsp1_timing_trace_stage(d);
    return (uint8_t)(d->dr >> 8);
  }
  s[kDsp1DRS] = 1;
  return (uint8_t)d->dr;
}

void dsp1_write(Dsp1 *d, int selector, uint8_t value) {
  if (!d || (selector & 1)) return;
  if (d->hle_mode) {
    dsp1_hle_write(d, value, d->last_master);
    return;
  }
  uint8_t *s = d->status;
  if (s[kDsp1DRC]) {
    if (s[kDsp1RQM]) {
      d->trace_command = value;
      d->trace_stage = 0;
      d->trace_input_count = 0;
    }
    d->dr = (uint16_t)((d->dr & 0xFF00) | value);
    s[kDsp1RQM] = 0;
    dsp1_timing_trace_stage(d);
  } else if (!s[kDsp1DRS]) {
    d->dr = (uint16_t)((d->dr & 0xFF00) | value);
    s[kDsp1DRS] = 1;
  } else {
    d->dr = (uint16_t)((d->dr & 0x00FF) | value << 8);
    s[kDsp1RQM] = 0;
    s[kDsp1DRS] = 0;
    if (dsp1_timing_trace_enabled() && d->trace_input_count < 7) d->trace_inputs[d->trace_input_count++] = d->dr;
    dsp1_timing_trace_stage(d);
  }
}

// ---- catch-up

static void dsp1_trace_rqm(Dsp1 *d) {
  unsigned long long spent = (unsigned long long)(d->cycles - d->trace_stage_cycles);
  std::fprintf(stderr, "[dsp1-timing] command=%02x stage=%u dsp_cycles=%llu\n", d->trace_command, d->trace_stage, spent);
  int inputs, outputs;
  if (dsp1_hle_command_words(d->trace_command, &inputs, &outputs) && d->trace_stage == inputs + 1) {
    std::fprintf(stderr, "[dsp1-compute] command=%02x input=", d->trace_command);
    for (int i = 0; i < d->trace_input_count; i++) std::fprintf(stderr, "%s%04x", i ? "," : "", d->trace_inputs[i]);
    std::fprintf(stderr, " dsp_cycles=%llu\n", spent);
  }
}

void dsp1_run_to(Dsp1 *d, uint64_t master) {
  if (!d || d->guard) return;
  if (!d->clock_anchored) {
    d->clock_anchored = 1;
    d->last_master = master;
    return;
  }
  if (!coproc_clock_advance(&d->last_master, &d->remainder, &d->pending, master, kDsp1Rate)) return;
  if (d->pending < 1) return;
  if (d->hle_mode) {
    dsp1_hle_run(d, d->pending);
    d->pending = 0;
    return;
  }
  d->guard = 1;
  const bool trace = dsp1_timing_trace_enabled();
  int64_t allowed = d->pending + 4096;
  int64_t used = 0;
  for (; used < allowed; used++) {
    if (!d->firmware_loaded) {
      if (d->firmware_missing_count++ == 0)
        std::fprintf(stderr, "[dsp1] firmware missing; DSP-1 will not execute. Set TOLVANE_DSP1_ROM or place "
                             "dsp1b.rom/dsp1.rom nearby.\n");
      d->pending = 0;
      break;
    }
    uint8_t rqm_before = d->status[kDsp1RQM];
    dsp1_step(d);
    if (trace && !rqm_before && d->status[kDsp1RQM]) dsp1_trace_rqm(d);
    d->pending--;
    if (d->pending < 1) break;
  }
  if (used >= allowed) {
    static int tripped;
    if (!tripped++) std::fprintf(stderr, "[dsp1] sync guard tripped; DSP is not converging\n");
    d->pending = 0;
  }
  d->guard = 0;
}

// ---- save state

static void put16(uint8_t *p, uint16_t v) {
  p[0] = (uint8_t)v;
  p[1] = (uint8_t)(v >> 8);
}
static uint16_t get16(const uint8_t *p) { return (uint16_t)(p[0] | p[1] << 8); }

void dsp1_serialize(Dsp1 *d, StateStream *s) {
  if (!d) return;
  uint8_t b[kDsp1BlockSize];
  std::memset(b, 0, sizeof b);
  uint8_t *p = b;
  for (int i = 0; i < 256; i++, p += 2) put16(p, d->data_ram[i]);
  for (int i = 0; i < 16; i++, p += 2) put16(p, d->stack[i]);
  uint16_t *regs16[] = {&d->pc, &d->rp, &d->dp, &d->sp, &d->si, &d->so};
  for (uint16_t *r : regs16) put16(p, *r), p += 2;
  int16_t *mul[] = {&d->k, &d->l, &d->m, &d->n};
  for (int16_t *r : mul) put16(p, (uint16_t)*r), p += 2;
  uint16_t *acc[] = {&d->a, &d->b, &d->tr, &d->trb, &d->dr};
  for (uint16_t *r : acc) put16(p, *r), p += 2;
  std::memcpy(p, d->status, kDsp1StatusCount);
  p[kDsp1StatusCount] = d->status_spare;
  p += kDsp1StatusCount + 1;
  std::memcpy(p, &d->fa, 6);
  std::memcpy(p + 6, &d->fb, 6);
  p += 12;
  for (int i = 0; i < 8; i++) p[i] = (uint8_t)((uint64_t)d->pending >> (8 * i));
  p += 8;
  for (int i = 0; i < 4; i++) p[i] = (uint8_t)(d->remainder >> (8 * i));
  p += 4;
  static_assert(sizeof(Dsp1Hle) == 104, "engine block");
  std::memcpy(p, &d->hle, sizeof d->hle);
  p += sizeof d->hle;

  // A state is outside input: an engine state the engine cannot be in (a
  // byte count past its command's words, a countdown of minutes) refuses the
  // image before anything is taken from it.
  if (s->loading && s->peek) {
    Dsp1Hle stored;
    if (state_peek(s, kDsp1BlockSize - sizeof stored, &stored, sizeof stored)) {
      if (const char *fault = dsp1_hle_check(&stored)) {
        std::fprintf(stderr, "[dsp1] state refused: command engine %s\n", fault);
        state_refuse(s);
      }
    }
  }
  state_transfer(s, b, sizeof b);
  if (!s->loading || s->error) return;

  p = b;
  for (int i = 0; i < 256; i++, p += 2) d->data_ram[i] = get16(p);
  for (int i = 0; i < 16; i++, p += 2) d->stack[i] = get16(p);
  for (uint16_t *r : regs16) *r = get16(p), p += 2;
  for (int16_t *r : mul) *r = (int16_t)get16(p), p += 2;
  for (uint16_t *r : acc) *r = get16(p), p += 2;
  std::memcpy(d->status, p, kDsp1StatusCount);
  for (uint8_t &bit : d->status) bit &= 1;
  d->status_spare = p[kDsp1StatusCount];
  p += kDsp1StatusCount + 1;
  std::memcpy(&d->fa, p, 6);
  std::memcpy(&d->fb, p + 6, 6);
  // The ALU flags are single bits: a stored byte other than 0 counts as set.
  for (Dsp1Flags *f : {&d->fa, &d->fb})
    for (uint8_t *bit : {&f->ov0, &f->ov1, &f->z, &f->c, &f->s0, &f->s1}) *bit = *bit != 0;
  p += 12;
  uint64_t pending = 0;
  for (int i = 0; i < 8; i++) pending |= (uint64_t)p[i] << (8 * i);
  p += 8;
  uint32_t remainder = 0;
  for (int i = 0; i < 4; i++) remainder |= (uint32_t)p[i] << (8 * i);
  p += 4;
  std::memcpy(&d->hle, p, sizeof d->hle);

  d->pc &= 0x7FF;
  d->rp &= 0x3FF;
  d->dp &= 0xFF;
  d->sp &= 0xF;
  // A stored debt beyond a second's worth of cycles is not a state this
  // model saves; it is taken as none rather than run for minutes.
  d->pending = (int64_t)pending < 0 || (int64_t)pending > (int64_t)kDsp1Rate ? 0 : (int64_t)pending;
  d->remainder = remainder % kCoprocMasterRate;
  // A stream that cannot look ahead was not checked: a state the engine
  // cannot be in, or one it stopped in, starts it idle.
  Dsp1Hle &h = d->hle;
  if (dsp1_hle_check(&h) || h.phase == 3) {
    const Dsp1HleMath math = h.math;
    if (d->hle_mode) dsp1_hle_reset(d);
    else std::memset(&h, 0, sizeof h);
    h.math = math;
  }
  d->clock_anchored = 0;
}
