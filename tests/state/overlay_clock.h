// A hand-driven clock and event queue for the overlays, installed as their
// host hooks for one test.
#pragma once
#include <cstdint>
#include <deque>
#include <vector>

#include "state/overlay_loop.h"

// The hooks here are lambdas that capture nothing, so the state they read and write is static and
// shared by the whole process. A test changes the fields directly and the loop sees them at its
// next call.
struct FakeOverlayHost {
  static inline uint64_t ms = 100000;
  static inline uint64_t counter = 0, frequency = 0;
  static inline std::deque<OverlayEvent> events;
  static inline std::vector<std::pair<int, bool>> dispatched;  // (command, pressed)
  static inline int (*binding)(int key, int modifiers) = nullptr;

  // Sets the fields back before installing, so a clock, a queue or a binding from an earlier test
  // does not reach the next one.
  static void install() {
    ms = 100000;
    counter = 0;
    frequency = 0;
    events.clear();
    dispatched.clear();
    binding = nullptr;
    OverlayHooks h{};
    h.ticks_ms = [] { return ms; };
    h.perf_counter = [] { return counter; };
    h.perf_frequency = [] { return frequency; };
    h.next_event = [](OverlayEvent *e) {
      if (events.empty()) return false;
      *e = events.front();
      events.pop_front();
      return true;
    };
    // Without a binding a key looks up as 0, which is also what test_binding returns for an
    // unbound key.
    h.lookup_key = [](int key, int mods) { return binding ? binding(key, mods) : 0; };
    h.dispatch = [](int command, bool pressed) { dispatched.emplace_back(command, pressed); };
    overlay_install_hooks(&h);
  }
  static void uninstall() { overlay_install_hooks(nullptr); }
};
