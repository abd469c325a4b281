/*
 * Checks how settings are built. HandleSwitch parses one command-line switch into a Settings,
 * LoadSettings reads the [KWZ_Options] section of an INI file into it, and UsageText renders the
 * current values. The rejection test also uses that text as a fingerprint of the whole Settings.
 * Switches ignore case and may start with - or /. Integers are clamped to their ranges rather than
 * refused, while a malformed switch raises KwzError UnknownOption naming the argument. Fields
 * flattens the seven raw parameters into an array in the order mode, header, x, y, bytes,
 * alignment, archive.
 */
#include "app/settings.h"

#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <string>
#include <vector>

#include "core/error_code.h"
#include "test_util.h"

namespace kwz {
namespace {

using test::TempDir;
using test::WriteFileBytes;

std::array<int, 7> Fields(const RawSettings& r) {
  return {r.RawMode, r.HeaderSize, r.XSize, r.YSize, r.BytesPerPixel, r.Alignment, r.ArchiveMode};
}

// Numbers are clamped: -E20 gives 15, -E-3 gives 0, -T7 gives 2 and -J257 gives 256. An 11-digit
// value saturates instead of wrapping, and a missing number reads as 0. "-E 4x" gives 4, so a
// space before the digits is passed over and reading stops at the first non-digit.
TEST(Switch, SetsTheIntegerSettings) {
  const struct {
    const char* argument;
    int Settings::*field;
    int expected;
  } cases[] = {
      {"-BMP", &Settings::OutFileType, OutBmp},
      {"/tga", &Settings::OutFileType, OutTga},
      {"-Pnm", &Settings::OutFileType, OutPnm},
      {"-png", &Settings::OutFileType, OutPng},
      {"/PNG", &Settings::OutFileType, OutPng},
      {"-E20", &Settings::MaxError, 15},
      {"-E-3", &Settings::MaxError, 0},
      {"-E", &Settings::MaxError, 0},
      {"-e7", &Settings::MaxError, 7},
      {"-E 4x", &Settings::MaxError, 4},
      {"-E99999999999", &Settings::MaxError, 15},
      {"-E-99999999999", &Settings::MaxError, 0},
      {"-T7", &Settings::TemplateUsage, 2},
      {"/t1", &Settings::TemplateUsage, 1},
      {"-T-1", &Settings::TemplateUsage, 0},
      {"-J8", &Settings::Jobs, 8},
      {"/j1", &Settings::Jobs, 1},
      {"-J", &Settings::Jobs, 0},
      {"-J256", &Settings::Jobs, 256},
      {"-J257", &Settings::Jobs, 256},
      {"-J-2", &Settings::Jobs, 0},
      // -Q takes its digit from the last character of the argument.
      {"-Q", &Settings::FSQ, 9},
      {"-Q-", &Settings::FSQ, 0},
      {"-Q12", &Settings::FSQ, 2},
      {"-q5", &Settings::FSQ, 5},
      // On/off switches look at the last character only.
      {"-F", &Settings::UseFilters, 1},
      {"-F-", &Settings::UseFilters, 0},
      {"-Fx-", &Settings::UseFilters, 0},
      {"-Fxy", &Settings::UseFilters, 1},
      {"-S", &Settings::SleepyWork, 1},
      {"/s-", &Settings::SleepyWork, 0},
      {"-A-", &Settings::AutoCoder, 0},
      {"/a", &Settings::AutoCoder, 1},
      {"-D", &Settings::DeleteFile, 1},
      {"-d-", &Settings::DeleteFile, 0},
      {"-N", &Settings::NotPack, 1},
      {"-N-", &Settings::NotPack, 0},
  };
  // Each case gets a fresh Settings, so only its own switch can have set the field.
  for (const auto& c : cases) {
    Settings s;
    s.*c.field = -99;  // a value no switch produces
    HandleSwitch(s, c.argument);
    EXPECT_EQ(s.*c.field, c.expected) << c.argument;
  }
}

TEST(Switch, SetsTheOutputName) {
  Settings s;
  HandleSwitch(s, "-Oout/pic.kwz");
  EXPECT_EQ(s.OutFName, "out/pic.kwz");
  // -O with nothing after it clears the name set before.
  HandleSwitch(s, "/o");
  EXPECT_EQ(s.OutFName, "");
}

// These include raw values out of range: zero sizes, 5 bytes per pixel, alignment 65536 and a
// negative header.
TEST(Switch, RejectsUnknownSwitchesNamingThem) {
  const char* const arguments[] = {
      "-",    "/",     "-x",   "-bmpx", "-G5",   "-RB5",     "-RL0", "-RX0",
      "-RY0", "-RB0",  "-RZ",  "-R?",   "-RX",   "-RL65536", "-R A", "-RH-1",
  };
  for (const char* argument : arguments) {
    Settings s;
    // The usage text before and after proves a rejected switch changes nothing, even when its
    // leading raw letters parse.
    const std::string before = UsageText(s);
    try {
      HandleSwitch(s, argument);
      ADD_FAILURE() << argument << " was accepted";
    } catch (const KwzError& e) {
      EXPECT_EQ(e.code(), ErrorCode::UnknownOption) << argument;
      // The error carries exactly the argument text that was passed in.
      EXPECT_EQ(e.argument(), argument);
    }
    EXPECT_EQ(UsageText(s), before) << argument << " changed the settings";
  }
}

// Raw switches build on earlier ones. "-R" alone turns raw mode on and keeps X and B from before;
// "-R-" turns it off but keeps Y9. "A" and "A-" set archive mode apart from the mode flag, so
// "-R-A" is mode off with archive on. Unset values stay at 0, 512, 512, 1 and 1.
TEST(Switch, ParsesRawParameters) {
  const struct {
    std::vector<const char*> arguments;
    std::array<int, 7> expected;  // mode, header, x, y, bytes, alignment, archive
  } cases[] = {
      {{"-RX640Y480B3"}, {1, 0, 640, 480, 3, 1, 0}},
      {{"-RAH54"}, {1, 54, 512, 512, 1, 1, 1}},
      {{"/rah54l4"}, {1, 54, 512, 512, 1, 4, 1}},
      {{"-RA", "-RA-"}, {1, 0, 512, 512, 1, 1, 0}},
      {{"-RA-X7"}, {1, 0, 7, 512, 1, 1, 0}},
      {{"-RX640B2", "-R"}, {1, 0, 640, 512, 2, 1, 0}},
      {{"-RY9", "-R-"}, {0, 0, 512, 9, 1, 1, 0}},
      {{"-R-A"}, {0, 0, 512, 512, 1, 1, 1}},
      {{"-RL65535B4"}, {1, 0, 512, 512, 4, 65535, 0}},
      {{"-RH99999999999"}, {1, INT_MAX, 512, 512, 1, 1, 0}},
  };
  for (const auto& c : cases) {
    Settings s;
    // Arguments are applied in order, as on a command line.
    for (const char* argument : c.arguments) HandleSwitch(s, argument);
    EXPECT_EQ(Fields(s.raw), c.expected) << c.arguments.back();
  }
}

TEST(LoadSettings, ReadsEveryKeyAndClampsIntegers) {
  TempDir dir;
  const IniFile ini{dir / "kwz.ini", {}};
  // Each value is out of range or in another spelling: MaxPixels is clamped to 2^32, FSQ -2 to 0,
  // MaxError 40 to 15, TemplateUsage 7 to 2 and Jobs 999 to 256. The words off, yes, no, TRUE and
  // 1 are read as flags, and text after ';' is dropped from Template and OutFName. RawFileInfo
  // takes the -R letters without "-R", and its A turns archive mode on.
  WriteFileBytes(ini.path,
                 "[KWZ_Options]\n"
                 "UseFilters = off\n"
                 "FSQ = -2\n"
                 "SleepyWork = yes\n"
                 "AutoCoder = no\n"
                 "MaxError = 40\n"
                 "TemplateUsage = 7\n"
                 "Template = 123456 ; chosen\n"
                 "Jobs = 999\n"
                 "NotPack = TRUE\n"
                 "DeleteFile = 1\n"
                 "OutFileType = PNM\n"
                 "OutFName = out/all.kwz ; one file\n"
                 "MaxPixels = 99999999999\n"
                 "RawFileInfo = X640Y480B3AL4\n");
  Settings s;
  LoadSettings(s, ini);
  EXPECT_EQ(s.MaxPixels, uint64_t{1} << 32);
  EXPECT_EQ(s.UseFilters, 0);
  EXPECT_EQ(s.FSQ, 0);
  EXPECT_EQ(s.SleepyWork, 1);
  EXPECT_EQ(s.AutoCoder, 0);
  EXPECT_EQ(s.MaxError, 15);
  EXPECT_EQ(s.TemplateUsage, 2);
  EXPECT_EQ(s.Template, 123456);
  EXPECT_EQ(s.Jobs, 256);
  EXPECT_EQ(s.NotPack, 1);
  EXPECT_EQ(s.DeleteFile, 1);
  EXPECT_EQ(s.OutFileType, OutPnm);
  EXPECT_TRUE(s.outFileTypeChosen);
  EXPECT_EQ(s.OutFName, "out/all.kwz");
  EXPECT_EQ(Fields(s.raw), (std::array<int, 7>{1, 0, 640, 480, 3, 4, 1}));
}

TEST(LoadSettings, KeepsCurrentValuesWhereTheFileHasNone) {
  TempDir dir;
  const IniFile ini{dir / "kwz.ini", {}};
  // "abc", "gif" and an empty value are not usable, so those settings keep their current values;
  // only FSQ is taken from the file.
  WriteFileBytes(ini.path,
                 "[KWZ_Options]\nFSQ = 3\nMaxError = abc\nOutFileType = gif\nOutFName =\n");
  Settings s;
  s.Template = 9;
  s.MaxError = 4;
  s.OutFileType = OutTga;
  s.OutFName = "keep.kwz";
  s.raw.RawMode = 1;
  s.raw.XSize = 100;
  LoadSettings(s, ini);
  EXPECT_EQ(s.Template, 0);  // reset before reading
  EXPECT_EQ(s.FSQ, 3);
  EXPECT_EQ(s.MaxError, 4);
  EXPECT_EQ(s.OutFileType, OutTga);
  EXPECT_EQ(s.OutFName, "keep.kwz");
  // MaxPixels is absent from the file, so it keeps the Settings default of 2^30 shown in the usage
  // text.
  EXPECT_EQ(s.MaxPixels, uint64_t{1} << 30);
  // The default RawFileInfo "-" turns raw reading off and keeps its parameters.
  EXPECT_EQ(Fields(s.raw), (std::array<int, 7>{0, 0, 100, 512, 1, 1, 0}));
}

// The jobs setting written to the INI file comes back as written; 0 means
// one job per hardware thread, never none.
// A pixel count may pass 2^31; text, signs and 0 keep the current value.
TEST(LoadSettings, MaxPixelsTakesLargeCounts) {
  TempDir dir;
  const IniFile ini{dir / "kwz.ini", {}};
  const struct {
    const char* value;
    uint64_t expected;
  } cases[] = {{"3000000000", 3000000000u}, {"1", 1}, {"0", 1}, {"-5", 777},
               {"12x", 777},              {"many", 777}};
  for (const auto& c : cases) {
    WriteFileBytes(ini.path, std::string("[KWZ_Options]\nMaxPixels = ") + c.value + "\n");
    Settings s;
    s.MaxPixels = 777;
    LoadSettings(s, ini);
    EXPECT_EQ(s.MaxPixels, c.expected) << c.value;
  }
}

TEST(LoadSettings, JobsRoundTripThroughTheIniFile) {
  TempDir dir;
  const IniFile ini{dir / "kwz.ini", {}};
  for (const int jobs : {0, 1, 7, 256}) {
    // IniWriteInt returns 1 once the value is written.
    ASSERT_EQ(IniWriteInt(ini, IniSection, "Jobs", jobs), 1);
    Settings s;
    s.Jobs = 99;
    LoadSettings(s, ini);
    EXPECT_EQ(s.Jobs, jobs);
    // JobCount turns 0 into at least one job and passes any other value through.
    EXPECT_GE(JobCount(s), 1u);
    if (jobs > 0) {
      EXPECT_EQ(JobCount(s), static_cast<unsigned>(jobs));
    }
  }
}

TEST(LoadSettings, RejectsABadRawFileInfoNamingItAsASwitch) {
  const struct {
    const char* value;
    const char* named;
  } cases[] = {{"Q", "-rQ"}, {"B9", "-rB9"}, {"X0 ; zero", "-rX0"}};
  TempDir dir;
  const IniFile ini{dir / "kwz.ini", {}};
  for (const auto& c : cases) {
    WriteFileBytes(ini.path, std::string("[KWZ_Options]\nRawFileInfo = ") + c.value + "\n");
    Settings s;
    try {
      LoadSettings(s, ini);
      ADD_FAILURE() << c.value << " was accepted";
    } catch (const KwzError& e) {
      EXPECT_EQ(e.code(), ErrorCode::UnknownOption);
      EXPECT_EQ(e.argument(), c.named);
    }
  }
}

TEST(Usage, ShowsTheDefaultSettings) {
  // The exact comparison pins every default, among them MaxPixels 1073741824 and raw sizes 512 x
  // 512 with header 0 and alignment 1.
  EXPECT_EQ(UsageText(Settings{}),
            "Input formats: BMP,TGA,PNM,PNG,RAS,GIF,RAW;   Output formats: BMP,TGA,PNM,PNG,RAW;\n"
            "Usage: KWZ [switches] FName[s] [[switches] FName[s]]\n"
            "Standalone switch can be turned off by '-' symbol appending\n"
            "\t-F     - use image Filters: enabled\n"
            "\t-Q<N>  - filter selection Quality - [0,9]: 1\n"
            "\t-S     - use Slow, but efficient compression: disabled\n"
            "\t-A     - Auto coder: drawn images (charts, text, screens) take the slow coder: enabled\n"
            "\t-E<N>  - set maximal allowed Error for near-lossless mode - [0,15]: 0\n"
            "\t-T<N>  - filters Template usage - [0: disable, 1: store, 2: use]: 0\n"
            "\t-J<N>  - number of Jobs run at once - [0: one per hardware thread, 1..256]: 0\n"
            "\t-N     - do Not pack output files: disabled\n"
            "\t-<ext> - set output file type for decompression - [bmp,tga,pnm,png]: bmp\n"
            "\t-D     - Delete file after processing: disabled\n"
            "\t-L     - List the records of archives, writing nothing: disabled\n"
            "\t-C     - Check archives: decode every record, writing nothing: disabled\n"
            "\t-O<FName> - set Output file name to FName: none\n"
            "\tMaxPixels (INI only) - largest image read, in pixels: 1073741824\n"
            "-R[-][H<N1>][X<N2>][Y<N3>][B<N4>][L<N5>][A[-]] - read Raw image file: disabled\n"
            "with Header size N1(0), X size N2(512), Y size N3(512), Bytes per pixel\n"
            "N4(1), scanline aLignment N5(1) and Archiving mode(disabled)\n"
            "Settings file: none");
}

TEST(Usage, ShowsChangedSettings) {
  Settings s;
  // The "%" in the output name has to reach the text as it stands.
  for (const char* argument : {"-F-", "-Q7", "-S", "-A-", "-E3", "-T2", "-J12", "-N", "-pnm", "-D", "-C",
                               "-O100%.kwz", "-RH54X640Y480B3L4A"}) {
    HandleSwitch(s, argument);
  }
  const std::string text = UsageText(s);
  // The -L fragment runs on to the -C line, so it shows -L still disabled while -C reads enabled.
  for (const char* expected : {
           "Filters: disabled\n",
           "[0,9]: 7\n",
           "writing nothing: disabled\n\t-C",
           "every record, writing nothing: enabled\n",
           "compression: enabled\n",
           "take the slow coder: disabled\n",
           "[0,15]: 3\n",
           "2: use]: 2\n",
           "1..256]: 12\n",
           "do Not pack output files: enabled\n",
           "[bmp,tga,pnm,png]: pnm\n",
           "processing: enabled\n",
           "to FName: 100%.kwz\n",
           "image file: enabled\n"
           "with Header size N1(54), X size N2(640), Y size N3(480), Bytes per pixel\n"
           "N4(3), scanline aLignment N5(4) and Archiving mode(enabled)",
       }) {
    EXPECT_NE(text.find(expected), std::string::npos) << expected;
  }
}

}  // namespace
}  // namespace kwz

