/*
 * Checks two output-name helpers. BuildOutputName swaps or adds an extension after the last dot of
 * the final path part. MakeUniqueName keeps a free name, or else writes a four-digit counter over
 * the tail of the stem. The numbering tests run inside a scratch directory set up by
 * NumberingTest, so Touch creates the taken names there, and the counter, passed by reference,
 * carries over between calls.
 */
#include "app/output_name.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "test_util.h"

namespace kwz {
namespace {

TEST(OutputNameTest, ExtensionReplacedAtTheLastDotOfTheName) {
  // The dot in the directory "dir.x" is not an extension, so the extension is appended instead of
  // cutting the path there.
  EXPECT_EQ(BuildOutputName("dir.x/photo", "kwz"), "dir.x/photo.kwz");
  // Only the last dot of the name counts: "a.b.bmp" keeps "a.b".
  EXPECT_EQ(BuildOutputName("a.b.bmp", "kwz"), "a.b.kwz");
  EXPECT_EQ(BuildOutputName("photo.bmp", "kwz"), "photo.kwz");
  EXPECT_EQ(BuildOutputName("photo", "bmp"), "photo.bmp");
  EXPECT_EQ(BuildOutputName("./a", "kwz"), "./a.kwz");
}

// Runs in a scratch directory so that relative names resolve there.
class NumberingTest : public testing::Test {
 protected:
  void SetUp() override {
    // The starting directory is kept in saved_ so TearDown can return to it; getcwd fails if the
    // path does not fit the 4096 bytes.
    ASSERT_NE(getcwd(saved_, sizeof saved_), nullptr);
    ASSERT_EQ(chdir(dir_.path().c_str()), 0);
    // "out" must exist so the cases named "out/..." can be touched inside it.
    ASSERT_EQ(mkdir("out", 0755), 0);
  }
  void TearDown() override { ASSERT_EQ(chdir(saved_), 0); }
  static void Touch(const std::string& name) { test::WriteFileBytes(name, "x"); }

  test::TempDir dir_;
  char saved_[4096];
};

TEST_F(NumberingTest, FreeNameIsKept) {
  int counter = 0;
  EXPECT_EQ(MakeUniqueName("picture.bmp", "bmp", counter), "picture.bmp");
  // A free name leaves the counter where it was.
  EXPECT_EQ(counter, 0);
}

TEST_F(NumberingTest, CounterReplacesTheTailOfATakenName) {
  struct Case {
    const char* name;
    const char* expected;
  } cases[] = {
      {"picture.bmp", "pict0000.bmp"},
      {"out/picture.bmp", "out/pic0000.bmp"},
      {"ab.bmp", "ab0000.bmp"},
      {"a.bmp", "a0000.bmp"},
      {"out/ab.bmp", "out/ab0000.bmp"},
      // Cut between UTF-8 characters only.
      {"日本語.bmp", "日0000.bmp"},
      {"out/日本語.bmp", "out/日0000.bmp"},
      {"aé日本.bmp", "aé0000.bmp"},
      {"abé.bmp", "abé0000.bmp"},
  };
  // Each case starts a fresh counter at 0; one taken name yields number 0000 and leaves the
  // counter at 1, one past the number used. Cuts fall only on UTF-8 boundaries, so in "aé日本" the
  // 2-byte é stays whole and the 3-byte 日 is dropped rather than split.
  for (const auto& c : cases) {
    Touch(c.name);
    int counter = 0;
    EXPECT_EQ(MakeUniqueName(c.name, "bmp", counter), c.expected);
    EXPECT_EQ(counter, 1);
  }
}

TEST_F(NumberingTest, CounterIsSharedAndSkipsTakenNumbers) {
  Touch("ab.bmp");
  Touch("ab0000.bmp");
  Touch("ab0001.bmp");
  int counter = 0;
  // Numbers 0000 and 0001 are taken, so the search tries 0, 1 and 2, returns 0002 and leaves the
  // counter at 3.
  EXPECT_EQ(MakeUniqueName("ab.bmp", "bmp", counter), "ab0002.bmp");
  EXPECT_EQ(counter, 3);
  Touch("ab0002.bmp");
  // The search resumes at the shared counter 3, not at 0, so 0003 is found at once and the counter
  // becomes 4.
  EXPECT_EQ(MakeUniqueName("ab.bmp", "bmp", counter), "ab0003.bmp");
  EXPECT_EQ(counter, 4);
}

}  // namespace
}  // namespace kwz
