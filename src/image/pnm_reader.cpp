// ReadPnm: P1 to P6 with a maximum value of exactly 255; P7 goes to ReadPam.
//
//   magic  width  height  [maxval]  <one white-space byte>  pixels
//
// Header fields and plain pixel values are read the way "%d" reads them
// (skip white space, optional sign, digits); anything else is refused. A '#'
// starts a comment that runs to the end of its line and stands for white
// space, also as the one byte after the last header field. Plain PBM pixels
// are single digits '0' and '1', with or without white space between them.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <utility>

#include "image/pam.h"
#include "image/pnm.h"
#include "image/refusal.h"
#include "platform/file_open.h"
#include "platform/positional_io.h"
#include "platform/thread_pool.h"

namespace kwz {
namespace {

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

bool IsSpace(int c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool IsDigit(int c) { return c >= '0' && c <= '9'; }

bool IsLineEnd(int c) { return c == '\n' || c == '\r'; }

// Formatted input over a stream, one character at a time.
class PnmScanner {
 public:
  explicit PnmScanner(std::FILE* file) : file_(file) {}

  // Skips white space and comments.
  void SkipSpace() {
    int c;
    do {
      c = GetSpaceOrChar();
    } while (IsSpace(c));
    if (c != EOF) std::ungetc(c, file_);
  }

  // A word of characters other than white space and '#'; only its first
  // `capacity` characters are kept, but its full length is returned (0 at
  // end of file).
  size_t ReadWord(char* out, size_t capacity) {
    SkipSpace();
    size_t length = 0;
    int c;
    while ((c = std::getc(file_)) != EOF && !IsSpace(c) && c != '#') {
      if (length < capacity) out[length] = static_cast<char>(c);
      ++length;
    }
    if (c != EOF) std::ungetc(c, file_);
    return length;
  }

  // A decimal integer as "%d" reads it. Overlong numbers saturate at the
  // int limits instead of overflowing; every caller refuses such values.
  bool ReadInt(int& value) {
    SkipSpace();
    int c = std::getc(file_);
    bool negative = false;
    if (c == '+' || c == '-') {
      negative = c == '-';
      c = std::getc(file_);
    }
    if (!IsDigit(c)) {
      if (c != EOF) std::ungetc(c, file_);
      return false;
    }
    constexpr long long kLimit = static_cast<long long>(std::numeric_limits<int>::max()) + 1;
    long long magnitude = 0;
    for (; IsDigit(c); c = std::getc(file_)) {
      if (magnitude < kLimit) magnitude = magnitude * 10 + (c - '0');
    }
    if (c != EOF) std::ungetc(c, file_);
    if (magnitude > kLimit) magnitude = kLimit;
    const long long v = negative ? -magnitude : magnitude;
    value = static_cast<int>(v > std::numeric_limits<int>::max() ? std::numeric_limits<int>::max()
                                                                   : v);
    return true;
  }

  // A value read with ReadInt that must lie in 0..maximum.
  bool ReadValue(int maximum, int& value) { return ReadInt(value) && value >= 0 && value <= maximum; }

  // One white-space character, or a comment with its line end.
  bool ReadSpaceChar() { return IsSpace(GetSpaceOrChar()); }

  // A plain PBM pixel: the next character after white space and comments,
  // which must be '0' or '1'.
  bool ReadBit(int& value) {
    SkipSpace();
    const int c = std::getc(file_);
    if (c != '0' && c != '1') return false;
    value = c - '0';
    return true;
  }

  bool ReadBytes(uint8_t* out, size_t count) { return std::fread(out, 1, count, file_) == count; }

  // Bytes left after the current position, or -1 when the stream cannot tell.
  long long Remaining() {
    const long pos = std::ftell(file_);
    if (pos < 0 || std::fseek(file_, 0, SEEK_END) != 0) return -1;
    const long end = std::ftell(file_);
    if (std::fseek(file_, pos, SEEK_SET) != 0 || end < pos) return -1;
    return end - pos;
  }

 private:
  // The next character; a comment is read to its line end, which is given
  // instead (EOF when the file ends inside the comment).
  int GetSpaceOrChar() {
    int c = std::getc(file_);
    if (c != '#') return c;
    do {
      c = std::getc(file_);
    } while (c != EOF && !IsLineEnd(c));
    return c;
  }

  std::FILE* file_;
};

bool ReadPlainBits(PnmScanner& in, ImageRecord& image) {
  const uint32_t width = image.width();
  for (uint32_t y = 0; y < image.height(); ++y) {
    uint8_t* row = image.row(y);
    std::memset(row, 0, image.rowBytes());
    for (uint32_t x = 0; x < width; ++x) {
      int v;
      if (!in.ReadBit(v)) return false;
      if (v) row[x >> 3] = static_cast<uint8_t>(row[x >> 3] | (0x80 >> (x & 7)));
    }
  }
  return true;
}

// P2 and P3: one byte per value in file order.
bool ReadPlainBytes(PnmScanner& in, uint8_t* out, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    int v;
    if (!in.ReadValue(255, v)) return false;
    out[i] = static_cast<uint8_t>(v);
  }
  return true;
}

// Red, green, blue in the file; blue, green, red in the record.
void SwapRedBlue(uint8_t* pixels, size_t count) {
  for (size_t i = 0; i < count; ++i, pixels += 3) std::swap(pixels[0], pixels[2]);
}

// Raw pixel bytes read in slices at once: whole pixels of 3 bytes each.
constexpr size_t SliceBytes = size_t{3} << 21;

// Reads count raw bytes from the file's current position into out by
// slices on the free threads (red and blue swapped for colour); 0 when all
// were read, else the system's error, or -1 for a file that ended first.
int ReadSlices(std::FILE* file, long at, uint8_t* out, size_t count, bool colour,
               ThreadPool& jobs) {
  const int fd = fileno(file);
  std::atomic<int> failure{0};
  RunTasks(&jobs, (count + SliceBytes - 1) / SliceBytes, [&](size_t i) {
    const size_t from = i * SliceBytes;
    const size_t n = std::min(SliceBytes, count - from);
    errno = 0;
    if (ReadAt(fd, static_cast<uint64_t>(at) + from, out + from, n) != n) {
      int expected = 0;
      failure.compare_exchange_strong(expected, errno != 0 ? errno : -1);
      return;
    }
    if (colour) SwapRedBlue(out + from, n / 3);
  });
  return failure.load();
}

}  // namespace

ReadResult ReadPnmFile(const std::string& path, const ReadLimits& limits, ThreadPool* jobs) {
  errno = 0;
  FilePtr file(OpenRegularFile(path));
  if (!file) return Refused(std::strerror(errno != 0 ? errno : EIO));
  PnmScanner in(file.get());
  const char* malformed = "malformed PNM header";

  char magic[2];
  int width, height;
  if (in.ReadWord(magic, sizeof magic) != 2 || magic[0] != 'P' || magic[1] < '1' ||
      magic[1] > '7') {
    return Refused(NotAnImageFile);
  }
  if (magic[1] == '7') {
    file.reset();
    return ReadPamFile(path, limits);
  }
  if (!in.ReadInt(width) || !in.ReadInt(height)) return Refused(malformed);
  if (width <= 0 || height <= 0 || !in.ReadSpaceChar()) return Refused(malformed);

  const int kind = magic[1] - '0';
  const bool bitmap = kind == 1 || kind == 4;
  const bool colour = kind == 3 || kind == 6;
  const bool plain = kind <= 3;
  if (!bitmap) {
    int maxValue;
    if (!in.ReadInt(maxValue) || !in.ReadSpaceChar()) return Refused(malformed);
    if (maxValue != 255) {
      // A well-formed file with samples the record cannot take says so; a
      // value that no netpbm file has is plain damage.
      if (maxValue >= 1 && maxValue <= 65535) return Refused(MaxValueRefusal(maxValue, 255));
      return Refused("PNM maximum value " + std::to_string(maxValue) + " is not valid");
    }
  }

  const int bits = bitmap ? 1 : colour ? 24 : 8;
  ImageHeader geometry;
  if (!SetImageGeometry(geometry, width, height, bits, true)) {
    return Refused("PNM size " + std::to_string(width) + "x" + std::to_string(height) +
                   " is not supported (1 to 65535 pixels each way)");
  }

  // Refuse a file too short for its pixels before allocating for them: raw
  // data need dataSize bytes, plain PBM one digit per pixel, other plain
  // values at least one digit and one separator each.
  const uint64_t values = uint64_t{static_cast<uint32_t>(width)} * static_cast<uint32_t>(height) *
                          (colour ? 3u : 1u);
  const uint64_t needed = kind == 1 ? values : plain ? 2 * values - 1 : geometry.dataSize;
  const long long remaining = in.Remaining();
  if (remaining >= 0 && static_cast<uint64_t>(remaining) < needed) {
    return Refused(EndsInsideImageData);
  }
  if (std::string reason = PixelLimitReason(geometry.width, geometry.height, limits);
      !reason.empty()) {
    return Refused(reason);
  }

  // Pixels read in slices fill every byte: they need no clearing first,
  // whose page faults would all come on this thread.
  const long at = std::ftell(file.get());
  const bool slices = jobs && !plain && at >= 0 && geometry.dataSize >= 2 * SliceBytes;
  auto image = AllocImage(width, height, bits, bitmap, !slices);
  if (!image) return Refused("PNM image is too large");
  if (bitmap) {
    uint8_t* palette = image->palette();
    palette[0] = palette[1] = palette[2] = 255;  // 0: white
    palette[3] = palette[4] = palette[5] = 0;    // 1: black
  } else if (!colour) {
    image->setFormat(static_cast<uint8_t>(image->format() | GreyFlag));
  }

  if (slices) {
    const int failure = ReadSlices(file.get(), at, image->pixels(), image->dataSize(), colour, *jobs);
    if (failure > 0) return Refused(std::strerror(failure));
    if (failure < 0) return Refused(EndsInsideImageData);
    ReadResult result;
    result.image = std::move(image);
    return result;
  }
  bool ok;
  if (kind == 1) {
    ok = ReadPlainBits(in, *image);
  } else if (plain) {
    ok = ReadPlainBytes(in, image->pixels(), values);
  } else {
    ok = in.ReadBytes(image->pixels(), image->dataSize());
  }
  if (!ok) {
    if (std::feof(file.get())) return Refused(EndsInsideImageData);
    if (std::ferror(file.get())) return Refused(std::strerror(errno != 0 ? errno : EIO));
    return Refused(kind == 1 ? "plain PBM pixel is not 0 or 1"
                             : "plain PNM sample is not 0 to 255");
  }
  if (colour) SwapRedBlue(image->pixels(), values / 3);
  ReadResult result;
  result.image = std::move(image);
  return result;
}

std::unique_ptr<ImageRecord> ReadPnm(const std::string& path) {
  return ReadPnmFile(path, {}).image;
}

}  // namespace kwz
