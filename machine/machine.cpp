// Machine bring-up, frame entry and console reset: the machine's outer
// interface to the host. It sits above the core and the layers that fill the
// core's hooks, and installs those hooks before a machine is published.
#include "machine/machine.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <initializer_list>

#include "coproc/coproc.h"
#include "coproc/sa1.h"
#include "coproc/superfx.h"
#include "core/apu/apu.h"
#include "core/apu/apu_sync.h"
#include "core/apu/audio_pull.h"
#include "core/apu/dsp.h"
#include "core/cart/cart.h"
#include "core/cart/rom_loader.h"
#include "core/dma/dma.h"
#include "core/hash/hashes.h"
#include "core/input/input.h"
#include "core/ppu/ppu.h"
#include "core/snes/bus.h"
#include "core/snes/cpu_state.h"
#include "core/snes/emu_lock.h"
#include "core/snes/machine.h"
#include "core/snes/machine_hooks.h"
#include "core/snes/snes.h"
#include "diag/audiostats.h"
#include "diag/core_hooks.h"
#include "diag/state_dump.h"
#include "diag/wlog.h"
#include "exec/callstack.h"
#include "exec/coverage.h"
#include "exec/dispatch.h"
#include "exec/exec.h"
#include "exec/game_hooks.h"
#include "exec/registry.h"
#include "exec/title.h"
#include "mods/mod_runtime_c.h"
#include "state/runahead.h"

static jmp_buf g_frame_recovery;

static const GameInfo *hooks() { return snes_game_hooks(); }
static void (*g_frame_end_callback)(uint32_t, const uint8_t *);

static int filter_apu_write(uint16_t reg, uint8_t value) { return snes_mod_runtime_filter_apu_write_c(reg, value); }

static const Sa1CoverageHooks kSa1Coverage = {coverage_enabled, coverage_cost_sample_processor};

void machine_install_hooks() {
  exec_install_core_hooks();
  g_machine_hooks.runahead_active = runahead_active;
  runahead_set_frame_runner(snes_run_frame);
  g_machine_hooks.filter_apu_write = filter_apu_write;
  g_machine_hooks.synthetic_sram_size = snes_mod_runtime_synthetic_sram_size_c;
  diag_install_core_hooks();
  coproc_install_hooks();
  state_dump_set_go_log(superfx_copy_go_log);
  sa1_set_coverage_hooks(&kSa1Coverage);
}

void snes_set_frame_end_callback(void (*callback)(uint32_t, const uint8_t *)) { g_frame_end_callback = callback; }

void snes_coverage_atexit() { coverage_checkpoint(snes_game_name()); }

static void coverage_atexit_once() { snes_coverage_atexit(); }

static void hex_digest(const uint8_t digest[32], char out[65]) {
  static const char digits[] = "0123456789abcdef";
  for (int i = 0; i < 32; i++) {
    out[i * 2] = digits[digest[i] >> 4];
    out[i * 2 + 1] = digits[digest[i] & 15];
  }
  out[64] = 0;
}

static uint8_t g_rom_sha256[32];

const uint8_t *snes_rom_sha256() { return g_rom_sha256; }

Snes *SnesInit(const uint8_t *image, size_t size) { return SnesInitWithDigest(image, size, nullptr); }

