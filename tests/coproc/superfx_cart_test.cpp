// The SuperFX on its cartridge: GSU-1 and GSU-2 boards with the RAM sizes
// the loader gives, the main CPU's reach into the GSU's RAM and ROM, the
// test program (tests/coproc/superfx) run on the core's interpreter over both
// buses with its IRQ, the screen program at every depth and height, and a
// cartridge state saved while the GSU runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "coproc/coproc.h"
#include "coproc/superfx.h"
#include "core/cart/coproc_hooks.h"
#include "core/cpu/cpu.h"
#include "core/dma/dma.h"
#include "core/ppu/ppu.h"
#include "core/snes/snes_state.h"
#include "tests/coproc/superfx_asm.h"
#include "tests/core/dma/dma_channel.h"
#include "tests/core/test_machine.h"
#include "tests/support/read_file.h"

namespace {

struct FxMachine {
  Snes *snes;
  FxMachine() {
    coproc_install_hooks();
    snes = test_machine();
    cart_set_clock_ref(snes->cart, &g_cpu.block_clock);
  }
  ~FxMachine() {
    cart_load(snes->cart, kCartUnknown, nullptr, 0, 0);
    cart_set_clock_ref(snes->cart, &snes->chip_clock);
    cart_set_coproc_hooks(nullptr);
  }
  bool load(const std::vector<uint8_t> &img) {
    testing::internal::CaptureStdout();
    bool ok = snes_load(snes, img.data(), img.size());
    testing::internal::GetCapturedStdout();
    return ok;
  }
  void advance(uint64_t master) {
    g_cpu.master_clock = g_cpu.block_clock += master;
    cart_sync(snes->cart, g_cpu.master_clock);
  }
  SuperFx *fx() const { return snes->cart->superfx; }
};

// Places GSU code at file offset `at` (bank $01 and up hold no header).
void place(std::vector<uint8_t> &img, size_t at, const std::string &source, uint16_t origin) {
  GsuProgram p = gsu_assemble(source, origin);
  ASSERT_EQ(p.error, "");
  std::copy(p.bytes.begin(), p.bytes.end(), img.begin() + (long)at);
}

TEST(SuperFxCart, BoardsGetTheirRamAndBothSidesShareIt) {
  struct Case {
    const char *name;
    size_t rom;
    HeaderSpec h;
    int32_t ram;
  } cases[] = {
      {"GSU-1, no RAM size: 64 KiB", 0x100000, [] { HeaderSpec h; h.chipset = 0x13; return h; }(), 65536},
      {"GSU-1, 32 KiB from the header", 0x80000, [] { HeaderSpec h; h.chipset = 0x14; h.ram_byte = 5; return h; }(),
       32768},
      {"GSU-2, 128 KiB from the extended header", 0x200000,
       [] { HeaderSpec h; h.chipset = 0x1A; h.maker = 0x33; h.ext_ram_byte = 7; return h; }(), 131072},
      {"GSU-2, 256 KiB from the extended header", 0x200000,
       [] { HeaderSpec h; h.chipset = 0x15; h.maker = 0x33; h.ext_ram_byte = 8; return h; }(), 262144},
  };
  for (const Case &k : cases) {
    FxMachine m;
    std::vector<uint8_t> img = make_image(k.rom, k.h);
    img[k.rom - 1] = 0x3C;  // the last ROM byte
    // Banks $70-$71 are all of the RAM either side reaches.
    const int32_t reach = k.ram < 0x20000 ? k.ram : 0x20000;
    char hex[3][8];
    std::snprintf(hex[0], sizeof hex[0], "%d", (reach - 1) >> 16);
    std::snprintf(hex[1], sizeof hex[1], "$%04X", (unsigned)((reach - 2) & 0xFFFF));
    std::snprintf(hex[2], sizeof hex[2], "$%02X", (unsigned)(0x40 + ((k.rom - 1) >> 16)));
    // At $01:8000: copy RAM word $0010 to the last word in reach, and the
    // last ROM byte (through ROMB and GETB) to $0012.
    std::string src = std::string("iwt r1, #$0010\n to r2\n ldw (r1)\n") +
                      " ibt r0, #" + hex[0] + "\n ramb\n iwt r3, #" + hex[1] + "\n from r2\n stw (r3)\n" +
                      " ibt r0, #0\n ramb\n iwt r0, #" + hex[2] + "\n romb\n" +
                      " iwt r14, #$FFFF\n to r4\n getb\n iwt r5, #$0012\n from r4\n stb (r5)\n stop";
    place(img, 0x8000, src, 0x8000);
    ASSERT_TRUE(m.load(img)) << k.name;
    ASSERT_EQ(m.snes->cart->type, kCartSuperFx) << k.name;
    ASSERT_NE(m.fx(), nullptr) << k.name;
    EXPECT_EQ(m.snes->cart->sram_size, k.ram) << k.name;
    snes_reset(m.snes, true);
    // The main CPU writes through banks $70/$71 and the $6000 window.
    snes_write(m.snes, 0x700010, 0x34);
    snes_write(m.snes, 0x006011, 0x12);
    EXPECT_EQ(snes_read(m.snes, 0x006011), 0x12) << k.name;
    EXPECT_EQ(snes_bus_read8(&g_cpu, 0x70, 0x0010), 0x34) << k.name << ": compiled-code path";
    snes_write(m.snes, 0x00303A, 0x18);  // ROM and RAM to the GSU
    snes_write(m.snes, 0x003034, 0x01);
    snes_write(m.snes, 0x00301E, 0x00);
    snes_write(m.snes, 0x00301F, 0x80);
    for (int i = 0; i < 100 && (m.fx()->sfr & kSfrGo); i++) m.advance(1000);
    ASSERT_FALSE(m.fx()->sfr & kSfrGo) << k.name << ": the GSU did not stop";
    const uint8_t *ram = m.snes->cart->sram;
    EXPECT_EQ(ram[reach - 2], 0x34) << k.name << ": the GSU reached the last word in reach";
    EXPECT_EQ(ram[reach - 1], 0x12) << k.name;
    uint32_t last = (uint32_t)(reach - 1);
    EXPECT_EQ(snes_read(m.snes, (0x70 + (last >> 16)) << 16 | (last & 0xFFFF)), 0x12) << k.name << ": main CPU view";
    EXPECT_EQ(ram[0x12], 0x3C) << k.name << ": the GSU read the ROM's last byte";
    EXPECT_EQ(snes_read(m.snes, 0x400000 + (uint32_t)(k.rom - 1)), 0x3C) << k.name << ": the main CPU's ROM view";
  }
}


std::vector<uint8_t> test_program() {
  std::vector<uint8_t> img = read_whole_file(std::string(TOLVANE_SUPERFX_PROGRAM_DIR) + "/sfxtest.sfc");
  std::vector<uint8_t> src = read_whole_file(std::string(TOLVANE_SUPERFX_SOURCE_DIR) + "/sfxtest.gsu");
  if (img.size() != 0x10000 || src.empty()) return {};
  place(img, 0x8000, std::string(src.begin(), src.end()), 0x8000);
  img[0xC000] = 0x5C;
  return img;
}

uint8_t bus_read_machine(void *, uint32_t a) { return snes_read(g_snes, a & 0xFFFFFF); }
void bus_write_machine(void *, uint32_t a, uint8_t v) { snes_write(g_snes, a & 0xFFFFFF, v); }
uint8_t bus_read_compiled(void *, uint32_t a) { return snes_bus_read8(&g_cpu, (uint8_t)(a >> 16), (uint16_t)a); }
void bus_write_compiled(void *, uint32_t a, uint8_t v) { snes_bus_write8(&g_cpu, (uint8_t)(a >> 16), (uint16_t)a, v); }

struct Outcome {
  uint8_t done = 0, irq_sfr = 0, end_sfr = 0;
  std::vector<uint16_t> words;
  std::vector<uint8_t> ram;
};

Outcome run_program(const std::vector<uint8_t> &rom, bool compiled_path) {
  FxMachine m;
  Outcome o;
  EXPECT_TRUE(m.load(rom));
  EXPECT_EQ(m.snes->cart->type, kCartSuperFx);
  if (!m.fx()) return o;
  snes_reset(m.snes, true);
  Cpu *cpu = compiled_path ? cpu_init(nullptr, bus_read_compiled, bus_write_compiled)
                           : cpu_init(nullptr, bus_read_machine, bus_write_machine);
  cpu_reset(cpu);
  for (int i = 0; i < 400000 && g_test_wram[0x0F00] == 0; i++) {
    // The IRQ input as the frame runner sees it: the GSU's flag.
    cpu->irq_request = superfx_irq_flag(m.fx());
    unsigned cycles = runOpcode(cpu);
    m.advance(8ull * cycles);
  }
  o.done = g_test_wram[0x0F00];
  o.irq_sfr = g_test_wram[0x0F01];
  o.end_sfr = g_test_wram[0x0F02];
  for (int i = 0; i < 8; i++) o.words.push_back((uint16_t)(g_test_wram[0x0F10 + 2 * i] | g_test_wram[0x0F11 + 2 * i] << 8));
  o.ram.assign(m.snes->cart->sram, m.snes->cart->sram + m.snes->cart->sram_size);
  std::free(cpu);
  return o;
}

TEST(SuperFxCart, TestProgramRunsOnBothBuses) {
  std::vector<uint8_t> rom = test_program();
  ASSERT_EQ(rom.size(), 0x10000u) << "the test program was not built";
  for (bool compiled : {false, true}) {
    const char *path = compiled ? "compiled-code path" : "machine bus";
    Outcome o = run_program(rom, compiled);
    ASSERT_EQ(o.done, 0xA5) << path << ": the program did not finish";
    EXPECT_TRUE(o.irq_sfr & 0x80) << path << ": the IRQ handler saw SFR's IRQ bit";
    EXPECT_FALSE(o.end_sfr & 0x20) << path << ": GO clear after STOP";
    const uint16_t want[8] = {0x2345, 5050, 0x0006, 0x0000, 0x7FFF, 0x005C, 5, 0x600D};
    for (int i = 0; i < 8; i++) EXPECT_EQ(o.words[i], want[i]) << path << ": result word " << i;
    // The picture: rectangle, line and diagonal over a cleared screen.
    Screen s{4, 160, 0};
    int wrong = 0;
    for (int y = 0; y < 160; y++)
      for (int x = 0; x < 256; x++) {
        int c = 0;
        if (x >= 16 && x < 48 && y >= 8 && y < 24) c = 5;
        if (y == 100 && x < 100) c = 9;
        if (x >= 60 && x < 100 && y == x - 30) c = 12;
        if (decode(o.ram, s, x, y) != c && !wrong++)
          ADD_FAILURE() << path << ": pixel (" << x << ", " << y << ") is " << decode(o.ram, s, x, y) << ", want " << c;
      }
    EXPECT_EQ(wrong, 0) << path;
  }
}

// ---- screens: every depth at every height, and the OBJ layouts, plotted by
// the GSU, checked byte by byte in its RAM and then as the main CPU shows
// them (tests/coproc/superfx/sfxplot.s)

// The colour the fill program gives pixel (x, y).
int fill_colour(int x, int y) { return (x ^ (37 * y)) & 0xFF; }

// Plots every pixel of `lines` lines, then writes the pixel caches out.
// Even lines go left to right (whole character rows at a time); odd lines
// in two passes, even columns then odd ones, so every character row is
// written out twice, half of it each time, over what is there.
std::string fill_program(int lines, uint8_t por) {
  return "        ibt r0, #" + std::to_string(por) + "\n"
         "        cmode\n"
         "        ibt r2, #0\n"
         "        iwt r9, #0\n"
         "        iwt r11, #37\n"
         "        iwt r10, #" + std::to_string(lines) + "\n"
         "row:    ibt r1, #0\n"
         "        from r2\n"
         "        to r3\n"
         "        and #1\n"
         "        bne odd\n"
         "        nop\n"
         "        iwt r12, #256\n"
         "        iwt r13, #seq\n"
         "seq:    from r1\n"
         "        to r0\n"
         "        xor r9\n"
         "        color\n"
         "        loop\n"
         "        plot\n"
         "        bra next\n"
         "        nop\n"
         "odd:    ibt r4, #2\n"
         "pass:   iwt r12, #128\n"
         "        iwt r13, #skip\n"
         "skip:   from r1\n"
         "        to r0\n"
         "        xor r9\n"
         "        color\n"
         "        plot\n"
         "        loop\n"
         "        inc r1\n"
         "        ibt r1, #1\n"
         "        dec r4\n"
         "        bne pass\n"
         "        nop\n"
         "next:   inc r2\n"
         "        with r9\n"
         "        add r11\n"
         "        dec r10\n"
         "        bne row\n"
         "        nop\n"
         "        rpix\n"
         "        stop\n"
         "        nop\n";
}

void put16(std::vector<uint8_t> &img, size_t at, uint16_t v) {
  img[at] = (uint8_t)v;
  img[at + 1] = (uint8_t)(v >> 8);
}

// The framebuffer pixel of a 15-bit colour at full brightness.
uint32_t shown_colour(int c) {
  auto e = [](int v) { return (uint32_t)(v << 3 | v >> 2); };
  return e((c >> 10) & 31) | e((c >> 5) & 31) << 8 | e(c & 31) << 16;
}

TEST(SuperFxCart, EveryScreenModeLandsInTheCharacterLayoutAndShows) {
  struct Case {
    const char *name;
    uint8_t md, height_mode, por, bgmode;
    bool shown;  // 8bpp in the OBJ layout fills all 64 KiB: no room for a map
  } cases[] = {
      {"2bpp, 128 lines", 0, 0, 0x00, 0, true},
      {"2bpp, 160 lines", 0, 1, 0x00, 0, true},
      {"2bpp, 192 lines", 0, 2, 0x00, 0, true},
      {"4bpp, 128 lines", 1, 0, 0x00, 1, true},
      {"4bpp, 160 lines", 1, 1, 0x00, 1, true},
      {"4bpp, 192 lines", 1, 2, 0x00, 1, true},
      {"8bpp, 128 lines", 3, 0, 0x00, 3, true},
      {"8bpp, 160 lines", 3, 1, 0x00, 3, true},
      {"8bpp, 192 lines", 3, 2, 0x00, 3, true},
      {"2bpp, OBJ mode from POR", 0, 0, 0x10, 0, true},
      {"4bpp, OBJ mode from the height bits", 1, 3, 0x00, 1, true},
      {"4bpp, OBJ mode from POR over 160 lines", 1, 1, 0x10, 1, true},
      {"8bpp, OBJ mode from POR", 3, 2, 0x10, 3, false},
  };
  std::vector<uint8_t> base = read_whole_file(std::string(TOLVANE_SUPERFX_PROGRAM_DIR) + "/sfxplot.sfc");
  ASSERT_EQ(base.size(), 0x10000u) << "the screen test program was not built";
  for (const Case &k : cases) {
    const bool obj = (k.por & 0x10) || k.height_mode == 3;
    const int lines = obj ? 256 : 128 + 32 * k.height_mode;
    const int bpp = k.md == 0 ? 2 : k.md == 3 ? 8 : 4;
    std::vector<uint8_t> img = base;
    place(img, 0x8000, fill_program(lines, k.por), 0x8000);
    img[0x7F00] = (uint8_t)(k.md | (k.height_mode & 1) << 2 | (k.height_mode >> 1) << 5 | kScmrRon | kScmrRan);
    img[0x7F01] = k.bgmode;
    put16(img, 0x7F02, k.shown ? (uint16_t)(256 * lines * bpp / 8) : 0);
    put16(img, 0x7F04, obj ? 16 : 1);                     // next row
    put16(img, 0x7F06, obj ? 256 : 0);                    // row 16: the lower half
    put16(img, 0x7F08, obj ? 1 : (uint16_t)(lines / 8));  // next column
    put16(img, 0x7F0A, obj ? 240 : 0);                    // column 16: the right half

    FxMachine m;
    ASSERT_TRUE(m.load(img)) << k.name;
    ASSERT_NE(m.fx(), nullptr) << k.name;
    ASSERT_EQ(m.snes->cart->sram_size, 65536) << k.name;
    snes_reset(m.snes, true);
    Cpu *cpu = cpu_init(nullptr, bus_read_machine, bus_write_machine);
    cpu_reset(cpu);
    for (int i = 0; i < 3000000 && g_test_wram[0x0F00] == 0; i++) m.advance(8ull * runOpcode(cpu));
    std::free(cpu);
    ASSERT_EQ(g_test_wram[0x0F00], 0xA5) << k.name << ": the program did not finish";

    // Every byte of the RAM against the documented layout: characters in
    // column-major order (or the OBJ layout's four 128 x 128 quarters),
    // 8 x bpp bytes each, row y & 7 at 2 (y & 7), plane pairs 16 bytes apart.
    const Screen s{bpp, obj ? 256 : lines, 0};
    const std::vector<uint8_t> ram(m.snes->cart->sram, m.snes->cart->sram + m.snes->cart->sram_size);
    std::vector<uint8_t> want(ram.size(), 0);
    for (int y = 0; y < lines; y++)
      for (int x = 0; x < 256; x++) {
        const int v = fill_colour(x, y) & ((1 << bpp) - 1);
        for (int p = 0; p < bpp; p++)
          if (v >> p & 1) want[plane_offset(s, x, y, p)] |= (uint8_t)(0x80 >> (x & 7));
      }
    int wrong = 0;
    for (size_t i = 0; i < ram.size(); i++)
      if (ram[i] != want[i] && !wrong++)
        ADD_FAILURE() << k.name << ": RAM $" << std::hex << i << " is $" << (int)ram[i] << ", want $" << (int)want[i];
    EXPECT_EQ(wrong, 0) << k.name << ": bytes wrong in the GSU's RAM";
    if (!k.shown) continue;

    // The picture the main CPU made of it.
    static uint32_t fb[256 * 224];
    std::memset(fb, 0, sizeof fb);
    ppu_begin_drawing(m.snes->ppu, fb, 256 * 4, 0);
    for (int line = 0; line <= 224; line++) ppu_run_line(m.snes->ppu, line);
    wrong = 0;
    for (int y = 0; y < std::min(lines, 224); y++)
      for (int x = 0; x < 256; x++) {
        const int v = fill_colour(x, y) & ((1 << bpp) - 1);
        const uint32_t got = fb[y * 256 + x] & 0xFFFFFF, expect = shown_colour(v | ((v ^ 0x55) & 0x7F) << 8);
        if (got != expect && !wrong++)
          ADD_FAILURE() << k.name << ": shown pixel (" << std::dec << x << ", " << y << ") is $" << std::hex << got
                        << ", want $" << expect << " (colour " << std::dec << v << ")";
      }
    EXPECT_EQ(wrong, 0) << k.name << ": pixels shown wrong";
  }
}

std::vector<uint8_t> save_cart(Cart *cart) {
  std::vector<uint8_t> b((size_t)cart->sram_size + 4096);
  MemStateStream m;
  mem_state_stream_init_save(&m, b.data(), b.size());
  cart_serialize(cart, &m.base);
  b.resize(m.pos);
  return b;
}

TEST(SuperFxCart, CartridgeStateSavedWhileRunningLoadsAndContinues) {
  std::vector<uint8_t> rom = test_program();
  ASSERT_EQ(rom.size(), 0x10000u) << "the test program was not built";
  FxMachine m;
  ASSERT_TRUE(m.load(rom));
  snes_reset(m.snes, true);
  Cart *cart = m.snes->cart;
  snes_write(m.snes, 0x00303A, 0x1D);  // 4bpp, 160 lines, ROM and RAM to the GSU
  snes_write(m.snes, 0x003034, 0x01);
  snes_write(m.snes, 0x00301E, 0x00);
  snes_write(m.snes, 0x00301F, 0x80);
  m.advance(6000);
  ASSERT_TRUE(m.fx()->sfr & kSfrGo);
  const int before = snes_get_state_version();
  snes_set_state_version(9);
  std::vector<uint8_t> saved = save_cart(cart);
  EXPECT_EQ(saved.size(), (size_t)cart->sram_size + kSuperFxBlockSize);
  for (int i = 0; i < 100 && (m.fx()->sfr & kSfrGo); i++) m.advance(10000);
  ASSERT_FALSE(m.fx()->sfr & kSfrGo);
  std::vector<uint8_t> finished(cart->sram, cart->sram + cart->sram_size);

  // Load at a much later clock: the chip takes up where it was saved.
  g_cpu.master_clock = g_cpu.block_clock += 1000000000;
  MemStateStream in;
  mem_state_stream_init_load(&in, saved.data(), saved.size());
  cart_serialize(cart, &in.base);
  ASSERT_FALSE(in.overflow);
  cart_anchor_clocks(cart, g_cpu.master_clock);
  EXPECT_TRUE(m.fx()->sfr & kSfrGo) << "running again after the load";
  m.advance(100);
  EXPECT_TRUE(m.fx()->sfr & kSfrGo) << "the distance to the saved clock is not run";
  for (int i = 0; i < 100 && (m.fx()->sfr & kSfrGo); i++) m.advance(10000);
  ASSERT_FALSE(m.fx()->sfr & kSfrGo);
  EXPECT_EQ(std::vector<uint8_t>(cart->sram, cart->sram + cart->sram_size), finished);

  snes_set_state_version(8);
  EXPECT_EQ(save_cart(cart).size(), (size_t)cart->sram_size) << "version 8 images carry no GSU block";
  snes_set_state_version(before);
}

// A general DMA out of the GSU's RAM (banks $70/$71 and the $6000 window)
// into VRAM moves as a block what the byte path moves: the same VRAM and
// channel, whether the main CPU reads the RAM or the running chip holds it
// (open bus).
void ignore_dma_time(Snes *, uint32_t) {}

TEST(SuperFxCart, DmaOutOfItsRamMovesAsTheBytePathDoes) {
  struct Case {
    const char *name;
    uint32_t source;
    uint16_t size;
    uint8_t ctrl;
    bool chip_holds_ram;
  } cases[] = {
      {"bank $70", 0x704000, 0x4000, 0x01, false},
      {"bank $71 to its end", 0x71F000, 0x2000, 0x01, false},
      {"the $6000 window into the ROM above it", 0x007F00, 0x0200, 0x01, false},
      {"decrementing in the window", 0x806100, 0x0200, 0x11, false},
      {"held by the running chip", 0x704000, 0x0400, 0x01, true},
  };
  for (const Case &k : cases) {
    std::vector<uint16_t> vram[2];
    std::vector<uint8_t> channel[2];
    for (int blocks = 0; blocks < 2; blocks++) {
      FxMachine m;
      HeaderSpec h;
      h.chipset = 0x1A, h.maker = 0x33, h.ext_ram_byte = 7;  // 128 KiB of RAM
      std::vector<uint8_t> img = make_image(0x100000, h);
      for (size_t i = 0x10000; i < img.size(); i++) img[i] = (uint8_t)(i * 5);
      ASSERT_TRUE(m.load(img)) << k.name;
      snes_reset(m.snes, true);
      for (int32_t i = 0; i < m.snes->cart->sram_size; i++) m.snes->cart->sram[i] = (uint8_t)(i ^ (i >> 7));
      if (k.chip_holds_ram) {
        m.fx()->sfr |= kSfrGo;
        m.fx()->scmr |= kScmrRan;
      }
      snes_write(m.snes, 0x2115, 0x80);
      set_channel(m.snes, 0, k.ctrl, 0x18, k.source, k.size);
      snes_set_dma_cycle_hook(ignore_dma_time);
      dma_set_block_transfers(blocks != 0);
      snes_write(m.snes, 0x420B, 0x01);
      dma_set_block_transfers(true);
      snes_set_dma_cycle_hook(nullptr);
      m.fx()->sfr &= (uint16_t)~kSfrGo;
      vram[blocks].assign(m.snes->ppu->vram, m.snes->ppu->vram + 32768);
      const uint8_t *c = reinterpret_cast<const uint8_t *>(&m.snes->dma->channels[0]);
      channel[blocks].assign(c, c + sizeof(DmaChannel));
    }
    EXPECT_TRUE(vram[0] == vram[1]) << k.name;
    EXPECT_EQ(channel[0], channel[1]) << k.name;
  }
}

}  // namespace
