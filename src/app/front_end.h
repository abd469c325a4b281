// The file loop: start-up, the argument walk, and the handling of one file.
#pragma once

#include <memory>
#include <string>

#include "app/ini_store.h"
#include "app/settings.h"

namespace kwz {

inline constexpr const char* Banner = "KWZ lossless image compressor, v.2.01";

// What lives for the whole run.
struct FrontEnd {
  Settings settings;
  IniFile ini;
};

// Runs the whole command line after start-up and returns the exit status.
// Any error ends the walk by throwing KwzError.
int RunProgram(FrontEnd& fe, int argc, char** argv);

// True when the argument is a switch: it begins with '-', or with '/' and
// holds no further '/' (so that absolute paths stay file names).
bool IsSwitch(const std::string& argument);

}  // namespace kwz
