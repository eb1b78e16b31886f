// The settings record: what config.ini and the command line decide, read by
// every level of the host. The settings level (host/settings/config.h) reads
// and writes it; the levels below only read it, and the few switches they
// change at the player's request (the volume, the renderer) are theirs.
#pragma once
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
