/*
 * Binds the cartridge's coprocessor table to the SuperFX, Cx4, DSP-1, SA-1 and S-DD1 functions and
 * hands the core a pointer to it, so the core needs no direct call into this layer.
 */
#include "coproc/coproc.h"

#include "coproc/cx4.h"
#include "coproc/dsp1.h"
#include "coproc/sa1.h"
#include "coproc/sdd1.h"
#include "coproc/superfx.h"
#include "core/cart/coproc_hooks.h"

// Filled by position, so the entries must stay in the order CoprocHooks declares them. Two swapped
// entries of the same signature would still compile and send calls to the wrong function.
static const CoprocHooks kCoprocHooks = {
    superfx_new,          superfx_free,          superfx_reset,        superfx_serialize,
    superfx_read_reg,     superfx_write_reg,     superfx_cpu_read_ram, superfx_cpu_write_ram,
    superfx_cpu_read_rom, superfx_run_to,        superfx_irq_flag,     superfx_cpu_ram,
    cx4_new,              cx4_load_firmware,     cx4_reset,            cx4_serialize,
    cx4_read,             cx4_write,             cx4_busy,             cx4_read_vector,
    cx4_ram_pointer,      cx4_run_to,            cx4_irq_pending,
    dsp1_new,             dsp1_load_firmware,    dsp1_reset,           dsp1_serialize,
    dsp1_read,            dsp1_write,            dsp1_run_to,
    sa1_new,              sa1_free,              sa1_reset,            sa1_serialize,
    sa1_read,             sa1_write,             sa1_direct_pointer,   sa1_set_scpu_address,
    sa1_run_to,           sa1_irq_pending,       sa1_state_clock_fits,
    sdd1_new,             sdd1_free,             sdd1_reset,           sdd1_serialize,
    sdd1_read_reg,        sdd1_write_reg,        sdd1_cpu_read,        sdd1_read_rom,
    sdd1_mmc_map,         sdd1_map_lorom,        sdd1_snoop_dma_reg,   sdd1_arm_channel,
    sdd1_channel_armed,   sdd1_decompress_channel,
    coproc_missing_chip,
};

// Every coprocessor board the loader names has its chip built here; the
// refusal stays for a build without one.
const char *coproc_missing_chip(uint8_t) { return nullptr; }

// Passes the table's address; the table has static storage, so the pointer stays valid for the
// whole run.
void coproc_install_hooks() { cart_set_coproc_hooks(&kCoprocHooks); }
