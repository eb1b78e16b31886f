// Input scripts (--script): a text file of steps that press pad buttons for
// some frames, wait, patch work RAM once or on every frame, wait until a
// work-RAM value meets a condition (failing the run after a time-out),
// switch turbo or the renderer, load a slot, reset, dump the machine state
// and quit. One step runs per emulated frame; its result is ORed into the
// frame's input word.
//
// A script is outside input: every line must parse, or the script is refused
// whole with the file and line of each fault and the game does not start.
#pragma once
#include <cstddef>
#include <cstdint>

// What the script reaches of the host and the state layer, which sit beside
// or above this one: the host fills the record before loading a script. An
// empty slot makes its step print that it is not available.
struct ScriptHostHooks {
  // Loads save-state slot n and runs the host's after-load steps.
  void (*load_slot)(int slot);
  // The host's console-reset command.
  void (*console_reset)();
  // Sets the host's turbo flag.
  void (*set_turbo)(bool on);
  // Presses ToggleRenderer (command 73); returns "new" or "reference".
  const char *(*toggle_renderer)();
  // The current framebuffer: pixels, pitch in bytes, side columns, height.
  // False when there is no picture.
  bool (*frame_pixels)(const uint32_t **pixels, int *pitch, int *side, int *height);
};
void script_set_host_hooks(const ScriptHostHooks &hooks);

// Results of loading a script, also the exit codes the host ends with.
constexpr int kScriptLoaded = 0;
constexpr int kScriptRefused = 1;     // unreadable file or a line that does not parse
constexpr int kScriptBadSwitch = 3;   // a malformed turbo or renderer line

// Reads a --script file (at most 1 MiB) into script entries.
int script_load(const char *path);
// The same from text in memory; `name` names the source in messages.
int script_load_text(const char *name, const char *text, size_t size);
// Extra input bits for this frame (0 without a script).
uint32_t script_step();
bool script_finished();
bool script_until_timed_out();
// Port-present bits: bit 0 port 1, bit 1 port 2.
uint32_t script_present_bits();
// Copies the forced bytes into work RAM (every step and after each frame).
void script_apply_forcepokes();
// Button names ("a", "p2:start", "up+b") to input bits; 0 for a bad text.
uint32_t script_buttons(const char *text);
// Number of loaded entries.
int script_entry_count();
// Forgets the script (test seam; also used before loading another).
void script_unload();

// Frame dumps (--framedump) live in diag/framedump.h.
