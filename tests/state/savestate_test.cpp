#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "exec/title.h"
#include "state/guard.h"
#include "state_machine.h"
#include "tests/state/state_files.h"
#include "tests/support/temp_dir.h"

namespace {

constexpr size_t kBody = 305595;              // LoROM, 8 KiB battery RAM, layout 10
constexpr size_t kCpuBlock = 12 + 17176;       // the guest processor's block after the body
constexpr size_t kDspAt = 8 + 24 + 65576;     // S-DSP block in the image
constexpr size_t kDmaAt = 8 + 24 + 99255;
constexpr size_t kTimingAt = kDmaAt + 222 + 66664 + 8192;
constexpr size_t kPortAt = kTimingAt + 96 + 131072;

void put32(std::vector<uint8_t> &b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; i++) b[at + i] = (uint8_t)(v >> (8 * i));
}

// What a save prints on standard output when it is written in a child
// process whose files may grow to at most `limit` bytes (RLIMIT_FSIZE: a
// write past it fails as on a full disk), and whether it succeeded.
std::string save_under_size_limit(const std::string &path, rlim_t limit, bool *saved) {
  std::string out_path = path + ".out";
  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 || dup2(out, 1) < 0) _exit(90);
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit r = {limit, limit};
    if (setrlimit(RLIMIT_FSIZE, &r) != 0) _exit(91);
    _exit(savestate_save_file(path.c_str()) ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  *saved = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  if (!WIFEXITED(status) || WEXITSTATUS(status) > 1) return "(child failed, status " + std::to_string(status) + ")";
  return file_bytes(out_path);
}

}  // namespace

TEST(SaveState, CountEqualsWrittenAndTooSmallFails) {
  state_machine();
  uint64_t n = savestate_save_mem(nullptr, 0);
  EXPECT_EQ(n, 8 + kBody + kCpuBlock);
  std::vector<uint8_t> buf(n);
  EXPECT_EQ(savestate_save_mem(buf.data(), n), n);
  EXPECT_EQ(buf[0], 'S');
  EXPECT_EQ(buf[3], 'R');
  EXPECT_EQ(buf[4], 10);
  EXPECT_EQ(std::memcmp(&buf[kDmaAt + 222], "PPU0\x60\x04\x01\x00", 8), 0);
  EXPECT_EQ(savestate_save_mem(buf.data(), n - 1), 0u);
}

TEST(SaveState, SaveLoadSaveIsIdentical) {
  Snes *m = state_machine(8192, kCartLoRom, 1);
  std::vector<uint8_t> first = state_image();
  state_machine(8192, kCartLoRom, 4);
  uint64_t loads = snes_state_load_count();
  ASSERT_TRUE(savestate_load_mem(first.data(), first.size()));
  EXPECT_EQ(snes_state_load_count(), loads + 1);
  EXPECT_EQ(state_image(), first);
  EXPECT_EQ(m->cpu_regs->e, 0);
  EXPECT_EQ(snes_get_state_version(), 10);
}

namespace {

// Where each transfer of the machine's body ends, as offsets into the body: a
// counting stream that notes its position after every block.
void note_transfer(StateStream *s, void *, size_t len) {
  s->position += len;
  static_cast<std::vector<size_t> *>(s->ctx)->push_back((size_t)s->position);
}

std::vector<size_t> transfer_ends(Snes *m) {
  std::vector<size_t> ends;
  StateStream s{};
  s.transfer = note_transfer;
  s.ctx = &ends;
  s.loading = false;
  snes_set_state_version(10);
  snes_serialize(m, &s);
  return ends;
}

}  // namespace

