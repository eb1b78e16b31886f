/*
 * Keeps two fixed tables in registration order, both searched linearly by id: modules as borrowed
 * pointers, variants as records held by value. A package variant is checked against the builtin
 * ones, given a slot through variant_find_or_add, then copied in and cleaned up. Dropping packages
 * moves the builtin slots forward, so RuntimeVariant pointers obtained earlier must be looked up
 * again afterwards.
 */
#include "exec/registry.h"

#include <cstdio>
#include <cstddef>
#include <cstring>

// Constant-initialised: registrations made by static initialisers of other
// units land here whatever order the initialisers run in.
static const ProgramModule *g_modules[kModuleCapacity];
static uint32_t g_module_count;
static const ProgramModule *g_module_current;

static RuntimeVariant g_variants[kVariantCapacity];
static uint32_t g_variant_count;
// An index, with -1 for none, so packing the table has to remap it.
static int32_t g_variant_current = -1;

int module_register(const ProgramModule *module) {
  if (!module || !module->id || !module->id[0]) {
    fprintf(stderr, "[program-module] refusing a module with no id\n");
    return 0;
  }
  for (uint32_t i = 0; i < g_module_count; i++) {
    if (strcmp(g_modules[i]->id, module->id) == 0) {
      fprintf(stderr,
              "[program-module] duplicate module id '%s' -- two generated trees claim the same "
              "identity; the second is ignored\n",
              module->id);
      return 0;
    }
  }
  if (g_module_count >= kModuleCapacity) {
    fprintf(stderr, "[program-module] registry full (%u); module '%s' dropped\n", kModuleCapacity,
            module->id);
    return 0;
  }
  // Only the pointer is kept: the record and its id must stay alive while registered.
  g_modules[g_module_count++] = module;
  return 1;
}

const ProgramModule *module_find(const char *id) {
  if (!id) return nullptr;
  for (uint32_t i = 0; i < g_module_count; i++)
    if (strcmp(g_modules[i]->id, id) == 0) return g_modules[i];
  return nullptr;
}

const ProgramModule *module_current() { return g_module_current; }
uint32_t module_count() { return g_module_count; }

RuntimeVariant *variant_find_or_add(const char *id) {
  if (id) {
    for (uint32_t i = 0; i < g_variant_count; i++)
      if (strcmp(g_variants[i].id, id) == 0) return &g_variants[i];
  }
  if (g_variant_count >= kVariantCapacity) {
    fprintf(stderr, "[variant] registry full (%u); '%s' dropped\n", kVariantCapacity, id ? id : "");
    return nullptr;
  }
  // The new slot's id is still empty, so the caller must fill it in before a lookup can find it; a
  // null id takes a new slot on each call.
  RuntimeVariant *slot = &g_variants[g_variant_count++];
  memset(slot, 0, sizeof(*slot));
  return slot;
}

void variant_drop_packages() {
  uint32_t out = 0;
  int32_t current = -1;
  for (uint32_t i = 0; i < g_variant_count; i++) {
    if (!g_variants[i].builtin) continue;
    // `out` never passes `i`, so no unvisited slot is overwritten. With builtin, package, builtin
    // and current 2, slot 2 moves to 1, current becomes 1 and the old slot 2 is zeroed.
    if (out != i) g_variants[out] = g_variants[i];
    if (g_variant_current == (int32_t)i) current = (int32_t)out;
    out++;
  }
  for (uint32_t i = out; i < g_variant_count; i++) memset(&g_variants[i], 0, sizeof(g_variants[i]));
  g_variant_count = out;
  // A dropped or unset current variant falls back to the first builtin one, or to none if no
  // builtin is left.
  if (current < 0 && out > 0) current = 0;
  g_variant_current = current;
}

// Manifest texts arrive from packages: always bounded and terminated.
static void copy_text(char *dst, size_t cap, const char *src) {
  // One byte is reserved for the terminator, so `cap` must be at least 1; a 64-byte field keeps at
  // most 63 characters.
  size_t n = strnlen(src, cap - 1);
  memcpy(dst, src, n);
  dst[n] = 0;
}

