// State dump bundle.
//
// Deliberate divergences:
// - The dump name comes from a script file: one that could leave the dump
//   folder (a path separator, "..") or is empty is refused.
// - The SuperFX run log comes through a hook the machine's bring-up
//   installs (the diagnostics do not call the coprocessors); where none is
//   installed a cartridge with a SuperFX gets ".gsu.tsv" with its header
//   line only.
// - Every file of the bundle counts toward the result, the text files and
//   the APU memory too: a file refused (a link, a FIFO or a device at its
//   name) or left short fails the dump, so the script never reports a
//   bundle with a file missing as written.
#include "diag/state_dump.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "coproc/superfx.h"  // the GO record's layout only
#include "core/apu/apu.h"
#include "core/cart/cart.h"
#include "core/dma/dma.h"
#include "core/ppu/ppu.h"
#include "core/snes/bus.h"
#include "core/snes/cpu_state.h"
#include "core/snes/machine.h"
#include "core/snes/snes.h"
#include "diag/audiostats.h"
#include "core/file/file_io.h"

namespace {

// Writes one moment of the machine to a set of files that share a directory and a base name.
// state_dump drives it: it checks the name, then takes the picture, the memories, the registers
// and the trace rings in turn, folding each failure into one result without stopping. Files are
// opened by state_dump_open, which may give null; write_all accepts that null for binary data,
// while the text writers test it and end with finish. Large buffers are function statics, so two
// dumps must not run at once. The SuperFX rows need g_go_log installed beforehand.
StateDumpGoLogFn g_go_log;

// Takes the stream straight from state_dump_open and owns it from there: null counts as a failed
// write, and an open stream is closed whether or not the write succeeded.
bool write_all(FILE *f, const void *data, size_t size) {
  if (!f) return false;
  bool ok = fwrite(data, 1, size, f) == size;
  // fclose stands first in the test so that it runs after a short write too. It also flushes
  // buffered bytes, so its failure can mean lost data.
  return fclose(f) == 0 && ok;
}

// Closes a file written with fprintf: false when a write or the close failed.
bool finish(FILE *f) {
  // The error flag has to be read before fclose, after which the stream may not be used.
  bool ok = !ferror(f);
  return fclose(f) == 0 && ok;
}

// Stores the low byte first whatever the host's byte order: 0x1234 becomes 34 12.
void put16(uint8_t *p, uint16_t v) {
  p[0] = (uint8_t)v;
  p[1] = (uint8_t)(v >> 8);
}
void put32(uint8_t *p, uint32_t v) {
  for (int i = 0; i < 4; i++) p[i] = (uint8_t)(v >> (8 * i));
}

const char *ppu_source_name(uint8_t source) {
  static const char *const names[] = {"cpu", "dma", "hdma", "replay"};
  return source < 4 ? names[source] : "?";
}

}  // namespace

void state_dump_set_go_log(StateDumpGoLogFn source) { g_go_log = source; }

// Two dots are refused anywhere in the name, so "a..b" fails while "a.b" passes.
bool state_dump_name_ok(const char *name) {
  if (!name || !name[0] || strlen(name) > 63) return false;
  if (strchr(name, '/') || strchr(name, '\\') || strstr(name, "..")) return false;
  return true;
}

// Joins the parts without checking the name; state_dump does that before its first call. A null or
// empty dir gives a path relative to the current directory, with no leading slash. Only an 'a' at
// the start of mode matters (append); "w" and "wb" open alike.
FILE *state_dump_open(const char *dir, const char *name, const char *suffix, const char *mode) {
  char path[1024];
  const char *sep = dir && dir[0] ? "/" : "";
  int n = snprintf(path, sizeof path, "%s%s%s%s", dir ? dir : "", sep, name, suffix);
  // Never through a link standing at the name, nor into a FIFO or a device.
  const char *found = nullptr;
  // Set beforehand because a path of 1024 characters or more is never tried, and the message below
  // would otherwise print a stale reason.
  errno = ENAMETOOLONG;
  FILE *f = n > 0 && n < (int)sizeof path ? file_fopen_write(path, mode && mode[0] == 'a', &found) : nullptr;
  if (!f && found) fprintf(stderr, "state_dump: cannot open '%s': %s stands there, not a file\n", path, found);
  else if (!f) fprintf(stderr, "state_dump: cannot open '%s': %s\n", path, strerror(errno));
  return f;
}

// The pitch decides whether the side columns are there: 8 * side + 1024 is the byte size of 256 +
// 2 * side pixels. With side 48, a pitch of 1408 gives 352 columns, while 1216 gives 256.
int state_dump_picture_width(int pitch, int side) {
  if (side >= 1 && pitch >= 8 * side + 1024) return 256 + 2 * side;
  return 256;
}

