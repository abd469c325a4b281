#include "slowcoder/pixel_image.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "slowcoder/pixel_model.h"
#include "slowcoder/value_set.h"

namespace kwz {

uint32_t PixelLayout::PixelStride() const {
  if (bits > 8) return 8 * static_cast<uint32_t>((bits + 7) / 8);
  if (bits >= 5) return 8;
  if (!packed) return 4;  // one pixel per nibble
  return bits == 3 ? 4 : static_cast<uint32_t>(bits);
}

uint64_t PixelLayout::RowBytes() const {
  if (bits <= 4 && !packed) return ((uint64_t{width} + 7) / 2) & ~uint64_t{3};
  return (uint64_t{width} * PixelStride() + 7) / 8;
}

namespace {

// Reads pixel c of a row of up to 8 bits per pixel (first pixel in the high bits).
inline uint32_t NarrowPixel(const uint8_t* row, uint32_t c, uint32_t stride) {
  if (stride == 8) return row[c];
  const uint32_t bit = c * stride;
  const uint32_t shift = 8 - stride - (bit & 7);
  return (row[bit >> 3] >> shift) & ((1u << stride) - 1);
}

inline void PutNarrowPixel(uint8_t* row, uint32_t c, uint32_t stride, uint32_t v) {
  if (stride == 8) {
    row[c] = static_cast<uint8_t>(v);
    return;
  }
  const uint32_t bit = c * stride;
  row[bit >> 3] = static_cast<uint8_t>(row[bit >> 3] | (v << (8 - stride - (bit & 7))));
}

// Codes the set of values of `bits` bits marked used and numbers them in
// increasing order (indexOf); returns how many there are.
uint32_t EncodeUsedValues(RangeCoder& rc, int bits, const bool used[256], uint16_t indexOf[256]) {
  const uint32_t n = EncodeNarrowValueSet(rc, bits, used);
  uint16_t next = 0;
  for (uint32_t v = 0; v < (1u << bits); ++v) {
    if (used[v]) indexOf[v] = next++;
  }
  return n;
}

// Up to 8 bits: value set of 2^bits values, then the indexes, made row by
// row as the model asks for them. A value wider than the depth (which the
// readers cut) loses its high bits here.
void EncodeNarrow(RangeCoder& rc, PixelModelTables& t, const PixelLayout& l, const uint8_t* data) {
  const uint32_t stride = l.PixelStride();
  const uint32_t mask = (1u << l.bits) - 1;
  const uint64_t rowBytes = l.RowBytes();
  bool used[256] = {};
  for (uint32_t y = 0; y < l.height; ++y) {
    const uint8_t* row = data + y * rowBytes;
    for (uint32_t c = 0; c < l.width; ++c) used[NarrowPixel(row, c, stride) & mask] = true;
  }
  uint16_t indexOf[256] = {};
  const uint32_t n = EncodeUsedValues(rc, l.bits, used, indexOf);
  const auto rows = [&](uint32_t y, uint16_t* out) {
    const uint8_t* row = data + y * rowBytes;
    for (uint32_t c = 0; c < l.width; ++c) out[c] = indexOf[NarrowPixel(row, c, stride) & mask];
    return static_cast<const uint16_t*>(out);
  };
  EncodePixelIndexes(rc, t, rows, l.width, l.height, n);
}

bool DecodeNarrow(RangeCoder& rc, PixelModelTables& t, const PixelLayout& l, uint8_t* data,
                  std::vector<uint16_t>& index) {
  uint8_t values[256];
  uint32_t n = 0;
  if (!DecodeNarrowValueSet(rc, l.bits, values, n)) return false;
  index.resize(size_t{l.width} * l.height);
  if (!DecodePixelIndexes(rc, t, index.data(), l.width, l.height, n)) return false;
  const uint32_t stride = l.PixelStride();
  const uint64_t rowBytes = l.RowBytes();
  std::memset(data, 0, rowBytes * l.height);
  for (uint32_t y = 0; y < l.height; ++y) {
    uint8_t* row = data + y * rowBytes;
    const uint16_t* in = index.data() + size_t{y} * l.width;
    for (uint32_t c = 0; c < l.width; ++c) PutNarrowPixel(row, c, stride, values[in[c]]);
  }
  return true;
}

inline uint32_t WidePixel(const uint8_t* p, int bytes) {
  uint32_t v = 0;
  for (int j = 0; j < bytes; ++j) v |= uint32_t{p[j]} << (8 * j);
  return v;
}

// Distinct values of a wide image, found with an open-addressing table of
// at least twice as many slots as the image can have distinct values
// (16384 at most); stops once more than 8192 are seen. The values come out
// in the list's own order, so the table's size changes nothing but the work.
class WideValueTable {
 public:
  explicit WideValueTable(size_t pixels) {
    const size_t most = std::min<size_t>(pixels, MaxListedValues + 1);
    while ((size_t{1} << bits_) < 2 * most && bits_ < 14) ++bits_;
    filled_.assign(size_t{1} << bits_, 0);
    value_.resize(filled_.size());
    position_.resize(filled_.size());
  }
  // Returns false when there are more than MaxListedValues distinct values.
  bool Collect(const uint8_t* data, size_t pixels, int bytes) {
    count_ = 0;
    for (size_t i = 0; i < pixels; ++i) {
      const uint32_t v = WidePixel(data + i * bytes, bytes);
      const uint32_t s = Find(v);
      if (!filled_[s]) {
        if (count_ == MaxListedValues) return false;
        filled_[s] = 1;
        value_[s] = v;
        ++count_;
      }
    }
    return true;
  }
  // The values in the order their list codes smallest in; each slot
  // learns its value's position.
  void List(int bytes, std::vector<uint32_t>& list) {
    list.clear();
    for (uint32_t s = 0; s < filled_.size(); ++s) {
      if (filled_[s]) list.push_back(value_[s]);
    }
    std::sort(list.begin(), list.end());
    OrderWideValueList(bytes, list);
    for (uint32_t i = 0; i < list.size(); ++i) position_[Find(list[i])] = static_cast<uint16_t>(i);
  }
  uint16_t IndexOf(uint32_t v) const { return position_[Find(v)]; }
  uint32_t count() const { return count_; }

