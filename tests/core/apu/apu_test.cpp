#include "core/apu/apu.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "core/apu/dsp.h"
#include "core/apu/spc700.h"
#include "tests/core/apu/apu_ptr.h"

namespace {


ApuPtr fresh_apu() {
  ApuPtr apu(apu_new());
  apu_reset(apu.get());
  return apu;
}

// The main CPU's side of the boot ROM's upload protocol, run against the
// queue: every write is stamped with the CPU's guest time, and the CPU polls
// port 0 for the echo while the unit runs toward that time.
struct IplHost {
  Apu *apu;
  uint64_t guest = 0;

  bool wait_port0(uint8_t want) {
    for (int i = 0; i < 2000; i++) {
      if (apu->out_ports[0] == want) return true;
      guest += 64;
      apu_run_to(apu, guest, 1u << 20);
    }
    return false;
  }
  void write(uint8_t port, uint8_t v) {
    guest += 8;
    ASSERT_TRUE(apu_queue_port_write(apu, port, v, guest));
  }
  // Uploads `data` to `dest`, then starts execution at `entry`.
  void upload_and_run(uint16_t dest, const std::vector<uint8_t> &data, uint16_t entry) {
    write(2, (uint8_t)dest);
    write(3, (uint8_t)(dest >> 8));
    write(1, 1);
    write(0, 0xCC);
    ASSERT_TRUE(wait_port0(0xCC));
    for (size_t i = 0; i < data.size(); i++) {
      write(1, data[i]);
      write(0, (uint8_t)i);
      ASSERT_TRUE(wait_port0((uint8_t)i)) << "byte " << i;
    }
    uint8_t next = (uint8_t)(data.size() + 1);
    write(2, (uint8_t)entry);
    write(3, (uint8_t)(entry >> 8));
    write(1, 0);
    write(0, next);
    ASSERT_TRUE(wait_port0(next));
  }
};

}  // namespace

TEST(Apu, BootRomPutsAaBbOnThePorts) {
  ApuPtr apu = fresh_apu();
  EXPECT_EQ(apu->out_ports[0], 0);
  EXPECT_EQ(apu->out_ports[1], 0);
  EXPECT_EQ(apu->spc->pc, 0xFFC0);
  apu_run(apu.get(), 4000);
  EXPECT_EQ(apu->out_ports[0], 0xAA);
  EXPECT_EQ(apu->out_ports[1], 0xBB);
}

TEST(Apu, ProgramUploadedThroughTheQueueRunsAndAnswers) {
  ApuPtr apu = fresh_apu();
  apu_run(apu.get(), 4000);
  ASSERT_EQ(apu->out_ports[0], 0xAA);
  const std::vector<uint8_t> prog = {
      0xE4, 0xF6,        // loop: MOV A,$F6
      0xBC,              //       INC A
      0xC4, 0xF6,        //       MOV $F6,A
      0x8F, 0x5A, 0xF7,  //       MOV $F7,#$5A
      0x2F, 0xF6,        //       BRA loop
  };
  IplHost host{apu.get()};
  host.upload_and_run(0x0300, prog, 0x0300);
  EXPECT_EQ(std::memcmp(apu->ram + 0x300, prog.data(), prog.size()), 0);
  host.guest += 2000;
  apu_run_to(apu.get(), host.guest, 1u << 20);
  EXPECT_EQ(apu->out_ports[3], 0x5A);
  host.write(2, 0x41);
  host.guest += 2000;
  apu_run_to(apu.get(), host.guest, 1u << 20);
  EXPECT_EQ(apu->out_ports[2], 0x42);
}

