// Edge model entries of the slow coder: a filtered 8-bit plane, or an
// interleaved image of 3 or 4 bytes per pixel. Each entry opens and closes
// its own range-coded section on the stream.
//
// Every sample is predicted by the median edge detector and its quantised
// residual coded by one of 629,856 small-value models, chosen by the
// activity of the neighbourhood and nine three-valued digits describing its
// shape. Young contexts pass what they see on to their neighbours
// (edge_credit). In an interleaved image every channel position has a model
// of its own and reads the channels coded before it at the same pixel.
#pragma once

#include <cstdint>

#include "image/image_record.h"
#include "slowcoder/models/edge_context_table.h"
#include "slowcoder/models/edge_rows.h"
#include "rangecoder/range_coder.h"
#include "rangecoder/value_models.h"
#include "core/bit_reader.h"
#include "core/bit_writer.h"
#include "core/channel_record.h"
#include "core/stream_state.h"

namespace kwz {

namespace edge {

// The state of one channel position: its contexts, row buffers and the
// prediction of the sample it coded last.
struct Model {
  ContextTable contexts;  // 629,856 models, about 10 MB
  Rows rows;
  int32_t channel = 0;  // channel position: the escape contexts' quarter
  int32_t prediction = 0;
};

}  // namespace edge

// The model's tables, kept in the caller's slow-coder workspace: one model per
// channel position, allocated on first use and reset by every coding.
struct EdgeModelTables {
  edge::Model model[4];
};

// recon: on entry the channel's source values (data itself when lossless);
// on return the reconstruction the decoder obtains, in the plane's domain.
// coding: the error bound (the filter kind is 1, the model flag set).
void EncodeEdgePlane(BitWriter& out, const ChannelCoding& coding, RangeCoder& rc,
                     EdgeModelTables& tables, uint8_t* data, uint32_t width, uint32_t height,
                     uint8_t* recon);
// False on impossible data.
bool DecodeEdgePlane(BitReader& in, const ChannelCoding& coding, RangeCoder& rc,
                     EdgeModelTables& tables, uint8_t* data, uint32_t width, uint32_t height);
// data: bytesPerPixel interleaved bytes per pixel, rows without padding; the
// channels are decorrelated inside the coder by the channel table. Near-
// lossless coding rewrites data with the reconstruction.
void EncodeEdgeImage(BitWriter& out, const ChannelCoding& coding, const ChannelRecord channels[4],
                     RangeCoder& rc, EdgeModelTables& tables, const ImageHeader& header,
                     uint8_t* data);
// False on impossible data, or when the header's dataSize is smaller than
// the width x height pixels of bytesPerPixel bytes the walk fills.
bool DecodeEdgeImage(BitReader& in, const ChannelCoding& coding, const ChannelRecord channels[4],
                     RangeCoder& rc, EdgeModelTables& tables, const ImageHeader& header,
                     uint8_t* data);

}  // namespace kwz
