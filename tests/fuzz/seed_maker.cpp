// Writes the fuzz seeds that are too big to keep in the repository: ROM
// images of each board the loader knows, and save-state images of the
// machines the save-state target loads into: every layout it accepts on the
// LoROM board, a booted and a busy image on each other board.
//
// It also writes the machine-files seeds that take the machine's own writers
// or tables to make: a coverage checkpoint and journal, a thumbnail, MSU-1
// files and coprocessor firmware images.
//
// usage: make_fuzz_seeds OUT-DIR
//   writes OUT-DIR/rom_loader/*.sfc, OUT-DIR/savestate/*.state and
//   OUT-DIR/machine_files/*.bin
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "coproc/cx4.h"
#include "core/apu/apu.h"
#include "core/apu/dsp.h"
#include "core/apu/spc700.h"
#include "core/dma/dma.h"
#include "core/snes/snes_state.h"
#include "exec/coverage.h"
#include "state/statemenu.h"
#include "state/savestate.h"
#include "tests/fuzz/fuzz_machine.h"
#include "tests/fuzz/fuzz_roms.h"

namespace fs = std::filesystem;

namespace {

bool g_failed = false;

void write_file(const fs::path &path, const std::vector<uint8_t> &bytes) {
  FILE *f = std::fopen(path.c_str(), "wb");
  if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || std::fclose(f) != 0) {
    std::fprintf(stderr, "make_fuzz_seeds: cannot write %s\n", path.c_str());
    g_failed = true;
  }
}

// ---- save-state images ------------------------------------------------------

void bus_write(uint16_t addr, uint8_t v) { snes_bus_write8(&g_cpu, 0x00, addr, v); }

void dsp_reg(Apu *apu, uint8_t reg, uint8_t v) {
  apu_write(apu, 0xF2, reg);
  apu_write(apu, 0xF3, v);
}

// Fills the machine with recognisable, live contents: a picture set up in the
// PPU, voices playing, a DMA channel and HDMA programmed, memories patterned,
// then one frame run.
void make_busy(Snes *m) {
  for (size_t i = 0; i < 0x20000; i++) m->wram[i] = (uint8_t)(i * 7 + 1);
  for (int32_t i = 0; i < m->cart->sram_size; i++) m->cart->sram[i] = (uint8_t)(i ^ 0x5A);
  // PPU: mode 1, BG1 and sprites on, a palette and some tiles.
  const uint8_t ppu[][2] = {{0x00, 0x0F}, {0x05, 0x01}, {0x07, 0x10}, {0x0B, 0x00}, {0x2C, 0x11},
                            {0x01, 0x02}, {0x21, 0x00}, {0x30, 0x02}, {0x31, 0x21}, {0x0D, 0x08}};
  for (const auto &w : ppu) bus_write((uint16_t)(0x2100 | w[0]), w[1]);
  for (int c = 0; c < 32; c++) {
    bus_write(0x2122, (uint8_t)(c * 8));
    bus_write(0x2122, (uint8_t)(c * 2));
  }
  bus_write(0x2115, 0x80);
  bus_write(0x2116, 0x00);
  bus_write(0x2117, 0x00);
  for (int i = 0; i < 512; i++) {
    bus_write(0x2118, (uint8_t)(i * 3));
    bus_write(0x2119, (uint8_t)(i >> 2));
  }
  bus_write(0x2102, 0x00);
  bus_write(0x2103, 0x00);
  for (int i = 0; i < 64; i++) bus_write(0x2104, (uint8_t)(i * 5));
  // DMA channel 1 set up for WRAM -> VRAM, HDMA channel 2 on the BG1 scroll.
  const uint8_t dma[][2] = {{0x10, 0x01}, {0x11, 0x18}, {0x12, 0x00}, {0x13, 0x10}, {0x14, 0x7E},
                            {0x15, 0x00}, {0x16, 0x02}, {0x20, 0x02}, {0x21, 0x0D}, {0x22, 0x00},
                            {0x23, 0x20}, {0x24, 0x7E}};
  for (const auto &w : dma) bus_write((uint16_t)(0x4300 | w[0]), w[1]);
  bus_write(0x420C, 0x04);
  bus_write(0x4200, 0x81);  // NMI and auto-joypad on
  // Audio: a looping BRR block on every voice, echo on.
  Apu *apu = m->apu;
  apu_write(apu, 0xF1, 0x00);
  for (int i = 0; i < 0x10000; i += 3) apu->ram[i] = (uint8_t)(i + 1);
  apu->ram[0x0F00] = 0x00;
  apu->ram[0x0F01] = 0x10;
  apu->ram[0x0F02] = 0x00;
  apu->ram[0x0F03] = 0x10;
  apu->ram[0x1000] = 0xB3;
  for (int i = 1; i < 9; i++) apu->ram[0x1000 + i] = (uint8_t)(0x17 * i);
  dsp_reg(apu, 0x5D, 0x0F);
  for (int v = 0; v < 8; v++) {
    uint8_t b = (uint8_t)(v << 4);
    dsp_reg(apu, b | 0, 0x40);
    dsp_reg(apu, b | 1, 0x40);
    dsp_reg(apu, b | 2, (uint8_t)(0x80 + v * 16));
    dsp_reg(apu, b | 3, 0x08);
    dsp_reg(apu, b | 4, 0x00);
    dsp_reg(apu, b | 5, 0xCF);
    dsp_reg(apu, b | 6, 0xE0);
  }
  dsp_reg(apu, 0x0C, 0x60);
  dsp_reg(apu, 0x1C, 0x60);
  dsp_reg(apu, 0x0D, 0x40);
  dsp_reg(apu, 0x6D, 0x80);
  dsp_reg(apu, 0x7D, 0x02);
  dsp_reg(apu, 0x4D, 0xFF);
  dsp_reg(apu, 0x6C, 0x00);
  dsp_reg(apu, 0x4C, 0xFF);
  apu_run(apu, 4096);
  snes_advance(m, kMasterPerFrame, true);
}

