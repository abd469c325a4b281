// Every archive in tests/data/bad must be refused cleanly: the run ends with
// status 3 and "<name>: bad file!" as its last line, never with a crash (a
// slow-coded section without its start marker included).
#include <gtest/gtest.h>

#include "cli/cli_support.h"

namespace kwz::test {
namespace {

bool EndsWith(const std::string& s, const std::string& end) {
  return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

TEST(CliBadArchiveTest, EveryFileOfTheBadFolderIsRefused) {
  const std::vector<std::string> names = ListDir(DataPath("bad"));
  int files = 0;
  for (const std::string& name : names) {
    if (name.size() < 4 || name.substr(name.size() - 4) != ".kwz") continue;
    SCOPED_TRACE(name);
    ++files;
    KwzSandbox box;
    box.Add(DataPath("bad/" + name), name);
    const RunResult r = box.Run({name});
    EXPECT_EQ(r.status, 3) << r.out;
    EXPECT_TRUE(EndsWith(r.out, name + ": bad file!\n")) << r.out;
  }
  EXPECT_GT(files, 0) << "no files in " << DataPath("bad");
}

}  // namespace
}  // namespace kwz::test
