/*
 * Checks RestoreArchivedFile, which writes an archived raw file back from an image and its
 * attached block. The block supplies the file name, header, trailer, row padding, modification
 * time and attributes; the image supplies the rows. When the name already exists, an overwrite
 * prompt reads keys through the reader passed in. Here that reader is ScriptedKey, which replays
 * gKeys. The fixture moves into a scratch directory, since the file is written to the current one.
 * Block() builds a well-formed block, and the malformed cases then patch its payload bytes
 * directly.
 */
#include "app/restore_archived.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "core/error_code.h"
#include "image/raw_archive_info.h"
#include "platform/byte_order.h"
#include "platform/file_search.h"
#include "test_util.h"

namespace kwz {
namespace {

using Bytes = std::vector<uint8_t>;

// Keys the prompt reads, then end of input.
std::string gKeys;
size_t gKeyAt = 0;
// Bytes are returned as 0..255, so a byte above 0x7F is not mistaken for the -1 that marks end of
// input.
int ScriptedKey() { return gKeyAt < gKeys.size() ? static_cast<uint8_t>(gKeys[gKeyAt++]) : -1; }

// Restores run in a scratch directory: the file goes to the current one.
class RestoreTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(getcwd(saved_, sizeof saved_), nullptr);
    ASSERT_EQ(chdir(dir_.path().c_str()), 0);
  }
  void TearDown() override { ASSERT_EQ(chdir(saved_), 0); }

  // Each call rewinds the script; terminal tells the prompt whether a line feed counts as Enter.
  RestoreResult Restore(const AttachedBlock& block, const std::string& keys = "",
                        bool terminal = false) {
    gKeys = keys;
    gKeyAt = 0;
    return RestoreArchivedFile(*image_, block, {ScriptedKey, terminal});
  }

  // 3 x 2 grey pixels 1..6.
  std::unique_ptr<ImageRecord> image_ = [] {
    // Pixels are stored row by row, so the two rows are 01 02 03 and 04 05 06 in the expected file
    // bytes.
    auto image = AllocImage(3, 2, 8, false, true);
    for (uint8_t i = 0; i < 6; ++i) image->pixels()[i] = static_cast<uint8_t>(i + 1);
    return image;
  }();
  test::TempDir dir_;
  char saved_[4096];
};

// out.raw at alignment 4 (one pad byte per row), header "HH", trailer "T",
// padding bytes 0xA0 and 0xA1 when withPadding.
std::unique_ptr<AttachedBlock> Block(const std::string& name = "out.raw", bool withPadding = true,
                                     uint32_t attributes = 0) {
  RawArchiveFields f;
  f.name = name;
  f.alignment = 4;
  // Year since 1980, month and day are packed as year*512 + month*32 + day, and hour, minute and
  // halved seconds as hour*2048 + minute*32 + seconds/2, giving the 2020-02-29 23:59:58 checked
  // below.
  f.modified = {static_cast<uint16_t>((2020 - 1980) * 512 + 2 * 32 + 29),
                static_cast<uint16_t>(23 * 2048 + 59 * 32 + 58 / 2)};
  f.attributes = attributes;
  f.headerSize = 2;
  f.trailerSize = 1;
  // Two padding bytes: one per row for the two rows at alignment 4, since each 3-byte row rounds
  // up to 4.
  auto block = NewRawArchiveBlock(f, withPadding ? 2 : 0);
  // The layout is computed from the same name length (with its zero byte) and sizes as the block,
  // so headerAt and paddingAt point into this payload.
  const RawArchiveLayout at = RawArchiveLayoutFor(name.size() + 1, 2, 1, 2);
  // The trailer byte directly follows the header in the payload, so one copy of "HHT" fills both.
  std::memcpy(&block->payload[at.headerAt], "HHT", 3);
  if (withPadding) {
    block->payload[at.paddingAt] = 0xA0;
    block->payload[at.paddingAt + 1] = 0xA1;
  }
  return block;
}

TEST_F(RestoreTest, WritesHeaderRowsPaddingTrailerTimeAndAttributes) {
  ASSERT_EQ(Restore(*Block()), RestoreResult::Written);
  // The file order is header, row, pad byte, row, pad byte, trailer.
  EXPECT_EQ(test::ReadFileBytes("out.raw"), "HH\x01\x02\x03\xA0\x04\x05\x06\xA1T");
  struct stat st;
  ASSERT_EQ(stat("out.raw", &st), 0);
  EXPECT_EQ(st.st_mtime, 1583020798);  // 2020-02-29 23:59:58 UTC
  // Attributes 0 leave the restored file writable.
  EXPECT_TRUE(st.st_mode & S_IWUSR);

  ASSERT_EQ(Restore(*Block("zero.raw", false, AttrReadOnly)), RestoreResult::Written);
  // Without stored padding, the pad bytes are written as zeros; the explicit length 11 keeps the
  // embedded zero bytes in the string.
  EXPECT_EQ(test::ReadFileBytes("zero.raw"), std::string("HH\x01\x02\x03\0\x04\x05\x06\0T", 11));
  ASSERT_EQ(stat("zero.raw", &st), 0);
  EXPECT_FALSE(st.st_mode & S_IWUSR);
}

