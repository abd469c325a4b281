// Threads inside one image (the filter search's trials, the channels of a
// per-channel image, its planes filtered and coded at once when the image's
// pixel memory was given back, and restored while later ones decode) must
// not change a byte of the record nor a pixel of what is restored.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "container/archive_file.h"
#include "container/record_codec.h"
#include "filter/coder_workspace.h"
#include "platform/thread_pool.h"
#include "test_util.h"
#include "container/record_round_trip.h"

namespace kwz {
namespace {

struct Setting {
  const char* label;
  int slowCoder, fsq, maxError;
  bool small;      // only for the images made from tests/data (the whole corpus takes long)
  bool sanitized;  // also in the sanitizer builds (on the first image only)
};

const Setting kSettings[] = {
    {"default", 0, 1, 0, false, true}, {"-Q9", 0, 9, 0, false, false},
    {"-S", 1, 1, 0, false, true},      {"-E2", 0, 1, 2, false, true},
    {"-S -E2", 1, 1, 2, true, false},  {"-Q7", 0, 7, 0, true, false},
    {"-Q0 -E1", 0, 0, 1, true, false}, {"-S -Q7", 1, 7, 0, true, false},
};

// Small images of every channel count: RGBA, RGB, grey with alpha, grey.
const char* const kSmall[] = {"chelsea32_40.tga", "chelsea48.ppm", "chelsea23_grey_alpha.pam",
                              "camera64.pgm"};

// The image enlarged (bilinear, with a little deterministic noise) to at
// least twice the samples below which everything runs on one thread.
std::unique_ptr<ImageRecord> Enlarged(const ImageRecord& source) {
  const uint32_t w = source.width(), h = source.height();
  const int b = source.bytesPerPixel();
  uint32_t f = 1;
  while (size_t{w} * h * f * f < 2 * MinSamplesForThreads) ++f;
  auto big = AllocImage(static_cast<int>(w * f), static_cast<int>(h * f), source.bitsPerPixel(),
                        false, false);
  big->setFormat(source.format());
  auto at = [&](uint32_t x, uint32_t y, int c) -> int {
    return source.row(std::min(y, h - 1))[size_t{std::min(x, w - 1)} * b + c];
  };
  for (uint32_t y = 0; y < h * f; ++y) {
    for (uint32_t x = 0; x < w * f; ++x) {
      const uint32_t x0 = x / f, y0 = y / f, fx = x % f, fy = y % f;
      for (int c = 0; c < b; ++c) {
        const uint32_t v = (at(x0, y0, c) * (f - fx) + at(x0 + 1, y0, c) * fx) * (f - fy) +
                           (at(x0, y0 + 1, c) * (f - fx) + at(x0 + 1, y0 + 1, c) * fx) * fy;
        const uint32_t noise = ((x * 7919u + y * 104729u + static_cast<uint32_t>(c) * 31u) >> 3) % 3;
        big->row(y)[size_t{x} * b + c] = static_cast<uint8_t>(std::min(255u, v / (f * f) + noise));
      }
    }
  }
  return big;
}

// With `dropped`, the coding may give the image's pixel memory back however
// small the image (its pixels come again from `image` when needed).
std::string Archive(const ImageRecord& image, const Setting& s, ThreadPool* jobs,
                    bool dropped = false) {
  RecordOptions options;
  options.slowCoder = s.slowCoder;
  options.fsq = s.fsq;
  options.maxError = s.maxError;
  options.jobs = jobs;
  if (dropped) {
    options.dropFrom = 0;
    options.reread = [&image](ImageRecord& again) {
      std::memcpy(again.pixels(), image.pixels(), again.dataSize());
    };
  }
  test::CodedResult r = test::CodeAndRead(image, options);
  EXPECT_NE(r.back, nullptr);
  return r.file;
}

// The pixels the archive's first image restores to, read with the threads.
std::string Restored(const std::string& file, ThreadPool* jobs) {
  test::TempDir dir;
  test::WriteFileBytes(dir / "a.kwz", file);
  ArchiveFile archive;
  archive.Open(dir / "a.kwz", true);
  archive.SetJobs(jobs);
  const std::unique_ptr<ImageRecord> back = archive.ReadImage();
  return back ? test::Pixels(*back) : "none";
}

void ExpectSameBytes(const std::string& path, bool small, [[maybe_unused]] bool first) {
  for (auto& image : test::LoadImages(path)) {
    if (small) image = Enlarged(*image);
    for (const Setting& s : kSettings) {
      if (s.small && !small) continue;
#if defined(KWZ_SANITIZED)
      if (!small || !first || !s.sanitized) continue;
#endif
      SCOPED_TRACE(path + " " + s.label);
      const std::string serial = Archive(*image, s, nullptr);
      const std::string restored = Restored(serial, nullptr);
      EXPECT_NE(restored, "none");
      // More threads than tasks, and (small images) fewer.
      for (unsigned extra : {7u, 1u}) {
        if (extra == 1 && !small) continue;
        ThreadPool pool(extra);
        EXPECT_TRUE(Archive(*image, s, &pool) == serial) << extra << " extra threads";
        EXPECT_TRUE(Restored(serial, &pool) == restored) << extra << " extra threads restoring";
        // Given back, the planes of a small image take the threads' path
        // only when not all of them fit beside the image (one extra thread).
        if (s.maxError == 0 && extra == 1) {
          EXPECT_TRUE(Archive(*image, s, &pool, true) == serial)
              << extra << " extra thread, pixel memory given back";
        }
      }
    }
  }
}

// A damaged per-channel stream restores to the same outcome (nothing, or the
// same pixels) with threads as without, wherever the damage lies: the
// thread restoring planes stops with the decoding.
TEST(InImageJobsDamage, DamagedPlanesRestoreAsWithoutThreads) {
  for (const char* name : {"chelsea48.ppm", "chelsea32_40.tga"}) {
    SCOPED_TRACE(name);
    auto images = test::LoadImages(test::DataPath(name));
    ASSERT_FALSE(images.empty());
    std::unique_ptr<ImageRecord> image = Enlarged(*images[0]);
    RecordOptions options;
    const EncodedRecord record = EncodeRecord(*image, nullptr, options);
    const RecordView view = record.view();
    ASSERT_TRUE(view.perChannel());
    const std::vector<uint8_t> payload(view.payload.begin(), view.payload.end());
    ThreadPool pool(7);
    ThreadPool one(1);
    const size_t step = payload.size() / 23 + 1;
    for (size_t at = 0; at < payload.size(); at += step) {
      for (const uint8_t flip : {uint8_t{0x01}, uint8_t{0xFF}}) {
        std::vector<uint8_t> damaged = payload;
        damaged[at] ^= flip;
        RecordView bad = view;
        bad.payload = damaged;
        auto outcome = [&](ThreadPool* jobs) {
          const std::unique_ptr<ImageRecord> back = DecodeRecord(bad, {}, nullptr, jobs);
          return back ? test::Pixels(*back) : std::string("none");
        };
        const std::string serial = outcome(nullptr);
        EXPECT_TRUE(outcome(&pool) == serial) << "byte " << at << " ^ " << int{flip};
        EXPECT_TRUE(outcome(&one) == serial) << "byte " << at << " ^ " << int{flip};
      }
    }
  }
}

// One workspace lent to the decoding of many records, their planes restored
// by a thread beside it, restores each as a workspace of its own would: the
// restoring thread never codes with it, and nothing learnt carries over
// (slow records after fast ones and after each other).
TEST(InImageJobsWorkspace, LentWorkspaceServesThreadedRecordsInTurn) {
  std::vector<std::unique_ptr<ImageRecord>> images;
  std::vector<EncodedRecord> records;
  for (const int slow : {0, 1}) {
    for (const char* name : kSmall) {
      auto loaded = test::LoadImages(test::DataPath(name));
      ASSERT_FALSE(loaded.empty());
      RecordOptions options;
      options.slowCoder = slow;
      images.push_back(Enlarged(*loaded[0]));
      records.push_back(EncodeRecord(*images.back(), nullptr, options));
    }
  }
  ThreadPool pool(7);
  CoderWorkspace lent;
  for (int round = 0; round < 2; ++round) {
    for (size_t i = 0; i < records.size(); ++i) {
      SCOPED_TRACE(testing::Message() << "record " << i << " round " << round);
      const std::unique_ptr<ImageRecord> back =
          DecodeRecord(records[i].view(), {}, nullptr, &pool, nullptr, &lent);
      const std::unique_ptr<ImageRecord> alone = DecodeRecord(records[i].view());
      ASSERT_NE(back, nullptr);
      ASSERT_NE(alone, nullptr);
      EXPECT_TRUE(test::Pixels(*back) == test::Pixels(*alone));
    }
  }
}

// One test per image, so that each stays well inside the time limit and
// they run side by side.
class InImageJobsSmall : public testing::TestWithParam<const char*> {};

TEST_P(InImageJobsSmall, CodesTheSameWithThreads) {
  ExpectSameBytes(test::DataPath(GetParam()), true, GetParam() == kSmall[0]);
}

class InImageJobsPhoto : public testing::TestWithParam<const char*> {};

TEST_P(InImageJobsPhoto, CodesTheSameWithThreads) {
  if (test::CorpusPath("photo").empty()) GTEST_SKIP() << "shared corpus not present";
  ExpectSameBytes(test::CorpusPath(std::string("photo/") + GetParam()), false, false);
}

// The file name without its extension, as the test's name.
std::string Stem(const testing::TestParamInfo<const char*>& info) {
  std::string name = info.param;
  name = name.substr(0, name.find('.'));
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(InImageJobsTest, InImageJobsSmall, testing::ValuesIn(kSmall), Stem);
INSTANTIATE_TEST_SUITE_P(InImageJobsTest, InImageJobsPhoto, testing::ValuesIn(test::kPhotos),
                         Stem);

}  // namespace
}  // namespace kwz
