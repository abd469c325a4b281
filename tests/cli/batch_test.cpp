// Batches of files run with one job and with eight must leave the same files
// (archives appended in argument order, restored images under the same
// names, the same inputs deleted), print the same lines in the same order
// and end with the same status, also when a file in the middle fails, even
// for want of memory.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "cli/cli_support.h"

namespace kwz::test {
namespace {

struct BatchCase {
  const char* label;
  std::vector<std::pair<const char*, const char*>> inputs;  // test data file, name in the box
  std::vector<std::vector<std::string>> setup;  // runs made with -J1 before the one compared
  const char* damage;  // copied from the archive of the same name with a changed byte, or null
  std::vector<std::string> args;
  int status;
};

const std::vector<std::pair<const char*, const char*>> kInputs = {
    {"chelsea23_core.bmp", "a.bmp"}, {"chelsea24_40.tga", "a.tga"},
    {"chelsea48.ppm", "b.ppm"},      {"camera64.pgm", "c.pgm"},
    {"coffee_anim.gif", "anim.gif"}, {"logo4.bmp", "logo.bmp"},
};

// Every file in the box but the program, name -> bytes.
std::map<std::string, std::string> Files(const KwzSandbox& box) {
  std::map<std::string, std::string> files;
  for (const std::string& name : ListDir(box.dir())) {
    if (name != "kwz") files[name] = ReadFileBytes(box / name);
  }
  return files;
}

RunResult RunCase(const BatchCase& c, const char* jobs, std::map<std::string, std::string>& files) {
  KwzSandbox box;
  for (const auto& [data, name] : c.inputs) box.Add(DataPath(data), name);
  // A name the inputs cannot read: "BM" followed by no bitmap header.
  WriteFileBytes(box / "bad.bmp", "BMxx not a bitmap");
  for (std::vector<std::string> run : c.setup) {
    run.insert(run.begin(), "-J1");
    const RunResult r = box.Run(run);
    EXPECT_EQ(r.status, 0) << r.out;
  }
  if (c.damage) {
    std::string bytes = ReadFileBytes(box / (std::string("d") + c.damage));
    bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x55);
    WriteFileBytes(box / "d.kwz", bytes);
  }
  std::vector<std::string> args = c.args;
  args.insert(args.begin(), jobs);
  const RunResult r = box.Run(args);
  files = Files(box);
  return r;
}

TEST(CliBatch, ManyJobsActLikeOne) {
  const BatchCase cases[] = {
      {"two inputs to one archive, an unreadable file in the middle, -D",
       kInputs, {}, nullptr,
       {"-D", "a.bmp", "logo.bmp", "a.tga", "b.ppm", "bad.bmp", "c.pgm"}, 4},
      {"a missing file in the middle", kInputs, {}, nullptr,
       {"a.bmp", "b.ppm", "nothere.ppm", "c.pgm"}, 1},
      {"a file named again after -D deleted it", kInputs, {}, nullptr,
       {"-D", "a.bmp", "b.ppm", "a.bmp"}, 1},
      {"wildcards and a GIF, -D", kInputs, {}, nullptr,
       {"-D", "?.bmp", "l*.bmp", "a.tga", "*.p?m", "anim.gif", "-bmpx"}, 2},
      {"switches between files", kInputs, {}, nullptr,
       {"a.bmp", "-Q5", "b.ppm", "-E2", "c.pgm", "-F-", "-Oall.kwz", "a.tga", "logo.bmp"}, 0},
      {"restores under one output name, -D", kInputs, {{"a.bmp", "a.tga", "b.ppm", "c.pgm"}},
       nullptr, {"-D", "-Oout.bmp", "a.kwz", "b.kwz", "c.kwz", "-tga", "a.kwz"}, 1},
      {"a damaged archive in the middle of restores", kInputs,
       {{"a.bmp", "a.tga", "logo.bmp", "-Odb.kwz", "b.ppm"}}, "b.kwz",
       {"-pnm", "a.kwz", "d.kwz", "logo.kwz"}, 3},
      {"an archive appended to, then restored in the same run", kInputs, {{"b.ppm"}}, nullptr,
       {"a.bmp", "b.ppm", "b.kwz", "a.kwz", "-D", "c.pgm", "c.kwz"}, 0},
  };
  for (const BatchCase& c : cases) {
    SCOPED_TRACE(c.label);
    std::map<std::string, std::string> oneFiles;
    std::map<std::string, std::string> manyFiles;
    const RunResult one = RunCase(c, "-J1", oneFiles);
    const RunResult many = RunCase(c, "-J8", manyFiles);
    EXPECT_EQ(one.status, c.status) << one.out;
    EXPECT_EQ(many.status, one.status);
    EXPECT_EQ(many.out, one.out);
    EXPECT_EQ(manyFiles.size(), oneFiles.size());
    for (const auto& [name, bytes] : oneFiles) {
      const auto it = manyFiles.find(name);
      if (it == manyFiles.end()) {
        ADD_FAILURE() << name << " missing with -J8";
      } else {
        EXPECT_TRUE(it->second == bytes) << name << " differs with -J8";
      }
    }
  }
}

// A file that cannot be read for want of memory, behind others: whichever
// thread meets the failure, the files before it come out in full, then
// "Out of memory!" with status 7, as with one job.
TEST(CliBatch, OutOfMemoryComesAtItsFilesTurn) {
#if defined(KWZ_SANITIZED)
  GTEST_SKIP() << "an address-space limit does not suit the sanitizer runtime";
#endif
  KwzSandbox box;
  box.Add(DataPath("camera64.pgm"), "a.pgm");
  box.Add(DataPath("chelsea48.ppm"), "b.ppm");
  box.Add(DataPath("chelsea24_40.tga"), "c.tga");
  WriteFileBytes(box / "big.bmp", BitmapTooLargeForMemory());
  auto run = [&](const char* jobs) {
    for (const char* name : {"a.kwz", "b.kwz", "c.kwz"}) std::remove((box / name).c_str());
    return RunProgram({"/bin/sh", "-c", UnderMemoryLimit(std::string(jobs) + " a.pgm b.ppm c.tga big.bmp")},
                      box.dir(), "", true);
  };
  const RunResult one = run("-J1");
  EXPECT_EQ(one.status, 7);
  EXPECT_NE(one.out.find("c.tga"), std::string::npos) << one.out;
  EXPECT_NE(one.out.find("Out of memory!\n"), std::string::npos) << one.out;
  for (int attempt = 0; attempt < 5; ++attempt) {
    const RunResult many = run("-J8");
    EXPECT_EQ(many.status, 7);
    EXPECT_EQ(many.out, one.out);
  }
}

}  // namespace
}  // namespace kwz::test
