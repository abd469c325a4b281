/*
 * These tests cover the INI helpers: deriving the ini path, the case-folding name match, the
 * string, bool and int readers, and IniWriteInt. The readers only look inside the first header of
 * a section. IniWriteInt edits a file in place and must replace it whole or not at all, keep its
 * mode, and refuse files the user may not write. An IniFile pairs a path with an optional per-line
 * write hook, which the failure test uses to stop writing at a chosen line.
 */
#include "app/ini_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <string>
#include <vector>

#include "test_util.h"

namespace kwz {
namespace {

using test::ListDir;
using test::PathExists;
using test::ReadFileBytes;
using test::TempDir;
using test::WriteFileBytes;

// Every call below uses this one section. Matching against the file's headers is case-folded.
constexpr const char* Section = "KWZ_Options";

// The default "def" comes back whenever the key is missing, empty or outside the section. The
// string is read up to the first NUL in the buffer.
std::string ReadValue(const IniFile& ini, const char* key, size_t size = 256) {
  std::vector<char> out(size);
  IniReadString(ini, Section, key, "def", out.data(), out.size());
  return out.data();
}

// Only a dot in the last path component counts as an extension. "dir.x/kwz" therefore just gains
// ".ini", and a trailing dot is replaced the same way.
TEST(IniPath, ReplacesTheExtensionOfTheFileName) {
  const struct {
    const char* program;
    const char* ini;
  } cases[] = {
      {"/usr/bin/kwz", "/usr/bin/kwz.ini"},
      {"kwz.exe", "kwz.ini"},
      {"a.b.exe", "a.b.ini"},
      {"dir.x/kwz", "dir.x/kwz.ini"},
      {"./kwz", "./kwz.ini"},
      {"kwz.", "kwz.ini"},
  };
  for (const auto& c : cases) EXPECT_EQ(MakeIniPath(c.program), c.ini) << c.program;
}

// The result is the length of the shared prefix. For example, "Tamplate" against "Template" stops
// at the second character and gives 1. Deciding whether a key matches in full is left to the
// caller.
TEST(IniNameMatch, CountsTheCaseFoldedCommonPrefix) {
  const struct {
    const char* text;
    const char* name;
    size_t expected;
  } cases[] = {
      {"template = 5", "Template", 8},
      {"TemplateUsage", "Template", 8},
      {"Temp", "Template", 4},
      {"Tamplate", "Template", 1},
      {"", "Template", 0},
      // Code page 866: lower-case Cyrillic 0xA0..0xAF and 0xE0..0xEF fold
      // onto 0x80..0x8F and 0x90..0x9F, on either side.
      {"\xA0\xAF\xE0\xEF", "\x80\x8F\x90\x9F", 4},
      {"\x80\x90", "\xA0\xE0", 2},
      {"\xB0", "\x90", 0},
      {"\xF1", "\xF0", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(IniNameMatch(c.text, c.name), c.expected) << c.text;
}

TEST(IniReadString, FindsTheKeyInTheFirstHeaderOfTheSection) {
  // The line is 269 characters, so "[Other]" starts past the 255 characters a line is read to.
  // This case checks that the cut-off tail is not taken as a new header.
  const std::string longLine = "; " + std::string(260, 'x') + "[Other]\n";
  const struct {
    const char* what;
    std::string content;
    const char* key;
    const char* expected;
  } cases[] = {
      {"lower-case header", "[kwz_options]\nFSQ = 3\n", "FSQ", "3"},
      {"blanks and comment around header", "  [ KWZ_OPTIONS ]  ; mine\nFSQ=3\n", "FSQ", "3"},
      {"tabs and CR line ends", "[\tKWZ_Options\t]\r\n\tFSQ\t=\t3\t\r\n", "FSQ", "3"},
      {"longer section name", "[KWZ_Options2]\nFSQ = 3\n", "FSQ", "def"},
      {"key before the section", "FSQ = 3\n[KWZ_Options]\n", "FSQ", "def"},
      {"next header ends the section", "[KWZ_Options]\n[Other]\nFSQ = 3\n", "FSQ", "def"},
      {"second header of the section ignored",
       "[KWZ_Options]\n[Other]\n[KWZ_Options]\nFSQ = 3\n", "FSQ", "def"},
      {"longer key name", "[KWZ_Options]\nTemplateUsage = 1\nTemplate = 4\n", "Template", "4"},
      {"first matching key", "[KWZ_Options]\nFSQ = 3\nfsq = 4\n", "FSQ", "3"},
      {"Cyrillic key", "[KWZ_Options]\n\x80\x90 = 5\n", "\xA0\xE0", "5"},
      {"comment cut", "[KWZ_Options]\nOutFName = out.kwz ; target\n", "OutFName", "out.kwz"},
      {"inner blanks kept", "[KWZ_Options]\nOutFName = my file\t \n", "OutFName", "my file"},
      {"commented-out key", "[KWZ_Options]\n; FSQ = 3\n", "FSQ", "def"},
      {"no equals sign", "[KWZ_Options]\nFSQ 3\n", "FSQ", "def"},
      {"empty value", "[KWZ_Options]\nFSQ =   \n", "FSQ", "def"},
      {"comment only", "[KWZ_Options]\nFSQ = ; none\n", "FSQ", "def"},
      // At the end of the file the line ends right after '=': it does not count.
      {"key line ends the file", "[KWZ_Options]\nFSQ =", "FSQ", "def"},
      {"last line without line feed", "[KWZ_Options]\nFSQ = 3", "FSQ", "3"},
      // A long line stays one line: its tail does not open a section.
      {"long line", "[KWZ_Options]\n" + longLine + "FSQ = 3\n", "FSQ", "3"},
  };
  TempDir dir;
  const IniFile ini{dir / "kwz.ini", {}};
  // The one file is rewritten for each case, so no case sees an earlier one's content.
  for (const auto& c : cases) {
    WriteFileBytes(ini.path, c.content);
    EXPECT_EQ(ReadValue(ini, c.key), c.expected) << c.what;
  }
}

TEST(IniReadString, CutsTheValueToTheBufferAndCountsTheTerminator) {
  TempDir dir;
  const IniFile ini{dir / "kwz.ini", {}};
  char out[5];
  // The return value counts the terminator. A 5-byte buffer holds 4 characters and the NUL, so
  // "default" comes back as "defa" with 5, and "12" gives 3.
  EXPECT_EQ(IniReadString(ini, Section, "OutFName", "default", out, sizeof out), 5u);
  EXPECT_STREQ(out, "defa");  // no file: the default, cut the same way

  WriteFileBytes(ini.path, "[KWZ_Options]\nOutFName = abcdefgh\nFSQ = 12\n");
  EXPECT_EQ(IniReadString(ini, Section, "OutFName", "", out, sizeof out), 5u);
  EXPECT_STREQ(out, "abcd");
  EXPECT_EQ(IniReadString(ini, Section, "FSQ", "", out, sizeof out), 3u);
  EXPECT_STREQ(out, "12");
  EXPECT_EQ(IniReadString(ini, Section, "Missing", "ab", out, sizeof out), 3u);
  EXPECT_STREQ(out, "ab");

  // Only the first 255 characters of a line count.
  WriteFileBytes(ini.path, "[KWZ_Options]\nOutFName = " + std::string(300, 'a') + "\n");
  // "OutFName = " takes 11 of the 255 characters read, which leaves 244 'a' of the 300.
  EXPECT_EQ(ReadValue(ini, "OutFName", 400), std::string(255 - 11, 'a'));
}

// The two columns differ only where the word is not recognised. Then the caller's default is
// returned, as with "yess", "2" and an empty value. A trailing comment is cut off first.
TEST(IniReadBool, KnowsTheWordsAndFallsBackToTheDefault) {
  const struct {
    const char* value;
    int withDefault0;
    int withDefault1;
  } cases[] = {
      {"yes", 1, 1},   {"No", 0, 0},     {"off", 0, 0},    {"ON", 1, 1},      {"true", 1, 1},
      {"FALSE", 0, 0}, {"1", 1, 1},      {"0", 0, 0},      {"maybe", 0, 1},   {"yess", 0, 1},
      {"2", 0, 1},     {"yes ; c", 1, 1}, {"", 0, 1},
  };
  TempDir dir;
  const IniFile ini{dir / "kwz.ini", {}};
  for (const auto& c : cases) {
    WriteFileBytes(ini.path, std::string("[KWZ_Options]\nSleepyWork = ") + c.value + "\n");
    EXPECT_EQ(IniReadBool(ini, Section, "SleepyWork", 0), c.withDefault0) << c.value;
    EXPECT_EQ(IniReadBool(ini, Section, "SleepyWork", 1), c.withDefault1) << c.value;
  }
  EXPECT_EQ(IniReadBool(ini, Section, "Missing", 1), 1);
}

// A leading sign and its digits are read and the rest is ignored, as in "+3x" giving 3. With no
// digits, as in "abc" or a lone "-", the default is used. Values out of range stop at INT_MAX or
// INT_MIN.
TEST(IniReadInt, ReadsALeadingNumberAndSaturates) {
  const struct {
    const char* value;
    int expected;
  } cases[] = {
      {"12", 12},
      {"-7 ; c", -7},
      {"+3x", 3},
      {"abc", 42},
      {"-", 42},
      {"99999999999", INT_MAX},
      {"-99999999999", INT_MIN},
  };
  TempDir dir;
  const IniFile ini{dir / "kwz.ini", {}};
  for (const auto& c : cases) {
    WriteFileBytes(ini.path, std::string("[KWZ_Options]\nMaxError = ") + c.value + "\n");
    EXPECT_EQ(IniReadInt(ini, Section, "MaxError", 42), c.expected) << c.value;
  }
  EXPECT_EQ(IniReadInt(ini, Section, "Missing", -5), -5);
}

TEST(IniWriteInt, EditsTheFileAroundTheKey) {
  const struct {
    const char* what;
    const char* before;
    const char* after;
  } cases[] = {
      {"trailing comment kept", "[KWZ_Options]\nTemplate = 5 ; mine\n",
       "[KWZ_Options]\nTemplate = 7 ; mine\n"},
      {"comment right after the value", "[KWZ_Options]\nTemplate = 5;c\n",
       "[KWZ_Options]\nTemplate = 7;c\n"},
      {"no comment", "[KWZ_Options]\nTemplate=5\nFSQ=1\n",
       "[KWZ_Options]\nTemplate=7  ; Changed by program\nFSQ=1\n"},
      {"blanks and case before the value kept", "[kwz_options]\n  template\t=\t123 ;x\n",
       "[kwz_options]\n  template\t=\t7 ;x\n"},
      {"empty value at the end of the file", "[KWZ_Options]\nTemplate =",
       "[KWZ_Options]\nTemplate =7  ; Changed by program\n"},
      {"added before the next header", "[KWZ_Options]\nFSQ = 2\n[Other]\nTemplate = 1\n",
       "[KWZ_Options]\nFSQ = 2\nTemplate = 7  ; Added by program\n[Other]\nTemplate = 1\n"},
      {"added at the end of the file", "[KWZ_Options]\nFSQ = 2\n",
       "[KWZ_Options]\nFSQ = 2\nTemplate = 7  ; Added by program\n"},
      {"added after a last line without line feed", "[KWZ_Options]\nFSQ = 2",
       "[KWZ_Options]\nFSQ = 2\nTemplate = 7  ; Added by program\n"},
      {"longer key name left alone", "[KWZ_Options]\nTemplateUsage = 1\n",
       "[KWZ_Options]\nTemplateUsage = 1\nTemplate = 7  ; Added by program\n"},
      {"second header of the section ignored",
       "[KWZ_Options]\n[Other]\n[KWZ_Options]\nTemplate = 5\n",
       "[KWZ_Options]\nTemplate = 7  ; Added by program\n[Other]\n[KWZ_Options]\nTemplate = 5\n"},
      {"section added", "[Other]\nTemplate = 5\n",
       "[Other]\nTemplate = 5\n\n[ KWZ_Options ]\nTemplate = 7  ; Added by program\n"},
      {"empty file", "", "\n[ KWZ_Options ]\nTemplate = 7  ; Added by program\n"},
  };
  TempDir dir;
  const IniFile ini{dir / "kwz.ini", {}};
  // Each case also checks that the directory holds only kwz.ini afterwards, so no temporary file
  // is left behind.
  for (const auto& c : cases) {
    WriteFileBytes(ini.path, c.before);
    // IniWriteInt returns 1 when the file was written.
    EXPECT_EQ(IniWriteInt(ini, Section, "Template", 7), 1) << c.what;
    EXPECT_EQ(ReadFileBytes(ini.path), c.after) << c.what;
    EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{"kwz.ini"}) << c.what;
  }
}

TEST(IniWriteInt, FirstWriteCreatesTheFileThatReadsBack) {
  TempDir dir;
  const IniFile ini{dir / "kwz.ini", {}};
  // Before any write there is no file, so the default 3 is read.
  EXPECT_EQ(IniReadInt(ini, Section, "Template", 3), 3);
  EXPECT_EQ(IniWriteInt(ini, Section, "Template", -12), 1);
  EXPECT_EQ(ReadFileBytes(ini.path), "\n[ KWZ_Options ]\nTemplate = -12  ; Added by program\n");
  EXPECT_EQ(IniReadInt(ini, Section, "Template", 3), -12);
  EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{"kwz.ini"});

  // umask can only be read by setting it, so the old mask is put straight back. The new file must
  // have 0666 less that mask, for example 0644 under 022.
  const mode_t mask = umask(0);
  umask(mask);
  struct stat info {};
  ASSERT_EQ(stat(ini.path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0666 & ~mask);
}

// Writing twice must not stack notes. The note from the first write is kept as it is and only the
// value changes.
TEST(IniWriteInt, SecondWriteKeepsTheCommentOfTheFirst) {
  const struct {
    const char* before;
    const char* after;
  } cases[] = {
      {"[KWZ_Options]\nTemplate=5\n", "[KWZ_Options]\nTemplate=9  ; Changed by program\n"},
      {"[KWZ_Options]\n", "[KWZ_Options]\nTemplate = 9  ; Added by program\n"},
  };
  TempDir dir;
  const IniFile ini{dir / "kwz.ini", {}};
  for (const auto& c : cases) {
    WriteFileBytes(ini.path, c.before);
    EXPECT_EQ(IniWriteInt(ini, Section, "Template", 7), 1);
    EXPECT_EQ(IniWriteInt(ini, Section, "Template", 9), 1);
    EXPECT_EQ(ReadFileBytes(ini.path), c.after) << c.before;
  }
}

TEST(IniWriteInt, KeepsThePermissionBits) {
  TempDir dir;
  const IniFile ini{dir / "kwz.ini", {}};
  WriteFileBytes(ini.path, "[KWZ_Options]\n");
  ASSERT_EQ(chmod(ini.path.c_str(), 0640), 0);
  EXPECT_EQ(IniWriteInt(ini, Section, "Template", 7), 1);
  struct stat info {};
  ASSERT_EQ(stat(ini.path.c_str(), &info), 0);
  // Masking with 07777 also checks that no setuid, setgid or sticky bit was added.
  EXPECT_EQ(info.st_mode & 07777, 0640u);
}

TEST(IniWriteInt, AFailedLineWriteLeavesTheOldFile) {
  const struct {
    const char* before;  // nullptr: no file yet
    int lines;           // lines of the new content
  } cases[] = {
      {nullptr, 2},
      {"; settings\n[KWZ_Options]\nFSQ = 2\n[Other]\nx = 1\n", 6},
      {"[KWZ_Options]\nTemplate = 5 ; mine\nFSQ = 2\n", 3},
  };
  TempDir dir;
  for (const auto& c : cases) {
    // Fail at every line in turn; one past the last line lets the write succeed.
    for (int failAt = 1; failAt <= c.lines + 1; ++failAt) {
      int calls = 0;
      // The hook returns false on its failAt-th call. Otherwise it writes the line with fputs and
      // reports whether that worked.
      const IniFile ini{dir / "kwz.ini", [&](std::FILE* file, const std::string& line) {
                          if (++calls == failAt) return false;
                          return std::fputs(line.c_str(), file) >= 0;
                        }};
      // Each round starts from the state in the table, and the first case needs no file at all.
      std::remove(ini.path.c_str());
      if (c.before) WriteFileBytes(ini.path, c.before);
      const int result = IniWriteInt(ini, Section, "Template", 7);
      if (failAt > c.lines) {
        EXPECT_EQ(result, 1);
        EXPECT_EQ(calls, c.lines);
        continue;
      }
      EXPECT_EQ(result, 0) << "failing line " << failAt;
      // When a write fails, an existing file keeps its old bytes and has no leftovers next to it.
      // When there was no file, nothing is created.
      if (c.before) {
        EXPECT_EQ(ReadFileBytes(ini.path), c.before) << "failing line " << failAt;
        EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{"kwz.ini"});
      } else {
        EXPECT_TRUE(ListDir(dir.path()).empty()) << "failing line " << failAt;
      }
    }
  }
}

// Runs check as the unprivileged user "nobody" (in a child process that
// takes that user's ids) when the tests run as root, for whom permission
// bits do not bind; directly otherwise. True when check returned true.
bool AsUnprivilegedUser(const std::string& dir, const std::string& file, bool (*check)()) {
  // Permission bits already bind a user who is not root, so the check runs in this process.
  if (geteuid() != 0) return check();
  // The directory is handed to the child's ids as well as the file. Only the file's 0444 mode then
  // stands in the way of writing, not the directory.
  if (chown(dir.c_str(), 65534, 65534) != 0 || chown(file.c_str(), 65534, 65534) != 0) {
    return false;
  }
  const pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    // The group ids are dropped before the user ids, because once the user id is no longer root
    // the process could not change its group. A failed drop exits with 2, which counts as failure.
    if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0) _exit(2);
    // _exit leaves the child without running exit handlers or flushing stdio buffers it shares
    // with the parent.
    _exit(check() ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // The check counts as passed only if the child exited normally with status 0.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The check is a plain function pointer, so its lambda cannot capture the path and reads it from
// here instead.
std::string g_iniPath;

TEST(IniWriteInt, RefusesAFileThatMayNotBeWritten) {
  TempDir dir;
  g_iniPath = dir / "kwz.ini";
  WriteFileBytes(g_iniPath, "[KWZ_Options]\nTemplate = 5\n");
  ASSERT_EQ(chmod(g_iniPath.c_str(), 0444), 0);
  EXPECT_TRUE(AsUnprivilegedUser(dir.path(), g_iniPath, [] {
    return IniWriteInt(IniFile{g_iniPath, {}}, Section, "Template", 7) == 0;
  }));
  // Whatever the child did, the file's content must be unchanged and no other file may appear.
  EXPECT_EQ(ReadFileBytes(g_iniPath), "[KWZ_Options]\nTemplate = 5\n");
  EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{"kwz.ini"});
}

}  // namespace
}  // namespace kwz
