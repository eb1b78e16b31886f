// Audio and APU-port statistics. The callers hold the emulation lock (the
// console during APU catch-ups, the resampler and the audio callback), so
// the counters need no lock of their own.
#include "diag/audiostats.h"

#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/file/file_io.h"
#include "core/snes/diag_hooks.h"
#include "core/snes/emu_lock.h"
#include "core/snes/machine.h"

namespace {

// A drop run still open after more than this many statistic events is counted again as a new run.
constexpr uint64_t kDropRunEvents = 16384;
// The comparison is strict: a sample of 256 or -256 is not audible, 257 is.
constexpr int kAudibleLimit = 256;

// One record holds all the counters, and the test reset clears it with memset, so zero must remain
// a valid starting value for every field added here.
struct AudioStats {
  AudioStatsTotals t;
  int context;
  bool run_open;
  uint64_t run_began;  // statistic events at the start of the open run
  uint64_t events;     // statistic events so far
  uint64_t last_report_ms;
  bool reported;
  bool output_chosen, header_written;
  FILE *out;
  bool out_is_file;
  PortEvent ring[kPortEventRing];
  // Counts events without wrapping at the ring size; the slot is this index modulo kPortEventRing.
  uint64_t write_index;
  uint8_t spc_last_read[4], cpu_last_read[4], spc_last_write[4];
  // Without these flags a first access with value 0 would pass for a repeat of the zeroed last
  // value.
  bool spc_read_seen[4], cpu_read_seen[4], spc_write_seen[4];
  // Raised by the other side's activity, so the next read is logged even when the value is
  // unchanged; that read clears the flag.
  bool delivered_since[4], spc_wrote_since[4];
};

AudioStats g_stats;
void (*g_hv_source)(int *line, int *dot);
uint64_t (*g_tick_source)();

void close_run() { g_stats.run_open = false; }

// Once the ring is full, each new event replaces the oldest: event 65536 goes into slot 0 again.
// Filtering of repeats is left to the callers, since whatever arrives here is stored.
void port_event(uint8_t kind, int port, uint8_t value) {
  AudioStats &s = g_stats;
  PortEvent &e = s.ring[s.write_index % kPortEventRing];
  int line = 0, dot = 0;
  if (g_hv_source) g_hv_source(&line, &dot);
  // The event carries the number of samples finished before it; audiostats_sample raises the count
  // later.
  e.sample_clock = s.t.produced;
  e.frame = g_frame;
  e.line = (uint16_t)line;
  e.dot = (uint16_t)dot;
  e.kind = kind;
  e.port = (uint8_t)(port & 3);
  e.value = value;
  e.zero = 0;
  s.events++;
  s.write_index++;
}

void choose_output() {
  AudioStats &s = g_stats;
  // Set before the open is tried, so a name that cannot be opened is reported once and not again
  // for each sample.
  s.output_chosen = true;
  const char *v = getenv("TOLVANE_AUDIO_STATS");
  if (!v || !v[0] || strcmp(v, "0") == 0) return;
  if (strcmp(v, "1") == 0) {
    s.out = stderr;
    return;
  }
  // Appended to only as a file: never through a link, and a FIFO or a
  // device at the name is neither waited on nor written.
  char why[96];
  s.out = file_fopen_write_why(v, true, why, sizeof why);
  // Tells the reset that this stream is ours to close; for stderr the flag stays false.
  s.out_is_file = s.out != nullptr;
  if (!s.out) fprintf(stderr, "audio_stats: cannot open '%s' for appending: %s\n", v, why);
}

void report(uint64_t now) {
  AudioStats &s = g_stats;
  if (!s.output_chosen) choose_output();
  if (!s.out) return;
  if (!s.header_written) {
    fputs("# ms produced consumed dropped dropped_audible drop_runs underflows consume_calls occupancy hiwater "
          "prod_cpu prod_audio missing_frames priming\n",
          s.out);
    s.header_written = true;
  }
  const AudioStatsTotals &t = s.t;
  fprintf(s.out, "%llu %llu %llu %llu %llu %llu %llu %llu %u %u %llu %llu %llu %llu\n", (unsigned long long)now,
          (unsigned long long)t.produced, (unsigned long long)t.consumed, (unsigned long long)t.dropped,
          (unsigned long long)t.dropped_audible, (unsigned long long)t.drop_runs, (unsigned long long)t.underflows,
          (unsigned long long)t.consume_calls, t.occupancy, t.hiwater, (unsigned long long)t.prod_cpu,
          (unsigned long long)t.prod_audio, (unsigned long long)t.missing_frames, (unsigned long long)t.priming);
  // Flushed per line so that the totals so far are kept if the process dies.
  fflush(s.out);
}

}  // namespace

