// The filter template through the program: -T1 stores the search's choice in
// the INI file after each file, -T2 reuses it for images of the same kind.
#include <gtest/gtest.h>

#include <regex>

#include "cli/cli_support.h"

namespace kwz::test {
namespace {

// The value of the "Template" key in the sandbox's INI file, or -1.
long long TemplateInIni(const KwzSandbox& box) {
  if (!PathExists(box.iniPath())) return -1;
  const std::string ini = ReadFileBytes(box.iniPath());
  std::smatch m;
  if (!std::regex_search(ini, m, std::regex("Template *= *(-?[0-9]+)"))) return -1;
  return std::stoll(m[1]);
}

// Compresses name with the switches and returns the .kwz bytes, removing it.
std::string Compress(const KwzSandbox& box, const std::vector<std::string>& switches,
                     const std::string& name) {
  std::vector<std::string> args = switches;
  args.push_back(name);
  const RunResult r = box.Run(args);
  EXPECT_EQ(r.status, 0) << r.out;
  const std::string kwz = box / (name.substr(0, name.rfind('.')) + ".kwz");
  const std::string bytes = ReadFileBytes(kwz);
  std::remove(kwz.c_str());
  return bytes;
}

TEST(CliTemplateTest, StoredTemplateIsReusedFor24BitImagesOnly) {
  KwzSandbox box;
  box.Add(DataPath("chelsea48.ppm"), "rgb.ppm");
  box.Add(DataPath("chelsea32_40.tga"), "rgba.tga");
  const std::string searched = Compress(box, {"-T1"}, "rgb.ppm");
  const long long stored = TemplateInIni(box);
  ASSERT_GE(stored, 0);
  EXPECT_EQ((stored >> 16) & 15, 3);

  EXPECT_EQ(Compress(box, {"-T2"}, "rgb.ppm"), searched);
  EXPECT_EQ(TemplateInIni(box), stored);
  // A 32-bit image is searched as without a template.
  EXPECT_EQ(Compress(box, {"-T2"}, "rgba.tga"), Compress(box, {"-T0"}, "rgba.tga"));
}

}  // namespace
}  // namespace kwz::test
