// Coverage capture: where the game fell back to the interpreter and what the
// interpreter ran, for the code generator that builds the compiled entries.
#pragma once
#include <cstdint>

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

// Whether coverage capture of interpreter fallbacks is on, deciding it from
// its sources on first use.
bool coverage_enabled();
// Whether the built-in coverage package is offered to the launcher
// (--expose-coverage-mod or ExposeCoverageMod).
bool coverage_exposed();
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
// At every ROM load, after coverage_reset.
void coverage_begin(const char *rom_sha256, const char *module_id, const char *program_digest, const char *mapper);
void coverage_set_generation_digest(const char *digest);
// Checkpoint of the current capture under the title id, when capture is on.
void coverage_checkpoint(const char *title);
// At ROM load: a last checkpoint, then the tables are emptied.
void coverage_reset();
// Per-instruction cost sample of interpreted main-CPU code.
void coverage_cost_sample(uint32_t pc24, uint8_t mx, uint8_t e, uint32_t cycles);
// Journal flush and checkpoint pacing; run by the bridge and the frame entry.
void coverage_tick();
// Find or add the (site, target, mx, kind) row; arrival < 0 counts a pending arrival.
int coverage_record_discovery(uint32_t site, uint32_t target, uint8_t mx, uint8_t kind, int arrival);
void coverage_record_outcome(uint32_t site, uint32_t target, uint8_t mx, uint8_t kind, uint8_t outcome);
// An arrival the bridge observed (call_gap, goto_gap).
void coverage_record_observed(uint32_t site, uint32_t target, uint8_t mx, uint8_t kind);
// One fallback entry taken.
void coverage_tier_hit();
