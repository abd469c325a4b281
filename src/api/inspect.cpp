// kwz::Inspect: what every image record of a stream holds, from its header
// and checksum record alone.

#include "api/api_error.h"
#include "api/framed_walk.h"
#include "container/record_codec.h"

namespace kwz {

namespace {

// Holds, Disagrees and CutShort map by name; every other status, Absent included, becomes Absent.
RecordInfo::Checksum ChecksumOf(ChecksumStatus status) {
  switch (status) {
    case ChecksumStatus::Holds: return RecordInfo::Checksum::Holds;
    case ChecksumStatus::Disagrees: return RecordInfo::Checksum::Disagrees;
    case ChecksumStatus::CutShort: return RecordInfo::Checksum::CutShort;
    default: return RecordInfo::Checksum::Absent;
  }
}

// Describes a record from its header and walk state alone; no pixel data is decoded.
RecordInfo InfoOf(const WalkedRecord& r, bool damaged) {
  const RecordView& v = r.view;
  const ImageHeader& h = v.header;
  RecordInfo info;
  info.offset = r.offset;
  info.size = r.size;
  // A transposed record holds the coded width and height.
  info.transposed = v.transposed();
  // For example, a transposed header of width 200 and height 100 is reported as 100 × 200.
  info.width = info.transposed ? h.height : h.width;
  info.height = info.transposed ? h.width : h.height;
  info.bitsPerPixel = v.bits();
  info.grey = (h.format & GreyFlag) != 0;
  info.palette = v.hasPalette();
  // An uncoded record is Stored; a coded one is Slow or Fast by its coder flag.
  info.coder = !v.coded()      ? RecordInfo::Coder::Stored
               : v.slowCoded() ? RecordInfo::Coder::Slow
                               : RecordInfo::Coder::Fast;
  // The checks run in this order: uncoded gives Stored, no filter path gives Whole, then
  // per-channel or joint.
  info.path = !v.coded()        ? RecordInfo::Path::Stored
              : !v.filterPath() ? RecordInfo::Path::Whole
              : v.perChannel()  ? RecordInfo::Path::PerChannel
                                : RecordInfo::Path::Joint;
  // Builds a scratch header for the unpacked size; when SetImageGeometry refuses, pixelBytes keeps
  // the value RecordInfo starts with.
  ImageHeader geometry;
  if (SetImageGeometry(geometry, info.width, info.height, info.bitsPerPixel, true)) {
    info.pixelBytes = geometry.dataSize;
  }
  info.codedBytes = h.dataSize;
  info.maxError = r.maxError;
  info.attachedBlock = v.hasBlock();
  info.blockTag = v.blockTag;
  info.checksum = ChecksumOf(r.checksum);
  info.damaged = damaged;
  return info;
}

}  // namespace

// Unlike Decode, damaged records are listed with damaged set instead of ending the call, and a
// missing end record is not checked. Bytes that are not a record still throw through ReadFramed.
std::vector<RecordInfo> Inspect(std::span<const uint8_t> stream) {
  return Guarded(Status::BadData, "inspecting", [&] {
    std::vector<RecordInfo> records;
    RecordWalk walk(stream);
    for (;;) {
      const WalkStep step = ReadFramed(walk);
      if (step == WalkStep::End) break;
      records.push_back(InfoOf(walk.record(), step == WalkStep::Damaged));
    }
    return records;
  });
}

}  // namespace kwz
