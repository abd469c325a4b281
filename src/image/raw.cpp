/*
 * Reads a headerless raw image whose size, bytes per pixel, header length and row alignment come
 * from RawSettings. ReadRawFile checks the settings and derives each row's padding from the
 * alignment. It refuses a file shorter than the header plus the padded rows before allocating
 * anything. In plain mode it seeks past the header and reads the rows, skipping their padding. In
 * archive mode it reads the header, the rows with their padding and the trailing bytes, in file
 * order, into an attached block with the file's name, time and attributes. ReadRaw wraps it under
 * the default limits.
 */
#include "image/raw.h"

#include <sys/types.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "image/raw_archive_info.h"
#include "platform/file_open.h"

namespace kwz {

namespace {

// Owns the stream opened by OpenRegularFile and closes it on destruction; copying is deleted so it
// is closed once.
class InputFile {
 public:
  explicit InputFile(const std::string& path) : file_(OpenRegularFile(path)) {}
  ~InputFile() {
    if (file_) std::fclose(file_);
  }
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  bool isOpen() const { return file_ != nullptr; }

  // The file's length, or -1.
  int64_t Length() {
    // Rewinding to the start matters: archive mode reads the header from the current position
    // without seeking.
    if (fseeko(file_, 0, SEEK_END) != 0) return -1;
    const off_t length = ftello(file_);
    return length < 0 || fseeko(file_, 0, SEEK_SET) != 0 ? -1 : length;
  }

  // A zero-length read succeeds at once, as for an empty header or trailer.
  bool Read(uint8_t* dst, uint64_t n) { return n == 0 || std::fread(dst, 1, n, file_) == n; }
  bool Seek(uint64_t offset) { return fseeko(file_, static_cast<off_t>(offset), SEEK_SET) == 0; }
  bool Skip(uint64_t n) { return n == 0 || fseeko(file_, static_cast<off_t>(n), SEEK_CUR) == 0; }

