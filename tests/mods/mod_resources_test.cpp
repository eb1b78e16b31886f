/*
 * Checks how a chosen file or folder is judged against a mod resource. mod_resource_status returns
 * a verdict and writes the text shown for it, looking at path, kind, size and, for a resource with
 * a SHA-256, the ROM digest. The digest comes from a hashing routine that can skip a copier
 * header, and verdicts are cached per path. The cache tests depend on the order of their steps,
 * since each one reuses what the last left behind.
 */
#include "mod_runtime_fixture.h"

#include <chrono>

namespace {

using Resources = ModRuntimeTest;

// A size of 0 means no size is demanded, and an empty digest means no identity check.
ModResource resource(const std::string &format, bool required, int64_t size = 0, const std::string &sha1 = "") {
  ModResource r;
  r.id = "r";
  r.format = format;
  r.required = required;
  r.size = size;
  r.normalized_sha1 = sha1;
  return r;
}

TEST_F(Resources, StatusOfAChoice) {
  write_file(dir.path / "four.bin", "four");
  fs::create_directories(dir.path / "folder");
  const std::string file = (dir.path / "four.bin").string(), folder = (dir.path / "folder").string();
  // The format decides which kind is looked for: an exact "directory" or "folder" wants a folder,
  // other text such as "Directory" wants a file. With no path, only a required resource fails. The
  // file holds 4 bytes, so a declared 5 is refused and 4 passes.
  struct Case {
    const char *name;
    ModResource r;
    std::string path;
    bool ok;
    const char *text;
  } cases[] = {
      {"optional, no path", resource("", false), "", true, "Not selected"},
      {"required folder, no path", resource("directory", true), "", false, "Required: select a folder"},
      {"required file, no path", resource("", true), "", false, "Required: select a file"},
      {"\"Directory\" is a file resource", resource("Directory", true), "", false, "Required: select a file"},
      {"file resource given a folder", resource("", true), folder, false, "File not found"},
      {"folder resource given a file", resource("folder", true), file, false, "Folder not found"},
      {"missing file", resource("", false), file + ".gone", false, "File not found"},
      {"size differs", resource("", true, 5), file, false, "File size does not match"},
      {"size matches", resource("", true, 4), file, true, "Selected"},
      {"with a SHA-1 identity", resource("", true, 0, "abc"), file, true, "Selected; identity verified at launch"},
      {"a folder", resource("folder", true), folder, true, "Selected"},
  };
  for (const Case &c : cases) {
    std::string status;
    EXPECT_EQ(mod_resource_status(c.r, c.path, status), c.ok) << c.name;
    EXPECT_EQ(status, c.text) << c.name;
  }
}

TEST_F(Resources, CopierHeaderRule) {
  // The cases fit a remainder of 512 when dividing by 1024: 512 and 1 MiB plus 512 lose their
  // first 512 bytes, while 511, 513 and 1 MiB are hashed whole. A file of exactly 512 bytes hashes
  // as empty data.
  struct Case {
    const char *name;
    size_t size;
    size_t skipped;
  } cases[] = {
      {"511 bytes hashed whole", 511, 0},
      {"512 bytes are a header alone", 512, 512},
      {"513 bytes hashed whole", 513, 0},
      {"1 MiB plus 512", (1u << 20) + 512, 512},
      {"1 MiB", 1u << 20, 0},
  };
  for (const Case &c : cases) {
    std::string data(c.size, '\0');
    for (size_t i = 0; i < data.size(); i++) data[i] = char(i * 13);
    write_file(dir.path / "f.bin", data);
    std::string hash;
    ASSERT_TRUE(mod_file_sha256_hex(dir.path / "f.bin", hash, &error)) << c.name << ": " << error;
    EXPECT_EQ(hash, sha256_hex_of(data.substr(c.skipped))) << c.name;
  }
  std::string hash;
  EXPECT_FALSE(mod_file_sha256_hex(dir.path / "none.bin", hash, &error));
  EXPECT_EQ(error, "cannot open " + (dir.path / "none.bin").string());
}

TEST_F(Resources, RomSizeLimit) {
  ModResource r = resource("", true);
  const fs::path big = dir.path / "big.sfc";
  write_file(big, "");
  // Growing a file this way fills it with zero bytes, so the expected digest can be taken from a
  // string of zeros. The limit itself is accepted; one byte more is refused for its size.
  fs::resize_file(big, MOD_ROM_RESOURCE_MAX_BYTES);
  r.normalized_sha256 = sha256_hex_of(std::string(MOD_ROM_RESOURCE_MAX_BYTES, '\0'));
  std::string status;
  EXPECT_TRUE(mod_resource_status(r, big.string(), status));
  EXPECT_EQ(status, "ROM verified");
  fs::resize_file(big, MOD_ROM_RESOURCE_MAX_BYTES + 1);
  EXPECT_FALSE(mod_resource_status(r, big.string(), status));
  EXPECT_EQ(status, "ROM size is invalid");
}

// The count goes into the message, so a repeated number shows that a stored message was reused.
int g_identify_calls = 0;
int identify_as_unknown(const char *, const KnownRomRow *, int, const char *, char *message, size_t size) {
  g_identify_calls++;
  snprintf(message, size, "Not a known dump (call %d)", g_identify_calls);
  return 2;
}
// Returns 0, the verified result, for a file whose digest is wrong; its "looks fine" must not
// reach the user.
int identify_as_verified(const char *, const KnownRomRow *, int, const char *, char *message, size_t size) {
  snprintf(message, size, "looks fine");
  return 0;
}

TEST_F(Resources, RomIdentityIsCachedByPathSizeAndTime) {
  ModResource r = resource("", true);
  r.normalized_sha256 = kTargetSha;
  const std::string path = rom.string();
  std::string status;
  ASSERT_TRUE(mod_resource_status(r, path, status)) << status;
  EXPECT_EQ(status, "ROM verified");
  ASSERT_EQ(mod_resource_verdict_cache().count(path), 1u);
  EXPECT_EQ(mod_resource_verdict_cache()[path].hash, kTargetSha);

  // Same size, new content and a new write time: hashed again.
  std::string other = standin_rom();
  // Flipping one bit changes the digest but not the size, so only the write time can reveal the
  // change.
  other[0] ^= 1;
  write_file(rom, other);
  // Moves the time forward explicitly, because a quick rewrite could otherwise land on the same
  // timestamp.
  fs::last_write_time(rom, fs::last_write_time(rom) + std::chrono::seconds(5));
  snes_mod_runtime_set_rom_identifier(identify_as_unknown);
  g_identify_calls = 0;
  EXPECT_FALSE(mod_resource_status(r, path, status));
  EXPECT_EQ(status, "Not a known dump (call 1)");
  // The message is kept while the catalog and the expected hash stay.
  EXPECT_FALSE(mod_resource_status(r, path, status));
  EXPECT_EQ(status, "Not a known dump (call 1)");
  // A new ROM catalog remakes it.
  snes_mod_runtime_set_rom_catalog_c(nullptr, 0);
  EXPECT_FALSE(mod_resource_status(r, path, status));
  EXPECT_EQ(status, "Not a known dump (call 2)");
  // An identifier that calls it verified gives the generic text.
  snes_mod_runtime_set_rom_identifier(identify_as_verified);
  // Handing over the catalog again discards the stored message, so the new identifier is asked.
  snes_mod_runtime_set_rom_catalog_c(nullptr, 0);
  EXPECT_FALSE(mod_resource_status(r, path, status));
  EXPECT_EQ(status, "Wrong ROM: select the original supported version");

  // Another text for the same file is its own entry.
  const std::string other_text = (dir.path / "." / "stock.sfc").string();
  EXPECT_FALSE(mod_resource_status(r, other_text, status));
  EXPECT_EQ(mod_resource_verdict_cache().count(other_text), 1u);
}

}  // namespace
