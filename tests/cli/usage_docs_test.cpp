// The man page and the bash completion know every switch of the usage screen.
#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "cli/cli_support.h"

namespace kwz::test {
namespace {

bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The switches the usage screen lists ("-F", "-Q", "-R"; "-<ext>" as the four
// output types): every line that starts with '-', after an optional tab.
std::set<std::string> UsageSwitches() {
  KwzSandbox box;
  std::istringstream usage(box.Run({}).out);
  std::set<std::string> switches;
  for (std::string line; std::getline(usage, line);) {
    if (!line.empty() && line[0] == '\t') line.erase(0, 1);
    if (line.rfind("-<ext>", 0) == 0) {
      for (const char* type : {"-bmp", "-tga", "-pnm", "-png"}) switches.insert(type);
    } else if (line.size() > 1 && line[0] == '-' && IsLetter(line[1])) {
      switches.insert(line.substr(0, 2));
    }
  }
  return switches;
}

// True when the man page writes the switch ("\-F" in troff) not followed by a
// letter.
bool ManNames(const std::string& man, const std::string& name) {
  const std::string troff = "\\" + name;
  for (size_t at = man.find(troff); at != std::string::npos; at = man.find(troff, at + 1)) {
    const size_t end = at + troff.size();
    if (end == man.size() || !IsLetter(man[end])) return true;
  }
  return false;
}

TEST(CliUsageDocsTest, ManPageAndCompletionNameEverySwitch) {
  const std::set<std::string> switches = UsageSwitches();
  ASSERT_GE(switches.size(), 15u);
  const std::string man = ReadFileBytes(std::string(KWZ_DIST_DIR) + "/kwz.1");
  const std::string completion = ReadFileBytes(std::string(KWZ_DIST_DIR) + "/kwz.bash");
  for (const std::string& s : switches) {
    SCOPED_TRACE(s);
    EXPECT_TRUE(ManNames(man, s));
    EXPECT_NE(completion.find(" " + s), std::string::npos);
  }
}

}  // namespace
}  // namespace kwz::test
