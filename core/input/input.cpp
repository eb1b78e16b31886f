/*
 * Models two controller ports as up to eight seats, each with a 12-bit button word. A latch copies
 * all the words at once; serial reads then hand out the copied bits one by one, and the auto-read
 * turns them into whole words for the registers. The multitap flags and I/O lines decide which
 * seat a port and data line reach. All this state sits in one static block, but with no multitap
 * the pads held in Snes are the source for seats 0 and 1.
 */
#include "core/input/input.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/snes/snes.h"

// The port state; the block saves these fields in this order.
struct InputPorts {
  uint16_t seat_pads[8];
  uint8_t seat_connected[8];
  uint8_t multitap[2];
  uint8_t io_line[2];
  // Taken by latch, so a pad that changes during a serial read does not mix old and new buttons.
  uint16_t seat_latched[8];
  uint8_t serial_count[4];  // index port * 2 + data line
  uint16_t auto_words[4];
  uint8_t auto_valid;
  uint8_t spare;
};

static InputPorts g_ports;

static bool any_multitap() { return g_ports.multitap[0] || g_ports.multitap[1]; }

int input_seat_count() {
  if (g_ports.multitap[0] && g_ports.multitap[1]) return 8;
  // Four seats on the tap and one on the other port.
  if (any_multitap()) return 5;
  return 2;
}

int snes_multitap_seats() { return input_seat_count(); }

static void connect_seats() {
  int n = input_seat_count();
  for (int i = 0; i < n; i++) g_ports.seat_connected[i] = 1;
}

void input_reset() {
  // The multitap flags are a setting that outlives a reset. They must be back in place before
  // connect_seats, which derives the seat count from them.
  uint8_t tap0 = g_ports.multitap[0], tap1 = g_ports.multitap[1];
  std::memset(&g_ports, 0, sizeof g_ports);
  g_ports.multitap[0] = tap0;
  g_ports.multitap[1] = tap1;
  connect_seats();
}

void input_set_multitap(int port, bool on) {
  if (port < 0 || port > 1 || g_ports.multitap[port] == (uint8_t)on) return;
  g_ports.multitap[port] = on;
  connect_seats();
}

bool input_is_multitap(int port) { return port >= 0 && port <= 1 && g_ports.multitap[port]; }

// With no multitap, what is set here for seats 0 and 1 is replaced from pad1 and pad2 at the next
// latch.
void input_set_pad(int seat, uint16_t word) {
  if (seat >= 0 && seat < 8) g_ports.seat_pads[seat] = word & 0xFFF;
}

void snes_set_pad(int port, uint16_t word) {
  if (port < 0 || port > 1) return;
  word &= 0xFFF;
  // Opposite directions held together cancel out: 0x031 becomes 0x001.
  if ((word & 0x30) == 0x30) word &= (uint16_t)~0x30;  // Up with Down
  if ((word & 0xC0) == 0xC0) word &= (uint16_t)~0xC0;  // Left with Right
  input_set_pad(port, word);
  if (g_snes) (port == 0 ? g_snes->pad1 : g_snes->pad2) = word;
}

// Seat behind (port, data line), or -1.
static int seat_of(int port, int line) {
  if (g_ports.multitap[port]) {
    // Port 1 starts after the seats of port 0. With taps on both, port 1 reaches seats 4 and 5
    // while its I/O line is high and 6 and 7 while it is low; with a tap on port 1 alone these are
    // 1 and 2, then 3 and 4.
    int base = port == 0 ? 0 : (g_ports.multitap[0] ? 4 : 1);
    return base + (g_ports.io_line[port] ? 0 : 2) + line;
  }
  if (line == 1) return -1;
  if (port == 0) return 0;
  return g_ports.multitap[0] ? 4 : 1;
}

// The serial counter of the line pair in use on a port.
static int counter_index(int port) { return port * 2 + ((g_ports.multitap[port] && !g_ports.io_line[port]) ? 1 : 0); }

// Bit 0 leaves first on the serial line but is the top bit in the registers: 0x001 becomes 0x8000.
static uint16_t reverse16(uint16_t w) {
  uint16_t r = 0;
  for (int i = 0; i < 16; i++)
    if (w & (1u << i)) r |= (uint16_t)(0x8000u >> i);
  return r;
}

