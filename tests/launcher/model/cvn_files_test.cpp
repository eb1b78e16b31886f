/*
 * Checks the model functions that write, copy, patch and check the player's files: passwords,
 * battery saves, BIOS choice, cfg lines, MSU-1 patches, memory cards and cartridges. Each test
 * builds a zeroed state for one console, fills in the few fields the function reads, calls it and
 * then looks at both the state and the files on disk. Callbacks such as the BIOS check are plain
 * functions that answer from globals, which the tests set first. Relative names work because the
 * fixture makes the temporary folder the current directory.
 */
#include "launcher/model/cvn_files.h"

#include <sys/stat.h>

#include <cstring>
#include <string>

#include "launcher/model/cvn_media.h"
#include "launcher/model/cvn_memcard.h"
#include "tests/launcher/launcher_fixture.h"

using namespace launcher_test;

namespace {

class Files : public LauncherDir {};

// 12 digit values of a password in text form.
Bytes digits_of(const char *text) {
  Bytes d;
  // Separators are dropped, so the result lines up with the digit bytes in a save record.
  for (const char *c = text; *c; c++)
    if (*c >= '0' && *c <= '9') d.push_back((uint8_t)(*c - '0'));
  return d;
}

}  // namespace

TEST_F(Files, PasswordDigitsAreCheckedBeforeAnythingIsWritten) {
  struct Case {
    const char *text;
    bool ok;
  } cases[] = {
      {"1234-5678-1234", true},      {" 1234 5678\t1234\r\n", true}, {"123456781234", true},
      {"1234-5678-1239", false},     {"0234-5678-1234", false},     {"1234-5678-123", false},
      {"1234-5678-12345", false},    {"", false},                   {"1234-5678-123x", false},
  };
  for (const Case &c : cases) {
    std::string save = path("pw.srm");
    // Removes the file of the previous case, so that its presence below depends on this case
    // alone.
    unlink(save.c_str());
    auto s = make_state("snes");
    // `save` is declared before the state and so outlives it; the field is given the string's own
    // characters, which must stay valid while the state is used.
    s->password_save_path = save.c_str();
    // Twelve digits from 1 to 8 are wanted, and dashes and white space are skipped. A 0, a 9, a
    // letter or a wrong count is refused, and then no file may appear.
    EXPECT_EQ(cvn_store_game_password(s.get(), c.text), c.ok) << c.text;
    EXPECT_EQ(exists(save), c.ok) << c.text;
    if (c.ok) {
      // However it was typed, the stored text is regrouped as three groups of four.
      EXPECT_STREQ(s->password_text, "1234-5678-1234") << c.text;
    }
  }
}

TEST_F(Files, PasswordRecordGrowsTheSaveAndKeepsItsBytes) {
  std::string save = path("pw.srm");
  Bytes old(100, 0x5C);
  write_bytes(save, old);
  auto s = make_state("snes");
  s->password_save_path = save.c_str();
  ASSERT_TRUE(cvn_store_game_password(s.get(), "8765-4321-1122"));
  Bytes b = read_bytes(save);
  // A save shorter than 2048 bytes is brought up to that size, here from 100.
  ASSERT_EQ(b.size(), 2048u);
  // The record is 22 bytes long: an 8-byte tag, a 1, the twelve digits at 9 to 20 and a check byte
  // at 21. Byte 22 is the first that must keep its old value.
  EXPECT_EQ(memcmp(b.data(), "QORVELT\0", 8), 0);
  EXPECT_EQ(b[8], 1);
  Bytes d = digits_of("8765-4321-1122");
  EXPECT_EQ(Bytes(b.begin() + 9, b.begin() + 21), d);
  EXPECT_EQ(b[21], cvn_password_check(d.data()));
  EXPECT_EQ(b[22], 0x5C) << "bytes past the record are kept";
  EXPECT_EQ(b[100], 0) << "growth is zero-filled";

  // At an offset, past the file size.
  s->password_offset = 3000;
  ASSERT_TRUE(cvn_store_game_password(s.get(), "1111-2222-3333"));
  // 3000 + 22 = 3022: past the 2048 minimum the file grows just far enough to hold the record.
  EXPECT_EQ(read_bytes(save).size(), 3022u);
  EXPECT_STREQ(s->password_text, "1111-2222-3333");

  // A wrong check byte loads as no password.
  Bytes c = read_bytes(save);
  // One flipped bit in the check byte is enough for the whole record to be ignored, which also
  // clears the text left from the store above.
  c[3000 + 21] ^= 1;
  write_bytes(save, c);
  cvn_load_game_password(s.get());
  EXPECT_STREQ(s->password_text, "");
}

