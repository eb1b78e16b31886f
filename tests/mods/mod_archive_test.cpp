/*
 * Drives the reader of mod archives from a file's bytes to the extracted tree, mostly with
 * archives made in memory whose records can be forced to disagree with their contents. The bytes
 * go through mod_zip_read_directory, which fills a list of entries, and that list goes with the
 * same bytes to mod_zip_extract, which must create its staging directory itself. A refusal from
 * either step is judged by its exact message, or by the opening words where the rest comes from
 * the system. Hostile archives get a scratch folder per case, so that a stray file shows.
 */
#include "mods/mod_archive.h"

#include "core/hash/hashes.h"
#include "mod_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// Read the directory and extract into root/"stage"; returns the first
// message, or "" on success.
std::string read_and_extract(const std::vector<uint8_t> &zip, const fs::path &staging) {
  std::vector<ModZipEntry> entries;
  std::string error;
  if (!mod_zip_read_directory(zip, entries, &error)) return error;
  if (!mod_zip_extract(zip, entries, staging, &error)) return error;
  return "";
}

std::vector<std::string> names_in(const fs::path &dir) {
  std::vector<std::string> out;
  for (const auto &e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

TEST(ModArchive, ReadArchiveFile) {
  ScratchDir dir;
  std::vector<uint8_t> out;
  std::string error;
  EXPECT_FALSE(mod_read_archive_file(dir.path / "missing.snesmod", out, &error));
  EXPECT_EQ(error, "cannot open " + (dir.path / "missing.snesmod").string());
  EXPECT_FALSE(mod_read_archive_file(dir.path, out, &error));
  EXPECT_EQ(error, "cannot open " + dir.path.string());
  write_file(dir.path / "empty", "");
  EXPECT_TRUE(mod_read_archive_file(dir.path / "empty", out, &error));
  EXPECT_TRUE(out.empty());
  write_file(dir.path / "abc", "abc");
  EXPECT_TRUE(mod_read_archive_file(dir.path / "abc", out, &error));
  EXPECT_EQ(out, bytes_of("abc"));
}

TEST(ModArchive, SafePathNormalisesOrRefuses) {
  struct Case {
    const char *name;
    // Dot elements are resolved as text, and the path may not climb above its start at any point:
    // a/../b goes one down and one back and gives b, while a/../../b goes below zero and is
    // refused. A path that resolves to nothing, such as a/.., is refused too. Backslashes and a
    // closing slash are refused at this level, although the directory reader accepts both in an
    // archive, as in win\style\path.txt and data/ below.
    const char *normal;  // "" = refused
  } cases[] = {
      {"a.txt", "a.txt"},
      {"dir/sub/file.bin", "dir/sub/file.bin"},
      {"a/./b", "a/b"},
      {"./a", "a"},
      {"a//b", "a/b"},
      {"a/../b", "b"},
      {"", ""},
      {".", ""},
      {"..", ""},
      {"../a", ""},
      {"a/../../b", ""},
      {"a/..", ""},
      {"a/b/..", ""},
      {"a/", ""},
      {"/etc/passwd", ""},
      {"\\evil", ""},
      {"C:/evil", ""},
      {"c:evil", ""},
      {"a\\b", ""},
      {"a:b", ""},
      {"a\x01" "b", ""},
      {"a\x7f", ""},
      {"con", ""},
      {"dir/NUL.txt", ""},
      {"lpt1", ""},
      {"com9.log", ""},
      {"com0", "com0"},
      {"console", "console"},
      {"trail.", ""},
      {"trail /x", ""},
      {"x.y/z", "x.y/z"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(mod_zip_normal_path(c.name), c.normal) << c.name;
    EXPECT_EQ(mod_zip_safe_path(c.name), c.normal[0] != 0) << c.name;
  }
  // The length of 15 keeps the NUL and the x in the string; built from the literal alone, it would
  // end at the NUL and be an acceptable manifest.toml.
  EXPECT_FALSE(mod_zip_safe_path(std::string("manifest.toml\0x", 15)));
  EXPECT_FALSE(mod_zip_safe_path(std::string(512, 'n')));  // one element longer than a file name can be
  EXPECT_TRUE(mod_zip_safe_path(std::string(255, 'n') + "/" + std::string(254, 'n') + "/n"));  // 512 bytes
  // 255 + 1 + 256 is 512 bytes, within the limit for the whole path, so it is the second element
  // alone that gets this refused.
  EXPECT_FALSE(mod_zip_safe_path(std::string(255, 'n') + "/" + std::string(256, 'n')));
  EXPECT_FALSE(mod_zip_safe_path(std::string(513, 'n')));
  // An element of 255 bytes is the longest a file system takes.
  EXPECT_TRUE(mod_path_element_safe(std::string(255, 'e')));
  EXPECT_FALSE(mod_path_element_safe(std::string(256, 'e')));
}

TEST(ModArchive, ExtractsTreeEqualToArchive) {
  ScratchDir dir;
  std::vector<uint8_t> big(300000);
  for (size_t i = 0; i < big.size(); i++) big[i] = uint8_t(i * 7 / 5);
  ZipItem described{"data/described.bin", bytes_of("written with a data descriptor")};
  // Bit 3 of the ZIP flags says the checksum and sizes follow the data in a descriptor, so the
  // local header's fields cannot be relied on and the central record's have to be used.
  described.flags = 8;
  std::vector<ZipItem> items = {
      {"manifest.toml", bytes_of("id = \"x\"\n")},
      {"data/", {}, 0},
      {"data/big.bin", big},
      {"empty/", {}, 0},
      {"stored.txt", bytes_of("stored bytes"), 0},
      {"zero.bin", {}, 0},
      {"win\\style\\path.txt", bytes_of("backslashes")},
      {"skip/../kept.txt", bytes_of("normalised")},
      described,
  };
  std::vector<uint8_t> zip = make_zip(items);
  std::vector<ModZipEntry> entries;
  std::string error;
  ASSERT_TRUE(mod_zip_read_directory(zip, entries, &error)) << error;
  ASSERT_EQ(entries.size(), items.size());
  EXPECT_EQ(entries[1].is_directory, 1);
  EXPECT_EQ(entries[6].name, "win/style/path.txt");
  EXPECT_EQ(entries[2].crc32, crc32(big.data(), big.size()));
  ASSERT_TRUE(mod_zip_extract(zip, entries, dir.path / "stage", &error)) << error;

  // win/ and win/style/ have no entries of their own and are made on the way to the file. skip/ is
  // missing because skip/../kept.txt is resolved as text, without creating the folder it passes
  // through.
  std::vector<std::pair<std::string, std::string>> want = {
      {"data/", ""},
      {"data/big.bin", std::string(big.begin(), big.end())},
      {"data/described.bin", "written with a data descriptor"},
      {"empty/", ""},
      {"kept.txt", "normalised"},
      {"manifest.toml", "id = \"x\"\n"},
      {"stored.txt", "stored bytes"},
      {"win/", ""},
      {"win/style/", ""},
      {"win/style/path.txt", "backslashes"},
      {"zero.bin", ""},
  };
  EXPECT_EQ(tree_of(dir.path / "stage"), want);
}

TEST(ModArchive, EndRecordSearchWindow) {
  ScratchDir dir;
  std::vector<ZipItem> items = {{"a.txt", bytes_of("a")}};
  ZipOptions opt;
  // 65535 is the longest comment a 16-bit length can describe. With its own 22 bytes the end
  // record then starts 65557 bytes from the end, the furthest the search goes; one more byte
  // behind it puts it out of reach.
  opt.comment = std::string(65535, 'c');
  std::vector<uint8_t> zip = make_zip(items, opt);
  std::vector<ModZipEntry> entries;
  std::string error;
  EXPECT_TRUE(mod_zip_read_directory(zip, entries, &error)) << error;
  zip.push_back('c');
  EXPECT_FALSE(mod_zip_read_directory(zip, entries, &error));
  EXPECT_EQ(error, "ZIP end record is missing");

  std::vector<ZipItem> many(4096, ZipItem{"f", {}, 0});
  for (size_t i = 0; i < many.size(); i++) many[i].name = "f" + std::to_string(i);
  EXPECT_TRUE(mod_zip_read_directory(make_zip(many), entries, &error)) << error;
  EXPECT_EQ(entries.size(), 4096u);
  ZipOptions none;
  EXPECT_TRUE(mod_zip_read_directory(make_zip({}, none), entries, &error));
  // The list still held 4096 entries from the call before, so an empty one shows that the reader
  // clears it.
  EXPECT_TRUE(entries.empty());
}

TEST(ModArchive, HostileArchivesAreRefused) {
  auto one = [](ZipItem it) { return make_zip({it}); };
  auto with = [](ZipItem it, auto change) {
    change(it);
    return it;
  };
  std::vector<ZipItem> many(4097, ZipItem{"f", {}, 0});
  for (size_t i = 0; i < many.size(); i++) many[i].name = "f" + std::to_string(i);
  // Together the two declare 0x8000000 + 0x8000001 = 0x10000001 bytes, one over 256 MiB, so the
  // sum has to be checked and not only each entry. Both are stored and hold one byte, which would
  // also fail the size comparison; the limit has to be reported first.
  std::vector<ZipItem> over = {with({"a", bytes_of("a"), 0}, [](ZipItem &i) { i.uncompressed = 0x8000000; }),
                               with({"b", bytes_of("b"), 0}, [](ZipItem &i) { i.uncompressed = 0x8000001; })};
  // Overlapping entries: hundreds of records sharing one local entry whose
  // 1 MiB of zeros deflates to about a kilobyte.
  std::vector<ZipItem> overlap(300, ZipItem{"x", std::vector<uint8_t>(1 << 20, 0)});
  // The 300 records all point at offset 0. They declare 300 MiB in total, but the message wanted
  // names o1, the second record, so the overlap has to be found before the total is turned down.
  for (size_t i = 0; i < overlap.size(); i++) {
    overlap[i].name = "o" + std::to_string(i);
    overlap[i].local_offset = 0;
  }
  // Two records naming one local entry.
  std::vector<ZipItem> shared = {{"o0", bytes_of("same bytes"), 0}, {"o1", bytes_of("same bytes"), 0}};
  shared[1].local_offset = 0;
  // A stored entry whose payload is itself a whole local entry, which a
  // second record points into.
  const std::string inner_name = "inner.txt";
  const std::vector<uint8_t> inner_data = bytes_of("quoted");
  std::vector<uint8_t> quoted;
  // A local header by hand: the signature, zeros up to byte 26 (which gives method 0, stored), the
  // name length at 26, the extra length at 28, then the name and data from byte 30.
  put32(quoted, 0x04034B50);
  quoted.resize(26, 0);
  put16(quoted, uint32_t(inner_name.size()));
  put16(quoted, 0);
  quoted.insert(quoted.end(), inner_name.begin(), inner_name.end());
  quoted.insert(quoted.end(), inner_data.begin(), inner_data.end());
  std::vector<ZipItem> nested = {{"outer.bin", quoted, 0}, {inner_name, inner_data, 0}};
  // outer.bin is 9 characters, so its payload starts at 30 + 9 = 39, where the quoted header lies.
  // The second record's name and data match what it finds there, so only comparing the ranges of
  // the entries can expose it.
  nested[1].local_offset = 30 + 9;  // just past the outer entry's local header and name
  const std::string long_element = "dir/" + std::string(256, 'n') + "/a.txt";

  // The absolute names point into a folder of this test's own, so that an
  // extractor that followed one would write nothing outside it.
  ScratchDir outside;
  const std::string absolute = (outside.path / "evil.txt").string();
  std::string backslashed = absolute;
  std::replace(backslashed.begin(), backslashed.end(), '/', '\\');
  std::vector<uint8_t> truncated_dir = make_zip({{"a", bytes_of("a")}}, ZipOptions{"", 2});
  // Two entries that land on one path, written alike or only after
  // normalising: the name is named, nothing is extracted.
  auto pair = [](ZipItem a, ZipItem b) { return make_zip({{"first.txt", bytes_of("1")}, a, b}); };
  std::vector<uint8_t> cut = make_zip({{"abcdef", bytes_of("a")}});
  // The end record is the last 22 bytes and has the directory's offset at byte 16. The directory
  // normally ends where that record begins, so moving it up by 40 makes it end 40 - 22 = 18 bytes
  // past the archive.
  cut[cut.size() - 22 + 16] = uint8_t(cut[cut.size() - 22 + 16] + 40);  // directory offset past the data

  // Where an archive breaks two rules, the message also fixes the order of the checks: the
  // encrypted entry is named ../a, yet encryption is what has to be reported.
  struct Case {
    const char *name;
    std::vector<uint8_t> zip;
    std::string message;
  } cases[] = {
      {"too short", bytes_of("PK"), "not a ZIP archive"},
      {"no end record", std::vector<uint8_t>(100, 0), "ZIP end record is missing"},
      {"traversal", one({"../evil.txt", bytes_of("x")}), "unsafe ZIP path: ../evil.txt"},
      {"climb in the middle", one({"a/../../evil.txt", bytes_of("x")}), "unsafe ZIP path: a/../../evil.txt"},
      {"absolute", one({absolute, bytes_of("x")}), "unsafe ZIP path: " + absolute},
      {"backslash root", one({backslashed, bytes_of("x")}), "unsafe ZIP path: " + absolute},
      {"drive", one({"C:\\evil.txt", bytes_of("x")}), "unsafe ZIP path: C:/evil.txt"},
      {"NUL in name", one({std::string("manifest.toml\0.x", 16), bytes_of("x")}),
       "unsafe ZIP path: manifest.toml\\x00.x"},
      {"escape code in name", one({"\x1b[2Jcls.txt", bytes_of("x")}), "unsafe ZIP path: \\x1b[2Jcls.txt"},
      {"element longer than a file name", one({long_element, bytes_of("x")}), "unsafe ZIP path: " + long_element},
      {"device name", one({"aux.txt", bytes_of("x")}), "unsafe ZIP path: aux.txt"},
      {"stream name", one({"a.txt:hidden", bytes_of("x")}), "unsafe ZIP path: a.txt:hidden"},
      {"trailing dot", one({"dir./a", bytes_of("x")}), "unsafe ZIP path: dir./a"},
      {"dot directory", one({"./", {}, 0}), "unsafe ZIP path: ./"},
      {"double slash directory", one({"a//", {}, 0}), "unsafe ZIP path: a//"},
      {"513-byte name", one({std::string(513, 'n'), bytes_of("x")}), "unsafe ZIP path: " + std::string(513, 'n')},
      {"4097 entries", make_zip(many), "ZIP central directory is invalid"},
      {"directory past the end", cut, "ZIP central directory is invalid"},
      {"truncated central directory", truncated_dir, "ZIP entry record is invalid"},
      {"declared total over the limit", make_zip(over), "expanded archive exceeds the size limit"},
      {"overlapping entries", make_zip(overlap), "ZIP entries overlap: o1"},
      {"two records, one local entry", make_zip(shared), "ZIP entries overlap: o1"},
      {"entry inside another's payload", make_zip(nested), "ZIP entries overlap: inner.txt"},
      {"encrypted", one(with({"../a", bytes_of("x")}, [](ZipItem &i) { i.flags = 1; })),
       "encrypted ZIP entries are not supported"},
      {"bzip2", one({"a", bytes_of("x"), 12}), "ZIP compression method is not supported"},
      {"bad CRC", one(with({"a.txt", bytes_of("payload")}, [](ZipItem &i) { i.crc = 1; })),
       "ZIP entry checksum failed: a.txt"},
      // A raw C1 control byte (CSI) and one coded as UTF-8 are shown escaped;
      // other UTF-8 text is kept.
      {"bad CRC, C1 byte in name", one(with({"\x9b" "2J.txt", bytes_of("payload")}, [](ZipItem &i) { i.crc = 1; })),
       "ZIP entry checksum failed: \\x9b2J.txt"},
      {"bad CRC, UTF-8 C1 in name",
       one(with({"\xC2\x9B" "2J \xC3\xA9.txt", bytes_of("payload")}, [](ZipItem &i) { i.crc = 1; })),
       "ZIP entry checksum failed: \\xc2\\x9b2J \xC3\xA9.txt"},
      {"stored sizes differ", one(with({"a.txt", bytes_of("xy"), 0}, [](ZipItem &i) { i.uncompressed = 3; })),
       "stored ZIP entry has inconsistent size"},
      {"deflated short of declared", one(with({"a.txt", bytes_of("xy")}, [](ZipItem &i) { i.uncompressed = 3; })),
       "cannot inflate ZIP entry: a.txt"},
      {"one name twice", pair({"dup.txt", bytes_of("first")}, {"dup.txt", bytes_of("second")}),
       "ZIP entry name appears twice: dup.txt"},
      {"manifest twice", pair({"manifest.toml", bytes_of("id = \"a\"\n")}, {"manifest.toml", bytes_of("id = \"b\"\n")}),
       "ZIP entry name appears twice: manifest.toml"},
      {"one name after normalising", pair({"d/m.txt", bytes_of("a")}, {"d/x/../m.txt", bytes_of("b")}),
       "ZIP entry name appears twice: d/x/../m.txt"},
      {"one name with backslashes", pair({"d/m.txt", bytes_of("a")}, {"d\\m.txt", bytes_of("b")}),
       "ZIP entry name appears twice: d/m.txt"},
      {"dot element", pair({"m.txt", bytes_of("a")}, {"./m.txt", bytes_of("b")}), "ZIP entry name appears twice: ./m.txt"},
      {"directory twice", pair({"d/", {}, 0}, {"d/", {}, 0}), "ZIP entry name appears twice: d/"},
      {"file and directory of one name", pair({"d", bytes_of("a")}, {"d/", {}, 0}), "ZIP entry name appears twice: d/"},
      {"local header past the end", one(with({"a.txt", bytes_of("x")}, [](ZipItem &i) { i.local_offset = 0xFFFFFFF0; })),
       "ZIP local entry is invalid"},
  };
  for (const Case &c : cases) {
    ScratchDir dir;
    EXPECT_EQ(read_and_extract(c.zip, dir.path / "stage"), c.message) << c.name;
    // Nothing lands beside the staging directory.
    std::vector<std::string> names = names_in(dir.path);
    // A name such as ../evil.txt, if followed, would land next to stage and be listed here. No
    // stage at all is fine as well, since a refusal by the directory reader comes before one is
    // created.
    EXPECT_TRUE(names.empty() || names == std::vector<std::string>{"stage"}) << c.name;
  }
  EXPECT_TRUE(fs::is_empty(outside.path)) << "an absolute name was followed";
}

// A stored entry whose bytes end the archive (its local entry placed after
// the end record): sizes that claim one byte more than is left are refused
// before a byte is read past the archive, and nothing is extracted.
TEST(ModArchive, AnEntryAtTheArchivesEndIsReadNoFurtherThanItsLastByte) {
  const std::vector<uint8_t> plain = make_zip({{"a.txt", bytes_of("xyz"), 0}});
  const size_t local = 30 + 5 + 3;  // header, name, bytes
  // Moves the 38 bytes of the local entry from the front to the back, giving the central
  // directory, the end record, then the entry. The directory is 46 + 5 = 51 bytes, so the end
  // record is at 51 and the entry at 73 in an archive of 111 bytes.
  auto at_end = [&](uint32_t claimed) {
    std::vector<uint8_t> zip(plain.begin() + local, plain.end());
    zip.insert(zip.end(), plain.begin(), plain.begin() + local);
    auto set32 = [&](size_t at, uint32_t v) {
      for (int i = 0; i < 4; i++) zip[at + i] = uint8_t(v >> (8 * i));
    };
    const size_t end_record = zip.size() - local - 22;
    // Compressed and uncompressed size are claimed alike, here and in the local header. If they
    // differed, the entry would be refused as a stored one of inconsistent size and the bound
    // would not be tested.
    set32(20, claimed);                         // the central record's sizes
    set32(24, claimed);
    set32(42, uint32_t(end_record + 22));       // its local entry, after the end record
    set32(end_record + 16, 0);                  // the directory now opens the archive
    set32(end_record + 22 + 18, claimed);       // the local header's sizes
    set32(end_record + 22 + 22, claimed);
    return zip;
  };
  struct Case {
    const char *name;
    uint32_t claimed;
    std::string message;
  } cases[] = {
      {"sizes of the bytes left", 3, ""},
      {"sizes one byte more than is left", 4, "ZIP entry payload is invalid"},
  };
  for (const Case &c : cases) {
    ScratchDir dir;
    const std::vector<uint8_t> made = at_end(c.claimed);
    // Inserting may have left spare room behind the last byte. A copy made from a range is
    // allocated to fit, so a memory checker can see a read of one byte too many.
    const std::vector<uint8_t> zip(made.begin(), made.end());  // no room past its last byte
    EXPECT_EQ(read_and_extract(zip, dir.path / "stage"), c.message) << c.name;
    if (c.message.empty()) {
      EXPECT_EQ(read_file(dir.path / "stage" / "a.txt"), "xyz") << c.name;
    } else {
      EXPECT_TRUE(!fs::exists(dir.path / "stage") || fs::is_empty(dir.path / "stage")) << c.name << ": extracted";
    }
  }
}

TEST(ModArchive, StagingIsNeverReused) {
  ScratchDir dir;
  std::vector<uint8_t> zip = make_zip({{"a.txt", bytes_of("a")}});
  std::vector<ModZipEntry> entries;
  std::string error;
  ASSERT_TRUE(mod_zip_read_directory(zip, entries, &error));
  fs::create_directories(dir.path / "existing");
  fs::create_directories(dir.path / "elsewhere");
  fs::create_directory_symlink(dir.path / "elsewhere", dir.path / "link");
  for (const char *name : {"existing", "link"}) {
    // Starts as true, so the false checked below must have been written by the call.
    bool created = true;
    EXPECT_FALSE(mod_zip_extract(zip, entries, dir.path / name, &error, &created)) << name;
    EXPECT_FALSE(created) << name;
    EXPECT_EQ(error.rfind("cannot create staging directory: ", 0), 0u) << name << ": " << error;
  }
  EXPECT_TRUE(fs::is_empty(dir.path / "existing"));
  EXPECT_TRUE(fs::is_empty(dir.path / "elsewhere"));
}

TEST(ModArchive, NamesTheSystemCannotTakeAreRefusedNotThrown) {
  // Staging so deep that a 500-byte entry name takes its target past the
  // longest path the system accepts.
  ScratchDir dir;
  fs::path deep = dir.path;
  while (deep.string().size() < 3700) deep /= std::string(200, 'd');
  // The loop stops between 3700 and 3900 bytes, still short enough to create. With /stage/ (7
  // bytes) and the 501-byte name the target is at least 4208, over the 4096 that Linux allows.
  fs::create_directories(deep);
  // Two elements of 250 keep within the limits of 255 for an element and 512 for the path, so the
  // directory reader accepts the name and the failure is left to the file system.
  const std::string name = std::string(250, 'a') + "/" + std::string(250, 'b');
  std::vector<uint8_t> zip = make_zip({{name, bytes_of("x")}});
  std::vector<ModZipEntry> entries;
  std::string error;
  ASSERT_TRUE(mod_zip_read_directory(zip, entries, &error)) << error;
  bool ok = true;
  EXPECT_NO_THROW(ok = mod_zip_extract(zip, entries, deep / "stage", &error));
  EXPECT_FALSE(ok);
  EXPECT_EQ(error.rfind("cannot extract archive entry: " + name, 0), 0u) << error;

  // Entries made by hand, not by the directory reader, are checked again.
  ModZipEntry hand;
  // Only the name is set here: 300 bytes in one element, over the limit of 255. The extractor has
  // to object to the name, whatever the archive itself holds.
  hand.name = std::string(300, 'h');
  EXPECT_NO_THROW(ok = mod_zip_extract(zip, {hand}, dir.path / "stage2", &error));
  EXPECT_FALSE(ok);
  EXPECT_EQ(error, "unsafe ZIP path: " + hand.name);
}
