// Gradient model entries of the slow coder: a filtered 8-bit plane, or an
// interleaved image of 3 or 4 bytes per pixel. Each entry opens and closes
// its own range-coded section on the stream.
#pragma once

#include <cstdint>

#include "image/image_record.h"
#include "slowcoder/models/gradient_state.h"
#include "rangecoder/range_coder.h"
#include "core/bit_reader.h"
#include "core/bit_writer.h"
#include "core/channel_record.h"
#include "core/stream_state.h"

namespace kwz {

// The models' tables, kept in the caller's slow-coder workspace: one model per
// channel position (one for a plane). Their four blocks lie side by side in
// one region aligned to 2 MiB, which the system may back with large pages:
// the random reads and writes of the correction tables then miss the TLB
// less, and the first touches fault a few times instead of once per 4 KiB.
struct GradientModelTables {
  GradientModelTables();
  ~GradientModelTables();
  GradientModelTables(const GradientModelTables&) = delete;
  GradientModelTables& operator=(const GradientModelTables&) = delete;

  GradientModel models[4];
  void* region = nullptr;
  size_t regionBytes = 0;
};

// coding: the error bound and whether the search only measures (the filter
// kind is 2, the model flag set). recon: where the encoder writes the values
// the decoder will reconstruct (near-lossless); may be data itself.
void EncodeGradientPlane(BitWriter& out, const ChannelCoding& coding, RangeCoder& rc,
                         GradientModelTables& tables, uint8_t* data, uint32_t width,
                         uint32_t height, uint8_t* recon);
// False on impossible data.
bool DecodeGradientPlane(BitReader& in, const ChannelCoding& coding, RangeCoder& rc,
                         GradientModelTables& tables, uint8_t* data, uint32_t width,
                         uint32_t height);
// channels: the channel table, which the models decorrelate with.
void EncodeGradientImage(BitWriter& out, const ChannelCoding& coding,
                         const ChannelRecord channels[4], RangeCoder& rc,
                         GradientModelTables& tables, const ImageHeader& header, uint8_t* data);
bool DecodeGradientImage(BitReader& in, const ChannelCoding& coding,
                         const ChannelRecord channels[4], RangeCoder& rc,
                         GradientModelTables& tables, const ImageHeader& header, uint8_t* data);

}  // namespace kwz
