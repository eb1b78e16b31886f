// Coverage discovery table, journal rows and checkpoint files: one row per
// (site, target, mx, kind) with what happened there, the first event of each
// kind appended to the journal (JSON lines), and the whole table with the RAM
// routines and cost samples written periodically to the checkpoint manifest.
//
// Deliberate divergences:
// - The checkpoint is flushed to disk (fsync) before it replaces the manifest,
//   so a crash while writing keeps the previous export whole.
// - A row's fallback reason is kept to 63 characters.
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <ctime>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include "core/cpu/cpu.h"
#include "core/snes/cpu_state.h"
#include "core/snes/snes_frame.h"
#include "exec/coverage.h"
#include "exec/coverage_tables.h"
#include "exec/game_hooks.h"
#include "core/file/file_io.h"

// Counts what happened at each discovered place in one global table and exports it as JSON.
// coverage_record_discovery books an arrival as pending, and coverage_record_outcome later moves
// it to its final counter; both find the row through a hashed index and journal it when an event
// kind is new to it. coverage_tick drives the rest by wall clock, flushing the journal and writing
// checkpoints. The restore code parses these members strictly, so a change to the output here
// needs the same change there.
CoverageTable g_cov_table;

namespace {

// The index is M << 1 | X, so "M1X0" stands at 2. Bit 2 of a row's mx is the emulation flag and
// has to be masked off before indexing.
const char *const kMxNames[4] = {"M0X0", "M0X1", "M1X0", "M1X1"};

// Mixes the whole key into a first slot; the multiplication is meant to wrap. The mask works as a
// modulus only while kCovIndexSlots is a power of two.
uint32_t index_start(uint32_t site, uint32_t target, uint8_t mx, uint8_t kind) {
  return ((target * (uint32_t)-34383) ^ ((uint32_t)mx << 8) ^ kind ^ site) & (kCovIndexSlots - 1);
}

// The bit is set before the write, so a row is offered to the journal once per event kind even if
// that write fails. Counters and sequence must be up to date before the call, since the line shows
// them as they are.
void journal_if_new(int row, uint32_t bit) {
  CoverageSite *r = &g_cov_table.rows[row];
  if (r->journal_bits & bit) return;
  r->journal_bits |= bit;
  coverage_journal_row(row);
}

struct TickState {
  bool started;
  long long last_checkpoint, last_flush;
};
TickState g_tick;

// The environment is read once and remembered. Empty values and values starting with '0' mean off.
bool verbose() {
  static int v = -1;
  if (v < 0) {
    const char *e = getenv("TOLVANE_TIER2_VERBOSE");
    v = e && e[0] && e[0] != '0' ? 1 : 0;
  }
  return v != 0;
}

}  // namespace

// Values outside the listed kinds also come out as "indirect_dispatch".
const char *coverage_kind_name(uint8_t kind) {
  switch (kind) {
    case kCovIndirectGoto: return "indirect_goto";
    case kCovBankMiss: return "bank_miss";
    case kCovCallGap: return "call_gap";
    case kCovGotoGap: return "goto_gap";
    default: return "indirect_dispatch";
  }
}

// The name must not be null; callers test that first.
int coverage_mx_from_name(const char *name) {
  for (int i = 0; i < 4; i++)
    if (strcmp(name, kMxNames[i]) == 0) return i;
  return -1;
}

// Returns a row number, not a pointer, because growing the table can move all rows. It is -1 when
// the table is full or memory runs out, and each such call adds to overflowed.
int coverage_find_or_add(uint32_t site, uint32_t target, uint8_t mx, uint8_t kind, bool *added) {
  if (added) *added = false;
  CoverageTable &t = g_cov_table;
  if (!t.index) {
    t.index = (uint32_t *)std::calloc(kCovIndexSlots, sizeof(uint32_t));
    if (!t.index) {
      t.overflowed++;
      return -1;
    }
  }
  uint32_t slot = index_start(site, target, mx, kind);
  // The index has twice as many slots as rows, so an empty slot is always met.
  for (;;) {
    // Slots hold the row number plus one, so the zeros from calloc mean empty: row 0 is stored as
    // 1.
    uint32_t v = t.index[slot];
    if (v == 0) break;
    CoverageSite *r = &t.rows[v - 1];
    if (r->site_pc24 == site && r->target_pc24 == target && r->mx == mx && r->site_kind == kind) return (int)(v - 1);
    slot = (slot + 1) & (kCovIndexSlots - 1);
  }
  // Tested after the search, so rows already present are still found and counted when the table is
  // full.
  if (t.count >= kCovMaxRows) {
    t.overflowed++;
    return -1;
  }
  if (t.count == t.capacity) {
    uint32_t cap = t.capacity ? t.capacity * 2 : 256;
    // The result goes to a separate pointer because a failed realloc leaves the old block valid
    // and still in use.
    CoverageSite *grown = (CoverageSite *)std::realloc(t.rows, (size_t)cap * sizeof(CoverageSite));
    if (!grown) {
      t.overflowed++;
      return -1;
    }
    t.rows = grown;
    t.capacity = cap;
  }
  int row = (int)t.count++;
  CoverageSite *r = &t.rows[row];
  std::memset(r, 0, sizeof *r);
  r->site_pc24 = site;
  r->target_pc24 = target;
  r->mx = mx;
  r->site_kind = kind;
  coverage_clean_copy(r->fallback_reason, sizeof r->fallback_reason, coverage_fallback_reason(target, mx));
  r->first_frame = r->last_frame = (int32_t)g_frame;
  // Linked last, once nothing can fail any more, so the index never points at a row that was not
  // made.
  t.index[slot] = (uint32_t)row + 1;
  if (added) *added = true;
  return row;
}