TEST(Apu, ChunkedRunningEqualsSingleCycles) {
  // A program that feeds port values into random S-DSP registers and mixes
  // the timers into its answers, over RAM full of noise for the voices.
  const uint8_t prog[] = {
      0x8F, 0x03, 0xFA,  // MOV $FA,#3      timer 0 target
      0x8F, 0x00, 0xFB,  // MOV $FB,#0      timer 1: 256 ticks
      0x8F, 0x05, 0xFC,  // MOV $FC,#5
      0x8F, 0x07, 0xF1,  // MOV $F1,#7      timers on, boot ROM off
      0xE4, 0xF4,        // loop: MOV A,$F4
      0x28, 0x7F,        //  AND A,#$7F
      0xC4, 0xF2,        //  MOV $F2,A      register from port 0
      0xE4, 0xF5,        //  MOV A,$F5
      0xC4, 0xF3,        //  MOV $F3,A      value from port 1
      0x8F, 0x6C, 0xF2,  //  MOV $F2,#$6C
      0x8F, 0x20, 0xF3,  //  MOV $F3,#$20   FLG: sound on, echo never writes RAM
      0xE4, 0xFD,        //  MOV A,$FD
      0x84, 0xF6,        //  ADC A,$F6
      0xC4, 0xF5,        //  MOV $F5,A
      0xE4, 0xFF,        //  MOV A,$FF
      0x84, 0xFE,        //  ADC A,$FE
      0xC4, 0xF6,        //  MOV $F6,A
      0xF8, 0xF7,        //  MOV X,$F7
      0xD8, 0xF7,        //  MOV $F7,X
      0x2F, 0xDE,        //  BRA loop
  };
  std::mt19937 rng(1234);
  ApuPtr chunked = fresh_apu(), single = fresh_apu();
  for (Apu *a : {chunked.get(), single.get()}) {
    std::mt19937 fill(99);
    for (int i = 0x1000; i < 0x10000; i++) a->ram[i] = (uint8_t)fill();
    std::memcpy(a->ram + 0x200, prog, sizeof prog);
    a->spc->pc = 0x200;
  }
  uint64_t guest = 0;
  while (single->total_cycles < 100000) {
    uint64_t target = single->total_cycles + 1 + rng() % 700;
    while (chunked->total_cycles < target) apu_run_cycles(chunked.get(), 1 + rng() % std::min<uint64_t>(97, target - chunked->total_cycles));
    while (single->total_cycles < target) apu_cycle(single.get());
    int writes = rng() % 4;
    for (int w = 0; w < writes; w++) {
      guest += rng() % 300;
      uint8_t port = rng() & 3, value = (uint8_t)rng();
      ASSERT_EQ(apu_queue_port_write(chunked.get(), port, value, guest), apu_queue_port_write(single.get(), port, value, guest));
    }
  }
  ASSERT_EQ(chunked->total_cycles, single->total_cycles);
  EXPECT_EQ(chunked->queue_read, single->queue_read);
  EXPECT_GT(single->queue_read, 100u) << "the queue was exercised";
  EXPECT_GT(single->dsp->ring_write, 3000u);

  std::vector<uint8_t> a(kApuStateSize + kDspStateSize + kSpcStateSize), b(a.size());
  MemStateStream sa, sb;
  mem_state_stream_init_save(&sa, a.data(), a.size());
  mem_state_stream_init_save(&sb, b.data(), b.size());
  apu_serialize(chunked.get(), &sa.base);
  apu_serialize(single.get(), &sb.base);
  ASSERT_EQ(sa.pos, a.size());
  for (size_t i = 0; i < a.size(); i++) ASSERT_EQ(a[i], b[i]) << "state byte " << i << " differs";
}

