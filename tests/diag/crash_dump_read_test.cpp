// The crash dump's reader over dumps built here, record by record: where a
// cut dump stops being whole, and which reads a range answers.
#include "diag/crash_dump.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

struct DumpBuilder {
  std::vector<uint8_t> bytes{'T', 'V', 'D', 'U', 'M', 'P', '0', '1'};
  std::vector<size_t> ends;  // where each record ends
  void u32(uint32_t v) { bytes.insert(bytes.end(), (uint8_t *)&v, (uint8_t *)&v + 4); }
  void u64(uint64_t v) { bytes.insert(bytes.end(), (uint8_t *)&v, (uint8_t *)&v + 8); }
  void record(const char *tag, const std::vector<uint8_t> &payload) {
    bytes.insert(bytes.end(), tag, tag + 4);
    u32((uint32_t)payload.size());
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    ends.push_back(bytes.size());
  }
};

std::vector<uint8_t> le64(uint64_t v) { return std::vector<uint8_t>((uint8_t *)&v, (uint8_t *)&v + 8); }

std::vector<uint8_t> cat(std::vector<uint8_t> a, const std::vector<uint8_t> &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

constexpr uint64_t kRangeStart = 0x7F0000001000ull;

// A small whole dump: INFO, a 16-byte MEMR range at kRangeStart, MAPS last.
DumpBuilder small_dump() {
  DumpBuilder b;
  std::vector<uint8_t> info(48, 0);
  info[0] = 11;  // SIGSEGV
  b.record("INFO", info);
  std::vector<uint8_t> window(16);
  for (int i = 0; i < 16; i++) window[i] = (uint8_t)(0xA0 + i);
  b.record("MEMR", cat(le64(kRangeStart), window));
  std::string maps = "7f0000001000-7f0000002000 rw-p 00000000 00:00 0\n";
  b.record("MAPS", std::vector<uint8_t>(maps.begin(), maps.end()));
  return b;
}

CrashDump g_dump;

}  // namespace

// A dump cut anywhere reads, but as whole only uncut: a cut at a record's end
// leaves every record inside the file and still lacks the maps that end it.
TEST(CrashDumpRead, OnlyTheUncutDumpIsWhole) {
  DumpBuilder b = small_dump();
  ASSERT_EQ(b.ends.size(), 3u);
  struct Case {
    const char *name;
    size_t size;
  } cases[] = {
      {"the magic alone", 8},
      {"after INFO", b.ends[0]},
      {"after MEMR", b.ends[1]},
      {"inside INFO's header", 8 + 5},
      {"inside INFO's payload", 8 + 8 + 20},
      {"inside MEMR's header", b.ends[0] + 4},
      {"inside MEMR's payload", b.ends[0] + 8 + 12},
      {"inside MAPS's header", b.ends[1] + 7},
      {"one byte short of the end", b.bytes.size() - 1},
      {"uncut", b.bytes.size()},
  };
  for (const Case &c : cases) {
    ASSERT_TRUE(crash_dump_read(b.bytes.data(), c.size, &g_dump)) << c.name;
    EXPECT_EQ(g_dump.whole, c.size == b.bytes.size()) << c.name << " (" << c.size << " bytes)";
  }
}

// A 16-byte range answers a read only where all of it lies inside.
TEST(CrashDumpRead, ARangeAnswersOnlyReadsInsideIt) {
  DumpBuilder b = small_dump();
  ASSERT_TRUE(crash_dump_read(b.bytes.data(), b.bytes.size(), &g_dump));
  ASSERT_EQ(g_dump.range_count, 1);
  const uint64_t a = kRangeStart;
  struct Case {
    uint64_t address;
    size_t len;
    bool answers;
  } cases[] = {
      {a, 16, true},      {a + 15, 1, true}, {a + 1, 15, true}, {a + 1, 16, false},
      {a + 16, 1, false}, {a, 17, false},    {a - 1, 2, false}, {a - 1, 1, false},
  };
  for (const Case &c : cases) {
    const uint8_t *p = crash_dump_bytes_at(&g_dump, c.address, c.len);
    std::string name = "+" + std::to_string((int64_t)(c.address - a)) + ", " + std::to_string(c.len);
    if (!c.answers) {
      EXPECT_EQ(p, nullptr) << name;
      continue;
    }
    ASSERT_NE(p, nullptr) << name;
    EXPECT_EQ(p[0], (uint8_t)(0xA0 + (c.address - a))) << name;
  }
}