void put32(std::vector<uint8_t> &b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; i++) b[at + i] = (uint8_t)(v >> (8 * i));
}

// Header and body at an older layout, as a state saved by an older build.
std::vector<uint8_t> image_at_version(Snes *m, int version) {
  snes_set_state_version(version);
  MemStateStream count;
  mem_state_stream_init_count(&count);
  snes_serialize(m, &count.base);
  std::vector<uint8_t> img(8 + count.pos);
  MemStateStream save;
  mem_state_stream_init_save(&save, img.data() + 8, count.pos);
  snes_serialize(m, &save.base);
  snes_set_state_version(0);
  put32(img, 0, kStateMagicPlain);
  put32(img, 4, (uint32_t)version);
  return img;
}

// A layout-7 image in the oldest form: a 216-byte DMA block and a 40-byte
// timing block.
std::vector<uint8_t> old_form_image(Snes *m) {
  std::vector<uint8_t> img = image_at_version(m, 7);
  const size_t dma = 8 + 24 + kApuStateSize + kDspStateSize + kSpcStateSize;
  const size_t timing = dma + kDmaBlockSize + kStatePpuBlockSize + (size_t)m->cart->sram_size;
  std::vector<uint8_t> old_timing(img.begin() + (long)timing, img.begin() + (long)timing + 26);
  old_timing.resize(kStateOldTimingSize, 0);
  old_timing[26] = 1;  // in_vblank
  old_timing[27] = 1;  // auto_joy_enabled
  img.erase(img.begin() + (long)timing, img.begin() + (long)(timing + kStateTimingSize));
  img.insert(img.begin() + (long)timing, old_timing.begin(), old_timing.end());
  img.erase(img.begin() + (long)(dma + kDmaOldBlockSize), img.begin() + (long)(dma + kDmaBlockSize));
  return img;
}

std::vector<uint8_t> current_image() {
  std::vector<uint8_t> img(savestate_save_mem(nullptr, 0));
  if (img.empty() || savestate_save_mem(img.data(), img.size()) != img.size()) {
    std::fprintf(stderr, "make_fuzz_seeds: the machine cannot be saved\n");
    g_failed = true;
  }
  return img;
}

// ---- machine-files seeds -----------------------------------------------------

