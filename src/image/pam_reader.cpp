/*
 * Reads a P7 portable arbitrary map into an image record. ParseHeader collects the keyword values
 * and the offset where the samples start. The tuple type is then looked up in kTuples, which gives
 * its required depth and maximum value and the record's bits per pixel. StoreRow converts each
 * file row into a record row. Every size, length and pixel-limit check runs before AllocImage.
 */
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "image/file_bytes.h"
#include "image/pam.h"
#include "image/refusal.h"

namespace kwz {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// A decimal number of 1 to 9 digits and nothing else; -1 otherwise.
int ParseNumber(std::string_view s) {
  // Nine digits keep v below 10^9, so the int cannot overflow; "0" parses to 0, which the callers
  // refuse.
  if (s.empty() || s.size() > 9) return -1;
  int v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return -1;
    v = v * 10 + (c - '0');
  }
  return v;
}

struct PamHeader {
  int width = -1;
  int height = -1;
  int depth = -1;
  int maxValue = -1;
  std::string tupleType;
  bool haveTupleType = false;
  size_t dataAt = 0;  // first byte after the ENDHDR line
};

// Reads the header lines after the "P7" line up to ENDHDR. False on an
// unknown keyword, a repeated or missing field, a value that is not a
// number, or a file that ends before ENDHDR.
bool ParseHeader(const std::vector<uint8_t>& file, PamHeader& h) {
  const std::string_view text(reinterpret_cast<const char*>(file.data()), file.size());
  size_t pos = 0;
  bool first = true;
  for (;;) {
    // Every header line needs its '\n', so a file that ends before ENDHDR is refused here.
    const size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) return false;
    const std::string_view line = Trim(text.substr(pos, end - pos));
    pos = end + 1;
    if (first) {
      if (line != "P7") return false;
      first = false;
      continue;
    }
    // Blank lines and '#' comment lines may appear anywhere between P7 and ENDHDR.
    if (line.empty() || line.front() == '#') continue;
    // The keyword ends at the first blank; a line with no blank has an empty value.
    const size_t split = line.find_first_of(" \t\v\f\r");
    const std::string_view key = line.substr(0, split);
    const std::string_view value =
        split == std::string_view::npos ? std::string_view{} : Trim(line.substr(split));
    if (key == "ENDHDR") {
      if (!value.empty()) return false;
      h.dataAt = pos;
      break;
    }
    if (key == "TUPLTYPE") {
      if (h.haveTupleType || value.empty()) return false;
      h.tupleType = std::string(value);
      h.haveTupleType = true;
      continue;
    }
    int* field = key == "WIDTH"    ? &h.width
                 : key == "HEIGHT" ? &h.height
                 : key == "DEPTH"  ? &h.depth
                 : key == "MAXVAL" ? &h.maxValue
                                   : nullptr;
    // Fails for an unknown keyword (null) and for a repeated one. A bad number (-1) or a zero
    // fails at the next check.
    if (!field || *field != -1) return false;
    *field = ParseNumber(value);
    if (*field < 1) return false;
  }
  return h.width > 0 && h.height > 0 && h.depth > 0 && h.maxValue > 0 && h.haveTupleType;
}

enum class Tuple { BlackAndWhite, Grey, Rgb, RgbAlpha, GreyAlpha };

struct TupleKind {
  const char* name;
  Tuple tuple;
  int depth;
  int maxValue;
  int recordBits;
};

constexpr TupleKind kTuples[] = {
    {"BLACKANDWHITE", Tuple::BlackAndWhite, 1, 1, 1},
    {"GRAYSCALE", Tuple::Grey, 1, 255, 8},
    {"RGB", Tuple::Rgb, 3, 255, 24},
    {"RGB_ALPHA", Tuple::RgbAlpha, 4, 255, 32},
    {"GRAYSCALE_ALPHA", Tuple::GreyAlpha, 2, 255, 32},
};

