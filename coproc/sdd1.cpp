// S-DD1: record, registers $4800-$4807, the memory controller with its LoROM
// folding, DMA-time and read-time decompression, reset, the save-state block
// and the diagnostics.
//
// Where this model deliberately differs from the chip and its usual reading:
// - A transfer is decoded whole into a buffer when its first byte is pulled.
// - Buffers are not saved: a load discards every buffer, so a loaded state
//   behaves the same whatever ran before it. A channel loaded mid-transfer
//   (armed and already decoded) yields zeros for the bytes it has left; one
//   armed but not yet decoded decodes afresh from its saved address.
// - A loaded byte count is held to 0-65536 and addresses to 24 bits.
#include "coproc/sdd1.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

bool sdd1_debug_enabled() {
  static int on = -1;
  if (on < 0) on = std::getenv("TOLVANE_SDD1_DEBUG") != nullptr;
  return on == 1;
}

static bool mmc_map_trace_enabled() {
  static int on = -1;
  if (on < 0) {
    const char *v = std::getenv("TOLVANE_MMC_MAP");
    on = v && v[0] && v[0] != '0';
  }
  return on == 1;
}

// One process-wide count per diagnostic line kind.
static bool debug_line(int *count, int limit) {
  if (!sdd1_debug_enabled() || *count >= limit) return false;
  (*count)++;
  return true;
}

Sdd1 *sdd1_new(uint8_t *rom, int32_t rom_size, uint8_t *, int32_t) {
  Sdd1 *s = static_cast<Sdd1 *>(std::calloc(1, sizeof(Sdd1)));
  if (!s) return nullptr;
  s->rom = rom;
  s->rom_size = rom && rom_size > 0 ? (uint32_t)rom_size : 0;
  return s;
}

static void drop_channel_buffer(Sdd1Channel *c) {
  std::free(c->buffer);
  c->buffer = nullptr;
  c->buffer_size = c->buffer_pos = 0;
}

static void drop_stream_buffer(Sdd1Stream *t) {
  std::free(t->buffer);
  t->buffer = nullptr;
  t->buffer_size = t->buffer_pos = 0;
}

static void drop_buffers(Sdd1 *s) {
  for (int i = 0; i < 8; i++) {
    drop_channel_buffer(&s->channel[i]);
    drop_stream_buffer(&s->stream[i]);
  }
}

void sdd1_free(Sdd1 *s) {
  if (!s) return;
  drop_buffers(s);
  std::free(s);
}

void sdd1_reset(Sdd1 *s) {
  if (!s) return;
  drop_buffers(s);
  s->r4800 = s->r4801 = 0;
  for (int b = 0; b < 4; b++) s->bank[b] = (uint8_t)b;
  std::memset(s->channel, 0, sizeof s->channel);
  std::memset(s->stream, 0, sizeof s->stream);
}

// ---- registers

uint8_t sdd1_read_reg(Sdd1 *s, uint16_t address) {
  if (!s) return 0;
  switch (address & 0xF) {
    case 0: return s->r4800;
    case 1: return s->r4801;
    case 4: case 5: case 6: case 7: return s->bank[(address & 0xF) - 4];
    default: return 0;
  }
}

void sdd1_write_reg(Sdd1 *s, uint16_t address, uint8_t value) {
  if (!s) return;
  unsigned r = address & 0xF;
  if (r <= 1) {
    static int lines;
    if (debug_line(&lines, 30)) std::fprintf(stderr, "[SDD1_WRITE] $480%d=$%02X (raw=$%04X)\n", (int)r, value, address);
  }
  switch (r) {
    case 0:
      s->r4800 = value;
      break;
    case 1:
      s->r4801 = value;
      for (int i = 0; i < 8; i++) {
        Sdd1Stream &t = s->stream[i];
        if ((s->r4801 & s->r4800) & (1 << i)) {
          t.active = 1;
        } else if (t.active) {
          t.active = 0;
          drop_stream_buffer(&t);
        }
      }
      break;
    case 4: case 5: case 6: case 7:
      s->bank[r - 4] = value & 0x8F;
      break;
    default:
      break;
  }
}

// ---- memory controller

uint32_t sdd1_mmc_offset(const Sdd1 *s, uint32_t address) {
  unsigned block = (address >> 20) & 3;
  return (uint32_t)(s->bank[block] & 0xF) << 20 | (address & 0xFFFFF);
}

