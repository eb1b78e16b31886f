/*
 * Checks the IPS patcher by building patches in memory and comparing the outcome with a known
 * result or a refusal. Patch appends big-endian records behind a PATCH or IPS32 magic, and its raw
 * call supplies deliberately cut ones. patch_with runs cvn_ips_apply on the bytes, frees the
 * buffer after a success and, after a failure, checks that the output pointer and length still
 * hold their starting values.
 */
#include "launcher/model/cvn_ips.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Builds a patch: magic, then records, then (optionally) the end marker.
struct Patch {
  Bytes b;
  int width;
  explicit Patch(bool ips32 = false) : width(ips32 ? 4 : 3) {
    const char *m = ips32 ? "IPS32" : "PATCH";
    b.assign(m, m + 5);
  }
  Patch &offset(uint32_t off) {
    // High byte first: 0x100000 goes out as 10 00 00 in a PATCH file and as 00 10 00 00 in an
    // IPS32 one.
    for (int i = width - 1; i >= 0; i--) b.push_back((uint8_t)(off >> (8 * i)));
    return *this;
  }
  Patch &data(uint32_t off, Bytes d) {
    offset(off);
    // The size field has 16 bits, so d needs 1 to 65535 bytes; a size of 0 would turn the record
    // into a run.
    b.push_back((uint8_t)(d.size() >> 8));
    b.push_back((uint8_t)d.size());
    b.insert(b.end(), d.begin(), d.end());
    return *this;
  }
  Patch &run(uint32_t off, uint16_t len, uint8_t fill) {
    offset(off);
    b.insert(b.end(), {0, 0, (uint8_t)(len >> 8), (uint8_t)len, fill});
    return *this;
  }
  Patch &raw(Bytes d) {
    b.insert(b.end(), d.begin(), d.end());
    return *this;
  }
  Patch &end() {
    // The marker is as wide as an offset because it stands where the next record's offset would
    // be.
    const char *e = width == 4 ? "EEOF" : "EOF";
    b.insert(b.end(), e, e + width);
    return *this;
  }
};

struct Result {
  bool ok;
  Bytes out;
};

Result patch_with(const Bytes &src, const Bytes &patch, size_t cap = CVN_IPS_DEFAULT_MAX_RESULT) {
  uint8_t *out = (uint8_t *)0x1;  // must stay untouched on failure
  size_t n = 12345;
  bool ok = cvn_ips_apply(src.empty() ? nullptr : src.data(), src.size(), patch.data(), patch.size(), &out, &n, cap);
  Result r{ok, {}};
  if (ok) {
    r.out.assign(out, out + n);
    free(out);
  } else {
    EXPECT_EQ(out, (uint8_t *)0x1);
    EXPECT_EQ(n, 12345u);
  }
  return r;
}

const size_t MiB = 1 << 20;

}  // namespace

TEST(Ips, AppliesRecordsAndRefusesBadPatchesWhole) {
  Bytes src(MiB, 0x11);
  // The expected size is the larger of the source length and the furthest record end: 0x100000
  // plus 4 data bytes gives 0x100004.
  struct Case {
    const char *name;
    Bytes source;
    Bytes patch;
    bool ok;
    size_t size;  // expected result length
  } cases[] = {
      {"empty patch is a copy", src, Patch().end().b, true, MiB},
      {"write past the end grows", src, Patch().data(0x100000, {1, 2, 3, 4}).end().b, true, 0x100004},
      {"run of zero length still extends", src, Patch().run(0x100010, 0, 0xAA).end().b, true, 0x100010},
      {"no end marker after a whole record", src, Patch().data(0, {9}).b, true, MiB},
      {"record missing its data byte", src, Patch().offset(0).raw({0, 2, 9}).b, false, 0},
      {"record cut inside its size", src, Patch().offset(5).raw({0}).b, false, 0},
      {"run cut before its fill byte", src, Patch().offset(5).raw({0, 0, 0, 4}).b, false, 0},
      {"bad magic", src, Bytes{'P', 'A', 'T', 'C', 'X', 'E', 'O', 'F'}, false, 0},
      {"too short", src, Bytes{'P', 'A', 'T', 'C', 'H'}, false, 0},
      {"IPS32 too short", src, Bytes{'I', 'P', 'S', '3', '2', 'E', 'E', 'O'}, false, 0},
      {"empty source patched at 0", {}, Patch().data(0, Bytes(10, 7)).end().b, true, 10},
      {"IPS32 write at a 4-byte offset", src, Patch(true).data(0x01000000, {5}).end().b, true, 0x01000001},
      {"IPS32 far offset over the cap", src, Patch(true).data(0xFFFFFFF0, {1}).end().b, false, 0},
      {"IPS32 huge run over the cap", {}, Patch(true).run(0x7FFFFFFF, 0xFFFF, 1).end().b, false, 0},
  };
  for (const Case &c : cases) {
    Result r = patch_with(c.source, c.patch);
    EXPECT_EQ(r.ok, c.ok) << c.name;
    if (r.ok && c.ok) {
      EXPECT_EQ(r.out.size(), c.size) << c.name;
    }
  }
}

TEST(Ips, GapIsZeroFilledAndDataLandsWhereTheRecordSays) {
  Bytes src(MiB, 0x11);
  // The second record lies below the first, so records need no ascending order. The run covers
  // bytes 4 to 6, and bytes 3 and 7 keep the source's 0x11.
  Result r = patch_with(src, Patch().data(0x200000, {0xDE, 0xAD}).run(4, 3, 0x77).end().b);
  ASSERT_TRUE(r.ok);
  ASSERT_EQ(r.out.size(), 0x200002u);
  for (size_t i = MiB; i < 0x200000; i++) ASSERT_EQ(r.out[i], 0) << "gap byte " << i;
  EXPECT_EQ(r.out[0x200000], 0xDE);
  EXPECT_EQ(r.out[0x200001], 0xAD);
  EXPECT_EQ(r.out[3], 0x11);
  EXPECT_EQ(r.out[4], 0x77);
  EXPECT_EQ(r.out[6], 0x77);
  EXPECT_EQ(r.out[7], 0x11);
}

TEST(Ips, OffsetSpellingEofEndsThePatch) {
  Bytes src(16, 0);
  // A record at 0x454F46 reads as "EOF": nothing after it is applied.
  Result r = patch_with(src, Patch().data(0, {1}).data(0x454F46, {2}).b);
  ASSERT_TRUE(r.ok);
  // Applying the second record would have grown the result to 0x454F47 bytes.
  EXPECT_EQ(r.out.size(), 16u);
  EXPECT_EQ(r.out[0], 1);
}

TEST(Ips, ResultCapIsTheCallersAndASourceOverItIsRefused) {
  Bytes src(100, 0);
  // The cap is inclusive: 195 + 5 = 200 fits, while 196 + 5 = 201 does not.
  EXPECT_TRUE(patch_with(src, Patch().data(195, {1, 2, 3, 4, 5}).end().b, 200).ok);
  EXPECT_FALSE(patch_with(src, Patch().data(196, {1, 2, 3, 4, 5}).end().b, 200).ok);
  // No record writes here; the 100-byte source alone passes the cap of 99.
  EXPECT_FALSE(patch_with(src, Patch().end().b, 99).ok);
}
