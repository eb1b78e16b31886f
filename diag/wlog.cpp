// Write logs of native calls.
//
// Deliberate divergences:
// - The address log's direct-page values are read from work RAM only (0 for
//   a direct page that maps elsewhere): reading them through the bus would
//   run register side effects (VRAM read latches, NMI acknowledge) and change
//   the run being logged.
#include "diag/wlog.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core/file/file_io.h"
#include "core/snes/cpu_state.h"
#include "core/snes/machine.h"
#include "core/snes/machine_hooks.h"

// Keeps two independent text logs of guest memory writes, both switched on by environment
// variables. The call trace runs from wlog_call_begin through wlog_write to wlog_call_end and
// holds its header back until the first write, so a call that writes nothing leaves no lines. The
// address log needs wlog_addr_init first; wlog_addr_log then filters by offset and cap, and
// wlog_addr_wram_hook feeds it work-RAM offsets. After a logged line halt_check may end the
// process, calling this hook just before.
void (*wlog_halt_dump_hook)(int n, FILE *f);

namespace {

// Holds one call at a time: a begin during another call replaces its name and registers, and the
// next end closes the recording.
struct CallTrace {
  bool initialised;
  FILE *file;
  int max_calls;
  int calls;  // traced calls that wrote
  bool in_call, tracing, header_written;
  uint16_t a, x, y;
  int m, xf;
  uint8_t db, pb;
  char name[80];
};

struct AddrLog {
  bool on;
  uint16_t low, high;
  FILE *file;
  long cap;
  long lines;
  bool state;
  long halt_offset;  // work-RAM offset, -1 none
  unsigned halt_min;
};

CallTrace g_trace;
AddrLog g_addr = {false, 0, 0, nullptr, 2000000, 0, false, -1, 0};

const char *func_name() {
  const char *n = snes_hook_current_func();
  return n ? n : "?";
}

// The sum wraps at 16 bits within bank 0: D=$FFF0 with offset $36 reads $0026.
uint8_t dp_byte(uint16_t d, uint16_t off) {
  int32_t w = snes_wram_offset(0, (uint16_t)(d + off));
  return w >= 0 ? g_ram[w] : 0;
}

uint16_t dp_word(uint16_t d, uint16_t off) {
  return (uint16_t)(dp_byte(d, off) | dp_byte(d, (uint16_t)(off + 1)) << 8);
}

// Runs only for writes that were logged, so the watched byte has to lie inside the address window
// and the line cap must not be used up.
void halt_check(uint8_t bank, uint16_t offset, uint16_t value, int width) {
  const AddrLog &l = g_addr;
  if (l.halt_offset < 0) return;
  int32_t w = snes_wram_offset(bank, offset);
  bool hit = false;
  uint8_t byte = 0;
  if (w >= 0 && w == l.halt_offset) {
    hit = true;
    byte = (uint8_t)value;
  } else if (width == 2) {
    // A 16-bit write also touches the next byte. Writing $12F0 at $0010 while $0011 is watched
    // compares $12, the high byte, with the minimum.
    int32_t w2 = snes_wram_offset(bank, (uint16_t)(offset + 1));
    if (w2 >= 0 && w2 == l.halt_offset) {
      hit = true;
      byte = (uint8_t)(value >> 8);
    }
  }
  if (!hit || byte < l.halt_min) return;
  fprintf(stderr, "[wlog_addr] HALT: write of %02X to g_ram[%04lX] at frame=%d func=%s IPC=%06X -- exiting for post-mortem\n",
          byte, (unsigned long)l.halt_offset, (int)g_frame, func_name(), (unsigned)snes_hook_interp_pc());
  if (wlog_halt_dump_hook) wlog_halt_dump_hook(512, stderr);
  fflush(nullptr);
  exit(42);
}


}  // namespace

void wlog_init() {
  CallTrace &t = g_trace;
  if (t.initialised) return;
  // Set before the open, so a file that cannot be opened is reported once and not tried again.
  t.initialised = true;
  const char *path = getenv("TOLVANE_WLOG");
  if (path && path[0]) {
    char why[96];
    t.file = file_fopen_write_why(path, false, why, sizeof why);
    if (!t.file) fprintf(stderr, "[wlog] cannot open '%s' for writing: %s\n", path, why);
  }
  const char *max = getenv("TOLVANE_WLOG_MAXCALLS");
  // Unset means 3; text that is not a number becomes 0, which records no call.
  t.max_calls = max ? atoi(max) : 3;
}

int wlog_enabled() {
  wlog_init();
  return g_trace.file && g_trace.calls < g_trace.max_calls;
}

void wlog_call_begin(const char *name) {
  CallTrace &t = g_trace;
  wlog_init();
  if (!t.file) return;
  if (t.calls >= t.max_calls) {
    t.tracing = false;
    return;
  }
  const CpuState &c = g_cpu;
  // The registers are copied now because the header is printed only at the first write, when the
  // live ones may have changed.
  t.a = c.A;
  t.x = c.X;
  t.y = c.Y;
  t.m = c.flag_m & 1;
  t.xf = c.flag_x & 1;
  t.db = c.DB;
  t.pb = c.PB;
  snprintf(t.name, sizeof t.name, "%s", name ? name : "?");
  t.in_call = true;
  t.tracing = true;
  t.header_written = false;
}

