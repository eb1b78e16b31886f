// Coverage capture switch of the recompiled-code execution subsystem (the
// parts the mod runtime drives).
#pragma once

// Whether coverage capture of interpreter fallbacks is on, deciding it from
// its sources on first use.
bool coverage_enabled();
// Whether the built-in coverage package is offered to the launcher
// (--expose-coverage-mod or ExposeCoverageMod).
bool coverage_exposed();
// Record the mod runtime's wish to capture and decide capture again;
// configuration and environment still override it.
void coverage_set_mod_enabled(bool enabled);