 private:
  uint32_t Find(uint32_t v) const {
    const uint32_t mask = static_cast<uint32_t>(filled_.size()) - 1;
    uint32_t s = (v * 2654435761u) >> (32 - bits_);
    while (filled_[s] && value_[s] != v) s = (s + 1) & mask;
    return s;
  }
  int bits_ = 1;
  std::vector<uint8_t> filled_;
  std::vector<uint32_t> value_;
  std::vector<uint16_t> position_;
  uint32_t count_ = 0;
};

// The indexes of a wide image are made row by row as the model asks for
// them, as are the rows of its stacked byte planes: neither is ever held whole.
void EncodeWide(RangeCoder& rc, PixelModelTables& t, const PixelLayout& l, const uint8_t* data) {
  const int bytes = (l.bits + 7) / 8;
  const size_t pixels = size_t{l.width} * l.height;
  const size_t rowBytes = size_t{l.width} * static_cast<size_t>(bytes);
  WideValueTable table(pixels);
  if (table.Collect(data, pixels, bytes)) {
    std::vector<uint32_t> values;
    table.List(bytes, values);
    const uint32_t n = static_cast<uint32_t>(values.size());
    EncodeWideValueCount(rc, n);
    EncodeWideValueList(rc, bytes, values.data(), n);
    const auto rows = [&](uint32_t y, uint16_t* out) {
      const uint8_t* row = data + y * rowBytes;
      for (uint32_t c = 0; c < l.width; ++c) out[c] = table.IndexOf(WidePixel(row + c * bytes, bytes));
      return static_cast<const uint16_t*>(out);
    };
    EncodePixelIndexes(rc, t, rows, l.width, l.height, n);
    return;
  }
  EncodeWideValueCount(rc, MaxListedValues + 1);
  // Byte plane j of every pixel, planes stacked top to bottom, coded as an
  // 8-bit image: every byte value used counts.
  bool used[256] = {};
  for (size_t i = 0; i < pixels * bytes; ++i) used[data[i]] = true;
  uint16_t indexOf[256] = {};
  const uint32_t n = EncodeUsedValues(rc, 8, used, indexOf);
  const auto rows = [&](uint32_t y, uint16_t* out) {
    const size_t j = y / l.height;
    const uint8_t* row = data + (y % l.height) * rowBytes + j;
    for (uint32_t c = 0; c < l.width; ++c) out[c] = indexOf[row[c * bytes]];
    return static_cast<const uint16_t*>(out);
  };
  EncodePixelIndexes(rc, t, rows, l.width, l.height * static_cast<uint32_t>(bytes), n);
}

bool DecodeWide(RangeCoder& rc, PixelModelTables& t, const PixelLayout& l, uint8_t* data,
                std::vector<uint16_t>& index) {
  const int bytes = (l.bits + 7) / 8;
  const size_t pixels = size_t{l.width} * l.height;
  const uint32_t count = DecodeWideValueCount(rc);
  // The list holds the image's distinct values: a longer one is damage, and
  // decoding it would cost work the image does not describe.
  if (count <= MaxListedValues && count > pixels) return false;
  if (count <= MaxListedValues) {
    std::vector<uint32_t> values(count);
    DecodeWideValueList(rc, bytes, values.data(), count);
    index.resize(pixels);
    if (!DecodePixelIndexes(rc, t, index.data(), l.width, l.height, count)) return false;
    for (size_t i = 0; i < pixels; ++i) {
      const uint32_t v = values[index[i]];
      for (int j = 0; j < bytes; ++j) data[i * bytes + j] = static_cast<uint8_t>(v >> (8 * j));
    }
    return true;
  }
  std::vector<uint8_t> planes(pixels * bytes);
  PixelLayout stacked;
  stacked.width = l.width;
  stacked.height = l.height * static_cast<uint32_t>(bytes);
  stacked.bits = 8;
  if (!DecodeNarrow(rc, t, stacked, planes.data(), index)) return false;
  for (int j = 0; j < bytes; ++j) {
    const uint8_t* plane = planes.data() + pixels * j;
    for (size_t i = 0; i < pixels; ++i) data[i * bytes + j] = plane[i];
  }
  return true;
}

}  // namespace

bool ValuesFitDepth(const PixelLayout& l, const uint8_t* data) {
  const uint32_t stride = l.PixelStride();
  if (l.bits > 8 || stride == static_cast<uint32_t>(l.bits)) return true;
  const uint64_t rowBytes = l.RowBytes();
  const uint32_t limit = 1u << l.bits;
  for (uint32_t y = 0; y < l.height; ++y) {
    const uint8_t* row = data + y * rowBytes;
    for (uint32_t c = 0; c < l.width; ++c) {
      if (NarrowPixel(row, c, stride) >= limit) return false;
    }
  }
  return true;
}

void EncodePixelImage(RangeCoder& rc, PixelModelTables& tables, const PixelLayout& layout,
                      const uint8_t* data) {
  if (layout.width == 0 || layout.height == 0) return;
  if (layout.bits <= 8) {
    EncodeNarrow(rc, tables, layout, data);
  } else {
    EncodeWide(rc, tables, layout, data);
  }
}

bool DecodePixelImage(RangeCoder& rc, PixelModelTables& tables, const PixelLayout& layout,
                      uint8_t* data) {
  if (layout.width == 0 || layout.height == 0) return true;
  std::vector<uint16_t> index;
  if (layout.bits <= 8) return DecodeNarrow(rc, tables, layout, data, index);
  return DecodeWide(rc, tables, layout, data, index);
}

}  // namespace kwz
