// Coverage capture switch of the recompiled-code execution subsystem (the
// parts the mod runtime drives).
#pragma once
#include <cstdint>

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
