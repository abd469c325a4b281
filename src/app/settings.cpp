// Loading the settings from the INI file at start-up.
#include "app/settings.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "app/text_case.h"

namespace kwz {

const char* OutFileTypeName(int type) {
  static const char* const names[] = {"bmp", "tga", "pnm", "png"};
  return names[type >= OutBmp && type <= OutPng ? type : 0];
}

int OutFileTypeFromName(const std::string& name) {
  for (int type = OutBmp; type <= OutPng; ++type) {
    if (EqualsIgnoringCase(name, OutFileTypeName(type))) return type;
  }
  return -1;
}

unsigned JobCount(const Settings& settings) {
  if (settings.Jobs > 0) return static_cast<unsigned>(std::min(settings.Jobs, MaxJobs));
  const unsigned hardware = std::thread::hardware_concurrency();
  return std::clamp(hardware, 1u, static_cast<unsigned>(MaxJobs));
}

void LoadSettings(Settings& settings, const IniFile& file, bool overlay) {
  // The section is read once, in one pass.
  const IniSectionText ini(file, IniSection);
  if (ini.tooLarge()) {
    std::printf("Warning: %s is larger than 1 MB and is ignored\n", file.path.c_str());
    std::fflush(stdout);
  }
  if (!overlay) settings.Template = 0;
  settings.UseFilters = IniReadBool(ini, "UseFilters", settings.UseFilters);
  // Integers are clamped to the ranges of their switches.
  settings.FSQ = std::clamp(IniReadInt(ini, "FSQ", settings.FSQ), 0, 9);
  settings.SleepyWork = IniReadBool(ini, "SleepyWork", settings.SleepyWork);
  settings.AutoCoder = IniReadBool(ini, "AutoCoder", settings.AutoCoder);
  settings.MaxError = std::clamp(IniReadInt(ini, "MaxError", settings.MaxError), 0, 15);
  settings.TemplateUsage =
      std::clamp(IniReadInt(ini, "TemplateUsage", settings.TemplateUsage), 0, 2);
  settings.Template = IniReadInt(ini, "Template", settings.Template);
  settings.Jobs = std::clamp(IniReadInt(ini, "Jobs", settings.Jobs), 0, MaxJobs);
  settings.NotPack = IniReadBool(ini, "NotPack", settings.NotPack);
  settings.DeleteFile = IniReadBool(ini, "DeleteFile", settings.DeleteFile);

  char type[64];
  IniReadString(ini, "OutFileType", OutFileTypeName(settings.OutFileType), type, sizeof type);
  if (const int t = OutFileTypeFromName(type); t >= 0) {
    settings.OutFileType = t;
    // Only a value actually in the file counts as the user's choice.
    char stated[64];
    IniReadString(ini, "OutFileType", "", stated, sizeof stated);
    settings.outFileTypeChosen = settings.outFileTypeChosen || stated[0] != 0;
  }

  // A count of pixels may pass 2^31, so it is read as text: decimal digits,
  // clamped to 1..2^32; anything else keeps the current value.
  char pixels[64];
  IniReadString(ini, "MaxPixels", "", pixels, sizeof pixels);
  if (pixels[0] >= '0' && pixels[0] <= '9') {
    char* end = nullptr;
    const unsigned long long value = std::strtoull(pixels, &end, 10);
    if (*end == 0) settings.MaxPixels = std::clamp<uint64_t>(value, 1, MaxPixelsCeiling);
  }

  char name[256];
  IniReadString(ini, "OutFName", settings.OutFName.c_str(), name, sizeof name);
  settings.OutFName = name;

  // Raw parameters in the syntax of the -R switch without the "-R".
  char raw[62];
  IniReadString(ini, "RawFileInfo", overlay ? "" : "-", raw, sizeof raw);
  if (raw[0] == 0) return;
  ParseRawSwitch(settings.raw, std::string("r") + raw, std::string("-r") + raw);
}

}  // namespace kwz
