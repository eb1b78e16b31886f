/*
 * Checks the raw DEFLATE decoder in two ways: by unpacking what zlib produced, and by feeding it
 * streams built bit by bit that zlib would not write. Bits packs the stream, canonical() and
 * fixed_literal() supply the Huffman codes, and Dynamic writes a block header with code lengths of
 * the test's choosing. Dynamic::header() must run before its symbol writers, because it fills the
 * code tables they read. The declared output size is part of each check: a valid stream that
 * yields another number of bytes must be refused.
 */
#include "mods/mod_inflate.h"

#include "mod_test_util.h"

#include <gtest/gtest.h>

namespace {

// LSB-first bit writer; Huffman codes go most significant bit first.
struct Bits {
  std::vector<uint8_t> out;
  // Holds the n bits not yet written out; n stays between 0 and 7 between calls, because put()
  // flushes at 8.
  uint32_t acc = 0;
  int n = 0;
  // Sends the lowest bit of v first: put(6, 3) writes 0, 1, 1. Header fields and extra bits go
  // this way.
  void put(uint32_t v, int bits) {
    for (int i = 0; i < bits; i++) {
      acc |= ((v >> i) & 1) << n;
      if (++n == 8) flush();
    }
  }
  // Sends the highest bit first by calling put() for one bit at a time. code(0x30, 8) writes
  // 0,0,1,1,0,0,0,0, which lands in the stream as the byte 0x0C.
  void code(uint32_t c, int len) {
    for (int i = len - 1; i >= 0; i--) put((c >> i) & 1, 1);
  }
  void flush() {
    out.push_back(uint8_t(acc));
    acc = 0;
    n = 0;
  }
  // Fills the last partial byte with zero bits and adds no byte when the stream already ends on a
  // boundary: 10 bits give 2 bytes, 16 bits also 2.
  std::vector<uint8_t> done() {
    if (n) flush();
    return out;
  }
};

// Canonical codes from code lengths, as a decoder derives them.
std::vector<uint32_t> canonical(const std::vector<int> &lengths) {
  // Lengths index these arrays, so they must lie between 0 and 15.
  int count[16] = {}, next[16] = {};
  for (int l : lengths) count[l]++;
  // Length 0 marks an unused symbol; left in the count, it would shift the first code of every
  // real length.
  count[0] = 0;
  // The first code of each length follows the last code of the length before, with a zero bit
  // appended. For lengths {2, 1, 0, 2}, next[1] is 0 and next[2] is (0 + 1) << 1 = 2, so symbol 1
  // gets 0, symbol 0 gets 10 and symbol 3 gets 11.
  for (int len = 1, c = 0; len < 16; len++) next[len] = c = (c + count[len - 1]) << 1;
  std::vector<uint32_t> codes(lengths.size());
  for (size_t s = 0; s < lengths.size(); s++)
    if (lengths[s]) codes[s] = uint32_t(next[lengths[s]]++);
  return codes;
}

// Writes a literal/length symbol in the fixed code, whose width depends on the symbol's range: 'q'
// (113) becomes 0xA1 in 8 bits, 256 becomes seven zero bits, and 285 becomes 0xC5 in 8 bits. Extra
// bits are left to the caller.
void fixed_literal(Bits &b, int sym) {
  if (sym < 144) {
    b.code(uint32_t(0x30 + sym), 8);
  } else if (sym < 256) {
    b.code(uint32_t(0x190 + sym - 144), 9);
  } else if (sym < 280) {
    b.code(uint32_t(sym - 256), 7);
  } else {
    b.code(uint32_t(0xC0 + sym - 280), 8);
  }
}

// A dynamic block. The code-length code gives all 19 symbols length 5 (an
// incomplete code), so symbol s is sent as the 5-bit value s.
struct Dynamic {
  std::vector<int> lit, dist;
  // What header() really sends. A test may replace it to use repeat codes or to break the header,
  // while lit and dist still set the declared counts and the codes.
  std::vector<std::pair<int, int>> lengths;  // code-length symbols with their extra value
  std::vector<uint32_t> lit_codes, dist_codes;

