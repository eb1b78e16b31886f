// Coverage capture: where the game fell back to the interpreter and what the
// interpreter ran, for the code generator that builds the compiled entries.
// The switch, identity, paths, cost samples and RAM routines are in
// coverage.cpp; the discovery table, journal rows and checkpoint writer in
// coverage_table.cpp; reading an earlier run's files back in coverage_restore.cpp.
#pragma once
#include <cstdint>
#include <cstdio>

// Site kinds of the discovery table.
enum CoverageKind : uint8_t {
  kCovIndirectDispatch = 0,
  kCovIndirectGoto = 1,
  kCovBankMiss = 2,
  kCovCallGap = 3,
  kCovGotoGap = 4,
};

// Outcomes of a fallback run or bridge arrival.
enum CoverageOutcome : uint8_t {
  kCovBail = 0,
  kCovCompleted = 1,
  kCovObserved = 2,
  kCovYielded = 3,
};

// ---- the switch
// Whether coverage capture of interpreter fallbacks is on, deciding it from
// its sources on first use.
bool coverage_enabled();
// Decide the switch again from all its sources.
void coverage_resolve();
// Whether the built-in coverage package is offered to the launcher
// (--expose-coverage-mod or ExposeCoverageMod).
bool coverage_exposed();
// The source that decided: "default", "mod", "config", "environment",
// "journal environment" or "launch".
const char *coverage_source();
// Record the mod runtime's wish to capture and decide capture again;
// configuration and environment still override it.
void coverage_set_mod_enabled(bool enabled);

// ---- identity and switch inputs set by the machine
// The title's capture default (1 on, 0 off); the switch is resolved again.
void coverage_set_title_default(int flag);
// Run when capture is switched off: the machine's checkpoint writer.
void coverage_set_flush_callback(void (*callback)());
// Gives the fallback reason of a new discovery (the dispatcher's resolver).
void coverage_set_reason_resolver(const char *(*resolver)(uint32_t address, uint32_t variant_index));
// The resolver's answer, or "exact_entry_unavailable" when none is registered.
const char *coverage_fallback_reason(uint32_t target, uint8_t mx);
// At every ROM load, after coverage_reset.
void coverage_begin(const char *rom_sha256, const char *module_id, const char *program_digest, const char *mapper);
void coverage_set_generation_digest(const char *digest);
// Whether a ROM identity is set (its SHA-256 is not empty).
bool coverage_identity_set();

// ---- paths and the journal file
void coverage_prepare_paths(const char *title);
const char *coverage_manifest_path(const char *title);
const char *coverage_journal_path();
const char *coverage_capture_id();
FILE *coverage_journal_open(const char *title);
void coverage_journal_flush();
void coverage_journal_close();
bool coverage_failed();
uint64_t coverage_next_sequence();
// Replace path by the finished temporary file (flushed to disk first).
bool coverage_replace_file(const char *temp_path, const char *path);

// ---- samples
// Per-instruction cost sample of interpreted main-CPU code.
void coverage_cost_sample(uint32_t pc24, uint8_t mx, uint8_t e, uint32_t cycles);
// The same for a secondary processor (the SA-1 passes 1).
void coverage_cost_sample_processor(uint8_t processor, uint32_t pc24, uint8_t mx, uint8_t e, uint32_t cycles);
// Snapshot of a routine run from work RAM (banks $7E/$7F only).
void coverage_ram_routine(uint32_t entry, uint32_t site, uint8_t mx);

// ---- the discovery table
// Find or add the (site, target, mx, kind) row; arrival < 0 counts a pending arrival.
int coverage_record_discovery(uint32_t site, uint32_t target, uint8_t mx, uint8_t kind, int arrival);
void coverage_record_outcome(uint32_t site, uint32_t target, uint8_t mx, uint8_t kind, uint8_t outcome);
// An arrival the bridge observed (call_gap, goto_gap).
void coverage_record_observed(uint32_t site, uint32_t target, uint8_t mx, uint8_t kind);
// One fallback entry taken.
void coverage_tier_hit();

// ---- files
// Checkpoint of the current capture under the title id, when capture is on.
void coverage_checkpoint(const char *title);
// Write the checkpoint document to path (through "path.tmp"); false on failure.
bool coverage_write_checkpoint(const char *path, const char *title);
void coverage_json_header(FILE *f, const char *title, bool discovery);
void coverage_json_site(FILE *f, int row);
void coverage_json_discoveries(FILE *f, const char *indent);
void coverage_json_costs(FILE *f);
void coverage_journal_row(int row);
// Journal flush and checkpoint pacing; run by the bridge and the frame entry.
void coverage_tick();
// At ROM load: a last checkpoint, then the tables are emptied.
void coverage_reset();
// The "execution_share" member of the post-mortem report.
void coverage_json_execution_share(FILE *f);
