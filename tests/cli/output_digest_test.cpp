// Archives held to the md5 sums of what the encoder wrote before the speed
// work: the same inputs (same names, same modification time) must give the
// same bytes at every setting and for every number of jobs.
//
// KWZ_WRITE_DIGESTS=1 rewrites tests/data/output_md5.txt from the current
// program instead of checking it; do that only for a deliberate format-neutral
// change of output, and say so in the commit.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>
#include <sstream>
#include <tuple>

#include "cli/cli_support.h"

namespace kwz::test {
namespace {

struct Setting {
  const char* label;  // key in the digest list
  std::vector<std::string> switches;
  const char* corpus;  // corpus folder
  bool heavy;          // left to the release build
};

const Setting kSettings[] = {
    {"default", {}, "photo", false},     {"-Q0", {"-Q0"}, "photo", true},
    {"-Q1", {"-Q1"}, "photo", true},     {"-Q9", {"-Q9"}, "photo", true},
    {"-E1", {"-E1"}, "photo", true},     {"-E2", {"-E2"}, "photo", true},
    {"-F-", {"-F-"}, "photo", true},     {"-N", {"-N"}, "photo", true},
    {"-S", {"-S"}, "photo", true},       {"-S -E2", {"-S", "-E2"}, "photo", true},
    {"formats", {}, "formats", false},
};

// The test's parameter in ctest's name: the label, not the bytes.
void PrintTo(const Setting& s, std::ostream* out) { *out << s.label; }

// Job counts every setting is run with; the archives must not depend on it.
const std::string kJobs[] = {"-J1", "-J8"};

std::string DigestListPath() { return DataPath("output_md5.txt"); }

// "label file" -> md5
std::map<std::string, std::string> ReadDigests() {
  std::map<std::string, std::string> out;
  std::ifstream in(DigestListPath());
  std::string line;
  while (std::getline(in, line)) {
    const size_t last = line.rfind(' ');
    if (last == std::string::npos) continue;
    out[line.substr(0, last)] = line.substr(last + 1);
  }
  return out;
}

std::string Md5Of(const std::string& path) {
  const std::string line = ToolOutput({"md5sum", path});
  return line.substr(0, line.find(' '));
}

// Inputs of a corpus folder the program reads without switches.
std::vector<std::string> CorpusInputs(const std::string& folder) {
  std::vector<std::string> names;
  for (const std::string& name : ListDir(CorpusPath(folder))) {
    if (name.size() > 4 && name.substr(name.size() - 4) == ".raw") continue;
    names.push_back(name);
  }
  return names;
}

// Compresses every input of the setting in one run and returns
// "label file.kwz" -> md5 of each archive written.
std::map<std::string, std::string> Compress(const Setting& s,
                                            const std::vector<std::string>& jobs) {
  KwzSandbox box;
  std::vector<std::string> args = s.switches;
  args.insert(args.end(), jobs.begin(), jobs.end());
  const timespec fixed[2] = {{1577836800, 0}, {1577836800, 0}};  // 2020-01-01 00:00 UTC
  for (const std::string& name : CorpusInputs(s.corpus)) {
    box.Add(CorpusPath(std::string(s.corpus) + "/" + name), name);
    EXPECT_EQ(utimensat(AT_FDCWD, (box / name).c_str(), fixed, 0), 0);
    args.push_back(name);
  }
  const RunResult r = box.Run(args);
  EXPECT_EQ(r.status, 0) << r.out;
  std::map<std::string, std::string> out;
  for (const std::string& name : ListDir(box.dir())) {
    if (name.size() > 4 && name.substr(name.size() - 4) == ".kwz") {
      out[std::string(s.label) + " " + name] = Md5Of(box / name);
    }
  }
  return out;
}

// KWZ_WRITE_DIGESTS=1: the list is written here, from one run per setting.
TEST(OutputDigestTest, WriteTheDigestListWhenAsked) {
  if (!std::getenv("KWZ_WRITE_DIGESTS")) GTEST_SKIP() << "KWZ_WRITE_DIGESTS not set";
  if (CorpusPath("photo").empty()) GTEST_SKIP() << "shared corpus not present";
  std::ofstream list(DigestListPath());
  for (const Setting& s : kSettings) {
    for (const auto& [key, md5] : Compress(s, {})) list << key << ' ' << md5 << '\n';
  }
}

// One test per setting and job count, so that each stays well inside the
// time limit and they run side by side.
class OutputDigestTest : public testing::TestWithParam<std::tuple<Setting, std::string>> {};

TEST_P(OutputDigestTest, ArchivesMatchTheStoredDigests) {
  if (CorpusPath("photo").empty()) GTEST_SKIP() << "shared corpus not present";
  if (std::getenv("KWZ_WRITE_DIGESTS")) GTEST_SKIP() << "the list is being written";
  const auto& [s, jobs] = GetParam();
#if defined(KWZ_SANITIZED)
  if (s.heavy) GTEST_SKIP() << "left to the release build";
#endif
  const std::map<std::string, std::string> stored = ReadDigests();
  ASSERT_FALSE(stored.empty()) << DigestListPath();
  const std::map<std::string, std::string> got = Compress(s, {jobs});
  size_t expected = 0;
  for (const auto& [key, md5] : stored) {
    if (key.substr(0, key.rfind(' ')) != s.label) continue;
    ++expected;
    const auto it = got.find(key);
    ASSERT_NE(it, got.end()) << key;
    EXPECT_EQ(it->second, md5) << key;
  }
  EXPECT_GT(expected, 0u);
  EXPECT_EQ(got.size(), expected);
}

// The test name of a setting and job count: the label without dashes,
// spaces as '_' ("-S -E2" with -J8 is S_E2_J8, "-F-" is F_off_J8).
std::string SettingName(const testing::TestParamInfo<std::tuple<Setting, std::string>>& info) {
  std::string name;
  const std::string label = std::get<0>(info.param).label + (" " + std::get<1>(info.param));
  for (size_t i = 0; i < label.size(); ++i) {
    const char c = label[i];
    if (c == ' ') {
      name += '_';
    } else if (c == '-') {
      if (i + 1 == label.size() || label[i + 1] == ' ') name += "_off";
    } else {
      name += c;
    }
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(Settings, OutputDigestTest,
                         testing::Combine(testing::ValuesIn(kSettings), testing::ValuesIn(kJobs)),
                         SettingName);

}  // namespace
}  // namespace kwz::test
