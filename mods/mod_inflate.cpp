// Bit-at-a-time DEFLATE decoder. It departs from the usual decoders on
// purpose: all-zero code sets are refused (even a literal-only block's
// distance code), incomplete codes are accepted in every table, up to 288
// literal/length and 32 distance lengths are read, and output never passes
// the size the archive declared.
#include "mods/mod_inflate.h"

#include "mods/mod_inflate_tables.h"

namespace {

// Bits leave each byte lowest first. `buf` holds `count` loaded but unread bits, and `pos` is the
// next byte to load. Since need() loads no byte beyond the request, fewer than 8 bits stay behind
// after a successful read.
struct BitReader {
  const uint8_t *in;
  size_t len;
  size_t pos = 0;
  uint64_t buf = 0;
  int count = 0;

  bool need(int n) {
    while (count < n) {
      if (pos >= len) return false;
      buf |= uint64_t(in[pos++]) << count;
      count += 8;
    }
    return true;
  }
  bool bits(int n, uint32_t &v) {
    if (!need(n)) return false;
    v = uint32_t(buf & ((uint64_t(1) << n) - 1));
    buf >>= n;
    count -= n;
    return true;
  }
  // Drops the rest of a partly read byte. No whole byte can be lost, because at most 7 bits are
  // pending, so `pos` already stands on the next byte boundary.
  void align() {
    buf = 0;
    count = 0;
  }
};

// Returns the symbol, or -1 when input runs out or no code matches.
int decode(BitReader &br, const ModHuffmanTable &t) {
  // `first` is the lowest code of the current length and `index` the place of its symbol. In the
  // fixed literal code, length 7 has 24 codes; bits 0011000 (24) miss them, so `index` becomes 24
  // and `first` 48. One more 0 bit makes code 48, which yields symbols[24], literal 0.
  int code = 0, first = 0, index = 0;
  for (int len = 1; len < 16; len++) {
    uint32_t bit;
    if (!br.bits(1, bit)) return -1;
    code |= int(bit);
    int n = t.count[len];
    if (code - first < n) return t.symbols[size_t(index + code - first)];
    index += n;
    first += n;
    first <<= 1;
    code <<= 1;
  }
  // Reached only with an incomplete code, when 15 bits match nothing.
  return -1;
}

struct FixedTables {
  ModHuffmanTable lit, dist;
  FixedTables() {
    // Symbols 286 and 287, like distances 30 and 31 below, fill up the code space; codes() refuses
    // them when they turn up.
    std::vector<uint8_t> l(288);
    for (int i = 0; i < 288; i++) l[size_t(i)] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
    mod_inflate_build_huffman(l, lit);
    std::vector<uint8_t> d(32, 5);
    mod_inflate_build_huffman(d, dist);
  }
};

// The fixed code never changes, so it is built once rather than per block: a
// stream of tiny fixed blocks would otherwise spend its time rebuilding it.
const FixedTables &fixed_tables() {
  static const FixedTables t;
  return t;
}

bool codes(BitReader &br, const ModHuffmanTable &lit, const ModHuffmanTable &dist, size_t expected,
           std::vector<uint8_t> &out) {
  for (;;) {
    int sym = decode(br, lit);
    if (sym < 0) return false;
    if (sym < 256) {
      if (out.size() >= expected) return false;
      out.push_back(uint8_t(sym));
      continue;
    }
    if (sym == 256) return true;
    sym -= 257;
    if (sym >= 29) return false;
    uint32_t extra;
    // A count of 0 reads nothing and yields 0, so lengths without extra bits need no case of their
    // own.
    if (!br.bits(mod_inflate_length_extra[sym], extra)) return false;
    // Symbol 266 becomes index 9: base 13 with one extra bit, so 13 or 14.
    size_t length = mod_inflate_length_base[sym] + extra;
    int dsym = decode(br, dist);
    if (dsym < 0 || dsym >= 30) return false;
    if (!br.bits(mod_inflate_dist_extra[dsym], extra)) return false;
    size_t distance = mod_inflate_dist_base[dsym] + extra;
    // Both checks come before the copy. `out` never exceeds `expected`, so the subtraction cannot
    // wrap.
    if (distance > out.size() || length > expected - out.size()) return false;
    size_t from = out.size() - distance;
    // The source may overlap the bytes being written, so the copy goes one byte at a time:
    // distance 1 and length 5 repeat the last byte five times.
    for (size_t i = 0; i < length; i++) out.push_back(out[from + i]);
  }
}

bool stored(BitReader &br, size_t expected, std::vector<uint8_t> &out) {
  br.align();
  if (br.len - br.pos < 4) return false;
  const uint8_t *p = br.in + br.pos;
  uint32_t len = uint32_t(p[0]) | uint32_t(p[1]) << 8;
  uint32_t nlen = uint32_t(p[2]) | uint32_t(p[3]) << 8;
  br.pos += 4;
  // The second word must be the complement of the first: length 5 goes with 0xFFFA.
  if (len != (~nlen & 0xFFFF)) return false;
  if (len > expected - out.size()) return false;
  if (br.len - br.pos < len) return false;
  out.insert(out.end(), br.in + br.pos, br.in + br.pos + len);
  br.pos += len;
  return true;
}

bool dynamic(BitReader &br, size_t expected, std::vector<uint8_t> &out) {
  uint32_t hlit, hdist, hclen;
  if (!br.bits(5, hlit) || !br.bits(5, hdist) || !br.bits(4, hclen)) return false;
  // The field widths bound these to 257-288, 1-32 and 4-19, so the order table is never overrun.
  size_t nlit = hlit + 257, ndist = hdist + 1, ncode = hclen + 4;
  std::vector<uint8_t> lengths(19, 0);
  for (size_t i = 0; i < ncode; i++) {
    uint32_t v;
    if (!br.bits(3, v)) return false;
    lengths[mod_inflate_code_length_order[i]] = uint8_t(v);
  }
  ModHuffmanTable lencode;
  if (!mod_inflate_build_huffman(lengths, lencode)) return false;

  size_t total = nlit + ndist;
  // Literal and distance lengths form one sequence, so a repeat may cross from one set into the
  // other.
  lengths.assign(total, 0);
  size_t n = 0;
  while (n < total) {
    int sym = decode(br, lencode);
    if (sym < 0) return false;
    if (sym < 16) {
      lengths[n++] = uint8_t(sym);
      continue;
    }
    uint8_t value = 0;
    uint32_t rep;
    if (sym == 16) {
      // Symbol 16 repeats the previous length, which does not exist at the start.
      if (n == 0) return false;
      value = lengths[n - 1];
      if (!br.bits(2, rep)) return false;
      rep += 3;
    } else if (sym == 17) {
      if (!br.bits(3, rep)) return false;
      rep += 3;
    } else {
      if (!br.bits(7, rep)) return false;
      rep += 11;
    }
    if (rep > total - n) return false;
    for (uint32_t i = 0; i < rep; i++) lengths[n++] = value;
  }
  ModHuffmanTable lit, dist;
  std::vector<uint8_t> litlen(lengths.begin(), lengths.begin() + long(nlit));
  std::vector<uint8_t> distlen(lengths.begin() + long(nlit), lengths.end());
  if (!mod_inflate_build_huffman(litlen, lit) || !mod_inflate_build_huffman(distlen, dist)) return false;
  return codes(br, lit, dist, expected, out);
}

}  // namespace

