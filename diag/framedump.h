// Frame dumps for debugging and regression comparison.
//
// --framedump DIR receives, for frames TOLVANE_FRAMEDUMP_START..END (base-0
// numbers, default all), "frame_%06u.json" (frame, work-RAM size and CRC-32)
// and "frame_%06u_wram.bin"; with TOLVANE_FRAMEDUMP_PIXELS=1 also the
// presented picture "frame_%06u.bmp", and with TOLVANE_FRAMEDUMP_VIDEO=1 the
// VRAM, CGRAM and PPU register dumps. Independently TOLVANE_FRAME_BMP (one
// file, at TOLVANE_FRAME_BMP_FRAME or every 60th presented frame) and
// TOLVANE_FRAME_BMP_DIR (a series, _START, _END, _STEP) write presented
// pictures as 32-bit BMP files.
#pragma once
#include <cstdint>

struct Ppu;

// Reads the settings, creates the directory and turns frame dumping on;
// prints "framedump: writing to ..." on standard error. False (reported,
// dumping stays off) when the directory is too long or cannot be created.
// The caller installs framedump_frame_end as the machine's frame-end
// callback.
bool framedump_begin(const char *directory);
// The machine's frame-end callback: the JSON and work-RAM files.
void framedump_frame_end(uint32_t frame, const uint8_t *wram);
// The presented picture of a frame as "frame_%06u.bmp" (pixels flag, sizes
// 1..16384, pitch >= width x 4, frame in range).
void framedump_bmp(uint32_t frame, const uint32_t *pixels, int pitch_bytes, int width, int height);
// VRAM, CGRAM and PPU register files of a frame (pixels and video flags).
void framedump_video(uint32_t frame, const Ppu *ppu);
// Copies a packed frame (rows width x 4 bytes apart) into the destination
// (rows dst_pitch bytes apart), then serves the TOLVANE_FRAME_BMP switches.
void framedump_frame_bmp(uint32_t *dst, int dst_pitch_bytes, const uint32_t *src, int width, int height);
// The TOLVANE_FRAME_BMP switches alone, for a presented picture whose rows
// are pitch bytes apart.
void framedump_present_bmp(const uint32_t *pixels, int pitch_bytes, int width, int height);
// A packed frame as a top-down 32-bit BMP; false when the file cannot be written.
bool framedump_write_bmp32(const char *path, const uint32_t *pixels, int width, int height);
// Whether frame dumping is on (framedump_begin succeeded).
bool framedump_active();
// Whether a dump switched on may read the presented picture
// (framedump_bmp, framedump_present_bmp).
bool framedump_reads_pictures();

// Test seam: dumping off, the BMP switches read again at the next frame.
void framedump_reset_for_tests();