TEST_F(Files, PasswordTextFile) {
  std::string f = path("password.txt");
  auto s = make_state("snes");
  // With a text file in place of a save record the digit rules do not apply. The text is kept as
  // typed, and the newline is added in the file only.
  s->password_file_path = f.c_str();
  ASSERT_TRUE(cvn_store_game_password(s.get(), "ABC-DEF"));
  EXPECT_EQ(read_text(f), "ABC-DEF\n");
  EXPECT_STREQ(s->password_text, "ABC-DEF");
}

TEST_F(Files, CopyFailsOnAReadErrorAndLeavesTheDestination) {
  write_text(path("dest"), "keep");
  mkdir(path("a_dir").c_str(), 0700);  // opens, but reading it fails
  // Opening a folder for reading succeeds on Linux and the error comes with the first read. The
  // destination must therefore not be touched until the source has been read in full.
  EXPECT_FALSE(cvn_copy_file(path("a_dir").c_str(), path("dest").c_str()));
  EXPECT_EQ(read_text(path("dest")), "keep");
  EXPECT_FALSE(cvn_copy_file(path("missing").c_str(), path("dest").c_str()));
  write_text(path("src"), "fresh");
  EXPECT_TRUE(cvn_copy_file(path("src").c_str(), path("dest").c_str()));
  EXPECT_EQ(read_text(path("dest")), "fresh");
  // Runs after two failed copies and one good one, so both ways out must have removed or renamed
  // their temporary file.
  for (auto &e : std::filesystem::directory_iterator(dir_))
    EXPECT_EQ(e.path().string().find(".tmp."), std::string::npos) << "temporary file left: " << e.path();
}

TEST_F(Files, BatterySaveImportAndClearKeepAVerifiedBackup) {
  std::string save = path("game.srm"), bak = path("game.srm.bak"), pick = path("pick.srm");
  auto s = make_state("snes");
  s->battery_save_path = save.c_str();
  write_text(pick, "imported");

  EXPECT_TRUE(cvn_import_battery_save(s.get(), pick.c_str()));
  EXPECT_EQ(read_text(save), "imported");
  EXPECT_FALSE(exists(bak)) << "no save before: no backup";

  write_text(pick, "second");
  // The save being replaced moves on to the .bak name, so one earlier version can always be
  // recovered after an import.
  EXPECT_TRUE(cvn_import_battery_save(s.get(), pick.c_str()));
  EXPECT_EQ(read_text(save), "second");
  EXPECT_EQ(read_text(bak), "imported");

  EXPECT_FALSE(cvn_import_battery_save(s.get(), path("no_such").c_str()));
  EXPECT_EQ(read_text(save), "second");

  // Clearing makes a backup too, and it takes the place of the older one: "imported" gives way to
  // "second".
  EXPECT_TRUE(cvn_clear_battery_save(s.get()));
  EXPECT_FALSE(exists(save));
  EXPECT_EQ(read_text(bak), "second");
}

TEST_F(Files, BatterySaveStaysWhenItsBackupCannotBeMade) {
  std::string save = path("game.srm"), bak = path("game.srm.bak");
  auto s = make_state("snes");
  s->battery_save_path = save.c_str();
  write_text(save, "precious");
  // A folder under the backup's name makes the backup step fail. Both calls must then give up
  // before they change the save, because the backup has to exist first.
  mkdir(bak.c_str(), 0700);  // the backup cannot take its name
  write_text(path("pick"), "new");
  EXPECT_FALSE(cvn_clear_battery_save(s.get()));
  EXPECT_EQ(read_text(save), "precious");
  EXPECT_FALSE(cvn_import_battery_save(s.get(), path("pick").c_str()));
  EXPECT_EQ(read_text(save), "precious");
}