// Packs the picture into rows without pitch gaps, writes that as the raw file, then builds the
// bitmap from the same packed copy. A failed raw file does not stop the bitmap, but the result
// stays -1.
int state_dump_write_bmp24(const char *dir, const char *name, const uint32_t *pixels, int pitch, int side,
                           int height) {
  if (!pixels || height <= 0) return -1;
  if (side < 0 || height > 16384) return -1;
  int width = state_dump_picture_width(pitch, side);
  // At 256 columns the side offset is skipped to reach the centre; at full width the row starts at
  // its first pixel.
  int first = width == 256 ? side : 0;
  // The last column taken must still lie inside the row. For side 48 cropped to 256 columns that
  // needs (48 + 256) * 4 = 1216 bytes.
  if (pitch < (first + width) * 4) return -1;
  uint32_t *packed = static_cast<uint32_t *>(malloc((size_t)width * height * 4));
  if (!packed) return -1;
  for (int y = 0; y < height; y++)
    memcpy(packed + (size_t)y * width, reinterpret_cast<const uint8_t *>(pixels) + (size_t)y * pitch + first * 4,
           (size_t)width * 4);
  int rc = write_all(state_dump_open(dir, name, ".fb.bgrx", "wb"), packed, (size_t)width * height * 4) ? 0 : -1;
  // Bitmap rows are padded to a multiple of four bytes: 342 columns take 1026 bytes and become
  // 1028, while 256 columns take 768 and need no padding.
  size_t row = ((size_t)width * 3 + 3) & ~(size_t)3;
  // Zeroed memory supplies the row padding and the header fields that are not set below.
  uint8_t *bmp = static_cast<uint8_t *>(calloc(54 + row * height, 1));
  if (!bmp) {
    free(packed);
    return -1;
  }
  uint32_t image = (uint32_t)(row * height);
  bmp[0] = 'B';
  bmp[1] = 'M';
  // The pixels start after a 14-byte file header and a 40-byte info header, 54 bytes in all. A 256
  // by 224 picture makes 172032 bytes of pixels and a file of 172086.
  put32(bmp + 2, 54 + image);
  put32(bmp + 10, 54);
  put32(bmp + 14, 40);
  put32(bmp + 18, (uint32_t)width);
  put32(bmp + 22, (uint32_t)height);
  put16(bmp + 26, 1);
  put16(bmp + 28, 24);
  put32(bmp + 34, image);
  for (int y = 0; y < height; y++) {
    // A positive height in the header means that the bottom row is stored first, so output row 0
    // reads the last packed row.
    const uint32_t *src = packed + (size_t)(height - 1 - y) * width;
    uint8_t *out = bmp + 54 + row * y;
    for (int x = 0; x < width; x++) {
      // The low byte is blue, then come green and red, which is the order the bitmap stores; the
      // top byte is dropped.
      uint32_t p = src[x];
      out[3 * x] = (uint8_t)p;
      out[3 * x + 1] = (uint8_t)(p >> 8);
      out[3 * x + 2] = (uint8_t)(p >> 16);
    }
  }
  if (!write_all(state_dump_open(dir, name, ".fb.bmp", "wb"), bmp, 54 + row * height)) rc = -1;
  free(bmp);
  free(packed);
  return rc;
}

