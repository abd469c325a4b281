// kwz::Decode: every image of a stream, or an Error saying which record is
// not whole and why.
#include <string>

#include "api/api_error.h"
#include "api/framed_walk.h"
#include "api/pixel_forms.h"
#include "container/record_codec.h"

namespace kwz {

namespace {

// Names the record by walk.images() and by its byte offset. Because it is [[noreturn]], callers
// need nothing after it.
[[noreturn]] void Refuse(const RecordWalk& walk, const std::string& why) {
  const WalkedRecord& r = walk.record();
  throw Error(Status::BadData, "image record " + std::to_string(walk.images()) + " (at byte " +
                                   std::to_string(r.offset) + ") " + why);
}

// Why the walk found the record it just met damaged.
std::string DamageOf(const WalkedRecord& r) {
  if (r.checksum == ChecksumStatus::Disagrees) return "does not match its checksum";
  // A missing checksum record and one cut short give the same sentence.
  if (r.checksum == ChecksumStatus::CutShort || r.checksum == ChecksumStatus::Absent) {
    return "is not followed by its checksum record";
  }
  // Every other damage falls to this header sentence.
  return "has a header that describes no image or lengths beyond the stream";
}

}  // namespace

std::vector<Image> Decode(std::span<const uint8_t> stream, const DecodeOptions& options) {
  return Guarded(Status::BadData, "decoding", [&] {
    std::vector<Image> images;
    RecordWalk walk(stream);
    for (;;) {
      const WalkStep step = ReadFramed(walk);
      if (step == WalkStep::End) {
        // The images already read are dropped: a stream whose end record is missing or disagrees
        // fails as a whole.
        if (walk.cutShort()) {
          throw Error(Status::BadData,
                      "the stream was cut short: its end record is missing or disagrees");
        }
        break;
      }
      const WalkedRecord& r = walk.record();
      if (step == WalkStep::Damaged) Refuse(walk, DamageOf(r));
      // Computed in 64 bits, so 65535 × 65535 cannot overflow. The check runs before DecodeRecord,
      // so an oversized image is refused before it is decoded.
      const uint64_t pixels = uint64_t{r.view.header.width} * r.view.header.height;
      if (pixels > options.maxPixels) {
        throw Error(Status::TooLarge, "image record " + std::to_string(walk.images()) + " has " +
                                          std::to_string(pixels) + " pixels, more than the " +
                                          std::to_string(options.maxPixels) + " allowed");
      }
      const std::unique_ptr<ImageRecord> image = DecodeRecord(r.view);
      // A null record from DecodeRecord is BadData for this record, named with its offset.
      if (!image) Refuse(walk, "does not decode");
      images.push_back(ImageOfRecord(*image));
    }
    return images;
  });
}

}  // namespace kwz
