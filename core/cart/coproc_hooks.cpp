/*
 * Keeps the installed coprocessor table, an all-null one replacing null.
 */
#include "core/cart/coproc_hooks.h"

static const CoprocHooks kNoCoproc = {};

const CoprocHooks *g_coproc = &kNoCoproc;

void cart_set_coproc_hooks(const CoprocHooks *hooks) { g_coproc = hooks ? hooks : &kNoCoproc; }
