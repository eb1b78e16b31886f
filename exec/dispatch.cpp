/*
 * Decides whether a guest address runs a compiled routine or is left to the interpreter. A lookup
 * takes the override tables or else the module's, bisects by 24-bit address, and drops module rows
 * whose verdict in g_bound is zero. The M and X flags then pick one of four bodies, and in banks
 * $7E and $7F a hash of the live bytes must match the guard row. When that gives nothing, the
 * address with bit 23 flipped is tried, if the mirror rule allows it. The verdicts are shared
 * state, rebuilt when the module, cartridge or load count differ from those they were made for.
 */
#include "exec/dispatch.h"

#include <cstring>

#include "exec/bridge.h"
#include "coproc/cx4.h"
#include "coproc/sa1.h"
#include "coproc/sdd1.h"
#include "core/apu/apu_sync.h"
#include "core/cart/cart.h"
#include "core/cpu/cpu.h"
#include "core/hash/hashes.h"
#include "core/snes/cpu_state.h"
#include "core/snes/snes.h"
#include "diag/wlog.h"
#include "core/snes/snes_frame.h"

// The pointers are kept without copying, so the caller's arrays must outlive the override, and
// their rows must be sorted by address for bisect.
static const CompiledEntry *g_override_entries;
static uint32_t g_override_entry_count;
static const RamGuard *g_override_guards;
static uint32_t g_override_guard_count;

struct GuardRefusal {
  uint32_t address;
  uint64_t count;
};
static GuardRefusal g_refusals[32];
static uint32_t g_refusal_rows;

void dispatch_set_override(const CompiledEntry *entries, uint32_t entry_count, const RamGuard *guards,
                           uint32_t guard_count) {
  g_override_entries = entries;
  g_override_entry_count = entries ? entry_count : 0;
  g_override_guards = entries ? guards : nullptr;
  g_override_guard_count = entries ? guard_count : 0;
}

static const ProgramModule *builtin_module() {
  const ProgramModule *m = module_current();
  return m ? m : module_find("main");
}

// Which of the module's entries the loaded ROM may run compiled, decided
// once per cartridge load (dispatch_bind_rom, or the first lookup after a
// load that did not come through it): the cartridge and its load count say
// whether the verdicts still hold.
static struct {
  const ProgramModule *module;
  const Cart *cart;
  uint32_t generation;
  uint32_t allowed;  // entries that may run
  // Indexed as module->entries is; a zero makes the row count as absent.
  uint8_t ok[kDispatchEntryCapacity];
} g_bound;

// 1 when every run of the entry's recorded bytes is what the cartridge holds
// at that address; 0 where a byte differs, is no plain ROM, or the module
// records no bytes for the entry.
static int entry_bytes_match(const ProgramModule *m, Cart *cart, uint32_t entry) {
  if (!m->code_spans || !m->code_bytes) return 0;
  // The runs are sorted by entry: the first of this entry's, then the rest.
  uint32_t lo = 0, hi = m->code_span_count;
  // Finds the lower bound: with entries 5, 9, 9, 12 and 9 wanted, lo ends at 1, the first of the
  // two.
  while (lo < hi) {
    uint32_t mid = lo + (hi - lo) / 2;
    if (m->code_spans[mid].entry < entry)
      lo = mid + 1;
    else
      hi = mid;
  }
  int runs = 0;
  for (uint32_t i = lo; i < m->code_span_count && m->code_spans[i].entry == entry; i++) {
    const EntryCodeSpan &span = m->code_spans[i];
    runs++;
    for (uint32_t k = 0; k < span.length; k++) {
      // The sum carries into the bank, so a run that passes $00FFFF goes on at $010000.
      uint32_t a = span.address + k;
      uint8_t *p = cart_rom_ptr(cart, (uint8_t)(a >> 16), (uint16_t)a);
      if (!p || *p != m->code_bytes[span.offset + k]) return 0;
    }
  }
  // An entry with no runs must fail here, since the loop had nothing to reject it by.
  return runs > 0;
}

