// The image plugin: images from RGBA pixels or PNG/JPEG bytes, kept in the
// resource table.
#include "shell/plugins/image.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstring>
#include <optional>
#include <string_view>
#include <utility>

#include "shell/gobject_ptr.h"
#include "shell/plugins/common.h"
#include "shell/plugins/resources.h"

namespace shell::plugins {

namespace {

// Turns bytes from a page into an Image and keeps it in the resource table, where later calls find
// it by its rid. Raw pixels go through image_from_rgba, which only checks sizes. Encoded files go
// through decode_image, which recognises the format by its first bytes, reads the declared size
// from the header and only then starts a gdk-pixbuf loader. Both paths end in store, which passes
// an error on or answers with the new rid.
const char* format_of(std::span<const uint8_t> bytes) {
  static constexpr uint8_t PNG[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  static constexpr uint8_t JPEG[] = {0xFF, 0xD8, 0xFF};
  // The length test comes first, so input shorter than the signature is no match and is not read
  // past its end.
  auto starts = [&](std::span<const uint8_t> magic) {
    return bytes.size() >= magic.size() &&
           std::memcmp(bytes.data(), magic.data(), magic.size()) == 0;
  };
  if (starts(PNG)) return "png";
  if (starts(JPEG)) return "jpeg";
  return nullptr;
}

// Reads n bytes, highest first: 0x01 0x02 gives 258. The caller has to make sure that at + n lies
// within b, and n may be at most 4 to fit the result.
uint32_t be(std::span<const uint8_t> b, size_t at, size_t n) {
  uint32_t v = 0;
  for (size_t i = 0; i < n; ++i) v = (v << 8) | b[at + i];
  return v;
}

// The pixel size that the file's header declares, read before anything is
// decoded; a decoder would allocate that much at once.
std::optional<std::pair<uint64_t, uint64_t>> declared_size(std::span<const uint8_t> b,
                                                           std::string_view format) {
  if (format == "png") {  // signature, then the IHDR chunk: length, type, width, height
    // 24 bytes are just enough for the last field read here, the height at offsets 20 to 23.
    if (b.size() < 24 || be(b, 12, 4) != 0x49484452) return std::nullopt;
    return std::pair<uint64_t, uint64_t>{be(b, 16, 4), be(b, 20, 4)};
  }
  // Skips the two bytes that open the file, which format_of has already matched.
  size_t i = 2;  // JPEG: the segments up to the first start-of-frame
  while (i + 1 < b.size()) {
    // A segment has to begin with 0xFF; anything else means the walk has lost its place.
    if (b[i] != 0xFF) return std::nullopt;
    uint8_t marker = b[i + 1];
    if (marker == 0xFF) {  // fill byte
      ++i;
      continue;
    }
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) {  // no length
      i += 2;
      continue;
    }
    if (i + 4 > b.size() || marker == 0xDA || marker == 0xD9) return std::nullopt;
    size_t length = be(b, i + 2, 2);
    // These three values lie inside the range but do not start a frame, so their segments are
    // skipped like others.
    bool frame =
        marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (frame) {
      // The width's last byte is at i + 8, hence the need for i + 9 bytes. The file stores height
      // before width, and the pair is returned width first.
      if (length < 7 || i + 9 > b.size()) return std::nullopt;
      return std::pair<uint64_t, uint64_t>{be(b, i + 7, 2), be(b, i + 5, 2)};
    }
    // The length counts its own two bytes but not the marker's: a segment at 2 with length 16
    // leads to 20. Even a length of 0 moves on by 2, so the loop ends.
    i += 2 + length;
  }
  return std::nullopt;
}

// The limit itself is allowed: 2048 x 2048 pixels take exactly 16 MiB and pass.
bool too_large(uint64_t width, uint64_t height) { return width * height * 4 > Image::MAX_BYTES; }

// Should a decoder meet a larger size than the header said, it is told to
// scale down to nothing, and the result is refused.
void on_size_prepared(GdkPixbufLoader* loader, int width, int height, gpointer data) {
  if (too_large(static_cast<uint64_t>(width), static_cast<uint64_t>(height))) {
    *static_cast<bool*>(data) = true;
    gdk_pixbuf_loader_set_size(loader, 1, 1);
  }
}

Result<std::vector<uint8_t>> arg_bytes(const InvokeCall& call, std::string_view key) {
  const Json* v = arg_value(call, key);
  if (v == nullptr) return arg_error(call, key, "missing required key");
  if (!v->is_array()) return arg_error(call, key, "expected an array of bytes");
  // Counts the elements before memory is reserved for them.
  if (v->size() > Image::MAX_BYTES) return arg_error(call, key, "more than 16 MiB");
  std::vector<uint8_t> out;
  out.reserve(v->size());
  for (const Json& b : *v) {
    // Negative numbers, fractions and strings are not unsigned numbers and fail here, so the cast
    // below loses nothing: 255 passes, 256 is refused.
    if (!b.is_number_unsigned() || b.get<uint64_t>() > 255) {
      return arg_error(call, key, "expected an array of bytes");
    }
    out.push_back(static_cast<uint8_t>(b.get<uint64_t>()));
  }
  return out;
}

Result<Json> store(ResourceTable& table, const InvokeCall& call, Result<Image> image) {
  if (!image) return image.error();
  // The image is filed under the caller's window label, the same label under which it is later
  // looked up.
  auto rid = table.add(caller_label(call), std::make_shared<Image>(std::move(*image)));
  if (!rid) return rid.error();
  return Json{{"rid", *rid}};
}

}  // namespace

Result<Image> image_from_rgba(std::vector<uint8_t> rgba, uint64_t width, uint64_t height) {
  if (width == 0 || height == 0) return Error{"an image needs a width and a height above 0"};
  // Each side is bounded on its own first: with both at most 2^24, the product with 4 is at most
  // 2^50 and cannot overflow 64 bits.
  if (width > Image::MAX_BYTES || height > Image::MAX_BYTES ||
      width * height * 4 > Image::MAX_BYTES) {
    return Error{"the image is larger than 16 MiB"};
  }
  // An exact match is required, since later code reads height rows of width * 4 bytes: 2 x 3
  // pixels need 24 bytes.
  if (rgba.size() != width * height * 4) {
    return Error{"the image needs " + std::to_string(width * height * 4) + " RGBA bytes, got " +
                 std::to_string(rgba.size())};
  }
  return Image{static_cast<int>(width), static_cast<int>(height), std::move(rgba)};
}

Result<Image> decode_image(std::span<const uint8_t> bytes) {
  if (bytes.size() > Image::MAX_BYTES) return Error{"the image file is larger than 16 MiB"};
  const char* format = format_of(bytes);
  if (format == nullptr) return Error{"the image is neither PNG nor JPEG"};
  auto size = declared_size(bytes, format);
  if (!size || size->first == 0 || size->second == 0) return Error{"the image data is not valid"};
  if (too_large(size->first, size->second)) return Error{"the decoded image is larger than 16 MiB"};
  GError* error = nullptr;
  auto loader = GObjectPtr<GdkPixbufLoader>::adopt(gdk_pixbuf_loader_new_with_type(format, &error));
  if (!loader) {
    g_clear_error(&error);
    return Error{std::string("no decoder for ") + format + " images"};
  }
  bool oversized = false;
  // The handler writes to this local, which works because the write and the close below both
  // happen before the function returns.
  g_signal_connect(loader.get(), "size-prepared", G_CALLBACK(on_size_prepared), &oversized);
  bool wrote = gdk_pixbuf_loader_write(loader.get(), bytes.data(), bytes.size(), &error) != 0;
  // Also sets the pointer back to null, which GLib requires before it is passed on to the next
  // call.
  g_clear_error(&error);
  bool closed = gdk_pixbuf_loader_close(loader.get(), &error) != 0;  // always closed, once
  g_clear_error(&error);
  // Tested before the general failure, so that an oversized image gets the message that fits it.
  if (oversized) return Error{"the decoded image is larger than 16 MiB"};
  GdkPixbuf* decoded = gdk_pixbuf_loader_get_pixbuf(loader.get());
  if (!wrote || !closed || decoded == nullptr) return Error{"the image data is not valid"};

  // The loader keeps ownership of `decoded`, while this call returns a new pixbuf to adopt. It has
  // four channels whether or not the source had alpha.
  auto pixbuf = GObjectPtr<GdkPixbuf>::adopt(gdk_pixbuf_add_alpha(decoded, FALSE, 0, 0, 0));
  if (!pixbuf || gdk_pixbuf_get_bits_per_sample(pixbuf.get()) != 8) {
    return Error{"the image data is not valid"};
  }
  int width = gdk_pixbuf_get_width(pixbuf.get());
  int height = gdk_pixbuf_get_height(pixbuf.get());
  int stride = gdk_pixbuf_get_rowstride(pixbuf.get());
  const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf.get());
  std::vector<uint8_t> rgba;
  rgba.reserve(static_cast<size_t>(width) * height * 4);
  for (int y = 0; y < height; ++y) {
    // Rows may be padded in the pixbuf, so each is found by the stride and only its width * 4
    // bytes are copied; the result is tightly packed.
    const guint8* row = pixels + static_cast<size_t>(y) * stride;
    rgba.insert(rgba.end(), row, row + static_cast<size_t>(width) * 4);
  }
  return Image{width, height, std::move(rgba)};
}

