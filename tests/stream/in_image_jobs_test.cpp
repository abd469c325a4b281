// Threads inside one image (the filter search's trials, the channels of a
// per-channel image) must not change a byte of the record.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "stream/archive_file.h"
#include "stream/job_budget.h"
#include "test_util.h"
#include "record_round_trip.h"

namespace kwz {
namespace {

struct Setting {
  const char* label;
  int slowCoder, fsq, maxError;
  bool small;  // only for the small images of tests/data (the whole corpus takes long)
};

const Setting kSettings[] = {
    {"default", 0, 1, 0, false}, {"-Q9", 0, 9, 0, false},   {"-S", 1, 1, 0, false},
    {"-E2", 0, 1, 2, false},     {"-S -E2", 1, 1, 2, true}, {"-Q7", 0, 7, 0, true},
    {"-S -Q9", 1, 9, 0, true},   {"-Q0 -E1", 0, 0, 1, true},
};

// Small images of every channel count: grey, RGB, RGBA, grey with alpha.
const char* const kSmall[] = {"chelsea48.ppm", "chelsea32_40.tga", "chelsea23_rgba.pam",
                              "chelsea23_grey_alpha.pam", "camera64.pgm", "chelsea23_rgb.pam"};

std::string Archive(const ImageRecord& image, const Setting& s, JobBudget* jobs) {
  EncodeOptions options;
  options.slowCoder = s.slowCoder;
  options.fsq = s.fsq;
  options.maxError = s.maxError;
  options.jobs = jobs;
  test::CodedResult r = test::CodeAndRead(image, options);
  EXPECT_NE(r.back, nullptr);
  return r.file;
}

void ExpectSameBytes(const std::string& path, bool small) {
  for (const auto& image : test::LoadImages(path)) {
    for (const Setting& s : kSettings) {
      if (s.small && !small) continue;
#if defined(KWZ_SANITIZED)
      if (!small) continue;
#endif
      SCOPED_TRACE(path + " " + s.label);
      const std::string serial = Archive(*image, s, nullptr);
      // More threads than tasks, and fewer.
      for (unsigned extra : {7u, 1u}) {
        JobBudget budget(extra);
        EXPECT_TRUE(Archive(*image, s, &budget) == serial) << extra << " extra threads";
      }
    }
  }
}

TEST(InImageJobsTest, SmallImagesCodeTheSameWithThreads) {
  for (const char* name : kSmall) ExpectSameBytes(test::DataPath(name), true);
}

TEST(InImageJobsTest, PhotosCodeTheSameWithThreads) {
  if (test::CorpusPath("photo").empty()) GTEST_SKIP() << "shared corpus not present";
  for (const char* name : test::kPhotos) {
    ExpectSameBytes(test::CorpusPath(std::string("photo/") + name), false);
  }
}

}  // namespace
}  // namespace kwz
