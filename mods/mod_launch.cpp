// The launch plan's effects on the emulator: the MSU-1 pack published in
// TOLVANE_MSU1 before the machine is made, the package variants handed to the
// variant registry, and the plugin hooks the console core calls through the
// flat interface (activation, the frame tick, the APU-port filter and the
// battery-RAM size).
#include "exec/registry.h"
#include "mods/mod_manifest.h"
#include "mods/mod_runtime.h"
#include "mods/mod_runtime_c.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

namespace fs = std::filesystem;

std::vector<ModActivationHook> &mod_activation_hooks() {
  static std::vector<ModActivationHook> hooks;
  return hooks;
}

std::vector<ModFrameTickHook> &mod_frame_tick_hooks() {
  static std::vector<ModFrameTickHook> hooks;
  return hooks;
}

std::vector<ModApuWriteFilter> &mod_apu_write_filters() {
  static std::vector<ModApuWriteFilter> filters;
  return filters;
}

static int32_t s_synthetic_sram_size = 0;

void mod_add_frame_tick_hook(ModFrameTickHook hook) { mod_frame_tick_hooks().push_back(hook); }
void mod_add_apu_write_filter(ModApuWriteFilter filter) { mod_apu_write_filters().push_back(filter); }
void mod_set_synthetic_sram_size(int32_t bytes) { s_synthetic_sram_size = bytes > 0 ? bytes : 0; }

// setenv with an empty value keeps the variable, so removal is explicit.
static bool mod_env_set(const char *name, const std::string &value) {
  return value.empty() ? ::unsetenv(name) == 0 : ::setenv(name, value.c_str(), 1) == 0;
}

static bool mod_msu1_automatic_word(const std::string &path) {
  std::string lower;
  for (char c : path) lower += char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return lower == "1" || lower == "on" || lower == "auto" || lower == "true";
}

bool mod_apply_msu1_resource(ModRuntime &rt, std::string *error) {
  std::string chosen;
  for (const ModPackage *pkg : mod_runtime_selected_packages(rt)) {
    for (const ModFeature &f : pkg->features) {
      if (!rt.feature_enabled(*pkg, f)) continue;
      for (const ModResource &r : pkg->resources) {
        if (r.feature != f.id || r.format != "snes.msu1.pack") continue;
        const std::string path = mod_runtime_resource_path(rt, *pkg, f.id, r);
        std::string status;
        if (!mod_resource_status(r, path, status)) {
          mod_set_error(error, status);
          return false;
        }
        if (chosen.empty()) chosen = path;
      }
    }
  }
  // The MSU-1 chip reads a few words as "find the pack beside the ROM" and
  // keeps at most 1023 bytes of a path: a pack named like such a word is
  // published as a relative path, and a longer path is refused rather than
  // cut into one that names something else.
  if (chosen.size() > MOD_MSU1_PATH_MAX) {
    mod_set_error(error, "MSU-1 pack path is too long");
    return false;
  }
  if (mod_msu1_automatic_word(chosen)) chosen = "./" + chosen;
  if (!mod_env_set("TOLVANE_MSU1", chosen)) {
    mod_set_error(error, chosen.empty() ? "cannot clear MSU-1 resource environment"
                                        : "cannot set MSU-1 resource environment");
    return false;
  }
  return true;
}

