// Cartridge coprocessors: what other subsystems may call.
//
// The cartridge reaches the chips only through the table the core declares
// (core/cart/coproc_hooks.h); coproc_install_hooks fills it with this layer's
// chips. The frame runner and the bridge read the IRQ lines directly:
// superfx_irq_flag, cx4_irq_pending, sa1_irq_pending (and sdd1_read_reg for
// reports), declared in the chip headers.
//
// Clocking, shared by every chip: a chip runs only inside the cartridge's
// catch-ups (cart_sync) and accesses; after its creation, a reset or a state
// load its first catch-up anchors its clock at that master time.
#pragma once
#include <cstdint>

void coproc_install_hooks();
// The chip a cartridge type needs when this build has no working model of it
// ("the SuperFX", ...), else null.
const char *coproc_missing_chip(uint8_t cart_type);