  Dynamic(std::vector<int> l, std::vector<int> d) : lit(std::move(l)), dist(std::move(d)) {
    for (int v : lit) lengths.push_back({v, 0});
    for (int v : dist) lengths.push_back({v, 0});
  }
  void header(Bits &b, bool final_block = true) {
    lit_codes = canonical(lit);
    dist_codes = canonical(dist);
    b.put(final_block, 1);
    b.put(2, 2);
    // The counts are sent less their minimum in 5 bits, so lit needs 257 to 288 entries and dist 1
    // to 32.
    b.put(uint32_t(lit.size() - 257), 5);
    b.put(uint32_t(dist.size() - 1), 5);
    b.put(15, 4);  // all 19 code-length lengths
    // The format sends these lengths in a shuffled symbol order, which makes no difference here as
    // all are equal.
    for (int i = 0; i < 19; i++) b.put(5, 3);
    for (auto [sym, extra] : lengths) {
      b.code(uint32_t(sym), 5);
      // Extra bits count from a minimum run: symbol 16 repeats the previous length 3 to 6 times,
      // 17 writes 3 to 10 zeros, and 18 writes 11 to 138 zeros.
      if (sym == 16) b.put(uint32_t(extra), 2);
      if (sym == 17) b.put(uint32_t(extra), 3);
      if (sym == 18) b.put(uint32_t(extra), 7);
    }
  }
  // A symbol of length 0 would write no bits at all and vanish from the stream without an error,
  // so tests must give a length to each symbol they send.
  void lit_sym(Bits &b, int s) { b.code(lit_codes[size_t(s)], lit[size_t(s)]); }
  void dist_sym(Bits &b, int s) { b.code(dist_codes[size_t(s)], dist[size_t(s)]); }
};

std::vector<int> lengths_with(size_t n, std::vector<std::pair<int, int>> set) {
  std::vector<int> v(n, 0);
  for (auto [s, l] : set) v[size_t(s)] = l;
  return v;
}

bool inflate(const std::vector<uint8_t> &in, size_t expected, std::vector<uint8_t> *out = nullptr) {
  std::vector<uint8_t> tmp;
  return mod_inflate(in.data(), in.size(), expected, out ? *out : tmp);
}

}  // namespace

TEST(ModInflate, RoundTripsZlibAtEveryLevelAndStrategy) {
  // A fixed seed gives the same inputs on each run, so a failure can be repeated.
  std::mt19937 rng(1234);
  std::vector<std::pair<const char *, std::vector<uint8_t>>> inputs;
  inputs.push_back({"empty", {}});
  inputs.push_back({"one byte", {0x5A}});
  // Larger than the 65535 bytes one stored block can hold, so level 0 has to split it over several
  // blocks.
  std::vector<uint8_t> random(70000);
  for (auto &b : random) b = uint8_t(rng());
  inputs.push_back({"random", random});
  std::vector<uint8_t> text;
  const std::string words[] = {"mod ", "package ", "feature ", "option ", "\n", "resource "};
  while (text.size() < 200000) {
    const std::string &w = words[rng() % 6];
    text.insert(text.end(), w.begin(), w.end());
  }
  inputs.push_back({"text", text});
  inputs.push_back({"runs", std::vector<uint8_t>(100000, 7)});

  const int strategies[] = {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED};
  for (const auto &[name, data] : inputs) {
    for (int level = 0; level <= 9; level++) {
      for (int strategy : strategies) {
        std::vector<uint8_t> packed = deflate_raw(data, level, strategy);
        std::vector<uint8_t> out;
        ASSERT_TRUE(inflate(packed, data.size(), &out)) << name << " level " << level << " strategy " << strategy;
        ASSERT_EQ(out, data) << name << " level " << level << " strategy " << strategy;
        // One byte more or less than declared is refused.
        EXPECT_FALSE(inflate(packed, data.size() + 1)) << name << " level " << level;
        // For the empty input, size() - 1 would wrap round to the largest size_t.
        if (!data.empty()) {
          EXPECT_FALSE(inflate(packed, data.size() - 1)) << name << " level " << level;
        }
      }
    }
  }
}