// Cut short, the image is refused by the dry walk and nothing changes. Each
// cut walks the whole image, so the cuts are the places where a reader could
// go wrong: every length inside the header, every block boundary and the
// bytes on either side of it, and a stride through the rest.
TEST(SaveState, EveryCutIsRefusedAndTheMachineKept) {
  Snes *m = state_machine(8192, kCartLoRom, 1);
  std::vector<uint8_t> img = state_image();
  std::vector<size_t> ends = transfer_ends(m);
  ASSERT_EQ(8 + ends.back() + kCpuBlock, img.size()) << "the noted blocks do not cover the image";
  // The processor block after the body: its tag, its head, its end.
  const size_t body = ends.back();
  for (size_t at : {body + 4, body + 12, body + kCpuBlock}) ends.push_back(at);
  std::vector<size_t> cuts;
  for (size_t len = 0; len <= 8; len++) cuts.push_back(len);
  for (size_t end : ends)
    for (size_t len : {8 + end - 1, 8 + end, 8 + end + 1}) cuts.push_back(len);
  for (size_t len = 0; len < img.size(); len += 251) cuts.push_back(len);
  std::sort(cuts.begin(), cuts.end());
  cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
  while (!cuts.empty() && cuts.back() >= img.size()) cuts.pop_back();

  state_machine(8192, kCartLoRom, 2);
  const std::vector<uint8_t> before = state_image();
  uint64_t loads = snes_state_load_count();
  for (size_t len : cuts) {
    // A cut exactly after the body is what an image from before the
    // processor block looks like, and it loads as one (cpu_block_test.cpp).
    if (len == 8 + body) continue;
    ASSERT_FALSE(savestate_load_mem(img.data(), len)) << "cut at " << len << " of " << img.size();
  }
  EXPECT_EQ(state_image(), before);
  EXPECT_EQ(snes_state_load_count(), loads);
  EXPECT_TRUE(savestate_load_mem(img.data(), img.size())) << "the whole image loads";
}

TEST(SaveState, HeaderTable) {
  struct Case {
    const char *name;
    CartType cart;
    const char magic[5];
    uint32_t version;
    bool ok;
  } cases[] = {
      {"plain 10", kCartLoRom, "SLTR", 10, true},     {"plain 9", kCartLoRom, "SLTR", 9, true},
      {"plain 8", kCartLoRom, "SLTR", 8, true},       {"plain 6", kCartLoRom, "SLTR", 6, true},
      {"plain 5", kCartLoRom, "SLTR", 5, false},      {"plain 11", kCartLoRom, "SLTR", 11, false},
      {"plain 0", kCartLoRom, "SLTR", 0, false},      {"DSP-1 magic on plain", kCartLoRom, "SLP1", 10, false},
      {"DSP-1 10", kCartDsp1, "SLP1", 10, true},      {"plain magic on DSP-1", kCartDsp1, "SLTR", 10, false},
      {"other magic", kCartLoRom, "SLTX", 10, false},
  };
  for (const Case &c : cases) {
    state_machine(0, c.cart, 1);
    std::vector<uint8_t> img = state_image();
    ASSERT_FALSE(img.empty()) << c.name;
    EXPECT_EQ(std::memcmp(img.data(), c.cart == kCartDsp1 ? "SLP1" : "SLTR", 4), 0) << c.name;
    std::memcpy(img.data(), c.magic, 4);
    put32(img, 4, c.version);
    // older layouts are shorter: a layout-10 image carries trailing bytes, which are ignored
    EXPECT_EQ(savestate_load_mem(img.data(), img.size()), c.ok) << c.name;
  }
}

TEST(SaveState, RefusesSizesAndHeaderOnly) {
  state_machine();
  std::vector<uint8_t> img = state_image();
  EXPECT_FALSE(savestate_load_mem(nullptr, 10));
  EXPECT_FALSE(savestate_load_mem(img.data(), 8));  // no PPU tag
  std::vector<uint8_t> big(kStateMaxImage + 1);
  std::memcpy(big.data(), img.data(), img.size());
  EXPECT_FALSE(savestate_load_mem(big.data(), big.size()));
  EXPECT_TRUE(savestate_load_mem(big.data(), kStateMaxImage));  // trailing bytes ignored
}

