/*
 * Checks the default window icon as raw pixels, four bytes each with alpha last, in a 32 by 32
 * grid stored row by row. Two small helpers turn a column and row into the pixel's bytes and its
 * alpha, and the tests use them to pin the corners, the centre and the overall rounded shape. The
 * last test checks that the app context points at these same bytes instead of a copy.
 */
#include <gtest/gtest.h>

#include <string>

#include "app/app_context.h"

namespace korvo {
namespace {

constexpr int kSize = 32;

// The offset is (row * 32 + column) * 4, so pixel (16, 16) starts at byte 2112. Callers check the
// 4096-byte size first, since substr throws when the start lies past the end.
std::string_view pixel(int column, int row) {
  const auto index = static_cast<size_t>(row) * kSize + static_cast<size_t>(column);
  return DEFAULT_WINDOW_ICON.substr(index * 4, 4);
}

// The cast matters where char is signed: byte 0xFF would otherwise become -1 and then a huge
// unsigned value instead of 255.
unsigned alpha(int column, int row) { return static_cast<unsigned char>(pixel(column, row)[3]); }

TEST(WindowIcon, SizeAndFormat) {
  EXPECT_EQ(DEFAULT_WINDOW_ICON_SIZE, kSize);
  EXPECT_EQ(DEFAULT_WINDOW_ICON.size(), 4096u);
}

TEST(WindowIcon, CornerAndCentrePixels) {
  ASSERT_EQ(DEFAULT_WINDOW_ICON.size(), 4096u);
  // The length is given because the text starts with a NUL and would otherwise make an empty view.
  EXPECT_EQ(pixel(0, 0), std::string_view("\0\0\0\0", 4));
  for (auto [column, row] : {std::pair{31, 0}, {0, 31}, {31, 31}}) {
    SCOPED_TRACE(::testing::Message() << column << "," << row);
    EXPECT_EQ(alpha(column, row), 0u);
  }
  EXPECT_EQ(alpha(16, 16), 255u);
}

// A rounded square: transparent outermost corner pixels, a soft edge along the
// curves, opaque everywhere else.
TEST(WindowIcon, RoundedCorners) {
  ASSERT_EQ(DEFAULT_WINDOW_ICON.size(), 4096u);
  int transparent = 0, half = 0, opaque = 0;
  int transparent_in[4] = {}, half_in[4] = {};
  for (int row = 0; row < kSize; ++row) {
    for (int column = 0; column < kSize; ++column) {
      // 0 is top left, 1 top right, 2 bottom left and 3 bottom right; column 20, row 3 falls in
      // quadrant 1.
      const int quadrant = (row >= kSize / 2 ? 2 : 0) + (column >= kSize / 2 ? 1 : 0);
      const unsigned a = alpha(column, row);
      if (a == 0) {
        ++transparent;
        ++transparent_in[quadrant];
        // A fully transparent pixel must have zero colour bytes too, not just zero alpha.
        EXPECT_EQ(pixel(column, row), std::string_view("\0\0\0\0", 4))
            << "at " << column << "," << row;
      } else if (a == 255) {
        ++opaque;
      } else {
        ++half;
        ++half_in[quadrant];
      }
    }
  }
  // The three counts cover the whole grid: 24 + 48 + 952 = 1024 = 32 * 32. Split evenly over the
  // corners, that is 6 transparent and 12 soft pixels in each quadrant.
  EXPECT_EQ(transparent, 24);
  EXPECT_EQ(half, 48);
  EXPECT_EQ(opaque, 952);
  for (int q = 0; q < 4; ++q) {
    SCOPED_TRACE(q);
    EXPECT_EQ(transparent_in[q], 6);
    EXPECT_EQ(half_in[q], 12);
  }
}

TEST(WindowIcon, ContextRefersToItInPlace) {
  const shell::AppContext context = build_app_context(embedded_assets());
  // Comparing addresses, not contents, shows that the context holds a view of the constant.
  EXPECT_EQ(context.default_window_icon.rgba.data(), DEFAULT_WINDOW_ICON.data());
  EXPECT_EQ(context.default_window_icon.rgba.size(), DEFAULT_WINDOW_ICON.size());
  EXPECT_EQ(context.default_window_icon.width, kSize);
  EXPECT_EQ(context.default_window_icon.height, kSize);
  EXPECT_FALSE(context.app_icon);
}

}  // namespace
}  // namespace korvo