static void bind(const ProgramModule *m, Cart *cart) {
  g_bound.module = m;
  g_bound.cart = cart;
  g_bound.generation = cart ? cart->sram_generation : 0;
  g_bound.allowed = 0;
  // Cleared before the early return, so without a module or a ROM no row passes.
  std::memset(g_bound.ok, 0, sizeof g_bound.ok);
  if (!m || !m->entries || !cart || !cart->rom || cart->rom_size <= 0) return;
  uint32_t n = m->entry_count < kDispatchEntryCapacity ? m->entry_count : kDispatchEntryCapacity;
  bool all = true;
  for (uint32_t i = 0; i < n; i++) {
    uint32_t address = m->entries[i].address & 0xFFFFFF;
    // Work-RAM entries hold no ROM code: their guard rows judge their bytes at every call.
    bool wram = (address >> 16) == 0x7E || (address >> 16) == 0x7F;
    g_bound.ok[i] = wram ? 1 : (uint8_t)entry_bytes_match(m, cart, address);
    all = all && g_bound.ok[i];
  }
  // The ROM the module was made from runs every entry, recorded or not.
  if (!all && cart->rom_file_size > 0 && cart->rom_file_size <= cart->rom_size) {
    // Reached only when some row failed the byte check, which spares the hash otherwise. It covers
    // the rom_file_size bytes, not the whole rom_size buffer, which may be larger.
    uint8_t digest[32];
    sha256(cart->rom, (size_t)cart->rom_file_size, digest);
    if (std::memcmp(digest, m->rom_sha256, sizeof digest) == 0) std::memset(g_bound.ok, 1, n);
  }
  for (uint32_t i = 0; i < n; i++) g_bound.allowed += g_bound.ok[i];
}

void dispatch_bind_rom(Cart *cart) { bind(builtin_module(), cart); }

// The verdicts for the live cartridge and module, made again after a load.
static const uint8_t *bound_verdicts(const ProgramModule *m) {
  Cart *cart = g_snes ? g_snes->cart : nullptr;
  // The pointer alone is not enough: a new load may reuse the same Cart, and then only the
  // generation differs.
  if (g_bound.module != m || g_bound.cart != cart || (cart && g_bound.generation != cart->sram_generation)) [[unlikely]]
    bind(m, cart);
  return g_bound.ok;
}

uint32_t dispatch_rom_entry_count() {
  // Called for its effect of bringing g_bound up to date before the count is read. The count is
  // the module's even while an override is installed.
  bound_verdicts(builtin_module());
  return g_bound.allowed;
}

// The tables in force; `allowed` gets the module's verdicts by row (null for
// the override, whose rows all stand).
static void tables(const CompiledEntry **e, uint32_t *ne, const RamGuard **g, uint32_t *ng,
                   const uint8_t **allowed = nullptr) {
  if (allowed) *allowed = nullptr;
  if (g_override_entries) {
    *e = g_override_entries;
    *ne = g_override_entry_count;
    *g = g_override_guards;
    *ng = g_override_guards ? g_override_guard_count : 0;
    return;
  }
  const ProgramModule *m = builtin_module();
  *e = m ? m->entries : nullptr;
  *ne = m && m->entries ? m->entry_count : 0;
  *g = m ? m->guards : nullptr;
  *ng = m && m->guards ? m->guard_count : 0;
  if (allowed && *ne) *allowed = bound_verdicts(m);
}

// Serves entry and guard rows alike through their address field. The rows must be sorted by it;
// among duplicates, whichever the midpoint meets first is returned.
template <typename Row>
static const Row *bisect(const Row *rows, uint32_t count, uint32_t address) {
  uint32_t lo = 0, hi = count;
  while (lo < hi) {
    uint32_t mid = lo + (hi - lo) / 2;
    if (rows[mid].address == address) return &rows[mid];
    if (rows[mid].address < address)
      lo = mid + 1;
    else
      hi = mid;
  }
  return nullptr;
}

const CompiledEntry *dispatch_find_entry(uint32_t address) {
  const CompiledEntry *e;
  const RamGuard *g;
  const uint8_t *allowed;
  uint32_t ne, ng;
  tables(&e, &ne, &g, &ng, &allowed);
  const CompiledEntry *row = e ? bisect(e, ne, address & 0xFFFFFF) : nullptr;
  // A row the loaded ROM does not hold the code of is no row for it.
  if (row && allowed) {
    uint32_t i = (uint32_t)(row - e);
    // A row past the verdict array is treated as absent instead of being read beyond its end.
    if (i >= kDispatchEntryCapacity || !allowed[i]) return nullptr;
  }
  return row;
}

const RamGuard *ramguard_find(uint32_t address) {
  const CompiledEntry *e;
  const RamGuard *g;
  uint32_t ne, ng;
  // No verdicts are asked for, so a guard row is found whatever the ROM check decided.
  tables(&e, &ne, &g, &ng);
  return g ? bisect(g, ng, address & 0xFFFFFF) : nullptr;
}