namespace kwz {
namespace {

// An image read from a PNG is restored as PNG unless the user named an
// output type: by a switch, or by a valid value in the INI file.
TEST(OutFileTypeChoice, CountsOnlyAStatedType) {
  // One scratch directory serves all cases; the INI file is rewritten before each load.
  TempDir dir;
  const struct {
    const char* iniText;
    const char* argument;  // applied after loading, or null
    int type;
    bool chosen;
  } cases[] = {
      {"", nullptr, OutBmp, false},
      {"[KWZ_Options]\nOutFileType = bmp\n", nullptr, OutBmp, true},
      {"[KWZ_Options]\nOutFileType = Png\n", nullptr, OutPng, true},
      {"[KWZ_Options]\nOutFileType = gif\n", nullptr, OutBmp, false},
      {"[KWZ_Options]\nOutFileType =\n", nullptr, OutBmp, false},
      {"", "-tga", OutTga, true},
      {"", "-F-", OutBmp, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.iniText) + (c.argument ? c.argument : ""));
    const IniFile ini{dir / "kwz.ini", {}};
    test::WriteFileBytes(ini.path, c.iniText);
    Settings s;
    LoadSettings(s, ini);
    // The switch comes after the INI file, as on the command line.
    if (c.argument) HandleSwitch(s, c.argument);
    EXPECT_EQ(s.OutFileType, c.type);
    // An unrecognised or empty INI value, or an unrelated switch such as "-F-", leaves the type
    // unchosen.
    EXPECT_EQ(s.outFileTypeChosen, c.chosen);
  }
}

}  // namespace
}  // namespace kwz