uint64_t audiostats_ticks() {
  if (g_tick_source) return g_tick_source();
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // Whole milliseconds, rounded down: 12 s and 345678901 ns give 12345.
  return (uint64_t)ts.tv_sec * 1000u + (uint64_t)ts.tv_nsec / 1000000u;
}

void audiostats_set_context(int producer) { g_stats.context = producer; }
void audiostats_set_hv_source(void (*source)(int *line, int *dot)) { g_hv_source = source; }
void audiostats_sync_cycles(int, uint64_t) {}
void audiostats_stall(bool, uint64_t) {}

void audiostats_cpu_port_write(int port, uint8_t value) { port_event(4, port, value); }

void audiostats_cpu_port_read(int port, uint8_t value) {
  AudioStats &s = g_stats;
  port &= 3;
  // A CPU polling loop that keeps seeing the same value would otherwise flush the useful events
  // out of the ring.
  if (s.cpu_read_seen[port] && s.cpu_last_read[port] == value && !s.spc_wrote_since[port]) return;
  s.cpu_read_seen[port] = true;
  s.cpu_last_read[port] = value;
  s.spc_wrote_since[port] = false;
  port_event(7, port, value);
}

// Until the next delivery to the port, another read of the value just read
// is no event: the core is told so it need not report such reads.
static void mark_read_quiet(int port, uint8_t value) {
  g_diag_hooks.spc_read_quiet |= (uint8_t)(1u << port);
  g_diag_hooks.spc_read_value[port] = value;
}

void audiostats_port_delivered(int port, uint8_t value) {
  port &= 3;
  g_stats.delivered_since[port] = true;
  // Lifts the quiet mark so that the core reports the next read, which delivered_since then lets
  // through even if the same value was delivered again.
  g_diag_hooks.spc_read_quiet &= (uint8_t)~(1u << port);
  port_event(8, port, value);
}

void audiostats_spc_port_read(int port, uint8_t value) {
  AudioStats &s = g_stats;
  port &= 3;
  // Done before the repeat test, so the quiet mark is set on logged and skipped reads alike.
  mark_read_quiet(port, value);
  if (s.spc_read_seen[port] && s.spc_last_read[port] == value && !s.delivered_since[port]) return;
  s.spc_read_seen[port] = true;
  s.spc_last_read[port] = value;
  s.delivered_since[port] = false;
  port_event(5, port, value);
}

void audiostats_spc_port_write(int port, uint8_t value) {
  AudioStats &s = g_stats;
  port &= 3;
  // Must come before the early return: rewriting the same value logs no write, yet the CPU's next
  // read of the port still has to be logged.
  s.spc_wrote_since[port] = true;
  if (s.spc_write_seen[port] && s.spc_last_write[port] == value) return;
  s.spc_write_seen[port] = true;
  s.spc_last_write[port] = value;
  port_event(6, port, value);
}

int audiostats_dsp_event(uint8_t, uint8_t) {
  close_run();
  g_stats.events++;
  return 0;
}

// The status line of audiostats_sample, at most once a second.
static __attribute__((noinline)) void sample_status() {
  AudioStats &s = g_stats;
  if (!s.output_chosen) choose_output();
  if (!s.out) return;
  uint64_t now = audiostats_ticks();
  // The reported flag lets the first line out at once; after a line at 5000 ms the next waits
  // until 6000 or later.
  if (!s.reported || now - s.last_report_ms >= 1000) {
    s.reported = true;
    s.last_report_ms = now;
    report(now);
  }
}

