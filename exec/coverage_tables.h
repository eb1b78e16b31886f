// Coverage capture records shared by the capture, the discovery table and the
// read-back of an earlier run's files. Not for use outside exec/coverage*.cpp.
#pragma once
#include <cstdint>
#include <cstdio>

constexpr uint32_t kCovMaxRows = 65536;
constexpr uint32_t kCovIndexSlots = 131072;
constexpr uint32_t kCovCostRows = 131072;
constexpr uint32_t kCovCostProbe = 32;
constexpr uint32_t kCovRamRows = 64;
constexpr uint32_t kCovRamBytes = 512;
constexpr uint32_t kCovReasonMax = 63;
constexpr uint32_t kCovPathMax = 1024;

struct CoverageSite {
  uint32_t site_pc24, target_pc24;
  uint8_t mx, site_kind;
  uint64_t completed_hits, observed_hits, yielded_hits, pending_hits;
  uint64_t sequence;
  uint32_t journal_bits;
  char fallback_reason[kCovReasonMax + 1];
  uint64_t bail_hits;
  int32_t first_frame, last_frame;
};

struct CoverageCost {
  uint32_t pc24;
  uint8_t mx, emulation, used, processor;
  uint64_t instructions, guest_cycles;
};

struct CoverageRamRoutine {
  uint32_t entry_pc24, first_caller;
  uint8_t mx, nondeterministic;
  uint16_t likely_len;
  uint32_t hash;
  uint64_t hits;
  int32_t first_frame;
  uint8_t bytes[kCovRamBytes];
};

struct CoverageIdentity {
  char rom_sha256[65];
  char module_id[128];
  char program_digest[65];
  char build_digest[65];
  char generation_digest[65];
  char mapper[32];
};

// The discovery table.
struct CoverageTable {
  CoverageSite *rows;
  uint32_t capacity, count;
  uint32_t *index;
  int32_t tier_hits;
  uint64_t overflowed, journal_failures;
};

extern CoverageTable g_cov_table;
extern CoverageCost *g_cov_costs;
extern uint64_t g_cov_dropped_costs;
extern CoverageRamRoutine g_cov_ram[kCovRamRows];
extern uint32_t g_cov_ram_count;
extern uint64_t g_cov_ram_overflow;
extern CoverageIdentity g_cov_identity;
extern uint64_t g_cov_sequence;

// Copy src into dst (size bytes with the terminator), control characters,
// '"' and '\\' becoming '_'.
void coverage_clean_copy(char *dst, size_t size, const char *src);
// mx (M<<1 | X) of an entry_mx text ("M0X0".."M1X1"), or -1.
int coverage_mx_from_name(const char *name);
const char *coverage_kind_name(uint8_t kind);
// Row index of (site, target, mx, kind), adding a zeroed row when absent
// (reason from the resolver); -1 on overflow. added reports a new row.
int coverage_find_or_add(uint32_t site, uint32_t target, uint8_t mx, uint8_t kind, bool *added);
// Cost row for (processor, pc, mx, E), claiming a free one; null when the
// neighbourhood is full or the table cannot be allocated.
CoverageCost *coverage_cost_row(uint8_t processor, uint32_t pc24, uint8_t mx, uint8_t e);
// FNV-1a of a byte run.
uint32_t coverage_fnv1a(const uint8_t *bytes, size_t n);

// The fixed files an earlier run may have left at the capture's paths: read
// once per process, before its first record, when capture is on and a ROM
// identity is set. Their rows fill the (still empty) tables.
void coverage_restore_once();
// Read the files back again at the next record (a new process).
void coverage_restore_rearm();
// Archive an existing manifest at path to "path.<capture id>.previous.json";
// false (with the message and the archive-failed flag) when it cannot.
bool coverage_archive_manifest(const char *path);
// Ask for the capture's paths to be prepared again (after a failed archive
// the manifest then moves to a name of its own).
void coverage_paths_unprepare();

// Tests: forget the capture, its identity, paths and tables without writing
// anything, as a new process starts; the files are read back again.
void coverage_forget_for_tests();