std::vector<uint8_t> read_bytes(const fs::path &path) {
  std::vector<uint8_t> b;
  if (FILE *f = std::fopen(path.c_str(), "rb")) {
    int c;
    while ((c = std::fgetc(f)) != EOF) b.push_back((uint8_t)c);
    std::fclose(f);
  }
  return b;
}

void put_le(std::vector<uint8_t> &b, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; i++) b.push_back((uint8_t)(v >> (8 * i)));
}

// The format byte, two bytes of length and the first part, then the second.
std::vector<uint8_t> two_parts(uint8_t format, const std::vector<uint8_t> &a, const std::vector<uint8_t> &b) {
  std::vector<uint8_t> seed = {format};
  put_le(seed, (uint32_t)a.size(), 2);
  seed.insert(seed.end(), a.begin(), a.end());
  seed.insert(seed.end(), b.begin(), b.end());
  return seed;
}

// The same identity the fuzz target's capture has.
void write_coverage_seeds(const fs::path &dir) {
  const fs::path manifest = dir / "coverage.json", journal = dir / "coverage.jsonl";
  setenv("TOLVANE_TIER2_MANIFEST", manifest.c_str(), 1);
  setenv("TOLVANE_TIER2_JOURNAL", journal.c_str(), 1);
  coverage_resolve();
  coverage_begin("00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff", "fuzz.module",
                 "fuzz-program", "lorom");
  for (uint32_t i = 0; i < 6; i++) {
    int row = coverage_record_discovery(0x808000 + 16 * i, 0x818000 + 32 * i, (uint8_t)(i & 3), (uint8_t)(i % 5), 1);
    coverage_record_outcome(0x808000 + 16 * i, 0x818000 + 32 * i, (uint8_t)(i & 3), (uint8_t)(i % 5), 0);
    coverage_journal_row(row);
  }
  coverage_cost_sample(0x808000, 3, 0, 6);
  coverage_cost_sample(0x808004, 0, 1, 8);
  coverage_ram_routine(0x7E1000, 0x808010, 2);
  coverage_journal_flush();
  coverage_write_checkpoint(manifest.c_str(), "fuzz");
  std::vector<uint8_t> cp = read_bytes(manifest), jr = read_bytes(journal);
  coverage_journal_close();
  if (cp.empty() || jr.empty()) {
    std::fprintf(stderr, "make_fuzz_seeds: no coverage checkpoint or journal was written\n");
    g_failed = true;
  }
  write_file(dir / "coverage_both.bin", two_parts(0, cp, jr));
  write_file(dir / "coverage_checkpoint.bin", two_parts(0, cp, {}));
  write_file(dir / "coverage_journal.bin", two_parts(0, {}, jr));
  fs::remove(manifest);
  fs::remove(journal);
  unsetenv("TOLVANE_TIER2_MANIFEST");
  unsetenv("TOLVANE_TIER2_JOURNAL");
}

