/*
 * Builds and parses the payload of the BmpMetadataTag block: two densities, the 52-byte colour
 * space, the intent, and a length-prefixed profile. BuildBmpMetadata and ParseBmpMetadata share
 * the offsets below, so they must change together.
 */
#include "image/bmp_metadata.h"

#include <cstring>

#include "platform/byte_order.h"

namespace kwz {

namespace {

// These offsets are within the payload, not the bitmap file: the intent at 60, the profile size at
// 64, the profile at 68.
constexpr size_t IntentAt = 8 + bmp::ColourSpaceSize;
constexpr size_t ProfileSizeAt = IntentAt + 4;
constexpr size_t ProfileAt = ProfileSizeAt + 4;

}  // namespace

uint32_t BmpColourInfo::colourSpaceType() const { return Load32(colourSpace); }

bool BmpColourInfo::embeddedProfile() const {
  return colourSpaceType() == bmp::ColourSpaceEmbedded && !profile.empty();
}

bool BmpColourInfo::linkedProfile() const {
  return colourSpaceType() == bmp::ColourSpaceLinked && !profile.empty();
}

std::unique_ptr<AttachedBlock> BuildBmpMetadata(const BmpColourInfo& info) {
  // Leaves room for the 68 leading bytes and 4 more under the 32-bit block size; a larger profile
  // gives null.
  if (info.profile.size() > 0xFFFFFFFFu - ProfileAt - 4) return nullptr;
  const size_t size = ProfileAt + info.profile.size();
  auto block = NewAttachedBlock(BmpMetadataTag, static_cast<uint32_t>(size));
  uint8_t* out = block->payload.data();
  Store32(out, info.density[0]);
  Store32(out + 4, info.density[1]);
  std::memcpy(out + 8, info.colourSpace, bmp::ColourSpaceSize);
  Store32(out + IntentAt, info.intent);
  Store32(out + ProfileSizeAt, static_cast<uint32_t>(info.profile.size()));
  if (!info.profile.empty()) std::memcpy(out + ProfileAt, info.profile.data(), info.profile.size());
  return block;
}

bool ParseBmpMetadata(const AttachedBlock& block, BmpColourInfo& info) {
  // Fields from an earlier call do not survive, but a false return from the profile check may
  // leave the densities and colour space filled.
  info = BmpColourInfo{};
  const size_t size = block.payload.size();
  if (block.tag != BmpMetadataTag || size < ProfileAt) return false;
  const uint8_t* p = block.payload.data();
  info.density[0] = Load32(p);
  info.density[1] = Load32(p + 4);
  std::memcpy(info.colourSpace, p + 8, bmp::ColourSpaceSize);
  info.intent = Load32(p + IntentAt);
  const uint32_t n = Load32(p + ProfileSizeAt);
  // The profile must fit, with at most 3 bytes after it; a payload of 80 bytes passes with n 9 (3
  // left) and fails with n 5 (7 left).
  if (size - ProfileAt < n || size - ProfileAt - n >= 4) return false;
  info.profile.assign(p + ProfileAt, p + ProfileAt + n);
  return true;
}

}  // namespace kwz
