// Program entry: start-up, the argument walk, and the one place where an
// error ends the process with its message and exit status.
#include <cstdio>
#include <new>

#include "core/error_code.h"
#include "app/front_end.h"
#include "app/ini_location.h"
#include "app/messages.h"
#include "platform/exe_path.h"
#include "platform/heap_reuse.h"

int main(int argc, char** argv) {
  using namespace kwz;
  std::set_new_handler(OutOfMemoryHandler);
  KeepFreedHeapMemory();
  std::printf("%s\n", Banner);

  FrontEnd fe;
  try {
    const IniLocation location =
        IniLocationOfProgram(ExecutablePath(argc > 0 ? argv[0] : nullptr));
    fe.ini.path = location.written();
    fe.settings.Template = 0;
    LoadSettings(fe.settings, IniFile{location.programIni, {}});
    if (!location.userIni.empty()) LoadSettings(fe.settings, IniFile{location.userIni, {}}, true);
    fe.settings.iniFile = DescribeIniLocation(location);
    if (argc < 2) FatalError(ErrorCode::Usage, {}, fe.settings);
    const int status = RunProgram(fe, argc, argv);
    std::fflush(stdout);
    return status;
  } catch (const KwzError& e) {
    // The cause first, on standard error, then the message with its status.
    if (!e.reason().empty()) {
      std::fflush(stdout);
      std::fprintf(stderr, "%s\n", e.reason().c_str());
      std::fflush(stderr);
    }
    FatalError(e.code(), e.argument(), fe.settings);
  } catch (const std::bad_alloc&) {
    FatalError(ErrorCode::OutOfMemory, {}, fe.settings);
  }
}