// Stored fields used as indices, positions or counts: out of range refuses
// the image in the dry walk; the limit itself loads.
TEST(SaveState, OutOfRangeFieldsAreRefused) {
  struct Case {
    const char *name;
    size_t at;
    uint32_t bad, good;
    int width;
  } cases[] = {
      {"S-DSP FIR index", kDspAt + 842, 8, 7, 1},
      {"S-DSP ring write", kDspAt + 33652, 8193, 8192, 4},  // ring read stays 0
      {"DMA mode", kDmaAt + 3 * 26 + 16, 8, 7, 1},
      {"DMA offset index", kDmaAt + 7 * 26 + 24, 4, 3, 1},
      {"hpos", kTimingAt + 0, 1364, 1363, 2},
      {"vpos", kTimingAt + 2, 262, 261, 2},
      {"WRAM port", kPortAt, 0x20000, 0x1FFFF, 4},
  };
  for (const Case &c : cases) {
    state_machine(8192, kCartLoRom, 1);
    g_snes->apu->dsp->ring_write = g_snes->apu->dsp->ring_read = 0;
    std::vector<uint8_t> img = state_image();
    state_machine(8192, kCartLoRom, 2);
    const std::vector<uint8_t> before = state_image();
    for (int i = 0; i < c.width; i++) img[c.at + i] = (uint8_t)(c.bad >> (8 * i));
    EXPECT_FALSE(savestate_load_mem(img.data(), img.size())) << c.name;
    EXPECT_EQ(state_image(), before) << c.name;
    for (int i = 0; i < c.width; i++) img[c.at + i] = (uint8_t)(c.good >> (8 * i));
    EXPECT_TRUE(savestate_load_mem(img.data(), img.size())) << c.name;
  }
  struct Pending {
    double value;
    bool ok;
  } pendings[] = {{std::nan(""), false}, {INFINITY, false}, {-1.0, false}, {2e9, false}, {0.0, true}, {25000.0, true}};
  for (const Pending &p : pendings) {
    state_machine();
    std::vector<uint8_t> img = state_image();
    std::memcpy(&img[kTimingAt + 8], &p.value, 8);
    EXPECT_EQ(savestate_load_mem(img.data(), img.size()), p.ok) << "APU pending " << p.value;
  }
}

namespace {
const char *g_id = "hollowmere-1";
const char *test_identity() { return g_id; }
uint32_t g_block_value;
uint32_t g_block_read;
int g_loaded_version;
void write_block(StateStream *s) { state_transfer(s, &g_block_value, 4); }
void read_block(StateStream *s, int) { state_transfer(s, &g_block_read, 4); }
void loaded(int v) { g_loaded_version = v; }
uint8_t refuse() { return 0; }
uint8_t reject_image(const uint8_t *, size_t) { return 0; }
}  // namespace

TEST(SaveState, GuardedEnvelopeCarriesTheIdentity) {
  state_machine();
  std::vector<uint8_t> bare = state_image();
  GameInfo hooks{};
  hooks.state_identity = test_identity;
  snes_set_game_hooks(&hooks);
  g_id = "hollowmere-1";
  std::vector<uint8_t> img = state_image();
  ASSERT_EQ(img.size(), bare.size() + kStateGuardOverhead);
  EXPECT_EQ(std::memcmp(img.data(), "RSGUARD\x01", 8), 0);
  EXPECT_EQ(std::memcmp(img.data() + kStateGuardHead, bare.data(), bare.size()), 0);
  EXPECT_TRUE(savestate_load_mem(img.data(), img.size()));
  EXPECT_FALSE(savestate_load_mem(bare.data(), bare.size()));  // identity required
  g_id = "another-title";
  EXPECT_FALSE(savestate_load_mem(img.data(), img.size()));
  static const std::string too_long(32, 'x');
  g_id = too_long.c_str();
  EXPECT_EQ(savestate_save_mem(nullptr, 0), 0u);
  snes_set_game_hooks(nullptr);
}

