// Arbitrary INI files and switches: loading, switch handling, the usage
// screen and writing a key back must never crash.
#include <cstdint>
#include <string>

#include "core/error_code.h"
#include "app/ini_store.h"
#include "app/settings.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Up to the first zero byte: the INI file; after it: switches, one per line.
  const std::string input(reinterpret_cast<const char*>(data), size);
  const size_t split = input.find('\0');
  const std::string iniText = input.substr(0, split);
  const std::string switches = split == std::string::npos ? "" : input.substr(split + 1);

  kwz::IniFile ini;
  ini.path = kwz::fuzz::WriteScratch(reinterpret_cast<const uint8_t*>(iniText.data()),
                                     iniText.size(), "ini");
  kwz::Settings settings;
  try {
    kwz::LoadSettings(settings, ini);
  } catch (const kwz::KwzError&) {
  }
  size_t start = 0;
  while (start < switches.size()) {
    size_t end = switches.find('\n', start);
    if (end == std::string::npos) end = switches.size();
    try {
      kwz::HandleSwitch(settings, switches.substr(start, end - start));
    } catch (const kwz::KwzError&) {
    }
    start = end + 1;
  }
  volatile size_t sink = kwz::UsageText(settings).size();
  (void)sink;
  kwz::IniWriteInt(ini, kwz::IniSection, "Template", settings.Template);
  return 0;
}
