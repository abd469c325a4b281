// The coded payload of one image record: chooses the coding path and runs
// the coders over the image's pixels, or back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "filter/coder_workspace.h"
#include "image/image_record.h"
#include "core/bit_reader.h"
#include "core/bit_writer.h"
#include "core/progress.h"
#include "core/stream_state.h"
#include "filter/decorrelation_analysis.h"

namespace kwz {

class ThreadPool;

// How one image record is made: filled from the settings by the front end,
// or from its options by the library (api/encode.cpp).
struct RecordOptions {
  bool pack = true;  // false stores every image
  int slowCoder = 0;
  // Lets the content choose the coder: a drawn image goes to the slow
  // coder's pixel model (see CodingsToTry).
  bool autoCoder = true;
  // With the slow coder, also tries the other codings and keeps the
  // smallest record. Off only where one coding path must be seen.
  bool keepSmallest = true;
  // Without the filters: codes the image's transpose (images deeper than 4
  // bits; the reader turns it back). Text in columns codes far smaller so.
  bool transposed = false;
  int useFilters = 1;
  int maxError = 0;
  int fsq = 1;                 // filter search quality 0..9
  int templateUsage = 0;       // 0 search, 1 search and store, 2 reuse
  uint32_t templateValue = 0;  // the "Template" setting; a storing search rewrites it
  ThreadPool* jobs = nullptr;  // threads the coders may add; null codes on this thread only
  // Refills the image's pixel bytes as they were first given (from the
  // caller's source: the file read again, the caller's pixels); throws when
  // it cannot. With it, a lossless per-channel coding of an image of dropFrom
  // pixel bytes or more, channels one at a time, gives the image's pixel
  // memory back once its planes are taken, and a coding that changes the
  // pixel bytes of such an image keeps no copy of them; a stored fallback or
  // the next coding tried then calls it.
  std::function<void(ImageRecord&)> reread;
  size_t dropFrom = size_t{64} << 20;
  // Tried only in the turn (straight or transposed, by its template) in
  // which the record's whole-image pixel model coded smaller, when both of
  // those were tried before it (see EncodeRecord): a drawn image's codings
  // by the pixel model gain from the same turn.
  bool turnedLikePixelModel = false;
  // The filter path's analysis of the image, shared by the codings of one
  // record that try other modes on the same pixels (null: each makes its own).
  std::shared_ptr<KeptAnalysis> analysis;
};

// Codes the image's pixels into out (which the caller has started) and
// returns the coding flags for the record's layout byte; state receives the
// parameters the image was coded with. progress is told after each stage.
// May transpose the image and change its pixels; a filter search run with
// templateUsage 1 rewrites options.templateValue. Pixel bytes change only
// on the joint path (but for a slow-coder model coding losslessly) and
// near-losslessly: `before`, when given, then receives
// the pixel bytes as they were just before the change (in the geometry of
// that moment, so transposed when the search transposed). A coding that only
// transposes or only reads the image (the lossless per-channel path) leaves
// it empty: the image is then not copied at all. `dropped`, when given, is
// set when the image's pixel memory was given back or its pixels changed
// with no copy kept (see RecordOptions::reread): its pixels are then lost.
uint8_t EncodePayload(BitWriter& out, StreamState& state, ImageRecord& image,
                      RecordOptions& options, const ProgressSink& progress = {},
                      std::vector<uint8_t>* before = nullptr, bool* dropped = nullptr);

// Decodes a coded payload with the record layout `layout` into image; false
// when the stream is bad. state receives the parameters read from the
// stream (its bytesPerPixel given). The caller checks that the stream ended
// exactly at its coded length. jobs: threads the decoding may add (null
// decodes on this thread only). workspace: the coders' tables, kept by a
// caller that decodes many records (null: made for this record); only the
// calling thread codes with it.
bool DecodePayload(BitReader& in, StreamState& state, uint8_t layout, ImageRecord& image,
                   const ProgressSink& progress = {}, ThreadPool* jobs = nullptr,
                   CoderWorkspace* workspace = nullptr);

// True when a fast-coded stream of codedBytes could produce pixelBytes: every
// symbol costs at least a bit and yields at most 632 bytes, so anything far
// beyond that ratio is damage, refused before allocating the image.
bool FastExpansionPossible(uint64_t pixelBytes, uint64_t codedBytes);

}  // namespace kwz