int state_dump_write_regs(const char *dir, const char *name, uint32_t frame) {
  FILE *f = state_dump_open(dir, name, ".regs.json", "w");
  if (!f) return -1;
  const Ppu *ppu = g_snes ? g_snes->ppu : nullptr;
  const Dma *dma = g_snes ? g_snes->dma : nullptr;
  if (!ppu) return finish(f) ? 0 : -1;
  const PpuRegs &r = ppu->r;
  fprintf(f, "{\n  \"frame\": %u,\n", frame);
  fprintf(f, "  \"inidisp\": %u, \"obsel\": %u, \"bgmode\": %u, \"mosaic\": %u,\n", r.inidisp, r.obsel, r.bgmode,
          r.mosaic);
  fprintf(f, "  \"bgsc\": [%u, %u, %u, %u], \"bg_tile_adr\": %u,\n", r.bgsc[0], r.bgsc[1], r.bgsc[2], r.bgsc[3], r.nba);
  fprintf(f, "  \"hscroll\": [%u, %u, %u, %u], \"vscroll\": [%u, %u, %u, %u],\n", r.hofs[0], r.hofs[1], r.hofs[2],
          r.hofs[3], r.vofs[0], r.vofs[1], r.vofs[2], r.vofs[3]);
  fprintf(f, "  \"m7sel\": %u, \"setini\": %u, \"m7matrix\": [%d, %d, %d, %d, %d, %d, %d, %d],\n", r.m7sel, r.setini,
          r.m7[0], r.m7[1], r.m7[2], r.m7[3], r.m7x, r.m7y, r.m7hofs, r.m7vofs);
  fprintf(f, "  \"fixed_color\": %u, \"windowsel\": %u, \"wbgobjlog\": %u,\n", r.fixed_color, r.wsel, r.wlog);
  fprintf(f, "  \"window\": [%u, %u, %u, %u],\n", r.wh[0], r.wh[1], r.wh[2], r.wh[3]);
  fprintf(f, "  \"tm\": %u, \"ts\": %u, \"tmw\": %u, \"tsw\": %u,\n", r.tm, r.ts, r.tmw, r.tsw);
  fprintf(f, "  \"cgwsel\": %u, \"cgadsub\": %u,\n", r.cgwsel, r.cgadsub);
  fprintf(f, "  \"hdmaen_last\": %u,\n  \"dma\": [\n", g_hdmaen_last);
  for (int ch = 0; ch < 8; ch++) {
    // A zeroed channel stands in when there is no DMA unit, so the array keeps its eight entries.
    DmaChannel c = {};
    if (dma) c = dma->channels[ch];
    fprintf(f,
            "    {\"ch\": %d, \"mode\": %u, \"indirect\": %d, \"fromB\": %d, \"bAdr\": %u, \"aBank\": %u, \"aAdr\": %u, "
            "\"indBank\": %u, \"size\": %u, \"hdmaActive\": %d}%s\n",
            ch, c.mode, c.indirect, c.from_b, c.b_adr, c.a_bank, c.a_adr, c.ind_bank, c.size, c.hdma_active,
            ch < 7 ? "," : "");
  }
  fputs("  ]\n}\n", f);
  return finish(f) ? 0 : -1;
}

