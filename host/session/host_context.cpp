/*
 * Resets a whole context for start-up.
 */
#include "host/session/host_context.h"

void host_context_init(HostContext *ctx) {
  *ctx = HostContext{};
  ctx->config = kConfigStateInitial;
  // Must follow the zeroing: a free slot's instance is -1.
  pad_slots_reset(ctx);
}
