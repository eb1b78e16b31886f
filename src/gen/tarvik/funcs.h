// Compiled routines of the title's generated unit and the flag routines that
// generated code shares. Every routine takes the live register record and
// returns 0 (returned), n > 0 (unwind n native activations) or 0x40000000
// (a yield is armed).
#pragma once
#include <cstdint>

#include "exec/registry.h"

struct CpuState;

// ---- flag routines of generated code
// P rebuilt from the nine flag bytes (each counted as 0 or 1).
void gen_pack_p_flags(CpuState *cpu);
// Flag bytes from P; with X set the high bytes of X and Y become 0. E is kept.
void gen_unpack_p_flags(CpuState *cpu);
// With M set only A's low byte takes the value; otherwise all of A.
void gen_set_a_low_byte(CpuState *cpu, uint16_t value);

// ---- $00:80F1 vertical-blank handler (one body, four names)
int I_NMI_M0X0(CpuState *cpu);
int I_NMI_M0X1(CpuState *cpu);
int I_NMI_M1X0(CpuState *cpu);
int I_NMI_M1X1(CpuState *cpu);
// ---- $00:84FF scroll and mode 7 register writer
int bank_00_84FF_M1X0(CpuState *cpu);
// ---- $00:876C IRQ handler (one body, four names)
int I_IRQ_M0X0(CpuState *cpu);
int I_IRQ_M0X1(CpuState *cpu);
int I_IRQ_M1X0(CpuState *cpu);
int I_IRQ_M1X1(CpuState *cpu);
// ---- $00:97BF controller reader
int bank_00_97BF_M1X0(CpuState *cpu);
// ---- bank $17 VRAM uploaders
int bank_17_A57C_M1X0(CpuState *cpu);
int bank_17_A5BC_M1X0(CpuState *cpu);
int bank_17_A5FC_M1X0(CpuState *cpu);
int bank_17_A63C_M1X0(CpuState *cpu);
int bank_17_A67C_M1X0(CpuState *cpu);
int bank_17_A6BD_M1X0(CpuState *cpu);

// ---- the unit's tables and module record
constexpr uint32_t kGenEntryCount = 10;
extern const CompiledEntry gen_compiled_entries[kGenEntryCount];
extern const RamGuard gen_ram_guards[1];
extern const ProgramModule gen_program_module;
