// config.ini: the settings record, the reader (with config.local.ini and
// include lines), the migrations, the default text and the in-place writer.
#pragma once
#include <cstddef>
#include <cstdint>

struct HostSettings {
  int32_t window_width, window_height;  // [Graphics] WindowSize; 0, 0 = Auto
  uint8_t NewRenderer;
  uint8_t IgnoreAspectRatio;
  uint8_t DisplayAspect;   // 0 "4:3", 1 "16:9", 2 "16:10", 3 "1:1"
  uint8_t Fullscreen;      // 0 windowed, 1 desktop, 2 with mode change
  uint8_t WindowScale;
  uint8_t EnableAudio;
  uint8_t LinearFiltering;
  uint8_t OutputMethod;    // 0 "SDL", 1 "SDL-Software", 2 "OpenGL"
  uint16_t AudioFreq;
  uint8_t AudioChannels;
  uint16_t AudioSamples;
  uint8_t Autosave;
  uint8_t NoSpriteLimits;
  uint8_t Widescreen;
  uint8_t DisplayPerfInTitle;
  uint8_t DisableFrameDelay;
  uint8_t SkipLauncher;
  uint8_t ExposeCoverageMod;
  int32_t CoverageCapture;  // -1 unset, 0 off, 1 on
  char PlayerName[64];
  char RewindGesture[64];
  char LauncherGesture[64];
  uint8_t FrameBlend;
  uint8_t VSync;            // 0 off, 1 on, 2 adaptive
  uint8_t rewind_enabled;
  int32_t rewind_depth;
  int32_t rewind_interval;
  int32_t RunAhead;
  char Renderer[32];
  int32_t Volume;           // 0..100
  uint8_t EnableSnes9xOracle;
  char *config_text;        // the last configuration text read; kept for the process
  const char *Shader;       // preset path or null; text that lives for the process
  uint8_t EnableGamepad[8];
  int32_t SourceP[8];       // 0 none, 1 keyboard, 2 gamepad
  int32_t GamepadDeadzone;
  uint8_t config_dirty;     // rewrite config.ini at shutdown
};
extern HostSettings g_host_settings;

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
extern ConfigState g_config_state;

// Installs the defaults, reads path (null: "config.ini") and then
// "config.local.ini" over it, and completes the key and pad bindings.
void read_config(const char *path);
// One file and its includes; false only when the file cannot be read. An
// include is refused (with its file and line) when it would nest deeper than
// kConfigIncludeDepth, loops back to a file open above it, or the file and
// its includes have already read kConfigIncludeFiles files or would read
// more than kConfigIncludeBytes.
bool parse_ini_file(const char *path, int depth);
// Applies one line of a section; false makes the reader report it.
bool handle_config_key(const char *section, const char *key, const char *value);
// DisplayAspect word -> mode 0..3 ("4:3", "16:9", "16:10", "1:1" and their
// other names), -1 for an unknown word.
int config_display_aspect_word(const char *value);
// "adaptive"/"2" -> 2, a boolean word -> 0/1; false otherwise.
bool config_parse_vsync(const char *value, uint8_t *out);
// Rewrites the settings it owns into path (null: "config.ini") in place,
// keeping every other line.
void WriteConfigFile(const char *path);
// Writes data to path through a temporary file beside it and a rename, so a
// failed write leaves the old file whole; false on failure.
bool config_replace_file(const char *path, const char *data, size_t size);
// Sets each line's key in its section of path (null or empty: "config.ini"),
// keeping every other line; a missing file is started. False when the file
// exists but cannot be read, or cannot be written.
struct ConfigLine {
  const char *section, *key, *value;
};
bool config_set_lines(const char *path, const ConfigLine *lines, int count);
// The text written to a new config.ini.
const char *default_config_text(void);
bool config_volume_keys_migrated(void);
bool config_deadzone_migrated(void);
void config_enable_rewind_keys(void);
// Whether SourceP<player + 1> was read; false outside 0..7.
bool config_source_explicit(int player);
// For tests and the fuzzer, which read configurations without end: frees
// every configuration text kept so far, with Shader and config_text cleared
// (they point into those texts).
void config_release_texts(void);

// Largest configuration file the reader and writer take (4 MiB).
constexpr uint64_t kConfigFileLimit = 4u << 20;
constexpr int kConfigIncludeDepth = 11;               // "!include" levels below a top file
constexpr int kConfigIncludeFiles = 256;              // files one top file reads with its includes
constexpr uint64_t kConfigIncludeBytes = 16u << 20;  // bytes those files read