uint64_t ramguard_log_count(uint32_t address) {
  address &= 0xFFFFFF;
  for (uint32_t i = 0; i < g_refusal_rows; i++)
    if (g_refusals[i].address == address) return ++g_refusals[i].count;
  if (g_refusal_rows < 32) {
    g_refusals[g_refusal_rows] = {address, 1};
    return g_refusal_rows++, 1;
  }
  // With 32 addresses held, further ones add to row 0 and get that shared count back.
  return ++g_refusals[0].count;
}

// Thins the log: refusals print at counts 1, 2, 4, 8 and so on, while the counter keeps every one.
static bool is_power_of_two(uint64_t n) { return n && !(n & (n - 1)); }

int ramguard_refuses(CpuState *cpu, uint32_t address) {
  address &= 0xFFFFFF;
  uint8_t bank = (uint8_t)(address >> 16);
  if (bank != 0x7E && bank != 0x7F) return 0;
  const RamGuard *row = ramguard_find(address);
  if (!row) {
    uint64_t n = ramguard_log_count(address);
    if (is_power_of_two(n)) {
      fprintf(stderr,
              "[ram-guard] $%06X has an AOT body but no guard record; refusing to bounce, running "
              "interpreter floor [x%llu]\n",
              address, (unsigned long long)n);
      fflush(stderr);
    }
    return 1;
  }
  // FNV-1a over the live bytes: xor first, then multiply. The 16-bit cast keeps the reads in the
  // bank, so $7EFFFF is followed by $7E0000.
  uint32_t h = 0x811C9DC5u;
  for (uint32_t i = 0; i < row->length; i++)
    h = (h ^ snes_bus_read8(cpu, bank, (uint16_t)(address + i))) * 16777619u;
  if (h == row->fnv1a) return 0;
  uint64_t n = ramguard_log_count(address);
  if (is_power_of_two(n)) {
    fprintf(stderr,
            "[ram-guard] $%06X live WRAM bytes no longer match the recompiled snapshot (expected FNV %08X, "
            "got %08X); running interpreter floor [x%llu]\n",
            address, row->fnv1a, h, (unsigned long long)n);
    fflush(stderr);
  }
  return 1;
}

// M is bit 1 and X is bit 0, so M=1, X=0 gives 2; the order of bodies in the tables must agree.
static unsigned variant_index(const CpuState *cpu) { return ((cpu->flag_m & 1u) << 1) | (cpu->flag_x & 1u); }

CompiledRoutine dispatch_variant(CpuState *cpu, uint32_t address) {
  address &= 0xFFFFFF;
  const CompiledEntry *row = dispatch_find_entry(address);
  if (!row) return nullptr;
  CompiledRoutine r = row->bodies[variant_index(cpu)];
  // The body is tested first, so a missing variant costs no hash and is not counted as a guard
  // refusal.
  if (!r || ramguard_refuses(cpu, address)) return nullptr;
  return r;
}

static bool same_rom_byte(uint32_t a, uint32_t b) {
  Cart *cart = g_snes ? g_snes->cart : nullptr;
  uint8_t *pa = cart_rom_ptr(cart, (uint8_t)(a >> 16), (uint16_t)a);
  uint8_t *pb = cart_rom_ptr(cart, (uint8_t)(b >> 16), (uint16_t)b);
  // Compares the pointers, not the bytes: two places in the ROM that merely hold equal values are
  // no mirror.
  return pa && pa == pb;
}

int dispatch_hirom_mirror(uint32_t address) {
  address &= 0xFFFFFF;
  Cart *cart = g_snes ? g_snes->cart : nullptr;
  if (!cart || cart->type != kCartHiRom) return 0;
  uint8_t bank = (uint8_t)(address >> 16);
  // Banks $7E and $7F are work RAM, so they and their partners $FE and $FF stay out.
  bool in_range = (bank >= 0x40 && bank <= 0x7D) || (bank >= 0xC0 && bank <= 0xFD);
  return in_range && same_rom_byte(address, address ^ 0x800000) ? 1 : 0;
}

int dispatch_mirror_ok(uint32_t address) {
  address &= 0xFFFFFF;
  uint8_t bank = (uint8_t)(address >> 16);
  // Takes the upper halves of banks $00-$3F and $80-$BF, where $008000 pairs with $808000. Without
  // a cartridge to compare in, the pair is accepted.
  if (!(bank & 0x40) && (address & 0xFFFF) >= 0x8000) {
    if (!g_snes || !g_snes->cart) return 1;
    return same_rom_byte(address, address ^ 0x800000) ? 1 : 0;
  }
  return dispatch_hirom_mirror(address);
}

