/*
 * Checks the platform layer: wildcard matching, listing with FindFiles, the read-only attribute,
 * Unix to DOS timestamp conversion and zero-filled page allocation; the file cases work inside a
 * test::TempDir.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/file_info.h"
#include "platform/file_search.h"
#include "platform/page_alloc.h"
#include "test_util.h"

namespace kwz {
namespace {

TEST(PlatformTest, WildcardMatching) {
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  } cases[] = {
      {"*.bmp", "a.bmp", true},   {"*.bmp", "a.bmpx", false}, {"a?c", "abc", true},
      {"a?c", "ac", false},       {"*", "", true},            {"a*b*c", "aXbYbZc", true},
      {"a*b*c", "aXbYbZ", false}, {"[ab]", "[ab]", true},     {"*.BMP", "a.bmp", false},
  };
  // The table shows that brackets are literal characters and that matching is case-sensitive,
  // since "*.BMP" does not match "a.bmp".
  for (const auto& c : cases) {
    EXPECT_EQ(WildcardMatch(c.pattern, c.text), c.match) << c.pattern << " " << c.text;
  }
}

TEST(PlatformTest, FindFilesListsMatchesInNameOrder) {
  test::TempDir dir;
  for (const char* name : {"b.bmp", "a.bmp", "c.pgm", ".hidden.bmp"}) {
    test::WriteFileBytes(dir / name, "x");
  }
  ASSERT_EQ(mkdir((dir / "d.bmp").c_str(), 0755), 0);
  // The directory d.bmp is listed with isDirectory set, and results come back sorted by name. A
  // pattern starting with "*" leaves out .hidden.bmp, but ".*.bmp" finds it.
  const auto found = FindFiles(dir / "*.bmp");
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found[0].name, "a.bmp");
  EXPECT_EQ(found[1].name, "b.bmp");
  EXPECT_EQ(found[2].name, "d.bmp");
  EXPECT_TRUE(found[2].isDirectory);
  EXPECT_EQ(FindFiles(dir / ".*.bmp").size(), 1u);
  // Without wildcards the name itself is looked up.
  ASSERT_EQ(FindFiles(dir / "c.pgm").size(), 1u);
  EXPECT_TRUE(FindFiles(dir / "none.pgm").empty());
  // A directory that does not exist gives an empty list, not an error.
  EXPECT_TRUE(FindFiles(dir / "nodir/*.pgm").empty());
}

TEST(PlatformTest, ReadOnlyAttributeFollowsTheOwnerWriteBit) {
  test::TempDir dir;
  const std::string path = dir / "f";
  test::WriteFileBytes(path, "x");
  EXPECT_EQ(FindFiles(path)[0].attributes & AttrReadOnly, 0u);
  ASSERT_TRUE(SetFileAttributes(path, AttrReadOnly));
  EXPECT_EQ(FindFiles(path)[0].attributes & AttrReadOnly, AttrReadOnly);
  ASSERT_TRUE(SetFileAttributes(path, 0));
  EXPECT_EQ(FindFiles(path)[0].attributes & AttrReadOnly, 0u);
}

TEST(PlatformTest, DosTimesAreUtcWithTwoSecondSteps) {
  // 2024-02-29 13:45:31 UTC
  const std::time_t t = 1709214331;
  const DosDateTime dos = UnixToDos(t);
  // The packed date holds the year offset from bit 9 up, the month in bits 5..8 and the day in the
  // low five bits. The time stores seconds halved, so 31 s becomes 15 and converting back yields t
  // - 1.
  EXPECT_EQ(dos.date, (44 << 9) | (2 << 5) | 29);
  EXPECT_EQ(dos.time, (13 << 11) | (45 << 5) | 15);
  EXPECT_EQ(DosToUnix(dos), t - 1);

  test::TempDir dir;
  const std::string path = dir / "f";
  test::WriteFileBytes(path, "x");
  ASSERT_TRUE(SetFileDosTime(path, dos));
  EXPECT_EQ(FindFiles(path)[0].lastWrite, t - 1);
}

TEST(PlatformTest, PagesArriveZeroed) {
  const size_t size = 1 << 20;
  auto* p = static_cast<unsigned char*>(PageAlloc(size));
  // One byte per 4096-byte step is checked, and writing the last byte shows the whole size is
  // writable.
  for (size_t i = 0; i < size; i += 4096) ASSERT_EQ(p[i], 0);
  p[size - 1] = 1;
  PageFree(p, size);
}

}  // namespace
}  // namespace kwz
