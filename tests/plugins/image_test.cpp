// Images from RGBA pixels and from PNG/JPEG bytes, and their size limits.
#include "shell/plugins/image.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using shell::plugins::decode_image;
using shell::plugins::Image;
using shell::plugins::image_from_rgba;

// Pixels whose bytes are their own index, so order and stride show.
std::vector<uint8_t> pattern(int width, int height) {
  std::vector<uint8_t> out(static_cast<size_t>(width) * height * 4);
  // Steps of 7 modulo 256 repeat only after 256 bytes, since 7 is odd: byte 37 is 259 - 256 = 3.
  // Every fourth byte, the alpha, varies as well.
  for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint8_t>(i * 7);
  return out;
}

// Encodes the pixels with GdkPixbuf, or a single-coloured picture without alpha when `rgba` is
// empty.
std::vector<uint8_t> encode(const std::vector<uint8_t>& rgba, int width, int height,
                            const char* type) {
  GdkPixbuf* pixbuf = nullptr;
  if (rgba.empty()) {  // opaque, one colour
    pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height);
    gdk_pixbuf_fill(pixbuf, 0x336699ff);
  } else {
    // The pixbuf borrows the vector's memory and has no function to free it, so `rgba` must
    // outlive it; it is released before returning.
    pixbuf = gdk_pixbuf_new_from_data(rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, width, height,
                                      width * 4, nullptr, nullptr);
  }
  gchar* data = nullptr;
  gsize size = 0;
  EXPECT_TRUE(gdk_pixbuf_save_to_buffer(pixbuf, &data, &size, type, nullptr, nullptr));
  std::vector<uint8_t> out(data, data + size);
  g_free(data);
  g_object_unref(pixbuf);
  return out;
}

// The checksum that PNG chunks carry, worked out bit by bit.
uint32_t crc32(const uint8_t* p, size_t n) {
  uint32_t c = 0xFFFFFFFF;
  for (size_t i = 0; i < n; ++i) {
    c ^= p[i];
    // 0 - (c & 1) is all ones when the low bit is set and zero otherwise, so the polynomial is
    // applied only for set bits.
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320 & (0 - (c & 1)));
  }
  return ~c;
}

void put_be32(uint8_t* p, uint32_t v) {
  // Highest byte first: 30000 is stored as 00 00 75 30.
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

TEST(PluginImage, FromRgba) {
  auto image = image_from_rgba(pattern(3, 2), 3, 2);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->width, 3);
  EXPECT_EQ(image->height, 2);
  EXPECT_EQ(image->rgba, pattern(3, 2));

  struct Bad {
    size_t bytes;
    uint64_t width, height;
  };
  // 3 x 2 pixels need 24 bytes, so 23 and 25 are both wrong. 2^33 x 2^33 would wrap to 0 in 64
  // bits and seem to match an empty buffer.
  for (Bad b : {Bad{0, 0, 0}, Bad{4, 1, 0}, Bad{4, 0, 1}, Bad{23, 3, 2}, Bad{25, 3, 2},
                Bad{0, uint64_t{1} << 33, uint64_t{1} << 33}, Bad{0, 2049, 2048}}) {
    EXPECT_FALSE(image_from_rgba(std::vector<uint8_t>(b.bytes), b.width, b.height))
        << b.bytes << " " << b.width << "x" << b.height;
  }
  // 2048 x 2048 x 4 is exactly 16 MiB; the limit itself is allowed.
  EXPECT_TRUE(image_from_rgba(std::vector<uint8_t>(Image::MAX_BYTES), 2048, 2048));
}

TEST(PluginImage, DecodesPngExactly) {
  auto png = encode(pattern(5, 3), 5, 3, "png");
  auto image = decode_image(png);
  ASSERT_TRUE(image) << image.error().message;
  EXPECT_EQ(image->width, 5);
  EXPECT_EQ(image->height, 3);
  // Equality also shows that varying alpha leaves the colours unchanged.
  EXPECT_EQ(image->rgba, pattern(5, 3));
}

TEST(PluginImage, DecodesJpegWithAlphaAdded) {
  auto jpeg = encode({}, 8, 4, "jpeg");
  auto image = decode_image(jpeg);
  ASSERT_TRUE(image) << image.error().message;
  EXPECT_EQ(image->width, 8);
  EXPECT_EQ(image->height, 4);
  ASSERT_EQ(image->rgba.size(), 8u * 4 * 4);
  EXPECT_EQ(image->rgba[3], 255);
  // JPEG is lossy, so the blue of the fill colour 0x336699 is only compared approximately.
  EXPECT_NEAR(image->rgba[2], 0x99, 4);
}

TEST(PluginImage, RefusesOtherFormatsAndBrokenData) {
  const std::vector<std::vector<uint8_t>> bad = {
      {},
      {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0},
      {'<', 's', 'v', 'g', '>'},
      {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 1, 2, 3},
      {0xFF, 0xD8, 0xFF, 0, 0, 0},
  };
  for (const auto& bytes : bad) EXPECT_FALSE(decode_image(bytes)) << bytes.size();
  EXPECT_FALSE(decode_image(std::vector<uint8_t>(Image::MAX_BYTES + 1, 0x89)));
}

// Files that declare 30000 x 30000 pixels (3.6 GB) are refused before decoding.
TEST(PluginImage, RefusesHugeDeclaredSize) {
  auto png = encode(pattern(2, 2), 2, 2, "png");
  // Signature (8), IHDR length (4) and type (4), then width and height.
  put_be32(&png[16], 30000);
  put_be32(&png[20], 30000);
  // The checksum covers the type and the 13 header bytes, 17 in all. A stale one could get the
  // file refused as damaged and not for its size.
  put_be32(&png[29], crc32(&png[12], 17));

  auto jpeg = encode({}, 8, 4, "jpeg");
  bool patched = false;
  for (size_t i = 2; i + 9 < jpeg.size() && !patched; ++i) {
    // Finds the frame header, baseline (C0) or progressive (C2). Marker, length and precision take
    // 5 bytes, and height and width follow.
    if (jpeg[i] == 0xFF && (jpeg[i + 1] == 0xC0 || jpeg[i + 1] == 0xC2)) {
      for (size_t at : {i + 5, i + 7}) {  // height, width
        jpeg[at] = 30000 >> 8;
        jpeg[at + 1] = 30000 & 0xFF;
      }
      patched = true;
    }
  }
  ASSERT_TRUE(patched);

  for (const auto* bytes : {&png, &jpeg}) {
    auto image = decode_image(*bytes);
    ASSERT_FALSE(image);
    // The message shows that the size was the reason, not broken data.
    EXPECT_NE(image.error().message.find("16 MiB"), std::string::npos) << image.error().message;
  }
}

}  // namespace
