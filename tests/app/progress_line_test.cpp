// The percentage on a statistics line: only on a terminal, only after the
// first second, and the line put back before the bits per pixel follow.
#include "app/progress_line.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace kwz {
namespace {

double now = 0;
double FakeClock() { return now; }

// What the progress line wrote to its stream.
std::string Written(std::FILE* f) {
  std::fflush(f);
  std::string text(static_cast<size_t>(std::ftell(f)), '\0');
  std::rewind(f);
  const size_t got = std::fread(text.data(), 1, text.size(), f);
  text.resize(got);
  return text;
}

TEST(ProgressLine, ShowsPercentOnATerminalAfterASecond) {
  const struct {
    bool terminal;
    std::string expected;
  } cases[] = {
      {false, ""},
      {true, "\rFile a:  50%\rFile a:  75%\rFile a:"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.terminal);
    std::FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    now = 10;
    ProgressLine line(f, c.terminal, "File a:", FakeClock);
    const ProgressSink sink = line.Sink();
    sink.Report(1, 4);  // too early
    now = 11.5;
    sink.Report(2, 4);
    sink.Report(2, 4);  // unchanged
    sink.Report(3, 4);
    sink.Report(4, 4);  // done: the bits per pixel come next
    line.Finish();
    line.Finish();
    EXPECT_EQ(Written(f), c.expected);
    std::fclose(f);
  }
}

TEST(ProgressLine, RewindGoesBackOnlyAfterAPercentage) {
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  now = 0;
  ProgressLine line(f, true, "File x.kwz,", FakeClock);
  line.Rewind();
  now = 2;
  line.Show(33);
  line.Rewind();
  EXPECT_EQ(Written(f), "\rFile x.kwz,  33%\r");
  std::fclose(f);
}

}  // namespace
}  // namespace kwz