void write_machine_file_seeds(const fs::path &dir) {
  write_coverage_seeds(dir);
  // A whole thumbnail and one cut short.
  std::vector<uint8_t> thumb = {1};
  put_le(thumb, kThumbMagic, 4);
  put_le(thumb, kThumbWidth, 4);
  put_le(thumb, kThumbHeight, 4);
  for (int i = 0; i < kThumbWidth * kThumbHeight; i++) put_le(thumb, 0xFF000000u | (uint32_t)(i * 2654435761u >> 8), 4);
  write_file(dir / "thumb.bin", thumb);
  thumb.resize(4000);
  write_file(dir / "thumb_short.bin", thumb);
  // MSU-1: a data file and a track with a header (loop at frame 16), and one
  // without.
  std::vector<uint8_t> data, track = {'M', 'S', 'U', '1'};
  for (int i = 0; i < 64; i++) data.push_back((uint8_t)(i * 7));
  put_le(track, 16, 4);
  for (int i = 0; i < 512; i++) {
    put_le(track, (uint32_t)(uint16_t)(i * 97), 2);
    put_le(track, (uint32_t)(uint16_t)(i * -61), 2);
  }
  std::vector<uint8_t> head = {0x10, 0x00, 0x00, 0x00, 0x03};  // seek to 16, play repeating
  std::vector<uint8_t> msu_seed = {2};
  put_le(msu_seed, (uint32_t)data.size(), 2);
  msu_seed.insert(msu_seed.end(), head.begin(), head.end());
  msu_seed.insert(msu_seed.end(), data.begin(), data.end());
  std::vector<uint8_t> bare = msu_seed;
  msu_seed.insert(msu_seed.end(), track.begin(), track.end());
  write_file(dir / "msu1_header.bin", msu_seed);
  bare.insert(bare.end(), track.begin() + 8, track.end());
  write_file(dir / "msu1_bare.bin", bare);
  // A DSP-1 image (8 KiB of program and data words) and the Cx4 data ROM the
  // chip builds.
  std::vector<uint8_t> dsp1 = {3};
  for (int i = 0; i < 8192; i++) dsp1.push_back((uint8_t)(i * 31 + (i >> 8)));
  write_file(dir / "dsp1.bin", dsp1);
  static uint32_t entries[kCx4DataRomEntries];
  cx4_build_data_rom(entries);
  std::vector<uint8_t> cx4 = {4};
  for (uint32_t e : entries) put_le(cx4, e, 3);
  write_file(dir / "cx4.bin", cx4);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_fuzz_seeds OUT-DIR\n");
    return 2;
  }
  const fs::path out = argv[1];
  std::error_code ec;
  fs::create_directories(out / "rom_loader", ec);
  if (!ec) fs::create_directories(out / "savestate", ec);
  if (!ec) fs::create_directories(out / "machine_files", ec);
  if (ec) {
    std::fprintf(stderr, "make_fuzz_seeds: cannot create %s: %s\n", out.c_str(), ec.message().c_str());
    return 1;
  }
  for (const FuzzRom &r : kFuzzRoms) write_file(out / "rom_loader" / r.file, fuzz_make_rom(r));

  Snes *m = fuzz_state_machine();
  std::vector<std::pair<std::string, std::vector<uint8_t>>> states;
  states.emplace_back("booted.state", current_image());
  make_busy(m);
  states.emplace_back("busy.state", current_image());
  for (int v = (int)kStateOldestVersion; v < kStateVersion; v++)
    states.emplace_back("busy_v" + std::to_string(v) + ".state", image_at_version(m, v));
  states.emplace_back("busy_v7_old_form.state", old_form_image(m));
  // Each must load, or it seeds nothing but the refusals.
  auto write_states = [&](int board) {
    for (auto &[name, img] : states) {
      if (!savestate_load_mem(img.data(), img.size())) {
        std::fprintf(stderr, "make_fuzz_seeds: seed %s does not load\n", name.c_str());
        g_failed = true;
      }
      // The target reads an image after a first byte with bit 0 clear and
      // the board in bits 1-3.
      img.insert(img.begin(), (uint8_t)(board << 1));
      write_file(out / "savestate" / name, img);
    }
    states.clear();
  };
  write_states(0);
  // Every other board: booted, and busy after a frame.
  for (int b = 1; b < kFuzzBoardCount; b++) {
    m = fuzz_state_machine(b);
    std::string board = kFuzzBoards[b].name;
    states.emplace_back(board + "_booted.state", current_image());
    make_busy(m);
    states.emplace_back(board + "_busy.state", current_image());
    write_states(b);
  }
  // The LoROM and SA-1 machines with the stand-in title: guarded images with
  // its block.
  fuzz_state_title(true);
  for (int b : {0, 3}) {
    m = fuzz_state_machine(b);
    make_busy(m);
    states.emplace_back(std::string("titled_") + kFuzzBoards[b].name + ".state", current_image());
    for (auto &[name, img] : states) {
      if (!savestate_load_mem(img.data(), img.size())) {
        std::fprintf(stderr, "make_fuzz_seeds: seed %s does not load\n", name.c_str());
        g_failed = true;
      }
      img.insert(img.begin(), (uint8_t)(0x10 | b << 1));
      write_file(out / "savestate" / name, img);
    }
    states.clear();
  }
  fuzz_state_title(false);
  fuzz_state_machine(0);
  write_machine_file_seeds(out / "machine_files");
  return g_failed ? 1 : 0;
}
