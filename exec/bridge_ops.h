// The interpreter's step on the bridge's bus as one small function per
// opcode (CpuExec::run_op), in tables of 64 that units of their own build:
// the plain bus and the watching one (BridgeBusOf<true>), each split in
// quarters of the opcode map so that no unit holds more than 64 bodies and
// the quarters build in parallel. Only exec/ includes this.
#pragma once
#include <array>
#include <cstdint>
#include <utility>

#include "core/cpu/cpu.h"

using InterpRunOp = unsigned (*)(Cpu *c, uint32_t pc24);
using InterpRunOps = std::array<InterpRunOp, 64>;

// Opcodes $00-$3F, $40-$7F, $80-$BF and $C0-$FF of each bus.
extern const InterpRunOps interp_run_ops_plain_0, interp_run_ops_plain_1, interp_run_ops_plain_2,
    interp_run_ops_plain_3;
extern const InterpRunOps interp_run_ops_watching_0, interp_run_ops_watching_1, interp_run_ops_watching_2,
    interp_run_ops_watching_3;

// One quarter's table of a bus, in the unit that holds it (after
// exec/bridge_bus.h): its 64 opcode bodies are made there.
#define INTERP_RUN_OPS_QUARTER(name, Bus, quarter)                                                           \
  constinit const InterpRunOps name =                                                                         \
      CpuExec<Bus>::op_table<(quarter) * 64>(std::make_integer_sequence<int, 64>{});
