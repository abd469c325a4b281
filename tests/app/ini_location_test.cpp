/*
 * These tests cover where the settings files are found and in what order they count.
 * FindIniLocation chooses between the program's file beside the binary and a user's file under
 * XDG_CONFIG_HOME or HOME/.config. LoadSettings reads the user's file over the program's. A final
 * end-to-end test runs the built binary from a read-only tmpfs, so it has to fall back to the
 * user's file; that test skips where mounting is not allowed.
 */
#include "app/ini_location.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include "app/ini_store.h"
#include "app/settings.h"
#include "cli/cli_support.h"

namespace kwz {
namespace {

// The user's file is empty whenever the program's directory is writable. It is also empty when
// HOME is null or empty and no absolute XDG_CONFIG_HOME is given.
TEST(IniLocation, TheUsersFileOnlyWhenTheProgramsDirectoryIsNotWritable) {
  const struct {
    bool writable;
    const char* xdg;
    const char* home;
    const char* user;
  } cases[] = {
      {true, "/cfg", "/home/u", ""},
      {false, "/cfg", "/home/u", "/cfg/kwz/kwz.ini"},
      {false, nullptr, "/home/u", "/home/u/.config/kwz/kwz.ini"},
      {false, "", "/home/u", "/home/u/.config/kwz/kwz.ini"},
      {false, "rel/cfg", "/home/u", "/home/u/.config/kwz/kwz.ini"},  // not absolute: ignored
      {false, nullptr, nullptr, ""},
      {false, nullptr, "", ""},
  };
  for (const auto& c : cases) {
    // The program's file comes from the binary's path with ".ini" added, so "/usr/bin/kwz" gives
    // "/usr/bin/kwz.ini" in every row.
    const IniLocation where = FindIniLocation("/usr/bin/kwz", c.writable, c.xdg, c.home);
    EXPECT_EQ(where.programIni, "/usr/bin/kwz.ini");
    EXPECT_EQ(where.userIni, c.user);
    // written() names the user's file when there is one and the program's file otherwise. That
    // includes the last two rows, where the directory is not writable but there is no home to use.
    EXPECT_EQ(where.written(), c.user[0] ? c.user : "/usr/bin/kwz.ini");
  }
}

// The user's file is read over the program's: a key in it counts, a key
// missing from it keeps the program's value (RawFileInfo too).
TEST(IniLocation, TheUsersValuesCountOverTheProgramsOnes) {
  test::TempDir dir;
  test::WriteFileBytes(dir / "kwz.ini",
                       "[KWZ_Options]\nFSQ = 3\nMaxError = 2\nRawFileInfo = X640Y480\nTemplate = 5\n");
  test::WriteFileBytes(dir / "user.ini", "[KWZ_Options]\nFSQ = 7\n");
  Settings s;
  LoadSettings(s, IniFile{dir / "kwz.ini", {}});
  // The second load must only override keys the user's file holds. FSQ comes from it, while
  // MaxError, Template and the raw settings stay as the program's file set them.
  LoadSettings(s, IniFile{dir / "user.ini", {}}, true);
  EXPECT_EQ(s.FSQ, 7);
  EXPECT_EQ(s.MaxError, 2);
  EXPECT_EQ(s.Template, 5);
  // RawFileInfo = X640Y480 in the program's file must come through as raw mode 1 with an X size of
  // 640.
  EXPECT_EQ(s.raw.RawMode, 1);
  EXPECT_EQ(s.raw.XSize, 640);
}

// An installed program (here: on a read-only file system) reads and writes
// the user's file, making its folder, and its usage screen names it.
TEST(IniLocation, AnInstalledProgramUsesTheUsersFile) {
  test::TempDir dir;
  const std::string bin = dir / "bin";
  ASSERT_EQ(mkdir(bin.c_str(), 0755), 0);
  // Mounting needs privileges, so the test skips rather than fails where the mount is refused.
  if (mount("tmpfs", bin.c_str(), "tmpfs", 0, "size=256m") != 0) {
    GTEST_SKIP() << "cannot mount a tmpfs here";
  }
  // The destructor detaches the mount even when a later ASSERT returns early, so the temporary
  // directory can still be removed.
  struct Unmount {
    std::string path;
    ~Unmount() { umount2(path.c_str(), MNT_DETACH); }
  } unmount{bin};
  test::WriteFileBytes(bin + "/kwz", test::ReadFileBytes(KWZ_BINARY));
  ASSERT_EQ(chmod((bin + "/kwz").c_str(), 0755), 0);
  test::WriteFileBytes(bin + "/kwz.ini", "[KWZ_Options]\nFSQ = 4\nTemplateUsage = 1\n");
  // The directory is remounted read-only only after the binary and its ini are in place. From then
  // on the program sees its own directory as not writable.
  ASSERT_EQ(mount(nullptr, bin.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
  const std::string config = dir / "config";
  test::WriteFileBytes(dir / "a.ppm", test::ReadFileBytes(test::DataPath("chelsea48.ppm")));

  const auto run = [&](const std::vector<std::string>& args) {
    // env points XDG_CONFIG_HOME at a folder that does not exist yet. Only the program can create
    // it.
    std::vector<std::string> argv{"/usr/bin/env", "XDG_CONFIG_HOME=" + config, bin + "/kwz"};
    argv.insert(argv.end(), args.begin(), args.end());
    return test::RunProgram(argv, dir.path(), "", true);
  };
  test::RunResult r = run({});
  EXPECT_EQ(r.status, 0);
  // FSQ = 4 from the program's file shows as the current value on the usage screen, which proves
  // the program's file was read.
  EXPECT_NE(r.out.find("\t-Q<N>  - filter selection Quality - [0,9]: 4\n"), std::string::npos);
  EXPECT_NE(r.out.find("Settings file: " + config + "/kwz/kwz.ini (not there yet), read after " +
                       bin + "/kwz.ini\n"),
            std::string::npos)
      << r.out;
  // A storing search writes its template into the user's file.
  r = run({"a.ppm"});
  ASSERT_EQ(r.status, 0) << r.out;
  const std::string written = test::ReadFileBytes(config + "/kwz/kwz.ini");
  EXPECT_NE(written.find("Template = "), std::string::npos) << written;
  // Once the file exists, the usage screen drops the "(not there yet)" note.
  r = run({});
  EXPECT_NE(r.out.find("Settings file: " + config + "/kwz/kwz.ini, read after "), std::string::npos)
      << r.out;
}

}  // namespace
}  // namespace kwz