RuntimeVariant *variant_add_package(const RuntimeVariant *record) {
  if (!record) return nullptr;
  char id[sizeof(record->id)];
  // The record's id may lack a terminator, and the strcmp calls below need one.
  copy_text(id, sizeof(id), record->id);
  if (!id[0]) return nullptr;
  for (uint32_t i = 0; i < g_variant_count; i++) {
    if (strcmp(g_variants[i].id, id) != 0) continue;
    if (g_variants[i].builtin) {
      fprintf(stderr, "[variant] package variant '%s' collides with the title's builtin variant; ignored\n", id);
      return nullptr;
    }
    // A package slot with the same id is reused, so registering it again replaces it in place,
    // even when the table is full.
    break;
  }
  RuntimeVariant *slot = variant_find_or_add(id);
  if (!slot) return nullptr;
  // Fields id .. boot_entry come from the record; texts re-terminated.
  memcpy(slot, record, offsetof(RuntimeVariant, builtin));
  copy_text(slot->id, sizeof(slot->id), id);
  copy_text(slot->display_name, sizeof(slot->display_name), record->display_name);
  copy_text(slot->module, sizeof(slot->module), record->module);
  copy_text(slot->save_namespace, sizeof(slot->save_namespace), record->save_namespace);
  copy_text(slot->selector_group, sizeof(slot->selector_group), record->selector_group);
  copy_text(slot->package_id, sizeof(slot->package_id), record->package_id);
  copy_text(slot->feature_id, sizeof(slot->feature_id), record->feature_id);
  copy_text(slot->source_rom_id, sizeof(slot->source_rom_id), record->source_rom_id);
  copy_text(slot->patch_path, sizeof(slot->patch_path), record->patch_path);
  // These defaults need the slot's cleaned id, so they come after the copies above.
  if (!slot->display_name[0]) copy_text(slot->display_name, sizeof(slot->display_name), slot->id);
  if (!slot->save_namespace[0]) copy_text(slot->save_namespace, sizeof(slot->save_namespace), slot->id);
  if (!slot->selector_group[0]) copy_text(slot->selector_group, sizeof(slot->selector_group), "default");
  // The cast keeps the comparison signed: 12 becomes 8, while -1 passes on to the next test and
  // becomes 0.
  if (slot->boot_poke_count > (int32_t)kVariantBootPokes) slot->boot_poke_count = kVariantBootPokes;
  if (slot->boot_poke_count < 0) slot->boot_poke_count = 0;
  slot->builtin = 0;
  // A reused slot must not keep the check result of its earlier record.
  copy_text(slot->status, sizeof(slot->status), "not yet checked");
  slot->check_word = 0;
  return slot;
}

uint32_t variant_count() { return g_variant_count; }
RuntimeVariant *variant_at(uint32_t index) { return index < g_variant_count ? &g_variants[index] : nullptr; }

RuntimeVariant *variant_current() {
  return g_variant_current >= 0 && (uint32_t)g_variant_current < g_variant_count ? &g_variants[g_variant_current]
                                                                                  : nullptr;
}

void variant_set_current(RuntimeVariant *variant) {
  g_variant_current = -1;
  // Matches by address, so a copy of a record, like null, leaves no variant current.
  for (uint32_t i = 0; i < g_variant_count; i++)
    if (&g_variants[i] == variant) g_variant_current = (int32_t)i;
}

uint32_t fnv1a32(const uint8_t *data, uint32_t length) {
  uint32_t h = 0x811C9DC5u;
  // The product wraps modulo 2^32; a zero length returns the basis without reading `data`.
  for (uint32_t i = 0; i < length; i++) h = (h ^ data[i]) * 16777619u;
  return h;
}

void registry_reset_for_tests() {
  memset(g_modules, 0, sizeof(g_modules));
  g_module_count = 0;
  g_module_current = nullptr;
  memset(g_variants, 0, sizeof(g_variants));
  g_variant_count = 0;
  g_variant_current = -1;
}
