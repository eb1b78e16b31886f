// State dump bundle: the files that describe the machine at one moment (the
// picture, every memory, the PPU and DMA registers, this frame's PPU writes,
// the APU port traffic and an index), named DIR/NAME.<suffix>. Written by the
// script command "dump"; nothing reads them back.
#pragma once
#include <cstdint>
#include <cstdio>

struct SuperFxGoRecord;
// The source of the ".gsu.tsv" rows: the SuperFX's GO log, the last
// min(n, count, 4096) records oldest first (the coprocessors'
// superfx_copy_go_log), installed by the machine's bring-up. Without one the
// file holds its header line only.
typedef uint32_t (*StateDumpGoLogFn)(SuperFxGoRecord *items, uint32_t n);
void state_dump_set_go_log(StateDumpGoLogFn source);

// 0 when every file of the bundle was written completely, -1 when one could
// not be opened (nothing but a regular file is written: a link, a FIFO or a
// device at a name is refused and named on stderr) or written. pixels may be null (no picture);
// pitch is in bytes; side is the widescreen column count on each side. A
// name that is empty, longer than 63 characters or holds a path separator
// or ".." writes nothing and gives -1.
int state_dump(const char *dir, const char *name, const uint32_t *pixels, int pitch, int side, int height,
               uint32_t frame);
// Opens DIR/NAME<suffix>; prints "state_dump: cannot open '%s': " and the
// fault (what stands there instead of a file, or the system's reason) on
// failure.
FILE *state_dump_open(const char *dir, const char *name, const char *suffix, const char *mode);
// The ".fb.bgrx" and ".fb.bmp" files; 0 or -1.
int state_dump_write_bmp24(const char *dir, const char *name, const uint32_t *pixels, int pitch, int side,
                           int height);
// The ".regs.json" file; 0 or -1.
int state_dump_write_regs(const char *dir, const char *name, uint32_t frame);
// The picture width the bundle uses: 256 columns from the side offset, or
// the full 256 + 2 side columns when the pitch holds them.
int state_dump_picture_width(int pitch, int side);
// Whether a dump name stays inside its directory.
bool state_dump_name_ok(const char *name);
