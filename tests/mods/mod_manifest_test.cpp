/*
 * Checks the manifest parser and its helpers for TOML values, ids, comments and printable text.
 * Most cases append a few lines to one valid manifest, write the result to a scratch file and
 * compare the parser's verdict and exact message, so wording and line numbers are part of what is
 * tested. Accepted manifests are then checked field by field for converted values and defaults.
 * The remaining tests cover files that can't be read, the size limit, the notice for patches, and
 * the helpers called directly.
 */
#include "mods/mod_manifest.h"

#include "mod_test_util.h"

#include <gtest/gtest.h>

namespace {

// 64 lower-case hex digits, the form a SHA-256 must have. Cases cut it to 63 digits, or to 39 for
// a SHA-1, to miss the required length by one.
const std::string kSha = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// Twelve lines; whatever a case appends starts on line 13.
const std::string kBase =
    "format_version = 1\n"
    "id = \"demo.pkg\"\n"
    "version = \"1.0.0\"\n"
    "name = \"Demo\"\n"
    "\n"
    "[[target]]\n"
    "game_id = \"hollowmere\"\n"
    "rom_sha256 = \"" + kSha + "\"\n"
    "\n"
    "[[feature]]\n"
    "id = \"main\"\n"
    "name = \"Main\"\n";

struct Parsed {
  bool ok;
  std::string error;
  ModPackage pkg;
};

// The parser takes a path, not text, so each snippet goes through a real file. The result is
// returned by value and doesn't depend on the scratch directory afterwards.
Parsed parse(const std::string &text) {
  ScratchDir dir;
  write_file(dir.path / "manifest.toml", text);
  Parsed p;
  p.ok = mod_parse_manifest(dir.path / "manifest.toml", p.pkg, &p.error);
  return p;
}

// Builds the message for a key or value refused at a given line. Lines count from 1, and the key
// must be given in its printable form: a NUL inside it is written as \x00.
std::string field(const char *key, int line) {
  return std::string("invalid or unsupported manifest field '") + key + "' on line " + std::to_string(line);
}

// Puts a carriage return before each newline, so the same manifest can be parsed with Windows line
// ends.
std::string crlf(const std::string &s) {
  std::string out;
  for (char c : s) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

const std::string kVariant = "[[variant]]\nfeature = \"main\"\nid = \"v\"\nmodule = \"m\"\n";  // lines 13-16
const std::string kOption = "[[option]]\nfeature = \"main\"\nid = \"o\"\nlabel = \"Speed\"\n";  // lines 13-16
const std::string kResource = "[[resource]]\nfeature = \"main\"\nid = \"r\"\nlabel = \"Res\"\n";   // lines 13-16

}  // namespace

TEST(ModManifest, SnippetsGiveTheirMessages) {
  std::string replaced_format = kBase;
  // "format_version = 1" is exactly 18 characters. The newline after it stays, so the later lines
  // keep their numbers.
  replaced_format.replace(0, 18, "format_version = \"1\"");
  std::string format2 = kBase;
  format2.replace(0, 18, "format_version = 2");
  std::string upper_sha = kBase;
  // Replaces the first digit, 0, with a capital A: the hash is still 64 valid hex digits, and only
  // the case is wrong.
  upper_sha.replace(upper_sha.find(kSha), 1, "A");

  // Integer defaults must lie a whole number of steps above min: with min -5 and step 5, 0 is one
  // step up, but 1 is 6 above min and refused. Over the full 64-bit range the distance from min to
  // max is 2^64 - 1, which 3 divides and 2 does not, so step 3 passes and step 2 fails. That
  // distance doesn't fit a signed 64-bit integer, so the check can't use plain signed subtraction.
  struct Case {
    // Order matters for some references. A plugin must come after its feature and a choice after
    // an option, while a variant may name a source_rom declared further down. A plain [[resource]]
    // satisfies source_rom too, although the message speaks of an external_rom. Option ids need to
    // be unique only within their feature, but variant ids must be unique across the package.
    const char *name;
    // Two literals need care. The key with a NUL is built with its length, 12, because
    // construction from the bare literal would stop after "na". The byte-order mark is a separate
    // literal because the f of "format_version" would otherwise be read as another digit of the
    // \xBF escape.
    std::string text;
    // Numeric limits are tested on both sides. Bus addresses end at 0xFFFFFF, and poke and
    // selector values at 255. A selector is an offset into the 128 KiB of work RAM, so 0x1FFFF is
    // the last one, and the bus address 0x7E0010 is refused as too large. Eight pokes fit, even
    // with a trailing comma; a ninth is refused.
    std::string message;  // "" = accepted
  } cases[] = {
      {"valid", kBase, ""},
      {"CRLF line ends", crlf(kBase), ""},
      {"empty file", "", "manifest is missing required package fields"},
      {"only comments", "# one\n   # two\n", "manifest is missing required package fields"},
      {"byte-order mark", "\xEF\xBB\xBF" + kBase, field("\xEF\xBB\xBF" "format_version", 1)},
      {"single-bracket header", kBase + "[feature]\n", "invalid manifest line 13"},
      {"line without =", kBase + "# comment\nname\n", "invalid manifest line 14"},
      {"blank-padded header", kBase + "[[ feature ]]\nid = \"second\"\nname = \"S\"\n", ""},
      {"unknown section", kBase + "[[Feature]]\n", "unsupported manifest section [[Feature]]"},
      {"escape code in a section name", kBase + "[[\x1b]0;owned\x07]]\n",
       "unsupported manifest section [[\\x1b]0;owned\\x07]]"},
      {"NUL in a key", kBase + std::string("na\0me = \"x\"\n", 12), field("na\\x00me", 13)},
      {"format_version quoted", replaced_format, field("format_version", 1)},
      {"format_version 2", format2, field("format_version", 1)},
      {"single-quoted string", kBase + "description = 'x'\n", field("description", 13)},
      {"quoted boolean", kBase + "default_enabled = \"true\"\n", field("default_enabled", 13)},
      {"bad escape", kBase + "description = \"a\\qb\"\n", field("description", 13)},
      {"lone trailing backslash", kBase + "description = \"abc\\\"\n", field("description", 13)},
      {"nothing after =", kBase + "description =\n", field("description", 13)},
      {"key in capitals", kBase + "Name = \"x\"\n", field("Name", 13)},
      {"top-level key after a header", kBase + "author = \"me\"\n", field("author", 13)},
      {"empty required name", kBase + "name = \"\"\n", "manifest has an invalid or duplicate feature"},
      {"upper-case target hash", upper_sha, "manifest has an invalid target"},
      {"duplicate feature", kBase + "[[feature]]\nid = \"main\"\nname = \"Again\"\n",
       "manifest has an invalid or duplicate feature"},
      {"resolver", "resolver = \"scripted\"\n" + kBase, field("resolver", 1)},
      {"integer option without default", kBase + kOption + "type = \"integer\"\n", "Speed is outside its allowed range"},
      {"integer option in range", kBase + kOption + "type = \"integer\"\nmin = -5\nmax = 5\nstep = 5\ndefault = 0\n",
       ""},
      {"integer option off step", kBase + kOption + "type = \"integer\"\nmin = -5\nmax = 5\nstep = 5\ndefault = 1\n",
       "Speed is outside its allowed range"},
      {"integer option step 0", kBase + kOption + "type = \"integer\"\nstep = 0\ndefault = 0\n",
       "Speed is outside its allowed range"},
      {"integer option full range",
       kBase + kOption +
           "type = \"integer\"\nmin = -9223372036854775808\nmax = 9223372036854775807\nstep = 3\n"
           "default = 9223372036854775807\n",
       ""},
      {"integer option full range off step",
       kBase + kOption +
           "type = \"integer\"\nmin = -9223372036854775808\nmax = 9223372036854775807\nstep = 2\n"
           "default = 9223372036854775807\n",
       "Speed is outside its allowed range"},
      {"integer beyond 64 bits", kBase + kOption + "min = -9223372036854775809\n", field("min", 17)},
      {"quoted min", kBase + kOption + "min = \"1\"\n", field("min", 17)},
      {"unknown option type", kBase + kOption + "type = \"float\"\n", field("type", 17)},
      {"boolean default not boolean", kBase + kOption + "default = \"yes\"\n", "Speed must be true or false"},
      {"choice default unknown",
       kBase + kOption + "type = \"choice\"\ndefault = \"b\"\n[[option.choice]]\nvalue = \"a\"\nlabel = \"A\"\n",
       "Speed has an unknown choice"},
      {"choice with empty label",
       kBase + kOption +
           "type = \"choice\"\ndefault = \"a\"\n[[option.choice]]\nvalue = \"a\"\nlabel = \"A\"\n"
           "[[option.choice]]\nvalue = \"b\"\n",
       "choice option has no valid choices"},
      {"choice before option", kBase + "[[option.choice]]\n", "option.choice appears before option"},
      {"option with invalid id", kBase + "[[option]]\nfeature = \"main\"\nid = \"Bad\"\nlabel = \"L\"\n",
       "manifest has an invalid option"},
      {"option of undeclared feature", kBase + "[[option]]\nfeature = \"nope\"\nid = \"o\"\nlabel = \"L\"\n",
       "manifest has an invalid option"},
      {"same option id under two features",
       kBase + kOption + "[[feature]]\nid = \"other\"\nname = \"O\"\n" +
           "[[option]]\nfeature = \"other\"\nid = \"o\"\nlabel = \"L\"\n",
       ""},
      {"plugin before its feature",
       kBase.substr(0, kBase.find("[[feature]]")) + "[[plugin]]\nfeature = \"main\"\nid = \"p\"\n" +
           kBase.substr(kBase.find("[[feature]]")),
       "plugin has an invalid feature or id"},
      {"plugin with neither key", kBase + "[[plugin]]\n", ""},
      {"plugin with invalid id", kBase + "[[plugin]]\nfeature = \"main\"\nid = \"Bad\"\n",
       "plugin has an invalid feature or id"},
      {"resource size 0", kBase + kResource + "size = 0\n", field("size", 17)},
      {"resource bad shared key", kBase + kResource + "shared_key = \"Bad Key\"\n",
       "manifest has an invalid shared resource key or sha256"},
      {"resource bad normalized hash", kBase + kResource + "normalized_sha256 = \"abc\"\n",
       "manifest has an invalid shared resource key or sha256"},
      {"resource without label", kBase + "[[resource]]\nfeature = \"main\"\nid = \"r\"\n",
       "manifest has an invalid resource"},
      {"resource bad sha1", kBase + kResource + "normalized_sha1 = \"" + kSha.substr(0, 39) + "\"\n",
       "manifest has an invalid resource sha1"},
      {"resource bad sha256", kBase + kResource + "sha256 = \"" + kSha.substr(1) + "\"\n",
       "manifest has an invalid resource sha256"},
      {"boot_entry 0x1000000", kBase + kVariant + "boot_entry = 0x1000000\n", field("boot_entry", 17)},
      {"boot_entry 0xFFFFFF", kBase + kVariant + "boot_entry = 0xFFFFFF\n", ""},
      {"boot_entry quoted", kBase + kVariant + "boot_entry = \"0xFFFFFF\"\n", ""},
      {"boot_entry single-quoted", kBase + kVariant + "boot_entry = '1'\n", field("boot_entry", 17)},
      {"boot_entry negative", kBase + kVariant + "boot_entry = -1\n", field("boot_entry", 17)},
      {"eight pokes", kBase + kVariant + "boot_pokes = \"1=1,2=2,3=3,4=4,5=5,6=6,7=7,0xFFFFFF=255,\"\n", ""},
      {"nine pokes", kBase + kVariant + "boot_pokes = \"1=1,2=2,3=3,4=4,5=5,6=6,7=7,8=8,9=9\"\n",
       field("boot_pokes", 17)},
      {"poke value 256", kBase + kVariant + "boot_pokes = \"1=256\"\n", field("boot_pokes", 17)},
      {"poke at 0x1000000", kBase + kVariant + "boot_pokes = \"0x1000000=1\"\n", field("boot_pokes", 17)},
      {"poke without =", kBase + kVariant + "boot_pokes = \"1\"\n", field("boot_pokes", 17)},
      {"selector as bus address", kBase + kVariant + "selector_wram = \"0x7E0010=1\"\n", field("selector_wram", 17)},
      {"selector offset", kBase + kVariant + "selector_wram = \"0x1FFFF=255\"\n", ""},
      {"selector one past work RAM", kBase + kVariant + "selector_wram = \"0x20000=1\"\n", field("selector_wram", 17)},
      {"selector value 256", kBase + kVariant + "selector_wram = \"0x10=256\"\n", field("selector_wram", 17)},
      {"variant without module", kBase + "[[variant]]\nfeature = \"main\"\nid = \"v\"\n",
       "manifest has an invalid or duplicate variant"},
      {"variant id twice across features",
       kBase + kVariant + "[[feature]]\nid = \"other\"\nname = \"O\"\n" +
           "[[variant]]\nfeature = \"other\"\nid = \"v\"\nmodule = \"m\"\n",
       "manifest has an invalid or duplicate variant"},
      {"variant source_rom unknown", kBase + kVariant + "source_rom = \"rom\"\n",
       "variant 'v' names a source_rom that is not an external_rom of its feature"},
      {"variant source_rom is a resource",
       kBase + kVariant + "source_rom = \"rom\"\n[[resource]]\nfeature = \"main\"\nid = \"rom\"\nlabel = \"R\"\n", ""},
      {"variant patch unknown", kBase + kVariant + "patch = \"p\"\n",
       "variant 'v' names a patch that is not declared by its feature"},
      {"patch with ..", kBase + "[[patch]]\nfeature = \"main\"\nid = \"p\"\nfile = \"a/../b.ips\"\n",
       "manifest has an invalid patch"},
      {"patch absolute", kBase + "[[patch]]\nfeature = \"main\"\nid = \"p\"\nfile = \"/b.ips\"\n",
       "manifest has an invalid patch"},
      {"patch backslash root", kBase + "[[patch]]\nfeature = \"main\"\nid = \"p\"\nfile = \"\\\\b.ips\"\n",
       "manifest has an invalid patch"},
      {"patch drive", kBase + "[[patch]]\nfeature = \"main\"\nid = \"p\"\nfile = \"c:b.ips\"\n",
       "manifest has an invalid patch"},
      {"patch bad target", kBase + "[[patch]]\nfeature = \"main\"\nid = \"p\"\nfile = \"b.ips\"\ntarget_sha256 = \"x\"\n",
       "manifest has an invalid patch target_sha256"},
  };
  for (const Case &c : cases) {
    Parsed p = parse(c.text);
    // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the name tells
    // which row failed.
    EXPECT_EQ(p.ok, c.message.empty()) << c.name << ": " << p.error;
    if (!c.message.empty()) {
      EXPECT_EQ(p.error, c.message) << c.name;
    }
  }
}

// One manifest packs in the forms that are easy to break: a # inside a string, repeated keys,
// signs and leading zeros, unescaped inner quotes, and blocks that belong to an earlier one. Each
// value is chosen so that a wrong reading gives a different result.
TEST(ModManifest, ValuesAndDefaults) {
  Parsed p = parse(kBase +
                   "description = \"a # b \\\"q\\\" \\\\ \\t\" # trailing comment\n"
                   "default_enabled = true\n"
                   "group = \"First\"\ngroup = \"Last\"\n"
                   "[[option]]\nfeature = \"main\"\nid = \"mode\"\nlabel = \"Mode\"\ntype = \"choice\"\n"
                   "default = \"b\"\n"
                   "[[option.choice]]\nvalue = \"a\"\nlabel = \"A\"\n"
                   "[[feature]]\nid = \"later\"\nname = \"say \"hi\"\"\n"
                   "[[option.choice]]\nvalue = \"b\"\nlabel = \"B\"\n"
                   "[[option]]\nfeature = \"main\"\nid = \"count\"\nlabel = \"Count\"\ntype = \"integer\"\n"
                   "min = -3\nmax = +9\ndefault = +006\n"
                   "[[plugin]]\nfeature = \"main\"\nid = \"p.one\"\n"
                   "[[plugin]]\nfeature = \"main\"\nid = \"p.one\"\n"
                   "[[resource]]\nfeature = \"main\"\nid = \"n64\"\nlabel = \"N\"\nformat = \"n64\"\n"
                   "[[external_rom]]\nfeature = \"main\"\nid = \"dir\"\nlabel = \"D\"\nformat = \"folder\"\n"
                   "required = false\nsize = 12\n"
                   "[[resource]]\nfeature = \"later\"\nid = \"any\"\nlabel = \"A\"\n"
                   "[[variant]]\nfeature = \"main\"\nid = \"v\"\nmodule = \"m\"\nboot_entry = 010\n"
                   "boot_pokes = \"1=1,2=2\"\nboot_pokes = \" \\\"0x10\\\" = 0x20 \"\n"
                   "selector_wram = \"0x100=7\"\nselector_order = -4\n");
  // The checks below index into the lists, so a refused manifest has to end the test here.
  ASSERT_TRUE(p.ok) << p.error;
  const ModPackage &k = p.pkg;
  // The # between the quotes is kept and only the one after the closing quote starts a comment;
  // the escapes for quote, backslash and tab are decoded.
  EXPECT_EQ(k.features[0].description, "a # b \"q\" \\ \t");
  ASSERT_EQ(k.features.size(), 2u);
  EXPECT_TRUE(k.features[0].default_enabled);
  // A repeated key is not an error: the last value wins.
  EXPECT_EQ(k.features[0].group, "Last");
  // Plugin ids are not made unique; a plugin declared twice is listed twice.
  EXPECT_EQ(k.features[0].plugins, (std::vector<std::string>{"p.one", "p.one"}));
  // The string runs to the last quote on the line, so unescaped quotes inside it are kept as text.
  EXPECT_EQ(k.features[1].name, "say \"hi\"");
  EXPECT_EQ(k.features[1].group, "General");
  ASSERT_EQ(k.options.size(), 2u);
  // default = "b" is written before either choice exists, so it has to be checked against the
  // finished list, not when the key is read.
  EXPECT_EQ(k.options[0].choices.size(), 2u);  // the choice after a later feature still attaches
  // The default is kept as text but normalised through a number, so +006 becomes "6". It passes
  // the range check because 6 lies between -3 and 9 and the step defaults to 1.
  EXPECT_EQ(k.options[1].default_value, "6");
  EXPECT_EQ(k.options[1].max, 9);
  EXPECT_EQ(k.options[1].step, 1);
  EXPECT_EQ(k.options[1].group, "");
  ASSERT_EQ(k.resources.size(), 3u);
  // File patterns and description follow from the format: "n64" has its own, "folder" has none,
  // and a resource without a format accepts any file.
  EXPECT_EQ(k.resources[0].file_patterns, "*.z64,*.v64,*.n64");
  EXPECT_EQ(k.resources[0].file_description, "Nintendo 64 ROM");
  EXPECT_TRUE(k.resources[0].required);
  EXPECT_EQ(k.resources[1].file_patterns, "");
  EXPECT_EQ(k.resources[1].file_description, "");
  EXPECT_FALSE(k.resources[1].required);
  EXPECT_EQ(k.resources[1].size, 12);
  EXPECT_EQ(k.resources[2].file_patterns, "*");
  EXPECT_EQ(k.resources[2].file_description, "Owner resource");
  ASSERT_EQ(k.variants.size(), 1u);
  const ModVariant &v = k.variants[0];
  EXPECT_EQ(v.boot_entry, 8u);  // a leading zero reads as octal
  // The second boot_pokes line replaces the first instead of adding to it, which leaves one poke,
  // not three. Blanks and inner quotes around the address are dropped.
  ASSERT_EQ(v.boot_pokes.size(), 1u);
  EXPECT_EQ(v.boot_pokes[0].address, 0x10u);
  EXPECT_EQ(v.boot_pokes[0].value, 0x20u);
  EXPECT_TRUE(v.selector_wram_set);
  EXPECT_EQ(v.selector_wram_address, 0x100u);
  EXPECT_EQ(v.selector_wram_value, 7u);
  EXPECT_EQ(v.selector_order, -4);
  // Without keys of their own, the display name and the save namespace both fall back to the
  // variant's id.
  EXPECT_EQ(v.display_name, "v");
  EXPECT_EQ(v.save_namespace, "v");
  EXPECT_FALSE(k.engine_owned);
  EXPECT_EQ(k.format_version, 1);
}

// Well-formed UTF-8 passes unchanged, while control characters and bytes that don't form a valid
// sequence come out one by one as \x and two lower-case hex digits. Overlong forms count as
// malformed: C0 AF would decode to 0x2F, a plain slash that fits in one byte. A backslash is not
// escaped, so the result is for display and can't be turned back into the original bytes.
TEST(ModManifest, PrintableTextEscapesWhatATerminalWouldActOn) {
  struct Case {
    // Some inputs are split into two literals because a hex escape takes every hex digit that
    // follows: "\x9B" joined to "c1" would be read as one oversized escape.
    std::string in, out;
  } cases[] = {
      {"plain/name-1.0_x.txt", "plain/name-1.0_x.txt"},
      {std::string("a\0b", 3), "a\\x00b"},
      {"\x1b[31mred\t\n\r\x7f", "\\x1b[31mred\\x09\\x0a\\x0d\\x7f"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xAE", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xAE"},  // UTF-8 kept
      {"\xC2\x9B" "c1", "\\xc2\\x9bc1"},                                 // C1 control coded as UTF-8
      {"\x9b" "raw", "\\x9braw"},                                          // lone continuation byte
      {"\xC3", "\\xc3"},                                                   // cut sequence
      {"\xC0\xAF", "\\xc0\\xaf"},                                         // overlong "/"
      {"\xE0\x82\xA0", "\\xe0\\x82\\xa0"},                                // overlong U+00A0 in 3 bytes
      {"\xE0\x9F\xBF", "\\xe0\\x9f\\xbf"},                                // overlong U+07FF in 3 bytes
      {"\xE0\xA0\x80", "\xE0\xA0\x80"},                                   // U+0800, the least 3-byte one
      {"\xF0\x8F\xBF\xBF", "\\xf0\\x8f\\xbf\\xbf"},                       // overlong U+FFFF in 4 bytes
      {"\xF0\x90\x80\x80", "\xF0\x90\x80\x80"},                           // U+10000, the least 4-byte one
      {"\xED\xA0\x80", "\\xed\\xa0\\x80"},                               // surrogate
      {"\xF4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},                     // beyond U+10FFFF
      {"back\\slash", "back\\slash"},
  };
  // Failures are labelled with the expected text, since the input may hold raw control bytes.
  for (const Case &c : cases) EXPECT_EQ(mod_printable_text(c.in), c.out) << c.out;
}

TEST(ModManifest, FileFaultsAndPatchNote) {
  ScratchDir dir;
  ModPackage pkg;
  std::string error;
  EXPECT_FALSE(mod_parse_manifest(dir.path / "manifest.toml", pkg, &error));
  EXPECT_EQ(error, "cannot open manifest: " + (dir.path / "manifest.toml").string());
  // On some systems a directory can be opened like a file and only fails on reading, so it needs
  // its own check. It must give the same message as a missing file.
  fs::create_directory(dir.path / "manifest.toml");
  EXPECT_FALSE(mod_parse_manifest(dir.path / "manifest.toml", pkg, &error));
  EXPECT_EQ(error, "cannot open manifest: " + (dir.path / "manifest.toml").string());

  // The file is over the limit by the length of kBase. The padding is one long comment, so the
  // manifest would be valid and only its size can cause the refusal.
  write_file(dir.path / "big.toml", kBase + std::string(MOD_TEXT_FILE_MAX_BYTES, '#'));
  EXPECT_FALSE(mod_parse_manifest(dir.path / "big.toml", pkg, &error));
  EXPECT_EQ(error, "manifest is too large: " + (dir.path / "big.toml").string());

  write_file(dir.path / "patch.toml", kBase + "[[patch]]\nfeature = \"main\"\nid = \"p\"\nfile = \"b.ips\"\n");
  // The notice goes to stderr and not into error, because the manifest is still accepted.
  testing::internal::CaptureStderr();
  // A fresh package, so nothing from the failed parses above can show up in the result.
  ModPackage patched;
  EXPECT_TRUE(mod_parse_manifest(dir.path / "patch.toml", patched, &error)) << error;
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "tolvane: package 'demo.pkg': [[patch]] patched-ROM recompilation is deprecated; reimplement ROM-hack "
            "behavior as stock-ROM mods. Legacy manifest accepted for compatibility.\n");
}

// Numbers follow the C prefixes: 0x is hex and a leading 0 is octal, so 017 gives 15 and 08 is
// refused because 8 is no octal digit. Values that don't fit are refused, not wrapped: neither
// 4294967296 nor -1 is accepted. Double quotes with blanks inside are allowed, single quotes are
// not.
TEST(ModManifest, ValueForms) {
  struct U32Case {
    const char *text;
    bool ok;
    uint32_t value;
  } u32_cases[] = {
      {"0", true, 0},          {"4294967295", true, 0xFFFFFFFF}, {"4294967296", false, 0}, {"0x1F", true, 0x1F},
      {"0X1f", true, 0x1F},    {"017", true, 15},                {"\" 12 \"", true, 12},   {"\"\"", false, 0},
      {"-1", false, 0},        {"1x", false, 0},                 {"0x", false, 0},         {"", false, 0},
      {"'1'", false, 0},       {"08", false, 0},
  };
  for (const U32Case &c : u32_cases) {
    uint32_t v = 0;
    EXPECT_EQ(mod_toml_parse_u32(c.text, v), c.ok) << c.text;
    // After a failure the value is left unchecked, so callers should go by the result alone.
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
  // An id is made of lower-case letters, digits, dots, dashes and underscores, and can't begin or
  // end with a dot.
  struct IdCase {
    const char *text;
    bool ok;
  } id_cases[] = {{"a", true},  {"a.b-c_9", true}, {".a", false}, {"a.", false},
                  {"A", false}, {"a b", false},    {"", false}};
  for (const IdCase &c : id_cases) EXPECT_EQ(mod_valid_id(c.text), c.ok) << c.text;
  // 96 characters is the longest id allowed; the next line goes one past it.
  EXPECT_TRUE(mod_valid_id(std::string(96, 'a')));
  EXPECT_FALSE(mod_valid_id(std::string(97, 'a')));
  // The escaped quote doesn't close the string, so the first # still lies inside it and only the
  // second starts a comment. The blank before that comment stays, so trimming is left to the
  // caller.
  EXPECT_EQ(mod_toml_strip_comment("a = \"x\\\"#y\" # z"), "a = \"x\\\"#y\" ");
  // A failed parse empties the output, so a caller can't go on with the old text or expect it to
  // survive as a default.
  std::string s = "stale";
  EXPECT_FALSE(mod_toml_parse_string("x", s));
  EXPECT_EQ(s, "");
}
