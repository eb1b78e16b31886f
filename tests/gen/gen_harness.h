// The machine the generated-unit tests run on: the stand-in title ROM loaded
// into the core tests' machine, a guest driver in work RAM around the ROM's
// trampolines, and a record of everything that reaches the PPU ports.
#pragma once
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "core/ppu/ppu.h"
#include "exec/bridge.h"
#include "exec/callstack.h"
#include "exec/dispatch.h"
#include "src/gen/tarvik/funcs.h"
#include "tests/core/test_machine.h"

// Work-RAM addresses of the driver (outside everything the routines touch).
constexpr uint16_t kGenStackTop = 0x1FF0;
constexpr uint16_t kGenDone = 0x1F90;      // WAI: the slice ends here
constexpr uint16_t kGenResumeAt = 0x1F82;  // where a handler's RTI resumes

struct PpuWrite {
  uint8_t reg, value;
  bool operator==(const PpuWrite &o) const { return reg == o.reg && value == o.value; }
};
inline std::vector<PpuWrite> g_gen_ppu_writes;
inline uint8_t gen_port_read(uint8_t reg) { return ppu_read(g_snes->ppu, reg); }
inline void gen_port_write(uint8_t reg, uint8_t value) {
  g_gen_ppu_writes.push_back({reg, value});
  ppu_write(g_snes->ppu, reg, value);
}

inline const std::vector<uint8_t> &gen_rom_image() {
  static std::vector<uint8_t> rom;
  if (rom.empty()) {
    FILE *f = std::fopen(TOLVANE_STANDIN_ROM_PATH, "rb");
    if (!f) return rom;
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) rom.insert(rom.end(), buf, buf + n);
    std::fclose(f);
  }
  return rom;
}

inline void gen_soft_reset();

// Fresh machine with the ROM loaded; false when the image is missing.
inline bool gen_machine() {
  const std::vector<uint8_t> &rom = gen_rom_image();
  if (rom.empty()) return false;
  Snes *m = test_machine();
  std::fflush(stdout);
  FILE *saved = stdout;
  stdout = std::fopen("/dev/null", "w");
  bool ok = snes_load(m, rom.data(), rom.size());
  std::fclose(stdout);
  stdout = saved;
  if (!ok) return false;
  gen_soft_reset();
  return true;
}

// Back to power-on without reloading the cartridge: chips, registers, bridge,
// call stack and dispatch as between frames, the PPU record emptied.
inline void gen_soft_reset() {
  snes_reset(g_snes, true);
  g_snes->chip_clock = 0;
  cpu_state_init(&g_cpu, g_test_wram);
  snes_refresh_set(0, g_cpu.master_clock);
  g_fastrom = 0;
  interp_bridge_reset_nesting();
  g_interp.last_resume_pc = 0;
  g_interp.wai_flag = 0;
  g_interp.yield_pc = 0;
  callstack_watchdog_arm();
  dispatch_reset_for_tests();
  snes_set_ppu_port(gen_port_read, gen_port_write);
  g_gen_ppu_writes.clear();
}

// Compiled entries off (an empty override) or on (the unit's own table).
inline void gen_compiled(bool on) {
  static const CompiledEntry none[1] = {};
  static const RamGuard guard[1] = {{kRamGuardSentinel, 0, 0}};
  if (on)
    dispatch_set_override(nullptr, 0, nullptr, 0);
  else
    dispatch_set_override(none, 0, guard, 1);
}

// The trampolines of the ROM: a call to the entry, then RTS.
struct Trampoline {
  const char *name;
  uint32_t entry;
  uint16_t at;
  int kind;  // 0 ends in RTS/RTL, 1 the NMI (RTI in its body), 2 the IRQ (RTI in the interpreter)
};
inline const Trampoline kTrampolines[] = {
    {"NMI $80F1", 0x0080F1, 0x8210, 1},       {"scroll $84FF", 0x0084FF, 0x8214, 0},
    {"IRQ $876C", 0x00876C, 0x8218, 2},       {"pads $97BF", 0x0097BF, 0x821C, 0},
    {"upload $A57C", 0x17A57C, 0x8220, 0},   {"upload $A5BC", 0x17A5BC, 0x8225, 0},
    {"upload $A5FC", 0x17A5FC, 0x822A, 0},   {"upload $A63C", 0x17A63C, 0x822F, 0},
    {"upload $A67C", 0x17A67C, 0x8234, 0},   {"upload $A6BD", 0x17A6BD, 0x8239, 0},
};

