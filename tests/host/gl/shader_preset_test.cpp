// Shader preset text: the preset grammar, pass sources with includes and
// parameter pragmas, and pass sizes. No GL context is needed.
#include "host/program/gl/shader_preset.h"

#include <gtest/gtest.h>
#include <stb_image_write.h>

#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "host/program/gl/shader_lut.h"
#include "tests/host/host_test_util.h"

namespace {

// Lets unique_ptr release a preset from shader_preset_alloc with free, so a test that leaves early
// through an ASSERT still gives the memory back.
struct PresetFree {
  void operator()(ShaderPreset *p) const { free(p); }
};
using PresetPtr = std::unique_ptr<ShaderPreset, PresetFree>;

// Parses the text into a fresh preset under a fixed path, which is why the expected messages begin
// with dir/test.glslp and a line number. The preset comes back even when the parse fails, so a
// caller has to look at ok before it trusts the fields. A caller must not hold a stderr capture of
// its own, since gtest allows one at a time.
PresetPtr parse(const std::string &text, bool *ok, std::string *err) {
  PresetPtr p(shader_preset_alloc());
  testing::internal::CaptureStderr();
  *ok = shader_preset_parse_text(p.get(), "dir/test.glslp", text.data(), text.size());
  *err = testing::internal::GetCapturedStderr();
  return p;
}

// Each row is a whole preset. Refused rows have ok false; rows with ok true and a message are
// warnings, after which the preset is still usable, as with an unknown key or a line without an
// equals sign.
TEST(ShaderPreset, GrammarTable) {
  struct Case {
    const char *name, *text;
    bool ok;
    int passes;
    // Matched as a substring, so a row can pin the file and line or just the part of the message
    // it cares about.
    const char *says;  // on stderr, or "" for nothing
  } cases[] = {
      {"one pass", "shaders = 1\nshader0 = a.glsl\n", true, 1, ""},
      {"twenty passes", "shaders = 20\n", true, 20, ""},
      {"zero passes", "shaders = 0\n", false, 0, "dir/test.glslp:1: 'shaders' must be 1 to 20, not '0'"},
      {"twenty-one passes", "shaders = 21\n", false, 0, "'shaders' must be 1 to 20"},
      {"a count with letters", "shaders = 2x\n", false, 0, "'shaders' must be 1 to 20"},
      {"first key not shaders", "scale0 = 2\nshaders = 1\n", false, 0, "dir/test.glslp:1: Expecting 'shaders'"},
      {"comments and blank lines first", "# a preset\n\n   \nshaders = \"2\" # two\n", true, 2, ""},
      {"line without =", "shaders = 1\nnonsense\n", true, 1, "dir/test.glslp:2: Expecting key=value"},
      {"a pass index past the count", "shaders = 3\nshader5 = x.glsl\n", true, 3,
       "dir/test.glslp:2: Unknown key 'shader5'"},
      {"shaders twice", "shaders = 1\nshaders = 2\n", true, 1, "Unknown key 'shaders'"},
      {"a parameter not listed", "shaders = 1\nGAIN = 0.5\n", true, 1, "Unknown key 'GAIN'"},
      {"a huge index", "shaders = 1\nshader99999999999 = a\n", true, 1, "Unknown key"},
      {"an empty file", "", false, 0, ""},
      {"a scale of zero", "shaders = 1\nscale0 = 0\n", false, 0,
       "dir/test.glslp:2: scale0 must be a number above 0 and at most 16384, not '0'"},
      {"a negative scale", "shaders = 2\n\nscale_x1 = -2\n", false, 0, "dir/test.glslp:3: scale_x1 must be"},
      {"a scale past the bound", "shaders = 1\nscale_y0 = 1e9\n", false, 0, "scale_y0 must be"},
      {"a scale that is no number", "shaders = 1\nscale0 = big\n", false, 0, "not 'big'"},
      {"an absolute size", "shaders = 1\nscale_type0 = absolute\nscale0 = 1920\n", true, 1, ""},
  };
  for (const Case &c : cases) {
    bool ok = false;
    std::string err;
    PresetPtr p = parse(c.text, &ok, &err);
    EXPECT_EQ(ok, c.ok) << c.name << "\n" << err;
    // The pass count is compared for accepted presets alone; the 0 in the refused rows is a
    // filler.
    if (c.ok) {
      EXPECT_EQ(p->pass_count, c.passes) << c.name;
    }
    // An empty string demands complete silence rather than skipping the check: twenty passes
    // without any shader key parse without a word, and an empty file is refused without one.
    if (c.says[0]) {
      EXPECT_NE(err.find(c.says), std::string::npos) << c.name << "\n" << err;
    } else {
      EXPECT_EQ(err, "") << c.name;
    }
  }
}

// Three passes cover the pass keys between them: the first sets both axes with one key, the second
// sets each axis on its own, and the third leaves most keys out to show the defaults.
TEST(ShaderPreset, PassKeys) {
  bool ok = false;
  std::string err;
  PresetPtr p = parse(
      "shaders = 3\n"
      "shader0 = \"first pass.glsl\"\n"
      "scale_type0 = ViewPort\nscale0 = 0.5\nfilter_linear0 = yes\nwrap_mode0 = REPEAT\n"
      "shader1 = b.glsl\nscale_type_x1 = absolute\nscale_x1 = 320\nscale_type_y1 = source\nscale_y1 = 3\n"
      "filter_linear1 = off\nfloat_framebuffer1 = true\nmipmap_input1 = 1\nframe_count_mod1 = 4\nalias1 = X\n"
      "shader2 = c.glsl\nsrgb_framebuffer2 = on\nwrap_mode2 = clamp_to_edge\n",
      &ok, &err);
  ASSERT_TRUE(ok) << err;
  EXPECT_EQ(err, "");
  // Keys count passes from 0 but the array holds them from 1, so shader0 lands in pass[1] and
  // shader2 in pass[3].
  const ShaderPass &a = p->pass[1], &b = p->pass[2], &c = p->pass[3];
  EXPECT_STREQ(a.path, "first pass.glsl");
  // The word in the text is ViewPort, so scale types are matched without regard to case. The key
  // has no axis in its name and therefore sets x and y alike.
  EXPECT_EQ(a.scale_type_x, SHADER_SCALE_VIEWPORT);
  EXPECT_EQ(a.scale_type_y, SHADER_SCALE_VIEWPORT);
  EXPECT_FLOAT_EQ(a.scale_x, 0.5f);
  EXPECT_EQ(a.filter, kShaderLinear);
  EXPECT_EQ(a.wrap_mode, kShaderWrapRepeat);
  EXPECT_EQ(b.scale_type_x, SHADER_SCALE_ABSOLUTE);
  EXPECT_EQ(b.scale_type_y, SHADER_SCALE_SOURCE);
  EXPECT_FLOAT_EQ(b.scale_x, 320.0f);
  EXPECT_FLOAT_EQ(b.scale_y, 3.0f);
  // A filter has three states: yes gives linear, off gives nearest, and a missing key stays at 0,
  // as the third pass shows below. Code that reads the field has to keep nearest and unset apart.
  EXPECT_EQ(b.filter, kShaderNearest);
  EXPECT_TRUE(b.float_framebuffer && b.mipmap_input);
  EXPECT_EQ(b.frame_count_mod, 4);
  EXPECT_TRUE(c.srgb_framebuffer);
  EXPECT_EQ(c.wrap_mode, kShaderWrapEdge);
  EXPECT_EQ(c.filter, 0u) << "unset";
  EXPECT_EQ(c.scale_type_x, SHADER_SCALE_UNSET);
  // The scale defaults to 1 even while its type is unset, so a pass without scale keys multiplies
  // its base size by one.
  EXPECT_FLOAT_EQ(c.scale_x, 1.0f);
  EXPECT_EQ(c.wrap_mode == kShaderWrapBorder, false);
  // The folder is the preset path up to and including the last slash: dir/test.glslp gives dir/.
  EXPECT_STREQ(p->folder, "dir/");
}

// Wrap words are matched without regard to case, and an empty or unknown word falls back to the
// border mode instead of being an error.
TEST(ShaderPreset, WrapWords) {
  struct Case {
    const char *word;
    uint32_t mode;
  } cases[] = {{"repeat", kShaderWrapRepeat}, {"Clamp_To_Edge", kShaderWrapEdge}, {"clamp", kShaderWrapClamp},
               {"clamp_to_border", kShaderWrapBorder}, {"mirrored", kShaderWrapBorder}, {"", kShaderWrapBorder}};
  for (const Case &c : cases) EXPECT_EQ(shader_wrap_mode(c.word), c.mode) << c.word;
}

// Names listed under textures and parameters become keys of their own. The lists are split at
// semicolons, with spaces trimmed and empty entries dropped, so "lut; mask ;;" gives two textures.
// A second parameters line adds to the first, while a second textures line is an unknown key.
TEST(ShaderPreset, TexturesAndParameters) {
  bool ok = false;
  std::string err;
  PresetPtr p = parse(
      "shaders = 1\ntextures = lut; mask ;;\n"
      "lut = images/lut.png\nlut_linear = true\nlut_mipmap = yes\nlut_wrap_mode = repeat\n"
      "mask = m.png\n"
      "parameters = GAIN;BIAS\nparameters = GAIN;EXTRA\nGAIN = 1.5\nEXTRA = -2\n"
      "textures = other\n",
      &ok, &err);
  ASSERT_TRUE(ok);
  EXPECT_NE(err.find("Unknown key 'textures'"), std::string::npos) << "a second textures line\n" << err;
  ASSERT_EQ(p->lut_count, 2);
  EXPECT_STREQ(p->lut[0].name, "lut");
  EXPECT_STREQ(p->lut[0].path, "images/lut.png");
  EXPECT_EQ(p->lut[0].filter, kShaderLinear);
  EXPECT_EQ(p->lut[0].mipmap, 1);
  EXPECT_EQ(p->lut[0].wrap_mode, kShaderWrapRepeat);
  EXPECT_STREQ(p->lut[1].name, "mask");
  // The mask has a path and no other key. An unset texture filter means nearest here, unlike a
  // pass filter, which stays at 0.
  EXPECT_EQ(p->lut[1].filter, kShaderNearest);
  EXPECT_EQ(p->lut[1].wrap_mode, kShaderWrapBorder);
  // GAIN is listed on both lines but held once, so the four names give three parameters, in the
  // order of their first mention.
  ASSERT_EQ(p->param_count, 3);
  EXPECT_STREQ(p->param[0].name, "GAIN");
  EXPECT_STREQ(p->param[1].name, "BIAS");
  EXPECT_STREQ(p->param[2].name, "EXTRA");
  EXPECT_TRUE(p->param[0].given);
  // BIAS is listed but has no value line, so it is not marked as given, and a source's initial
  // value may still fill it. A given value is kept over the initial one.
  EXPECT_FALSE(p->param[1].given);
  EXPECT_FLOAT_EQ(p->param[2].value, -2.0f);
}

// The two lists meet their limits differently: surplus textures are dropped and the preset is
// still accepted, while surplus parameters refuse it.
TEST(ShaderPreset, ListsAreBounded) {
  std::string text = "shaders = 1\ntextures = ";
  for (int i = 0; i < 12; i++) text += "t" + std::to_string(i) + ";";
  text += "\nparameters = ";
  for (int i = 0; i < 130; i++) text += "p" + std::to_string(i) + ";";
  // This name of 200 characters is too long to be held. It must not raise the count above 130, nor
  // make the parse fail.
  text += "\nparameters = " + std::string(200, 'L') + "\n";
  bool ok = false;
  std::string err;
  PresetPtr p = parse(text, &ok, &err);
  ASSERT_TRUE(ok);
  EXPECT_EQ(p->lut_count, kShaderMaxLuts);
  EXPECT_EQ(p->param_count, 130) << "as many parameters as public presets list; a name too long is dropped";

  // More parameters than the list holds: the preset is refused, not drawn
  // with some of them left at 0.
  text = "shaders = 1\n";
  int lines = 0;
  // The loop includes the limit itself, so it writes exactly one name more than the list can hold.
  for (int i = 0; i <= kShaderMaxParams; i++) {
    // A new parameters line starts at 0, 100, 200 and so on. The first needs no line break before
    // it because the shaders line ended with one. The comma keeps the count of lines under the
    // same condition.
    if (i % 100 == 0) text += (i ? "\nparameters = " : "parameters = "), lines++;
    text += "p" + std::to_string(i) + ";";
  }
  text += "\n";
  p = parse(text, &ok, &err);
  EXPECT_FALSE(ok);
  EXPECT_EQ(err, "dir/test.glslp:" + std::to_string(lines + 1) + ": more than " + std::to_string(kShaderMaxParams) +
                     " parameters; the preset is not used\n");
}

// A CRT preset's source declares 123 parameters, each well formed: every one
// is held with its values and none is called malformed. One more than the
// list holds refuses the source, and with it the preset.
TEST(ShaderPreset, SourcesDeclareManyParameters) {
  struct Case {
    int count;
    bool ok;
  } cases[] = {{123, true}, {kShaderMaxParams, true}, {kShaderMaxParams + 1, false}};
  for (const Case &c : cases) {
    std::string text = "#version 330\n";
    for (int i = 0; i < c.count; i++)
      text += "#pragma parameter P" + std::to_string(i) + " \"Parameter " + std::to_string(i) + "\" " +
              std::to_string(i % 7) + ".0 0.0 10.0 1.0\n";
    text += "void main() {}\n";
    PresetPtr p(shader_preset_alloc());
    ShaderText out = {};
    testing::internal::CaptureStderr();
    bool ok = shader_read_source_text(p.get(), "crt.glsl", text.data(), text.size(), &out);
    std::string err = testing::internal::GetCapturedStderr();
    shader_text_free(&out);
    EXPECT_EQ(ok, c.ok) << c.count << " parameters\n" << err;
    if (c.ok) {
      EXPECT_EQ(err, "") << c.count << " parameters";
      ASSERT_EQ(p->param_count, c.count);
      // Initial values run through 0 to 6, within the declared range of 0 to 10. For 123
      // parameters the last index is 122, and 122 % 7 is 3.
      EXPECT_FLOAT_EQ(p->param[c.count - 1].value, (float)((c.count - 1) % 7)) << c.count << " parameters";
    } else {
      EXPECT_EQ(err, "crt.glsl:" + std::to_string(kShaderMaxParams + 2) + ": more than " +
                         std::to_string(kShaderMaxParams) + " parameters; the preset is not used\n");
    }
  }
}

// A folder of source files for the include tests.
struct Sources {
  TempDir dir;
  void put(const std::string &name, const std::string &text) { write_file(dir.path + "/" + name, text); }
  std::string path(const std::string &name) { return dir.path + "/" + name; }
};

TEST(ShaderPreset, SourcesWithIncludesAndParameters) {
  Sources s;
  s.put("main.glsl",
        "#version 330\n  #include \"lib/common.inc\"\n"
        "#pragma parameter GAIN \"Gain\" 0.5 0.0 1.0 0.05\n"
        "\t#pragma parameter BIAS \"Bias, a #second\" 0.25 -1 1\n"
        "void main() {}\n");
  std::filesystem::create_directories(s.path("lib"));
  // more.inc is named without a folder and lies in lib, so an include is looked up beside the file
  // that names it, not beside the pass source.
  s.put("lib/common.inc", "float common_value;\n#include more.inc\n");
  // The file has no line break at its end, yet the expected text has one there; without it the
  // next line of the outer file would run on from this one.
  s.put("lib/more.inc", "float more_value;");
  PresetPtr p(shader_preset_alloc());
  shader_add_parameter(p.get(), "GAIN");
  p->param[0].value = 1.5f;
  p->param[0].given = 1;
  ShaderText out = {};
  testing::internal::CaptureStderr();
  bool ok = shader_read_source(p.get(), s.path("main.glsl").c_str(), &out);
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(ok) << err;
  EXPECT_EQ(std::string(out.data, out.length),
            "#version 330\nfloat common_value;\nfloat more_value;\nvoid main() {}\n");
  shader_text_free(&out);
  ASSERT_EQ(p->param_count, 2);
  EXPECT_FLOAT_EQ(p->param[0].value, 1.5f) << "the preset's value wins over the initial one";
  EXPECT_FLOAT_EQ(p->param[0].maximum, 1.0f);
  EXPECT_FLOAT_EQ(p->param[1].value, 0.25f);
  EXPECT_FLOAT_EQ(p->param[1].minimum, -1.0f);
  // Reading the source leaves 1.5 in place although the maximum is 1. The range is applied by this
  // separate call, which has to come after the sources have supplied the limits.
  shader_clamp_parameters(p.get());
  EXPECT_FLOAT_EQ(p->param[0].value, 1.0f) << "1.5 above a maximum of 1 ends at 1";
}

TEST(ShaderPreset, BadSourcesAreRefusedByFileAndLine) {
  struct Case {
    const char *name;
    std::vector<std::pair<std::string, std::string>> files;
    const char *says;
  } cases[] = {
      {"a file that includes itself", {{"a.glsl", "x\n#include a.glsl\n"}}, "a.glsl:2: #include loop"},
      {"two files that include each other", {{"a.glsl", "#include b.glsl\n"}, {"b.glsl", "\n#include a.glsl\n"}},
       "b.glsl:2: #include loop"},
      {"a missing include", {{"a.glsl", "\n\n#include gone.inc\n"}}, "a.glsl:3: cannot include"},
      {"an include without a name", {{"a.glsl", "#include\n"}}, "a.glsl:1: #include without a file name"},
      {"a missing file", {}, "Unable to read file"},
      {"a loop through ./", {{"a.glsl", "#include ./a.glsl\n"}}, "a.glsl:1: #include loop"},
      {"a loop through a folder and ..", {{"a.glsl", "\n#include sub/../a.glsl\n"}}, "a.glsl:2: #include loop"},
      {"a loop through a link to the folder", {{"a.glsl", "#include link/a.glsl\n"}}, "a.glsl:1: #include loop"},
  };
  for (const Case &c : cases) {
    Sources s;
    // The folder must exist for sub/../a.glsl to resolve, even though it stays empty. The link
    // points to the folder that holds it, so link/a.glsl is a.glsl again.
    std::filesystem::create_directories(s.path("sub"));
    std::filesystem::create_directory_symlink(".", s.path("link"));
    for (const auto &f : c.files) s.put(f.first, f.second);
    PresetPtr p(shader_preset_alloc());
    ShaderText out = {};
    testing::internal::CaptureStderr();
    bool ok = shader_read_source(p.get(), s.path("a.glsl").c_str(), &out);
    std::string err = testing::internal::GetCapturedStderr();
    shader_text_free(&out);
    EXPECT_FALSE(ok) << c.name;
    EXPECT_NE(err.find(c.says), std::string::npos) << c.name << "\n" << err;
  }
}

// Tests both sides of the limit. The pass source counts as one level: with 15 files below it the
// chain is 16 files long and is read, and one more is refused.
TEST(ShaderPreset, IncludesNestAtMostSixteenDeep) {
  for (int depth : {15, 16}) {
    Sources s;
    // a.glsl includes i1, which includes i2, ... down to i<depth>.
    s.put("a.glsl", "#include i1\n");
    // Writes the links of the chain, i1 to the one before the last, each including its successor;
    // the last file is the leaf written next.
    for (int i = 1; i < depth; i++) s.put("i" + std::to_string(i), "#include i" + std::to_string(i + 1) + "\n");
    s.put("i" + std::to_string(depth), "leaf\n");
    PresetPtr p(shader_preset_alloc());
    ShaderText out = {};
    testing::internal::CaptureStderr();
    bool ok = shader_read_source(p.get(), s.path("a.glsl").c_str(), &out);
    std::string err = testing::internal::GetCapturedStderr();
    shader_text_free(&out);
    EXPECT_EQ(ok, depth < kShaderIncludeDepth) << depth << " files below the pass\n" << err;
    if (!ok) {
      EXPECT_NE(err.find("nested deeper than 16"), std::string::npos) << err;
    }
  }
}

// Each level includes the next four times: without a budget for the whole
// pass source, ten levels open 4^10 files. The pass source reads at most 256
// files, itself counted: the include line that would open a 257th is refused.
TEST(ShaderPreset, IncludeFanOutIsRefusedOnceTheBudgetIsSpent) {
  struct Case {
    const char *name;
    // The files opened are the sum over the levels: three per level over four levels gives 1 + 3 +
    // 9 + 27 + 81 = 121.
    int levels, per_level;
    bool ok;
    const char *named = ":1: ";  // the refused include line
  } cases[] = {
      {"three per level, four levels: 121 files", 4, 3, true},
      {"four per level, ten levels", 10, 4, false},
      {"two per level, fifteen levels", 15, 2, false},
      {"the pass source and 255 includes: 256 files", 1, 255, true},
      {"the pass source and 256 includes", 1, 256, false, "a.glsl:256: "},
  };
  for (const Case &c : cases) {
    Sources s;
    for (int i = 0; i < c.levels; i++) {
      std::string text;
      // The same file is included several times in a row. That is no loop, because the earlier
      // reading has ended before the next begins, but each reading counts against the budget.
      for (int k = 0; k < c.per_level; k++) text += "#include l" + std::to_string(i + 1) + "\n";
      s.put(i ? "l" + std::to_string(i) : "a.glsl", text);
    }
    s.put("l" + std::to_string(c.levels), "float x;\n");
    PresetPtr p(shader_preset_alloc());
    ShaderText out = {};
    testing::internal::CaptureStderr();
    bool ok = shader_read_source(p.get(), s.path("a.glsl").c_str(), &out);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(ok, c.ok) << c.name << "\n" << err.substr(0, 2000);
    // A leaf is 9 bytes with its line break, so 256 files can leave at most 2304 bytes. This holds
    // for refused sources too, whose partial text is still in out.
    EXPECT_LE(out.length, (size_t)kShaderIncludeFiles * 9) << c.name << ": no more leaves kept than files allowed";
    if (c.ok) {
      // Only leaves put text into the result, so its length is per_level to the power of levels,
      // times 9: three per level over four levels gives 81 leaves and 729 bytes.
      size_t leaves = 1;
      for (int i = 0; i < c.levels; i++) leaves *= (size_t)c.per_level;
      EXPECT_EQ(out.length, leaves * 9) << c.name << ": every leaf is kept";
    }
    shader_text_free(&out);
    if (!c.ok) {
      EXPECT_NE(err.find("#include budget spent: the pass source already reads 256 files"), std::string::npos)
          << c.name << "\n" << err.substr(0, 2000);
      EXPECT_NE(err.find(c.named), std::string::npos) << c.name << ": the include line is named\n" << err.substr(0, 2000);
    }
  }
}

// Lines that are not kept (parameter pragmas) still cost what they read.
TEST(ShaderPreset, IncludesRefusedOnceTheBytesReadAreSpent) {
  Sources s;
  // Repeating one parameter name keeps the list of parameters at a single entry, so the limit on
  // parameters cannot be what refuses the source. Each file is filled to just within the limit for
  // one file, which leaves the total as the limit to be met.
  std::string line = "#pragma parameter GAIN \"Gain\" 0.5 0.0 1.0\n", big;
  while (big.size() + line.size() <= kShaderFileLimit) big += line;
  std::string main_text;
  // Rounding down and adding one gives enough files to pass the budget: with a budget of 10 and
  // files of 4 bytes, 10 / 4 + 1 is 3 files and 12 bytes.
  int files = (int)(kShaderIncludeBytes / big.size()) + 1;
  for (int i = 0; i < files; i++) {
    s.put("big" + std::to_string(i), big);
    main_text += "#include big" + std::to_string(i) + "\n";
  }
  s.put("a.glsl", main_text);
  PresetPtr p(shader_preset_alloc());
  ShaderText out = {};
  testing::internal::CaptureStderr();
  bool ok = shader_read_source(p.get(), s.path("a.glsl").c_str(), &out);
  std::string err = testing::internal::GetCapturedStderr();
  shader_text_free(&out);
  EXPECT_FALSE(ok);
  // The include line whose file takes the bytes read past the budget.
  uint64_t read = main_text.size();
  int line_no = 0;
  while (read <= kShaderIncludeBytes) read += big.size(), line_no++;
  std::string where = "a.glsl:" + std::to_string(line_no) + ": #include budget spent: the pass source reads more than";
  EXPECT_NE(err.find(where), std::string::npos) << err;
}

// Look-up images: the header's size is checked against the side and pixel
// caps before anything is decoded, and every refusal names the file.
TEST(ShaderLut, ImagesAreDecodedWithinTheirCaps) {
  TempDir dir;
  // Two rows of three pixels with three bytes each; the writer is given 9 as the length of a row.
  const unsigned char rgb[2 * 3 * 3] = {255, 0, 0, 0, 255, 0, 0, 0, 255, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  std::string small = dir.path + "/small.png";
  ASSERT_TRUE(stbi_write_png(small.c_str(), 3, 2, 3, rgb, 9));
  // The same picture with a header that claims a larger one (IHDR width and
  // height are big-endian words at bytes 16 and 20).
  auto claiming = [&](const char *name, uint32_t w, uint32_t h) {
    std::string bytes = read_file(small);
    for (int i = 0; i < 4; i++) {
      // The highest byte goes first: 8192 is 0x2000 and becomes 00 00 20 00. Just the claimed size
      // changes, while the pixel data stays that of the 3 by 2 picture.
      bytes[16 + i] = (char)(w >> (24 - 8 * i));
      bytes[20 + i] = (char)(h >> (24 - 8 * i));
    }
    write_file(dir.path + "/" + name, bytes);
    return dir.path + "/" + name;
  };
  write_file(dir.path + "/text.png", "not a picture at all");
  struct Case {
    std::string path;
    // Chosen per row so that one cap is met at a time. At 65535 the 8192 by 8192 picture passes
    // the side check and fails on its 67108864 pixels; the 1 by 40000 one has few pixels and fails
    // on its side.
    int32_t max_side;
    bool ok;
    const char *says;
  } cases[] = {
      {small, 4096, true, ""},
      {small, 2, false, "is 3x2, larger than 2 pixels a side"},
      {claiming("wide.png", 8192, 8192), 65535, false, "is 8192x8192, more than 16777216 pixels"},
      {claiming("tall.png", 1, 40000), 16384, false, "is 1x40000, larger than 16384 pixels a side"},
      {dir.path + "/text.png", 4096, false, "Unable to read PNG"},
      {dir.path + "/missing.png", 4096, false, "Unable to read PNG"},
      {dir.path, 4096, false, "Unable to read PNG"},
      // Not waited on: nothing will ever write to it.
      {dir.path + "/fifo.png", 4096, false, "Unable to read PNG"},
  };
  // Opening a pipe for reading normally blocks until a writer appears, so a decoder that opened
  // this path like a plain file would hang the test.
  ASSERT_EQ(mkfifo((dir.path + "/fifo.png").c_str(), 0666), 0);
  for (const Case &c : cases) {
    ShaderLutImage image;
    testing::internal::CaptureStderr();
    bool ok = shader_lut_decode_file(c.path.c_str(), c.max_side, &image);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(ok, c.ok) << c.path;
    if (ok) {
      EXPECT_EQ(image.width, 3);
      EXPECT_EQ(image.height, 2);
      // The second row's second pixel is number 3 + 1 = 4, so its green is at 4 * 4 + 1 in the
      // decoded image. In the source bytes it is at 4 * 3 + 1 = 13, which holds 5.
      EXPECT_EQ(image.rgba[4 * 4 + 1], 5) << "second row, second pixel, green";
      EXPECT_EQ(image.rgba[3], 255) << "four channels, opaque";
    } else {
      // A refusal must leave no pixels behind. The free at the end of the loop runs in either case
      // and so has to accept an empty image.
      EXPECT_EQ(image.rgba, nullptr);
      EXPECT_NE(err.find(c.says), std::string::npos) << c.path << ": " << err;
      EXPECT_NE(err.find(c.path), std::string::npos) << err;
    }
    shader_lut_free(&image);
  }
}

// Sizes come from the scale type and factor, then are held between one pixel and the largest
// texture side. Input and viewport are square here, so both axes must give the same result.
TEST(ShaderPreset, PassSizes) {
  PresetPtr p(shader_preset_alloc());
  // With two passes, number 1 is an inner pass and number 2 the last. An unset type differs
  // between them: the inner pass takes 256 * 3 = 768 from its source, while the last fills the
  // viewport at 1080 and ignores the factor.
  shader_preset_init_passes(p.get(), 2);
  p->max_size = 8192;
  struct Case {
    const char *name;
    uint8_t type;
    float scale;
    int pass;
    int in, viewport, expect;
  } cases[] = {
      {"viewport at half", SHADER_SCALE_VIEWPORT, 0.5f, 1, 256, 1080, 540},
      {"source times two", SHADER_SCALE_SOURCE, 2.0f, 1, 256, 1080, 512},
      {"absolute", SHADER_SCALE_ABSOLUTE, 320.0f, 1, 256, 1080, 320},
      {"unset, not last: source", SHADER_SCALE_UNSET, 3.0f, 1, 256, 1080, 768},
      {"unset, last: viewport", SHADER_SCALE_UNSET, 3.0f, 2, 256, 1080, 1080},
      {"huge absolute is held to the largest texture", SHADER_SCALE_ABSOLUTE, 1e9f, 1, 256, 1080, 8192},
      {"zero keeps one pixel", SHADER_SCALE_SOURCE, 0.0f, 1, 256, 1080, 1},
      {"negative keeps one pixel", SHADER_SCALE_VIEWPORT, -4.0f, 1, 256, 1080, 1},
      {"not a number keeps one pixel", SHADER_SCALE_SOURCE, NAN, 1, 256, 1080, 1},
  };
  for (const Case &c : cases) {
    ShaderPass &s = p->pass[c.pass];
    s.scale_type_x = s.scale_type_y = c.type;
    s.scale_x = s.scale_y = c.scale;
    int w = 0, h = 0;
    shader_pass_size(p.get(), c.pass, c.in, c.in, c.viewport, c.viewport, &w, &h);
    EXPECT_EQ(w, c.expect) << c.name;
    EXPECT_EQ(h, c.expect) << c.name;
    // Puts the pass back to its defaults, so that no row depends on the scale left by the one
    // before.
    s.scale_type_x = s.scale_type_y = SHADER_SCALE_UNSET;
    s.scale_x = s.scale_y = 1.0f;
  }
}

}  // namespace

namespace {

// The passes' framebuffers together stay within one budget: a preset whose
// passes at the allowed 16384 pixels a side would ask for gigabytes is over
// it, and so are float framebuffers four times the bytes; the presets this
// game carries, on a 4K screen, are far inside it.
TEST(ShaderPreset, FramebufferBudget) {
  struct Case {
    const char *name, *text;
    int vw, vh;
    // The last pass draws into the window and is not counted, so six passes give five
    // framebuffers. A pixel takes 4 bytes, or 16 in a float framebuffer. Five at 16384 a side are
    // 5 GiB, more than 32 bits can hold, so the sum needs 64.
    uint64_t bytes;
    bool within;
  } cases[] = {
      {"one pass draws into the window only", "shaders = 1\nscale_type0 = absolute\nscale0 = 16384\n", 3840, 2160, 0,
       true},
      {"six passes at 16384 a side",
       "shaders = 6\nscale_type0 = absolute\nscale0 = 16384\nscale_type1 = absolute\nscale1 = 16384\n"
       "scale_type2 = absolute\nscale2 = 16384\nscale_type3 = absolute\nscale3 = 16384\n"
       "scale_type4 = absolute\nscale4 = 16384\n",
       1920, 1080, 5ull * 16384 * 16384 * 4, false},
      {"a float pass at the viewport size", "shaders = 2\nscale_type0 = viewport\nfloat_framebuffer0 = true\n", 3840,
       2160, 3840ull * 2160 * 16, true},
      {"eight float passes at twice a 4K viewport",
       "shaders = 9\nscale_type0 = viewport\nscale0 = 2\nfloat_framebuffer0 = true\n"
       "float_framebuffer1 = true\nfloat_framebuffer2 = true\nfloat_framebuffer3 = true\n"
       "float_framebuffer4 = true\nfloat_framebuffer5 = true\nfloat_framebuffer6 = true\nfloat_framebuffer7 = true\n",
       3840, 2160, 8ull * 7680 * 4320 * 16, false},
  };
  for (const Case &c : cases) {
    bool ok = false;
    std::string err;
    PresetPtr p = parse(c.text, &ok, &err);
    ASSERT_TRUE(ok) << c.name << "\n" << err;
    // The largest texture side is not part of the preset text and has to be set before sizes are
    // computed. At 16384 it leaves the sizes in these rows uncut.
    p->max_size = 16384;
    uint64_t bytes = shader_preset_framebuffer_bytes(p.get(), 256, 224, c.vw, c.vh);
    // In the row with eight float passes only the first has a scale. The others take the size of
    // the pass before them, so all eight are 7680 by 4320, together 4050 MiB.
    EXPECT_EQ(bytes, c.bytes) << c.name;
    EXPECT_EQ(bytes <= kShaderFramebufferBudget, c.within) << c.name << ": " << (bytes >> 20) << " MiB";
  }
  for (const char *name : {"sharp-pixel.glslp", "crt-soft.glslp"}) {
    std::string path = std::string(TOLVANE_SOURCE_DIR) + "/assets/shaders/" + name;
    std::string text = read_file(path);
    // An unreadable or empty file stops here with its path, before the parser could refuse the
    // empty text without a message.
    ASSERT_FALSE(text.empty()) << path;
    PresetPtr p(shader_preset_alloc());
    ASSERT_TRUE(shader_preset_parse_text(p.get(), path.c_str(), text.data(), text.size())) << path;
    p->max_size = 16384;
    // Asks for less than a quarter of the budget rather than just staying within it, so a change
    // to one of these presets fails here well before the limit itself is reached.
    EXPECT_LT(shader_preset_framebuffer_bytes(p.get(), 256, 224, 3840, 2160), kShaderFramebufferBudget / 4) << name;
  }
}

}  // namespace
