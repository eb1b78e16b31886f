// S-DD1 decompressor: a Golomb-code reader feeding eight run-length bit
// generators, a probability-estimation state machine per context, a context
// model over the previous bits of each bitplane, and the output logic that
// assembles bitplane bytes.
//
// Where this model deliberately differs from the chip: a whole transfer is
// decoded at once into a buffer when it starts, not byte by byte as the
// main CPU pulls it.
#include <cstdio>

#include "coproc/sdd1.h"

// Run-count table: entry 0 is 0; for i >= 1 whose highest set bit is bit k,
// the bit reversal over k bits of the complement of i's low k bits.
static uint8_t run_count_entry(unsigned i) {
  if (i == 0) return 0;
  unsigned k = 0;
  while ((i >> (k + 1)) != 0) k++;
  unsigned low = ~i & ((1u << k) - 1);
  unsigned r = 0;
  for (unsigned b = 0; b < k; b++)
    if (low & (1u << b)) r |= 1u << (k - 1 - b);
  return (uint8_t)r;
}

struct RunCountTable {
  uint8_t entry[256];
  RunCountTable() {
    for (unsigned i = 0; i < 256; i++) entry[i] = run_count_entry(i);
  }
};
static const RunCountTable kRunCount;

uint8_t sdd1_run_count(uint8_t index) { return kRunCount.entry[index]; }

// Evolution of a context: code number, next state after an MPS run, next
// state after an LPS.
struct Evolution {
  uint8_t code, mps, lps;
};
static const Evolution kEvolution[33] = {
    {0, 25, 25}, {0, 2, 1},   {0, 3, 1},   {0, 4, 2},   {0, 5, 3},   {1, 6, 4},   {1, 7, 5},   {1, 8, 6},
    {1, 9, 7},   {2, 10, 8},  {2, 11, 9},  {2, 12, 10}, {2, 13, 11}, {3, 14, 12}, {3, 15, 13}, {3, 16, 14},
    {3, 17, 15}, {4, 18, 16}, {4, 19, 17}, {5, 20, 18}, {5, 21, 19}, {6, 22, 20}, {6, 23, 21}, {7, 24, 22},
    {7, 24, 23}, {0, 26, 1},  {1, 27, 2},  {2, 28, 4},  {3, 29, 8},  {4, 30, 12}, {5, 31, 16}, {6, 32, 18},
    {7, 24, 22},
};

uint8_t sdd1_input_byte(Sdd1Decoder *d, uint32_t address) {
  return d->sdd1 ? sdd1_read_rom(d->sdd1, address & 0xFFFFFF) : 0;
}

static uint8_t input_at(Sdd1Decoder *d, uint32_t address) { return d->input ? d->input(d, address & 0xFFFFFF) : 0; }

void sdd1_decoder_init(Sdd1Decoder *d, uint32_t start) {
  d->input_address = start & 0xFFFFFF;
  d->bit_position = 4;
  uint8_t header = input_at(d, d->input_address);
  for (int k = 0; k < 8; k++) d->run_count[k] = d->lps[k] = 0;
  for (int x = 0; x < 32; x++) d->context_state[x] = d->context_mps[x] = 0;
  d->bitplane_type = header & 0xC0;
  d->context_mode = header & 0x30;
  for (uint16_t &p : d->previous) p = 0;
  d->bit_number = 0;
  d->bitplane = header < 0x40 ? 1 : header < 0x80 ? 7 : header < 0xC0 ? 3 : 0;
}

static uint8_t golomb_code_reader(Sdd1Decoder *d, uint8_t code_length, bool debug) {
  uint8_t byte0 = input_at(d, d->input_address);
  uint8_t c = (uint8_t)(byte0 << d->bit_position);
  d->bit_position++;
  if (debug)
    std::fprintf(stderr, "[SDD1_GCR_DEBUG] byte_ptr=%u byte0=%02X bit_count=%u code_len=%u codeword_partial=%02X\n",
                 (unsigned)d->input_address, byte0, d->bit_position, code_length, c);
  if (c & 0x80) {
    uint8_t byte1 = input_at(d, d->input_address + 1);
    c = (uint8_t)(c | byte1 >> (9 - d->bit_position));
    d->bit_position = (uint8_t)(d->bit_position + code_length);
    if (debug)
      std::fprintf(stderr, "[SDD1_GCR] byte0=%02X byte1=%02X bit_count=%u code_len=%u codeword=%02X ESCAPE\n", byte0,
                   byte1, d->bit_position, code_length, c);
  } else if (debug) {
    std::fprintf(stderr, "[SDD1_GCR] byte0=%02X bit_count=%u code_len=%u codeword=%02X\n", byte0, d->bit_position,
                 code_length, c);
  }
  if (d->bit_position >= 8) {
    d->input_address = (d->input_address + 1) & 0xFFFFFF;
    d->bit_position &= 7;
  }
  return c;
}