uint8_t sdd1_read_rom(Sdd1 *s, uint32_t address) {
  if (!s) return 0;
  uint32_t offset = sdd1_mmc_offset(s, address);
  bool inside = offset < s->rom_size;
  uint8_t byte = inside ? s->rom[offset] : 0;
  static int lines;
  if (debug_line(&lines, 50))
    std::fprintf(stderr, "[SDD1_MMC_READ] addr24=%06X -> linear_off=%06X rom_size=%u byte=%02X (r4804=%02X r4805=%02X "
                         "r4806=%02X r4807=%02X)\n",
                 (unsigned)(address & 0xFFFFFF), (unsigned)offset, (unsigned)s->rom_size, inside ? byte : 0xFF,
                 s->bank[0], s->bank[1], s->bank[2], s->bank[3]);
  return byte;
}

int32_t sdd1_mmc_map(Sdd1 *s, uint32_t address) {
  if (!s || !s->rom_size) return -1;
  address &= 0xFFFFFF;
  if (address < 0xC00000) return -1;
  uint32_t offset = sdd1_mmc_offset(s, address);
  if (mmc_map_trace_enabled()) {
    uint32_t page = address & 0xFFF000;
    if (page == 0xC20000 || page == 0xC2D000 || page == 0xCA6000)
      std::fprintf(stderr, "[MMC_MAP] addr24=%06X off=%06X p4=%02X p5=%02X p6=%02X p7=%02X\n", (unsigned)address,
                   (unsigned)offset, s->bank[0], s->bank[1], s->bank[2], s->bank[3]);
  }
  return offset < s->rom_size ? (int32_t)offset : -1;
}

int32_t sdd1_map_lorom(Sdd1 *s, uint8_t bank, uint16_t address) {
  if (!s || !s->rom_size || !(address & 0x8000) || (bank & 0x40)) return -1;
  uint32_t c = bank & 0x7F;
  if (bank >= 0x20 && bank <= 0x3F && (s->bank[1] & 0x80)) c = bank & 0x1F;
  if (bank >= 0xA0 && bank <= 0xBF && (s->bank[3] & 0x80)) c = bank & 0x1F;
  uint32_t offset = c << 15 | (address & 0x7FFF);
  return offset < s->rom_size ? (int32_t)offset : -1;
}

// ---- decompression

static uint8_t *decode(Sdd1 *s, uint32_t start, uint32_t length, uint32_t *end_address) {
  uint8_t *buffer = static_cast<uint8_t *>(std::calloc(1, length));
  if (!buffer) return nullptr;
  Sdd1Decoder d;
  std::memset(&d, 0, sizeof d);
  d.input = sdd1_input_byte;
  d.sdd1 = s;
  d.output_length = length;
  sdd1_decoder_init(&d, start);
  sdd1_decompress(&d, buffer);
  if (end_address) *end_address = d.input_address;
  return buffer;
}

static void print_first16(const uint8_t *buffer, uint32_t size) {
  for (uint32_t i = 0; i < size && i < 16; i++) std::fprintf(stderr, "%02X ", buffer[i]);
  std::fprintf(stderr, "\n");
}

void sdd1_snoop_dma_reg(Sdd1 *s, uint16_t reg, uint8_t value) {
  if (!s || reg < 0x4300 || reg >= 0x4380) return;
  Sdd1Stream &t = s->stream[(reg >> 4) & 7];
  unsigned r = reg & 0xF;
  if (r >= 2 && r <= 6) {
    static int lines;
    if (debug_line(&lines, 30)) std::fprintf(stderr, "[SDD1_CH_WRITE] ch%d $%04X=$%02X\n", (reg >> 4) & 7, reg, value);
  }
  switch (r) {
    case 2: t.source = (t.source & 0xFFFF00) | value; break;
    case 3: t.source = (t.source & 0xFF00FF) | (uint32_t)value << 8; break;
    case 4: t.source = (t.source & 0x00FFFF) | (uint32_t)value << 16; break;
    case 5: t.length = (uint16_t)((t.length & 0xFF00) | value); break;
    case 6: t.length = (uint16_t)((t.length & 0x00FF) | value << 8); break;
    default: break;
  }
}

void sdd1_arm_channel(Sdd1 *s, int channel, uint32_t source, uint16_t size) {
  if (!s || channel < 0 || channel > 7) return;
  uint8_t bit = (uint8_t)(1 << channel);
  if (!(s->r4800 & s->r4801 & bit) || !s->rom_size) return;
  Sdd1Channel &c = s->channel[channel];
  drop_channel_buffer(&c);
  c.armed = 1;
  c.start = c.current = source & 0xFFFFFF;
  c.bytes_left = size ? size : kSdd1MaxTransfer;
  c.decoded = 0;
}

bool sdd1_channel_armed(Sdd1 *s, int channel) {
  if (!s || channel < 0 || channel > 7) return false;
  return s->channel[channel].armed && s->channel[channel].bytes_left > 0;
}

