// Dear ImGui's item hooks, built into our copy of the library so that a test
// driver can learn which items a frame drew and where. Nothing is called
// until a driver points the context's TestEngine at a sink and turns
// TestEngineHookItems on; the hooks then forward every item to the sink.
#pragma once
#include <imgui.h>
#include <imgui_internal.h>

struct ImItemHookSink {
  void *user;
  // id, rectangle and the ID seed of the window's stack when the item was added.
  void (*item_add)(void *user, ImGuiID id, const ImRect &bb, ImGuiID seed);
  void (*item_info)(void *user, ImGuiID id, const char *label, ImGuiItemStatusFlags flags);
};