static CompiledRoutine pick_routine(CpuState *cpu, uint32_t address) {
  CompiledRoutine r = dispatch_variant(cpu, address);
  if (!r && dispatch_mirror_ok(address)) r = dispatch_variant(cpu, address ^ 0x800000);
  return r;
}

int dispatch_has_compiled(CpuState *cpu, uint32_t address) { return pick_routine(cpu, address & 0xFFFFFF) ? 1 : 0; }

uint8_t dispatch_entry_flag(uint32_t address) {
  address &= 0xFFFFFF;
  const CompiledEntry *row = dispatch_find_entry(address);
  if (row) return row->resume_skip;
  if (dispatch_mirror_ok(address)) {
    row = dispatch_find_entry(address ^ 0x800000);
    if (row) return row->resume_skip;
  }
  return 0;
}

int dispatch_call_from_interp(CpuState *cpu, uint32_t target, uint8_t call_kind) {
  CompiledRoutine r = pick_routine(cpu, target & 0xFFFFFF);
  if (!r) return 0;
  // Must be set before the routine starts. dispatch_call passes 0 here instead, as it continues a
  // return and makes no call.
  cpu->host_return_valid = call_kind;
  return r(cpu);
}

// Has three outcomes. A fitting body runs; a row whose body is missing or refused sends the target
// to the interpreter; with no row at all, S is put back to restore_s and 0 is returned with
// nothing run.
int dispatch_call(CpuState *cpu, uint32_t target, uint16_t restore_s, uint32_t site) {
  target &= 0xFFFFFF;
  CompiledRoutine routine = nullptr;
  const CompiledEntry *row = dispatch_find_entry(target);
  bool had_row = row != nullptr;
  if (row && row->bodies[variant_index(cpu)] && !ramguard_refuses(cpu, target))
    routine = row->bodies[variant_index(cpu)];
  if (!routine && dispatch_mirror_ok(target)) {
    const CompiledEntry *mirror = dispatch_find_entry(target ^ 0x800000);
    if (mirror) {
      had_row = true;
      // Needs no guard check: the mirror rule turns down banks $FE and $FF, so a mirror row never
      // lies in work RAM.
      routine = mirror->bodies[variant_index(cpu)];
    }
  }
  // PB takes the bank that was asked for, even when the mirror's row supplies the routine.
  cpu->PB = (uint8_t)(target >> 16);
  if (routine) {
    cpu->host_return_valid = 0;
    return routine(cpu);
  }
  if (had_row) {
    cpu->host_return_valid = 0;
    return interp_fallback_dispatch(cpu, target, site & 0xFFFFFF, restore_s);
  }
  cpu->S = restore_s;
  return 0;
}

// Walks the same checks as a dispatch and names the first that fails, without adding to the
// refusal counts. The "available" text means that none of them failed, so the cause lies outside
// these tables.
const char *dispatch_fallback_reason(uint32_t address, uint32_t variant_index_) {
  address &= 0xFFFFFF;
  const CompiledEntry *row = dispatch_find_entry(address);
  if (!row && dispatch_mirror_ok(address)) row = dispatch_find_entry(address ^ 0x800000);
  if (!row) return "missing_entry";
  if (!row->bodies[variant_index_ & 3]) return "missing_exact_variant";
  if (address < 0x7E0000 || address > 0x7FFFFF) return "compiled_entry_available_check_policy";
  const RamGuard *guard = ramguard_find(address);
  if (!guard) return "ram_guard_missing";
  if (!g_cpu.wram) return "ram_guard_mismatch";
  // Bank $7F is the second 64 KB of wram, so $7F0010 is index $10010. The hash must be formed as
  // in ramguard_refuses, or the reason would disagree with the decision.
  uint32_t base = (address >> 16) == 0x7F ? 0x10000 : 0;
  uint32_t h = 0x811C9DC5u;
  for (uint32_t i = 0; i < guard->length; i++)
    h = (h ^ g_cpu.wram[base + ((address + i) & 0xFFFF)]) * 16777619u;
  return h == guard->fnv1a ? "compiled_entry_available_check_policy" : "ram_guard_mismatch";
}

void dispatch_json_log(FILE *f) {
  // Writes a fixed, empty record. Its trailing comma means the caller must write another member
  // after it.
  fprintf(f, "  \"dispatch_log\": {\"disabled\":true,\"total\":0,\"shown\":0,\"events\":[]},\n");
}

void dispatch_reset_for_tests() {
  // Zeroing the row count is enough, because a new row is written whole. The null module below
  // makes the next lookup with a module bind again; an installed override stays in force.
  g_refusal_rows = 0;
  g_bound.module = nullptr;
  g_bound.cart = nullptr;
}
