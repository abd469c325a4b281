// Byte-oriented range coder with carry propagation, the entropy coder of the
// slow coder. A coding section is opened on a BitWriter or a BitReader (which
// hands over its byte cursor) and closed again; several sections may share one stream, with
// ordinary bit fields between them.
//
//   section = 0x97 | coded bytes | tail byte | byteCount (3 bytes, big end first)
//             | 0x00 padding | 0x97 ending on a word boundary
//
// Encoder: `low` holds the lower end of the interval in 31 bits plus a carry
// in bit 31; bytes whose value may still change are deferred: `cache` holds
// the last one, `pending` counts 0xFF bytes behind it. Decoder: `low` is the
// offset of the code value above the interval's lower end, `cache` the last
// byte read. The coder knows nothing of models: callers pass frequencies.
//
// The section object also owns the bucket models shared by the sample models
// of one section; a model that uses them sets them up after the start (the
// memory is kept across sections).
#pragma once

#include <cstdint>
#include <memory>

#include "core/bit_reader.h"
#include "core/bit_writer.h"

namespace kwz {

struct BucketModelTable;

class RangeCoder {
 public:
  static constexpr uint32_t Top = 0x80000000u;
  static constexpr uint32_t Bottom = 0x800000u;

  RangeCoder();
  ~RangeCoder();
  RangeCoder(const RangeCoder&) = delete;
  RangeCoder& operator=(const RangeCoder&) = delete;

  static constexpr uint8_t StartMarker = ByteModeMarker;

  // Opens a section at the stream's current position.
  void StartEncoding(BitWriter& out);
  // Flushes, writes the tail and the closing marker, and hands the stream
  // back to the word writer.
  void FinishEncoding();
  // False, with the reader marked bad, when the section does not start
  // with its marker: the caller stops decoding.
  bool StartDecoding(BitReader& in);
  void FinishDecoding();

  // Sets up the section's bucket models for the sample model of a filter
  // kind (their increments depend on it); call after the start.
  void PrepareBuckets(int filterKind);

  // --- encoder ---
  // Codes [lowCount, highCount) out of total (0 <= low < high <= total).
  inline void EncodeRange(uint32_t lowCount, uint32_t highCount, uint32_t total) {
    NormaliseEncoder();
    const uint32_t r = range_ / total;
    low_ += r * lowCount;
    if (highCount < total) {
      range_ = r * (highCount - lowCount);
    } else {
      range_ -= r * lowCount;  // the last symbol takes the rounding remainder
    }
  }
  // One binary event with frequencies f0 (bit 0, the lower part) and f1.
  inline void EncodeBit(uint32_t f0, uint32_t f1, int bit) {
    NormaliseEncoder();
    const uint32_t r = (range_ / (f0 + f1)) * f0;
    if (bit) {
      low_ += r;
      range_ -= r;
    } else {
      range_ = r;
    }
  }
  inline void EncodeUniform(uint32_t v, uint32_t n) { EncodeRange(v, v + 1, n); }

  // --- decoder ---
  // The cumulative position of the coded symbol, 0 <= t < total.
  inline uint32_t GetTarget(uint32_t total) {
    NormaliseDecoder();
    quotient_ = range_ / total;
    const uint32_t t = low_ / quotient_;
    return t < total ? t : total - 1;
  }
  // Consumes the interval found from GetTarget.
  inline void RemoveRange(uint32_t lowCount, uint32_t highCount, uint32_t total) {
    low_ -= quotient_ * lowCount;
    if (highCount < total) {
      range_ = quotient_ * (highCount - lowCount);
    } else {
      range_ -= quotient_ * lowCount;
    }
  }
  inline int DecodeBit(uint32_t f0, uint32_t f1) {
    NormaliseDecoder();
    const uint32_t r = (range_ / (f0 + f1)) * f0;
    if (low_ >= r) {
      low_ -= r;
      range_ -= r;
      return 1;
    }
    range_ = r;
    return 0;
  }
  inline uint32_t DecodeUniform(uint32_t n) {
    const uint32_t t = GetTarget(n);
    RemoveRange(t, t + 1, n);
    return t;
  }

  // The section's bucket models (valid between PrepareBuckets and the finish).
  BucketModelTable& buckets() { return *buckets_; }
  // The stream a decoding section reads; decoders mark it bad on impossible
  // data.
  BitReader& reader() { return *in_; }

 private:
  inline void NormaliseEncoder() {
    while (range_ <= Bottom) ShiftEncoder();
  }
  inline void NormaliseDecoder() {
    while (range_ <= Bottom) {
      const uint8_t b = in_->GetByte();
      low_ = (low_ << 8) | ((cache_ & 1u) << 7) | (b >> 1);
      cache_ = b;
      range_ <<= 8;
    }
  }
  void ShiftEncoder();
  void PutDeferred(uint8_t first, uint8_t fill);

  BitWriter* out_ = nullptr;
  BitReader* in_ = nullptr;
  uint32_t range_ = 0;
  uint32_t low_ = 0;
  uint32_t pending_ = 0;   // encoder: deferred bytes
  uint32_t quotient_ = 0;  // decoder: range / total of the last GetTarget
  uint32_t byteCount_ = 0;
  uint8_t cache_ = 0;
  std::unique_ptr<BucketModelTable> buckets_;
};

}  // namespace kwz
