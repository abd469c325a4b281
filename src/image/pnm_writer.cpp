// WritePnm: 1-bit grey records as P4, 8-bit grey as P5, 24-bit as P6.
#include <algorithm>
#include <cstdio>
#include <memory>

#include "image/pnm.h"
#include "platform/file_open.h"

namespace kwz {
namespace {

// The magic digit for a record, or 0 when the record has no PNM form. A 1-bit
// record must be packed: only then are its rows raw PBM rows.
char MagicDigit(const ImageRecord& image) {
  const int bits = image.bitsPerPixel();
  if (bits == 24) return '6';
  if (!image.isGrey()) return 0;
  if (bits == 8) return '5';
  if (bits == 1 && (image.layout() & PackedFlag) != 0) return '4';
  return 0;
}

bool WritePixels(const ImageRecord& image, char magic, std::FILE* file) {
  if (magic != '6') {
    return std::fwrite(image.pixels(), 1, image.dataSize(), file) == image.dataSize();
  }
  // Blue, green, red in the record; red, green, blue in the file. The rows
  // go out in batches of about 256 KB: the stream's own buffer would pass
  // them to the system 4 KB at a time.
  constexpr size_t BatchBytes = size_t{1} << 18;
  const size_t rowBytes = image.rowBytes();
  const size_t fit = std::min<size_t>(BatchBytes / std::max<size_t>(rowBytes, 1), image.height());
  const auto batchRows = static_cast<uint32_t>(std::max<size_t>(fit, 1));
  // Left uninitialised: every byte is written before it goes out.
  const std::unique_ptr<uint8_t[]> buffer(new uint8_t[rowBytes * batchRows]);
  for (uint32_t y = 0; y < image.height();) {
    const uint32_t rows = std::min(batchRows, image.height() - y);
    uint8_t* out = buffer.get();
    for (uint32_t end = y + rows; y < end; ++y, out += rowBytes) {
      const uint8_t* in = image.row(y);
      for (size_t i = 0; i < rowBytes; i += 3) {
        out[i] = in[i + 2];
        out[i + 1] = in[i + 1];
        out[i + 2] = in[i];
      }
    }
    const size_t bytes = rowBytes * rows;
    if (std::fwrite(buffer.get(), 1, bytes, file) != bytes) return false;
  }
  return true;
}

}  // namespace

bool WritePnm(const ImageRecord& image, const std::string& path, bool /*pack*/) {
  const char magic = MagicDigit(image);
  if (!magic) return false;
  std::FILE* file = CreateNewFile(path);
  if (!file) return false;

  bool ok = std::fprintf(file, "P%c\n%d %d\n", magic, image.width(), image.height()) > 0;
  if (ok && magic != '4') ok = std::fputs("255\n", file) >= 0;
  ok = ok && WritePixels(image, magic, file);
  // Buffered bytes reach the file only here, so a failed close is a failed write.
  return CloseNewFile(file, path, ok);
}

}  // namespace kwz