Plugin image_plugin(const std::shared_ptr<ResourceTable>& table) {
  auto image_of = [table](const InvokeCall& call) { return arg_resource<Image>(*table, call); };
  Commands commands;
  commands["new"] = [table](InvokeCall& call) -> Result<Json> {
    auto rgba = arg_bytes(call, "rgba");
    if (!rgba) return rgba.error();
    auto width = arg_count(call, "width");
    if (!width) return width.error();
    auto height = arg_count(call, "height");
    if (!height) return height.error();
    return store(*table, call, image_from_rgba(std::move(*rgba), *width, *height));
  };
  commands["from_bytes"] = [table](InvokeCall& call) -> Result<Json> {
    auto bytes = arg_bytes(call, "bytes");
    if (!bytes) return bytes.error();
    return store(*table, call, decode_image(*bytes));
  };
  // A page may not have the shell read files of the user's choosing, or of its own.
  commands["from_path"] = [](InvokeCall&) -> Result<Json> {
    return Error{"images cannot be read from local paths; pass their bytes with from_bytes"};
  };
  commands["rgba"] = [image_of](InvokeCall& call) -> Result<Json> {
    auto image = image_of(call);
    if (!image) return image.error();
    // Answers with an array of one number per byte, the form that "new" accepts.
    return Json((*image)->rgba);
  };
  commands["size"] = [image_of](InvokeCall& call) -> Result<Json> {
    auto image = image_of(call);
    if (!image) return image.error();
    return Json{{"width", (*image)->width}, {"height", (*image)->height}};
  };
  return make_plugin("image", std::move(commands));
}

}  // namespace shell::plugins