// One bit of code number k: 0 an MPS, 1 an LPS; *end_of_run when the run is over.
static uint8_t bit_generator(Sdd1Decoder *d, uint8_t k, bool *end_of_run, bool debug) {
  bool new_run = d->run_count[k] == 0 && d->lps[k] == 0;
  if (debug)
    std::fprintf(stderr, "[SDD1_BG_PRE] code_num=%u MPScount(BEFORE)=%u LPSind(BEFORE)=%u will_call_getRunCount=%u\n",
                 k, d->run_count[k], d->lps[k], new_run ? 1u : 0u);
  if (new_run) {
    uint8_t codeword = golomb_code_reader(d, k, debug);
    if (codeword & 0x80) {
      d->lps[k] = 1;
      unsigned index = codeword >> (7 - k);
      d->run_count[k] = kRunCount.entry[index];
      if (debug)
        std::fprintf(stderr, "[SDD1_GRC] code_num=%u codeword=%02X -> LPSind=1 MPScount=%u (table_idx=%u)\n", k,
                     codeword, d->run_count[k], index);
    } else {
      d->lps[k] = 0;
      d->run_count[k] = (uint8_t)(1u << k);
      if (debug)
        std::fprintf(stderr, "[SDD1_GRC] code_num=%u codeword=%02X -> LPSind=0 MPScount=%u\n", k, codeword,
                     d->run_count[k]);
    }
  }
  if (debug)
    std::fprintf(stderr, "[SDD1_BG_MID] code_num=%u MPScount(AFTER)=%u LPSind(AFTER)=%u\n", k, d->run_count[k],
                 d->lps[k]);
  uint8_t bit;
  if (d->run_count[k]) {
    d->run_count[k]--;
    bit = 0;
  } else {
    d->lps[k] = 0;
    bit = 1;
  }
  *end_of_run = d->run_count[k] == 0 && d->lps[k] == 0;
  if (debug) {
    std::fprintf(stderr, "[SDD1_BG_POST] code_num=%u MPScount=%u LPSind=%u -> bit=%u\n", k, d->run_count[k], d->lps[k],
                 bit);
    std::fprintf(stderr, "[SDD1_BG] code_num=%u MPScount=%u LPSind=%u -> bit=%u endOfRun=%u\n", k, d->run_count[k],
                 d->lps[k], bit, *end_of_run ? 1u : 0u);
  }
  return bit;
}

static uint8_t probability_estimation(Sdd1Decoder *d, uint8_t x, bool debug) {
  uint8_t s = d->context_state[x] < 33 ? d->context_state[x] : 0;
  uint8_t mps = d->context_mps[x];
  bool end_of_run;
  uint8_t bit = bit_generator(d, kEvolution[s].code, &end_of_run, debug);
  if (end_of_run) {
    if (bit) {
      if (s < 2) d->context_mps[x] ^= 1;
      d->context_state[x] = kEvolution[s].lps;
    } else {
      d->context_state[x] = kEvolution[s].mps;
    }
  }
  if (debug)
    std::fprintf(stderr, "[SDD1_PEM] context=%u currStatus=%u code_num=%u currentMPS=%u bit=%u endOfRun=%u\n", x, s,
                 kEvolution[s].code, mps, bit, end_of_run ? 1u : 0u);
  return bit ^ mps;
}

static uint8_t context_model_bit(Sdd1Decoder *d, bool debug) {
  switch (d->bitplane_type) {
    case 0x00:
      d->bitplane ^= 1;
      break;
    case 0x40:
      d->bitplane ^= 1;
      if ((d->bit_number & 0x7F) == 0) d->bitplane = (uint8_t)((d->bitplane + 2) & 7);
      break;
    case 0x80:
      d->bitplane ^= 1;
      if ((d->bit_number & 0x7F) == 0) d->bitplane ^= 2;
      break;
    default:
      d->bitplane = d->bit_number & 7;
      break;
  }
  uint8_t plane = d->bitplane & 7;
  uint16_t p = d->previous[plane];
  uint8_t x = (uint8_t)((plane & 1) << 4);
  switch (d->context_mode) {
    case 0x00: x |= (uint8_t)(((p & 0x1C0) >> 5) | (p & 1)); break;
    case 0x10: x |= (uint8_t)(((p & 0x180) >> 5) | (p & 1)); break;
    case 0x20: x |= (uint8_t)(((p & 0xC0) >> 5) | (p & 1)); break;
    default: x |= (uint8_t)(((p & 0x180) >> 5) | (p & 3)); break;
  }
  uint8_t bit = probability_estimation(d, x, debug);
  d->previous[plane] = (uint16_t)(p << 1 | bit);
  if (debug)
    std::fprintf(stderr, "[SDD1_CM] bitplane_type=%02X contextBitsInfo=%02X bit_number=%u currBitplane=%u "
                         "currContext=%u -> bit=%u\n",
                 d->bitplane_type, d->context_mode, d->bit_number, plane, x, bit);
  d->bit_number++;
  return bit;
}

void sdd1_decompress(Sdd1Decoder *d, uint8_t *buffer) {
  const bool debug = sdd1_debug_enabled();
  uint32_t length = d->output_length;
  uint32_t out = 0;
  if (d->bitplane_type == 0xC0) {
    while (out < length) {
      uint8_t b = 0;
      for (int i = 0; i < 8; i++) b |= (uint8_t)(context_model_bit(d, debug) << i);
      buffer[out++] = b;
    }
    return;
  }
  while (out < length) {
    uint8_t first = 0, second = 0;
    for (uint8_t mask = 0x80; mask; mask >>= 1) {
      if (context_model_bit(d, debug)) first |= mask;
      if (context_model_bit(d, debug)) second |= mask;
    }
    buffer[out++] = first;
    if (out < length) buffer[out++] = second;
  }
}