Snes *SnesInitWithDigest(const uint8_t *image, size_t size, const RomDigest *known) {
  machine_install_hooks();
  // The new machine is built and loaded aside: a ROM that does not load
  // leaves the running machine, its ROM pointer and the registers as they were.
  Snes *snes = snes_new(g_ram);
  cart_set_clock_ref(snes->cart, &g_cpu.block_clock);
  // Only a null image means "no ROM"; an empty file is a ROM that fails to load.
  if (image && !snes_load(snes, image, size)) return nullptr;

  g_snes = snes;
  snes_set_dma_cycle_hook(snes_dma_cycle_hook);
  snes_set_wram_write_hook(wlog_addr_wram_hook);
  cpu_state_init(&g_cpu, g_ram);
  g_dma = snes->dma;
  g_ppu = snes->ppu;
  audiostats_set_hv_source(snes_hv_position);

  if (image) {
    g_rom = snes->cart->rom;
    coverage_set_reason_resolver(dispatch_fallback_reason);
    coverage_set_flush_callback(snes_coverage_atexit);
    static bool atexit_registered = false;
    if (!atexit_registered) {
      atexit_registered = true;
      std::atexit(coverage_atexit_once);
    }
    coverage_reset();
    // The loader keeps the image after any copier header it strips: the
    // caller's digest is of those bytes only when it covers that same range.
    uint8_t rom_digest[32];
    const size_t kept = (size_t)snes->cart->rom_file_size, skipped = size - kept;
    if (known && known->offset == skipped && known->size == kept)
      std::memcpy(rom_digest, known->sha256, sizeof rom_digest);
    else
      sha256(snes->cart->rom, kept, rom_digest);
    std::memcpy(g_rom_sha256, rom_digest, sizeof rom_digest);
    char digest[65];
    hex_digest(rom_digest, digest);
    const ProgramModule *module = module_current();
    if (!module) module = module_find("main");
    // The compiled entries this ROM may run: where it holds their code.
    dispatch_bind_rom(snes->cart);
    // A ROM its compiled entries were made for has their block-wise timing:
    // its writes inside a line land at the line's end.
    ppu_set_exact_line_writes(!(module && module->entries && module->entry_count &&
                                std::memcmp(module->rom_sha256, rom_digest, sizeof rom_digest) == 0));
    const char *mapper = cart_type_name(snes->cart->type);
    if (module) {
      coverage_begin(digest, module->id, module->program_digest, mapper);
      coverage_set_generation_digest(module->generation_digest);
    } else {
      coverage_begin(digest, "main", "", mapper);
      coverage_set_generation_digest("");
    }
    if (hooks() && hooks()->init) hooks()->init();
    snes_reset(snes, true);
    snes_timing_reset();
    snes->chip_clock = g_cpu.master_clock;
    snes_boot_cpu_regs(snes);
    // A machine made again in the same process starts its guest afresh too.
    if (hooks() && hooks()->reset_frame) hooks()->reset_frame();
  } else {
    cart_load(snes->cart, kCartUnknown, nullptr, 0, 2048);
    std::memset(g_rom_sha256, 0, sizeof g_rom_sha256);
    if (hooks() && hooks()->init) hooks()->init();
    ppu_reset(snes->ppu);
    dma_reset(snes->dma);
  }
  g_sram = snes->cart->sram;
  g_sram_size = snes->cart->sram_size;
  return snes;
}

// ---- per-frame trace files

namespace {

// One JSON-lines memory trace: the first traced frame lists every byte,
// later frames only the changed ones.
struct MemTrace {
  const char *env;
  uint32_t size;
  int state;  // 0 not looked at, 1 on, -1 off
  FILE *file;
  uint32_t frames;
  uint8_t *shadow;
};

MemTrace g_wram_trace = {"TOLVANE_WRAM_TRACE_FILE", 8192, 0, nullptr, 0, nullptr};
MemTrace g_apuram_trace = {"TOLVANE_APURAM_TRACE_FILE", 65536, 0, nullptr, 0, nullptr};
MemTrace g_dspreg_trace = {"TOLVANE_DSPREG_TRACE_FILE", 128, 0, nullptr, 0, nullptr};

struct RingTrace {
  int state;
  FILE *file;
  bool positioned;
  uint32_t last_write;
} g_dspout_trace;

bool trace_open(int *state, FILE **file, const char *env, const char *mode) {
  if (*state == 0) {
    const char *path = std::getenv(env);
    *state = -1;
    if (path && *path) {
      *file = std::fopen(path, mode);
      if (*file) *state = 1;
      else std::fprintf(stderr, "[trace] %s: cannot open %s; trace off\n", env, path);
    }
  }
  return *state == 1;
}

void mem_trace_frame(MemTrace *t, const uint8_t *mem) {
  if (!mem || !trace_open(&t->state, &t->file, t->env, "a")) return;
  bool first = t->shadow == nullptr;
  if (first) {
    t->shadow = static_cast<uint8_t *>(std::calloc(1, t->size));
    if (!t->shadow) {
      std::fclose(t->file);
      t->file = nullptr;
      t->state = -1;
      return;
    }
  }
  uint32_t f = ++t->frames;
  for (uint32_t i = 0; i < t->size; i++) {
    if (first) std::fprintf(t->file, "{\"f\":%u,\"adr\":\"0x%05x\",\"old\":\"0x00\",\"val\":\"0x%02x\"}\n", f, i, mem[i]);
    else if (mem[i] != t->shadow[i])
      std::fprintf(t->file, "{\"f\":%u,\"adr\":\"0x%05x\",\"old\":\"0x%02x\",\"val\":\"0x%02x\"}\n", f, i,
                   t->shadow[i], mem[i]);
    t->shadow[i] = mem[i];
  }
  if (f % 30 == 0) std::fflush(t->file);
}

void dspout_trace_frame(Dsp *dsp) {
  RingTrace &t = g_dspout_trace;
  if (!dsp || !trace_open(&t.state, &t.file, "TOLVANE_DSPOUT", "wb")) return;
  uint32_t w = dsp_get_write_index(dsp);
  if (t.positioned) {
    uint32_t n = w - t.last_write;
    if (n > kDspRingFrames) n = kDspRingFrames;
    for (uint32_t i = w - n; i != w; i++) std::fwrite(dsp->ring[i % kDspRingFrames], sizeof(int16_t), 2, t.file);
  }
  t.positioned = true;
  t.last_write = w;
}

void fps_frame() {
  static int state = 0;
  static int count = 0;
  static long second = -1;
  if (state == 0) state = std::getenv("TOLVANE_FPS") ? 1 : -1;
  if (state < 0) return;
  count++;
  long now = (long)std::time(nullptr);
  if (second < 0) {
    second = now;
  } else if (now != second) {
    std::fprintf(stderr, "[fps] %d fps (frame=%d)\n", count, (int)g_frame);
    count = 0;
    second = now;
  }
}

// Up with Down and Left with Right: both of a pair held cancel each other.
uint32_t cancel_opposites(uint32_t w) {
  for (int shift : {0, 12}) {
    for (int bit : {4, 6}) {
      uint32_t pair = 3u << (bit + shift);
      if ((w & pair) == pair) w &= ~pair;
    }
  }
  return w;
}

}  // namespace