int coverage_record_discovery(uint32_t site, uint32_t target, uint8_t mx, uint8_t kind, int arrival) {
  if (!coverage_enabled()) return -1;
  // Must come before the lookup: adding a row first would make the table non-empty, and the
  // earlier run's rows would not be taken over.
  coverage_restore_once();
  int row = coverage_find_or_add(site & 0xFFFFFF, target & 0xFFFFFF, mx, kind, nullptr);
  if (row < 0) return -1;
  // A negative arrival counts the visit as pending until an outcome follows; otherwise the row is
  // only found or made.
  if (arrival < 0) {
    CoverageSite *r = &g_cov_table.rows[row];
    r->pending_hits++;
    r->sequence = coverage_next_sequence();
    journal_if_new(row, 1u << 1);
  }
  return row;
}

void coverage_record_outcome(uint32_t site, uint32_t target, uint8_t mx, uint8_t kind, uint8_t outcome) {
  if (outcome > kCovYielded) return;
  int row = coverage_record_discovery(site, target, mx, kind, 0);
  if (row < 0) return;
  CoverageSite *r = &g_cov_table.rows[row];
  // An observed event was never booked as pending, so it leaves that counter alone.
  if (outcome == kCovObserved) {
    r->observed_hits++;
  } else {
    // An outcome may come without a counted arrival; the test keeps the unsigned counter from
    // wrapping below zero.
    if (r->pending_hits > 0) r->pending_hits--;
    if (outcome == kCovBail) r->bail_hits++;
    if (outcome == kCovCompleted) r->completed_hits++;
    if (outcome == kCovYielded) r->yielded_hits++;
  }
  r->sequence = coverage_next_sequence();
  r->last_frame = (int32_t)g_frame;
  coverage_ram_routine(target, site, mx);
  journal_if_new(row, 1u << (outcome + 1));
}

void coverage_record_observed(uint32_t site, uint32_t target, uint8_t mx, uint8_t kind) {
  coverage_record_outcome(site, target, mx, kind, kCovObserved);
}

void coverage_tier_hit() {
  if (coverage_enabled()) g_cov_table.tier_hits++;
}

// ---- JSON

void coverage_json_header(FILE *f, const char *title, bool discovery) {
  coverage_prepare_paths(title);
  char clean[128];
  coverage_clean_copy(clean, sizeof clean, title && title[0] ? title : "unknown");
  const CoverageIdentity &id = g_cov_identity;
  // The object is left open and ends in a comma, so the caller has to write at least one more
  // member and the closing brace.
  fprintf(f,
          "{\"schema\":\"tolvane tier2 %s v2\",\"capture_id\":\"%s\",\"rom_title\":\"%s\",\"sequence\":%" PRIu64
          ",\"identity\":{\"rom_sha256\":\"%s\",\"module_id\":\"%s\",\"program_digest\":\"%s\",\"build_digest\":\"%s\","
          "\"generation_digest\":\"%s\",\"mapper\":\"%s\"},",
          discovery ? "discovery" : "coverage", coverage_capture_id(), clean, g_cov_sequence, id.rom_sha256,
          id.module_id, id.program_digest, id.build_digest, id.generation_digest, id.mapper);
}