static int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool mod_decode_sha256(const std::string &text, uint8_t out[32]) {
  if (text.size() != 64) return false;
  for (size_t i = 0; i < 32; i++) {
    int hi = hex_digit(text[2 * i]), lo = hex_digit(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    out[i] = uint8_t(hi << 4 | lo);
  }
  return true;
}

template <size_t N> static void copy_field(char (&dst)[N], const std::string &src) {
  snprintf(dst, N, "%s", src.c_str());
}

// The patch file below the package directory. Manifests already refuse
// absolute and climbing names; this keeps the join from leaving the package
// whatever reaches it, and never hands over a path cut at the field's end.
static bool patch_path_of(const ModPackage &pkg, const ModPatch &patch, char (&out)[1024]) {
  const fs::path dir = pkg.directory.lexically_normal();
  const fs::path rel(patch.file);
  const fs::path joined = (dir / rel).lexically_normal();
  bool inside = !rel.is_absolute() && !rel.has_root_path();
  if (inside) {
    const fs::path back = joined.lexically_relative(dir);
    inside = !back.empty() && *back.begin() != "..";
  }
  const std::string text = joined.string();
  if (!inside || text.size() >= sizeof out) {
    fprintf(stderr, "mods: package '%s': patch '%s' %s; variant registered without it\n",
            mod_printable_text(pkg.id).c_str(), mod_printable_text(patch.id).c_str(),
            inside ? "path is too long" : "leaves the package directory");
    return false;
  }
  copy_field(out, text);
  return true;
}

void mod_register_variants(ModRuntime &rt) {
  variant_drop_packages();
  for (const ModPackage *pkg : mod_runtime_selected_packages(rt)) {
    for (const ModVariant &v : pkg->variants) {
      RuntimeVariant rec;
      memset(&rec, 0, sizeof rec);
      copy_field(rec.id, v.id);
      copy_field(rec.display_name, v.display_name);
      copy_field(rec.module, v.module);
      copy_field(rec.save_namespace, v.save_namespace);
      copy_field(rec.selector_group, v.selector_group);
      rec.selector_order = int32_t(uint32_t(uint64_t(v.selector_order) & 0xFFFFFFFFu));
      rec.selector_wram_present = v.selector_wram_set ? 1 : 0;
      rec.selector_wram_address = v.selector_wram_address;
      rec.selector_wram_value = v.selector_wram_value;
      copy_field(rec.package_id, pkg->id);
      copy_field(rec.feature_id, v.feature);
      copy_field(rec.source_rom_id, v.source_rom);
      if (!v.source_rom.empty())
        if (const ModResource *src = pkg->find_resource(v.feature, v.source_rom))
          rec.source_rom_sha256_present = mod_decode_sha256(src->sha256, rec.source_rom_sha256) ? 1 : 0;
      if (!v.patch.empty()) {
        for (const ModPatch &p : pkg->patches) {
          if (p.feature != v.feature || p.id != v.patch) continue;
          if (patch_path_of(*pkg, p, rec.patch_path)) mod_decode_sha256(p.target_sha256, rec.patch_sha256);
          break;
        }
      }
      uint32_t n = 0;
      for (const ModBootPoke &poke : v.boot_pokes) {
        if (n == kVariantBootPokes) break;
        rec.boot_pokes[n].address = poke.address;
        rec.boot_pokes[n].value = poke.value;
        n++;
      }
      rec.boot_poke_count = int32_t(n);
      rec.boot_entry = v.boot_entry;
      variant_add_package(&rec);
    }
  }
}

void snes_mod_runtime_activate_plugins_c() {
  try {
    ModRuntime &rt = mod_runtime_instance();
    if (!rt.initialized) return;
    mod_frame_tick_hooks().clear();
    mod_apu_write_filters().clear();
    s_synthetic_sram_size = 0;
    // Copies: an activation function may add hooks of its own.
    const std::vector<ModActivationHook> hooks = mod_activation_hooks();
    for (ModActivationHook h : hooks)
      if (h) h();
    const std::vector<ModPluginClaim> claims = rt.launch_plan.claims;
    for (const ModPluginClaim &c : claims)
      if (c.activation) c.activation();
  } catch (const std::exception &e) {
    mod_report_failure("snes_mod_runtime_activate_plugins_c", e.what());
  } catch (...) {
    mod_report_failure("snes_mod_runtime_activate_plugins_c", "unknown exception");
  }
}

void snes_mod_runtime_frame_tick_c() {
  try {
    auto &hooks = mod_frame_tick_hooks();
    for (size_t i = 0; i < hooks.size(); i++)
      if (ModFrameTickHook h = hooks[i]) h();
  } catch (const std::exception &e) {
    mod_report_failure("snes_mod_runtime_frame_tick_c", e.what());
  } catch (...) {
    mod_report_failure("snes_mod_runtime_frame_tick_c", "unknown exception");
  }
}

int snes_mod_runtime_filter_apu_write_c(unsigned short reg, unsigned char value) {
  try {
    auto &filters = mod_apu_write_filters();
    for (size_t i = 0; i < filters.size(); i++)
      if (ModApuWriteFilter f = filters[i])
        if (f(uint16_t(reg), uint8_t(value))) return 1;
  } catch (const std::exception &e) {
    mod_report_failure("snes_mod_runtime_filter_apu_write_c", e.what());
  } catch (...) {
    mod_report_failure("snes_mod_runtime_filter_apu_write_c", "unknown exception");
  }
  return 0;
}

int snes_mod_runtime_synthetic_sram_size_c() { return s_synthetic_sram_size; }
