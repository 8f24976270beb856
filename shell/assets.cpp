/*
 * Looks up embedded files, decodes them on each request and maps request paths to file keys.
 * for_request_path tries its candidates through get, which hands the stored bytes to
 * brotli_decode; no decoded copy is kept.
 */
#include "shell/assets.h"

#include <brotli/decode.h>

#include <memory>
#include <utility>

#include "shell/fatal.h"

namespace shell {

EmbeddedAssets::EmbeddedAssets(Entries entries, Hashes global_hashes,
                               std::map<std::string_view, Hashes, std::less<>> page_hashes)
    : entries_(std::move(entries)),
      global_hashes_(std::move(global_hashes)),
      page_hashes_(std::move(page_hashes)) {}

std::optional<std::string> EmbeddedAssets::get(std::string_view key) const {
  auto it = entries_.find(key);
  if (it == entries_.end()) return std::nullopt;
  return brotli_decode(it->second);
}

EmbeddedAssets::Hashes EmbeddedAssets::csp_hashes(std::string_view page) const {
  Hashes all = global_hashes_;
  // A page without hashes of its own gets just the global ones.
  if (auto it = page_hashes_.find(page); it != page_hashes_.end()) {
    all.insert(all.end(), it->second.begin(), it->second.end());
  }
  return all;
}

std::optional<EmbeddedAssets::File> EmbeddedAssets::for_request_path(std::string_view path) const {
  std::string base(path);
  if (!base.empty() && base.back() == '/') base.pop_back();
  if (!base.empty() && base.front() == '/') base.erase(0, 1);
  if (base.empty()) base = "index.html";
  // For "/docs/" the keys tried are "/docs", "/docs.html", "/docs/index.html" and "/index.html".
  // An entry that fails to decode counts as absent and the next one is tried.
  for (const std::string& candidate :
       {base, base + ".html", base + "/index.html", std::string("index.html")}) {
    std::string key = "/" + candidate;
    if (auto bytes = get(key)) return File{std::move(key), std::move(*bytes)};
  }
  return std::nullopt;
}

std::optional<std::string> brotli_decode(std::string_view compressed) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!state) fatal("out of memory while decoding an embedded file");
  std::string out;
  // Never zero, because doubling an empty buffer would leave it empty.
  out.resize(!compressed.empty() ? compressed.size() : 1);
  size_t in_left = compressed.size();
  const auto* in = reinterpret_cast<const uint8_t*>(compressed.data());
  size_t written = 0;
  for (;;) {
    size_t out_left = out.size() - written;
    // Worked out anew each round, as the resize below may move the buffer.
    auto* next_out = reinterpret_cast<uint8_t*>(out.data()) + written;
    BrotliDecoderResult r =
        BrotliDecoderDecompressStream(state.get(), &in_left, &in, &out_left, &next_out, nullptr);
    written = out.size() - out_left;
    if (r == BROTLI_DECODER_RESULT_SUCCESS) {
      if (in_left != 0) return std::nullopt;  // trailing bytes after the stream
      out.resize(written);
      return out;
    }
    if (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
      // The decoder keeps its place in the input, so only the output grows: 100 compressed bytes
      // that decode to 350 take buffers of 100, 200 and 400, and the last is cut to 350.
      out.resize(out.size() * 2);
      continue;
    }
    return std::nullopt;  // corrupt, or the stream ends early
  }
}

}  // namespace shell
