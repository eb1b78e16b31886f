// Writes the fuzz seeds that are too big to keep in the repository: ROM
// images of each board the loader knows, and save-state images of the
// machine the save-state target loads into, at every layout it accepts.
//
// usage: make_fuzz_seeds OUT-DIR
//   writes OUT-DIR/rom_loader/*.sfc and OUT-DIR/savestate/*.state
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "core/apu/apu.h"
#include "core/apu/dsp.h"
#include "core/apu/spc700.h"
#include "core/dma/dma.h"
#include "core/snes/snes_state.h"
#include "state/savestate.h"
#include "tests/fuzz/fuzz_machine.h"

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

// ---- ROM images -------------------------------------------------------------

struct Rom {
  const char *file;
  size_t size;           // image size without the copier header
  bool hirom;            // header at $FFC0 instead of $7FC0
  bool copier;           // 512 bytes of copier header in front
  uint8_t map, chipset;  // map-mode and chipset bytes
  uint8_t ram;           // RAM-size byte (1024 << n bytes)
  const char *title;     // 21 characters at most
  bool extended;         // maker $33, with the extended fields before the header
  uint8_t sub_type;      // chipset sub-type (extended header)
  uint8_t ext_ram;       // expansion RAM size byte (extended header)
};

std::vector<uint8_t> make_rom(const Rom &r) {
  std::vector<uint8_t> img(r.size, 0xFF);
  const size_t h = r.hirom ? 0xFFC0 : 0x7FC0;
  char title[21];
  std::memset(title, ' ', sizeof title);
  std::memcpy(title, r.title, std::min(std::strlen(r.title), sizeof title));
  std::memcpy(&img[h], title, sizeof title);
  img[h + 21] = r.map;
  img[h + 22] = r.chipset;
  uint8_t rom_byte = 0;
  while ((1024u << rom_byte) < r.size) rom_byte++;
  img[h + 23] = rom_byte;
  img[h + 24] = r.ram;
  img[h + 25] = 1;  // region
  img[h + 26] = r.extended ? 0x33 : 0x01;
  img[h + 27] = 0;  // version
  if (r.extended) {
    std::memcpy(&img[h - 16], "01", 2);
    std::memcpy(&img[h - 14], "FZSD", 4);
    std::memset(&img[h - 10], 0, 6);
    img[h - 4] = 0;
    img[h - 3] = r.ext_ram;
    img[h - 2] = 0;
    img[h - 1] = r.sub_type;
  }
  // Vectors: every one at $8000, where a start-up stub loops.
  for (size_t v = h + 32; v < h + 64; v += 2) {
    img[v] = 0x00;
    img[v + 1] = 0x80;
  }
  const uint8_t stub[] = {0x78, 0x18, 0xFB, 0xC2, 0x30, 0xA9, 0x00, 0x00, 0x5B, 0x80, 0xFE};
  const size_t code = h - 0x7FC0;  // file offset of $8000 in the header's bank
  std::memcpy(&img[code], stub, sizeof stub);
  // Checksum and complement over the whole image.
  img[h + 28] = 0xFF;
  img[h + 29] = 0xFF;
  img[h + 30] = 0x00;
  img[h + 31] = 0x00;
  uint16_t sum = 0;
  for (uint8_t b : img) sum = (uint16_t)(sum + b);
  img[h + 28] = (uint8_t)~sum;
  img[h + 29] = (uint8_t)(~sum >> 8);
  img[h + 30] = (uint8_t)sum;
  img[h + 31] = (uint8_t)(sum >> 8);
  if (r.copier) img.insert(img.begin(), 512, 0);
  return img;
}

const Rom kRoms[] = {
    {"lorom.sfc", 0x8000, false, false, 0x20, 0x00, 0, "FUZZ LOROM", false, 0, 0},
    {"lorom_sram.sfc", 0x8000, false, false, 0x20, 0x02, 3, "FUZZ LOROM SRAM", false, 0, 0},
    {"lorom_copier.sfc", 0x8000, false, true, 0x20, 0x00, 0, "FUZZ COPIER", false, 0, 0},
    {"lorom_96k.sfc", 0x18000, false, false, 0x20, 0x02, 1, "FUZZ MIRROR", false, 0, 0},
    {"lorom_768k.sfc", 0xC0000, false, false, 0x30, 0x02, 5, "FUZZ MIRROR BIG", false, 0, 0},
    {"hirom.sfc", 0x10000, true, false, 0x21, 0x02, 3, "FUZZ HIROM", false, 0, 0},
    {"hirom_copier_1m.sfc", 0x100000, true, true, 0x31, 0x02, 3, "FUZZ HIROM FAST", false, 0, 0},
    {"superfx.sfc", 0x10000, false, false, 0x20, 0x15, 5, "FUZZ SUPERFX", true, 0, 5},
    {"sa1.sfc", 0x10000, false, false, 0x23, 0x35, 3, "FUZZ SA1", true, 0, 0},
    {"dsp1.sfc", 0x8000, false, false, 0x20, 0x03, 0, "FUZZ DSP1", false, 0, 0},
    {"dsp1_hirom.sfc", 0x10000, true, false, 0x31, 0x05, 1, "SUPER MARIO KART", false, 0, 0},
    {"nec_unsupported.sfc", 0x10000, true, false, 0x31, 0x05, 1, "FUZZ NEC", false, 0, 0},
    {"cx4.sfc", 0x10000, false, false, 0x20, 0xF3, 0, "FUZZ CX4", true, 0x10, 0},
    {"custom_coproc.sfc", 0x10000, false, false, 0x20, 0xF5, 0, "FUZZ CUSTOM", true, 0x02, 0},
    {"sdd1.sfc", 0x10000, false, false, 0x22, 0x43, 3, "FUZZ SDD1", true, 0, 0},
    {"sdd1_title.sfc", 0x10000, false, false, 0x22, 0x02, 3, "STAR OCEAN", false, 0, 0},
};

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
  if (ec) {
    std::fprintf(stderr, "make_fuzz_seeds: cannot create %s: %s\n", out.c_str(), ec.message().c_str());
    return 1;
  }
  for (const Rom &r : kRoms) write_file(out / "rom_loader" / r.file, make_rom(r));

  Snes *m = fuzz_state_machine();
  std::vector<std::pair<std::string, std::vector<uint8_t>>> states;
  states.emplace_back("booted.state", current_image());
  make_busy(m);
  states.emplace_back("busy.state", current_image());
  for (int v = (int)kStateOldestVersion; v < kStateVersion; v++)
    states.emplace_back("busy_v" + std::to_string(v) + ".state", image_at_version(m, v));
  states.emplace_back("busy_v7_old_form.state", old_form_image(m));
  // Each must load, or it seeds nothing but the refusals.
  for (auto &[name, img] : states) {
    if (!savestate_load_mem(img.data(), img.size())) {
      std::fprintf(stderr, "make_fuzz_seeds: seed %s does not load\n", name.c_str());
      g_failed = true;
    }
    img.insert(img.begin(), 0x00);  // the target reads an image after an even first byte
    write_file(out / "savestate" / name, img);
  }
  return g_failed ? 1 : 0;
}
