/*
 * Drives the interpreter bridge by writing the global g_interp and g_interp_bus fields, calling a
 * bridge function and reading the fields back. The first two tests save that state as a fixed-size
 * block, disturb some fields and load it again, once through a plain buffer and once through a
 * stream. The others set depths, deadline and flags by hand to check when a run is told to stop or
 * yield.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/snes/state_stream.h"
#include "exec/bridge.h"
#include "exec/callstack.h"
#include "core/snes/cpu_state.h"
#include "core/snes/snes_frame.h"

namespace {

class BridgeStateTest : public ::testing::Test {
 protected:
  // g_interp is global, so a resume PC, yield PC or wait flag left by one test would otherwise be
  // the next one's starting state.
  void TearDown() override {
    interp_bridge_reset_nesting();
    g_interp.last_resume_pc = 0;
    g_interp.wai_flag = 0;
    g_interp.yield_pc = 0;
  }
};

TEST_F(BridgeStateTest, SrbiBlockLayoutAndRoundTrip) {
  // Eight different byte values make the byte order visible: the low byte 0x08 has to come first
  // at offset 8.
  g_interp_bus.apu_pending = 0x0102030405060708ull;
  g_interp_bus.bus_writes = 11;
  g_interp_bus.volatile_reads = 12;
  g_interp_bus.volatile_changes = 13;
  g_interp_bus.access_cost = 14;
  g_interp_bus.access_count = 15;
  g_interp_bus.counting = 0;
  g_interp.last_resume_pc = 0xC084B6;
  g_interp.wai_flag = 1;
  g_interp.deadline = 0x1122334455ull;
  memset(g_interp_read_cache, 0, sizeof g_interp_read_cache);
  g_interp_read_cache[63] = {0x004212, 0x81, 1};

  uint8_t block[kBridgeBlockSize];
  // The 0xEE fill exposes bytes the save leaves unwritten, such as the four zeros expected after
  // the magic.
  memset(block, 0xEE, sizeof block);
  interp_bridge_state_save(block);
  struct Case {
    const char *name;
    uint32_t offset;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"magic", 0, {'S', 'R', 'B', 'I', 0, 0, 0, 0}},
      {"apu pending", 8, {8, 7, 6, 5, 4, 3, 2, 1}},
      {"bus writes", 16, {11, 0, 0, 0, 0, 0, 0, 0}},
      {"access count", 48, {15, 0, 0, 0}},
      {"last resume pc", 56, {0xB6, 0x84, 0xC0, 0x00}},
      {"wai flag", 60, {1, 0, 0, 0}},
      {"deadline", 64, {0x55, 0x44, 0x33, 0x22, 0x11, 0, 0, 0}},
      {"last cache entry", 72 + 63 * 8, {0x12, 0x42, 0x00, 0x00, 0x81, 0x01, 0x00, 0x00}},
  };
  for (const Case &c : cases)
    EXPECT_EQ(std::vector<uint8_t>(block + c.offset, block + c.offset + c.bytes.size()), c.bytes) << c.name;

  // g_interp still holds the PC that was saved, so this load must leave the record total as it is.
  uint64_t records = interp_resume_total();
  interp_bridge_state_load(block);
  EXPECT_EQ(interp_resume_total(), records) << "an unchanged resume PC writes no record";

  // Now the PC differs from the block, so the load has to add exactly one rollback record, from
  // 0x008000 to 0xC084B6.
  g_interp_bus.bus_writes = 99;
  g_interp.last_resume_pc = 0x008000;
  g_interp_read_cache[63].valid = 0;
  interp_bridge_state_load(block);
  EXPECT_EQ(g_interp_bus.bus_writes, 11u);
  EXPECT_EQ(g_interp.last_resume_pc, 0xC084B6u);
  EXPECT_EQ(g_interp_read_cache[63].valid, 1);
  ResumeRecord r;
  ASSERT_EQ(interp_resume_last(&r, 1), 1);
  EXPECT_EQ(interp_resume_total(), records + 1);
  EXPECT_EQ(r.reason, kResumeRollback);
  EXPECT_EQ(r.op, kOpRestore);
  EXPECT_EQ(r.old_pc, 0x008000u);
  EXPECT_EQ(r.new_pc, 0xC084B6u);

  block[0] = 'X';
  g_interp.last_resume_pc = 1;
  interp_bridge_state_load(block);
  EXPECT_EQ(g_interp.last_resume_pc, 1u) << "wrong magic is ignored";
  interp_bridge_state_save(nullptr);
  interp_bridge_state_load(nullptr);
}

TEST_F(BridgeStateTest, SrbiThroughAStateStream) {
  g_interp.last_resume_pc = 0x17A57C;
  g_interp.deadline = 777;
  // The 8 spare bytes let a save that writes too much show up in out.pos instead of stopping at
  // the buffer's end.
  uint8_t buf[kBridgeBlockSize + 8];
  MemStateStream out;
  mem_state_stream_init_save(&out, buf, sizeof buf);
  interp_bridge_state_serialize(&out.base);
  EXPECT_EQ(out.pos, kBridgeBlockSize);
  g_interp.last_resume_pc = 0;
  g_interp.deadline = 0;
  MemStateStream in;
  mem_state_stream_init_load(&in, buf, out.pos);
  interp_bridge_state_serialize(&in.base);
  EXPECT_FALSE(in.overflow);
  EXPECT_EQ(g_interp.last_resume_pc, 0x17A57Cu);
  EXPECT_EQ(g_interp.deadline, 777u);
}

TEST_F(BridgeStateTest, DeadlineFiresOnlyUnderASliceWithACompiledCallInProgress) {
  CpuState cpu{};
  cpu.master_clock = 1000;
  struct Case {
    const char *name;
    uint64_t deadline;
    int32_t sched, bounce;
    int want;
  } cases[] = {
      {"slice calling compiled code, past", 1000, 1, 1, 1},
      {"not yet", 1001, 1, 1, 0},
      {"no deadline", 0, 1, 1, 0},
      {"interrupt handler run, no slice", 500, 0, 1, 0},
      {"no compiled call from a run", 500, 1, 0, 0},
  };
  // The clock stands at 1000, so a deadline of 1000 counts as reached and 1001 does not; 0 means
  // none is set. Both depths must be nonzero as well.
  for (const Case &c : cases) {
    g_interp.deadline = c.deadline;
    g_interp.sched_depth = c.sched;
    g_interp.bounce_owner_depth = c.bounce;
    g_interp.deadline_fired = 0;
    EXPECT_EQ(interp_deadline_reached(&cpu), c.want) << c.name;
    EXPECT_EQ(g_interp.deadline_fired, (uint32_t)c.want) << c.name;
  }
  EXPECT_EQ(interp_deadline_reached(nullptr), 0);
}

TEST_F(BridgeStateTest, TrapYieldArmsForTheRunThatMadeTheCall) {
  CpuState cpu{};
  cpu.S = 0x1FE0;
  g_interp.bounce_owner_depth = 2;
  g_interp.deadline_fired = 1;
  // Only the low 24 bits are kept, so 0xFF17A5BC becomes 0x17A5BC. The pending deadline_fired
  // moves into yield_by_deadline and is cleared.
  EXPECT_EQ(interp_trap_yield(&cpu, 0xFF17A5BC), kYieldResult);
  EXPECT_EQ(g_interp.yield_armed, 1u);
  EXPECT_EQ(g_interp.yield_pc, 0x17A5BCu);
  EXPECT_EQ(g_interp.yield_owner_depth, 2);
  EXPECT_EQ(g_interp.yield_by_deadline, 1u);
  EXPECT_EQ(g_interp.deadline_fired, 0u);
  ResumeRecord r;
  interp_resume_last(&r, 1);
  EXPECT_EQ(r.reason, kResumeYieldPrimitive);
  EXPECT_EQ(r.op, kOpUnwindArm);
  EXPECT_EQ(r.old_pc, 0u);
  EXPECT_EQ(r.s, 0x1FE0);
}

TEST_F(BridgeStateTest, WaiFlagIsTakenOnce) {
  g_interp.wai_flag = 1;
  EXPECT_EQ(interp_take_yield_flag(), 1u);
  EXPECT_EQ(interp_take_yield_flag(), 0u);
}

}  // namespace