static void latch(Snes *snes) {
  if (!any_multitap()) {
    g_ports.seat_pads[0] = snes->pad1 & 0xFFF;
    g_ports.seat_pads[1] = snes->pad2 & 0xFFF;
  }
  std::memcpy(g_ports.seat_latched, g_ports.seat_pads, sizeof g_ports.seat_latched);
  std::memset(g_ports.serial_count, 0, sizeof g_ports.serial_count);
  snes->joy_shift1 = g_ports.seat_latched[0];
  snes->joy_shift2 = g_ports.seat_latched[1];
  snes->joy_count1 = snes->joy_count2 = 0;
}

void input_write_latch(Snes *snes, uint8_t value) {
  uint8_t bit = value & 1;
  // Writing 1 latches each time, and the change from 1 to 0 latches once more. A 0 written after a
  // 0 leaves the counters running.
  if (bit || bit != snes->joy_latch) latch(snes);
  snes->joy_latch = bit;
}

void input_write_io(uint8_t value) {
  g_ports.io_line[0] = (value >> 6) & 1;
  g_ports.io_line[1] = (value >> 7) & 1;
}

uint8_t input_read_rdio() { return (uint8_t)(0x40 * g_ports.io_line[0] + 0x80 * g_ports.io_line[1]); }

static uint16_t current_word(Snes *snes, int seat) {
  if (!any_multitap() && seat == 0) return snes->pad1;
  if (!any_multitap() && seat == 1) return snes->pad2;
  return g_ports.seat_pads[seat];
}

static uint8_t read_line(Snes *snes, int port, int line, uint8_t k) {
  int seat = seat_of(port, line);
  if (seat < 0) return 0;
  bool tap = g_ports.multitap[port];
  if (snes->joy_latch) {
    if (tap) return line == 1;
    return current_word(snes, seat) & 1;
  }
  if (k < 16) return (g_ports.seat_latched[seat] >> k) & 1;
  // The 17th bit from a tap tells whether the seat is connected; later bits read 1.
  if (k == 16 && tap) return g_ports.seat_connected[seat] ? 1 : 0;
  return 1;
}

uint8_t input_read_serial(Snes *snes, int port) {
  if (port < 0 || port > 1) return 1;
  // Each line pair of a tap has its own counter, so switching the I/O line midway resumes the
  // other pair where it stopped.
  uint8_t &count = g_ports.serial_count[counter_index(port)];
  uint8_t k = count;
  uint8_t v = (uint8_t)(read_line(snes, port, 0, k) | read_line(snes, port, 1, k) << 1);
  if (!snes->joy_latch) {
    // Stops at 255, since wrapping to 0 would send the buttons again.
    if (count < 255) count++;
    if (!g_ports.multitap[port]) {
      uint8_t &joy = port == 0 ? snes->joy_count1 : snes->joy_count2;
      if (joy < 16) joy++;
    }
  }
  return v;
}

void input_auto_read(Snes *snes) {
  latch(snes);
  for (int port = 0; port < 2; port++) {
    int s0 = seat_of(port, 0);
    g_ports.auto_words[port] = s0 < 0 ? 0 : reverse16(g_ports.seat_latched[s0]);
    int s1 = seat_of(port, 1);
    g_ports.auto_words[port + 2] = (g_ports.multitap[port] && s1 >= 0) ? reverse16(g_ports.seat_latched[s1]) : 0;
    // The auto-read counts as 16 serial reads, so the next manual read gets the 17th bit. Only the
    // pair now selected by the I/O line is advanced.
    g_ports.serial_count[counter_index(port)] = 16;
  }
  snes->joy_count1 = snes->joy_count2 = 16;
  g_ports.auto_valid = 1;
}

