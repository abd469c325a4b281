// Where the settings live. The INI file beside the program comes first; an
// installed program cannot write its own directory, so then the user's file
// $XDG_CONFIG_HOME/kwz/kwz.ini (default ~/.config/kwz/kwz.ini) is read after
// it, its values counting over the program's, and it is the one written.
#pragma once

#include <string>

namespace kwz {

struct IniLocation {
  std::string programIni;  // the program's path with the extension "ini"
  std::string userIni;     // empty when not used (see above)
  // The file the program writes: the user's when there is one.
  const std::string& written() const { return userIni.empty() ? programIni : userIni; }
};

// The location for a program at programPath whose directory may or may not
// be written, with the values of XDG_CONFIG_HOME and HOME (null when unset).
// A relative XDG_CONFIG_HOME is ignored; without a home the user's file is not
// used.
IniLocation FindIniLocation(const std::string& programPath, bool programDirWritable,
                            const char* xdgConfigHome, const char* home);

// The same for this process, from its environment.
IniLocation IniLocationOfProgram(const std::string& programPath);

// For the usage screen: the file in force, and the one read before it.
std::string DescribeIniLocation(const IniLocation& location);

}  // namespace kwz