bool snes_run_frame(uint32_t input) {
  if (!g_snes) return false;
  uint32_t w = input;
  if (hooks() && hooks()->input_filter && !hooks()->input_filter(&w)) return false;
  w = cancel_opposites(w);
  input_multitap_from_env();
  g_snes->pad1 = (uint16_t)(w & 0xFFF);
  g_snes->pad2 = (uint16_t)((w >> 12) & 0xFFF);
  input_set_pad(0, g_snes->pad1);
  input_set_pad(1, g_snes->pad2);

  snes_apu_frame_start();
  callstack_watchdog_arm();
  callstack_set_recovery_point(&g_frame_recovery);
  if (setjmp(g_frame_recovery) == 0 && hooks() && hooks()->run_frame) hooks()->run_frame();
  callstack_set_recovery_point(nullptr);

  if (g_frame_end_callback) g_frame_end_callback(g_frame, g_ram);
  Apu *apu = g_snes->apu;
  mem_trace_frame(&g_wram_trace, g_ram);
  mem_trace_frame(&g_apuram_trace, apu ? apu->ram : nullptr);
  mem_trace_frame(&g_dspreg_trace, apu && apu->dsp ? apu->dsp->regs : nullptr);
  dspout_trace_frame(apu ? apu->dsp : nullptr);

  g_frame++;
  coverage_tick();
  if (!snes_audio_suppressed()) {
    snes_apu_frame_end();
    snes_mod_runtime_frame_tick_c();
  }
  fps_frame();
  if (hooks() && hooks()->frame_end) hooks()->frame_end();
  return false;
}

void snes_console_reset(uint32_t flags) {
  Snes *snes = g_snes;
  if (!snes) return;
  snes_note_state_load();
  snes_timing_reset();  // also stops the sample voices and resets the refresh pair
  snes_reset(snes, true);
  snes->chip_clock = g_cpu.master_clock;
  snes_boot_cpu_regs(snes);
  ppu_reset(snes->ppu);
  // Both kinds keep the battery RAM, as a console's power switch does: a hard
  // reset that zeroed it would have the exit's battery save write zeros over
  // the player's save (and, one exit later, over its backup too).
  (void)flags;

  // The guest restarts at its reset vector with the power-on registers; the
  // clocks and the cycle count run on.
  CpuState keep = g_cpu;
  cpu_state_init(&g_cpu, keep.wram);
  g_cpu.master_clock = keep.master_clock;
  g_cpu.block_clock = keep.block_clock;
  g_cpu.cpu_cycles = keep.cpu_cycles;
  if (hooks() && hooks()->reset_frame) hooks()->reset_frame();

  emu_lock_enter();
  snes_audio_pull_reset();
  emu_lock_leave();
  if (hooks() && hooks()->reset) hooks()->reset();
}
