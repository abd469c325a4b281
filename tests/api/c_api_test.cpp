// The C functions: the same streams as the C++ ones, errors as a status and a
// sentence, and memory handed out that kwz_free and kwz_free_images release.
#include <gtest/gtest.h>

#include <cstring>

#include "api/api_support.h"
#include "kwz/kwz.h"
#include "test_util.h"

namespace kwz::test {
namespace {

TEST(LibraryCApiTest, EncodesDecodesAndInspectsAsTheCppFunctions) {
  const Pixels p = ReadNetpbm(DataPath("chelsea23_rgba.pam"));
  kwz_image_view view;
  kwz_image_view_init(&view, p.samples.data(), p.width, p.height, p.channels);
  kwz_encode_options options;
  kwz_encode_options_init(&options);
  options.max_error = 1;
  uint8_t* stream = nullptr;
  size_t size = 0;
  kwz_error error;
  // The C call must produce the same stream byte for byte as the C++ Encode with the same maximal
  // error.
  ASSERT_EQ(kwz_encode(&view, &options, &stream, &size, &error), KWZ_OK) << error.message;
  EXPECT_EQ(error.code, KWZ_OK);
  EXPECT_EQ(std::vector<uint8_t>(stream, stream + size), Encode(p.view(), {.maxError = 1}));

  kwz_image* images = nullptr;
  size_t count = 0;
  // Null options and a null error pointer are both accepted here.
  ASSERT_EQ(kwz_decode(stream, size, nullptr, &images, &count, nullptr), KWZ_OK);
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(images[0].width, p.width);
  EXPECT_EQ(images[0].channels, 4u);
  EXPECT_EQ(images[0].bits_per_pixel, 32);
  const std::vector<Image> expected = Decode({stream, size});
  EXPECT_EQ(0, std::memcmp(images[0].pixels, expected[0].pixels.data(), expected[0].pixels.size()));
  kwz_free_images(images, count);

  kwz_record_info* records = nullptr;
  ASSERT_EQ(kwz_inspect(stream, size, &records, &count, &error), KWZ_OK);
  ASSERT_EQ(count, 1u);
  // Each of the two trailing records takes 24 bytes, so the image record's size plus 48 is the
  // whole stream.
  EXPECT_EQ(records[0].size + 24 + 24, size);  // its checksum record, the end record
  EXPECT_EQ(records[0].max_error, 1);
  EXPECT_EQ(records[0].checksum, KWZ_CHECKSUM_HOLDS);
  EXPECT_EQ(records[0].coder, KWZ_CODER_FAST);
  kwz_free(records);
  kwz_free(stream);
}

TEST(LibraryCApiTest, ReportsErrorsWithAStatusAndASentence) {
  const uint8_t pixels[16] = {};
  kwz_image_view view;
  // Two channels is rejected, and the message has to name the channels.
  kwz_image_view_init(&view, pixels, 4, 4, 2);
  // Output slots start non-null and non-zero so that the test sees a failing call reset them to
  // null and 0.
  uint8_t* stream = reinterpret_cast<uint8_t*>(1);
  size_t size = 1;
  kwz_error error;
  EXPECT_EQ(kwz_encode(&view, nullptr, &stream, &size, &error), KWZ_INVALID_ARGUMENT);
  EXPECT_EQ(error.code, KWZ_INVALID_ARGUMENT);
  EXPECT_NE(std::strstr(error.message, "channels"), nullptr) << error.message;
  EXPECT_EQ(stream, nullptr);
  EXPECT_EQ(size, 0u);
  // A null view is rejected too, even when no error struct is passed.
  EXPECT_EQ(kwz_encode(nullptr, nullptr, &stream, &size, nullptr), KWZ_INVALID_ARGUMENT);

  const uint8_t noise[] = {0x81, 0x8A, 0x32, 0x30, 9, 9};
  kwz_image* images = nullptr;
  // count starts at 7 to show that a failed decode sets it to 0.
  size_t count = 7;
  EXPECT_EQ(kwz_decode(noise, sizeof noise, nullptr, &images, &count, &error), KWZ_BAD_DATA);
  EXPECT_EQ(images, nullptr);
  EXPECT_EQ(count, 0u);
  EXPECT_GT(std::strlen(error.message), 0u);
  // A null pointer with a non-zero size is an invalid argument, not bad data; with size 0 the same
  // pointer decodes to no image.
  EXPECT_EQ(kwz_decode(nullptr, 5, nullptr, &images, &count, &error), KWZ_INVALID_ARGUMENT);
  // An empty stream holds no image.
  EXPECT_EQ(kwz_decode(nullptr, 0, nullptr, &images, &count, &error), KWZ_OK);
  EXPECT_EQ(count, 0u);
  kwz_free_images(images, count);

  kwz_decode_options limits;
  kwz_decode_options_init(&limits);
  // The default pixel limit is 2^30; lowering it to 100 makes the grey image's decode fail with
  // KWZ_TOO_LARGE.
  EXPECT_EQ(limits.max_pixels, uint64_t{1} << 30);
  const Pixels p = ReadNetpbm(DataPath("camera64.pgm"));
  const std::vector<uint8_t> grey = Encode(p.view());
  limits.max_pixels = 100;
  EXPECT_EQ(kwz_decode(grey.data(), grey.size(), &limits, &images, &count, &error), KWZ_TOO_LARGE);
}

}  // namespace
}  // namespace kwz::test
