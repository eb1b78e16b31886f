// Cartridge coprocessors: what other subsystems may call.
//
// The cartridge reaches the chips only through the table the core declares
// (core/cart/coproc_hooks.h); coproc_install_hooks fills it with this layer's
// chips. The frame runner and the bridge read the IRQ lines directly:
// superfx_irq_flag, cx4_irq_pending, sa1_irq_pending (and sdd1_read_reg for
// reports), declared in the chip headers.
#pragma once

void coproc_install_hooks();
