// config.ini reader and writer.
#include "host/settings/config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "core/file/file_io.h"
#include "exec/title.h"
#include "host/platform/host_util.h"
#include "host/settings/keymap.h"
#include "host_test_util.h"

namespace {

const std::string kGolden = std::string(TOLVANE_SOURCE_DIR) + "/tests/host/golden/";

// The game's writes, as it makes them: after a launcher window the settings
// it changed are marked and WriteConfigFile runs; at shutdown a command in
// play has set config_dirty.
bool write_launcher_changes(const char *path, const ConfigKey *keys, int count) {
  config_mark_changed(keys, count);
  return WriteConfigFile(path);
}
bool write_session_changes(const char *path) {
  g_host_settings.config_dirty = 1;
  return WriteConfigFile(path);
}
// A launcher that changed every setting the writer owns.
bool write_every_setting(const char *path) {
  int every = 0;
  const ConfigKey *keys = config_writer_keys(&every);

  return write_launcher_changes(path, keys, every);
}

// Every test starts from a process-start state, in its own working directory.
struct ConfigTest : testing::Test {
  TempDir dir;
  CwdGuard cwd;
  void SetUp() override {
    ASSERT_EQ(chdir(dir.path.c_str()), 0);
    g_host_settings = HostSettings{};
    config_state() = ConfigState{};
    config_set_player_count(2);
    g_host_descriptor = nullptr;
  }
  // Reads `text` as config.ini; returns what the reader printed.
  std::string read(const std::string &text) {
    write_file("config.ini", text);
    testing::internal::CaptureStderr();
    read_config(nullptr);
    return testing::internal::GetCapturedStderr();
  }
};

TEST_F(ConfigTest, DefaultTextMatchesTheGoldenFile) {
  std::string text = default_config_text();
  if (const char *keep = getenv("TOLVANE_REFERENCE_OUT")) write_file(std::string(keep) + "/default_config.ini", text);
  // The 1984 bytes of the first default text, and the lines that explain
  // run-ahead and rewind.
  EXPECT_EQ(text.size(), 1984u + 434u);
  EXPECT_NE(text.find("RunAhead = 0\n"), std::string::npos);
  EXPECT_NE(text.find("# Rewind is on"), std::string::npos);
  EXPECT_EQ(text, read_file(kGolden + "default_config.ini"));
  EXPECT_EQ(read(text), "") << "the default text reads without a message";
  EXPECT_EQ(g_host_settings.WindowScale, 3);
  EXPECT_EQ(g_host_settings.NoSpriteLimits, 1);
  EXPECT_EQ(g_host_settings.AudioFreq, 32000);
}

TEST_F(ConfigTest, F7F8LayoutChangesOnlyThreeLines) {
  config_use_f7_f8_layout();
  std::string text = default_config_text();
  std::string base = read_file(kGolden + "default_config.ini");
  EXPECT_NE(text.find("SaveStateMenu = F7\nRewind = F8\nLoad = F1,F2,F3,F4,F5,F6,F11,F12,F9,F10\n"),
            std::string::npos);
  EXPECT_EQ(text.find("SaveStateMenu = F11"), std::string::npos);
  EXPECT_EQ(text.substr(0, 900), base.substr(0, 900));
}

TEST_F(ConfigTest, TitleDefaultTextWins) {
  static GameDescriptor desc = {};
  desc.default_config = "[General]\n";
  g_host_descriptor = &desc;
  EXPECT_STREQ(default_config_text(), "[General]\n");
  g_host_descriptor = nullptr;
}

TEST_F(ConfigTest, ValuesAndTheirMessages) {
  struct Case {
    const char *name, *text, *message;  // message: expected stderr ("" none)
    bool (*check)();
  } cases[] = {
      {"size after size", "[Graphics]\nWindowSize = 640x480\nWindowSize = 800x600\n", "",
       [] { return g_host_settings.window_width == 800 && g_host_settings.window_height == 600; }},
      {"size needs two numbers", "[Graphics]\nWindowSize = 800\n", "config.ini:2: Can't parse 'WindowSize'\n",
       [] { return g_host_settings.window_width == 0; }},
      {"aspect stretch", "[Graphics]\nDisplayAspect = stretch\n", "",
       [] { return g_host_settings.DisplayAspect == 3; }},
      {"aspect 8:7", "[Graphics]\nDisplayAspect = 8:7\n", "", [] { return g_host_settings.DisplayAspect == 1; }},
      {"aspect 5:4 keeps the mode", "[Graphics]\nDisplayAspect = 16:10\nDisplayAspect = 5:4\n",
       "config.ini:3: Can't parse 'DisplayAspect'\n", [] { return g_host_settings.DisplayAspect == 2; }},
      {"volume clamps high", "[Sound]\nVolume = 250\n", "config.ini:2: Volume = 250 is outside 0..100; 100 is used\n",
       [] { return g_host_settings.Volume == 100; }},
      {"volume clamps low", "[Sound]\nVolume = -3\n", "config.ini:2: Volume = -3 is outside 0..100; 0 is used\n",
       [] { return g_host_settings.Volume == 0; }},
      {"volume past any integer is held too", "[Sound]\nVolume = 99999999999999999999\n",
       "config.ini:2: Volume = 99999999999999999999 is outside 0..100; 100 is used\n",
       [] { return g_host_settings.Volume == 100; }},
      {"volume at its bounds", "[Sound]\nVolume = 0\nVolume = 100\n", "",
       [] { return g_host_settings.Volume == 100; }},
      {"a volume word keeps the volume", "[Sound]\nVolume = 40\nVolume = loud\n",
       "config.ini:3: Volume = loud is not a number; the setting keeps its value, 40\n",
       [] { return g_host_settings.Volume == 40 && config_reported_lines(nullptr) == 1; }},
      {"a volume with a tail keeps the default", "[Sound]\nVolume = 50%\n",
       "config.ini:2: Volume = 50% is not a number; the setting keeps its value, 100\n",
       [] { return g_host_settings.Volume == 100; }},
      {"a held volume is a line to check", "[Sound]\nVolume = 150\n", nullptr, [] {
         const char *first = nullptr;
         return config_reported_lines(&first) == 1 && strcmp(first, "config.ini:2") == 0;
       }},
      {"a rate wider than its field is refused, never wrapped", "[Sound]\nAudioFreq = 100000\n",
       "config.ini:2: AudioFreq = 100000 is outside 0..65535; the setting keeps its value, 32040\n",
       [] { return g_host_settings.AudioFreq == 32040; }},
      {"deadzone migration", "[GamepadMap]\nGamepadDeadzone = 10000\n", "",
       [] { return g_host_settings.GamepadDeadzone == 3277 && config_deadzone_migrated(); }},
      {"features has no keys", "[Features]\nAnything = 1\n",
       "config.ini:2: Can't parse 'Anything': [Features] has no such setting; the line is ignored\n",
       [] { return true; }},
      {"lenient sections", "[Video]\nWhatever = 1\n[Rewind]\nX = y\n[Controller]\nSourceP9 = 2\n", "",
       [] { return true; }},
      {"unknown section once", "[Nope]\nA = 1\nno equals here\n[Sound]\nVolume = 40\n",
       "config.ini:1: Invalid .ini section [Nope]\n", [] { return g_host_settings.Volume == 40; }},
      {"shader comment is no value", "[Graphics]\nShader = # none\n", "",
       [] { return g_host_settings.Shader == nullptr; }},
      {"shader path", "[Graphics]\nShader = \"a b.glslp\"  \n", "",
       [] { return strcmp(g_host_settings.Shader, "\"a b.glslp\"") == 0; }},
      {"key before a section", "Volume = 5\n", "config.ini:1: Expecting [section]\n",
       [] { return g_host_settings.Volume == 100; }},
      {"no equals sign", "[Sound]\nVolume\n", "config.ini:2: Expecting 'key=value'\n", [] { return true; }},
      {"source out of range", "[Controller]\nSourceP3 = 5\nSourceP2 = 2\n",
       "config.ini:2: SourceP3 = 5 is outside 0..2; the setting keeps its value\n",
       [] { return !config_source_explicit(2) && config_source_explicit(1) && g_host_settings.SourceP[1] == 2; }},
      {"diagnostics booleans only", "[Diagnostics]\nCoverageCapture = on\nExposeCoverageMod = maybe\n",
       "config.ini:3: Can't parse 'ExposeCoverageMod'\n",
       [] { return g_host_settings.CoverageCapture == 1 && !g_host_settings.ExposeCoverageMod; }},
      {"vsync words", "[Graphics]\nVSync = adaptive\n[Emulation]\nVsync = off\n", "",
       [] { return g_host_settings.VSync == 0; }},
      {"retired sound keys", "[Sound]\nMsu1Dir = x\n",
       "config.ini:2: Can't parse 'Msu1Dir': [Sound] has no such setting; the line is ignored\n", [] { return true; }},
      {"an unknown graphics key", "[Graphics]\nNonsense = 1\n",
       "config.ini:2: Can't parse 'Nonsense': [Graphics] has no such setting; the line is ignored\n",
       [] { return true; }},
      {"scale 0 opens at 2", "[Graphics]\nWindowScale = 0\n", "config.ini:2: WindowScale = 0 is outside 1..10; 2 is used\n",
       [] { return g_host_settings.WindowScale == 0 && strcmp(config_window_scale_place(), "config.ini:2") == 0; }},
      {"scale 40 opens at 10", "[Graphics]\nWindowScale = 40\n",
       "config.ini:2: WindowScale = 40 is outside 1..10; 10 is used\n", [] { return true; }},
      {"scale 10 is taken", "[Graphics]\nWindowScale = 10\n", "", [] { return g_host_settings.WindowScale == 10; }},
      {"rate 0 opens at 44100", "[Sound]\nAudioFreq = 0\n",
       "config.ini:2: AudioFreq = 0 is outside 11025..48000 Hz; 44100 is used\n", [] { return true; }},
      {"rates at their bounds", "[Sound]\nAudioFreq = 11025\nAudioFreq = 48000\n", "",
       [] { return g_host_settings.AudioFreq == 48000; }},
      {"the size's line is kept for start-up", "[General]\n[Graphics]\nWindowSize = 99999x99999\n", "",
       [] { return strcmp(config_window_size_place(), "config.ini:3") == 0; }},
      {"garbage bytes", "\x01\xff[\n=\n[Sound\n==\n[Sound]\n= x\n", nullptr,
       [] { return g_host_settings.EnableAudio == 1; }},
      {"gamepad slot keys", "[GamepadMap]\nEnableGamepad3 = yes\nEnableGamepad9 = yes\nControls = A\n",
       "config.ini:3: Can't parse 'EnableGamepad9'\n", [] { return g_host_settings.EnableGamepad[2] == 1; }},
      {"key map rows", "[KeyMap]\nTurbo = Tab\nNotACommand = F1\n", "config.ini:3: Can't parse 'NotACommand'\n",
       [] { return true; }},
      {"rewind bounds", "[Rewind]\nDepth = 100000\nInterval = 0\nDepth = -1\n",
       "config.ini:2: Depth = 100000 is outside 4..240; 240 is used\n"
       "config.ini:3: Interval = 0 is outside 1..60; 1 is used\n"
       "config.ini:4: Depth = -1 is outside 4..240; 4 is used\n",
       [] { return g_host_settings.rewind_depth == 4 && g_host_settings.rewind_interval == 1; }},
      {"rewind at its bounds", "[Rewind]\nDepth = 240\nInterval = 60\n", "",
       [] { return g_host_settings.rewind_depth == 240 && g_host_settings.rewind_interval == 60; }},
  };
  for (const Case &c : cases) {
    SetUp();
    std::string err = read(c.text);
    if (c.message) {
      EXPECT_EQ(err, c.message) << c.name;
    }
    EXPECT_TRUE(c.check()) << c.name;
  }
}

// A configuration write that fails is remembered with its cause, for the
// note the player sees (the folder cannot take files: here a file stands
// where the folder of config.ini belongs, which stops root too).
TEST_F(ConfigTest, AFailedWriteIsRemembered) {
  write_file("notdir", "a file, not a folder");
  testing::internal::CaptureStderr();
  g_host_settings.Volume = 40;
  EXPECT_FALSE(config_set_lines("notdir/config.ini", nullptr, 0));
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_STREQ(config_write_failure(), "config.ini: Not a directory") << err;
}

// A title without the [Rewind] settings does not read them: a depth outside
// its bounds is not said to be used.
TEST_F(ConfigTest, RewindLinesOfATitleWithoutThemAreNotUsed) {
  static GameDescriptor desc = {};
  desc.rewind_settings = 0;
  g_host_descriptor = &desc;
  EXPECT_EQ(read("[Rewind]\nDepth = 1000\n"),
            "config.ini:2: Depth = 1000: this game does not read [Rewind] (TOLVANE_REWIND_DEPTH and "
            "TOLVANE_REWIND_INTERVAL set its rewind); the line is not used\n");
  const char *first = nullptr;
  EXPECT_EQ(config_reported_lines(&first), 1);
  desc.rewind_settings = 1;
  EXPECT_EQ(read("[Rewind]\nDepth = 1000\n"), "config.ini:2: Depth = 1000 is outside 4..240; 240 is used\n");
  g_host_descriptor = nullptr;
}

// A number is stored only when it fits its field as written; a refused line
// keeps its text through a write-back until the setting itself changes.
TEST_F(ConfigTest, NumbersOutsideTheirFieldAreRefusedAndTheirLinesKept) {
  struct Case {
    const char *name, *section, *line, *range, *kept;
    bool (*unchanged)();  // the field still holds its value from before the line
  } cases[] = {
      {"scale above 8 bits", "Graphics", "WindowScale = 300", "0..255", ", 3",
       [] { return g_host_settings.WindowScale == 3; }},
      {"negative fullscreen", "Graphics", "Fullscreen = -1", "0..255", ", 0",
       [] { return g_host_settings.Fullscreen == 0; }},
      {"window width above 32 bits", "Graphics", "WindowSize = 4294967296x600", "-2147483648..2147483647", "",
       [] { return g_host_settings.window_width == 0 && g_host_settings.window_height == 0; }},
      {"negative rate", "Sound", "AudioFreq = -5", "0..65535", ", 32040",
       [] { return g_host_settings.AudioFreq == 32040; }},
      {"channels above 8 bits", "Sound", "AudioChannels = 258", "0..255", ", 2",
       [] { return g_host_settings.AudioChannels == 2; }},
      {"samples above 16 bits", "Sound", "AudioSamples = 67584", "0..65535", ", 2048",
       [] { return g_host_settings.AudioSamples == 2048; }},
      {"run-ahead above 32 bits", "General", "RunAhead = 4294967297", "-2147483648..2147483647", ", 0",
       [] { return g_host_settings.RunAhead == 0; }},
      {"deadzone above 32 bits", "GamepadMap", "GamepadDeadzone = 2147483648", "-2147483648..2147483647", "",
       [] { return g_host_settings.GamepadDeadzone == 3277; }},
      {"depth beyond any integer", "Rewind", "Depth = 99999999999999999999999", "-2147483648..2147483647", ", 60",
       [] { return g_host_settings.rewind_depth == 60; }},
      {"source above 2", "Controller", "SourceP2 = 3", "0..2", "", [] { return g_host_settings.SourceP[1] == 0; }},
  };
  for (const Case &c : cases) {
    SetUp();
    config_enable_rewind_keys();
    std::string text = std::string("[") + c.section + "]\n" + c.line + "\n";
    std::string value = std::string(c.line).substr(std::string(c.line).find("= ") + 2);
    std::string key = std::string(c.line).substr(0, std::string(c.line).find(' '));
    EXPECT_EQ(read(text), "config.ini:2: " + key + " = " + value + " is outside " + c.range +
                              "; the setting keeps its value" + c.kept + "\n")
        << c.name;
    EXPECT_TRUE(c.unchanged()) << c.name;
    write_every_setting(nullptr);
    std::string out = read_file("config.ini");
    EXPECT_NE(out.find(std::string(c.line) + "\n"), std::string::npos) << c.name << ": the line is kept\n" << out;
    EXPECT_EQ(out.find(key + " = ", out.find(c.line) + 1), std::string::npos) << c.name << ": nothing added\n" << out;
  }

  // Values that fit are taken as written; start-up bounds them further.
  SetUp();
  EXPECT_EQ(read("[Graphics]\nWindowScale = 255\n[Sound]\nAudioFreq = 65535\n"),
            "config.ini:2: WindowScale = 255 is outside 1..10; 10 is used\n"
            "config.ini:4: AudioFreq = 65535 is outside 11025..48000 Hz; 44100 is used\n");
  EXPECT_EQ(g_host_settings.WindowScale, 255);
  EXPECT_EQ(g_host_settings.AudioFreq, 65535);

  // A refused setting the player then changes during play is written.
  SetUp();
  read("[Graphics]\nWindowScale = 300\n");
  g_host_settings.WindowScale = 4;
  write_every_setting(nullptr);
  std::string out = read_file("config.ini");
  EXPECT_NE(out.find("[Graphics]\nWindowScale = 4\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("300"), std::string::npos) << out;
}

// Text that is no number is refused with the file, the line and the value,
// and the line stays as written (it used to read as 0 and be rewritten as
// the default); any run-ahead count is taken as written (at most 4 frames of
// it run) and is no line to check; unknown key and button names name their
// line.
TEST_F(ConfigTest, NoNumbersAreReportedAndAnyRunAheadIsTaken) {
  struct Case {
    const char *name, *text, *message;
  } cases[] = {
      {"a word", "[Graphics]\nWindowScale = abc\n",
       "config.ini:2: WindowScale = abc is not a number; the setting keeps its value, 3\n"},
      {"a number with a tail", "[Sound]\nAudioFreq = 48k\n",
       "config.ini:2: AudioFreq = 48k is not a number; the setting keeps its value, 32040\n"},
      {"run-ahead above 4 is taken as it is", "[General]\nRunAhead = 6\n", ""},
      {"run-ahead of 4", "[General]\nRunAhead = 4\n", ""},
      {"a key name nobody knows", "[KeyMap]\nTurbo = Tabb\n",
       "config.ini:2: Unknown key: 'Tabb'\nconfig.ini:2: Turbo keeps its default key, Tab\n"},
      {"a pad button nobody knows", "[GamepadMap]\nTurbo = Bx\n", "config.ini:2: Unknown gamepad button: 'Bx'\n"},
  };
  for (const Case &c : cases) {
    SetUp();
    EXPECT_EQ(read(c.text), c.message) << c.name;
  }
  SetUp();
  read("[General]\nRunAhead = 6\n");
  EXPECT_EQ(g_host_settings.RunAhead, 6);
  EXPECT_EQ(config_reported_lines(nullptr), 0);
  SetUp();
  read("[Graphics]\nWindowScale = abc\n");
  EXPECT_EQ(g_host_settings.WindowScale, 3) << "the setting keeps its default, the default text's scale";
  write_every_setting(nullptr);
  std::string out = read_file("config.ini");
  EXPECT_NE(out.find("WindowScale = abc\n"), std::string::npos) << "the line is kept as written\n" << out;
  EXPECT_EQ(out.find("WindowScale = 3"), std::string::npos) << out;
}

TEST_F(ConfigTest, RefusedWordsAreKeptThroughAWriteBack) {
  std::string err = read("[Graphics]\nDisplayAspect = 5:4\n[Sound]\nEnableAudio = maybe\n");
  EXPECT_EQ(err, "config.ini:2: Can't parse 'DisplayAspect'\nconfig.ini:4: Can't parse 'EnableAudio'\n");
  write_every_setting(nullptr);
  std::string out = read_file("config.ini");
  EXPECT_EQ(out.rfind("[Graphics]\nDisplayAspect = 5:4\n", 0), 0u) << out;
  EXPECT_NE(out.find("[Sound]\nEnableAudio = maybe\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("DisplayAspect = 4:3"), std::string::npos) << out;
}

TEST_F(ConfigTest, NulByteIsReportedWithItsLineAndReadingGoesOn) {
  using namespace std::string_literals;
  std::string text = "[Sound]\nVolume = 40\nAudio\0Freq = 1\nAudioSamples = 512\n"
                     "EnableAudio = 0\0\n[Graphics]\nWindowScale = 4\n"s;
  EXPECT_EQ(read(text),
            "config.ini:3: NUL byte in the line; the line is skipped\n"
            "config.ini:5: NUL byte in the line; the line is skipped\n");
  EXPECT_EQ(g_host_settings.Volume, 40);
  EXPECT_EQ(g_host_settings.AudioFreq, 32040);
  EXPECT_EQ(g_host_settings.AudioSamples, 512) << "the lines after a NUL byte are read";
  EXPECT_EQ(g_host_settings.EnableAudio, 1);
  EXPECT_EQ(g_host_settings.WindowScale, 4);
}

TEST_F(ConfigTest, DefaultsAreInstalledBeforeEachRead) {
  g_host_settings.Volume = 7;
  g_host_settings.WindowScale = 5;
  g_host_settings.Fullscreen = 2;
  write_file("empty.ini", "");
  testing::internal::CaptureStderr();
  read_config("empty.ini");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(g_host_settings.Volume, 100);
  EXPECT_EQ(g_host_settings.WindowScale, 3) << "the default text's scale";
  EXPECT_EQ(g_host_settings.Fullscreen, 2) << "fields without a default keep their value";
  EXPECT_EQ(g_host_settings.AudioFreq, 32040);
  EXPECT_EQ(g_host_settings.CoverageCapture, -1);
  EXPECT_EQ(g_host_settings.SourceP[0], 1);
}

// A configuration file that is not there (--config naming a new one) plays
// with the settings of the default file, as a fresh folder does, not with
// the reader's bare defaults (AudioFreq 32040 where the file says 32000).
TEST_F(ConfigTest, AMissingFileReadsAsTheDefaultFile) {
  write_file("default.ini", default_config_text());
  read_config("default.ini");
  const HostSettings from_file = g_host_settings;
  g_host_settings = HostSettings{};
  g_host_settings.Fullscreen = 2;
  testing::internal::CaptureStderr();
  read_config("missing.ini");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Warning: Unable to read config file missing.ini (there is no such file); the default settings are "
            "used\n");
  EXPECT_EQ(g_host_settings.AudioFreq, from_file.AudioFreq);
  EXPECT_EQ(g_host_settings.AudioFreq, 32000);
  EXPECT_EQ(g_host_settings.Fullscreen, from_file.Fullscreen);
  EXPECT_EQ(g_host_settings.WindowScale, from_file.WindowScale);
  EXPECT_EQ(g_host_settings.NoSpriteLimits, from_file.NoSpriteLimits);
  EXPECT_EQ(g_host_settings.NewRenderer, from_file.NewRenderer);
  EXPECT_EQ(g_host_settings.Volume, from_file.Volume);
}

TEST_F(ConfigTest, LocalFileOverridesAndIncludesNest) {
  ASSERT_EQ(mkdir("inc", 0755), 0);
  write_file("inc/a.ini", "[Sound]\nVolume = 20\n!include b.ini\nAudioSamples = 512\n");
  write_file("inc/b.ini", "[Graphics]\nWindowScale = 4\n");
  write_file("config.local.ini", "[Sound]\nVolume = 60\n");
  std::string err = read("[Sound]\nEnableAudio = 0\n!include \"inc/a.ini\"\nAudioChannels = 1\n");
  EXPECT_EQ(err, "");
  EXPECT_EQ(g_host_settings.Volume, 60) << "config.local.ini wins";
  EXPECT_EQ(g_host_settings.EnableAudio, 0) << "the main file's other settings stay";
  EXPECT_EQ(g_host_settings.WindowScale, 4);
  EXPECT_EQ(g_host_settings.AudioSamples, 512) << "an include returns to its own section";
  EXPECT_EQ(g_host_settings.AudioChannels, 1);
}

TEST_F(ConfigTest, IncludeChainStopsBelowElevenFiles) {
  for (int i = 1; i <= 12; i++)
    write_file("f" + std::to_string(i) + ".ini",
               "[Sound]\nVolume = " + std::to_string(i) + "\n!include f" + std::to_string(i + 1) + ".ini\n");
  std::string err = read("!include f1.ini\n");
  EXPECT_EQ(err, "Warning: Unable to read f12.ini\n");
  EXPECT_EQ(g_host_settings.Volume, 11);

  write_file("self.ini", "[Sound]\nVolume = 9\n!include self.ini\n");
  err = read("!include self.ini\n");
  EXPECT_EQ(err, "self.ini:3: !include loop: self.ini includes itself; it is not read\n")
      << "a self-include is named as a loop";
}

// Loops through other spellings of a file open above: each is refused at
// its line, and everything else is read.
TEST_F(ConfigTest, IncludeLoopsAreFoundByTheFileNotItsSpelling) {
  ASSERT_EQ(mkdir("sub", 0755), 0);
  ASSERT_EQ(symlink(".", "link"), 0);
  struct Case {
    const char *name, *config, *says;
  } cases[] = {
      {"./", "[Sound]\nVolume = 7\n!include ./config.ini\n", "config.ini:3: !include loop: ./config.ini includes itself"},
      {"sub/..", "[Sound]\n!include sub/../config.ini\nVolume = 7\n",
       "config.ini:2: !include loop: sub/../config.ini includes itself"},
      {"a link to the folder", "!include link/config.ini\n[Sound]\nVolume = 7\n",
       "config.ini:1: !include loop: link/config.ini includes itself"},
  };
  for (const Case &c : cases) {
    std::string err = read(c.config);
    EXPECT_EQ(err, std::string(c.says) + "; it is not read\n") << c.name;
    EXPECT_EQ(g_host_settings.Volume, 7) << c.name;
  }
}

// Each level includes the next four times: without a budget, nine levels
// read 4^9 files.
TEST_F(ConfigTest, IncludeFanOutStopsWhenTheBudgetIsSpent) {
  for (int i = 1; i < 9; i++) {
    std::string text = "[Sound]\n";
    for (int k = 0; k < 4; k++) text += "!include l" + std::to_string(i + 1) + ".ini\n";
    write_file("l" + std::to_string(i) + ".ini", text);
  }
  write_file("l9.ini", "[Sound]\nVolume = 33\n");
  std::string err = read("[Sound]\n!include l1.ini\n!include l1.ini\nEnableAudio = 0\n");
  EXPECT_EQ(g_host_settings.Volume, 33);
  EXPECT_EQ(g_host_settings.EnableAudio, 0) << "the lines after the refused includes are read";
  size_t refused = 0;
  for (size_t p = err.find("!include budget spent: already 256 files read"); p != std::string::npos;
       p = err.find("!include budget spent", p + 1))
    refused++;
  EXPECT_GT(refused, 0u) << err.substr(0, 2000);
  // Every file read refuses at most its four include lines.
  EXPECT_LE(refused, 4u * (kConfigIncludeFiles + 1));
  EXPECT_NE(err.find("config.ini:3: !include budget spent: already 256 files read; l1.ini is not read"),
            std::string::npos)
      << "the second include of the top file is refused by name and line\n"
      << err.substr(0, 2000);
}

// A top file reads at most 256 files with its includes, itself counted: the
// 256th is read, and the include line that would read a 257th is refused by
// name and line, at whatever level it sits.
TEST_F(ConfigTest, IncludeBudgetCountsTheTopFileAndEveryIncludeBelowIt) {
  write_file("leaf.ini", "[Sound]\n");
  write_file("last.ini", "[Sound]\nVolume = 77\n");
  struct Case {
    const char *name;
    int top_includes;  // include lines of config.ini (its last one names last.ini)
    int mid_includes;  // when not 0: config.ini includes mid.ini once, which has these
    const char *refused;  // the refused line, or null
  } cases[] = {
      {"config.ini and 255 includes: 256 files", 255, 0, nullptr},
      {"config.ini and 256 includes", 256, 0, "config.ini:258"},
      {"config.ini, mid.ini and 254 includes: 256 files", 1, 254, nullptr},
      {"config.ini, mid.ini and 255 includes", 1, 255, "mid.ini:256"},
  };
  auto includes = [](int n) {
    std::string text;
    for (int i = 1; i < n; i++) text += "!include leaf.ini\n";
    return text + "!include last.ini\n";
  };
  for (const Case &c : cases) {
    std::string top = "[Sound]\nVolume = 5\n";
    if (c.mid_includes) {
      write_file("mid.ini", "[Sound]\n" + includes(c.mid_includes));
      top += "!include mid.ini\n";
    } else {
      top += includes(c.top_includes);
    }
    std::string err = read(top);
    if (c.refused) {
      EXPECT_EQ(err, std::string(c.refused) + ": !include budget spent: already 256 files read; last.ini is not read\n")
          << c.name;
      EXPECT_EQ(g_host_settings.Volume, 5) << c.name << ": the refused file was read";
    } else {
      EXPECT_EQ(err, "") << c.name;
      EXPECT_EQ(g_host_settings.Volume, 77) << c.name << ": the 256th file was not read";
    }
  }
}

TEST_F(ConfigTest, IncludesStopWhenTheBytesReadAreSpent) {
  std::string big = "[Sound]\n";
  while (big.size() < (3u << 20)) big += std::string(63, '#') + "\n";
  std::string config = "[Sound]\n";
  for (int i = 1; i <= 7; i++) {
    write_file("big" + std::to_string(i) + ".ini", big + "Volume = " + std::to_string(i) + "\n");
    config += "!include big" + std::to_string(i) + ".ini\n";
  }
  std::string err = read(config);
  EXPECT_EQ(err,
            "config.ini:7: !include budget spent: more than 16 MiB read with big6.ini; it is not read\n"
            "config.ini:8: !include budget spent: already 16 MiB read; big7.ini is not read\n");
  EXPECT_EQ(g_host_settings.Volume, 5) << "the files within the budget are read";
}

TEST_F(ConfigTest, OversizedOrDirectoryConfigIsRefusedWithItsName) {
  write_file("big.ini", "[Sound]\n" + std::string(kConfigFileLimit, '#'));
  testing::internal::CaptureStderr();
  read_config("big.ini");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Warning: big.ini is larger than 4 MiB; it is not read\n"
            "Warning: Unable to read config file big.ini\n");
  ASSERT_EQ(mkdir("dir.ini", 0755), 0);
  testing::internal::CaptureStderr();
  read_config("dir.ini");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Warning: dir.ini is a folder, not a file; it is not read\n"
            "Warning: Unable to read config file dir.ini\n");
}

// A megabyte-long line is refused at its line, and the message shows its
// start and its length, not the whole line.
TEST_F(ConfigTest, HugeLinesAreCutInMessages) {
  const std::string key(1 << 20, 'k');
  std::string err = read("[Sound]\n" + key + " = 1\n[" + key + "]\n");
  EXPECT_LT(err.size(), 1000u) << "the line was echoed whole";
  EXPECT_NE(err.find("config.ini:2: Can't parse '" + key.substr(0, 160) + "... (1048576 bytes)': [Sound] has no such setting"), std::string::npos)
      << err.substr(0, 600);
  EXPECT_NE(err.find("config.ini:3: Invalid .ini section [" + key.substr(0, 159) + "... (1048578 bytes)\n"),
            std::string::npos)
      << err.substr(0, 600);
}

// The session's write at exit over the default text, after the player
// changed each setting the commands in play change: the lines the text has
// (Fullscreen, RunAhead, Volume) are replaced in place, the others added
// where their section ends (FrameBlend and VSync after the blank line that
// closes [Graphics], directly before [Sound]), and every other byte stays.
// Read back, nothing differs, and the file is not written again.
TEST_F(ConfigTest, WriteBackOfTheDefaultText) {
  read(default_config_text());
  HostSettings &s = g_host_settings;
  s.Fullscreen = 1;
  s.VSync = 2;
  s.FrameBlend = 1;
  s.RunAhead = 2;
  s.Volume = 40;
  EXPECT_TRUE(write_session_changes(nullptr));
  if (const char *keep = getenv("TOLVANE_REFERENCE_OUT"))
    write_file(std::string(keep) + "/default_writeback.ini", read_file("config.ini"));
  EXPECT_EQ(read_file("config.ini"), read_file(kGolden + "default_writeback.ini"));
  const std::string once = read_file("config.ini");
  struct stat first = {}, second = {};
  ASSERT_EQ(stat("config.ini", &first), 0);
  read(once);
  EXPECT_TRUE(write_session_changes(nullptr));
  ASSERT_EQ(stat("config.ini", &second), 0);
  EXPECT_EQ(read_file("config.ini"), once) << "a second write-back changes nothing";
  EXPECT_EQ(first.st_ino, second.st_ino) << "nothing changed: the file is not written again";
}

// The launcher's write of the settings it changed, into a file with CRLF
// line ends, comments, a commented-out key, retired lines, a long line and
// sections the writer has no rows for: each named setting replaces its
// key's first line in its section (a commented-out one too), keys the file
// lacks close their sections or follow in new ones, and every other line
// stays byte for byte, its line end included; new lines end as the file's
// first line does.
TEST_F(ConfigTest, WriteBackMergesInPlace) {
  write_file("config.ini", read_file(kGolden + "merge_input.ini"));
  HostSettings &s = g_host_settings;
  s.EnableAudio = 1;
  s.Volume = 35;
  s.AudioFreq = 48000;
  s.WindowScale = 2;
  s.Fullscreen = 1;
  s.DisplayAspect = 2;
  s.OutputMethod = 2;
  s.LinearFiltering = 1;
  s.Shader = "shaders/crt.glslp";
  s.Widescreen = 1;
  s.FrameBlend = 1;
  s.VSync = 2;
  strcpy(s.Renderer, "opengl");
  s.EnableGamepad[1] = 1;
  s.GamepadDeadzone = 4000;
  s.SkipLauncher = 1;
  s.RunAhead = 2;
  s.SourceP[0] = 2;
  s.SourceP[1] = 1;
  strcpy(s.PlayerName, "Ana");
  static const ConfigKey kChanged[] = {
      {"Sound", "EnableAudio"},       {"Sound", "Volume"},          {"Sound", "AudioFreq"},
      {"Graphics", "WindowScale"},    {"Graphics", "Fullscreen"},   {"Graphics", "DisplayAspect"},
      {"Graphics", "OutputMethod"},   {"Graphics", "LinearFiltering"}, {"Graphics", "Shader"},
      {"Graphics", "Widescreen"},     {"Graphics", "FrameBlend"},   {"Graphics", "VSync"},
      {"Graphics", "Renderer"},       {"GamepadMap", "EnableGamepad2"}, {"GamepadMap", "GamepadDeadzone"},
      {"General", "SkipLauncher"},    {"General", "RunAhead"},      {"Controller", "SourceP1"},
      {"Controller", "SourceP2"},     {"Netplay", "PlayerName"},
  };
  EXPECT_TRUE(write_launcher_changes("config.ini", kChanged, (int)(sizeof kChanged / sizeof kChanged[0])));
  if (const char *keep = getenv("TOLVANE_REFERENCE_OUT"))
    write_file(std::string(keep) + "/merge_expected.ini", read_file("config.ini"));
  EXPECT_EQ(read_file("config.ini"), read_file(kGolden + "merge_expected.ini"));
}

// The start-up migrations rewrite the items and values they moved; every
// other byte stays, and a file with nothing left to move is not written.
TEST_F(ConfigTest, MigrationsRewriteOnlyWhatTheyMove) {
  const std::string before =
      "[KeyMap]\r\n"
      "# VolumeUp = Shift+=\r\n"
      "VolumeUp = Shift+=, Ctrl+u  # old\r\n"
      "VolumeDown = Ctrl+d,shift+-\r\n"
      "Turbo = Space\r\n"
      "[GamepadMap]\r\n"
      "GamepadDeadzone = 10000\r\n"
      "[Sound]\r\n"
      "EnableAudio = 0";
  std::string after = before;
  after.replace(after.find("Shift+=, "), 7, "Keypad +");
  after.replace(after.find("shift+-"), 7, "Keypad -");
  after.replace(after.find("10000"), 5, "3277");
  EXPECT_EQ(read(before), "");
  EXPECT_TRUE(config_volume_keys_migrated());
  EXPECT_TRUE(config_deadzone_migrated());
  EXPECT_TRUE(WriteConfigFile(nullptr));
  EXPECT_EQ(read_file("config.ini"), after);
  struct stat once = {}, twice = {};
  ASSERT_EQ(stat("config.ini", &once), 0);
  EXPECT_TRUE(WriteConfigFile(nullptr));
  ASSERT_EQ(stat("config.ini", &twice), 0);
  EXPECT_EQ(once.st_ino, twice.st_ino) << "the migrations are written once";

  config_state() = ConfigState{};
  EXPECT_EQ(read(after), "");
  EXPECT_FALSE(config_volume_keys_migrated() || config_deadzone_migrated());
  EXPECT_EQ(hotkey_lookup_key(SDLK_KP_PLUS, SDL_KMOD_NONE), kCmdVolumeUp);
  EXPECT_EQ(hotkey_lookup_key(SDLK_U, SDL_KMOD_CTRL), kCmdVolumeUp);
  EXPECT_EQ(hotkey_lookup_key(SDLK_D, SDL_KMOD_CTRL), kCmdVolumeDown);
  EXPECT_EQ(hotkey_lookup_key(SDLK_SPACE, SDL_KMOD_NONE), kCmdTurbo);
  struct stat first = {}, second = {};
  ASSERT_EQ(stat("config.ini", &first), 0);
  EXPECT_TRUE(WriteConfigFile(nullptr));
  ASSERT_EQ(stat("config.ini", &second), 0);
  EXPECT_EQ(first.st_ino, second.st_ino) << "nothing to move: the file is not written";
  read(before);
  EXPECT_TRUE(WriteConfigFile("absent.ini"));
  EXPECT_FALSE(file_exists("absent.ini"));

  struct Case {
    const char *text, *expected;  // expected null: the text unchanged
  } cases[] = {
      {"[KeyMap]\nVolumeUp =\nVolumeUp\nVolumeUp = ,,\n[KeyMap\n#VolumeUp = Shift+=", nullptr},
      {"[KeyMap]\nVolumeUp = ,Shift+=,\nVolumeDown = Ctrl+Shift+-",
       "[KeyMap]\nVolumeUp = ,Keypad +,\nVolumeDown = Ctrl+Shift+-"},
      {"[GamepadMap]\nGamepadDeadzone = 10000x\nGamepadDeadzone =\n[Sound]\nGamepadDeadzone = 10000", nullptr},
      {"[GamepadMap]\nGamepadDeadzone=+10000\t# wide", "[GamepadMap]\nGamepadDeadzone=3277\t# wide"},
      {"VolumeUp = Shift+=\n[]\nGamepadDeadzone = 10000\n", nullptr},
  };
  for (const Case &c : cases) {
    SetUp();
    read(c.text);
    EXPECT_TRUE(WriteConfigFile(nullptr)) << c.text;
    EXPECT_EQ(read_file("config.ini"), c.expected ? c.expected : c.text);
  }
}

// The session's write compares with the file as last written: a setting the
// launcher already wrote is not written again, one changed after it is.
TEST_F(ConfigTest, SessionChangesCompareWithTheLastWrite) {
  read("[Sound]\nVolume = 80\n[Graphics]\nVSync = adaptive\n");
  g_host_settings.Volume = 50;
  g_host_settings.EnableAudio = 0;
  const ConfigKey volume = {"Sound", "Volume"};
  EXPECT_TRUE(write_launcher_changes(nullptr, &volume, 1));
  const std::string written = read_file("config.ini");
  EXPECT_EQ(written, "[Sound]\nVolume = 50\n[Graphics]\nVSync = adaptive\n");
  EXPECT_TRUE(write_session_changes(nullptr));
  EXPECT_EQ(read_file("config.ini"), written);
  g_host_settings.Volume = 55;
  g_host_settings.VSync = 0;
  EXPECT_TRUE(write_session_changes(nullptr));
  EXPECT_EQ(read_file("config.ini"), "[Sound]\nVolume = 55\n[Graphics]\nVSync = 0\n");
}

// The player's edit of the file between two writes stays: a write puts in
// only what changed since the one before, so a setting the launcher wrote
// first is not written again over the edit when the next write is of
// something else.
TEST_F(ConfigTest, AnEditBetweenTwoWritesIsKept) {
  struct Case {
    const char *name;
    bool (*second)();
    const char *expected;
  } cases[] = {
      {"the session's write",
       [] {
         g_host_settings.VSync = 0;
         return write_session_changes(nullptr);
       },
       "[Sound]\nVolume = 70 # by hand\n[Graphics]\nVSync = 0\nWindowScale = 2\n"},
      {"the launcher's write",
       [] {
         static const ConfigKey scale = {"Graphics", "WindowScale"};
         g_host_settings.WindowScale = 4;
         return write_launcher_changes(nullptr, &scale, 1);
       },
       "[Sound]\nVolume = 70 # by hand\n[Graphics]\nVSync = adaptive\nWindowScale = 4\n"},
  };
  for (const Case &c : cases) {
    read("[Sound]\nVolume = 80\n[Graphics]\nVSync = adaptive\nWindowScale = 2\n");
    g_host_settings.Volume = 50;
    const ConfigKey volume = {"Sound", "Volume"};
    EXPECT_TRUE(write_launcher_changes(nullptr, &volume, 1)) << c.name;
    EXPECT_EQ(read_file("config.ini"), "[Sound]\nVolume = 50\n[Graphics]\nVSync = adaptive\nWindowScale = 2\n")
        << c.name;
    write_file("config.ini", "[Sound]\nVolume = 70 # by hand\n[Graphics]\nVSync = adaptive\nWindowScale = 2\n");
    EXPECT_TRUE(c.second()) << c.name;
    EXPECT_EQ(read_file("config.ini"), c.expected) << c.name << ": the edit of a setting already written was lost";
  }
}

// A write whose replacement of the file failed (here the rename, as on a
// full or failing disk) has written nothing: the file keeps its old lines,
// and the next write of the session still writes the change.
TEST_F(ConfigTest, AFailedWriteIsNotRememberedAsWritten) {
  struct Case {
    const char *name;
    bool (*write)();
  } cases[] = {
      {"the session's write", [] { return write_session_changes(nullptr); }},
      {"the launcher's write",
       [] {
         static const ConfigKey volume = {"Sound", "Volume"};
         return write_launcher_changes(nullptr, &volume, 1);
       }},
  };
  for (const Case &c : cases) {
    read("[Sound]\nVolume = 80\n");
    g_host_settings.Volume = 50;
    file_publish_fault_for_tests = [](FilePublishStep step, const char *) { return step == kPublishRename; };
    testing::internal::CaptureStderr();
    const bool written = c.write();
    const std::string err = testing::internal::GetCapturedStderr();
    file_publish_fault_for_tests = nullptr;
    EXPECT_FALSE(written) << c.name;
    EXPECT_EQ(err, "Warning: unable to write config file config.ini\n") << c.name;
    EXPECT_EQ(read_file("config.ini"), "[Sound]\nVolume = 80\n") << c.name;
    EXPECT_TRUE(write_session_changes(nullptr)) << c.name;
    EXPECT_EQ(read_file("config.ini"), "[Sound]\nVolume = 50\n") << c.name << ": the failed write counted as written";
  }
}

// A last line without its line end gets one before the session's write adds
// a row after it: the file still reads line by line, both settings kept.
TEST_F(ConfigTest, ARowAddedAfterALastLineWithoutItsLineEndGoesOnALineOfItsOwn) {
  struct Case {
    const char *name, *text, *eol;
  } cases[] = {
      {"\\n file", "[Graphics]\nWindowScale = 2", "\n"},
      {"\\r\\n file", "[Graphics]\r\nWindowScale = 2", "\r\n"},
  };
  for (const Case &c : cases) {
    SetUp();
    read(c.text);
    ASSERT_EQ(g_host_settings.WindowScale, 2) << c.name;
    g_host_settings.Fullscreen = 1;
    ASSERT_TRUE(write_session_changes(nullptr)) << c.name;
    const std::string text = read_file("config.ini");
    const std::string eol = c.eol;
    EXPECT_EQ(text.rfind(std::string(c.text) + eol + "Fullscreen = 1" + eol, 0), 0u) << c.name << ":\n" << text;
    for (size_t at = 0, nl; at < text.size(); at = nl + 1) {
      nl = text.find('\n', at);
      ASSERT_NE(nl, std::string::npos) << c.name << ": the last line has no line end";
      const std::string line = text.substr(at, nl - at);
      EXPECT_LE(std::count(line.begin(), line.end(), '='), 1) << c.name << ": two settings on one line: " << line;
    }
    g_host_settings = HostSettings{};
    EXPECT_EQ(read(text), "") << c.name;
    EXPECT_EQ(g_host_settings.WindowScale, 2) << c.name;
    EXPECT_EQ(g_host_settings.Fullscreen, 1) << c.name;
  }
}

// A UTF-8 byte-order mark, as editors on some desktops put before the first
// line, belongs to no line: the first section reads, and a write-back keeps
// the mark and changes the setting where it stands, in that same section.
TEST_F(ConfigTest, AByteOrderMarkIsNoPartOfTheFirstSection) {
  EXPECT_EQ(read("\xEF\xBB\xBF[Sound]\nVolume = 40\n"), "");
  EXPECT_EQ(g_host_settings.Volume, 40);
  g_host_settings.Volume = 50;
  const ConfigKey volume = {"Sound", "Volume"};
  EXPECT_TRUE(write_launcher_changes(nullptr, &volume, 1));
  EXPECT_EQ(read_file("config.ini"), "\xEF\xBB\xBF[Sound]\nVolume = 50\n");
  // A mark further on is text of its line, as before.
  EXPECT_EQ(read("[Sound]\n\xEF\xBB\xBF[Graphics]\n"), "config.ini:2: Expecting 'key=value'\n");
}

// A missing config.ini, as the game writes it: the launcher's write of the
// settings it changed starts the file with their sections, in the writer's
// row order, each after a blank line; the session's write at exit adds the
// sections of its own changes after them.
TEST_F(ConfigTest, WriteToAMissingFileAppendsSections) {
  testing::internal::CaptureStderr();
  read_config("absent.ini");
  testing::internal::GetCapturedStderr();
  config_enable_rewind_keys();
  HostSettings &s = g_host_settings;
  s.rewind_depth = 120;
  s.SourceP[0] = 2;
  static const ConfigKey kLauncher[] = {
      {"Rewind", "Depth"}, {"Controller", "SourceP1"}, {"GamepadMap", "EnableGamepad1"}};
  EXPECT_TRUE(write_launcher_changes("absent.ini", kLauncher, 3));
  s.Volume = 40;
  s.Fullscreen = 1;
  EXPECT_TRUE(write_session_changes("absent.ini"));
  if (const char *keep = getenv("TOLVANE_REFERENCE_OUT"))
    write_file(std::string(keep) + "/missing_expected.ini", read_file("absent.ini"));
  EXPECT_EQ(read_file("absent.ini"), read_file(kGolden + "missing_expected.ini"));
}

TEST_F(ConfigTest, WriterKeepsExtraPlayersUnlessTheTitleHasThem) {
  const std::string input = "[GamepadMap]\nEnableGamepad3 = true\n[Controller]\nSourceP3 = 2\n";
  write_file("config.ini", input);
  g_host_settings.SourceP[2] = 1;
  write_every_setting(nullptr);
  std::string two = read_file("config.ini");
  EXPECT_NE(two.find("EnableGamepad3 = true\n"), std::string::npos);
  EXPECT_NE(two.find("SourceP3 = 2\n"), std::string::npos);
  EXPECT_EQ(two.find("EnableGamepad4"), std::string::npos);

  write_file("config.ini", input);
  config_set_player_count(3);
  write_every_setting(nullptr);
  std::string three = read_file("config.ini");
  EXPECT_NE(three.find("EnableGamepad3 = false\n"), std::string::npos);
  EXPECT_NE(three.find("SourceP3 = 1\n"), std::string::npos);
  EXPECT_EQ(three.find("EnableGamepad4"), std::string::npos);
}

TEST_F(ConfigTest, WriterNeverReplacesAFileItCannotRead) {
  std::string big = "[Sound]\n" + std::string(kConfigFileLimit, ';');
  write_file("config.ini", big);
  testing::internal::CaptureStderr();
  write_every_setting(nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Warning: config.ini is larger than 4 MiB; it is not rewritten\n"
            "Warning: unable to write config file config.ini\n");
  EXPECT_EQ(read_file("config.ini").size(), big.size());
}

TEST_F(ConfigTest, VsyncParserAndSourceQueries) {
  struct Case {
    const char *text;
    bool ok;
    uint8_t value;
  } cases[] = {{"Adaptive", true, 2}, {"2", true, 2}, {"on", true, 1}, {"0", true, 0}, {"3", false, 0}};
  for (const Case &c : cases) {
    uint8_t v = 0;
    EXPECT_EQ(config_parse_vsync(c.text, &v), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
  EXPECT_FALSE(config_source_explicit(-1));
  EXPECT_FALSE(config_source_explicit(8));
}

}  // namespace

namespace {

// Lines no writer row owns, in sections the reader does or does not know,
// with garbage bytes: reading never stops, writing keeps every one of them.
TEST_F(ConfigTest, GarbageIsReadAndKeptWhole) {
  static const char *const kFragments[] = {
      "[Nope]", "[Sound", "[controller.x]", "=", "==", "# note", "Foo = 1", "Volume", "\t  ", "\x01\x02\xff",
      "!include", "!include missing.ini", "Key=Value=More", "[]", "WindowSize = 9x", "Msu1 = 3", ";", "  [Features]",
      "A = \"quoted # cut\"", "Load = F1,,F3"};
  uint32_t seed = 12345;
  std::string text;
  for (int i = 0; i < 400; i++) {
    seed = seed * 1103515245u + 12345u;
    text += kFragments[(seed >> 16) % (sizeof kFragments / sizeof kFragments[0])];
    text += (seed & 0x100) ? "\r\n" : "\n";
  }
  write_file("config.ini", text);
  testing::internal::CaptureStderr();
  read_config(nullptr);
  testing::internal::GetCapturedStderr();
  testing::internal::CaptureStderr();
  write_every_setting(nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  std::string lf;
  for (size_t i = 0; i < text.size(); i++)
    if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) lf += text[i];
  // Every line is kept byte for byte, its line end too; new lines end as the
  // first line does. Compared with line feeds alone:
  std::string written = read_file("config.ini"), out;
  for (size_t i = 0; i < written.size(); i++)
    if (!(written[i] == '\r' && i + 1 < written.size() && written[i + 1] == '\n')) out += written[i];
  // Rows of a section the writer knows may be added where that section ends.
  std::string kept;
  for (size_t p = 0; p < out.size();) {
    size_t nl = out.find('\n', p);
    std::string line = out.substr(p, nl - p);
    p = nl + 1;
    bool added = false;
    for (const char *k : {"EnableAudio = ", "AudioFreq = ", "Volume = "})
      if (line.rfind(k, 0) == 0 && lf.find(line + "\n") == std::string::npos) added = true;
    if (!added) kept += line + "\n";
  }
  ASSERT_GE(kept.size(), lf.size());
  EXPECT_EQ(kept.substr(0, lf.size()), lf) << "every line the user wrote survives, in order";
  EXPECT_EQ(kept.substr(lf.size(), 12), "\n[Graphics]\n");
}

}  // namespace