static void end_channel(Sdd1 *s, int channel) {
  Sdd1Channel &c = s->channel[channel];
  c.armed = 0;
  c.bytes_left = 0;
  s->r4801 &= (uint8_t)~(1 << channel);
  drop_channel_buffer(&c);
}

uint8_t sdd1_decompress_channel(Sdd1 *s, int channel, uint8_t, uint8_t) {
  if (!sdd1_channel_armed(s, channel)) return 0;
  Sdd1Channel &c = s->channel[channel];
  if (!c.decoded) {
    uint32_t n = c.bytes_left < kSdd1MaxTransfer ? c.bytes_left : kSdd1MaxTransfer;
    uint32_t end = c.current;
    c.buffer = decode(s, c.current, n, &end);
    if (!c.buffer) {
      end_channel(s, channel);
      return 0;
    }
    c.buffer_size = n;
    c.buffer_pos = 0;
    c.current = end;
    c.decoded = 1;
    static int lines;
    if (debug_line(&lines, 10)) {
      std::fprintf(stderr, "[SDD1_DECOMP] ch%d src=%06X size=%u decomp=%u first16: ", channel, (unsigned)c.start,
                   (unsigned)c.bytes_left, (unsigned)n);
      print_first16(c.buffer, n);
    }
  }
  uint8_t v = c.buffer && c.buffer_pos < c.buffer_size ? c.buffer[c.buffer_pos++] : 0;
  if (--c.bytes_left == 0) end_channel(s, channel);
  return v;
}

bool sdd1_cpu_read(Sdd1 *s, uint32_t address, uint8_t *out) {
  if (!s) return false;
  address &= 0xFFFFFF;
  uint8_t m = s->r4801 & s->r4800;
  static int check_lines;
  if (debug_line(&check_lines, 20))
    std::fprintf(stderr, "[SDD1_CPU_READ] addr=%06X en=$%02X r4800=$%02X r4801=$%02X\n", (unsigned)address, m, s->r4800,
                 s->r4801);
  for (int i = 0; i < 8; i++) {
    Sdd1Stream &t = s->stream[i];
    if (!(m & (1 << i)) || t.source != address) continue;
    if (!t.buffer) {
      uint32_t n = t.length ? t.length : kSdd1MaxTransfer;
      t.buffer = decode(s, address, n, nullptr);
      if (!t.buffer) continue;
      t.buffer_size = n;
      t.buffer_pos = 0;
      static int lines;
      if (debug_line(&lines, 10)) {
        std::fprintf(stderr, "[SDD1_CPU_DECOMP] ch%d addr=%06X size=%u first16: ", i, (unsigned)address, (unsigned)n);
        print_first16(t.buffer, n);
      }
    }
    *out = t.buffer[t.buffer_pos++];
    if (t.buffer_pos >= t.buffer_size) {
      drop_stream_buffer(&t);
      s->r4801 &= (uint8_t)~(1 << i);
      t.active = 0;
    }
    return true;
  }
  return false;
}

// ---- save state

void sdd1_serialize(Sdd1 *s, StateStream *st) {
  if (!s) return;
  uint8_t b[kSdd1BlockSize];
  std::memset(b, 0, sizeof b);
  auto put32 = [](uint8_t *p, uint32_t v) {
    for (int k = 0; k < 4; k++) p[k] = (uint8_t)(v >> (8 * k));
  };
  auto get32 = [](const uint8_t *p) {
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
  };
  b[0] = s->r4800;
  b[1] = s->r4801;
  for (int k = 0; k < 4; k++) b[2 + k] = s->bank[k];
  for (int i = 0; i < 8; i++) {
    uint8_t *p = b + 6 + 14 * i;
    const Sdd1Channel &c = s->channel[i];
    p[0] = c.armed;
    put32(p + 1, c.start);
    put32(p + 5, c.current);
    put32(p + 9, c.bytes_left);
    p[13] = c.decoded;
  }
  state_transfer(st, b, sizeof b);
  if (!st->loading) return;

  drop_buffers(s);
  s->r4800 = b[0];
  s->r4801 = b[1];
  for (int k = 0; k < 4; k++) s->bank[k] = b[2 + k] & 0x8F;
  for (int i = 0; i < 8; i++) {
    const uint8_t *p = b + 6 + 14 * i;
    Sdd1Channel &c = s->channel[i];
    c.armed = p[0] & 1;
    c.start = get32(p + 1) & 0xFFFFFF;
    c.current = get32(p + 5) & 0xFFFFFF;
    c.bytes_left = get32(p + 9);
    if (c.bytes_left > kSdd1MaxTransfer) c.bytes_left = 0;
    if (!c.bytes_left) c.armed = 0;
    c.decoded = p[13] & 1;
  }
  for (Sdd1Stream &t : s->stream) t.active = 0;
}
