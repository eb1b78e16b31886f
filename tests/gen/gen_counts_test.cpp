// The block headers of the generated unit carry the ROM build's own block
// list: the same blocks, in the same order, with the same base cycle counts,
// fetches and internal cycles, for every entry (and for the handlers, every
// width variant).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace {

// Equality takes in all four fields, so comparing two Blocks vectors checks order and length as
// well as each block's counts.
struct Block {
  uint32_t offset;
  int cycles, fetches, internal;
  bool operator==(const Block &o) const {
    return offset == o.offset && cycles == o.cycles && fetches == o.fetches && internal == o.internal;
  }
};
using Blocks = std::vector<Block>;

// GoogleTest finds this by argument-dependent lookup and uses it to show the blocks of a failed
// EXPECT_EQ.
void PrintTo(const Block &b, std::ostream *os) {
  *os << std::hex << "$" << b.offset << std::dec << ": " << b.cycles << " cycles, " << b.fetches << " fetches, "
      << b.internal << " internal";
}

// "entry $BB:OOOO MmXx" -> its blocks, from the block list.
std::map<std::string, Blocks> listed_blocks() {
  std::map<std::string, Blocks> out;
  FILE *f = std::fopen(TOLVANE_STANDIN_BLOCKS, "r");
  if (!f) return out;
  char line[256];
  std::string entry;
  while (std::fgets(line, sizeof line, f)) {
    unsigned bank, off;
    char var[8];
    // This f shadows the FILE pointer inside the loop body only; the fgets in the loop condition
    // still reads the file.
    int n, f, i;
    if (std::sscanf(line, "entry $%x:%x %7s", &bank, &off, var) == 3) {
      char key[32];
      // Rebuilding the key fixes its case and padding, so bank 0, offset 80f1, variant M0X0
      // becomes "00:80F1 M0X0", the form the test looks up.
      std::snprintf(key, sizeof key, "%02X:%04X %s", bank, off, var);
      entry = key;
    } else if (std::sscanf(line, " block $%x:%x", &bank, &off) == 2) {
      // The counts come on a later line. Until then they stay at -1, so a block whose count line
      // is absent shows up as a mismatch.
      out[entry].push_back({off, -1, -1, -1});
    } else if (std::sscanf(line, " = %d cycles, %d fetches, %d internal", &n, &f, &i) == 3 && !out[entry].empty()) {
      out[entry].back().cycles = n;
      out[entry].back().fetches = f;
      out[entry].back().internal = i;
    }
  }
  std::fclose(f);
  return out;
}

// Routine (bank:offset of its entry) -> the GEN_BLOCK headers of its body.
std::map<std::string, Blocks> unit_blocks() {
  std::map<std::string, Blocks> out;
  FILE *f = std::fopen(TOLVANE_SOURCE_DIR "/src/gen/hollowmere_gen.cpp", "r");
  if (!f) return out;
  char line[512];
  std::string routine;
  while (std::fgets(line, sizeof line, f)) {
    unsigned bank, off, n, f, i;
    if (std::sscanf(line, "int bank_%2x_%4x_M1X0(CpuState", &bank, &off) == 2) {
      char key[16];
      std::snprintf(key, sizeof key, "%02X:%04X", bank, off);
      routine = key;
    } else if (std::strncmp(line, "static int nmi_body(", 20) == 0) {
      // The handler bodies have no address in their names, so their entry addresses are given
      // here. One body serves all four width variants.
      routine = "00:80F1";
    } else if (std::strncmp(line, "static int irq_body(", 20) == 0) {
      routine = "00:876C";
    } else if (!routine.empty() && std::sscanf(line, " GEN_BLOCK(0x%x, %u, %u, %u)", &off, &n, &f, &i) == 4) {
      // Requiring a current routine keeps a GEN_BLOCK outside a body from being recorded.
      out[routine].push_back({off, (int)n, (int)f, (int)i});
    } else if (line[0] == '}') {
      // Only a brace in the first column ends the routine; indented ones close inner scopes.
      routine.clear();
    }
  }
  std::fclose(f);
  return out;
}

TEST(GenCounts, BlockHeadersFollowTheRomBlockList) {
  std::map<std::string, Blocks> listed = listed_blocks();
  std::map<std::string, Blocks> unit = unit_blocks();
  ASSERT_FALSE(listed.empty()) << "cannot read " << TOLVANE_STANDIN_BLOCKS;
  // A routine gets a key only with its first header, so one without headers, or an unreadable
  // unit, lowers this count. It must run before the lookups below, since operator[] inserts
  // missing keys.
  ASSERT_EQ(unit.size(), 10u) << "routines found in the unit";
  struct Case {
    const char *routine;
    std::vector<const char *> variants;
  } cases[] = {{"00:80F1", {"M0X0", "M0X1", "M1X0", "M1X1"}},
               {"00:84FF", {"M1X0"}},
               {"00:876C", {"M0X0", "M0X1", "M1X0", "M1X1"}},
               {"00:97BF", {"M1X0"}},
               {"17:A57C", {"M1X0"}},
               {"17:A5BC", {"M1X0"}},
               {"17:A5FC", {"M1X0"}},
               {"17:A63C", {"M1X0"}},
               {"17:A67C", {"M1X0"}},
               {"17:A6BD", {"M1X0"}}};
  for (const Case &c : cases) {
    const Blocks &body = unit[c.routine];
    ASSERT_FALSE(body.empty()) << c.routine << ": no block headers in the unit";
    for (const char *v : c.variants) {
      std::string key = std::string(c.routine) + " " + v;
      ASSERT_TRUE(listed.count(key)) << key << " missing from the block list";
      // A handler's single body is compared with four listings, so these must agree across widths.
      EXPECT_EQ(body, listed[key]) << key;
    }
  }
}

}  // namespace
