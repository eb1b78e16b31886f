// The title's static descriptor. Only the fields the host shell reads so far
// are declared; the rest of the record joins with the title glue.
#pragma once

struct GameDescriptor {
  const char *display_name;    // the game's name; required
  const char *rom_file_name;   // usual file name of the expected ROM
  const char *rom_sha256;      // expected ROM SHA-256, 64 hex digits
  const char *rom_crc32;       // expected ROM CRC-32, 8 hex digits
  const char *env_prefix;      // second prefix for host environment switches
  const char *default_config;  // complete default config.ini text, or null
  double (*display_rate)(double display_hz);   // title's own refresh rate; <= 0 none
  int (*window_base_width)(int frame_width);   // null: (width * 5 + 2) / 4
  int (*window_base_height)(void);             // null: 240
};
