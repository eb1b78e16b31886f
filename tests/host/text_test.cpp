// Text and INI helpers.
#include "host/platform/text.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host_test_util.h"

namespace {

TEST(TextLine, TrimsBlanksCommentAndCarriageReturn) {
  struct Case {
    const char *name, *text, *key, *value;  // value null: no "=" in the line
  } cases[] = {
      {"spaced pair with comment and CR", "  Key = Value #  comment  \r", "Key", "Value"},
      {"comment only", "# only a comment", "", nullptr},
      {"value keeps inner blanks", "a=\tb c ", "a", "b c"},
      {"hash inside quotes still cuts", "k = \"x#y\"", "k", "\"x"},
  };
  for (const Case &c : cases) {
    std::string buf = c.text;
    // The helpers cut the text in place, so each case works on its own copy and not on the
    // literal.
    char *cursor = buf.data();
    char *line = text_next_line(&cursor);
    // A null cursor marks the last line as taken, even when the text ends without a line feed.
    EXPECT_EQ(cursor, nullptr) << c.name;
    char *value = text_split_key_value(line);
    // After the split, line holds only the trimmed key, or the whole line when there was no "=".
    EXPECT_STREQ(line, c.key) << c.name;
    if (c.value)
      EXPECT_STREQ(value, c.value) << c.name;
    else
      EXPECT_EQ(value, nullptr) << c.name;
  }
}

TEST(TextLine, WalksLinesAndEndsWithNullCursor) {
  char buf[] = "one\n\n two \r\nthree";
  char *cursor = buf;
  std::vector<std::string> got;
  while (cursor) got.push_back(text_next_line(&cursor));
  // An empty line is returned as "" and not skipped.
  EXPECT_EQ(got, (std::vector<std::string>{"one", "", "two", "three"}));
}

TEST(TextBool, AcceptsTheEightWordsInAnyCase) {
  struct Case {
    const char *text;
    int ok;
    bool value;
  } cases[] = {{"0", 1, false},   {"1", 1, true},    {"on", 1, true},   {"OFF", 1, false},
               {"YES", 1, true},  {"No", 1, false},  {"True", 1, true}, {"false", 1, false},
               {"2", 0, false},   {"y", 0, false},   {"yes ", 0, false}, {"", 0, false}};
  for (const Case &c : cases) {
    // Starts as the opposite of the expected value, so a parser that reports success without
    // storing anything is caught. A refused word must leave it as it was.
    bool out = !c.value;
    bool before = out;
    EXPECT_EQ(text_parse_bool(c.text, &out), c.ok) << "'" << c.text << "'";
    EXPECT_EQ(out, c.ok ? c.value : before) << "'" << c.text << "'";
  }
  // With no place to store the value, the result is the value itself: "off" gives 0 here but 1 in
  // the table above, where 1 means that the word was understood.
  EXPECT_EQ(text_parse_bool("on", nullptr), 1);
  EXPECT_EQ(text_parse_bool("off", nullptr), 0);
}

TEST(TextTokens, QuotedAndSeparated) {
  char q[] = "  \"two words\" third";
  char *cur = q;
  EXPECT_STREQ(text_next_quoted(&cur), "two words");
  EXPECT_STREQ(text_next_quoted(&cur), "third");
  // Used-up text gives "" here, while text_next_token returns null once its cursor is null.
  EXPECT_STREQ(text_next_quoted(&cur), "");

  char open[] = "\"no closing quote here";
  cur = open;
  EXPECT_STREQ(text_next_quoted(&cur), "no closing quote here");

  char list[] = "a, b";
  cur = list;
  EXPECT_STREQ(text_next_token(&cur, ','), "a");
  EXPECT_STREQ(text_next_token(&cur, ','), "b");
  EXPECT_EQ(cur, nullptr);
  EXPECT_EQ(text_next_token(&cur, ','), nullptr);
}

TEST(TextPaths, JoinAndPrefixes) {
  struct Case {
    const char *path, *name, *want;
  } cases[] = {{"C:\\x\\config.ini", "y.ini", "C:\\x\\y.ini"},
               {"config.ini", "y.ini", "y.ini"},
               {"/etc/a/b.ini", "c.ini", "/etc/a/c.ini"},
               {nullptr, "c.ini", "c.ini"}};
  for (const Case &c : cases) {
    // The name replaces what follows the last slash or backslash; with no separator or a null path
    // it stands alone. The caller owns the result and frees it.
    char *j = text_path_join(c.path, c.name);
    EXPECT_STREQ(j, c.want) << (c.path ? c.path : "(null)");
    free(j);
  }
  EXPECT_STREQ(text_iprefix("EnableGamepad3", "enablegamepad"), "3");
  EXPECT_EQ(text_iprefix("Enable", "enablegamepad"), nullptr);
  // Both prefix helpers return the rest of the text or null, but only text_iprefix ignores case.
  EXPECT_STREQ(text_has_prefix("--rom=x", "--rom="), "x");
  EXPECT_EQ(text_has_prefix("--ROM=x", "--rom="), nullptr);
  EXPECT_EQ(text_iequal("KeyMap", "keymap"), 1);
  EXPECT_EQ(text_iequal("KeyMap", "keymaps"), 0);
}

TEST(TextAppendf, CutsToFitAndLeavesAFullBufferAlone) {
  char buf[8] = "abc";
  // Eight bytes hold seven characters and the terminator, so "abc" leaves room for four of the
  // seven. The result is the length now in the buffer, not the 10 it would have needed.
  EXPECT_EQ(text_appendf(buf, sizeof buf, "%s", "defghij"), 7);
  EXPECT_STREQ(buf, "abcdefg");
  EXPECT_EQ(text_appendf(buf, sizeof buf, "%s", "z"), 7);
  EXPECT_STREQ(buf, "abcdefg");
}

TEST(TextBuffer, GrowsAndFrees) {
  // A zeroed buffer is a valid empty one.
  TextBuffer b = {};
  for (int i = 0; i < 100; i++) text_buffer_append(&b, "0123456789", 10);
  EXPECT_EQ(b.length, 1000u);
  EXPECT_GE(b.capacity, 1000u);
  EXPECT_EQ(memcmp(b.data + 990, "0123456789", 10), 0);
  text_buffer_free(&b.data);
  EXPECT_EQ(b.data, nullptr);
  char *slot = nullptr;
  // Works from a null slot as well as from a filled one; the last copy still has to be freed.
  text_replace_dup(&slot, "one");
  text_replace_dup(&slot, "two");
  EXPECT_STREQ(slot, "two");
  text_buffer_free(&slot);
}

TEST(TextReadFile, ReadsWholeFilesAndRefusesOthers) {
  TempDir dir;
  std::string file = dir.path + "/f.bin";
  // The length is given because the literal would otherwise end at its zero byte.
  write_file(file, std::string("a\0b", 3));
  uint64_t len = 0;
  char *data = text_read_file(file.c_str(), &len);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(len, 3u);
  // A zero follows the data and is not counted in the length.
  EXPECT_EQ(data[3], 0);
  free(data);

  TextReadStatus st;
  // The limit of 2 is one byte less than the file holds.
  EXPECT_EQ(text_read_file_limited(file.c_str(), &len, 2, &st), nullptr);
  EXPECT_EQ(st, TEXT_READ_TOO_LARGE);
  EXPECT_EQ(text_read_file_limited(dir.path.c_str(), &len, 100, &st), nullptr);
  EXPECT_EQ(st, TEXT_READ_NOT_FILE);
  EXPECT_EQ(text_read_file_limited((dir.path + "/missing").c_str(), &len, 100, &st), nullptr);
  EXPECT_EQ(st, TEXT_READ_CANNOT_OPEN);
  EXPECT_EQ(text_read_file(dir.path.c_str(), &len), nullptr);
}

}  // namespace
