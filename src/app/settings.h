// The program's settings: built-in defaults, then the INI section
// "KWZ_Options", then the switches in argument order.
#pragma once

#include <string>

#include "app/ini_store.h"
#include "image/image_io.h"
#include "image/raw.h"

namespace kwz {

inline constexpr const char* IniSection = "KWZ_Options";

enum OutFileTypeValue { OutBmp = 0, OutTga = 1, OutPnm = 2, OutPng = 3 };

// What is done with archives: restore them, or only list or check them.
enum InspectValue { InspectNone = 0, InspectList = 1, InspectCheck = 2 };

struct Settings {
  int UseFilters = 1;     // -F
  int FSQ = 1;            // -Q<N>, 0..9
  int SleepyWork = 0;     // -S
  int AutoCoder = 1;      // -A: a drawn image goes to the slow coder's pixel model
  int MaxError = 0;       // -E<N>, 0..15
  int TemplateUsage = 0;  // -T<N>, 0..2
  int Jobs = 0;           // -J<N>, 0..256; 0 = one per hardware thread
  int Template = 0;       // stored filter template
  int NotPack = 0;        // -N
  int DeleteFile = 0;     // -D
  int Inspect = InspectNone;  // -L lists, -C checks archives; neither writes anything
  int OutFileType = OutBmp;  // -bmp, -tga, -pnm, -png
  // Set by an output type switch or a valid INI value: then an image read
  // from a PNG is restored in that type too, not as PNG.
  bool outFileTypeChosen = false;
  std::string OutFName;      // -O<FName>
  RawSettings raw;           // -R...
  // The INI file in force, as the usage screen names it.
  std::string iniFile;
  // INI "MaxPixels": the largest image read, in pixels; a larger one is
  // refused (status 4) before anything is allocated for it. 1..2^32.
  uint64_t MaxPixels = DefaultMaxPixels;
};

inline constexpr uint64_t MaxPixelsCeiling = uint64_t{1} << 32;

// The limits the readers work under.
inline ReadLimits ReadLimitsOf(const Settings& settings) { return {settings.MaxPixels}; }

// "bmp", "tga", "pnm" or "png".
const char* OutFileTypeName(int type);
// OutBmp, OutTga, OutPnm or OutPng for "bmp", "tga", "pnm" or "png" in any
// case; -1 otherwise.
int OutFileTypeFromName(const std::string& name);

// Sets Template to 0, then reads every setting from the INI file in the fixed
// order, each with its current value as default; integer values are clamped
// to their switch ranges. "RawFileInfo" (default "-") is parsed as the switch
// "-r" + value; a bad one throws KwzError(UnknownOption) naming that switch.
// With overlay (a second file read over the first) Template is not reset and
// a missing "RawFileInfo" changes nothing.
void LoadSettings(Settings& settings, const IniFile& ini, bool overlay = false);

// Applies one switch (an argument starting with '-' or '/'); an unknown one
// throws KwzError(UnknownOption) naming the argument.
void HandleSwitch(Settings& settings, const std::string& argument);

// Parses text starting at the letter R (or r); wholeSwitch names the switch in
// errors. Throws KwzError(UnknownOption, wholeSwitch) on an unknown character
// or parameters out of range.
void ParseRawSwitch(RawSettings& raw, const std::string& text, const std::string& wholeSwitch);

inline constexpr int MaxJobs = 256;

// The number of jobs a run uses: Jobs, or one per hardware thread (at least
// one) when it is 0.
unsigned JobCount(const Settings& settings);

// The usage screen (message 0) with the settings in force, without the final newline.
std::string UsageText(const Settings& settings);

}  // namespace kwz
