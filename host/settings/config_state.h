// The configuration's module state and limits, which the settings reader
// (config.h) and the key map below it (keymap.h) share: the key map writes
// the layout, player-count and volume-key fields, the reader the rest.
#pragma once
#include <cstdint>

// Module state beside the settings.
struct ConfigState {
  uint8_t source_explicit[8];   // SourceP<n> was read from a file
  int32_t player_count;         // 2..8
  uint8_t f7_f8_layout;
  uint8_t volume_keys_migrated;
  uint8_t deadzone_migrated;
  uint8_t title_has_rewind;     // [Rewind] is written
  // Writer rows whose line the reader refused, with the value the setting
  // held after reading: the writer keeps such a line as the player wrote it
  // until the setting changes.
  uint8_t refused[38];
  char refused_value[38][32];
};
// The state the reader, the writer and the key map use: the one handed down
// with config_state_use (the program's host context), else the module's own.
ConfigState &config_state(void);
// Null goes back to the module's own state.
void config_state_use(ConfigState *state);
// Start values: player count 2, everything else 0.
extern const ConfigState kConfigStateInitial;

// Largest configuration file the reader and writer take (4 MiB).
constexpr uint64_t kConfigFileLimit = 4u << 20;
constexpr int kConfigIncludeDepth = 11;               // "!include" levels below a top file
constexpr int kConfigIncludeFiles = 256;              // files one top file reads with its includes
constexpr uint64_t kConfigIncludeBytes = 16u << 20;  // bytes those files read