inline void gen_poke(uint16_t at, std::initializer_list<uint8_t> bytes) {
  for (uint8_t b : bytes) g_test_wram[at++] = b;
}

// Guest set-up around one trampoline: a return to the WAI at kGenDone on the
// stack, under it the two bytes a handler's RTI takes as its resume address
// (kGenResumeAt; the RTI's P and low byte come from the trampoline's own
// return address), and at kGenResumeAt the interrupted code's stand-in that
// brings the guest back to the trampoline's RTS: a JMP for the NMI, whose
// compiled RTI drops the frame itself, and for the IRQ, whose RTI runs in an
// interpreter run nested in its compiled entry, a return that ends that run
// exactly where the trampoline's frame sat.
inline void gen_prepare(const Trampoline &t, uint8_t m, uint8_t x) {
  uint16_t done_minus_one = kGenDone - 1;
  uint16_t s = kGenStackTop;
  g_test_wram[s--] = (uint8_t)(done_minus_one >> 8);
  g_test_wram[s--] = (uint8_t)done_minus_one;
  if (t.kind != 0) {
    g_test_wram[s--] = 0x00;                          // PB of the RTI
    g_test_wram[s--] = (uint8_t)(kGenResumeAt >> 8);  // PC high of the RTI
  }
  g_test_wram[kGenDone] = 0xCB;                   // WAI
  uint16_t rts = (uint16_t)(t.at + (t.entry >> 16 ? 4 : 3));
  if (t.kind == 1) {
    gen_poke(kGenResumeAt, {0x4C, (uint8_t)rts, (uint8_t)(rts >> 8)});  // JMP rts
  } else if (t.kind == 2) {
    uint16_t ret = (uint16_t)(rts - 1);
    gen_poke(kGenResumeAt, {0xF4, (uint8_t)done_minus_one, (uint8_t)(done_minus_one >> 8),  // PEA done-1
                            0xF4, (uint8_t)ret, (uint8_t)(ret >> 8),                        // PEA rts-1
                            0x60});                                                         // RTS
  }
  g_cpu.S = s;
  g_cpu.flag_e = 0;
  g_cpu.flag_m = m;
  g_cpu.flag_x = x;
  g_cpu.flag_i = 1;
  g_cpu.flag_d = 0;
  gen_pack_p_flags(&g_cpu);
  if (x) g_cpu.X &= 0xFF, g_cpu.Y &= 0xFF;
  g_cpu.D = 0;
  g_cpu.DB = 0;
  g_cpu.PB = 0;
  g_cpu.host_return_valid = 0;
}

// Runs scheduler slices from the trampoline until the guest reaches the WAI;
// the resume addresses of compiled yields are collected. False when it never
// got there. Like the frame runner, it disarms the deadline and takes the
// slice's WAI flag after every slice, so neither is left for the next run.
inline bool gen_run(const Trampoline &t, std::vector<uint32_t> *yields = nullptr, uint64_t deadline = 0) {
  uint32_t pc = t.at;
  for (int slice = 0; slice < 8; slice++) {
    interp_set_deadline(slice == 0 ? deadline : 0);
    uint64_t before = interp_resume_total();
    interp_bridge_slice(&g_cpu, pc);
    interp_set_deadline(0);
    interp_take_yield_flag();
    pc = interp_last_resume_pc();
    if (pc == kGenDone + 1u || pc == kGenDone) return true;
    if (yields && interp_resume_total() > before) {
      ResumeRecord rec[4];
      int n = interp_resume_last(rec, 4);
      for (int i = 0; i < n; i++)
        if (rec[i].reason == kResumeDeadlineUnwind) yields->push_back(rec[i].new_pc);
    }
  }
  return false;
}

