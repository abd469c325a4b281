/*
 * Checks the CRC-32C function against fixed checksums, including the empty input with seed 0. It
 * also checks that passing one call's result as the seed of the next gives the checksum of the
 * concatenated data.
 */
#include "core/crc32c.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace kwz {
namespace {

TEST(Crc32cTest, KnownValuesAndContinuation) {
  const std::string check = "123456789";
  // The standard CRC-32C check value for the nine digits.
  EXPECT_EQ(Crc32c(0, check.data(), check.size()), 0xE3069283u);
  EXPECT_EQ(Crc32c(0, "", 0), 0u);
  const std::string zeros(32, '\0');
  EXPECT_EQ(Crc32c(0, zeros.data(), zeros.size()), 0x8A9136AAu);  // RFC 3720 B.4
  const std::string ones(32, '\xFF');
  EXPECT_EQ(Crc32c(0, ones.data(), ones.size()), 0x62A8AB43u);

  // Any split gives the checksum of the whole, whatever the alignment.
  std::mt19937 rng(5);
  std::string data(1000, '\0');
  for (char& c : data) c = static_cast<char>(rng());
  const uint32_t whole = Crc32c(0, data.data(), data.size());
  // Cuts 0 and 1000 leave an empty prefix or suffix, and 7, 8 and 9 straddle an 8-byte boundary.
  for (size_t cut : {0u, 1u, 7u, 8u, 9u, 500u, 999u, 1000u}) {
    EXPECT_EQ(Crc32c(Crc32c(0, data.data(), cut), data.data() + cut, data.size() - cut), whole);
  }
}

}  // namespace
}  // namespace kwz