void wlog_write(uint8_t bank, uint16_t offset, uint16_t value, int width) {
  CallTrace &t = g_trace;
  if (!t.tracing || !t.file) return;
  if (!t.header_written) {
    fprintf(t.file, "# CALL %d %s A=%04X X=%04X Y=%04X M=%d Xf=%d DB=%02X PB=%02X\n", t.calls, t.name, t.a, t.x, t.y,
            t.m, t.xf, t.db, t.pb);
    t.header_written = true;
  }
  // Cuts a byte write to two digits: $12FF with width 1 prints as FF, with width 2 as 12FF.
  unsigned v = width == 1 ? (value & 0xFFu) : value;
  fprintf(t.file, "%02X:%04X=%0*X w%d\n", bank, offset, width * 2, v, width);
}

void wlog_call_end() {
  CallTrace &t = g_trace;
  if (!t.in_call) return;
  t.in_call = false;
  t.tracing = false;
  // Without a header the call wrote nothing, so it gets no exit line and does not use up the call
  // limit.
  if (!t.header_written || !t.file) return;
  const CpuState &c = g_cpu;
  fprintf(t.file, "# EXIT %d A=%04X X=%04X Y=%04X M=%d Xf=%d DB=%02X\n", t.calls, c.A, c.X, c.Y, c.flag_m & 1,
          c.flag_x & 1, c.DB);
  t.calls++;
  // Flushed after each recorded call so that finished calls survive an abrupt end of the process.
  fflush(t.file);
}

void wlog_addr_init() {
  AddrLog &l = g_addr;
  l.on = false;
  const char *v = getenv("TOLVANE_WLOG_ADDR");
  if (!v) return;
  unsigned low = 0, high = 0;
  char path[512] = {0};
  // The path takes the rest of the line, so it may itself contain colons.
  if (sscanf(v, "%x:%x:%511[^\n]", &low, &high, path) != 3 || !path[0]) {
    fprintf(stderr, "[wlog_addr] ignoring TOLVANE_WLOG_ADDR='%s' (expected LOW:HIGH:PATH)\n", v);
    return;
  }
  char why[96];
  l.file = file_fopen_write_why(path, false, why, sizeof why);
  if (!l.file) {
    fprintf(stderr, "[wlog_addr] cannot open '%s' for writing: %s\n", path, why);
    return;
  }
  // Unbuffered, so the lines before a crash are already handed to the system.
  setvbuf(l.file, nullptr, _IONBF, 0);
  // Only the low 16 bits are kept: 7E0100 becomes 0100, and the window applies to every bank.
  l.low = (uint16_t)low;
  l.high = (uint16_t)high;
  const char *cap = getenv("TOLVANE_WLOG_ADDR_CAP");
  l.cap = cap ? strtol(cap, nullptr, 0) : 2000000;
  l.state = getenv("TOLVANE_WLOG_STATE") != nullptr;
  l.halt_offset = -1;
  const char *halt = getenv("TOLVANE_WLOG_ADDR_HALT");
  unsigned off = 0, min = 0;
  if (halt && sscanf(halt, "%x:%x", &off, &min) == 2) {
    l.halt_offset = (long)off;
    l.halt_min = min;
  }
  l.lines = 0;
  l.on = true;
}

void wlog_addr_log(uint8_t bank, uint16_t offset, uint16_t value, int width, const char *via) {
  AddrLog &l = g_addr;
  if (!l.on || !l.file) return;
  if (offset < l.low || offset > l.high) return;
  // Counts matching writes past the cap as well. With a cap of 2, counts 0 and 1 are written and
  // later ones return here.
  long before = l.lines++;
  if (before >= l.cap) return;
  unsigned v = width == 1 ? (value & 0xFFu) : value;
  fprintf(l.file, "f%-6d %02X:%04X=%0*X w%d %s%s%s", (int)g_frame, bank, offset, width * 2, v, width, func_name(),
          via ? " via=" : "", via ? via : "");
  if (l.state) {
    const CpuState &c = g_cpu;
    uint16_t d = c.D;
    fprintf(l.file,
            " A=%04X X=%04X Y=%04X S=%04X D=%04X DB=%02X M=%u Xf=%u IPC=%06X p34=%02X%04X p38=%04X p3C=%04X "
            "p3E=%04X p42=%02X p46=%02X p4A=%02X p4E=%02X p52=%02X p53=%02X p54=%04X p56=%02X p57=%02X",
            c.A, c.X, c.Y, c.S, c.D, c.DB, (unsigned)(c.flag_m & 1), (unsigned)(c.flag_x & 1),
            (unsigned)snes_hook_interp_pc() & 0xFFFFFFu, dp_byte(d, 0x36), dp_word(d, 0x34), dp_word(d, 0x38),
            dp_word(d, 0x3C), dp_word(d, 0x3E), dp_byte(d, 0x42), dp_byte(d, 0x46), dp_byte(d, 0x4A),
            dp_byte(d, 0x4E), dp_byte(d, 0x52), dp_byte(d, 0x53), dp_word(d, 0x54), dp_byte(d, 0x56),
            dp_byte(d, 0x57));
  }
  fputc('\n', l.file);
  halt_check(bank, offset, value, width);
}

void wlog_addr_wram_hook(uint32_t wram_offset, uint8_t value, const char *tag) {
  wram_offset &= 0x1FFFF;
  // The upper 64 KiB belong to bank $7F: offset $12345 is logged as 7F:2345.
  uint8_t bank = wram_offset <= 0xFFFF ? 0x7E : 0x7F;
  wlog_addr_log(bank, (uint16_t)wram_offset, value, 1, tag);
}

void wlog_reset_for_tests() {
  if (g_trace.file) fclose(g_trace.file);
  // Also clears the initialised mark, so the next wlog_init reads the environment again. The
  // address log stays off until wlog_addr_init is called.
  memset(&g_trace, 0, sizeof g_trace);
  if (g_addr.file) fclose(g_addr.file);
  g_addr = AddrLog{false, 0, 0, nullptr, 2000000, 0, false, -1, 0};
}