bool mod_inflate_build_huffman(const std::vector<uint8_t> &lengths, ModHuffmanTable &out) {
  out = ModHuffmanTable{};
  for (uint8_t l : lengths) {
    if (l > 15) return false;
    out.count[l]++;
  }
  if (out.count[0] == lengths.size()) return false;
  int left = 1;
  for (int len = 1; len < 16; len++) {
    // `left` counts the codes still free at this length. Three codes of length 1 give 2 - 3 = -1
    // and are refused.
    left = 2 * left - out.count[len];
    if (left < 0) return false;
  }
  uint16_t offs[16] = {};
  // Each length's symbols start where the shorter ones end. Lengths {2, 1, 0, 2} give offsets 0
  // and 1 for lengths 1 and 2, and symbols {1, 0, 3}.
  for (int len = 1; len < 15; len++) offs[len + 1] = uint16_t(offs[len] + out.count[len]);
  out.symbols.assign(lengths.size() - out.count[0], 0);
  for (size_t sym = 0; sym < lengths.size(); sym++)
    if (lengths[sym] != 0) out.symbols[offs[lengths[sym]]++] = uint16_t(sym);
  return true;
}

bool mod_inflate(const uint8_t *in, size_t in_len, size_t expected, std::vector<uint8_t> &out) {
  out.clear();
  out.reserve(expected);
  BitReader br{in, in_len};
  for (;;) {
    uint32_t final_block, type;
    if (!br.bits(1, final_block) || !br.bits(2, type)) return false;
    // Stays false for the reserved type 3, which ends decoding.
    bool ok = false;
    if (type == 0) {
      ok = stored(br, expected, out);
    } else if (type == 1) {
      const FixedTables &f = fixed_tables();
      ok = codes(br, f.lit, f.dist, expected, out);
    } else if (type == 2) {
      ok = dynamic(br, expected, out);
    }
    if (!ok) return false;
    if (final_block) return out.size() == expected;
  }
}