struct GenState {
  uint16_t A, X, Y, S, D;
  uint8_t DB, PB;
  uint8_t flags[9];
  std::vector<uint8_t> wram;
  std::vector<PpuWrite> ppu;
  uint64_t master_clock, cpu_cycles;
};
inline GenState gen_capture() {
  GenState s;
  s.A = g_cpu.A, s.X = g_cpu.X, s.Y = g_cpu.Y, s.S = g_cpu.S, s.D = g_cpu.D, s.DB = g_cpu.DB, s.PB = g_cpu.PB;
  const uint8_t f[9] = {g_cpu.flag_m, g_cpu.flag_x, g_cpu.flag_e, g_cpu.flag_n, g_cpu.flag_v,
                        g_cpu.flag_z, g_cpu.flag_c, g_cpu.flag_i, g_cpu.flag_d};
  for (int i = 0; i < 9; i++) s.flags[i] = f[i] != 0;
  s.wram.assign(g_test_wram, g_test_wram + sizeof g_test_wram);
  s.ppu = g_gen_ppu_writes;
  s.master_clock = g_cpu.master_clock;
  s.cpu_cycles = g_cpu.cpu_cycles;
  return s;
}

// Empty when equal, else what differs first (the clocks too when asked).
inline std::string gen_diff(const GenState &a, const GenState &b, bool clocks = false) {
  char buf[160];
  auto reg = [&](const char *n, unsigned x, unsigned y) {
    std::snprintf(buf, sizeof buf, "%s %04X vs %04X", n, x, y);
    return std::string(buf);
  };
  if (a.A != b.A) return reg("A", a.A, b.A);
  if (a.X != b.X) return reg("X", a.X, b.X);
  if (a.Y != b.Y) return reg("Y", a.Y, b.Y);
  if (a.S != b.S) return reg("S", a.S, b.S);
  if (a.D != b.D) return reg("D", a.D, b.D);
  if (a.DB != b.DB) return reg("DB", a.DB, b.DB);
  if (a.PB != b.PB) return reg("PB", a.PB, b.PB);
  static const char *names[9] = {"M", "X", "E", "N", "V", "Z", "C", "I", "D"};
  for (int i = 0; i < 9; i++)
    if (a.flags[i] != b.flags[i]) return reg(names[i], a.flags[i], b.flags[i]);
  for (size_t i = 0; i < a.wram.size(); i++)
    if (a.wram[i] != b.wram[i]) {
      std::snprintf(buf, sizeof buf, "WRAM $%05zX %02X vs %02X", i, a.wram[i], b.wram[i]);
      return buf;
    }
  size_t n = a.ppu.size() < b.ppu.size() ? a.ppu.size() : b.ppu.size();
  for (size_t i = 0; i < n; i++)
    if (!(a.ppu[i] == b.ppu[i])) {
      std::snprintf(buf, sizeof buf, "PPU write %zu: $21%02X=%02X vs $21%02X=%02X", i, a.ppu[i].reg, a.ppu[i].value,
                    b.ppu[i].reg, b.ppu[i].value);
      return buf;
    }
  if (a.ppu.size() != b.ppu.size()) return reg("PPU write count", (unsigned)a.ppu.size(), (unsigned)b.ppu.size());
  // The clocks last: a run that differs in what it did says that first.
  if (clocks && (a.cpu_cycles != b.cpu_cycles || a.master_clock != b.master_clock)) {
    std::snprintf(buf, sizeof buf, "cycles %llu vs %llu, master clock %llu vs %llu", (unsigned long long)a.cpu_cycles,
                  (unsigned long long)b.cpu_cycles, (unsigned long long)a.master_clock,
                  (unsigned long long)b.master_clock);
    return buf;
  }
  return "";
}

// Block addresses of one entry (its M1X0 listing) in the ROM build's block list.
inline std::set<uint32_t> gen_blocks_of(uint32_t entry) {
  std::set<uint32_t> out;
  FILE *f = std::fopen(TOLVANE_STANDIN_BLOCKS, "r");
  if (!f) return out;
  char line[256], want[32];
  std::snprintf(want, sizeof want, "entry $%02X:%04X", entry >> 16, entry & 0xFFFF);
  bool in = false;
  while (std::fgets(line, sizeof line, f)) {
    if (std::strncmp(line, "entry ", 6) == 0) {
      in = std::strncmp(line, want, std::strlen(want)) == 0 &&
           (std::strstr(line, "M1X0") != nullptr || std::strchr(line + std::strlen(want), 'M') == nullptr);
      continue;
    }
    unsigned bank, off;
    if (in && std::sscanf(line, " block $%x:%x", &bank, &off) == 2) out.insert(bank << 16 | off);
  }
  std::fclose(f);
  return out;
}
