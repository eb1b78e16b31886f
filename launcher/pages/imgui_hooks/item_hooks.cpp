/*
 * Passes item events to the sink held in the context's TestEngine pointer, dropping them when the
 * context, sink or matching callback is null. Log messages are discarded and label lookups return
 * null.
 */
#include "launcher/pages/imgui_hooks/item_hooks.h"

static ImItemHookSink *sink_of(ImGuiContext *ctx) { return ctx ? (ImItemHookSink *)ctx->TestEngine : nullptr; }

void ImGuiTestEngineHook_ItemAdd(ImGuiContext *ctx, ImGuiID id, const ImRect &bb, const ImGuiLastItemData *) {
  ImItemHookSink *s = sink_of(ctx);
  if (!s || !s->item_add) return;
  ImGuiWindow *w = ctx->CurrentWindow;
  // An empty ID stack has no back() to read, so seed 0 is sent.
  ImGuiID seed = (w && w->IDStack.Size > 0) ? w->IDStack.back() : 0;
  s->item_add(s->user, id, bb, seed);
}

void ImGuiTestEngineHook_ItemInfo(ImGuiContext *ctx, ImGuiID id, const char *label, ImGuiItemStatusFlags flags) {
  ImItemHookSink *s = sink_of(ctx);
  if (s && s->item_info) s->item_info(s->user, id, label, flags);
}

void ImGuiTestEngineHook_Log(ImGuiContext *, const char *, ...) {}

const char *ImGuiTestEngine_FindItemDebugLabel(ImGuiContext *, ImGuiID) { return nullptr; }