// Samples of one row into a record row.
bool StoreRow(const uint8_t* src, Tuple tuple, uint32_t width, uint8_t* dst, size_t rowBytes) {
  // Only BLACKANDWHITE can fail, on a sample other than 0 or 1.
  switch (tuple) {
    case Tuple::BlackAndWhite:
      // Bits are ORed in, so the row starts cleared. Pixel x goes to byte x / 8, most significant
      // bit first: x = 9 sets bit 6 of byte 1.
      std::memset(dst, 0, rowBytes);
      for (uint32_t x = 0; x < width; ++x) {
        if (src[x] > 1) return false;
        dst[x >> 3] = static_cast<uint8_t>(dst[x >> 3] | (src[x] << (7 - (x & 7))));
      }
      return true;
    case Tuple::Grey:
      std::memcpy(dst, src, width);
      return true;
    case Tuple::Rgb:
      // PAM gives red, green, blue; the record stores blue, green, red.
      for (uint32_t x = 0; x < width; ++x, src += 3, dst += 3) {
        dst[0] = src[2];
        dst[1] = src[1];
        dst[2] = src[0];
      }
      return true;
    case Tuple::RgbAlpha:
      for (uint32_t x = 0; x < width; ++x, src += 4, dst += 4) {
        dst[0] = src[2];
        dst[1] = src[1];
        dst[2] = src[0];
        dst[3] = src[3];
      }
      return true;
    case Tuple::GreyAlpha:
      for (uint32_t x = 0; x < width; ++x, src += 2, dst += 4) {
        dst[0] = dst[1] = dst[2] = src[0];
        dst[3] = src[1];
      }
      return true;
  }
  return false;
}

}  // namespace

ReadResult ReadPamFile(const std::string& path, const ReadLimits& limits) {
  std::vector<uint8_t> file;
  if (std::string error = ReadWholeFile(path, file); !error.empty()) return Refused(error);
  PamHeader h;
  if (!ParseHeader(file, h)) return Refused("malformed PAM header");

  const TupleKind* kind = nullptr;
  for (const TupleKind& k : kTuples) {
    // The name must match exactly, case included.
    if (h.tupleType == k.name) kind = &k;
  }
  if (!kind) {
    // The name comes from the file, so it is cut to 40 characters and bytes outside printable
    // ASCII become '?'.
    std::string name = h.tupleType.substr(0, 40);
    for (char& c : name) {
      if (c < ' ' || c > '~') c = '?';  // the line is printed
    }
    return Refused("tuple type " + name + " is not supported");
  }
  if (h.depth != kind->depth) {
    return Refused("PAM depth " + std::to_string(h.depth) + " does not suit tuple type " +
                   kind->name);
  }
  if (h.maxValue != kind->maxValue) {
    // A value up to 65535 is one PAM allows, 16-bit samples among them, and gets MaxValueRefusal's
    // message; a larger one is not a valid maximum.
    if (h.maxValue <= 65535) return Refused(MaxValueRefusal(h.maxValue, kind->maxValue));
    return Refused("PAM maximum value " + std::to_string(h.maxValue) + " is not valid");
  }

  ImageHeader geometry;
  if (!SetImageGeometry(geometry, h.width, h.height, kind->recordBits, true)) {
    return Refused("PAM size " + std::to_string(h.width) + "x" + std::to_string(h.height) +
                   " is not supported (1 to 65535 pixels each way)");
  }
  // Refuse a file too short for its samples before allocating for them.
  const uint64_t rowSamples = uint64_t{static_cast<uint32_t>(h.width)} * kind->depth;
  // Dividing avoids overflow, and rowSamples is at least 1. For 48 x 32 RGB_ALPHA, rowSamples =
  // 192, so 6144 sample bytes must follow ENDHDR; any surplus is ignored.
  if ((file.size() - h.dataAt) / rowSamples < static_cast<uint64_t>(h.height)) {
    return Refused(EndsInsideImageData);
  }
  if (std::string reason = PixelLimitReason(geometry.width, geometry.height, limits);
      !reason.empty()) {
    return Refused(reason);
  }

  const bool bitmap = kind->tuple == Tuple::BlackAndWhite;
  // Only the bitmap asks for a palette; a GRAYSCALE record is marked grey through its format
  // instead.
  auto image = AllocImage(h.width, h.height, kind->recordBits, bitmap, true);
  if (!image) return Refused("PAM image is too large");
  if (bitmap) {
    uint8_t* palette = image->palette();
    palette[0] = palette[1] = palette[2] = 0;    // 0: black
    palette[3] = palette[4] = palette[5] = 255;  // 1: white
  } else if (kind->tuple == Tuple::Grey) {
    image->setFormat(static_cast<uint8_t>(image->format() | GreyFlag));
  }
  const uint8_t* src = file.data() + h.dataAt;
  // src advances by width * depth samples per row, while each record row is rowBytes long; a
  // bitmap row packs 8 pixels a byte.
  for (uint32_t y = 0; y < image->height(); ++y, src += rowSamples) {
    if (!StoreRow(src, kind->tuple, image->width(), image->row(y), image->rowBytes())) {
      return Refused("BLACKANDWHITE sample is not 0 or 1");
    }
  }
  ReadResult result;
  result.image = std::move(image);
  return result;
}

}  // namespace kwz