TEST(Apu, IoRegisters) {
  ApuPtr apu = fresh_apu();
  Apu *m = apu.get();

  // Reading an output counter returns it and clears it.
  m->timers[0].output = 3;
  EXPECT_EQ(apu_read(m, 0xFD), 3);
  EXPECT_EQ(apu_read(m, 0xFD), 0);

  // Enabling an already running timer keeps its counter and output.
  apu_write(m, 0xF1, 0x81);
  m->timers[0].counter = 2;
  m->timers[0].output = 4;
  apu_write(m, 0xF1, 0x81);
  EXPECT_EQ(m->timers[0].counter, 2);
  EXPECT_EQ(m->timers[0].output, 4);
  // Switching it off and on again starts it from zero.
  apu_write(m, 0xF1, 0x80);
  apu_write(m, 0xF1, 0x81);
  EXPECT_EQ(m->timers[0].counter, 0);
  EXPECT_EQ(m->timers[0].output, 0);

  // $F1 bits 4 and 5 clear the input latches in pairs.
  std::memcpy(m->in_ports, "\x11\x22\x33\x44", 4);
  apu_write(m, 0xF1, 0x90);
  EXPECT_EQ(m->in_ports[0] | m->in_ports[1], 0);
  EXPECT_EQ(m->in_ports[2], 0x33);
  apu_write(m, 0xF1, 0xA0);
  EXPECT_EQ(m->in_ports[2] | m->in_ports[3], 0);

  // S-DSP window: addresses $80-$FF read as $00-$7F and ignore writes.
  apu_write(m, 0xF2, 0x05);
  apu_write(m, 0xF3, 0x9A);
  apu_write(m, 0xF2, 0x85);
  apu_write(m, 0xF3, 0x11);
  EXPECT_EQ(m->dsp->regs[5], 0x9A);
  EXPECT_EQ(apu_read(m, 0xF3), 0x9A);

  // Under the boot ROM, writes reach RAM and reads see the ROM until it is unmapped.
  apu_write(m, 0xF1, 0x80);
  apu_write(m, 0xFFC5, 0x42);
  EXPECT_EQ(m->ram[0xFFC5], 0x42);
  EXPECT_EQ(apu_read(m, 0xFFC5), apu_ipl_rom[5]);
  apu_write(m, 0xF1, 0x00);
  EXPECT_EQ(apu_read(m, 0xFFC5), 0x42);

  // Write-only registers read 0; every write also lands in RAM.
  apu_write(m, 0xFA, 0x77);
  EXPECT_EQ(apu_read(m, 0xFA), 0);
  EXPECT_EQ(m->ram[0xFA], 0x77);
  EXPECT_EQ(m->timers[0].target, 0x77);
}

TEST(Apu, TimerPeriods) {
  struct Case {
    const char *name;
    int timer;
    uint8_t target;
    uint32_t cycles;
    uint8_t want_output;
  } cases[] = {
      {"timer 0, target 1, 128 cycles per tick", 0, 1, 128 * 5, 5},
      {"timer 2, target 4, 16 cycles per tick", 2, 4, 16 * 4 * 3, 3},
      {"target 0 means 256 ticks", 2, 0, 16 * 256, 1},
      {"output wraps at 16", 2, 1, 16 * 17, 1},
  };
  for (const Case &c : cases) {
    ApuPtr apu = fresh_apu();
    Apu *m = apu.get();
    m->spc->stopped = 1;  // keep the boot ROM from touching the timers
    m->timers[c.timer].target = c.target;
    m->timers[c.timer].enabled = 1;
    apu_run_cycles(m, c.cycles);
    EXPECT_EQ(m->timers[c.timer].output, c.want_output) << c.name;
  }
}