TEST(SaveState, TitleBlockAndHooks) {
  state_machine();
  GameInfo hooks{};
  hooks.state_write = write_block;
  hooks.state_read = read_block;
  hooks.state_loaded = loaded;
  snes_set_game_hooks(&hooks);
  g_block_value = 0xC0FFEE;
  std::vector<uint8_t> img = state_image();
  EXPECT_EQ(img.size(), 8 + kBody + kCpuBlock + 4);
  g_block_read = 0;
  EXPECT_TRUE(savestate_load_mem(img.data(), img.size()));
  EXPECT_EQ(g_block_read, 0xC0FFEEu);
  EXPECT_EQ(g_loaded_version, 10);
  hooks.min_state_version = 11;
  EXPECT_FALSE(savestate_load_mem(img.data(), img.size()));
  hooks.min_state_version = 0;
  hooks.state_validate = reject_image;
  EXPECT_FALSE(savestate_load_mem(img.data(), img.size()));
  hooks.state_validate = nullptr;
  hooks.allow_save_load = refuse;
  EXPECT_EQ(savestate_save_mem(nullptr, 0), 0u);
  EXPECT_FALSE(savestate_load_mem(img.data(), img.size()));
  snes_set_game_hooks(nullptr);
}

TEST(SaveState, RollbackKeepsTheDspRing) {
  Snes *m = state_machine();
  std::vector<uint8_t> img = state_image();
  m->apu->dsp->ring[5][0] = 1234;
  m->apu->dsp->ring_write = 77;
  g_savestate_rollback = 1;
  EXPECT_TRUE(savestate_load_mem(img.data(), img.size()));
  g_savestate_rollback = 0;
  EXPECT_EQ(m->apu->dsp->ring[5][0], 1234);
  EXPECT_EQ(m->apu->dsp->ring_write, 77u);
}

TEST(SaveState, Files) {
  TempDir dir("savestate");
  state_machine(8192, kCartLoRom, 1);
  const std::string path = dir / "tolvane_state_test.sav";
  ASSERT_TRUE(savestate_save_file(path.c_str()));
  std::vector<uint8_t> img = state_image();
  state_machine(8192, kCartLoRom, 6);
  ASSERT_TRUE(savestate_load_file(path.c_str()));
  EXPECT_EQ(state_image(), img);

  struct Size {
    uint64_t bytes;
    bool ok;
  } sizes[] = {{0, false}, {kStateMaxImage, true}, {kStateMaxImage + 1, false}};
  for (const Size &z : sizes) {
    std::vector<uint8_t> file(z.bytes);
    if (!file.empty()) std::memcpy(file.data(), img.data(), std::min<size_t>(img.size(), file.size()));
    FILE *f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    if (!file.empty()) {
      ASSERT_EQ(std::fwrite(file.data(), 1, file.size(), f), file.size());
    }
    std::fclose(f);
    EXPECT_EQ(savestate_load_file(path.c_str()), z.ok) << z.bytes << " bytes";
  }
  std::remove(path.c_str());
  EXPECT_FALSE(savestate_load_file(path.c_str()));  // missing

  // A save that cannot be made, each in this test's folder: no folder for
  // it, a FIFO in its place (only a file is replaced), and a disk that fills
  // (a file size limit in a child) with the earlier save left whole.
  const std::string missing = dir / "missing/x.sav", fifo = dir / "fifo.sav";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  struct Case {
    const std::string path;
    const std::string message;
  } cases[] = {
      {missing, "Failed fopen for save: " + missing + "\n"},
      {fifo, "Save write error: " + fifo + "\n"},
  };
  for (const Case &c : cases) {
    testing::internal::CaptureStdout();
    EXPECT_FALSE(savestate_save_file(c.path.c_str())) << c.path;
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.message);
  }
  struct stat st;
  ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "the FIFO was replaced";

  ASSERT_TRUE(savestate_save_file(path.c_str()));
  const std::string before = file_bytes(path);
  bool saved = true;
  EXPECT_EQ(save_under_size_limit(path, 4096, &saved), "Save write error: " + path + "\n");
  EXPECT_FALSE(saved);
  EXPECT_EQ(file_bytes(path), before) << "the earlier save stays whole";
}
