// kwz::Encode: the pixels of a view into the stream of one image record and
// its checksum record, the bytes the program appends to an archive for the
// same pixels and settings.
#include <algorithm>
#include <cstring>
#include <string>
#include <thread>

#include "api/api_error.h"
#include "api/pixel_forms.h"
#include "container/record_codec.h"
#include "container/record_format.h"
#include "platform/thread_pool.h"

namespace kwz {

namespace {

// As many as the program's -J takes.
constexpr int MaxThreads = 256;

void CheckOptions(const EncodeOptions& options) {
  const auto refuse = [](const std::string& why) { throw Error(Status::InvalidArgument, why); };
  if (options.quality < 0 || options.quality > 9) {
    refuse("quality is 0 to 9, not " + std::to_string(options.quality));
  }
  if (options.maxError < 0 || options.maxError > 15) {
    refuse("the maximal error is 0 to 15, not " + std::to_string(options.maxError));
  }
  if (options.threads < 0) refuse("threads is 0 (one per hardware thread) or more");
}

// The threads of one call: 0 = one per hardware thread, as -J0.
unsigned ThreadsOf(int threads) {
  if (threads > 0) return static_cast<unsigned>(std::min(threads, MaxThreads));
  return std::clamp(std::thread::hardware_concurrency(), 1u, static_cast<unsigned>(MaxThreads));
}

}  // namespace

std::vector<uint8_t> Encode(const ImageView& view, const EncodeOptions& options) {
  return Guarded(Status::Internal, "encoding", [&] {
    CheckOptions(options);
    std::unique_ptr<ImageRecord> image = RecordOfView(view);
    // The threads of this call only: nothing is shared with other calls.
    ThreadPool pool(ThreadsOf(options.threads) - 1);
    RecordOptions record;
    record.slowCoder = options.slow ? 1 : 0;
    record.useFilters = options.filters ? 1 : 0;
    record.maxError = options.maxError;
    record.fsq = options.quality;
    record.jobs = &pool;
    // The caller's pixels stay: a large image's copy may go while it is coded.
    record.reread = [&view](ImageRecord& again) {
      const std::unique_ptr<ImageRecord> source = RecordOfView(view);
      std::memcpy(again.pixels(), source->pixels(), again.dataSize());
    };
    const EncodedRecord encoded = EncodeRecord(*image, nullptr, record);
    const RecordBytes bytes(encoded.view());
    std::vector<uint8_t> stream;
    stream.reserve(static_cast<size_t>(bytes.size()) + EndRecordSize);
    for (const std::span<const uint8_t> piece : bytes.pieces()) {
      stream.insert(stream.end(), piece.begin(), piece.end());
    }
    // Streams joined end to end read as one: each end record counts its own.
    const std::array<uint8_t, EndRecordSize> end = EndRecord({1, bytes.size()});
    stream.insert(stream.end(), end.begin(), end.end());
    return stream;
  });
}

}  // namespace kwz