TEST(ModInflate, BuildHuffmanRefusesBadSets) {
  struct Case {
    const char *name;
    // The index is the symbol and the value its code length. Three codes of length 1 are too many,
    // as one bit has only two patterns; {1, 2, 2} uses up the code space exactly.
    std::vector<uint8_t> lengths;
    bool ok;
  } cases[] = {
      {"empty list", {}, false},
      {"all zero", {0, 0, 0}, false},
      {"length 16", {16, 1}, false},
      {"over-subscribed", {1, 1, 1}, false},
      {"complete", {1, 2, 2}, true},
      {"incomplete single code", {0, 1}, true},
      {"incomplete long", {3, 0, 15}, true},
  };
  for (const Case &c : cases) {
    ModHuffmanTable t;
    EXPECT_EQ(mod_inflate_build_huffman(c.lengths, t), c.ok) << c.name;
  }
  ModHuffmanTable t;
  ASSERT_TRUE(mod_inflate_build_huffman({2, 1, 0, 2}, t));
  EXPECT_EQ(t.count[0], 1);
  EXPECT_EQ(t.count[1], 1);
  EXPECT_EQ(t.count[2], 2);
  // Symbols are ordered by code length, then by number; symbol 2 has no code and is left out,
  // though it is counted in count[0].
  EXPECT_EQ(t.symbols, (std::vector<uint16_t>{1, 0, 3}));
}

TEST(ModInflate, StoredAndFixedBlocks) {
  struct Case {
    const char *name;
    // The first byte holds the final-block bit and the two type bits: 0x01 is a final stored
    // block, 0x07 a final one of type 3. Then come the length and its complement, low byte first,
    // so 3 is 03 00 FC FF.
    std::vector<uint8_t> stream;
    size_t expected;
    bool ok;
  } cases[] = {
      {"empty input", {}, 0, false},
      {"empty final stored block", {0x01, 0x00, 0x00, 0xFF, 0xFF}, 0, true},
      {"trailing bytes ignored", {0x01, 0x00, 0x00, 0xFF, 0xFF, 0xDE, 0xAD}, 0, true},
      {"NLEN not the complement", {0x01, 0x00, 0x00, 0xFF, 0xFE}, 0, false},
      {"stored fits", {0x01, 0x03, 0x00, 0xFC, 0xFF, 'a', 'b', 'c'}, 3, true},
      {"stored over declared size", {0x01, 0x03, 0x00, 0xFC, 0xFF, 'a', 'b', 'c'}, 2, false},
      {"stored under declared size", {0x01, 0x03, 0x00, 0xFC, 0xFF, 'a', 'b', 'c'}, 4, false},
      {"stored payload truncated", {0x01, 0x03, 0x00, 0xFC, 0xFF, 'a'}, 3, false},
      {"block type 3", {0x07, 0x00}, 0, false},
      {"no final block", {0x00, 0x00, 0x00, 0xFF, 0xFF}, 0, false},
  };
  for (const Case &c : cases) EXPECT_EQ(inflate(c.stream, c.expected), c.ok) << c.name;
}

TEST(ModInflate, FixedMatches) {
  // One literal, then length 258 at distance 1: 259 copies of the byte.
  Bits b;
  b.put(1, 1);
  b.put(1, 2);
  fixed_literal(b, 'q');
  fixed_literal(b, 285);
  // Fixed distance codes are plain 5-bit numbers, and code 0 means distance 1. The match overlaps
  // its own output, so the copy must read bytes it has just written.
  b.code(0, 5);
  fixed_literal(b, 256);
  std::vector<uint8_t> out;
  ASSERT_TRUE(inflate(b.done(), 259, &out));
  EXPECT_EQ(out, std::vector<uint8_t>(259, 'q'));

  struct Case {
    const char *name;
    // Symbols 257 and 258 mean lengths 3 and 4, and distance codes 0 and 1 mean distances 1 and 2,
    // all without extra bits. With the literal, 257 gives 4 bytes and 258 gives 5, so the first
    // case fails for its distance and not for its size.
    int length_sym, dist_sym;
    size_t expected;
    bool ok;
  } cases[] = {
      {"distance 2 after one byte", 257, 1, 4, false},
      {"distance code 30", 257, 30, 4, false},
      {"length symbol 286", 286, 0, 4, false},
      {"match past declared size", 258, 0, 4, false},
      {"match fits", 258, 0, 5, true},
  };
  for (const Case &c : cases) {
    Bits s;
    s.put(1, 1);
    s.put(1, 2);
    fixed_literal(s, 'x');
    fixed_literal(s, c.length_sym);
    s.code(uint32_t(c.dist_sym), 5);
    fixed_literal(s, 256);
    EXPECT_EQ(inflate(s.done(), c.expected), c.ok) << c.name;
  }

  // Many empty fixed blocks before the final one decode to nothing.
  Bits many;
  // Each empty block takes 10 bits, so successive blocks start at different bit positions within a
  // byte.
  for (int i = 0; i < 1000; i++) {
    many.put(0, 1);
    many.put(1, 2);
    fixed_literal(many, 256);
  }
  many.put(1, 1);
  many.put(1, 2);
  fixed_literal(many, 256);
  EXPECT_TRUE(inflate(many.done(), 0));
}

