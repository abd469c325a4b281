#include "rangecoder/range_coder.h"

#include "rangecoder/value_models.h"

namespace kwz {

RangeCoder::RangeCoder() = default;
RangeCoder::~RangeCoder() = default;

void RangeCoder::PrepareBuckets(int filterKind) {
  // Not cleared: every model is set when a section first uses it.
  if (!buckets_) buckets_.reset(new BucketModelTable);
  buckets_->Reset(filterKind);
}

void RangeCoder::StartEncoding(BitWriter& out) {
  out_ = &out;
  out.EnterByteMode();
  range_ = Top;
  low_ = 0;
  pending_ = 0;
  byteCount_ = 0;
  cache_ = StartMarker;
}

// Writes the cached byte, then the deferred bytes.
void RangeCoder::PutDeferred(uint8_t first, uint8_t fill) {
  out_->PutByte(first);
  for (; pending_ > 0; --pending_) out_->PutByte(fill);
}

void RangeCoder::ShiftEncoder() {
  ++byteCount_;
  if (low_ < 0x7F800000u) {
    PutDeferred(cache_, 0xFF);
    cache_ = static_cast<uint8_t>(low_ >> 23);
  } else if (low_ & Top) {
    // A carry: the cached byte grows by one, the deferred 0xFF bytes wrap.
    PutDeferred(static_cast<uint8_t>(cache_ + 1), 0x00);
    cache_ = static_cast<uint8_t>(low_ >> 23);
  } else {
    ++pending_;  // top byte 0xFF: it may still take a carry
  }
  range_ <<= 8;
  low_ = (low_ & 0x7FFFFFu) << 8;
}

void RangeCoder::FinishEncoding() {
  NormaliseEncoder();
  byteCount_ += 5;
  uint32_t t = low_ >> 23;
  if ((low_ & 0x7FFFFFu) >= ((byteCount_ & 0xFFFFFFu) >> 1)) ++t;
  if (t > 0xFF) {
    PutDeferred(static_cast<uint8_t>(cache_ + 1), 0x00);
  } else {
    PutDeferred(cache_, 0xFF);
  }
  out_->PutByte(static_cast<uint8_t>(t));
  out_->PutByte(static_cast<uint8_t>(byteCount_ >> 16));
  out_->PutByte(static_cast<uint8_t>(byteCount_ >> 8));
  out_->PutByte(static_cast<uint8_t>(byteCount_));
  out_->LeaveByteMode();
}

bool RangeCoder::StartDecoding(BitReader& in) {
  in_ = &in;
  in.EnterByteMode();
  quotient_ = 1;
  range_ = 0x80;
  low_ = 0;
  cache_ = 0;
  if (in.GetByte() != StartMarker) {
    in.MarkBad();
    return false;
  }
  cache_ = in.GetByte();
  low_ = cache_ >> 1;
  return true;
}

void RangeCoder::FinishDecoding() {
  NormaliseDecoder();
  in_->LeaveByteMode();
}

}  // namespace kwz
