// The SuperFX as the main CPU and the clock see it: the register window, the
// bus-ownership rules, the pipeline, the instruction cache, the ROM and RAM
// buffers, the catch-up, the IRQ on STOP, the GO log and the save-state block.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "tests/coproc/superfx_asm.h"

namespace {

std::vector<uint8_t> save_block(SuperFx *fx) {
  std::vector<uint8_t> b(kSuperFxBlockSize + 16, 0xCC);
  MemStateStream m;
  mem_state_stream_init_save(&m, b.data(), b.size());
  superfx_serialize(fx, &m.base);
  EXPECT_EQ(m.pos, kSuperFxBlockSize);
  b.resize(m.pos);
  return b;
}

void load_block(SuperFx *fx, const std::vector<uint8_t> &b) {
  MemStateStream m;
  mem_state_stream_init_load(&m, b.data(), b.size());
  superfx_serialize(fx, &m.base);
  EXPECT_FALSE(m.overflow);
}

TEST(SuperFx, RegisterWindow) {
  GsuRig rig;
  SuperFx *fx = rig.fx;
  EXPECT_EQ(superfx_read_reg(fx, 0x303B), 4) << "version";
  superfx_write_reg(fx, 0x3006, 0x34);
  superfx_write_reg(fx, 0x3007, 0x12);
  EXPECT_EQ(fx->r[3].value, 0x1234);
  EXPECT_EQ(fx->r[3].written, 1);
  EXPECT_EQ(superfx_read_reg(fx, 0x3007), 0x12);
  struct Write {
    uint16_t reg;
    uint8_t value;
    uint8_t SuperFx::*field;
    uint8_t want;
  } writes[] = {
      {0x3033, 0xFF, &SuperFx::bramr, 0x01}, {0x3034, 0xFF, &SuperFx::pbr, 0x7F},
      {0x3037, 0xFF, &SuperFx::cfgr, 0xA0},  {0x3038, 0x5A, &SuperFx::scbr, 0x5A},
      {0x3039, 0xFF, &SuperFx::clsr, 0x01},  {0x303A, 0xFF, &SuperFx::scmr, 0x3F},
  };
  for (const Write &w : writes) {
    superfx_write_reg(fx, w.reg, w.value);
    EXPECT_EQ(fx->*w.field, w.want) << std::hex << w.reg;
  }
  EXPECT_EQ(superfx_read_reg(fx, 0x3034), 0x7F);
  EXPECT_EQ(superfx_read_reg(fx, 0x3037), 0) << "configuration is write-only";
  EXPECT_EQ(superfx_read_reg(fx, 0x3025), 0);
  fx->rombr = 0x12, fx->rambr = 1, fx->cbr = 0x3450;
  EXPECT_EQ(superfx_read_reg(fx, 0x3036), 0x12);
  EXPECT_EQ(superfx_read_reg(fx, 0x303C), 0x01);
  EXPECT_EQ(superfx_read_reg(fx, 0x303E), 0x50);
  EXPECT_EQ(superfx_read_reg(fx, 0x303F), 0x34);
  superfx_write_reg(fx, 0x3036, 0x55);
  EXPECT_EQ(fx->rombr, 0x12) << "ROMBR is read-only here";
}

TEST(SuperFx, CacheWindowAndLineValid) {
  GsuRig rig;
  SuperFx *fx = rig.fx;
  for (int i = 0; i < 15; i++) superfx_write_reg(fx, (uint16_t)(0x3110 + i), (uint8_t)i);
  EXPECT_EQ(fx->line_valid[1], 0) << "line valid only once its last byte is written";
  superfx_write_reg(fx, 0x311F, 0xEE);
  EXPECT_EQ(fx->line_valid[1], 1);
  EXPECT_EQ(superfx_read_reg(fx, 0x311F), 0xEE);
  superfx_write_reg(fx, 0x3034, 0x00);
  EXPECT_EQ(fx->line_valid[1], 0) << "a PBR write invalidates the cache";
}

TEST(SuperFx, GoRunsThePipelineByteFirst) {
  GsuRig rig;
  rig.load("inc r1\n stop");
  rig.go(0x008000);
  EXPECT_TRUE(rig.fx->sfr & kSfrGo);
  rig.step();
  EXPECT_EQ(rig.fx->r[1].value, 0) << "the $01 left in the pipeline runs first";
  EXPECT_EQ(rig.fx->r[15].value, 0x8001);
  rig.step();
  EXPECT_EQ(rig.fx->r[1].value, 1);
  rig.step();
  EXPECT_FALSE(rig.fx->sfr & kSfrGo);
  EXPECT_EQ(rig.fx->pipeline, 0x01) << "STOP leaves $01 in the pipeline";
  EXPECT_EQ(rig.fx->current_pc, kSuperFxNoPc);
}

TEST(SuperFx, FetchCostsFollowClockAndCache) {
  // cache ; ibt r12,#8 ; iwt r13,#body ; body: inc r1 ; loop ; nop ; stop:
  // 29 steps and 3 operand bytes, 32 fetches in all.
  const char *src = "cache\n ibt r12, #8\n iwt r13, #body\nbody: inc r1\n loop\n nop\n stop";
  struct Case {
    const char *name;
    uint8_t clsr;
    int64_t first, second;
  } cases[] = {
      // First run: two fetches from ROM before CACHE moves the window, one
      // line fill of 16 accesses, then 29 hits. Second run: the PBR write of
      // GO emptied the cache, so the first fetch fills the line, 31 hit.
      {"10.7 MHz", 0, 6 + 6 + 16 * 6 + 29 * 2, 16 * 6 + 31 * 2},
      {"21.4 MHz", 1, 5 + 5 + 16 * 5 + 29 * 1, 16 * 5 + 31 * 1},
  };
  for (const Case &k : cases) {
    GsuRig rig;
    rig.load(src);
    superfx_write_reg(rig.fx, 0x3039, k.clsr);
    rig.go(0x008000);
    EXPECT_EQ(rig.step_to_stop(), k.first) << k.name << ": first run";
    EXPECT_EQ(rig.fx->r[1].value, 8) << k.name;
    EXPECT_EQ(rig.fx->cbr, 0x8000) << k.name;
    rig.go(0x008000);
    EXPECT_EQ(rig.step_to_stop(), k.second) << k.name << ": second run";
  }
}

TEST(SuperFx, StoppingThroughSfrClearsTheCache) {
  GsuRig rig;
  rig.load("cache\nspin: bra spin\n nop");
  rig.go(0x008000);
  for (int i = 0; i < 10; i++) rig.step();
  EXPECT_EQ(rig.fx->cbr, 0x8000);
  EXPECT_EQ(rig.fx->line_valid[0], 1);
  superfx_write_reg(rig.fx, 0x3030, 0x00);
  EXPECT_FALSE(rig.fx->sfr & kSfrGo);
  EXPECT_EQ(rig.fx->cbr, 0);
  EXPECT_EQ(rig.fx->line_valid[0], 0);
  // With GO already clear the same write changes nothing.
  rig.fx->cbr = 0x1230;
  superfx_write_reg(rig.fx, 0x3030, 0x00);
  EXPECT_EQ(rig.fx->cbr, 0x1230);
}

TEST(SuperFx, RomBufferFetchesAfterItsDelay) {
  GsuRig rig;
  rig.put(0x009234, {0x9C});
  superfx_write_reg(rig.fx, 0x301C, 0x34);
  EXPECT_TRUE(superfx_read_reg(rig.fx, 0x3030) & kSfrR) << "a write to R14 starts the fetch";
  superfx_write_reg(rig.fx, 0x301D, 0x92);
  EXPECT_EQ(rig.fx->rom_countdown, 6u);
  superfx_tick(rig.fx, 5);
  EXPECT_TRUE(rig.fx->sfr & kSfrR) << "still busy one cycle short";
  superfx_tick(rig.fx, 1);
  EXPECT_FALSE(rig.fx->sfr & kSfrR);
  EXPECT_EQ(rig.fx->rom_byte, 0x9C);
}

TEST(SuperFx, RamBufferWritesAfterItsDelay) {
  GsuRig rig;
  rig.load("iwt r1, #$0040\n iwt r0, #$2211\n stw (r1)\n stop");
  rig.go(0x008000);
  for (int i = 0; i < 4; i++) rig.step();  // $01, iwt r1, iwt r0, stw
  EXPECT_EQ(rig.ram[0x40], 0x11) << "the low byte went out when the high byte was queued";
  EXPECT_EQ(rig.ram[0x41], 0x00) << "the high byte is still in the buffer";
  EXPECT_EQ(rig.fx->ram_countdown, 6u);
  rig.step();  // STOP: its fetch pays the delay
  EXPECT_EQ(rig.ram[0x41], 0x22);
}

TEST(SuperFx, StoreWaitsForThePendingStore) {
  // At 21 MHz from the cache the second STB comes two 1-cycle fetches after
  // the first, so it pays the 3 cycles the first store still owes.
  GsuRig rig;
  rig.load("cache\n iwt r1, #$0040\n nop\n nop\n nop\n nop\n stb (r1)\n stb (r1)\n stop");
  superfx_write_reg(rig.fx, 0x3039, 1);
  rig.go(0x008000);
  // $01 and CACHE fetch from ROM; IWT's fetch fills the line, its two
  // operands hit; then 7 one-cycle steps up to the ALT1 of the second STB.
  const int64_t costs[] = {5, 5, 16 * 5 + 2, 1, 1, 1, 1, 1, 1, 1};
  for (size_t i = 0; i < sizeof costs / sizeof *costs; i++) EXPECT_EQ(rig.step(), costs[i]) << "step " << i + 1;
  EXPECT_EQ(rig.step(), 1 + 3) << "the second stb";
}

TEST(SuperFx, StoreLandsByTheTimeTheMainCpuSeesGoClear) {
  // The main CPU polls SFR, as a game waits for the chip, in slices of every
  // length up to a scanline's worth of work; at both clocks, from the cache
  // being filled and then from a filled one.
  int late = 0, runs = 0;
  for (uint8_t clsr : {0, 1})
    for (uint64_t slice = 1; slice <= 97; slice++) {
      GsuRig rig;
      rig.load("cache\n iwt r1, #$40\n iwt r0, #$2211\n stw (r1)\n stop\n nop");
      superfx_write_reg(rig.fx, 0x3039, clsr);
      for (int round = 0; round < 2; round++) {
        rig.ram[0x40] = rig.ram[0x41] = 0;
        rig.go(0x008000);
        while (superfx_read_reg(rig.fx, 0x3030) & kSfrGo) {
          rig.master += slice;
          superfx_run_to(rig.fx, rig.master);
        }
        runs++;
        if (superfx_cpu_read_ram(rig.fx, 0x40, 0) != 0x11 || superfx_cpu_read_ram(rig.fx, 0x41, 0) != 0x22) late++;
      }
      EXPECT_EQ(rig.fx->ram_countdown, 0u) << "slice " << slice;
    }
  EXPECT_EQ(late, 0) << "of " << runs << " runs the main CPU read the old byte after GO cleared";
}

TEST(SuperFx, StoppingThroughSfrLandsThePendingStoreBeforeTheMainCpuAccess) {
  struct Case {
    const char *name;
    bool write;  // the main CPU writes the byte the store holds, else reads it
    uint8_t want;
  } cases[] = {{"read", false, 0x22}, {"write after the store", true, 0x99}};
  for (const Case &k : cases) {
    GsuRig rig;
    rig.load("iwt r1, #$0040\n iwt r0, #$2211\n stw (r1)\n spin: bra spin\n nop");
    rig.go(0x008000);
    for (int i = 0; i < 4; i++) rig.step();  // $01, iwt r1, iwt r0, stw
    ASSERT_NE(rig.fx->ram_countdown, 0u) << k.name << ": the high byte is still in the buffer";
    superfx_write_reg(rig.fx, 0x3030, 0x00);  // GO cleared by the main CPU
    if (k.write) superfx_cpu_write_ram(rig.fx, 0x41, 0x99);
    EXPECT_EQ(superfx_cpu_read_ram(rig.fx, 0x41, 0), k.want) << k.name;
    rig.master += 1000;
    superfx_run_to(rig.fx, rig.master);  // idle ticks leave it so
    EXPECT_EQ(rig.ram[0x41], k.want) << k.name;
    EXPECT_EQ(rig.ram[0x40], 0x11) << k.name;
  }
}

TEST(SuperFx, ChipWaitsForTheBusTheMainCpuHolds) {
  struct Case {
    const char *name;
    uint8_t scmr;      // while the chip runs: the bus it lacks
    bool cached;       // the program runs from the cache, loaded by the main CPU
    const char *code;  // at $00:8000, or at $0000 in the cache
    uint16_t r1_while_held;  // R1 where the chip waits
    uint8_t ram40_while_held;
  } cases[] = {
      // From ROM without the ROM: not even the first fetch.
      {"ROM held, code in ROM", kScmrRan, false, "ibt r1, #1\n iwt r0, #$1234\n sm ($40), r0\n stop\n nop", 0, 0x00},
      // From the cache the chip runs on until it needs the ROM buffer.
      {"ROM held, code in the cache", kScmrRan, true,
       "ibt r1, #1\n iwt r0, #$1234\n sm ($40), r0\n iwt r14, #$8000\n to r3\n getb\n stop\n nop", 1, 0x34},
      // A store waits, and with it the chip.
      {"RAM held, a store", kScmrRon, false, "ibt r1, #1\n iwt r0, #$1234\n sm ($40), r0\n stop\n nop", 1, 0x77},
      // Plots stay in the pixel caches until a row must go out.
      {"RAM held, plots", kScmrRon, false,
       "ibt r1, #0\n plot\n plot\n plot\n plot\n plot\n plot\n plot\n plot\n plot\n plot\n"
       " iwt r0, #$1234\n sm ($40), r0\n stop\n nop",
       8, 0x77},
  };
  for (const Case &k : cases) {
    GsuRig rig;
    rig.rom[0] = 0x5A;  // $00:8000, read by the GETB
    rig.fx->colr = 0x03;
    superfx_write_reg(rig.fx, 0x303A, k.scmr);
    if (k.cached) {
      // PBR first (writing it empties the cache), then the code into the
      // cache through the main CPU's window, then GO at $0000.
      superfx_write_reg(rig.fx, 0x3034, 0x00);
      GsuProgram p = gsu_assemble(k.code, 0x0000);
      ASSERT_EQ(p.error, "") << k.name;
      std::vector<uint8_t> bytes = p.bytes;
      bytes.resize((bytes.size() + 15) & ~(size_t)15, 0x01);
      for (size_t i = 0; i < bytes.size(); i++) superfx_write_reg(rig.fx, (uint16_t)(0x3100 + i), bytes[i]);
      superfx_write_reg(rig.fx, 0x301E, 0x00);
      superfx_write_reg(rig.fx, 0x301F, 0x00);
    } else {
      rig.load(k.code);
      superfx_write_reg(rig.fx, 0x3034, 0x00);
      superfx_write_reg(rig.fx, 0x301E, 0x00);
      superfx_write_reg(rig.fx, 0x301F, 0x80);
    }
    for (int i = 0; i < 50; i++) {
      rig.master += 1000;
      superfx_run_to(rig.fx, rig.master);
    }
    ASSERT_TRUE(rig.fx->sfr & kSfrGo) << k.name << ": the chip waits";
    EXPECT_EQ(rig.fx->r[1].value, k.r1_while_held) << k.name;
    if (k.scmr == kScmrRon) {
      // The main CPU has the RAM meanwhile: it reads the old byte and writes.
      EXPECT_EQ(superfx_cpu_read_ram(rig.fx, 0x40, 0xAB), 0x00) << k.name;
      superfx_cpu_write_ram(rig.fx, 0x40, 0x77);
    }
    EXPECT_EQ(rig.ram[0x40], k.ram40_while_held) << k.name;
    superfx_write_reg(rig.fx, 0x303A, kScmrRon | kScmrRan);
    ASSERT_TRUE(rig.run()) << k.name << ": given back, the chip goes on to its STOP";
    EXPECT_EQ(rig.ram[0x40], 0x34) << k.name;
    EXPECT_EQ(rig.ram[0x41], 0x12) << k.name;
    if (k.cached) {
      EXPECT_EQ(rig.fx->r[3].value, 0x5A) << k.name;
    }
  }
}

TEST(SuperFx, CodeInTheCacheRunsAlikeWithOrWithoutTheBuses) {
  // Nothing here touches ROM or RAM once the cache holds it: without the
  // buses the chip runs the same steps to the same end.
  const char *code = "ibt r12, #100\n iwt r13, #l\n ibt r3, #0\n l: with r3\n add r12\n loop\n nop\n stop\n nop";
  std::vector<uint8_t> end[2];
  uint64_t steps[2] = {};
  for (int held = 0; held < 2; held++) {
    GsuRig rig;
    superfx_write_reg(rig.fx, 0x303A, held ? 0x00 : kScmrRon | kScmrRan);
    superfx_write_reg(rig.fx, 0x3034, 0x00);
    GsuProgram p = gsu_assemble(code, 0x0000);
    ASSERT_EQ(p.error, "");
    std::vector<uint8_t> bytes = p.bytes;
    bytes.resize((bytes.size() + 15) & ~(size_t)15, 0x01);
    for (size_t i = 0; i < bytes.size(); i++) superfx_write_reg(rig.fx, (uint16_t)(0x3100 + i), bytes[i]);
    superfx_write_reg(rig.fx, 0x301E, 0x00);
    superfx_write_reg(rig.fx, 0x301F, 0x00);
    for (int i = 0; i < 40 && (rig.fx->sfr & kSfrGo); i++) {
      rig.master += 97;
      superfx_run_to(rig.fx, rig.master);
    }
    ASSERT_FALSE(rig.fx->sfr & kSfrGo) << (held ? "buses held" : "buses given");
    EXPECT_EQ(rig.fx->r[3].value, 5050);
    rig.fx->scmr = 0;  // the one field that differs
    end[held] = save_block(rig.fx);
    steps[held] = rig.fx->steps;
  }
  EXPECT_EQ(end[1], end[0]);
  EXPECT_EQ(steps[1], steps[0]);
}

TEST(SuperFx, StateImageWithBufferCountdownsBeyondAnAccessIsRefused) {
  struct Case {
    const char *name;
    uint32_t rom, ram;
    bool ok;
    const char *says;
  } cases[] = {
      {"both at one access", 6, 6, true, ""},
      {"ROM buffer one beyond", 7, 0, false, "ROM-buffer countdown is 7 cycles"},
      {"RAM buffer at 2^32 - 1", 0, 0xFFFFFFFFu, false, "RAM-buffer countdown is 4294967295 cycles"},
  };
  for (const Case &k : cases) {
    for (bool can_peek : {true, false}) {
      GsuRig source;
      source.fx->rom_countdown = k.rom;
      source.fx->ram_countdown = k.ram;
      source.fx->r[3].value = 0x3333;
      std::vector<uint8_t> block = save_block(source.fx);
      GsuRig rig;
      rig.fx->r[3].value = 0x1111;
      MemStateStream m;
      mem_state_stream_init_load(&m, block.data(), block.size());
      if (!can_peek) m.base.peek = nullptr;
      testing::internal::CaptureStderr();
      superfx_serialize(rig.fx, &m.base);
      std::string said = testing::internal::GetCapturedStderr();
      const std::string how = std::string(k.name) + (can_peek ? "" : ", a stream that cannot look ahead");
      EXPECT_EQ(m.base.error == 0, k.ok) << how;
      if (k.ok) {
        EXPECT_EQ(rig.fx->rom_countdown, k.rom) << how;
        EXPECT_EQ(said, "") << how;
        continue;
      }
      EXPECT_NE(said.find(k.says), std::string::npos) << how << ": " << said;
      EXPECT_LE(rig.fx->rom_countdown, kSuperFxBufferMax) << how;
      EXPECT_LE(rig.fx->ram_countdown, kSuperFxBufferMax) << how;
      if (can_peek) {
        EXPECT_EQ(rig.fx->r[3].value, 0x1111) << how << ": the chip is left as it was";
      }
    }
  }
}

TEST(SuperFx, MainCpuLosesRamAndRomToTheGsu) {
  GsuRig rig;
  rig.ram[0x1234] = 0x77;
  rig.rom[0x0005] = 0x66;
  rig.load("spin: bra spin\n nop");
  struct Case {
    uint8_t scmr;
    bool go;
    uint8_t ram, rom;
  } cases[] = {
      {0x18, false, 0x77, 0x66}, {0x00, true, 0x77, 0x66}, {0x08, true, 0xAB, 0x66},
      {0x10, true, 0x77, 0x01},  {0x18, true, 0xAB, 0x01},
  };
  for (const Case &k : cases) {
    superfx_write_reg(rig.fx, 0x303A, k.scmr);
    rig.fx->sfr = k.go ? kSfrGo : 0;
    EXPECT_EQ(superfx_cpu_read_ram(rig.fx, 0x1234, 0xAB), k.ram) << "SCMR " << (int)k.scmr << " GO " << k.go;
    EXPECT_EQ(superfx_cpu_read_rom(rig.fx, 0x0005, 0), k.rom) << "SCMR " << (int)k.scmr << " GO " << k.go;
    // A write lands unless the chip holds the RAM, as the read is refused.
    superfx_cpu_write_ram(rig.fx, 0x1235, 0x12);
    EXPECT_EQ(rig.ram[0x1235], k.ram == 0xAB ? 0x00 : 0x12) << "SCMR " << (int)k.scmr << " GO " << k.go;
    rig.ram[0x1235] = 0x00;
  }
  const uint8_t pattern[16] = {0, 1, 0, 1, 4, 1, 0, 1, 0, 1, 8, 1, 0, 1, 12, 1};
  for (uint32_t i = 0; i < 16; i++) EXPECT_EQ(superfx_cpu_read_rom(rig.fx, 0x1230 + i, 0), pattern[i]) << i;
}

TEST(SuperFx, StopRaisesTheIrqUntilTheMainCpuReadsSfrHigh) {
  GsuRig rig;
  rig.load("stop");
  ASSERT_TRUE(rig.call(0x008000));
  EXPECT_EQ(superfx_irq_flag(rig.fx), 1);
  EXPECT_TRUE(superfx_read_reg(rig.fx, 0x3031) & 0x80) << "SFR high shows the IRQ bit as it is read";
  EXPECT_EQ(superfx_irq_flag(rig.fx), 0);
  EXPECT_FALSE(rig.fx->sfr & kSfrIrq);

  ASSERT_TRUE(rig.call(0x008000));
  superfx_read_reg(rig.fx, 0x3030);
  EXPECT_EQ(superfx_irq_flag(rig.fx), 1) << "reading SFR low leaves the line up";

  superfx_read_reg(rig.fx, 0x3031);
  superfx_write_reg(rig.fx, 0x3037, 0x80);
  ASSERT_TRUE(rig.call(0x008000));
  EXPECT_EQ(superfx_irq_flag(rig.fx), 0) << "CFGR bit 7 masks the IRQ";
}

TEST(SuperFx, GoLogRecordsStartAndStop) {
  GsuRig rig;
  rig.load("ibt r12, #50\n iwt r13, #l\nl: loop\n nop\n stop");
  rig.master = 600000;  // idle until then, in whole 6-cycle ticks
  superfx_run_to(rig.fx, rig.master);
  ASSERT_TRUE(rig.call(0x008000));
  SuperFxGoRecord r[2];
  ASSERT_GE(superfx_copy_go_log(r, 2), 1u);
  uint32_t n = superfx_copy_go_log(r, 1);
  ASSERT_EQ(n, 1u);
  EXPECT_EQ(r[0].pc24, 0x008000u);
  EXPECT_EQ(r[0].go_master, 600000u);
  EXPECT_GT(r[0].stop_master, r[0].go_master);
  EXPECT_LE(r[0].stop_master, rig.master);
  // 5 + 50 * 2 + 1 steps, every fetch from ROM at 6 cycles, plus the operands.
  EXPECT_EQ(r[0].stop_master - r[0].go_master, (uint64_t)(6 * (1 + 1 + 1 + 2 + 100 + 1 + 1)));
}

TEST(SuperFx, CatchUpOwesMasterCycles) {
  GsuRig rig;
  rig.put(0x008000, std::vector<uint8_t>(4096, 0x01));  // NOPs, 6 cycles each
  rig.go(0x008000);
  rig.master += 5;
  superfx_run_to(rig.fx, rig.master);
  EXPECT_EQ(rig.fx->steps, 0u) << "5 owed cycles run nothing";
  superfx_run_to(rig.fx, rig.master);
  EXPECT_EQ(rig.fx->steps, 0u) << "the same time again adds nothing";
  rig.master += 1;
  superfx_run_to(rig.fx, rig.master);
  EXPECT_EQ(rig.fx->steps, 1u);
  EXPECT_EQ(rig.fx->owed, 0);
  rig.master += 600;
  superfx_run_to(rig.fx, rig.master);
  EXPECT_EQ(rig.fx->steps, 101u);
  superfx_run_to(rig.fx, rig.master - 100);
  EXPECT_EQ(rig.fx->owed, 0) << "a clock that went back drops what was owed";
  EXPECT_EQ(rig.fx->steps, 101u);
}

TEST(SuperFx, CatchUpStopsAtItsStepBound) {
  GsuRig rig;
  superfx_write_reg(rig.fx, 0x3039, 1);
  rig.load("cache\nspin: bra spin\n nop");
  rig.go(0x008000);
  rig.master += 100000000;
  superfx_run_to(rig.fx, rig.master);
  EXPECT_EQ(rig.fx->steps, (uint64_t)kSuperFxStepLimit);
  EXPECT_GT(rig.fx->owed, 0) << "the rest stays owed";
}

TEST(SuperFx, ResetAnchorsTheClock) {
  GsuRig rig;
  rig.load("spin: bra spin\n nop");
  rig.master = 1ull << 40;
  superfx_reset(rig.fx);
  EXPECT_EQ(rig.fx->vcr, 4);
  EXPECT_EQ(rig.fx->pipeline, 0x01);
  EXPECT_EQ(rig.fx->pixel[0].key, 0xFFFF);
  superfx_run_to(rig.fx, rig.master);  // the first catch-up after the reset anchors
  rig.go(0x008000);
  rig.master += 60;
  superfx_run_to(rig.fx, rig.master);
  EXPECT_LE(rig.fx->steps, 10u) << "only the cycles since the reset are owed";
}

TEST(SuperFx, SaveStateBlockLayout) {
  GsuRig rig;
  SuperFx *fx = rig.fx;
  fx->r[15].value = 0xBEEF;
  fx->sfr = 0x1234;
  fx->cbr = 0x5670;
  fx->pipeline = 0x9A;
  fx->sreg = 3, fx->dreg = 4;
  fx->cache[0] = 0x11;
  fx->line_valid[31] = 1;
  fx->pixel[1].key = 0x0123;
  fx->irq = 1;
  std::vector<uint8_t> b = save_block(fx);
  ASSERT_EQ(b.size(), kSuperFxBlockSize);
  struct Field {
    size_t at;
    uint8_t want;
  } fields[] = {{60, 0xEF}, {61, 0xBE}, {64, 0x34}, {65, 0x12}, {70, 0x70}, {71, 0x56}, {80, 0x9A},
                {84, 3},    {85, 4},    {103, 0x11}, {646, 1},  {660, 0x23}, {661, 0x01}, {688, 1}};
  for (const Field &f : fields) EXPECT_EQ(b[f.at], f.want) << "offset " << f.at;
}

TEST(SuperFx, SaveStateLoadMasksRegisterNumbers) {
  GsuRig rig;
  std::vector<uint8_t> b = save_block(rig.fx);
  b[84] = 0xF3;
  b[85] = 0x27;
  load_block(rig.fx, b);
  EXPECT_EQ(rig.fx->sreg, 3);
  EXPECT_EQ(rig.fx->dreg, 7);
}

TEST(SuperFx, StateSavedWhileRunningLoadsAndContinues) {
  // A checksum loop over 2 KiB of ROM with stores along the way.
  const char *src =
      "iwt r14, #$9000\n iwt r12, #$0800\n iwt r13, #l\n iwt r2, #$0100\n ibt r3, #0\n"
      "l: to r1\n getb\n with r3\n swap\n with r3\n xor r1\n from r3\n stw (r2)\n"
      " inc r14\n inc r2\n loop\n inc r2\n"
      " stop";
  GsuRig a, b;
  for (size_t i = 0; i < 0x800; i++) a.rom[0x1000 + i] = b.rom[0x1000 + i] = (uint8_t)(i * 7 + 3);
  a.load(src);
  b.load(src);
  a.go(0x008000);
  for (int i = 0; i < 40; i++) {
    a.master += 997;
    superfx_run_to(a.fx, a.master);
  }
  ASSERT_TRUE(a.fx->sfr & kSfrGo) << "still running when saved";
  std::vector<uint8_t> block = save_block(a.fx);
  std::vector<uint8_t> ram = a.ram;
  ASSERT_TRUE(a.run());
  // The other chip takes the state at a different master clock.
  std::copy(ram.begin(), ram.end(), b.ram.begin());
  b.master = 5000000;
  load_block(b.fx, block);
  EXPECT_EQ(b.fx->current_pc, (uint32_t)(b.fx->pbr << 16 | (uint16_t)(b.fx->r[15].value - 1)));
  superfx_run_to(b.fx, b.master);  // anchors at the live clock
  ASSERT_TRUE(b.run());
  EXPECT_EQ(b.ram, a.ram);
  for (int i = 0; i < 16; i++) EXPECT_EQ(b.fx->r[i].value, a.fx->r[i].value) << "R" << i;
  EXPECT_EQ(b.fx->sfr, a.fx->sfr);
}

TEST(SuperFx, DryLoadPassLeavesTheChip) {
  GsuRig rig;
  rig.fx->r[5].value = 0x5555;
  rig.fx->sfr = 0x0004;
  StateStream s{};
  s.transfer = [](StateStream *, void *, size_t) {};
  s.loading = true;
  superfx_serialize(rig.fx, &s);
  EXPECT_EQ(rig.fx->r[5].value, 0x5555);
  EXPECT_EQ(rig.fx->sfr, 0x0004);
}

}  // namespace
