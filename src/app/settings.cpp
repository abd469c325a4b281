#include "app/settings.h"

#include "app/error_code.h"

namespace kwz {

const char* OutFileTypeName(int type) {
  static const char* const names[] = {"bmp", "tga", "pnm"};
  return names[type >= 0 && type <= 2 ? type : 0];
}
void LoadSettings(Settings&, const IniFile&) {}
void HandleSwitch(Settings&, const std::string& argument) {
  throw KwzError(ErrorCode::UnknownOption, argument);
}
void ParseRawSwitch(RawSettings&, const std::string&, const std::string& wholeSwitch) {
  throw KwzError(ErrorCode::UnknownOption, wholeSwitch);
}
std::string UsageText(const Settings&) { return "usage"; }

}  // namespace kwz