TEST(ModInflate, DynamicBlockDepartures) {
  // Takes the Dynamic by value, since header() fills its code tables. Tokens carry no extra bits,
  // so only symbols that need none may be sent.
  auto run = [](Dynamic d, const std::vector<std::pair<char, int>> &tokens, size_t expected) {
    Bits b;
    d.header(b);
    for (auto [kind, sym] : tokens) {
      if (kind == 'l') {
        d.lit_sym(b, sym);
      } else {
        d.dist_sym(b, sym);
      }
    }
    std::vector<uint8_t> stream = b.done(), out;
    bool ok = mod_inflate(stream.data(), stream.size(), expected, out);
    return std::make_pair(ok, out);
  };
  // Two codes of one bit each: 'a' is 0 and end of block is 1, a complete code.
  const std::vector<int> lit2 = lengths_with(257, {{'a', 1}, {256, 1}});

  // A literal-only block with no distance code at all is refused.
  EXPECT_FALSE(run(Dynamic(lit2, {0}), {{'l', 'a'}, {'l', 256}}, 1).first);
  // An incomplete distance code (one code of length 1) is accepted.
  auto ok = run(Dynamic(lit2, {1}), {{'l', 'a'}, {'l', 256}}, 1);
  EXPECT_TRUE(ok.first);
  EXPECT_EQ(ok.second, bytes_of("a"));

  // 288 literal/length and 32 distance lengths are read; only using symbol
  // 286 or distance code 30 fails.
  const std::vector<int> lit288 = lengths_with(288, {{'a', 2}, {256, 2}, {257, 3}, {286, 3}});
  const std::vector<int> dist32 = lengths_with(32, {{0, 1}, {30, 1}});
  EXPECT_TRUE(run(Dynamic(lit288, dist32), {{'l', 'a'}, {'l', 257}, {'d', 0}, {'l', 256}}, 4).first);
  EXPECT_FALSE(run(Dynamic(lit288, dist32), {{'l', 'a'}, {'l', 286}}, 4).first);
  EXPECT_FALSE(run(Dynamic(lit288, dist32), {{'l', 'a'}, {'l', 257}, {'d', 30}}, 4).first);

  // An unassigned pattern of an incomplete literal code fails when met.
  Dynamic inc(lengths_with(257, {{'a', 2}, {256, 2}}), {1});
  Bits b;
  inc.header(b);
  // 'a' is 00 and end of block is 01, so 11 belongs to no symbol.
  b.code(3, 2);
  // Supplies more bits than the longest 15-bit code, so the failure can't come from running out of
  // input.
  for (int i = 0; i < 20; i++) b.put(1, 1);
  std::vector<uint8_t> stream = b.done(), out;
  EXPECT_FALSE(mod_inflate(stream.data(), stream.size(), 1, out));

  // Repeat codes: 16 with no previous length, and a run past the total.
  Dynamic rep_first(lit2, {1});
  rep_first.lengths.insert(rep_first.lengths.begin(), {16, 0});
  EXPECT_FALSE(run(rep_first, {{'l', 'a'}, {'l', 256}}, 1).first);
  Dynamic rep_long(lit2, {1});
  // Two runs of 138 zeros make 276 lengths, but the header declares only 257 + 1 = 258.
  rep_long.lengths = {{18, 127}, {18, 127}};
  EXPECT_FALSE(run(rep_long, {}, 0).first);
  // 17/18 zero runs and 16 repeats build the same table as plain lengths.
  Dynamic runs(lengths_with(257, {{'a', 3}, {'b', 3}, {'c', 3}, {'d', 3}, {256, 3}}), {1});
  // Traced: 97 zeros reach 'a', the 3 is its length, and the repeat covers 'b', 'c' and 'd'. Then
  // 10 + 138 + 7 zeros fill 101 to 255, 3 goes to symbol 256 and 1 to the single distance code,
  // 258 lengths in all.
  runs.lengths = {{18, 86}, {3, 0}, {16, 0}, {17, 7}, {18, 127}, {17, 4}, {3, 0}, {1, 0}};
  auto r = run(runs, {{'l', 'c'}, {'l', 'a'}, {'l', 'b'}, {'l', 256}}, 3);
  EXPECT_TRUE(r.first);
  EXPECT_EQ(r.second, bytes_of("cab"));
}
