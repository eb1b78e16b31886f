// Script runner.
//
// Deliberate divergences:
// - A line that does not parse refuses the whole script (each fault named
//   with file and line) instead of being dropped, and so does a file that
//   cannot be read: an unattended run never starts on half a script.
//   Malformed turbo and renderer lines keep their exit code 3, now before
//   the game starts.
// - Fields are checked whole: trailing text, a missing or malformed number,
//   a value wider than the compared width, a frame count below 1, a slot
//   outside 0-15 and a dump name that could leave the dump folder are faults.
// - Every size is bounded: 1 MiB of file, 255 characters a line, 65536
//   entries, 256 forced patches, 127 bytes a patch, delays that fit an int.
// - A dump with any file of its bundle not written (refused or cut short)
//   is reported "partial", never "ok", and the reason follows on the line.
#include "diag/script.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/file/file_io.h"
#include "core/snes/machine.h"
#include "diag/state_dump.h"

namespace {

// Turns script text into a queue of entries and plays it one call at a time, returning the pad
// bits to hold. script_load reads a file and hands it to script_load_text, which passes lines to
// parse_line; accepted commands go into the single global runner, and one fault empties it again.
// script_step then walks the queue: it serves an entry's delay, runs instant entries back to back
// and spends one call on each frame of the others. Host actions go through hooks that outlive a
// script. Nothing here locks, so loading and stepping must not overlap.
constexpr uint32_t kKindTurbo = 0x01000000, kKindQuit = 0x02000000, kKindDump = 0x04000000,
                   kKindUntil = 0x08000000, kKindReset = 0x10000000, kKindForcepoke = 0x20000000,
                   kKindPoke = 0x40000000, kKindLoadstate = 0x80000000;
// Turbo, quit, dump and until finish without using up a call of script_step. Presses, pokes,
// forcepokes, resets and state loads lie outside this mask and take at least one.
constexpr uint32_t kInstantKinds = 0x0F000000;
// Marks a turbo-kind entry as a renderer toggle; script_step tests only for nonzero, and turbo
// on/off entries leave the field at 0.
constexpr int kRendererCommand = 73;
constexpr size_t kMaxFile = 1u << 20;
constexpr size_t kMaxLine = 255;
constexpr int kMaxEntries = 65536;
constexpr int kMaxForcepokes = 256;
constexpr int kMaxPokeBytes = 127;
constexpr uint32_t kWramSize = 0x20000;
constexpr int kDefaultTimeout = 36000;

struct ScriptEntry {
  // The top byte is the kind and the low bits its argument: a slot, the turbo switch or button
  // bits. A press has a zero top byte, so "loadstate 3" is 0x80000003 while "press a" is
  // 0x00000100.
  uint32_t kind;
  int32_t frames;
  int32_t delay;
  uint32_t address;
  // Heap bytes of a poke or forcepoke, null for other kinds; script_unload frees them once the
  // entry is queued.
  uint8_t *data;
  int32_t size;
  uint8_t width;
  uint8_t not_equal;
  uint16_t value;
  int32_t timeout;
  // Counts failed checks of an until, one per call of script_step.
  int32_t waited;
  char *name;
  int32_t command;
};

struct Forcepoke {
  uint32_t address;
  // Borrowed from the script entry, so it is valid only until script_unload frees the entries.
  const uint8_t *data;
  int32_t size;
};

struct Runner {
  ScriptEntry *entries;
  int count, capacity;
  int current;
  // While armed, countdown holds the delay left before the current entry; once disarmed, it holds
  // the frames the entry still has to run.
  bool armed;
  int32_t countdown;
  bool finished, timed_out;
  // Bit 0 is set when an accepted press uses the first pad, bit 1 when one uses the second.
  uint32_t ports;
  Forcepoke forcepokes[kMaxForcepokes];
  int forcepoke_count;
};

Runner g_run;
ScriptHostHooks g_hooks;

// One parse: the source name, the line number and the faults found.
struct Parse {
  const char *source;
  int line;
  int faults;
  bool bad_switch;
  // Sum of the wait lines since the last entry; add_entry moves it into the next entry and clears
  // it.
  int32_t pending_delay;
  int forcepoke_lines;
};

// Only reports and counts, so parsing goes on and one load can list several faults. Script text
// must be passed as a or b, never as the format, because a percent sign in it would be
// interpreted.
void fault(Parse &p, const char *format, const char *a = "", const char *b = "") {
  fprintf(stderr, "script: %s:%d: ", p.source, p.line);
  fprintf(stderr, format, a, b);
  fputc('\n', stderr);
  p.faults++;
}

bool parse_int(const char *text, int base, long lo, long hi, long *out) {
  if (!text || !text[0]) return false;
  char *end = nullptr;
  long v = strtol(text, &end, base);
  // A nonzero character at end means trailing text such as "12x". Values outside lo..hi are
  // refused here, before callers narrow the result to 32 bits or less.
  if (*end || v < lo || v > hi) return false;
  // strtol itself would accept a leading plus or space, and a minus in base 16, so these are
  // refused separately. A "0x" prefix still passes in base 16.
  if (text[0] == '+' || text[0] == ' ') return false;
  if (base == 16 && text[0] == '-') return false;
  *out = v;
  return true;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Each pad has 12 bits, the second pad's above the first's: "a" and "p1:a" give 0x100, "p2:a"
// gives 0x100000. ok is only ever cleared, so the caller must set it to true first.
uint32_t button_bits(const char *name, bool *ok) {
  static const struct {
    const char *name;
    uint32_t bits;
  } kButtons[] = {{"b", 0x1},     {"y", 0x2},      {"select", 0x4}, {"start", 0x8}, {"up", 0x10},  {"down", 0x20},
                  {"left", 0x40}, {"right", 0x80}, {"a", 0x100},    {"x", 0x200},   {"l", 0x400}, {"r", 0x800}};
  int shift = 0;
  if (strncmp(name, "p1:", 3) == 0) {
    name += 3;
  } else if (strncmp(name, "p2:", 3) == 0) {
    name += 3;
    shift = 12;
  }
  for (const auto &b : kButtons)
    if (strcmp(name, b.name) == 0) return (b.bits & 0xFFF) << shift;
  *ok = false;
  return 0;
}

// Button text to bits; false for an unknown name or an empty or over-long part.
bool buttons_of(const char *text, uint32_t *out, char *bad, size_t bad_size) {
  uint32_t bits = 0;
  const char *p = text;
  for (;;) {
    // Parts are split at any of the three separators and OR-ed together: "a+p2:start" gives 0x100
    // | 0x8000 = 0x8100. An empty part, as in "a+", fails, so success means at least one known
    // button and nonzero bits.
    size_t n = strcspn(p, "+,|");
    if (n == 0 || n > 31) {
      snprintf(bad, bad_size, "%.*s", (int)(n > 31 ? 31 : n), p);
      return false;
    }
    char part[32];
    memcpy(part, p, n);
    part[n] = 0;
    bool ok = true;
    bits |= button_bits(part, &ok);
    if (!ok) {
      snprintf(bad, bad_size, "%s", part);
      return false;
    }
    if (!p[n]) break;
    p += n + 1;
  }
  *out = bits;
  return true;
}

// On false the entry was not queued, and the caller still owns its data or name and must free it.
// Growth may move the array, so pointers into it do not survive this call.
bool add_entry(Parse &p, ScriptEntry e) {
  Runner &r = g_run;
  if (r.count >= kMaxEntries) {
    char limit[16];
    snprintf(limit, sizeof limit, "%d", kMaxEntries);
    fault(p, "more than %s entries", limit);
    return false;
  }
  if (r.count == r.capacity) {
    int cap = r.capacity ? r.capacity * 2 : 64;
    // The result goes into a separate pointer because a failed realloc leaves the old block
    // allocated; r.entries keeps it for script_unload to free.
    void *grown = realloc(r.entries, (size_t)cap * sizeof(ScriptEntry));
    if (!grown) {
      fault(p, "out of memory for the script's entries");
      return false;
    }
    r.entries = static_cast<ScriptEntry *>(grown);
    r.capacity = cap;
  }
  e.delay = p.pending_delay;
  p.pending_delay = 0;
  r.entries[r.count++] = e;
  return true;
}

ScriptEntry blank_entry(uint32_t kind) {
  ScriptEntry e = {};
  e.kind = kind;
  e.frames = 1;
  return e;
}

// HEX bytes of a poke; false (with a fault) when malformed or past work RAM.
bool poke_bytes(Parse &p, const char *line, const char *addr_text, const char *hex, ScriptEntry *e) {
  // The address is an offset into work RAM, from 0 to 1FFFF, not a console bus address.
  long addr = 0;
  if (!parse_int(addr_text, 16, 0, kWramSize - 1, &addr)) {
    fault(p, "bad address in: %s", line);
    return false;
  }
  size_t digits = hex ? strlen(hex) : 0;
  if (digits == 0 || digits % 2 || digits / 2 > (size_t)kMaxPokeBytes) {
    fault(p, "HEX must be 1 to 127 bytes in pairs of digits: %s", line);
    return false;
  }
  int size = (int)(digits / 2);
  // With a size of 0x20000, one byte at 1FFFF ends exactly at the limit and passes; two bytes
  // there are refused.
  if ((uint32_t)addr + (uint32_t)size > kWramSize) {
    fault(p, "bytes run past the end of work RAM: %s", line);
    return false;
  }
  uint8_t *data = static_cast<uint8_t *>(malloc((size_t)size));
  if (!data) {
    fault(p, "out of memory for: %s", line);
    return false;
  }
  for (int i = 0; i < size; i++) {
    int hi = hex_digit(hex[2 * i]), lo = hex_digit(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) {
      free(data);
      fault(p, "bad hexadecimal digit in: %s", line);
      return false;
    }
    data[i] = (uint8_t)(hi << 4 | lo);
  }
  // Filled in only after each digit has been checked, so a failed call leaves nothing in the entry
  // to free.
  e->address = (uint32_t)addr;
  e->data = data;
  e->size = size;
  return true;
}

// Works in place: the text is cut at the first '#' and then split by strtok, so the caller's
// buffer is destroyed. Blank and comment-only lines add nothing.
void parse_line(Parse &p, char *text) {
  char *hash = strchr(text, '#');
  if (hash) *hash = 0;
  size_t len = strlen(text);
  while (len && (text[len - 1] == '\n' || text[len - 1] == '\r')) text[--len] = 0;
  char line[kMaxLine + 1];
  // Copied before strtok writes NULs into the text, so that fault messages can show the whole
  // line.
  snprintf(line, sizeof line, "%s", text);
  // Up to six fields; a seventh means trailing text.
  char *f[7] = {};
  int n = 0;
  for (char *tok = strtok(text, " \t\r\n\v\f"); tok; tok = strtok(nullptr, " \t\r\n\v\f")) {
    if (n == 7) break;
    f[n++] = tok;
  }
  if (n == 0) return;
  const char *cmd = f[0];
  // Checks the field count including the command word, reporting a fault when it is outside
  // lo..hi. Slots of missing fields stay null, so this has to pass before they are used.
  auto fields = [&](int lo, int hi) {
    if (n < lo || n > hi) {
      fault(p, "bad %s line: %s", cmd, line);
      return false;
    }
    return true;
  };
  long v = 0;
  if (strcmp(cmd, "wait") == 0) {
    if (!fields(2, 2)) return;
    // The second test keeps the sum of consecutive waits from overflowing an int. A wait makes no
    // entry of its own: "wait 10", "wait 5", "press a" yields one press with a delay of 15.
    if (!parse_int(f[1], 10, 0, INT_MAX, &v) || v > INT_MAX - p.pending_delay) {
      fault(p, "bad %s line: %s", cmd, line);
      return;
    }
    p.pending_delay += (int32_t)v;
  } else if (strcmp(cmd, "press") == 0) {
    if (!fields(2, 3)) return;
    uint32_t bits = 0;
    char bad[32];
    if (!buttons_of(f[1], &bits, bad, sizeof bad)) {
      fault(p, "unknown button '%s'", bad);
      return;
    }
    // The button bits alone are the kind; they fit in 24 bits, so they cannot collide with the
    // kind flags.
    ScriptEntry e = blank_entry(bits);
    if (n == 3) {
      if (!parse_int(f[2], 10, 1, INT_MAX, &v)) {
        fault(p, "bad %s line: %s", cmd, line);
        return;
      }
      e.frames = (int32_t)v;
    }
    if (add_entry(p, e)) g_run.ports |= ((bits & 0xFFF) ? 1u : 0u) | ((bits & 0xFFF000) ? 2u : 0u);
  } else if (strcmp(cmd, "turbo") == 0) {
    if (n != 2 || (strcmp(f[1], "on") != 0 && strcmp(f[1], "off") != 0)) {
      fault(p, "expected 'turbo on' or 'turbo off': %s", line);
      // Makes script_load_text return kScriptBadSwitch instead of kScriptRefused, even when other
      // lines are faulty too.
      p.bad_switch = true;
      return;
    }
    add_entry(p, blank_entry(kKindTurbo | (strcmp(f[1], "on") == 0 ? 1u : 0u)));
  } else if (strcmp(cmd, "renderer") == 0) {
    if (n != 2 || strcmp(f[1], "toggle") != 0) {
      fault(p, "expected 'renderer toggle': %s", line);
      p.bad_switch = true;
      return;
    }
    ScriptEntry e = blank_entry(kKindTurbo);
    e.command = kRendererCommand;
    add_entry(p, e);
  } else if (strcmp(cmd, "loadstate") == 0) {
    if (!fields(2, 2)) return;
    if (!parse_int(f[1], 10, 0, 15, &v)) {
      fault(p, "loadstate needs a slot from 0 to 15: %s", line);
      return;
    }
    add_entry(p, blank_entry(kKindLoadstate | (uint32_t)v));
  } else if (strcmp(cmd, "reset") == 0) {
    if (!fields(1, 1)) return;
    add_entry(p, blank_entry(kKindReset));
  } else if (strcmp(cmd, "forcepoke") == 0 || strcmp(cmd, "poke") == 0 || strcmp(cmd, "pokefor") == 0) {
    bool pokefor = strcmp(cmd, "pokefor") == 0;
    if (!fields(pokefor ? 4 : 3, pokefor ? 4 : 3)) return;
    bool force = cmd[0] == 'f';
    // Each forcepoke entry registers its patch once, so this limit at load time keeps the runner's
    // fixed table from filling up during play.
    if (force && ++p.forcepoke_lines > kMaxForcepokes) {
      fault(p, "more than 256 forcepoke lines: %s", line);
      return;
    }
    ScriptEntry e = blank_entry(force ? kKindForcepoke : kKindPoke);
    if (pokefor) {
      if (!parse_int(f[3], 10, 1, INT_MAX, &v)) {
        fault(p, "bad %s line: %s", cmd, line);
        return;
      }
      e.frames = (int32_t)v;
    }
    if (!poke_bytes(p, line, f[1], f[2], &e)) return;
    if (!add_entry(p, e)) free(e.data);
  } else if (strcmp(cmd, "until") == 0 || strcmp(cmd, "until16") == 0) {
    if (!fields(4, 5)) return;
    ScriptEntry e = blank_entry(kKindUntil);
    // cmd[5] is the terminating NUL in "until" and the '1' in "until16".
    e.width = cmd[5] ? 2 : 1;
    long addr = 0, value = 0, timeout = kDefaultTimeout;
    // The upper address bound shrinks with the width, so the second byte that read_value fetches
    // for until16 is still inside work RAM.
    bool ok = parse_int(f[1], 16, 0, kWramSize - e.width, &addr) &&
              (strcmp(f[2], "==") == 0 || strcmp(f[2], "!=") == 0) &&
              parse_int(f[3], 16, 0, e.width == 1 ? 0xFF : 0xFFFF, &value) &&
              (n < 5 || parse_int(f[4], 10, 0, INT_MAX, &timeout));
    if (!ok) {
      fault(p, "bad %s line: %s", cmd, line);
      return;
    }
    e.address = (uint32_t)addr;
    e.not_equal = f[2][0] == '!';
    e.value = (uint16_t)value;
    e.timeout = (int32_t)timeout;
    add_entry(p, e);
  } else if (strcmp(cmd, "dump") == 0) {
    if (!fields(2, 2)) return;
    if (!state_dump_name_ok(f[1])) {
      fault(p, "dump names must be 1-63 characters without '/', '\\' or '..': %s", line);
      return;
    }
    ScriptEntry e = blank_entry(kKindDump);
    // The token points into the caller's line buffer, which the next line overwrites, so the entry
    // needs its own copy.
    e.name = strdup(f[1]);
    if (!e.name) {
      fault(p, "out of memory for: %s", line);
      return;
    }
    if (!add_entry(p, e)) free(e.name);
  } else if (strcmp(cmd, "quit") == 0) {
    if (!fields(1, 1)) return;
    add_entry(p, blank_entry(kKindQuit));
  } else {
    char name[64];
    snprintf(name, sizeof name, "%s", cmd);
    fault(p, "unknown command '%s'", name);
  }
}

// Must follow each change of current, otherwise the new entry would inherit the old countdown and
// skip its delay. Past the last entry it leaves the runner disarmed.
void arm_current() {
  Runner &r = g_run;
  r.armed = r.current < r.count;
  r.countdown = r.armed ? r.entries[r.current].delay : 0;
}

uint32_t read_value(const ScriptEntry &e) {
  uint32_t v = g_ram[e.address];
  // The low byte comes first: bytes 34 12 in memory compare as 1234.
  if (e.width == 2) v |= (uint32_t)g_ram[e.address + 1] << 8;
  return v;
}

void run_dump(const ScriptEntry &e) {
  const char *dir = getenv("TOLVANE_DUMP_DIR");
  const uint32_t *pixels = nullptr;
  int pitch = 1024, side = 0, height = 0;
  // Without a hook, or when the hook reports failure, the dump still goes ahead with a null
  // picture of height 0.
  if (!(g_hooks.frame_pixels && g_hooks.frame_pixels(&pixels, &pitch, &side, &height))) {
    pixels = nullptr;
    height = 0;
  }
  int rc = state_dump(dir ? dir : "", e.name, pixels, pitch, side, height, g_frame);
  // A file of the bundle not written makes the dump partial (the lines above
  // name the file).
  if (rc == 0) fprintf(stderr, "script f=%u dump %s ok\n", g_frame, e.name);
  else fprintf(stderr, "script f=%u dump %s partial: a file of the bundle was not written\n", g_frame, e.name);
}

void not_available(const char *what) { fprintf(stderr, "script f=%u %s is not available in this build\n", g_frame, what); }

}  // namespace

// The hooks are copied and kept apart from the runner, so loading or unloading a script does not
// clear them. Any hook may be null; the callers here test each one first.
void script_set_host_hooks(const ScriptHostHooks &hooks) { g_hooks = hooks; }

void script_unload() {
  Runner &r = g_run;
  // Freeing both fields for any kind works because blank_entry zeroes them and free accepts null.
  for (int i = 0; i < r.count; i++) {
    free(r.entries[i].data);
    free(r.entries[i].name);
  }
  free(r.entries);
  // Also drops the forced patches, whose data pointers now dangle, and resets the finished,
  // timed-out and port results, so read those before unloading.
  memset(&r, 0, sizeof r);
}

int script_load_text(const char *name, const char *text, size_t size) {
  script_unload();
  Parse p = {name ? name : "(script)", 0, 0, false, 0, 0};
  size_t at = 0;
  char buf[kMaxLine + 2];
  while (at < size) {
    p.line++;
    const char *start = text + at;
    const void *nl = memchr(start, '\n', size - at);
    // The last line needs no newline, and a CR before the newline is dropped so that CRLF files
    // parse alike.
    size_t len = nl ? (size_t)(static_cast<const char *>(nl) - start) : size - at;
    at += len + (nl ? 1 : 0);
    if (len && start[len - 1] == '\r') len--;
    // Measured before comments are stripped, so a long comment counts too. 255 characters plus the
    // NUL fit in buf.
    if (len > kMaxLine) {
      fault(p, "line longer than 255 characters");
      continue;
    }
    // String functions would stop at the NUL and silently ignore the rest of the line.
    if (memchr(start, 0, len)) {
      fault(p, "a NUL byte in the line");
      continue;
    }
    memcpy(buf, start, len);
    buf[len] = 0;
    parse_line(p, buf);
  }
  if (p.faults) {
    fprintf(stderr, "script: '%s' refused (%d faulty line%s); the game does not start\n", p.source, p.faults,
            p.faults == 1 ? "" : "s");
    // Saved verdict aside, unloading here throws away the entries that did parse, so a refused
    // script leaves nothing to play.
    bool bad_switch = p.bad_switch;
    script_unload();
    return bad_switch ? kScriptBadSwitch : kScriptRefused;
  }
  if (g_run.count > 0) {
    g_run.current = 0;
    arm_current();
    fprintf(stderr, "script: loaded %d entries from '%s'\n", g_run.count, p.source);
  }
  return kScriptLoaded;
}

int script_load(const char *path) {
  // Done before opening the file, so a failed load leaves no earlier script running.
  script_unload();
  // Only a regular file is read: a FIFO would hold start-up until something
  // wrote to it.
  const char *found = nullptr;
  FILE *f = path ? file_fopen_regular(path, &found) : nullptr;
  if (!f) {
    if (found) fprintf(stderr, "script: '%s' is %s, not a file\n", path, found);
    else fprintf(stderr, "script: cannot open '%s'\n", path ? path : "(null)");
    return kScriptRefused;
  }
  char *text = static_cast<char *>(malloc(kMaxFile + 1));
  if (!text) {
    fclose(f);
    fprintf(stderr, "script: out of memory reading '%s'\n", path);
    return kScriptRefused;
  }
  // Asks for one byte more than the limit: reading that extra byte is what shows the file is too
  // large.
  size_t n = fread(text, 1, kMaxFile + 1, f);
  bool failed = ferror(f) != 0;
  fclose(f);
  if (failed || n > kMaxFile) {
    free(text);
    fprintf(stderr, "script: '%s' %s\n", path, failed ? "could not be read" : "is larger than 1 MiB");
    return kScriptRefused;
  }
  int rc = script_load_text(path, text, n);
  free(text);
  return rc;
}

uint32_t script_buttons(const char *text) {
  uint32_t bits = 0;
  char bad[32];
  // One bad part voids the whole text: "a+foo" gives 0, not 0x100.
  if (!text || !buttons_of(text, &bits, bad, sizeof bad)) {
    if (text && !strpbrk(text, "+,|")) fprintf(stderr, "script: unknown button '%s'\n", text);
    return 0;
  }
  return bits;
}

// Set by quit or by an until that times out; merely running out of entries does not set it.
bool script_finished() { return g_run.finished; }
bool script_until_timed_out() { return g_run.timed_out; }
uint32_t script_present_bits() { return g_run.ports; }
int script_entry_count() { return g_run.count; }

void script_apply_forcepokes() {
  const Runner &r = g_run;
  // Copies in registration order, so where patches overlap, the later one wins.
  for (int i = 0; i < r.forcepoke_count; i++) memcpy(g_ram + r.forcepokes[i].address, r.forcepokes[i].data, (size_t)r.forcepokes[i].size);
}

// Each call stands for one frame. With "wait 2" then "press a 3", calls one and two return 0,
// calls three to five return 0x100, and call six returns 0 while moving on to the next entry.
uint32_t script_step() {
  // Comes before the finished test, so forced patches keep being written after the script has
  // ended.
  script_apply_forcepokes();
  Runner &r = g_run;
  if (r.count == 0 || r.finished) return 0;
  // Instant entries loop here within one call, so "turbo on", "dump x" and "press a" without waits
  // all take effect in the same frame.
  while (r.current < r.count) {
    ScriptEntry &e = r.entries[r.current];
    if (r.armed) {
      if (r.countdown > 0) {
        r.countdown--;
        return 0;
      }
      r.armed = false;
      r.countdown = e.frames;
    }
    if (!(e.kind & kInstantKinds) || (e.kind & ~kInstantKinds & 0xFF000000u)) break;
    if (e.kind & kKindUntil) {
      bool equal = read_value(e) == e.value;
      // True when the condition does not hold yet: unequal for "==", equal for "!=". The entry
      // stays current and is checked again on the next call.
      if (equal == (bool)e.not_equal) {
        e.waited++;
        // A timeout of T allows T failed checks and gives up on the next one; with 0, the first
        // failure ends the script.
        if (e.waited > e.timeout) {
          fprintf(stderr, "script f=%u until %05X timed out after %d frames\n", g_frame, e.address, e.timeout);
          r.timed_out = true;
          r.finished = true;
        }
        return 0;
      }
      fprintf(stderr, "script f=%u until %05X ok after %d frames\n", g_frame, e.address, e.waited);
    } else if (e.kind & kKindDump) {
      run_dump(e);
    } else if (e.kind & kKindTurbo) {
      if (e.command) {
        if (g_hooks.toggle_renderer) fprintf(stderr, "script f=%u renderer=%s\n", g_frame, g_hooks.toggle_renderer());
        else not_available("renderer toggle");
      } else {
        bool on = e.kind & 1;
        if (g_hooks.set_turbo) g_hooks.set_turbo(on);
        fprintf(stderr, "script f=%u turbo %s\n", g_frame, on ? "on" : "off");
      }
    } else if (e.kind & kKindQuit) {
      fprintf(stderr, "script f=%u quit\n", g_frame);
      r.finished = true;
    }
    r.current++;
    arm_current();
    if (r.finished) return 0;
  }
  if (r.current >= r.count) return 0;
  ScriptEntry &e = r.entries[r.current];
  // The frames are used up, so this call only advances and returns 0. That released frame
  // separates two presses of the same button even with no wait between them.
  if (r.countdown < 1) {
    r.current++;
    arm_current();
    return 0;
  }
  r.countdown--;
  if (e.kind & kKindLoadstate) {
    // Bits 0 to 3 hold the slot that parse_line limited to 0-15.
    if (g_hooks.load_slot) g_hooks.load_slot((int)(e.kind & 15));
    else not_available("loadstate");
  } else if (e.kind & kKindReset) {
    if (g_hooks.console_reset) g_hooks.console_reset();
    else not_available("reset");
  } else if (e.kind & kKindPoke) {
    // Runs once per remaining frame, so pokefor repeats the write on each of its frames while poke
    // writes once.
    if (e.address + (uint32_t)e.size <= kWramSize) memcpy(g_ram + e.address, e.data, (size_t)e.size);
  } else if (e.kind & kKindForcepoke) {
    // Only registers the patch; the bytes are first written by the next script_apply_forcepokes,
    // at the latest when the next step starts.
    if (r.forcepoke_count < kMaxForcepokes) r.forcepokes[r.forcepoke_count++] = {e.address, e.data, e.size};
  } else if (!(e.kind & 0xFF000000u)) {
    return e.kind;
  }
  return 0;
}