namespace {
// The answer that fake_bios_check gives next, with its return value and a call counter. These
// outlive a test case, so each case sets the answer again before use.
CvnBiosInfo g_bios;
int g_bios_result, g_bios_calls;
int fake_bios_check(void *, const char *, const char *, CvnBiosInfo *out) {
  g_bios_calls++;
  *out = g_bios;
  return g_bios_result;
}
}  // namespace

TEST_F(Files, BiosStateMachine) {
  // `result` tells whether the check itself worked, and `found` whether the file is a BIOS. A file
  // is taken if it can be used now or after a possible rebuild; otherwise it is either rejected
  // for good or left pending.
  struct Case {
    const char *name;
    int result, found, needs_build, rebuild_possible;
    const char *message;
    bool taken;  // bios_path becomes the file
    int rejected, pending;
    const char *status;
  } cases[] = {
      {"usable", 1, 1, 0, 0, "SCPH-1001 verified.", true, 0, 0, "SCPH-1001 verified."},
      {"not a BIOS", 1, 0, 0, 0, "", false, 1, 0, "That file is not a usable BIOS."},
      {"retail, no rebuild", 1, 1, 1, 0, "", false, 0, 1,
       "This retail BIOS is not compiled into the current build. Generate & rebuild to add it (or Use OpenBIOS)."},
      {"retail, rebuild", 1, 1, 1, 1, "Retail BIOS.", true, 0, 0, "Retail BIOS."},
      {"check failed", 0, 0, 0, 0, "", false, 0, 1, "BIOS verification failed."},
  };
  write_text(path("bios.bin"), "bios");
  for (const Case &c : cases) {
    auto s = make_state("psx");
    s->bios_used = 1;
    s->paths_notify_only = 1;
    s->bios_check_ex = fake_bios_check;
    s->bios_rebuild_possible = (uint8_t)c.rebuild_possible;
    g_bios = CvnBiosInfo{};
    g_bios.found = c.found;
    g_bios.needs_build = c.needs_build;
    // An empty message makes the model use its own wording, as in the rows whose status differs
    // from the message.
    strcpy(g_bios.message, c.message);
    g_bios_result = c.result;
    cvn_set_bios(s.get(), "bios.bin");
    // The relative name "bios.bin" was passed in, and the setting holds the full path, so it stays
    // valid if the current directory changes.
    EXPECT_EQ(std::string(s->settings.bios_path) == path("bios.bin"), c.taken) << c.name << ": " << s->settings.bios_path;
    EXPECT_EQ(s->bios_rejected, c.rejected) << c.name;
    EXPECT_EQ(s->bios_pending, c.pending) << c.name;
    EXPECT_STREQ(s->bios_status, c.status) << c.name;
  }

  auto s = make_state("psx");
  s->bios_used = 1;
  s->paths_notify_only = 1;
  // No BIOS path is set, which is a valid state of its own: OpenBIOS is used and nothing is
  // missing.
  cvn_refresh_bios(s.get());
  EXPECT_TRUE(s->bios_ok);
  EXPECT_STREQ(s->bios_status, "Using OpenBIOS.");
  cvn_set_bios(s.get(), path("gone.bin").c_str());  // no checker: taken as it is
  EXPECT_FALSE(s->bios_ok);
  EXPECT_STREQ(s->bios_status, "BIOS file not found.");
  EXPECT_TRUE(cvn_bios_missing(s.get()));
  s->bios_check_ex = fake_bios_check;
  g_bios_calls = 0;
  cvn_set_bios(s.get(), path("gone.bin").c_str());
  // The setting already holds this path, so the call returns before the checker is reached, even
  // though one has been installed since.
  EXPECT_EQ(g_bios_calls, 0) << "the same path again does nothing";

  auto none = make_state("snes");
  cvn_refresh_bios(none.get());
  EXPECT_TRUE(none->bios_ok) << "a console without a BIOS";
}

