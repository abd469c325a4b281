// Loading the settings from the INI file at start-up.
#include "app/settings.h"

#include <algorithm>
#include <string>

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

void LoadSettings(Settings& settings, const IniFile& ini) {
  const char* s = IniSection;
  settings.Template = 0;
  settings.UseFilters = IniReadBool(ini, s, "UseFilters", settings.UseFilters);
  // Integers are clamped to the ranges of their switches.
  settings.FSQ = std::clamp(IniReadInt(ini, s, "FSQ", settings.FSQ), 0, 9);
  settings.SleepyWork = IniReadBool(ini, s, "SleepyWork", settings.SleepyWork);
  settings.MaxError = std::clamp(IniReadInt(ini, s, "MaxError", settings.MaxError), 0, 15);
  settings.TemplateUsage =
      std::clamp(IniReadInt(ini, s, "TemplateUsage", settings.TemplateUsage), 0, 2);
  settings.Template = IniReadInt(ini, s, "Template", settings.Template);
  settings.NotPack = IniReadBool(ini, s, "NotPack", settings.NotPack);
  settings.DeleteFile = IniReadBool(ini, s, "DeleteFile", settings.DeleteFile);

  char type[64];
  IniReadString(ini, s, "OutFileType", OutFileTypeName(settings.OutFileType), type, sizeof type);
  if (const int t = OutFileTypeFromName(type); t >= 0) {
    settings.OutFileType = t;
    // Only a value actually in the file counts as the user's choice.
    char stated[64];
    IniReadString(ini, s, "OutFileType", "", stated, sizeof stated);
    settings.outFileTypeChosen = settings.outFileTypeChosen || stated[0] != 0;
  }

  char name[256];
  IniReadString(ini, s, "OutFName", settings.OutFName.c_str(), name, sizeof name);
  settings.OutFName = name;

  // Raw parameters in the syntax of the -R switch without the "-R".
  char raw[62];
  IniReadString(ini, s, "RawFileInfo", "-", raw, sizeof raw);
  ParseRawSwitch(settings.raw, std::string("r") + raw, std::string("-r") + raw);
}

}  // namespace kwz