// Addresses are printed as six upper-case digits because get_hex accepts no other form.
void coverage_json_site(FILE *f, int row) {
  const CoverageSite &r = g_cov_table.rows[row];
  fprintf(f,
          "{\"site_pc24\":\"0x%06X\",\"target_pc24\":\"0x%06X\",\"entry_mx\":\"%s\",\"emulation\":%u,\"site_kind\":\"%s\","
          "\"fallback_reason\":\"%s\",\"observed_hits\":%" PRIu64 ",\"completed_hits\":%" PRIu64
          ",\"yielded_hits\":%" PRIu64 ",\"pending_hits\":%" PRIu64 ",\"bail_hits\":%" PRIu64 ",\"sequence\":%" PRIu64
          ",\"first_frame\":%d,\"last_frame\":%d}",
          r.site_pc24, r.target_pc24, kMxNames[r.mx & 3], (unsigned)((r.mx >> 2) & 1), coverage_kind_name(r.site_kind),
          r.fallback_reason, r.observed_hits, r.completed_hits, r.yielded_hits, r.pending_hits, r.bail_hits,
          r.sequence, (int)r.first_frame, (int)r.last_frame);
}

void coverage_json_discoveries(FILE *f, const char *indent) {
  for (uint32_t i = 0; i < g_cov_table.count; i++) {
    fputs(i == 0 ? "\n" : ",\n", f);
    fputs(indent ? indent : "", f);
    coverage_json_site(f, (int)i);
  }
}

void coverage_json_costs(FILE *f) {
  // Both members are written even without samples, since a checkpoint lacking either is refused on
  // restore. The closing comma again needs a member after it.
  fprintf(f, "\"dropped_cost_samples\":%" PRIu64 ",\"costs\":[", g_cov_dropped_costs);
  bool first = true;
  if (g_cov_costs)
    for (uint32_t i = 0; i < kCovCostRows; i++) {
      const CoverageCost &c = g_cov_costs[i];
      if (!c.used) continue;
      fprintf(f,
              "%s{\"record_kind\":\"instruction\",\"site_pc24\":0,\"processor\":\"%s\",\"target_pc24\":\"0x%06X\","
              "\"entry_mx\":\"M%uX%u\",\"emulation\":%u,\"interpreted_instructions\":%" PRIu64
              ",\"guest_cycles\":%" PRIu64 "}",
              first ? "" : ",", c.processor == 1 ? "sa1" : "snes_cpu", c.pc24, (unsigned)((c.mx >> 1) & 1),
              (unsigned)(c.mx & 1), (unsigned)c.emulation, c.instructions, c.guest_cycles);
      first = false;
    }
  fputs("],", f);
}

void coverage_journal_row(int row) {
  if (row < 0 || (uint32_t)row >= g_cov_table.count) return;
  const char *title = snes_game_name();
  // The stream is kept open between rows, so it is not closed here; coverage_journal_flush pushes
  // the lines out.
  FILE *f = coverage_journal_open(title);
  if (!f) {
    // No journal while capture is off or its paths failed; a failed open is
    // counted by the failure flag already.
    return;
  }
  coverage_json_header(f, title, true);
  fputs("\"row\":", f);
  coverage_json_site(f, row);
  fputs("}\n", f);
  if (std::ferror(f)) {
    g_cov_table.journal_failures++;
    // The error flag would otherwise stay set and count every later line as a failure as well.
    std::clearerr(f);
  }
}