TEST(Apu, PortQueue) {
  ApuPtr apu = fresh_apu();
  Apu *m = apu.get();
  m->spc->stopped = 1;

  // Nothing queued since reset: the catch-up does not run the unit.
  EXPECT_TRUE(apu_run_to(m, 5000, 100000));
  EXPECT_EQ(m->total_cycles, 0u);

  // The first cycle after reset produces a sample.
  apu_cycle(m);
  EXPECT_EQ(m->dsp->ring_write, 1u);

  // Two writes at the same guest time get the same stamp and arrive in order.
  ASSERT_TRUE(apu_queue_port_write(m, 0, 0x10, 100));
  ASSERT_TRUE(apu_queue_port_write(m, 0, 0x20, 100));
  EXPECT_EQ(m->port_queue[0].time, m->port_queue[1].time);
  EXPECT_TRUE(apu_run_to(m, 100, 100000));
  EXPECT_EQ(m->in_ports[0], 0x20);
  EXPECT_EQ(m->queue_read, m->queue_write);

  // A write whose guest time maps into the unit's past is stamped now and
  // delivered by the next cycle.
  apu_run_cycles(m, 500);
  ASSERT_TRUE(apu_queue_port_write(m, 1, 0x33, 150));
  EXPECT_EQ(m->port_queue[2].time, m->total_cycles);
  apu_cycle(m);
  EXPECT_EQ(m->in_ports[1], 0x33);

  // The 1025th pending write is refused until one is delivered.
  uint64_t g = 10000;
  for (uint32_t i = 0; i < kApuQueueSize; i++) ASSERT_TRUE(apu_queue_port_write(m, 2, (uint8_t)i, g + i));
  EXPECT_FALSE(apu_queue_port_write(m, 2, 0xEE, g + 2000));
  uint32_t pending = m->queue_write - m->queue_read;
  while (m->queue_write - m->queue_read == pending) apu_cycle(m);
  EXPECT_TRUE(apu_queue_port_write(m, 2, 0xEE, g + 2000));

  // A catch-up always reaches the last queued write, and a budget can run out first.
  EXPECT_FALSE(apu_run_to(m, g, 10));
  EXPECT_TRUE(apu_run_to(m, g, 1u << 20));
  EXPECT_EQ(m->queue_read, m->queue_write);
  EXPECT_EQ(m->in_ports[2], 0xEE);
}

TEST(Apu, PortQueueSnapshotRoundTripAndRefusal) {
  ApuPtr apu = fresh_apu();
  Apu *m = apu.get();
  ASSERT_TRUE(apu_queue_port_write(m, 3, 0x99, 777));
  auto snap = std::make_unique<ApuPortQueueSnapshot>();
  apu_save_port_queue(m, snap.get());
  apu_run_to(m, 1000, 1u << 20);
  apu_restore_port_queue(m, snap.get());
  EXPECT_EQ(m->queue_write - m->queue_read, 1u);
  EXPECT_EQ(m->total_cycles, snap->total_cycles);
  EXPECT_EQ(m->anchored, 1);

  snap->queue_write = snap->queue_read + kApuQueueSize + 1;
  snap->total_cycles = 123456;
  apu_restore_port_queue(m, snap.get());
  EXPECT_NE(m->total_cycles, 123456u) << "an impossible queue is refused";
  apu_save_port_queue(m, nullptr);
  apu_restore_port_queue(nullptr, snap.get());
}

TEST(Apu, StateRestoresChipsButNotQueueOrTime) {
  ApuPtr apu = fresh_apu();
  Apu *m = apu.get();
  apu_run(m, 4000);
  m->ram[0x1234] = 0x56;
  m->timers[1].target = 9;
  m->dsp->regs[0x0C] = 0x40;
  std::vector<uint8_t> buf(kApuStateSize + kDspStateSize + kSpcStateSize);
  MemStateStream save;
  mem_state_stream_init_save(&save, buf.data(), buf.size());
  apu_serialize(m, &save.base);
  ASSERT_FALSE(save.overflow);
  ASSERT_EQ(save.pos, 99255u);

  ApuPtr other = fresh_apu();
  ASSERT_TRUE(apu_queue_port_write(other.get(), 0, 1, 50));
  uint64_t total = other->total_cycles;
  MemStateStream load;
  mem_state_stream_init_load(&load, buf.data(), buf.size());
  apu_serialize(other.get(), &load.base);
  EXPECT_EQ(other->ram[0x1234], 0x56);
  EXPECT_EQ(other->out_ports[0], 0xAA);
  EXPECT_EQ(other->timers[1].target, 9);
  EXPECT_EQ(other->dsp->regs[0x0C], 0x40);
  EXPECT_EQ(other->spc->pc, m->spc->pc);
  EXPECT_EQ(other->queue_write - other->queue_read, 1u) << "the queue is not part of the state";
  EXPECT_EQ(other->total_cycles, total);
}
