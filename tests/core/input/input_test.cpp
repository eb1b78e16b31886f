/*
 * Drives the controller input code through the console's own registers and checks the pad words,
 * the serial reads, the auto-read results, the multitap seats and the saved state. A test takes a
 * machine from test_machine(), sets pad words, then reads $4016/$4017 bit by bit after a strobe or
 * the $4218-$421F results after an auto-read. The multitap setting belongs to the process and
 * outlives the machine, so tests that switch it on must switch it off again before they end.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "core/input/input.h"
#include "tests/core/test_machine.h"

namespace {

// Bit n is the button given by serial read n after a strobe, so B comes first and R twelfth. Bits
// 12 to 15 belong to no button and read as 0.
enum : uint16_t {
  kB = 1 << 0, kY = 1 << 1, kSelect = 1 << 2, kStart = 1 << 3, kUp = 1 << 4, kDown = 1 << 5,
  kLeft = 1 << 6, kRight = 1 << 7, kA = 1 << 8, kX = 1 << 9, kL = 1 << 10, kR = 1 << 11,
};

// The falling write matters: while the line is held at 1, reads keep showing B instead of stepping
// through the word.
void strobe(Snes *m) {
  snes_write(m, 0x4016, 1);
  snes_write(m, 0x4016, 0);
}

TEST(Input, OppositeDirectionsCancel) {
  // The two axes cancel separately: Up+Down+Left leaves Left. 0xFFFF loses bits 4-7 to cancelling
  // and 12-15 to the 12-bit word, giving 0x0F0F.
  struct Case {
    uint16_t in, out;
  } cases[] = {{kRight | kLeft, 0},          {kUp, kUp},
               {kUp | kDown | kLeft, kLeft}, {kUp | kDown | kLeft | kRight | kA, kA},
               {0xFFFF, 0xF0F}};
  for (const Case &k : cases) {
    Snes *m = test_machine();
    snes_set_pad(0, k.in);
    snes_set_pad(1, k.in);
    EXPECT_EQ(m->pad1, k.out) << std::hex << k.in;
    EXPECT_EQ(m->pad2, k.out) << std::hex << k.in;
  }
}

TEST(Input, SerialReadAfterStrobe) {
  Snes *m = test_machine();
  m->pad1 = kB | kStart | kLeft | kR;
  m->pad2 = kY;
  strobe(m);
  uint16_t got = 0;
  for (int i = 0; i < 16; i++) got |= (uint16_t)((snes_read(m, 0x004016) & 1) << i);
  EXPECT_EQ(got, kB | kStart | kLeft | kR) << "B, Y, Select, Start, Up, Down, Left, Right, A, X, L, R, then 0 x4";
  EXPECT_EQ(snes_read(m, 0x004016) & 1, 1) << "17th read";
  // The count stops at 16 on the 17th read, and the latched word stays whole.
  EXPECT_EQ(m->joy_count1, 16);
  EXPECT_EQ(m->joy_shift1, kB | kStart | kLeft | kR);
  EXPECT_EQ(snes_read(m, 0x004017) & 1, 0);
  EXPECT_EQ(snes_read(m, 0x004017) & 1, 1) << "port 2 second bit is Y";
  EXPECT_EQ(snes_read(m, 0x004016) & 2, 0) << "no D1 seat without a multitap";

  // While the strobe is held the line shows B of the current word.
  snes_write(m, 0x4016, 1);
  m->pad1 = 0;
  EXPECT_EQ(snes_read(m, 0x004016) & 1, 0);
  m->pad1 = kB;
  EXPECT_EQ(snes_read(m, 0x004016) & 1, 1);
}

TEST(Input, AutoReadWithoutMultitap) {
  Snes *m = test_machine();
  // The result registers hold the word mirrored, bit n at 15 - n. B (bit 0) becomes 0x80 in $4219;
  // A and R (bits 8 and 11) become bits 7 and 4 of $421A, 0x90.
  m->pad1 = kB;
  m->pad2 = kR | kA;
  // Before any auto-read the registers follow the current words.
  EXPECT_EQ(snes_read(m, 0x004219), 0x80);
  EXPECT_EQ(snes_read(m, 0x004218), 0x00);
  EXPECT_EQ(snes_read(m, 0x00421B), 0x00);
  EXPECT_EQ(snes_read(m, 0x00421A), 0x90);
  EXPECT_EQ(snes_read(m, 0x00421C), 0x00);

  // The beam starts the read at line 225.
  snes_write(m, 0x4200, 0x01);
  snes_run_cycles(m, 225 * kMasterPerLine + 1);
  EXPECT_GT(m->auto_joy_busy, 0);
  EXPECT_EQ(snes_read(m, 0x004212) & 1, 1);
  // Auto-read uses up the serial count too, so manual reads give 1 until the next strobe.
  EXPECT_EQ(m->joy_count1, 16);
  for (int i = 0; i < 3; i++) EXPECT_EQ(snes_read(m, 0x004016) & 1, 1) << "counter already at 16";
  strobe(m);
  EXPECT_EQ(snes_read(m, 0x004016) & 1, 1) << "B again after a strobe";
}

TEST(Input, MultitapSeats) {
  Snes *m = test_machine();
  ASSERT_TRUE(input_multitap_configure("both"));
  EXPECT_EQ(snes_multitap_seats(), 8);
  // Each seat holds one bit of its own, so a word read back names its seat.
  for (int seat = 0; seat < 8; seat++) input_set_pad(seat, (uint16_t)(1 << seat));

  // One pass of 16 reads collects two seats, as each read carries one on D0 and the other on D1.
  auto read16 = [&](uint16_t reg) {
    uint16_t d0 = 0, d1 = 0;
    for (int i = 0; i < 16; i++) {
      uint8_t v = snes_read(m, reg);
      d0 |= (uint16_t)((v & 1) << i);
      d1 |= (uint16_t)(((v >> 1) & 1) << i);
    }
    return std::make_pair(d0, d1);
  };
  struct Case {
    // Bit 6 picks the seat pair of port 1 and bit 7 that of port 2; a clear bit selects the second
    // pair.
    uint8_t io;  // $4201
    uint16_t reg;
    int seat_d0, seat_d1;
  } cases[] = {{0xC0, 0x4016, 0, 1}, {0x80, 0x4016, 2, 3}, {0xC0, 0x4017, 4, 5}, {0x40, 0x4017, 6, 7}};
  for (const Case &k : cases) {
    snes_write(m, 0x4201, k.io);
    strobe(m);
    auto [d0, d1] = read16(k.reg);
    EXPECT_EQ(d0, 1 << k.seat_d0) << "io " << std::hex << (int)k.io << " reg " << k.reg;
    EXPECT_EQ(d1, 1 << k.seat_d1) << "io " << std::hex << (int)k.io << " reg " << k.reg;
    EXPECT_EQ(snes_read(m, k.reg) & 3, 3) << "17th read shows the seats connected";
  }
  // Strobe held on a multitap port: D0 0, D1 1.
  snes_write(m, 0x4016, 1);
  EXPECT_EQ(snes_read(m, 0x004016) & 3, 2);
  snes_write(m, 0x4016, 0);

  // Auto-read takes the seats selected by the I/O lines at that moment.
  snes_write(m, 0x4201, 0xC0);
  input_auto_read(m);
  // Seats 0, 4, 1 and 5 in register order: port 1 D0, port 2 D0, port 1 D1, port 2 D1. Seat 4
  // holds bit 4, mirrored to bit 11, hence 0x08 in the high byte.
  struct Reg {
    uint16_t reg;
    uint8_t value;
  } regs[] = {{0x4219, 0x80}, {0x421B, 0x08}, {0x421D, 0x40}, {0x421F, 0x04}};
  for (const Reg &r : regs) EXPECT_EQ(snes_read(m, r.reg), r.value) << std::hex << r.reg;

  ASSERT_TRUE(input_multitap_configure("off"));
}

TEST(Input, MultitapSetting) {
  struct Case {
    const char *value;
    bool understood;
    // A multitap turns one seat into four, so one gives 5 and two give 8. Matching is
    // case-sensitive.
    int seats;
  } cases[] = {{"port1", true, 5}, {"1", true, 5}, {"port2", true, 5}, {"2", true, 5}, {"both", true, 8},
               {"8", true, 8},     {"none", true, 2}, {"0", true, 2},    {"off", true, 2}, {"yes", false, 2},
               {"BOTH", false, 2}, {"", false, 2}};
  for (const Case &k : cases) {
    test_machine();
    testing::internal::CaptureStderr();
    bool ok = input_multitap_configure(k.value);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(ok, k.understood) << k.value;
    EXPECT_EQ(input_seat_count(), k.seats) << k.value;
    if (k.understood) EXPECT_NE(err.find("tolvane: multitap port1="), std::string::npos) << err;
    else EXPECT_NE(err.find("not understood (expected port1, port2, both, or off)"), std::string::npos) << err;
    // Back to two seats, so that a refused value in the next row is not judged on this row's
    // setting.
    input_multitap_configure("off");
  }
  // The setting survives a console reset.
  Snes *m = test_machine();
  input_set_multitap(0, true);
  snes_reset(m, false);
  EXPECT_TRUE(input_is_multitap(0));
  input_set_multitap(0, false);
}

// The environment is read on the first call of the process only.
TEST(Input, MultitapFromEnvironmentOnce) {
  test_machine();
  setenv("SNES_MULTITAP", "port2", 1);
  testing::internal::CaptureStderr();
  input_multitap_from_env();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "tolvane: multitap port1=0 port2=1 (5 seats)\n");
  EXPECT_EQ(input_seat_count(), 5);
  // A second reading of the environment would give 8 seats here.
  setenv("SNES_MULTITAP", "both", 1);
  input_multitap_from_env();
  EXPECT_EQ(input_seat_count(), 5);
  unsetenv("SNES_MULTITAP");
  input_multitap_configure("off");
}

TEST(Input, StateBlockRoundTrip) {
  Snes *m = test_machine();
  input_set_multitap(1, true);
  for (int seat = 0; seat < 8; seat++) input_set_pad(seat, (uint16_t)(0x111 * seat));
  snes_write(m, 0x4201, 0x80);
  input_auto_read(m);
  std::vector<uint8_t> a(kInputBlockSize), b(kInputBlockSize);
  MemStateStream s;
  mem_state_stream_init_save(&s, a.data(), a.size());
  // The same function saves and loads; the way the stream was initialised decides the direction.
  input_serialize(&s.base);
  EXPECT_EQ(s.pos, kInputBlockSize);
  // Pad words take two bytes a seat, so seat 1 starts at byte 2: 0x111 has low byte 0x11.
  EXPECT_EQ(a[0 + 2], 0x11);  // seat 1 word, little-endian
  EXPECT_EQ(a[17], 1) << "multitap on port 2";
  EXPECT_EQ(a[57], 0) << "spare byte";

  // The setting is changed by hand before the load, so finding it on again proves it came from the
  // block.
  input_set_multitap(1, false);
  input_reset();
  MemStateStream l;
  mem_state_stream_init_load(&l, a.data(), a.size());
  input_serialize(&l.base);
  EXPECT_TRUE(input_is_multitap(1));
  mem_state_stream_init_save(&s, b.data(), b.size());
  input_serialize(&s.base);
  EXPECT_EQ(a, b);

  // Flags and words from a hostile block load in range.
  std::vector<uint8_t> junk(kInputBlockSize, 0xFF);
  mem_state_stream_init_load(&l, junk.data(), junk.size());
  input_serialize(&l.base);
  mem_state_stream_init_save(&s, b.data(), b.size());
  input_serialize(&s.base);
  // Byte 1 is the high half of seat 0's word: 0xFFFF is cut to 0x0FFF.
  EXPECT_EQ(b[1], 0x0F) << "12-bit pad words";
  // A flag byte of 0xFF comes back as 1.
  EXPECT_EQ(b[16], 1);
  EXPECT_EQ(b[19], 1);
  input_set_multitap(0, false);
  input_set_multitap(1, false);
}

}  // namespace