bool coverage_write_checkpoint(const char *path, const char *title) {
  if (!coverage_enabled() || !path || !path[0]) return false;
  char temp[1200];
  // 1099 characters plus ".tmp" and the terminator make 1104, so temp cannot be cut short to some
  // other name.
  if (std::strlen(path) > 1099) return false;
  snprintf(temp, sizeof temp, "%s.tmp", path);
  // Not through a link planted at the temporary name; the rename then
  // replaces whatever stands at the checkpoint's own name.
  FILE *f = file_fopen_write(temp, false, nullptr);
  if (!f) {
    fprintf(stderr, "[coverage] cannot write checkpoint: %s\n", temp);
    return false;
  }
  // Taken before the header prints the sequence, which puts the checkpoint's number above that of
  // every row in it.
  coverage_next_sequence();
  coverage_json_header(f, title, false);
  const CoverageTable &t = g_cov_table;
  fprintf(f,
          "\"total_tier_hits\":%ld,\"distinct_sites\":%d,\"overflowed_tuples\":%" PRIu64
          ",\"journal_write_failures\":%" PRIu64 ",\"discoveries\":[",
          (long)t.tier_hits, (int)t.count, t.overflowed, t.journal_failures + (coverage_failed() ? 1 : 0));
  coverage_json_discoveries(f, "  ");
  fprintf(f, "],\"ram_routines_overflow\":%" PRIu64 ",\"ram_routines\":[", g_cov_ram_overflow);
  for (uint32_t i = 0; i < g_cov_ram_count; i++) {
    const CoverageRamRoutine &r = g_cov_ram[i];
    // A likely_len of 0 is written as the full buffer with "terminated" false. The cap keeps the
    // byte loop inside r.bytes.
    unsigned len = r.likely_len ? r.likely_len : kCovRamBytes;
    if (len > kCovRamBytes) len = kCovRamBytes;
    fprintf(f,
            "%s%s{\"entry_pc24\":\"0x%06X\",\"likely_len\":%u,\"terminated\":%s,\"hash\":\"0x%08X\",\"hits\":%" PRIu64
            ",\"first_frame\":%d,\"first_caller\":\"0x%06X\",\"entry_mx\":\"%s\",\"emulation\":%u,"
            "\"nondeterministic\":%s,\"bytes\":\"",
            i == 0 ? "\n" : ",\n", "  ", r.entry_pc24, len, r.likely_len ? "true" : "false", r.hash, r.hits,
            (int)r.first_frame, r.first_caller, kMxNames[r.mx & 3], (unsigned)((r.mx >> 2) & 1),
            r.nondeterministic ? "true" : "false");
    for (unsigned b = 0; b < len; b++) fprintf(f, "%02X", r.bytes[b]);
    fputs("\"}", f);
  }
  fputs("],", f);
  coverage_json_costs(f);
  // Written as the last member, so a file cut off earlier lacks it and is refused when read back.
  fputs("\"checkpoint_complete\":true}\n", f);
  // The order matters: fflush hands the buffered text to the system, the sync puts it on disk, and
  // the file is closed before it is renamed. Any failure skips the rename.
  bool ok = std::fflush(f) == 0 && !std::ferror(f);
#ifdef _WIN32
  if (ok && _commit(_fileno(f)) != 0) ok = false;
#else
  if (ok && fsync(fileno(f)) != 0) ok = false;
#endif
  if (std::fclose(f) != 0) ok = false;
  if (ok) ok = coverage_replace_file(temp, path);
  if (!ok) {
    fprintf(stderr, "[coverage] checkpoint failed; previous export retained: %s\n", path);
    std::remove(temp);
  }
  coverage_journal_flush();
  return ok;
}

void coverage_checkpoint(const char *title) {
  if (!coverage_enabled() || !coverage_identity_set()) return;
  // Without this, a checkpoint due before the first discovery would replace the earlier run's file
  // with an empty table.
  coverage_restore_once();
  const char *path = coverage_manifest_path(title);
  coverage_write_checkpoint(path, title);
  if (verbose()) fprintf(stderr, "[tier2] per-run coverage manifest: %s\n", path);
}

void coverage_tick() {
  if (!coverage_enabled()) return;
  long long now = (long long)std::time(nullptr);
  // The first tick only starts the clocks, so no checkpoint is written at once.
  if (!g_tick.started) {
    g_tick.started = true;
    g_tick.last_checkpoint = now;
    g_tick.last_flush = now;
  }
  if (now != g_tick.last_flush) {
    coverage_journal_flush();
    g_tick.last_flush = now;
  }
  // Times are whole seconds: after a checkpoint at 100 the next is due at 105.
  if (now - g_tick.last_checkpoint > 4) {
    coverage_checkpoint(snes_game_name());
    g_tick.last_checkpoint = now;
  }
}

void coverage_reset() {
  // The last state is written before the rows are freed. The sequence is not reset below, so
  // numbering carries on.
  if (coverage_identity_set()) coverage_checkpoint(snes_game_name());
  CoverageTable &t = g_cov_table;
  std::free(t.rows);
  std::free(t.index);
  t.rows = nullptr;
  t.index = nullptr;
  t.capacity = t.count = 0;
  t.journal_failures = 0;
  t.overflowed = 0;
  t.tier_hits = 0;
  g_cov_ram_count = 0;
  g_cov_ram_overflow = 0;
}

void coverage_json_execution_share(FILE *f) {
  uint64_t insns = cpu_interp_insns(), cycles = cpu_interp_cycles();
  uint64_t cpu_cycles = g_cpu.cpu_cycles;
  double interp_pct = 0, aot_pct = 0;
  if (cpu_cycles) {
    // The share is held to 100 so that the other one cannot turn negative: 25 of 200 cycles give
    // 12.5 and 87.5. With no cycles yet both stay 0, which avoids a division by zero.
    interp_pct = (double)cycles * 100.0 / (double)cpu_cycles;
    if (interp_pct > 100) interp_pct = 100;
    aot_pct = 100 - interp_pct;
  }
  fprintf(f,
          "  \"execution_share\": {\"frame\": %d, \"interp_insns\": %" PRIu64 ", \"interp_cycles\": %" PRIu64
          ", \"cpu_cycles\": %" PRIu64 ", \"master_cycles\": %" PRIu64
          ", \"interp_cycle_pct\": %.4f, \"aot_cycle_pct\": %.4f},\n",
          (int)g_frame, insns, cycles, cpu_cycles, g_cpu.master_clock, interp_pct, aot_pct);
}