TEST_F(Files, CfgLinesAndDiscText) {
  ASSERT_TRUE(cvn_write_cfg_line(dir_.c_str(), "rom.cfg", "/games/a.sfc"));
  EXPECT_EQ(read_text(path("rom.cfg")), "/games/a.sfc\n");
  // An empty value deletes the cfg file and does not leave an empty one behind. A trailing slash
  // on the folder is accepted as well.
  ASSERT_TRUE(cvn_write_cfg_line((dir_.string() + "/").c_str(), "rom.cfg", ""));
  EXPECT_FALSE(exists(path("rom.cfg")));
  // A null folder means the current directory, which is the test's own folder.
  ASSERT_TRUE(cvn_write_cfg_line(nullptr, "here.cfg", "x"));
  EXPECT_EQ(read_text(path("here.cfg")), "x\n");
  std::string long_dir(1200, 'd');
  EXPECT_FALSE(cvn_write_cfg_line(long_dir.c_str(), "rom.cfg", "x"));

  write_text(path("d1.cue"), "1");
  const std::string d1 = path("d1.cue"), d2 = path("d2.cue");
  const CvnDiscRow one[] = {{1, nullptr, d1.c_str()}};
  // The second disc has no file on disk; the text is built from the table and does not ask whether
  // the files exist.
  const CvnDiscRow two[] = {{1, nullptr, d1.c_str()}, {2, nullptr, d2.c_str()}};
  auto s = make_state("psx");
  cvn_select_media(s.get(), d1.c_str());
  char text[4160];
  s->disc_table = one;
  s->disc_count = 1;
  cvn_disc_cfg_text(s.get(), text, sizeof text);
  EXPECT_EQ(std::string(text), d1) << "one disc: the game path";
  s->disc_table = two;
  s->disc_count = 2;
  cvn_disc_cfg_text(s.get(), text, sizeof text);
  // With several discs each path has its own line, in table order, with a newline between them but
  // none at the end.
  EXPECT_EQ(std::string(text), d1 + "\n" + d2);
}

namespace {
int g_chosen_discs;
std::string g_chosen_game;
void paths_chosen(void *, const char *game, const char *, int discs) {
  g_chosen_game = game;
  g_chosen_discs = discs;
}
}  // namespace

TEST_F(Files, PersistPathsTellsTheRuntime) {
  auto s = make_state("snes");
  s->paths_notify_only = 1;
  s->paths_chosen = paths_chosen;
  write_text(path("a.sfc"), "rom");
  cvn_select_media(s.get(), path("a.sfc").c_str());
  cvn_persist_paths(s.get());
  EXPECT_EQ(g_chosen_game, path("a.sfc"));
  // This state has no disc table, so the callback is told 0 discs.
  EXPECT_EQ(g_chosen_discs, 0);
  EXPECT_FALSE(exists(path("rom.cfg"))) << "notify only: no cfg files";
}

TEST_F(Files, Msu1PatchedNameAndPatch) {
  struct Case {
    const char *rom, *want;
  } cases[] = {
      {"/g/Hollow.sfc", "/g/Hollow.msu1.sfc"},
      {"C:\\g\\Hollow.v1.smc", "C:\\g\\Hollow.v1.msu1.smc"},
      {"/g.d/rom", "/g.d/rom.msu1"},
  };
  // ".msu1" goes in front of the last extension of the file name, so Hollow.v1.smc keeps its
  // ".v1". The dot in the folder "/g.d" is not an extension, and a name without one gets the
  // suffix at its end.
  for (const Case &c : cases) {
    char out[600];
    ASSERT_TRUE(cvn_msu1_patched_name(c.rom, out, sizeof out)) << c.rom;
    EXPECT_STREQ(out, c.want) << c.rom;
  }
  std::string longp(700, 'a');
  char out[600];
  EXPECT_FALSE(cvn_msu1_patched_name(longp.c_str(), out, sizeof out));

  Bytes rom(32768, 0x33);
  write_bytes(path("h.sfc"), rom);
  // An IPS patch with one record: three bytes of offset (2), two of length (1) and the data byte
  // 0x99, between the PATCH and EOF marks. It changes byte 2 of the ROM and nothing else.
  Bytes patch = {'P', 'A', 'T', 'C', 'H', 0, 0, 2, 0, 1, 0x99, 'E', 'O', 'F'};
  write_bytes(path("msu.ips"), patch);
  auto s = make_state("snes");
  s->msu1_supported = 1;
  s->msu1_patch_path = "msu.ips";
  s->has_expected_crc32 = 1;
  // The patch is offered for the ROM with the expected checksum, so it has to be computed from the
  // bytes just written and set before cvn_select_media.
  s->expected_crc32 = cvn_crc32(rom.data(), rom.size());
  cvn_select_media(s.get(), path("h.sfc").c_str());
  ASSERT_TRUE(s->msu1_patch_offer);
  cvn_apply_msu1_patch(s.get());
  Bytes out_rom = read_bytes(path("h.msu1.sfc"));
  ASSERT_EQ(out_rom.size(), rom.size());
  EXPECT_EQ(out_rom[2], 0x99);
  EXPECT_TRUE(s->msu1_patch_handled);
  // The patched copy becomes the selected ROM, and the offer goes away with it, so the patch is
  // not put forward a second time.
  EXPECT_EQ(std::string(s->rom_path), path("h.msu1.sfc"));
  EXPECT_FALSE(s->msu1_patch_offer);

  // A truncated patch writes nothing.
  write_bytes(path("msu.ips"), {'P', 'A', 'T', 'C', 'H', 0, 0, 2, 0, 5, 1});
  // The record promises 5 bytes and the file ends after one. A new state and the new name k.sfc
  // keep the result of the good patch out of the way.
  auto t = make_state("snes");
  t->msu1_supported = 1;
  t->msu1_patch_path = "msu.ips";
  t->has_expected_crc32 = 1;
  t->expected_crc32 = s->expected_crc32;
  write_bytes(path("k.sfc"), rom);
  cvn_select_media(t.get(), path("k.sfc").c_str());
  cvn_apply_msu1_patch(t.get());
  EXPECT_FALSE(exists(path("k.msu1.sfc")));
  EXPECT_FALSE(t->msu1_patch_handled);
}

