/*
 * Checks how cover pictures are found, ordered and decoded, using real files in a temporary
 * folder. A folder name must pass a strict check before it is joined to a path, the files inside
 * are filtered and sorted by rank, and a chosen file is then decoded to RGBA pixels. Damaged and
 * oversized files are built by hand, so that each refusal has one known cause. A decoded image
 * belongs to the caller until cvn_art_image_free.
 */
#include "launcher/model/cvn_art.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stb_image_write.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/launcher/launcher_fixture.h"

using namespace launcher_test;

namespace {

class CvnArt : public LauncherDir {
 protected:
  // A file of `size` bytes that takes no room (a hole).
  void sparse(const std::string &name, off_t size) {
    // ftruncate extends the empty file without writing data, so size limits of many megabytes can
    // be tested quickly.
    int fd = open(path(name).c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, size), 0);
    close(fd);
  }
  // Gives bare file names in the order returned, so that tests can compare order and content at
  // once.
  std::vector<std::string> list(const std::string &key) {
    char paths[16][1024];
    int n = cvn_load_cover_images(dir_.c_str(), key.c_str(), paths, 16);
    std::vector<std::string> out;
    for (int i = 0; i < n; i++) out.push_back(std::filesystem::path(paths[i]).filename().string());
    return out;
  }
};

TEST(CvnArtNames, FolderNamesAreShortAndPlain) {
  struct Case {
    std::string name;
    bool ok;
  } cases[] = {
      {"SLUS-00001", true}, {"A..B", true},         {"a_b.c", true},   {std::string(64, 'x'), true},
      {"../x", false},      {"a/b", false},         {"a\\b", false},   {"C:x", false},
      {"a b", false},       {"", false},            {"..", false},     {".x", false},
      {"caf\xc3\xa9", false}, {std::string(65, 'x'), false},
  };
  // Dots are fine inside a name but not at its start, which rules out ".." and hidden folders. The
  // longest accepted name has 64 characters.
  for (const Case &c : cases) EXPECT_EQ(cvn_art_folder_name_ok(c.name.c_str()), c.ok) << "'" << c.name << "'";
  EXPECT_FALSE(cvn_art_folder_name_ok(nullptr));
}

TEST(CvnArtNames, RankFollowsFrontBackDiscInTheFileName) {
  struct Case {
    const char *path;
    int rank;
  } cases[] = {
      {"/art/Front.PNG", 0}, {"/art/back_front.png", 0}, {"/art/BACK.jpg", 1}, {"/art/Disc1.tga", 2},
      {"/art/scan.jpeg", 3}, {"/front/scan.png", 3},     {"C:\\front\\x.png", 3},
  };
  // "front" is tested before "back", so back_front.png ranks 0. Folder names do not count, with
  // either kind of slash, and case is ignored.
  for (const Case &c : cases) EXPECT_EQ(cvn_art_rank(c.path), c.rank) << c.path;
}

TEST_F(CvnArt, ListsPicturesInArtOrderAndNothingElse) {
  std::filesystem::create_directories(path("SLUS-00001/cover.png"));  // a folder
  for (const char *f : {"scan.jpeg", "back.jpg", "Disc1.tga", "Front.PNG", "b_front.png", "a_front.png", "notes.txt",
                        ".png", "noext"})
    write_text(path(std::string("SLUS-00001/") + f), "x");
  write_text(path("outside.png"), "x");
  std::filesystem::create_symlink(path("outside.png"), path("SLUS-00001/link.png"));
  sparse("SLUS-00001/huge.png", (40ll << 20));
  sparse("SLUS-00001/limit.png", (32ll << 20));
  // Rank comes first, then the name by byte value, which puts "Front.PNG" before "a_front.png". A
  // file of exactly 32 MiB is listed and one of 40 MiB is not; the link and the folder named like
  // a picture are left out.
  EXPECT_EQ(list("SLUS-00001"), (std::vector<std::string>{"Front.PNG", "a_front.png", "b_front.png", "back.jpg",
                                                          "Disc1.tga", "limit.png", "scan.jpeg"}));
  EXPECT_TRUE(list("..").empty());
  EXPECT_TRUE(list("missing").empty());
  char one[1][1024];
  // With room for one path the best ranked file must come back, so sorting has to happen before
  // the list is cut to size.
  EXPECT_EQ(cvn_load_cover_images(dir_.c_str(), "SLUS-00001", one, 1), 1);
  EXPECT_EQ(std::filesystem::path(one[0]).filename(), "Front.PNG") << "the first in art order";
}

TEST_F(CvnArt, DecodesAPictureAndRefusesDamagedOrOversizedOnes) {
  uint8_t px[4 * 3 * 4];
  for (size_t i = 0; i < sizeof px; i++) px[i] = (uint8_t)(i * 7);
  // The last argument is the row stride: 4 pixels of 4 bytes make 16.
  ASSERT_TRUE(stbi_write_png(path("ok.png").c_str(), 4, 3, 4, px, 16));
  Bytes png = read_bytes(path("ok.png"));
  write_bytes(path("cut.png"), Bytes(png.begin(), png.begin() + (long)png.size() / 2));
  write_bytes(path("noise.png"), Bytes(300, 0xA5));
  // A PNG whose header claims 5000 x 5000 pixels.
  Bytes big = png;
  // 0x1388 is 5000, high byte first as PNG stores it. Width starts at byte 16 and height at byte
  // 20, after the signature and the chunk's length and type.
  const uint8_t side[4] = {0x00, 0x00, 0x13, 0x88};
  std::copy(side, side + 4, big.begin() + 16);
  std::copy(side, side + 4, big.begin() + 20);
  write_bytes(path("big.png"), big);
  // A TGA header of 5000 x 5000 true-colour pixels (25 million) and no data.
  Bytes tga(18, 0);
  // Type 2 is uncompressed true colour. TGA stores the low byte first, so 5000 is 0x88, 0x13 here.
  tga[2] = 2;
  tga[12] = 0x88, tga[13] = 0x13, tga[14] = 0x88, tga[15] = 0x13, tga[16] = 24;
  write_bytes(path("big.tga"), tga);
  sparse("huge.png", (33ll << 20));

  CvnArtImage img;
  char msg[256];
  ASSERT_TRUE(cvn_art_decode_file(path("ok.png").c_str(), &img, msg, sizeof msg)) << msg;
  EXPECT_EQ(img.width, 4);
  EXPECT_EQ(img.height, 3);
  EXPECT_EQ(0, memcmp(img.rgba, px, sizeof px));
  cvn_art_image_free(&img);
  EXPECT_EQ(img.rgba, nullptr);

  struct Case {
    const char *file;
    const char *fault;
  } cases[] = {
      {"cut.png", "damaged"},         {"noise.png", "damaged"},       {"big.png", "too large (5000x5000"},
      {"big.tga", "too large (5000x5000"}, {"huge.png", "file too large"}, {"missing.png", "cannot read"},
  };
  for (const Case &c : cases) {
    // Cleared so that the message of the previous case cannot satisfy this one.
    msg[0] = 0;
    EXPECT_FALSE(cvn_art_decode_file(path(c.file).c_str(), &img, msg, sizeof msg)) << c.file;
    // A failed decode must leave an empty image, since the same `img` is used again with no free
    // between cases.
    EXPECT_EQ(img.rgba, nullptr) << c.file;
    EXPECT_EQ(img.width, 0) << c.file;
    EXPECT_NE(std::string(msg).find(path(c.file)), std::string::npos) << c.file << ": " << msg;
    EXPECT_NE(std::string(msg).find(c.fault), std::string::npos) << c.file << ": " << msg;
  }
}

}  // namespace
