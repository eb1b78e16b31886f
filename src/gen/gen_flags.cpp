// Flag routines shared by generated code: the packed P and the flag bytes.
#include "core/snes/cpu_state.h"
#include "src/gen/tarvik/funcs.h"

void gen_pack_p_flags(CpuState *cpu) {
  cpu->P = (uint8_t)((cpu->flag_n ? 0x80 : 0) | (cpu->flag_v ? 0x40 : 0) | (cpu->flag_m ? 0x20 : 0) |
                     (cpu->flag_x ? 0x10 : 0) | (cpu->flag_d ? 0x08 : 0) | (cpu->flag_i ? 0x04 : 0) |
                     (cpu->flag_z ? 0x02 : 0) | (cpu->flag_c ? 0x01 : 0));
}

void gen_unpack_p_flags(CpuState *cpu) {
  uint8_t p = cpu->P;
  cpu->flag_c = p & 1;
  cpu->flag_z = (p >> 1) & 1;
  cpu->flag_i = (p >> 2) & 1;
  cpu->flag_d = (p >> 3) & 1;
  cpu->flag_x = (p >> 4) & 1;
  cpu->flag_m = (p >> 5) & 1;
  cpu->flag_v = (p >> 6) & 1;
  cpu->flag_n = (p >> 7) & 1;
  // Emulation mode keeps both widths at 8 bits whatever the pulled byte says
  // (bits 5 and 4 are the unused bit and B there), as the interpreter's PLP does.
  if (cpu->flag_e) {
    cpu->flag_m = 1;
    cpu->flag_x = 1;
  }
  if (cpu->flag_x) {
    cpu->X &= 0xFF;
    cpu->Y &= 0xFF;
  }
}

void gen_set_a_low_byte(CpuState *cpu, uint16_t value) {
  if (cpu->flag_m)
    cpu->A = (uint16_t)((cpu->A & 0xFF00) | (value & 0xFF));
  else
    cpu->A = value;
}
