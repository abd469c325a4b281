#include "container/record_codec.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "container/coder_choice.h"
#include "filter/filter_template.h"
#include "filter/transpose.h"
#include "platform/heap_reuse.h"

namespace kwz {

namespace {

constexpr size_t LargeImageBytes = size_t{32} << 20;

// Codes the image into bs and returns the coded record's header, or nothing
// when coding does not pay: the image, as it was read, is then stored. With
// `restore` the image gets its own pixels and geometry back in any case, for
// the next coding to try.
std::optional<ImageHeader> EncodeCoded(ImageRecord& image, RecordOptions& options,
                                       StreamState& state, const ProgressSink& progress,
                                       BitWriter& bs, bool restore) {
  // A stored fallback must hold the image's own pixels and geometry. The
  // coding keeps a copy only when it changes pixel bytes (a large image the
  // caller can give again is read again instead); a transposition is undone
  // by transposing back.
  std::vector<uint8_t> changed;
  const ImageHeader before = ImageHeader::Load(image.headerBytes());
  const uint32_t rowBytes = image.rowBytes();

  bs.BeginWrite(size_t{image.dataSize()} + CodingSlack);
  bool dropped = false;
  const uint8_t flags = EncodePayload(bs, state, image, options, progress, &changed, &dropped);
  const size_t length = bs.FinishWrite();
  std::optional<ImageHeader> header;
  if (!bs.overflowed() && length < image.dataSize()) {
    // A transposed image is recorded as coded: its width and height swapped.
    header = (image.layout() & Transposed) ? ImageHeader::Load(image.headerBytes()) : before;
    header->layout = static_cast<uint8_t>(image.layout() | flags);
    header->dataSize = static_cast<uint32_t>(length);
  }
  if (!header || restore) {
    // The copy holds the pixels in the geometry of the moment it was taken.
    if (!changed.empty()) std::memcpy(image.pixels(), changed.data(), changed.size());
    changed = std::vector<uint8_t>();
    if (!dropped && ((image.layout() ^ before.layout) & Transposed)) TransposeImage(image);
    image.setWidth(before.width);
    image.setHeight(before.height);
    image.setRowBytes(rowBytes);
    image.setLayout(before.layout);
    // Pixels given back come again from the source, in its own geometry.
    if (dropped) options.reread(image);
  }
  return header;
}

}  // namespace

EncodedRecord EncodeRecord(ImageRecord& image, const AttachedBlock* block, RecordOptions& options,
                           const ProgressSink& progress) {
  // The record's own layout keeps only the flags that describe its pixels;
  // the container adds its own.
  uint8_t layout = static_cast<uint8_t>(image.layout() & ~ContainerFlags);
  if (block) layout |= HasAttachedBlock;
  image.setLayout(layout);

  EncodedRecord record;
  record.state_.bytesPerPixel = image.bytesPerPixel();
  // Small images and unpacked output are stored.
  if (options.pack && image.dataSize() >= 16) {
    // The smallest coding is kept; ties go to the earlier one in the list.
    // The setting's own coding is tried last: the others (the fast coder's
    // above all) code a large image plane by plane, needing the image twice
    // over for a moment, which is best done before any result is held;
    // the setting's own then runs beside the smallest record so far only.
    const std::vector<RecordOptions> codings = CodingsToTry(image, options);
    size_t bestIndex = 0;
    // The whole-image pixel model's bytes, straight and transposed (0: not
    // coded).
    uint32_t pixelModel[2] = {0, 0};
    for (size_t n = 0; n < codings.size(); ++n) {
      const size_t i = (n + 1) % codings.size();
      RecordOptions tried = codings[i];
      if (tried.turnedLikePixelModel && pixelModel[0] && pixelModel[1]) {
        const bool turn = pixelModel[1] < pixelModel[0];
        if (TemplateTransposed(tried.templateValue) != turn) continue;
      }
      StreamState state;
      state.bytesPerPixel = image.bytesPerPixel();
      auto stream = std::make_unique<BitWriter>();
      // The setting's own coding is the one that takes long: only it
      // reports progress.
      const std::optional<ImageHeader> header = EncodeCoded(
          image, tried, state, i == 0 ? progress : ProgressSink{}, *stream, n + 1 < codings.size());
      // Only the setting's own filter search stores its template.
      if (i == 0) options.templateValue = tried.templateValue;
      if (header && tried.slowCoder && !tried.useFilters) {
        pixelModel[tried.transposed ? 1 : 0] = header->dataSize;
      }
      if (header && (!record.stream_ || header->dataSize < record.header_.dataSize ||
                     (header->dataSize == record.header_.dataSize && i < bestIndex))) {
        bestIndex = i;
        record.header_ = *header;
        record.payload_ = stream->data();
        record.stream_ = std::move(stream);
        record.state_ = state;
      }
      // What a large image's coding freed in the heap goes back before the
      // next coding, which runs beside the record kept.
      if (n + 1 < codings.size() && image.dataSize() >= LargeImageBytes) ReturnFreedHeapMemory();
    }
  }
  if (!record.stream_) {
    record.header_ = ImageHeader::Load(image.headerBytes());
    record.payload_ = image.pixels();
  }
  record.block_ = block;
  record.palette_ = image.palette();
  record.paletteSize_ = image.paletteBytes();
  return record;
}

RecordView EncodedRecord::view() const {
  RecordView view;
  view.header = header_;
  if (block_) {
    view.blockTag = block_->tag;
    view.block = block_->payload;
  }
  view.payload = {payload_, header_.dataSize};
  view.palette = {palette_, paletteSize_};
  return view;
}

bool Decodable(const ImageHeader& header) {
  if (!ExtentKnown(header)) return false;
  const int bits = header.format & BitsMask;
  // Sub-byte pixels are never transposed.
  if ((header.layout & Transposed) && bits <= 4) return false;
  // The reader recomputes the row size from width and depth; a stored pixel
  // area must match it exactly.
  ImageHeader geometry;
  if (!SetImageGeometry(geometry, header.width, header.height, bits, true)) return false;
  if (!(header.layout & Coded)) return geometry.dataSize == header.dataSize;
  // A slow-coded flat image legitimately beats the fast coder's bound (a
  // whole row can cost a fraction of a bit): it is allocated as declared.
  return (header.layout & SlowCoded) || FastExpansionPossible(geometry.dataSize, header.dataSize);
}

std::unique_ptr<ImageRecord> DecodeRecord(const RecordView& record, const ProgressSink& progress,
                                          StreamState* state, ThreadPool* jobs,
                                          ByteSupply* supply, CoderWorkspace* workspace) {
  const ImageHeader& h = record.header;
  if (!Decodable(h) || record.payload.size() != h.dataSize) return nullptr;
  std::unique_ptr<ImageRecord> image =
      AllocImage(h.width, h.height, record.bits(), record.hasPalette(), true);
  if (!image || record.palette.size() != image->paletteBytes()) return nullptr;
  image->setFormat(h.format);
  image->setLayout(
      static_cast<uint8_t>(image->layout() | (h.layout & (HasAttachedBlock | Transposed))));

  StreamState own;
  StreamState& s = state ? *state : own;
  s = StreamState{};
  s.bytesPerPixel = image->bytesPerPixel();
  if (record.coded()) {
    BitReader in = supply ? BitReader(record.payload.data(), record.payload.size(), *supply)
                          : BitReader(record.payload.data(), record.payload.size());
    // The stream must end exactly at its coded length.
    if (!DecodePayload(in, s, h.layout, *image, progress, jobs, workspace) || in.bad() ||
        in.readPosition() != h.dataSize) {
      return nullptr;
    }
  } else if (supply) {
    // Stored pixels as they are brought, a piece at a time.
    constexpr size_t Piece = size_t{1} << 20;
    for (size_t at = 0; at < record.payload.size();) {
      const size_t ready = supply->Bring(std::min(at + Piece, record.payload.size()), at);
      std::memcpy(image->pixels() + at, record.payload.data() + at, ready - at);
      at = ready;
    }
  } else if (!record.payload.empty()) {
    std::memcpy(image->pixels(), record.payload.data(), record.payload.size());
  }
  if (!record.palette.empty()) {
    std::memcpy(image->palette(), record.palette.data(), record.palette.size());
  }
  if (image->layout() & Transposed) TransposeImage(*image);
  return image;
}

}  // namespace kwz
