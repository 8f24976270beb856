// The size that "korvo_window_ctl" {"op":"size"} asks for.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "src/main/window_control/window_control.h"

namespace {

TEST(WindowCtlSize, DefaultsThenClamps) {
  struct Case {
    std::optional<double> width, height;
    double want_width, want_height;
  };
  // An absent side falls back to 1280 or 800, and each side is clamped on its own: {319.9, 4320.1}
  // gives 320 x 4320. Fractions within the limits are kept, so 1000.5 is not rounded.
  const std::vector<Case> table = {
      {std::nullopt, std::nullopt, 1280, 800},
      {100, 100, 320, 240},
      {10000, 10000, 7680, 4320},
      {1000.5, std::nullopt, 1000.5, 800},
      {std::nullopt, 600.25, 1280, 600.25},
      {320, 240, 320, 240},
      {7680, 4320, 7680, 4320},
      {319.9, 4320.1, 320, 4320},
      {-5, 0, 320, 240},
  };
  for (const Case& c : table) {
    korvo::WindowSize s = korvo::clamped_ctl_size(c.width, c.height);
    // The streamed value identifies the failing row; -1 stands for an absent side.
    EXPECT_EQ(s.width, c.want_width) << c.width.value_or(-1);
    EXPECT_EQ(s.height, c.want_height) << c.height.value_or(-1);
  }
}

}  // namespace
