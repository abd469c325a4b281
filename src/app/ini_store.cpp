/*
 * Gives every INI call a fixed answer without touching any file. The path is the program path plus
 * ".ini", names never match, each read yields its default, and each write returns 0.
 */
#include "app/ini_store.h"

#include <cstring>

namespace kwz {

std::string MakeIniPath(const std::string& programPath) { return programPath + ".ini"; }
size_t IniNameMatch(const char*, const char*) { return 0; }
size_t IniReadString(const IniFile&, const char*, const char*, const char* def, char* out,
                     size_t outSize) {
  std::strncpy(out, def, outSize - 1);
  out[outSize - 1] = 0;
  // For example, def "abc" with outSize 8 returns 4.
  return std::strlen(out) + 1;
}
int IniReadBool(const IniFile&, const char*, const char*, int def) { return def; }
int IniReadInt(const IniFile&, const char*, const char*, int def) { return def; }
int IniWriteString(const IniFile&, const char*, const char*, const char*) { return 0; }
int IniWriteInt(const IniFile&, const char*, const char*, int) { return 0; }

}  // namespace kwz
