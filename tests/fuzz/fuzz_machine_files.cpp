// The machine's readers of files beside the game over arbitrary bytes, each
// through a real file in a scratch folder. The first input byte chooses the
// format (its value modulo the count); the rest is the file or files:
//   0  the coverage checkpoint and journal of an earlier run: two bytes of
//      checkpoint length, the checkpoint, then the journal; both are read
//      back into the (empty) tables of a capture of the same identity
//   1  a save-state thumbnail (".thumb"), read by the state menu
//   2  MSU-1: two bytes of data-file length, four seek bytes, a control
//      byte, the data file, then track 1 (its optional header first); the
//      data port is read and the track played and mixed
//   3  a DSP-1 firmware image, loaded, then a command run through it
//   4  a Cx4 data ROM, checked against the tables the chip builds
// The game's other files beside it (config.ini and config.local.ini with
// their includes, keybinds.ini, rom.cfg) are the host's: fuzz_host_files.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "coproc/cx4.h"
#include "coproc/dsp1.h"
#include "core/msu1/msu1.h"
#include "exec/coverage.h"
#include "exec/coverage_tables.h"
#include "state/statemenu.h"
#include "state/slots.h"
#include "tests/fuzz/fuzz_machine.h"
#include "tests/fuzz/fuzz_scratch.h"

namespace {

FuzzScratch g_scratch("machine_files");

std::string put(const char *name, const uint8_t *data, size_t size) {
  std::string path = (g_scratch.path / name).string();
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  FILE *f = std::fopen(path.c_str(), "wb");
  if (f) {
    std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
  return path;
}

// A length from two little-endian bytes, at most what is left.
size_t take_length(const uint8_t *&data, size_t &size) {
  size_t n = size >= 2 ? (size_t)(data[0] | data[1] << 8) : 0;
  size_t used = size >= 2 ? 2 : size;
  data += used;
  size -= used;
  return n < size ? n : size;
}

void coverage_files(const uint8_t *data, size_t size) {
  size_t n = take_length(data, size);
  std::string manifest = put("coverage.json", data, n);
  put("coverage.jsonl", data + n, size - n);
  coverage_restore_rearm();
  coverage_restore_once();
  // The next input starts from empty tables again; the last checkpoint this
  // writes and any file moved aside go with the scratch folder.
  coverage_reset();
  coverage_begin("00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff", "fuzz.module",
                 "fuzz-program", "lorom");
}

void thumbnail(const uint8_t *data, size_t size) {
  char slot[256];
  savestate_slot_path(0, slot, sizeof slot);
  put((std::string(slot) + ".thumb").c_str(), data, size);
  statemenu_reset();
  statemenu_load_thumbs();
  const uint32_t *image = nullptr;
  int w = 0, h = 0;
  statemenu_canvas(&image, &w, &h);
}

void msu1_files(const uint8_t *data, size_t size) {
  uint8_t seek[4] = {0, 0, 0, 0}, control = 3;
  size_t n = take_length(data, size);
  for (int i = 0; i < 4 && size > n; i++) seek[i] = data[n], data++, size--;
  if (size > n) control = data[n], data++, size--;
  put("msu/game.msu", data, n);
  put("msu/game-1.pcm", data + n, size - n);
  msu1_init();
  for (int i = 0; i < 4; i++) msu1_write(0x2000 + i, seek[i]);
  for (int i = 0; i < 64; i++) msu1_read(0x2001);
  msu1_write(0x2006, 0xFF);
  msu1_write(0x2004, 1);
  msu1_write(0x2005, 0);
  msu1_write(0x2007, control & 3);
  static int16_t out[2 * 1024];
  for (int i = 0; i < 4; i++) {
    msu1_mix(out, 1024);
    msu1_read(0x2000);
  }
  msu1_write(0x2007, 0);
}

void dsp1_firmware(const uint8_t *data, size_t size) {
  static Dsp1 *d = dsp1_new();
  std::string path = put("dsp1b.rom", data, size);
  setenv("TOLVANE_DSP1_ROM", path.c_str(), 1);
  dsp1_load_firmware(d, nullptr);
  // A command and its parameters through the data register, then its answer.
  static const uint8_t kCommand[] = {0x10, 0x00, 0x40, 0x00, 0x02};
  uint64_t t = 0;
  for (uint8_t b : kCommand) {
    dsp1_write(d, 0, b);
    dsp1_run_to(d, t += 2000);
  }
  for (int i = 0; i < 8; i++) {
    dsp1_read(d, 1);
    dsp1_read(d, 0);
    dsp1_run_to(d, t += 2000);
  }
}

void cx4_data_rom(const uint8_t *data, size_t size) {
  static uint8_t rom[0x8000], sram[0x2000];
  static Cx4 *c = cx4_new(rom, sizeof rom, sram, sizeof sram);
  std::string path = put("cx4.rom", data, size);
  setenv("TOLVANE_CX4_ROM", path.c_str(), 1);
  cx4_load_firmware(c, nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
  fuzz_absolute_paths(argc, argv);
  std::error_code ec;
  std::filesystem::create_directories(g_scratch.path, ec);
  // Relative paths (the save folder) land in the scratch folder.
  if (chdir(g_scratch.path.c_str()) != 0) return 0;
  std::FILE *quiet = std::freopen("/dev/null", "w", stdout);
  (void)quiet;
  setenv("TOLVANE_TIER2_MANIFEST", (g_scratch.path / "coverage.json").c_str(), 1);
  setenv("TOLVANE_TIER2_JOURNAL", (g_scratch.path / "coverage.jsonl").c_str(), 1);
  setenv("TOLVANE_MSU1", (g_scratch.path / "msu/game").c_str(), 1);
  fuzz_state_machine(0);  // the capture names its files after the machine's game
  coverage_resolve();
  coverage_begin("00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff", "fuzz.module",
                 "fuzz-program", "lorom");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  const uint8_t *rest = data + 1;
  size_t n = size - 1;
  switch (data[0] % 5) {
    case 0: coverage_files(rest, n); break;
    case 1: thumbnail(rest, n); break;
    case 2: msu1_files(rest, n); break;
    case 3: dsp1_firmware(rest, n); break;
    case 4: cx4_data_rom(rest, n); break;
  }
  // Whatever a reader moved aside or wrote is gone before the next input.
  std::error_code ec;
  for (const auto &entry : std::filesystem::directory_iterator(g_scratch.path, ec))
    std::filesystem::remove_all(entry.path(), ec);
  return 0;
}