TEST_F(RestoreTest, PromptAnswers) {
  struct Case {
    const char* keys;
    bool overwritten;
    bool terminal = false;
  };
  // A line feed is Enter from a terminal only; N (no) skips.
  const Case cases[] = {{"o", true},    {"xyO", true}, {"\r", true},        {"\n", true, true},
                        {"\no", true},  {"\x01s", false}, {"S", false},     {"n", false},
                        {"\nN", false}};
  // Keys other than the answers are ignored: "xy", the control byte 0x01, and a line feed when
  // stdin is not a terminal. Enter (a carriage return, or a line feed on a terminal) means
  // overwrite.
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.keys)));
    test::WriteFileBytes("out.raw", "old");
    // The old file is read-only, so an overwrite has to succeed despite its mode.
    chmod("out.raw", 0444);
    const RestoreResult result = Restore(*Block(), c.keys, c.terminal);
    EXPECT_EQ(result, c.overwritten ? RestoreResult::Written : RestoreResult::Skipped);
    // 11 bytes is the restored file; 3 bytes is the untouched "old".
    EXPECT_EQ(test::ReadFileBytes("out.raw").size(), c.overwritten ? 11u : 3u);
    EXPECT_EQ(gKeyAt, std::strlen(c.keys));  // nothing read past the answer
    // Write permission is given back so the next case can replace the file.
    chmod("out.raw", 0644);
  }
  // Quit, Escape, end of input, ignored keys running into end of input, and a lone line feed off a
  // terminal all end the run with UserBreak.
  for (const char* keys : {"q", "Q", "\x1b", "", "xx", "\n"}) {
    SCOPED_TRACE(testing::PrintToString(std::string(keys)));
    test::WriteFileBytes("out.raw", "old");
    try {
      Restore(*Block(), keys);
      ADD_FAILURE() << "no user break";
    } catch (const KwzError& e) {
      EXPECT_EQ(e.code(), ErrorCode::UserBreak);
    }
    // A user break leaves the existing file as it was.
    EXPECT_EQ(test::ReadFileBytes("out.raw"), "old");
  }
}

// From a stdin that is not a terminal, 63 ignored keys still leave the
// answer to the next one; the 64th ignored key ends the run as Quit.
TEST_F(RestoreTest, PromptGivesUpAfter64IgnoredKeys) {
  // The 64-key limit is about a stdin that is not a terminal, so the test only runs when stdin is
  // not one.
  if (isatty(STDIN_FILENO)) GTEST_SKIP() << "stdin is a terminal";
  test::WriteFileBytes("out.raw", "old");
  // 63 zero bytes are ignored, and the 64th key, s, is still taken as the answer.
  EXPECT_EQ(Restore(*Block(), std::string(63, '\0') + "s"), RestoreResult::Skipped);
  try {
    Restore(*Block(), std::string(64, 'x') + "o");
    ADD_FAILURE() << "no user break";
  } catch (const KwzError& e) {
    EXPECT_EQ(e.code(), ErrorCode::UserBreak);
  }
  // The trailing o is never read: the run stops right at the 64th ignored key.
  EXPECT_EQ(gKeyAt, 64u);
  EXPECT_EQ(test::ReadFileBytes("out.raw"), "old");
}

// Each malformed block must give BadData and create no file at all.
TEST_F(RestoreTest, HostileBlocksAreBadData) {
  struct Case {
    const char* what;
    std::string name;
    void (*change)(Bytes& payload);
  };
  // The unchanged payload is used by the name cases, where only the name is wrong.
  auto none = [](Bytes&) {};
  const Case cases[] = {
      {"absolute path", "/tmp/out.raw", none},
      {"directory part", "sub/out.raw", none},
      {"parent", "..", none},
      {"parent path", "../out.raw", none},
      {"current", ".", none},
      {"empty name", "", none},
      {"shorter than the fixed fields", "out.raw", [](Bytes& p) { p.resize(20); }},
      {"name length 0", "out.raw", [](Bytes& p) { Store16(&p[0], 0); }},
      {"name past the payload", "out.raw", [](Bytes& p) { Store16(&p[0], 0xFFFF); }},
      {"name without its zero", "out.raw", [](Bytes& p) { p[24 + 7] = 'x'; }},
      {"zero inside the name", "out.raw", [](Bytes& p) { p[24 + 3] = 0; }},
      {"header past the payload", "out.raw", [](Bytes& p) { Store32(&p[12], 1000); }},
      {"trailer past the payload", "out.raw", [](Bytes& p) { Store32(&p[16], 9); }},
      {"sizes that overflow 32 bits", "out.raw",
       [](Bytes& p) {
         // Each size alone is huge, and header plus trailer overflows 32 bits.
         Store32(&p[12], 0xFFFFFFFF);
         Store32(&p[16], 0xFFFFFFFF);
       }},
      {"alignment 0", "out.raw", [](Bytes& p) { Store16(&p[2], 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto block = Block(c.name);
    // The change is applied after the block is built, so the payload no longer matches its own
    // fields.
    c.change(block->payload);
    EXPECT_EQ(Restore(*block, "o"), RestoreResult::BadData);
    // The scratch directory stays empty: no partial file is left behind.
    EXPECT_TRUE(test::ListDir(".").empty());
  }
}

TEST_F(RestoreTest, PaddingAreaIsUsedOnlyWhenThePayloadHasItsSize) {
  // A large alignment needs more padding than the block holds: zeros are
  // written, nothing is read past the payload.
  auto block = Block();
  // Alignment 64 pads each 3-byte row with 61 bytes, 122 in all. The block holds only 2 padding
  // bytes, so zeros are written for all of them.
  Store16(&block->payload[2], 64);
  ASSERT_EQ(Restore(*block), RestoreResult::Written);
  const std::string row = std::string("\x01\x02\x03", 3) + std::string(61, '\0');
  const std::string row2 = std::string("\x04\x05\x06", 3) + std::string(61, '\0');
  EXPECT_EQ(test::ReadFileBytes("out.raw"), "HH" + row + row2 + "T");
}

}  // namespace
}  // namespace kwz
