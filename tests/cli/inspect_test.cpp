// -L lists and -C checks archives without writing anything, and both end
// with the status a restore of the same archive ends with.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <sstream>

#include "cli/cli_support.h"

namespace kwz::test {
namespace {

bool Contains(const std::string& s, const std::string& part) {
  return s.find(part) != std::string::npos;
}

// An archive of six records: a 4-bit bitmap (fast, whole image), a colour
// image stored, a grey image near-lossless, a slow-coded colour image, an
// archived raw file and an image with PNG metadata.
void MakeArchive(const KwzSandbox& box) {
  box.Add(DataPath("logo4.bmp"), "a.bmp");
  box.Add(DataPath("chelsea48.ppm"), "b.ppm");
  box.Add(DataPath("camera64.pgm"), "c.pgm");
  WriteFileBytes(box / "d.raw", std::string(64 * 8, '\x21'));
  const std::vector<std::string> pngs = ListDir(DataPath("png"));
  ASSERT_FALSE(pngs.empty());
  box.Add(DataPath("png/" + pngs.front()), "e.png");
  const RunResult r = box.Run({"-Oall", "a.bmp", "-N", "b.ppm", "-N-", "-E2", "c.pgm", "-E0",
                               "-S", "b.ppm", "-S-", "-RX64Y8B1A", "d.raw", "-R-", "e.png"});
  ASSERT_EQ(r.status, 0) << r.out;
}

TEST(CliInspectTest, ListAndCheckShowTheRecordsAndWriteNothing) {
  KwzSandbox box;
  MakeArchive(box);
  const std::vector<std::string> before = ListDir(box.dir());
  RunResult r = box.Run({"-L", "all.kwz"});
  EXPECT_EQ(r.status, 0) << r.out;
  const std::string out = AfterBanner(r.out);
  EXPECT_TRUE(Contains(out, "File          all.kwz:\n")) << out;
  EXPECT_TRUE(Contains(out, "     1: 500x500x4, fast, whole image, error 0, ")) << out;
  EXPECT_TRUE(Contains(out, "     2: 48x32x24, stored, error 0, 4608 bytes, 24.000 bpp\n")) << out;
  EXPECT_TRUE(Contains(out, "     3: 64x64x8, fast, filters ")) << out;
  EXPECT_TRUE(Contains(out, ", error 2, ")) << out;
  EXPECT_TRUE(Contains(out, "     4: 48x32x24, slow, filters ")) << out;
  EXPECT_TRUE(Contains(out, " bpp, archived d.raw\n")) << out;
  EXPECT_TRUE(Contains(out, "\n     6: ")) << out;
  EXPECT_TRUE(Contains(out, "File          all.kwz: 6 images, ")) << out;
  EXPECT_EQ(ListDir(box.dir()), before);

  r = box.Run({"-C", "-D", "all.kwz"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(AfterBanner(r.out), "File          all.kwz: 6 images, all intact\n");
  EXPECT_EQ(ListDir(box.dir()), before);

  // Only archives are looked at; -L- goes back to restoring.
  r = box.Run({"-C", "a.bmp"});
  EXPECT_EQ(r.status, 3) << r.out;
  EXPECT_EQ(ListDir(box.dir()), before);
  r = box.Run({"-L", "-L-", "-pnm", "all.kwz"}, "s");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(PathExists(box / "all.pnm"));
}

// How -L stands to a restore on an archive.
enum class ListSees {
  All,         // every damage: the same status
  NotDecoded,  // damage that only decoding finds: -L says intact (status 0)
};

// The statuses of -L, -C and a restore on one archive, in the sandbox, which
// holds only the program then: -L and -C must leave the folder as it was.
void ExpectAgreement(const KwzSandbox& box, const std::string& name, const std::string& bytes,
                     ListSees sees = ListSees::All) {
  SCOPED_TRACE(name);
  WriteFileBytes(box / "t.kwz", bytes);
  const std::vector<std::string> before{"kwz", "t.kwz"};
  const int list = box.Run({"-L", "t.kwz"}).status;
  EXPECT_EQ(ListDir(box.dir()), before);
  const int check = box.Run({"-C", "t.kwz"}).status;
  EXPECT_EQ(ListDir(box.dir()), before);
  const int restore = box.Run({"-pnm", "t.kwz"}, "s").status;
  if (sees == ListSees::All) {
    EXPECT_EQ(list, restore);
  } else {
    EXPECT_EQ(list, 0);
    EXPECT_NE(restore, 0);
  }
  EXPECT_EQ(check, restore);
  for (const std::string& f : ListDir(box.dir())) {
    if (f != "kwz") std::remove((box / f).c_str());
  }
}

// A folder of the conformance archives, or one of the halves of a large one.
struct ArchiveFolder {
  const char* name;  // under conformance/
  size_t half;       // 0 or 1 for a half (every other archive), 2 for all
};

class CliInspectAgreement : public testing::TestWithParam<ArchiveFolder> {};

TEST_P(CliInspectAgreement, ListAndCheckEndAsARestoreOnEveryArchive) {
  const ArchiveFolder folder = GetParam();
  const std::string dir = SharedPath(std::string("conformance") + folder.name);
  if (dir.empty()) GTEST_SKIP() << "shared conformance files not present";
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().extension() == ".kwz") names.push_back(entry.path().filename());
  }
  std::sort(names.begin(), names.end());
  KwzSandbox box;
  for (size_t i = 0; i < names.size(); ++i) {
    if (folder.half < 2 && i % 2 != folder.half) continue;
    // Sanitized builds look at every fourth archive.
    if (i / 2 % SanitizedSlowdown != 0) continue;
    ExpectAgreement(box, names[i], ReadFileBytes(dir + "/" + names[i]));
  }
}

INSTANTIATE_TEST_SUITE_P(Conformance, CliInspectAgreement,
                         testing::Values(ArchiveFolder{"", 2}, ArchiveFolder{"/random", 0},
                                         ArchiveFolder{"/random", 1}, ArchiveFolder{"/slow", 2}),
                         [](const testing::TestParamInfo<ArchiveFolder>& p) {
                           const std::string name = p.param.name[0] ? p.param.name + 1 : "top";
                           return p.param.half < 2 ? name + std::to_string(p.param.half) : name;
                         });

// The totals of each archive's closing line ("File  name: 3 images, ..."),
// by archive name.
std::map<std::string, int> ClosingCounts(const std::string& out) {
  std::map<std::string, int> counts;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    const size_t colon = line.find(": ");
    if (line.rfind("File ", 0) != 0 || colon == std::string::npos) continue;
    const size_t name = line.find_first_not_of(' ', 5);
    counts[line.substr(name, colon - name)] = std::atoi(line.c_str() + colon + 2);
  }
  return counts;
}

// The archives of a corpus folder, one per file: -L and -C see every image a
// restore writes, and write nothing.
class CliInspectCorpus : public testing::TestWithParam<const char*> {};

TEST_P(CliInspectCorpus, ListAndCheckCountWhatARestoreWrites) {
  const std::string folder = GetParam();
#if defined(KWZ_SANITIZED)
  if (folder == "photo") GTEST_SKIP() << "the photographs are left to the release build";
#endif
  const std::string dir = CorpusPath(folder);
  if (dir.empty()) GTEST_SKIP() << "shared corpus not present";
  KwzSandbox box;
  std::vector<std::string> args;
  for (const std::string& name : ListDir(dir)) {
    if (name.ends_with(".raw")) continue;  // the raw file needs its settings
    box.Add(dir + "/" + name, name);
    args.push_back(name);
  }
  RunResult r = box.Run(args);
  ASSERT_EQ(r.status, 0) << r.out;
  for (const std::string& name : args) std::remove((box / name).c_str());
  const std::vector<std::string> archives = ListDir(box.dir());

  r = box.Run({"-L", "*.kwz"});
  EXPECT_EQ(r.status, 0) << r.out;
  const std::map<std::string, int> listed = ClosingCounts(AfterBanner(r.out));
  EXPECT_EQ(ListDir(box.dir()), archives);
  r = box.Run({"-C", "*.kwz"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(ClosingCounts(AfterBanner(r.out)), listed);
  EXPECT_EQ(ListDir(box.dir()), archives);
  EXPECT_EQ(listed.size() + 1, archives.size());  // and the program

  int images = 0;
  for (const auto& [name, count] : listed) images += count;
  EXPECT_GE(images, static_cast<int>(args.size()));
  r = box.Run({"-pnm", "*.kwz"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(ListDir(box.dir()).size(), archives.size() + images);
}

INSTANTIATE_TEST_SUITE_P(Corpus, CliInspectCorpus, testing::Values("photo", "screen", "formats"));

// The archives that must be refused. -L reads headers, attached blocks and
// checksum records but decodes nothing, so it lists the coded streams that
// do not decode (their checksum records were made to agree) as whole: there
// only -C and a restore, which decode, find the damage. Every framing and
// header fault -L finds as a restore does.
class CliInspectParts : public testing::TestWithParam<int> {};
INSTANTIATE_TEST_SUITE_P(Parts, CliInspectParts, testing::Range(0, CaseParts));

TEST_P(CliInspectParts, ListSeesTheFramingAndHeaderFaultsCheckSeesAll) {
  KwzSandbox box;
  int files = 0;
  const std::vector<std::string> names = ListDir(DataPath("bad"));
  for (size_t i = 0; i < names.size(); ++i) {
    const std::string& name = names[i];
    if (!InPart(i, GetParam())) continue;
    if (name.size() < 4 || name.substr(name.size() - 4) != ".kwz") continue;
    ++files;
    const bool codedStream = name.rfind("channel_", 0) == 0 || name.rfind("coded_", 0) == 0 ||
                             name.rfind("fast_", 0) == 0 || name.rfind("slow_", 0) == 0;
    // Too few coded bytes for its pixels: the header says so before decoding.
    const bool headerShows = name == "fast_stream_too_short_for_pixels.kwz";
    ExpectAgreement(box, name, ReadFileBytes(DataPath("bad/" + name)),
                    codedStream && !headerShows ? ListSees::NotDecoded : ListSees::All);
  }
  EXPECT_GT(files, 0);
}

// Cut and flipped copies of an archive of several records, sampled.
TEST(CliInspectTest, ListAndCheckEndAsARestoreOnDamagedArchives) {
  std::string whole;
  {
    KwzSandbox maker;
    MakeArchive(maker);
    whole = ReadFileBytes(maker / "all.kwz");
  }
  KwzSandbox box;
  std::mt19937 rng(5);
  for (size_t i = 0; i < 30 / SanitizedSlowdown; ++i) {
    const size_t cut = rng() % whole.size();
    ExpectAgreement(box, "cut to " + std::to_string(cut), whole.substr(0, cut));
    std::string flipped = whole;
    const size_t bit = rng() % (whole.size() * 8);
    flipped[bit / 8] = static_cast<char>(flipped[bit / 8] ^ (1 << (bit % 8)));
    ExpectAgreement(box, "bit " + std::to_string(bit), flipped);
  }
}

}  // namespace
}  // namespace kwz::test
