// A large raw PNM read by the threads in slices gives the record a read on
// one thread gives, and a file cut short is refused with the same reason.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "image/pnm.h"
#include "platform/thread_pool.h"
#include "test_util.h"

namespace kwz {
namespace {

// A P5 or P6 file of w x h pixels whose samples differ from slice to slice
// and from byte to byte (so a slice read to the wrong place shows).
std::string LargePnm(char kind, int w, int h) {
  const int b = kind == '6' ? 3 : 1;
  std::string bytes = std::string("P") + kind + "\n# a comment\n" + std::to_string(w) + " " +
                      std::to_string(h) + "\n255\n";
  const size_t header = bytes.size();
  bytes.resize(header + size_t{static_cast<uint32_t>(w)} * static_cast<uint32_t>(h) * b);
  uint32_t x = 12345;
  for (size_t i = header; i < bytes.size(); ++i) {
    x = x * 1103515245u + 12345u;
    bytes[i] = static_cast<char>(x >> 24);
  }
  return bytes;
}

std::string Outcome(const ReadResult& r) {
  if (!r.image) return "refused: " + r.reason;
  const ImageRecord& image = *r.image;
  return std::to_string(image.width()) + "x" + std::to_string(image.height()) + " " +
         std::to_string(image.format()) + " " +
         std::string(reinterpret_cast<const char*>(image.pixels()), image.dataSize());
}

TEST(PnmSlices, ThreadsReadTheSameRecordAndRefuseTheSameCut) {
  test::TempDir dir;
  ThreadPool pool(7);
  ThreadPool one(1);
  // Colour and grey, each over several slices with a partial last one.
  for (const auto& [kind, w, h] : {std::tuple{'6', 2100, 2011}, std::tuple{'5', 3001, 4500}}) {
    SCOPED_TRACE(std::string(1, kind));
    const std::string bytes = LargePnm(kind, w, h);
    for (const size_t cut : {size_t{0}, size_t{1}, size_t{5} << 20}) {
      SCOPED_TRACE(cut);
      const std::string path = dir / "a.pnm";
      test::WriteFileBytes(path, bytes.substr(0, bytes.size() - cut));
      const std::string serial = Outcome(ReadPnmFile(path, {}));
      EXPECT_EQ(serial.rfind("refused", 0) == 0, cut != 0);
      EXPECT_TRUE(Outcome(ReadPnmFile(path, {}, &pool)) == serial);
      EXPECT_TRUE(Outcome(ReadPnmFile(path, {}, &one)) == serial);
    }
  }
}

}  // namespace
}  // namespace kwz
