// Raw DEFLATE decoding for deflated package-archive entries.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

// Canonical Huffman code: count[len] codes of each length (count[0] = symbols
// without a code) and the coded symbols ordered by length, then by value.
struct ModHuffmanTable {
  uint16_t count[16] = {};
  std::vector<uint16_t> symbols;
};

// Build a canonical table from per-symbol code lengths. Refuses lengths above
// 15, an empty or all-zero set and over-subscribed sets; incomplete sets pass.
bool mod_inflate_build_huffman(const std::vector<uint8_t> &lengths, ModHuffmanTable &out);

// Decode a raw DEFLATE stream that must produce exactly `expected` bytes.
// `out` is cleared and reserved first; on failure it holds what was produced.
bool mod_inflate(const uint8_t *in, size_t in_len, size_t expected, std::vector<uint8_t> &out);
