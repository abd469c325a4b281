// The man page and the bash completion know every switch of the usage screen.
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "cli/cli_support.h"

namespace kwz::test {
namespace {

// The switch letters and names the usage screen lists ("-F", "-Q", "-<ext>" as
// the output types, "-R").
std::set<std::string> UsageSwitches() {
  KwzSandbox box;
  const std::string usage = box.Run({}).out;
  std::set<std::string> switches;
  const std::regex line(R"((^|\n)\t?(-[A-Za-z<][A-Za-z>]*))");
  for (auto it = std::sregex_iterator(usage.begin(), usage.end(), line); it != std::sregex_iterator();
       ++it) {
    switches.insert((*it)[2].str());
  }
  if (switches.erase("-<ext>")) {
    for (const char* type : {"-bmp", "-tga", "-pnm", "-png"}) switches.insert(type);
  }
  return switches;
}

TEST(CliUsageDocsTest, ManPageAndCompletionNameEverySwitch) {
  const std::set<std::string> switches = UsageSwitches();
  ASSERT_GE(switches.size(), 12u);
  const std::string man = ReadFileBytes(std::string(KWZ_DIST_DIR) + "/kwz.1");
  const std::string completion = ReadFileBytes(std::string(KWZ_DIST_DIR) + "/kwz.bash");
  for (const std::string& s : switches) {
    SCOPED_TRACE(s);
    // In troff a switch is written "\-F".
    const std::regex inMan("\\\\" + s + "([^A-Za-z]|$)");
    EXPECT_TRUE(std::regex_search(man, inMan));
    EXPECT_NE(completion.find(" " + s), std::string::npos);
  }
}

}  // namespace
}  // namespace kwz::test
