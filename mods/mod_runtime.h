// The mod runtime's operations behind the flat interface: resource status,
// catalog resolution, the launch plan with its MSU-1 pack and variants, the
// plugin hook lists and the failure report. Everything here throws or returns
// texts; only the flat entry points and the provider catch.
#pragma once
#include "mods/mod_model.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

// ---- Resource selection status ----

// One path's last hash (keyed by the path text exactly as given).
struct ModResourceVerdict {
  uint64_t size = 0;
  int64_t write_time = 0;
  std::string hash;      // 64 lowercase hex digits
  std::string expected;  // the normalized_sha256 `message` was made for
  std::string message;   // wrong-ROM message
  uint32_t generation = 0;
};
std::map<std::string, ModResourceVerdict> &mod_resource_verdict_cache();

// ROM resources larger than this are refused before hashing.
constexpr uint64_t MOD_ROM_RESOURCE_MAX_BYTES = 64ull << 20;

// SHA-256 of a whole file (at most 256 MiB) as 64 lowercase hex digits; a
// 512-byte copier header (size > 511, size % 32768 == 512) is skipped.
bool mod_file_sha256_hex(const std::filesystem::path &path, std::string &hash, std::string *error);
// Whether `path` is a usable choice for the resource; the text for the user
// goes to `status`.
bool mod_resource_status(const ModResource &resource, const std::string &path, std::string &status);

// ---- Catalog resolution ----

struct ModTrustedPlugin {
  void (*activation)() = nullptr;
};
// Plugins the executable provides, by id. Nothing in this program registers
// one; a build that carries a plugin adds it before the runtime starts.
std::map<std::string, ModTrustedPlugin> &mod_trusted_plugins();
void mod_register_trusted_plugin(const std::string &id, void (*activation)());

ModCatalog mod_resolve_catalog(ModRuntime &rt);
void mod_refresh_catalog(ModRuntime &rt);
// The path chosen for a resource (a shared key's path first), "" when none.
std::string mod_runtime_resource_path(ModRuntime &rt, const ModPackage &package, const std::string &feature_id,
                                      const ModResource &resource);

// ---- Launch plan, activation, MSU-1 pack and variants ----

using ModActivationHook = void (*)();
using ModFrameTickHook = void (*)();
using ModApuWriteFilter = bool (*)(uint16_t address, uint8_t value);
std::vector<ModActivationHook> &mod_activation_hooks();
std::vector<ModFrameTickHook> &mod_frame_tick_hooks();
std::vector<ModApuWriteFilter> &mod_apu_write_filters();
// What an activated plugin calls to act on the emulator. The lists are
// emptied and the size reset at the start of every activation.
void mod_add_frame_tick_hook(ModFrameTickHook hook);
void mod_add_apu_write_filter(ModApuWriteFilter filter);
// Battery-RAM bytes for cartridges whose header leaves the size open; a
// negative size counts as none.
void mod_set_synthetic_sram_size(int32_t bytes);

// The longest pack path the MSU-1 chip keeps.
constexpr size_t MOD_MSU1_PATH_MAX = 1023;
// Publish the first enabled, valid "snes.msu1.pack" in TOLVANE_MSU1, or
// remove the variable when there is none.
bool mod_apply_msu1_resource(ModRuntime &rt, std::string *error);
// Replace the package variants of the variant registry with every variant of
// every selected package.
void mod_register_variants(ModRuntime &rt);
// Decode exactly 64 hex digits (either case) into 32 bytes. Another length
// leaves `out` untouched; a bad digit stops the decoding. True when whole.
bool mod_decode_sha256(const std::string &text, uint8_t out[32]);

// ---- Failure report ----

// "mods: <entry> failed: <message>" on stderr; last_error becomes
// "Mods are unavailable: <message>".
void mod_report_failure(const char *entry, const std::string &message);