namespace {
int fake_card_info(const char *, CvnMemcardInfo *out) {
  out->formatted = 1;
  // Marks the first and the last of a card's 15 blocks, so that an error at either end of the bit
  // mask shows.
  out->block_used[0] = out->block_used[14] = 1;
  return 1;
}
}  // namespace

TEST_F(Files, MemoryCardsAndCartridges) {
  auto s = make_state("psx");
  // Without a memcard_info callback a fixed pattern is returned for each slot: 37 has bits 0, 2
  // and 5 set, 9 has bits 0 and 3.
  EXPECT_EQ(cvn_memcard_block_bits(s.get(), 0), 37) << "preview pattern";
  EXPECT_EQ(cvn_memcard_block_bits(s.get(), 1), 9);
  s->memcard_info = fake_card_info;
  cvn_set_memcard_path(s.get(), 0, path("a.mcd").c_str());
  // The file did not exist, so choosing it creates a card of full size.
  EXPECT_EQ(read_bytes(path("a.mcd")).size(), CVN_MEMCARD_SIZE);
  EXPECT_EQ(std::string(s->settings.memcard_path[0]), path("a.mcd"));
  // Block n is bit n, so blocks 0 and 14 give 1 + 16384 = 16385.
  EXPECT_EQ(cvn_memcard_block_bits(s.get(), 0), (1 << 0) | (1 << 14));
  EXPECT_TRUE(s->memcard_formatted[0]);
  write_text(path("b.mcd"), "x");
  cvn_set_memcard_path(s.get(), 1, path("b.mcd").c_str());
  EXPECT_STREQ(s->settings.memcard_path[1], "") << "an existing file is not a new card";
  EXPECT_EQ(read_text(path("b.mcd")), "x");

  auto n = make_state("n64");
  n->max_players = 4;
  cvn_set_cart_path(n.get(), 3, "/carts/pokemon.gb");
  // The state is 1 while the cartridge is in use and -1 when it is switched off. Switching off
  // keeps the choice, so a second toggle brings it back; cvn_clear_cart empties the slot.
  EXPECT_EQ(n->settings.cart_state[3], 1);
  EXPECT_TRUE(cvn_pak_slot_state(n.get(), 3));
  cvn_toggle_cart(n.get(), 3);
  EXPECT_EQ(n->settings.cart_state[3], -1);
  cvn_toggle_cart(n.get(), 3);
  EXPECT_EQ(n->settings.cart_state[3], 1);
  cvn_clear_cart(n.get(), 3);
  EXPECT_FALSE(cvn_pak_slot_state(n.get(), 3));
  // With four players the ports are 0 to 3, so index 4 is the first that must be ignored.
  cvn_set_cart_path(n.get(), 4, "/x");  // past the ports: ignored
  EXPECT_FALSE(cvn_pak_slot_state(n.get(), 4));
}
