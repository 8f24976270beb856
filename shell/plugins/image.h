// Images that pages hand to the shell: straight-alpha RGBA pixels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "shell/result.h"

namespace shell::plugins {

struct Image {
  static constexpr size_t MAX_BYTES = size_t{16} << 20;  // pixels, and encoded input

  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgba;  // rows top to bottom, 4 bytes a pixel
};

// Checks that `rgba` holds exactly width x height pixels, within MAX_BYTES.
Result<Image> image_from_rgba(std::vector<uint8_t> rgba, uint64_t width, uint64_t height);
// Decodes a PNG or JPEG file's bytes; other formats are refused.
Result<Image> decode_image(std::span<const uint8_t> bytes);

}  // namespace shell::plugins