int state_dump(const char *dir, const char *name, const uint32_t *pixels, int pitch, int side, int height,
               uint32_t frame) {
  // Tested before anything is opened, so a refused name leaves no file behind.
  if (!state_dump_name_ok(name)) {
    fprintf(stderr, "state_dump: refusing the name '%s' (it must be 1-63 characters without '/', '\\' or '..')\n",
            name ? name : "(null)");
    return -1;
  }
  // Only ever lowered to -1 below: after a failure the remaining files are still attempted.
  int rc = 0;
  // Having no picture is not a failure; the two picture files are skipped and the index gives
  // height 0.
  bool have_picture = pixels && height > 0;
  if (have_picture && state_dump_write_bmp24(dir, name, pixels, pitch, side, height) != 0) rc = -1;
  if (!write_all(state_dump_open(dir, name, ".wram.bin", "wb"), g_ram, sizeof g_ram)) rc = -1;
  Ppu *ppu = g_snes ? g_snes->ppu : nullptr;
  static uint8_t vram[65536];
  uint8_t cgram[512], oam[544];
  // The static buffer still holds the previous dump. Clearing all three also gives zero-filled
  // files of the usual size when there is no PPU.
  memset(vram, 0, sizeof vram);
  memset(cgram, 0, sizeof cgram);
  memset(oam, 0, sizeof oam);
  if (ppu) {
    for (int i = 0; i < 32768; i++) put16(vram + 2 * i, ppu->vram[i]);
    for (int i = 0; i < 256; i++) put16(cgram + 2 * i, ppu->cgram[i]);
    // The 256 words fill bytes 0 to 511 and the 32 bytes of the high table follow at 512, which
    // makes the 544.
    for (int i = 0; i < 256; i++) put16(oam + 2 * i, ppu->oam[i]);
    memcpy(oam + 512, ppu->oam_hi, 32);
  }
  if (!write_all(state_dump_open(dir, name, ".vram.bin", "wb"), vram, sizeof vram)) rc = -1;
  if (!write_all(state_dump_open(dir, name, ".cgram.bin", "wb"), cgram, sizeof cgram)) rc = -1;
  if (!write_all(state_dump_open(dir, name, ".oam.bin", "wb"), oam, sizeof oam)) rc = -1;
  Cart *cart = g_snes ? g_snes->cart : nullptr;
  // A cartridge without save RAM gives size 0: no file is written, the result is unaffected and
  // the index shows 0.
  uint32_t sram_size = cart && cart->sram && cart->sram_size > 0 ? (uint32_t)cart->sram_size : 0;
  if (sram_size && !write_all(state_dump_open(dir, name, ".sram.bin", "wb"), cart->sram, sram_size)) rc = -1;
  if (g_snes && g_snes->apu && !write_all(state_dump_open(dir, name, ".apu_ram.bin", "wb"), g_snes->apu->ram, 65536))
    rc = -1;
  if (state_dump_write_regs(dir, name, frame) != 0) rc = -1;

  // The text files: one that could not be opened or written fails the dump
  // as a memory file does.
  if (FILE *f = state_dump_open(dir, name, ".ppuw.tsv", "w")) {
    static PpuTraceEntry entries[65536];
    bool truncated = false;
    // At most 65536 writes are taken. When part of the frame is reported as lost, the header line
    // says so, so that a short list is not read as the whole frame.
    uint32_t n = ppu_trace_extract_frame(frame, entries, 65536, &truncated);
    fprintf(f, "# frame\tline\taddr\tvalue\tsource%s\n", truncated ? "\t(ring evicted part of this frame)" : "");
    for (uint32_t i = 0; i < n; i++)
      fprintf(f, "%u\t%d\t%04X\t%02X\t%s\n", entries[i].frame, entries[i].line, entries[i].reg, entries[i].value,
              ppu_source_name(entries[i].source));
    if (!finish(f)) rc = -1;
  } else {
    rc = -1;
  }
  if (FILE *f = state_dump_open(dir, name, ".dma.tsv", "w")) {
    int evicted = 0;
    audiostats_dma_events(frame, nullptr, 0, &evicted);
    fprintf(f, "# frame\tline\tphase\tchannel\tdir\tsource\tbreg\tdest\tsize%s\n",
            evicted ? "\t(ring evicted part of this frame)" : "");
    if (!finish(f)) rc = -1;
  } else {
    rc = -1;
  }
  if (cart && cart->superfx) {
    if (FILE *f = state_dump_open(dir, name, ".gsu.tsv", "w")) {
      fputs("# start_master\tstop_master\tclocks\tpc24\n", f);
      static SuperFxGoRecord runs[kSuperFxGoLogSize];
      const uint32_t n = g_go_log ? g_go_log(runs, kSuperFxGoLogSize) : 0;
      // The source's return value is also held to the array size, so a larger count cannot run
      // past the records.
      for (uint32_t i = 0; i < n && i < kSuperFxGoLogSize; i++) {
        const SuperFxGoRecord &r = runs[i];
        // A stop time of 0 prints as -1 clocks, since subtracting the start from it would wrap to
        // a huge number.
        const long long clocks = r.stop_master ? (long long)(r.stop_master - r.go_master) : -1;
        fprintf(f, "%llu\t%llu\t%lld\t%06X\n", (unsigned long long)r.go_master, (unsigned long long)r.stop_master,
                clocks, (unsigned)(r.pc24 & 0xFFFFFF));
      }
      if (!finish(f)) rc = -1;
    } else {
      rc = -1;
    }
  }
  if (FILE *f = state_dump_open(dir, name, ".apu.tsv", "w")) {
    fputs("# frame\tscanline\thclock\tevent\tport\tvalue\tsample\n", f);
    static PortEvent events[kPortEventRing];
    uint64_t oldest = 0, total = 0;
    // The dump's frame number is not passed here, so rows can belong to other frames; the first
    // column tells them apart.
    uint32_t n = audiostats_port_events(0, kPortEventRing, events, &oldest, &total);
    for (uint32_t i = 0; i < n; i++) {
      const PortEvent &e = events[i];
      fprintf(f, "%u\t%u\t%u\t%s\t%u\t%02X\t%llu\n", e.frame, e.line, e.dot, audiostats_event_name(e.kind), e.port,
              e.value, (unsigned long long)e.sample_clock);
    }
    if (!finish(f)) rc = -1;
  } else {
    rc = -1;
  }
  // Written even when an earlier file failed, so its presence does not prove the bundle complete;
  // the return value does.
  if (FILE *f = state_dump_open(dir, name, ".info.json", "w")) {
    int line = 0, dot = 0;
    snes_hv_position(&line, &dot);
    // Uses the same width rule as the picture files, so that the index matches their row length.
    int width = state_dump_picture_width(pitch, side);
    fprintf(f,
            "{\"frame\": %u, \"fb_width\": %d, \"fb_height\": %d, \"pixel_format\": \"BGRX8888\", \"source\": "
            "\"tolvane\", \"layer_mask\": %u, \"sram_size\": %u, \"master_clock\": %llu, \"vpos\": %u, \"hpos\": %u}\n",
            frame, width, have_picture ? height : 0, ppu_layer_mask(), sram_size,
            (unsigned long long)g_cpu.master_clock, (unsigned)line, (unsigned)dot);
    if (!finish(f)) rc = -1;
  } else {
    rc = -1;
  }
  return rc;
}