 private:
  std::FILE* file_;
};

std::string NameWithoutDirectory(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// With no padding the rows lie back to back and the whole pixel area is read in one call.
// Otherwise each row is followed by pad bytes, kept at padding + pad * y when a buffer is given
// and skipped when not. For example, with pad 2, row 3's padding lands at offset 6.
bool ReadRows(InputFile& in, ImageRecord& image, uint64_t pad, uint8_t* padding) {
  if (pad == 0) return in.Read(image.pixels(), image.dataSize());
  for (uint32_t y = 0; y < image.height(); ++y) {
    if (!in.Read(image.row(y), image.rowBytes())) return false;
    if (padding ? !in.Read(padding + pad * y, pad) : !in.Skip(pad)) return false;
  }
  return true;
}

}  // namespace

ReadResult ReadRawFile(const std::string& path, const RawSettings& settings,
                       const DirEntry& entry, const ReadLimits& limits) {
  const int bytesPerPixel = settings.BytesPerPixel;
  // Bytes per pixel 1 to 4 give 8 to 32 bits per pixel.
  if (bytesPerPixel < 1 || bytesPerPixel > 4 || settings.HeaderSize < 0 ||
      settings.Alignment < 1 || settings.Alignment > 0xFFFF) {
    return Refused("raw image settings are out of range");
  }
  errno = 0;
  InputFile in(path);
  if (!in.isOpen()) return Refused(std::strerror(errno != 0 ? errno : EIO));
  ImageHeader geometry;
  if (!SetImageGeometry(geometry, settings.XSize, settings.YSize, 8 * bytesPerPixel, true)) {
    return Refused("raw size " + std::to_string(settings.XSize) + "x" +
                   std::to_string(settings.YSize) +
                   " is not supported (1 to 65535 pixels each way)");
  }

  // The geometry must fit the file before anything is allocated for it.
  const int64_t fileLength = in.Length();
  if (fileLength < 0) return Refused(std::strerror(errno != 0 ? errno : EIO));
  // Example: rowBytes 300 with pad 4 gives stride 304, and with height 10 and HeaderSize 64 the
  // file needs 3104 bytes.
  const uint64_t pad = RawRowPad(geometry.rowBytes, static_cast<uint32_t>(settings.Alignment));
  const uint64_t stride = geometry.rowBytes + pad;
  const uint64_t needed = stride * geometry.height + static_cast<uint64_t>(settings.HeaderSize);
  if (static_cast<uint64_t>(fileLength) < needed) {
    return Refused("holds " + std::to_string(fileLength) + " bytes, fewer than the " +
                   std::to_string(needed) + " of the raw header and rows");
  }
  if (std::string reason = PixelLimitReason(geometry.width, geometry.height, limits);
      !reason.empty()) {
    return Refused(reason);
  }
  // Whatever follows the header and the padded rows is the trailer.
  const uint64_t trailerSize = static_cast<uint64_t>(fileLength) - needed;
  // A read that stops short of what the length promised: the file shrank or
  // could not be read.
  const auto readFailed = [] {
    return Refused(errno != 0 ? std::strerror(errno) : EndsInsideImageData);
  };

  std::unique_ptr<ImageRecord> image =
      AllocImage(settings.XSize, settings.YSize, 8 * bytesPerPixel, false, true);
  if (!image) return Refused("raw image is too large");
  if (bytesPerPixel == 1) image->setFormat(image->format() | GreyFlag);
  // Cleared so that readFailed reports a system error only when a read set one, and a short file
  // otherwise.
  errno = 0;

  ReadResult result;
  if (!settings.ArchiveMode) {
    if (!in.Seek(static_cast<uint64_t>(settings.HeaderSize))) return readFailed();
    if (!ReadRows(in, *image, pad, nullptr)) return readFailed();
    result.image = std::move(image);
    return result;
  }

  // The trailer size is kept in a 32-bit field.
  if (trailerSize > 0xFFFFFFFFu) return Refused("raw trailer is larger than 4 GiB");
  RawArchiveFields fields;
  fields.name = NameWithoutDirectory(path);
  fields.alignment = static_cast<uint32_t>(settings.Alignment);
  fields.modified = UnixToDos(entry.lastWrite);
  fields.attributes = entry.attributes;
  fields.headerSize = static_cast<uint32_t>(settings.HeaderSize);
  fields.trailerSize = static_cast<uint32_t>(trailerSize);
  const uint64_t paddingBytes = pad * geometry.height;
  std::unique_ptr<AttachedBlock> info = NewRawArchiveBlock(fields, paddingBytes);
  if (!info) return Refused("raw header, trailer and padding are too large to keep");
  // The name's length is counted with one byte more.
  const RawArchiveLayout layout = RawArchiveLayoutFor(fields.name.size() + 1, fields.headerSize,
                                                      fields.trailerSize, paddingBytes);
  uint8_t* payload = info->payload.data();
  // The order is file order: header, then rows with their padding, then trailer, all read
  // sequentially from the start.
  if (!in.Read(payload + layout.headerAt, fields.headerSize) ||
      !ReadRows(in, *image, pad, payload + layout.paddingAt) ||
      !in.Read(payload + layout.trailerAt, fields.trailerSize)) {
    return readFailed();
  }
  // Padding that is all zero is not stored: the restore writes zeros.
  const uint8_t* padding = payload + layout.paddingAt;
  if (pad != 0 && std::all_of(padding, padding + paddingBytes, [](uint8_t b) { return b == 0; })) {
    // The payload is cut to paddingAt rounded up to a multiple of 4 (45 becomes 48), dropping the
    // stored padding.
    info->payload.resize((layout.paddingAt + 3) & ~uint64_t{3});
  }
  result.image = std::move(image);
  result.metadata = std::move(info);
  return result;
}

std::unique_ptr<ImageRecord> ReadRaw(const std::string& path, const RawSettings& settings,
                                     const DirEntry& entry, std::unique_ptr<AttachedBlock>* block) {
  RawSettings s = settings;
  // Without a place for the block, archive mode is switched off, so no metadata is built.
  if (!block) s.ArchiveMode = 0;
  ReadResult result = ReadRawFile(path, s, entry, {});
  if (block) *block = std::move(result.metadata);
  return std::move(result.image);
}

}  // namespace kwz