void audiostats_sample(int16_t left, int16_t right, bool dropped, uint32_t queued) {
  AudioStats &s = g_stats;
  AudioStatsTotals &t = s.t;
  if (dropped) {
    // Dropped samples in a row share one run. With run_began at 100, a run still open is counted
    // again when events reaches 16485, as 16385 exceeds the limit.
    if (!s.run_open || s.events - s.run_began > kDropRunEvents) {
      s.run_open = true;
      s.run_began = s.events;
      t.drop_runs++;
      s.events++;
    }
    t.dropped++;
    if (left < -kAudibleLimit || left > kAudibleLimit || right < -kAudibleLimit || right > kAudibleLimit)
      t.dropped_audible++;
  } else {
    close_run();
  }
  // Dropped samples count as produced too.
  t.produced++;
  if (s.context == 1) t.prod_cpu++;
  else if (s.context == 2) t.prod_audio++;
  // The high-water mark is raised only here, whereas occupancy is also set by the consume, priming
  // and underflow calls.
  if (queued > t.hiwater) t.hiwater = queued;
  t.occupancy = queued;
  // With no status line to print the clock is not read: this runs for every
  // S-DSP frame.
  if (s.output_chosen && !s.out) return;
  sample_status();
}

void audiostats_consume(uint32_t, uint32_t frames, uint32_t left) {
  AudioStatsTotals &t = g_stats.t;
  t.consumed += frames;
  t.consume_calls++;
  t.occupancy = left;
  // A pull ends the drop run, so a drop after it counts as a new one.
  close_run();
  g_stats.events++;
}

void audiostats_priming(uint32_t queued) {
  g_stats.t.priming++;
  g_stats.t.occupancy = queued;
}

void audiostats_underflow(uint32_t queued, uint32_t missing) {
  AudioStatsTotals &t = g_stats.t;
  t.underflows++;
  t.missing_frames += missing;
  t.occupancy = queued;
}

const char *audiostats_event_name(uint8_t kind) {
  switch (kind) {
    case 4: return "cpu_wr";
    case 5: return "spc_rd";
    case 6: return "spc_wr";
    case 7: return "cpu_rd";
    case 8: return "cpu_ap";
    default: return "?";
  }
}

// To read on, a caller passes the index after the last event it received. If oldest comes back
// greater than from, the events between them have been overwritten.
uint32_t audiostats_port_events(uint64_t from, uint32_t max, PortEvent *out, uint64_t *oldest, uint64_t *total) {
  emu_lock_enter();
  const AudioStats &s = g_stats;
  uint64_t all = s.write_index;
  // With 70000 events recorded, the oldest still held is 4464, and a smaller from is moved up to
  // it.
  uint64_t first = all > kPortEventRing ? all - kPortEventRing : 0;
  uint64_t i = from > first ? from : first;
  uint32_t n = 0;
  for (; i < all && n < max; i++) out[n++] = s.ring[i % kPortEventRing];
  emu_lock_leave();
  // Both results come from values taken under the lock, so they match the events copied.
  if (oldest) *oldest = first;
  if (total) *total = all;
  return n;
}

uint32_t audiostats_dma_events(uint32_t, void *, uint32_t, int *evicted) {
  if (evicted) *evicted = 0;
  return 0;
}

AudioStatsTotals audiostats_totals() { return g_stats.t; }

void audiostats_reset_for_tests() {
  if (g_stats.out_is_file && g_stats.out) fclose(g_stats.out);
  // Also forgets the output choice, so the environment is read again. The tick and beam sources
  // live outside g_stats and stay set.
  memset(&g_stats, 0, sizeof g_stats);
  // Must be cleared along with the counters, or the core could hold back reads that the emptied
  // record has to log as first ones.
  g_diag_hooks.spc_read_quiet = 0;
}

void audiostats_set_tick_source(uint64_t (*ticks)()) { g_tick_source = ticks; }
