/*
 * Decides which INI files the program reads and which one it writes. FindIniLocation always names
 * the file beside the program, and names a user file only when the program's directory cannot be
 * written. IniLocationOfProgram supplies that directory test and the environment.
 * DescribeIniLocation turns the result into text for the usage screen.
 */
#include "app/ini_location.h"

#include <cstdlib>

#include "app/ini_store.h"
#include "platform/file_info.h"

namespace kwz {

IniLocation FindIniLocation(const std::string& programPath, bool programDirWritable,
                            const char* xdgConfigHome, const char* home) {
  IniLocation location;
  location.programIni = MakeIniPath(programPath);
  if (programDirWritable) return location;
  if (xdgConfigHome && xdgConfigHome[0] == '/') {
    location.userIni = std::string(xdgConfigHome) + "/kwz/kwz.ini";
  } else if (home && home[0] != 0) {
    location.userIni = std::string(home) + "/.config/kwz/kwz.ini";
  }
  return location;
}

IniLocation IniLocationOfProgram(const std::string& programPath) {
  const size_t slash = programPath.rfind('/');
  // The program's directory: "kwz" gives ".", "/kwz" gives "/", and "/usr/bin/kwz" gives
  // "/usr/bin".
  const std::string dir =
      slash == std::string::npos ? "." : slash == 0 ? "/" : programPath.substr(0, slash);
  return FindIniLocation(programPath, DirectoryWritable(dir), std::getenv("XDG_CONFIG_HOME"),
                         std::getenv("HOME"));
}

std::string DescribeIniLocation(const IniLocation& location) {
  const std::string& written = location.written();
  std::string text = written;
  if (!FileExists(written)) text += " (not there yet)";
  // The program's file is named as read first only when a user file is in use and the program's
  // file exists.
  if (!location.userIni.empty() && FileExists(location.programIni)) {
    text += ", read after " + location.programIni;
  }
  return text;
}

}  // namespace kwz