uint8_t input_read_auto_regs(Snes *snes, uint16_t reg) {
  if (reg < 0x4218 || reg > 0x421F) return 0;
  // For 0x421B, n is 1 and high is 1: the upper byte of the second word.
  int n = (reg - 0x4218) >> 1;
  int high = reg & 1;
  uint16_t w;
  // With no multitap the registers follow the pads live; with one they give the words of the last
  // auto-read, or 0 before the first.
  if (!any_multitap()) w = n == 0 ? reverse16(snes->pad1 & 0xFFF) : n == 1 ? reverse16(snes->pad2 & 0xFFF) : 0;
  else w = g_ports.auto_valid ? g_ports.auto_words[n] : 0;
  return high ? (uint8_t)(w >> 8) : (uint8_t)w;
}

static void put16(uint8_t *p, uint16_t v) {
  p[0] = (uint8_t)v;
  p[1] = (uint8_t)(v >> 8);
}

static uint16_t get16(const uint8_t *p) { return (uint16_t)(p[0] | p[1] << 8); }

void input_serialize(StateStream *s) {
  // The fields below take 58 bytes, so kInputBlockSize must be at least that. Their order and
  // widths are the saved format, and the load further down must match them step for step.
  uint8_t b[kInputBlockSize] = {};
  uint8_t *p = b;
  for (int i = 0; i < 8; i++, p += 2) put16(p, g_ports.seat_pads[i]);
  for (int i = 0; i < 8; i++) *p++ = g_ports.seat_connected[i];
  for (int i = 0; i < 2; i++) *p++ = g_ports.multitap[i];
  for (int i = 0; i < 2; i++) *p++ = g_ports.io_line[i];
  for (int i = 0; i < 8; i++, p += 2) put16(p, g_ports.seat_latched[i]);
  for (int i = 0; i < 4; i++) *p++ = g_ports.serial_count[i];
  for (int i = 0; i < 4; i++, p += 2) put16(p, g_ports.auto_words[i]);
  *p++ = g_ports.auto_valid;
  *p++ = 0;
  state_transfer(s, b, sizeof b);
  if (!s->loading) return;
  // Flags load as 0/1 and words as 12 bits, whatever the file holds.
  p = b;
  for (int i = 0; i < 8; i++, p += 2) g_ports.seat_pads[i] = get16(p) & 0xFFF;
  for (int i = 0; i < 8; i++) g_ports.seat_connected[i] = *p++ != 0;
  for (int i = 0; i < 2; i++) g_ports.multitap[i] = *p++ != 0;
  for (int i = 0; i < 2; i++) g_ports.io_line[i] = *p++ != 0;
  for (int i = 0; i < 8; i++, p += 2) g_ports.seat_latched[i] = get16(p);
  for (int i = 0; i < 4; i++) g_ports.serial_count[i] = *p++;
  for (int i = 0; i < 4; i++, p += 2) g_ports.auto_words[i] = get16(p);
  g_ports.auto_valid = *p != 0;
  g_ports.spare = 0;
}

// value must not be null. The match is exact and case-sensitive, "1" and "2" name a port rather
// than a count, and an unknown word changes nothing.
bool input_multitap_configure(const char *value) {
  int p1, p2;
  if (!std::strcmp(value, "off") || !std::strcmp(value, "none") || !std::strcmp(value, "0")) p1 = p2 = 0;
  else if (!std::strcmp(value, "port1") || !std::strcmp(value, "1")) p1 = 1, p2 = 0;
  else if (!std::strcmp(value, "port2") || !std::strcmp(value, "2")) p1 = 0, p2 = 1;
  else if (!std::strcmp(value, "both") || !std::strcmp(value, "8")) p1 = p2 = 1;
  else {
    std::fprintf(stderr, "SNES_MULTITAP=%s not understood (expected port1, port2, both, or off) \xE2\x80\x94 ignoring\n",
                 value);
    return false;
  }
  input_set_multitap(0, p1);
  input_set_multitap(1, p2);
  std::fprintf(stderr, "tolvane: multitap port1=%d port2=%d (%d seats)\n", p1, p2, input_seat_count());
  return true;
}

void input_multitap_from_env() {
  static bool done;
  if (done) return;
  // Set before the lookup, so the variable is read once per process even when it is unset or
  // rejected.
  done = true;
  const char *v = std::getenv("SNES_MULTITAP");
  if (v && v[0]) input_multitap_configure(v);
}
