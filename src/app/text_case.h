// ASCII case-insensitive comparison and upper-casing for switches and settings.
#pragma once

#include <string_view>

namespace kwz {

char AsciiUpper(char c);
bool EqualsIgnoringCase(std::string_view a, std::string_view b);

}  // namespace kwz
