// Shared by the container-level tests: loading test images with the readers,
// copying or cropping a record, one record written to a fresh archive and
// read back, and every record of a stream read from a file or from memory.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "image/image_record.h"
#include "container/archive_file.h"
#include "core/stream_state.h"

namespace kwz::test {

// Every image of a file, chosen by its extension (every frame of a GIF).
std::vector<std::unique_ptr<ImageRecord>> LoadImages(const std::string& path);

// A copy of the record; with w and h, its top-left w x h crop.
std::unique_ptr<ImageRecord> CopyImage(const ImageRecord& source, uint32_t w = 0, uint32_t h = 0);

// The pixel bytes (no palette).
std::string Pixels(const ImageRecord& image);

// The largest difference between samples at the same place.
int MaxSampleError(const ImageRecord& a, const ImageRecord& b);

struct CodedResult {
  uint32_t size = 0;       // payload bytes
  std::string file;        // the whole .kwz
  std::unique_ptr<ImageRecord> back;
  StreamState readState;   // the reader's state after the record
  uint8_t layout() const { return static_cast<uint8_t>(file.at(4 + 11)); }
};

// Writes one record with the options into a fresh file and reads it back.
CodedResult CodeAndRead(const ImageRecord& source, RecordOptions& options);

// What reading every record of a .kwz stream gives, in order: per image
// record its geometry, pixels, palette and attached block, or "damaged" for
// bytes passed over; then how the reading ended.
struct StreamReading {
  std::vector<std::string> records;
  std::string end;  // "end", "cut short", "bad file" or "read error"
  bool operator==(const StreamReading&) const = default;
};
// Through ArchiveFile, as a restore reads the file; payloads of streamFrom
// bytes or more are read as they are decoded (ArchiveFile::SetStreamFrom).
StreamReading ReadFileRecords(const std::string& path,
                              uint64_t streamFrom = ArchiveFile::DefaultStreamFrom);
// Through a RecordWalk over the bytes in memory and DecodeRecord.
StreamReading ReadMemoryRecords(const std::string& bytes);
void PrintTo(const StreamReading& reading, std::ostream* out);

// The photographs of the shared corpus.
inline const char* const kPhotos[] = {"astronaut.ppm", "camera.pgm", "chelsea.ppm",
                                      "coffee.ppm",    "coins.pgm",  "gravel.pgm",
                                      "moon.pgm",      "motorcycle_left.ppm",
                                      "page.pgm",      "text.pgm"};

}  // namespace kwz::test
