// The in-game launcher: for a title that offers it, the launcher window opens
// over the running game (OpenLauncher hotkey or the launcher pad gesture),
// with the guest frozen. What a running game can take is applied at once;
// anything else saves the game to a resume state and restarts the process.
#pragma once
#include <cstddef>
#include <cstdint>

#include "launcher/model/launcher_records.h"

struct HostContext;
struct HostSettings;

// Raised while the in-game launcher is open: the guest does not advance.
extern bool g_host_guest_frozen;

// Opens the in-game launcher once over the loop of ctx. On return *running
// is cleared when the process must end (quit or restart) and *exit_reason
// holds a message; a restart is asked for in the loop's state.
void ingame_launcher_session(HostContext *ctx, bool *running, const char **exit_reason);
// Applies what changed since the snapshot to the running game.
void ingame_launcher_apply_live(HostContext *ctx, const HostSettings *snapshot);

// The in-game launcher self-test switch (INGAME_LAUNCHER_SELFTEST = frame):
// true once, at that frame, when the launcher is to open as if asked for.
bool ingame_launcher_selftest_step(uint32_t frame);

// What a session runs as its launcher (the launcher window by default);
// null restores it. Lets a session be driven without a window.
typedef int (*IngameLauncherRunner)(const char *title, LauncherSettings *settings, const LauncherGame *game,
                                    const char *base_folder, const char *rom_hint, char *out_rom, size_t out_size);
void ingame_launcher_set_runner(IngameLauncherRunner runner);
