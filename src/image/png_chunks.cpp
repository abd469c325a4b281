/*
 * Walks and writes PNG chunk framing without decoding pixels. ScanPngChunks checks the signature,
 * then each chunk's length, type letters, bounds and CRC in turn. It fills a PngChunkScan with
 * views into the caller's buffer: the IHDR, the chunks to carry again and zero-length PLTE and
 * IDAT place markers. AppendPngChunk builds the same framing for output. PngCrc serves both,
 * driven by a table computed at compile time.
 */
#include "image/png_chunks.h"

#include "image/image_io.h"

#include <array>
#include <cstring>
#include <initializer_list>

namespace kwz {

namespace {

constexpr uint8_t Signature[PngSignatureSize] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

// Byte-at-a-time table: entry n is the remainder of the single byte n after eight shift steps.
constexpr std::array<uint32_t, 256> MakeCrcTable() {
  std::array<uint32_t, 256> table{};
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[n] = c;
  }
  return table;
}

constexpr std::array<uint32_t, 256> CrcTable = MakeCrcTable();

uint32_t LoadBig32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

void AppendBig32(std::vector<uint8_t>& out, uint32_t v) {
  const uint8_t b[4] = {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16),
                        static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
  out.insert(out.end(), b, b + 4);
}

bool IsLetter(uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool TypeIs(const uint8_t* type, const char* name) { return std::memcmp(type, name, 4) == 0; }

bool TypeIn(const uint8_t* type, std::initializer_list<const char*> names) {
  for (const char* name : names) {
    if (TypeIs(type, name)) return true;
  }
  return false;
}

// The fifth bit of a letter is set in lower case: in the first letter it
// marks an ancillary chunk, in the fourth a chunk that is safe to copy.
bool IsAncillary(const uint8_t* type) { return (type[0] & 0x20) != 0; }
bool IsSafeToCopy(const uint8_t* type) { return (type[3] & 0x20) != 0; }

PngChunkView View(const uint8_t* type, const uint8_t* data, uint32_t length) {
  PngChunkView view{};
  std::memcpy(view.type, type, 4);
  view.data = data;
  view.length = length;
  return view;
}

}  // namespace

bool PngTypeIs(const uint8_t* type, const char* name) { return TypeIs(type, name); }

bool IsPngSignature(const uint8_t* b) { return std::memcmp(b, Signature, 4) == 0; }

uint32_t PngCrc(uint32_t crc, const uint8_t* bytes, size_t n) {
  // Inverting on entry and exit lets a call continue an earlier result: PngCrc(PngCrc(0, a), b)
  // equals the CRC of a followed by b.
  uint32_t c = ~crc;
  for (size_t i = 0; i < n; ++i) c = CrcTable[(c ^ bytes[i]) & 0xFF] ^ (c >> 8);
  return ~c;
}

bool IsLayoutPngChunk(const uint8_t* type) {
  return TypeIn(type, {"sBIT", "bKGD", "hIST", "tRNS", "sPLT", "pCAL", "sCAL", "oFFs", "sTER"});
}

bool IsKeptPngChunk(const uint8_t* type) {
  if (!IsAncillary(type)) return false;
  return TypeIn(type, {"iCCP", "sRGB", "gAMA", "cHRM", "cICP", "mDCV", "cLLI", "pHYs", "tEXt",
                       "zTXt", "iTXt", "tIME", "eXIf"}) ||
         IsLayoutPngChunk(type) || IsSafeToCopy(type);
}

std::string ScanPngChunks(const uint8_t* file, size_t size, PngChunkScan& scan) {
  // The scan is reset first; on failure it keeps whatever was gathered before the bad chunk.
  scan = PngChunkScan{};
  if (size < PngSignatureSize || std::memcmp(file, Signature, PngSignatureSize) != 0) {
    // A file whose first four bytes match but whose remaining signature bytes do not is reported
    // as damaged, not as a non-image.
    return size >= 4 && IsPngSignature(file) ? "PNG signature is damaged" : NotAnImageFile;
  }
  size_t at = PngSignatureSize;
  bool first = true;
  bool sawPalette = false;
  bool sawData = false;
  for (;;) {
    // at never passes size, since it advances only past chunks already checked to fit; 12 bytes
    // are the length, type and CRC of an empty chunk.
    if (size - at < 12) {
      // A chunk cut short: name it when its type is there.
      const bool typed = size - at >= 8;
      if (typed && std::memcmp(file + at + 4, "IDAT", 4) == 0) return EndsInsideImageData;
      if (typed && std::memcmp(file + at + 4, "IEND", 4) == 0) return "ends inside chunk IEND";
      return scan.idatBytes == 0 ? "ends before the image data" : "ends before the IEND chunk";
    }
    const uint32_t length = LoadBig32(file + at);
    const uint8_t* type = file + at + 4;
    for (int i = 0; i < 4; ++i) {
      if (!IsLetter(type[i])) return "a chunk type is not four letters (damaged file)";
    }
    const std::string name(reinterpret_cast<const char*>(type), 4);
    if (length >= 0x80000000u) return "chunk " + name + " has a length of 2^31 or more";
    // The subtraction cannot wrap, because at + 12 <= size here.
    if (size - at - 12 < length) {
      return name == "IDAT" ? std::string(EndsInsideImageData) : "ends inside chunk " + name;
    }
    // Refuses both a file that does not start with IHDR and a second IHDR later on.
    if (first != (name == "IHDR")) return "IHDR is not the first chunk";
    first = false;
    const uint8_t* data = type + 4;
    if (PngCrc(0, type, size_t{length} + 4) != LoadBig32(data + length)) {
      return "CRC of chunk " + name + " is wrong";
    }
    // The fifth bit of the first letter (lower case) marks an ancillary chunk.
    if (!(type[0] & 0x20) && name != "IHDR" && name != "PLTE" && name != "IDAT" && name != "IEND") {
      return "critical chunk " + name + " is not supported";
    }
    if (name == "IHDR") {
      scan.header = View(type, data, length);
    } else if (name == "PLTE") {
      // A palette image's palette is the record's; a truecolour image's is a
      // suggestion that travels as a chunk. Grey images have none.
      const uint8_t colourType = scan.header.length > 9 ? scan.header.data[9] : 0;
      if (sawPalette || sawData || length == 0 || length % 3 != 0 || length > 768 ||
          (colourType & 2) == 0) {
        return "PLTE chunk is misplaced or malformed (damaged file)";
      }
      sawPalette = true;
      // A palette image's PLTE is kept only as a zero-length place marker, since the record holds
      // its palette; a truecolour image's PLTE keeps its data.
      scan.kept.push_back(View(type, data, colourType == 3 ? 0 : length));
    } else if (name == "IDAT") {
      // Only the first IDAT marks the data's place; every IDAT adds to idatBytes.
      if (!sawData) scan.kept.push_back(View(type, nullptr, 0));
      sawData = true;
      scan.idatBytes += length;
    } else if (IsKeptPngChunk(type)) {
      scan.kept.push_back(View(type, data, length));
    }
    at += size_t{length} + 12;
    // Bytes after IEND are not examined.
    if (name == "IEND") return {};
  }
}

void AppendPngChunk(std::vector<uint8_t>& out, const uint8_t* type, const uint8_t* data,
                    uint32_t length) {
  AppendBig32(out, length);
  // start is taken after the length, so the CRC covers only the type and the data.
  const size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  if (length > 0) out.insert(out.end(), data, data + length);
  AppendBig32(out, PngCrc(0, out.data() + start, size_t{length} + 4));
}

}  // namespace kwz
