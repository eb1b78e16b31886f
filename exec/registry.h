// Compiled-entry tables, the program-module registry and the variant registry.
//
// A generated unit describes its compiled routines in two constant sorted
// tables and announces itself with one ProgramModule record, registered by a
// static initialiser before main. Registration stores into constant-initialised
// arrays, so it is immune to the order in which static initialisers run.
#pragma once
#include <cstdint>

struct CpuState;

// A compiled routine: takes the live register record, returns 0 (returned),
// n > 0 (unwind n native activations) or 0x40000000 (a yield is armed).
typedef int (*CompiledRoutine)(CpuState *cpu);

struct CompiledEntry {
  uint32_t address;            // 24-bit bank:offset
  CompiledRoutine bodies[4];   // by (M << 1) | X; null = not compiled for it
  uint8_t resume_skip;         // bytes skipped after the call instruction on return
};

struct RamGuard {
  uint32_t address;
  uint32_t length;
  uint32_t fnv1a;              // FNV-1a 32 of the bytes at compile time
};

// The guard row whose address never equals a 24-bit address.
constexpr uint32_t kRamGuardSentinel = 0xFFFFFFFFu;

// A run of ROM bytes a compiled entry was made from: `length` bytes at the
// 24-bit `address` (consecutive offsets of one bank), held at `offset` of the
// module's byte pool.
struct EntryCodeSpan {
  uint32_t entry;    // the entry row's address
  uint32_t address;
  uint32_t length;
  uint32_t offset;
};

struct ProgramModule {
  const char *id;
  const CompiledEntry *entries;
  uint32_t entry_count;
  const RamGuard *guards;
  uint32_t guard_count;
  uint32_t rom_size;
  uint8_t rom_sha256[32];
  const char *program_digest;     // 64 lowercase hex digits
  const char *generation_digest;  // 64 lowercase hex digits
  // The code bytes of the entries, sorted by entry then address (none: null).
  // A loaded ROM runs an entry compiled only where it holds all of that
  // entry's runs; a ROM whose SHA-256 is rom_sha256 runs every entry.
  const EntryCodeSpan *code_spans;
  uint32_t code_span_count;
  const uint8_t *code_bytes;
};

constexpr uint32_t kModuleCapacity = 16;
constexpr uint32_t kVariantCapacity = 32;
constexpr uint32_t kVariantBootPokes = 8;

struct VariantBootPoke {
  uint32_t address;
  uint32_t value;
};

struct RuntimeVariant {
  // The record the mod system hands over (id .. boot_entry).
  char id[64];
  char display_name[64];
  char module[64];
  char save_namespace[64];
  char selector_group[64];
  int32_t selector_order;
  uint8_t selector_wram_present;
  uint32_t selector_wram_address;
  uint8_t selector_wram_value;
  char package_id[64];
  char feature_id[64];
  char source_rom_id[64];
  uint8_t source_rom_sha256[32];
  uint8_t source_rom_sha256_present;
  char patch_path[1024];
  uint8_t patch_sha256[32];
  VariantBootPoke boot_pokes[kVariantBootPokes];
  int32_t boot_poke_count;
  uint32_t boot_entry;
  // Registry's own fields.
  uint32_t builtin;
  char status[160];
  uint64_t check_word;
};

// Static initialiser of the generated unit: fills its module record and
// registers it (defined by the generated unit).
void gen_register_module();

// 1 when added; 0 with one stderr line for a missing id, a duplicate id or a
// full registry (the duplicate test first).
int module_register(const ProgramModule *module);
// First registered module whose id equals `id` byte for byte; null for null.
const ProgramModule *module_find(const char *id);
// The current module (nothing sets it in this system: null).
const ProgramModule *module_current();
uint32_t module_count();

// Slot with this id, else a new zeroed slot at the end; null (one stderr line)
// when all 32 are used.
RuntimeVariant *variant_find_or_add(const char *id);
// Removes every package slot, packing the builtin slots at the front.
void variant_drop_packages();
// Registers one package variant; null for a null record, an empty id, a
// collision with a builtin variant (one stderr line) or a full registry.
RuntimeVariant *variant_add_package(const RuntimeVariant *record);
uint32_t variant_count();
RuntimeVariant *variant_at(uint32_t index);
// The current variant (none = null); set by whoever selects a variant.
RuntimeVariant *variant_current();
void variant_set_current(RuntimeVariant *variant);

// FNV-1a 32 (basis 0x811C9DC5, prime 16777619) over a buffer.
uint32_t fnv1a32(const uint8_t *data, uint32_t length);

// Test aid: empties both registries.
void registry_reset_for_tests();
