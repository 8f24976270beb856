/*
 * Checks the embedded page and the asset lookup around it, from the compressed bytes to the text
 * that is served. The first tests use the built-in asset set and pin its single entry, its sizes
 * and its exact key. The next ones contrast get(), which wants the exact key, with
 * for_request_path(), which falls back to other keys. The last ones feed the Brotli decoder
 * broken, empty and large streams, both directly and through an asset map built in the test.
 */
#include "shell/assets.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "app/app_context.h"

namespace korvo {
namespace {

// The fixed text around the page's comment: 16 bytes before it and 28 after it, so 16 + 428 + 28
// gives the 472 bytes of the whole page.
const std::string kPageStart = "<!doctype html>\n";
const std::string kPageEnd = "\n<html><body></body></html>\n";

std::string read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << path;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Makes one complete Brotli stream. size goes in as the buffer's capacity and comes back as the
// number of bytes written. The unused tail must be cut off, because the decoder refuses a stream
// with bytes after its end.
std::string compress(std::string_view text) {
  std::string out(BrotliEncoderMaxCompressedSize(text.size()), '\0');
  size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW,
                                    BROTLI_DEFAULT_MODE, text.size(),
                                    reinterpret_cast<const uint8_t*>(text.data()), &size,
                                    reinterpret_cast<uint8_t*>(out.data())));
  out.resize(size);
  return out;
}

TEST(PlaceholderPage, GetGivesTheDecodedPage) {
  const shell::EmbeddedAssets assets = embedded_assets();
  auto page = assets.get("/index.html");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->size(), 472u);
  EXPECT_TRUE(page->starts_with("<!doctype html>"));
  EXPECT_TRUE(page->ends_with("</html>\n"));
  // Ties the embedded copy to the source file on disk, so a page edited without renewing the
  // compressed bytes fails here.
  EXPECT_EQ(*page, read_file(PLACEHOLDER_PAGE_SOURCE));

  // Doctype line, one comment of 428 bytes, then the empty document.
  ASSERT_TRUE(page->starts_with(kPageStart));
  ASSERT_TRUE(page->ends_with(kPageEnd));
  std::string comment =
      page->substr(kPageStart.size(), page->size() - kPageStart.size() - kPageEnd.size());
  EXPECT_EQ(comment.size(), 428u);
  EXPECT_TRUE(comment.starts_with("<!--"));
  EXPECT_TRUE(comment.ends_with("-->"));
  // The first closing mark is the one at the very end, so nothing inside the comment can end it
  // early and show up as page text.
  EXPECT_EQ(comment.find("-->"), comment.size() - 3);
  // Read as unsigned char so that a byte of 0x80 or more fails the check; as a signed char it
  // would be negative and pass.
  for (unsigned char c : *page) EXPECT_LT(c, 0x80);

  // A second lookup gives the same page, so decoding does not use up or change the entry.
  auto again = assets.get("/index.html");
  EXPECT_EQ(again, page);
}

TEST(PlaceholderPage, KeysAreExact) {
  const shell::EmbeddedAssets assets = embedded_assets();
  // Near misses in case, slashes, extension and trailing space. get() does no clean-up of the key,
  // unlike for_request_path() below.
  for (const char* key : {"index.html", "/INDEX.HTML", "/Index.html", "", "/", "/index.html/",
                          "/index", "//index.html", "/index.html "}) {
    SCOPED_TRACE(key);
    EXPECT_FALSE(assets.get(key));
  }
}

TEST(PlaceholderPage, IterateYieldsTheCompressedEntry) {
  const shell::EmbeddedAssets assets = embedded_assets();
  const auto& entries = assets.iterate();
  ASSERT_EQ(entries.size(), 1u);
  const auto& [key, bytes] = *entries.begin();
  EXPECT_EQ(key, "/index.html");
  EXPECT_EQ(bytes.size(), 272u);
  EXPECT_EQ(bytes, PLACEHOLDER_PAGE_BR);
  auto page = assets.get("/index.html");
  ASSERT_TRUE(page);
  // iterate() hands out the stored bytes, still compressed; they have to go through brotli_decode
  // to become what get() returns.
  EXPECT_NE(std::string(bytes), *page);
  EXPECT_EQ(shell::brotli_decode(bytes), page);
}

TEST(PlaceholderPage, NoContentSecurityHashes) {
  const shell::EmbeddedAssets assets = embedded_assets();
  for (const char* page : {"/index.html", "index.html", "/", "", "/other.html"}) {
    SCOPED_TRACE(page);
    EXPECT_TRUE(assets.csp_hashes(page).empty());
  }
}

TEST(LocalScheme, EveryPathServesThePlaceholder) {
  const shell::EmbeddedAssets assets = embedded_assets();
  auto page = assets.get("/index.html");
  ASSERT_TRUE(page);
  // The asset set has one entry, so paths that name nothing, such as /foo/bar.js, still end at
  // /index.html instead of giving no file.
  for (const char* path : {"", "/", "/index.html", "/index.html/", "index.html", "/index", "/foo",
                           "/foo/", "/foo/bar.js", "/INDEX.HTML", "//"}) {
    SCOPED_TRACE(path);
    auto file = assets.for_request_path(path);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->key, "/index.html");
    EXPECT_EQ(file->bytes, *page);
  }
}

TEST(LocalScheme, FallbackOrder) {
  // The map holds views: the compressed texts live for the whole test.
  const std::string a = compress("a"), a_html = compress("a.html"),
                    a_dir = compress("a/index.html"), b_dir = compress("b/index.html"),
                    index = compress("index.html");
  // The text behind each key names that key, so a row shows which entry was really served. /a
  // exists in three forms to make the order visible.
  const shell::EmbeddedAssets assets({{"/a", a},
                                      {"/a.html", a_html},
                                      {"/a/index.html", a_dir},
                                      {"/b/index.html", b_dir},
                                      {"/index.html", index}});
  struct Row {
    const char* path;
    const char* key;
    const char* bytes;
  };
  // An exact key wins: /a gives "a" although /a.html and /a/index.html exist too. A trailing slash
  // is dropped first, so /a/ gives the same. /b has no entry of its own and reaches /b/index.html,
  // and /c matches nothing and ends at /index.html.
  const Row rows[] = {
      {"/a", "/a", "a"},
      {"/a/", "/a", "a"},
      {"/a.html", "/a.html", "a.html"},
      {"/b", "/b/index.html", "b/index.html"},
      {"/b/", "/b/index.html", "b/index.html"},
      {"/c", "/index.html", "index.html"},
      {"/", "/index.html", "index.html"},
      {"", "/index.html", "index.html"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    auto file = assets.for_request_path(row.path);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->key, row.key);
    EXPECT_EQ(file->bytes, row.bytes);
  }
}

TEST(Brotli, StreamsThatDoNotDecodeGiveNone) {
  const std::string page_br(PLACEHOLDER_PAGE_BR);
  // Each text must be refused whole: a cut stream gives no partial page, and a complete stream
  // followed by more bytes does not count as decoded.
  const std::string bad[] = {
      "not brotli data at all",
      std::string(32, '\xff'),
      page_br.substr(0, page_br.size() / 2),  // ends early
      page_br.substr(0, page_br.size() - 1),  // last byte missing
      page_br + "trailing garbage",           // bytes after a whole stream
      page_br + std::string(1, '\0'),
      page_br + page_br,  // two streams
      "",
  };
  for (const std::string& data : bad) {
    SCOPED_TRACE(data.size());
    EXPECT_FALSE(shell::brotli_decode(data));
    const shell::EmbeddedAssets assets({{"/index.html", data}});
    EXPECT_FALSE(assets.get("/index.html"));
    // Every fallback ends at the same undecodable entry.
    EXPECT_FALSE(assets.for_request_path("/"));
    EXPECT_FALSE(assets.for_request_path("/foo"));
  }
}

TEST(Brotli, DecodesWhatItIsGiven) {
  // Larger than its compressed form many times over, so the buffer has to grow.
  const std::string big(1 << 20, 'x');
  const std::string empty_stream = compress("");
  // The length 10 is given because the text holds a NUL byte; without it the string would stop
  // after "nul".
  const std::string values[] = {"", "a", big, std::string("nul\0inside", 10)};
  for (const std::string& value : values) {
    SCOPED_TRACE(value.size());
    EXPECT_EQ(shell::brotli_decode(compress(value)), value);
  }
  const shell::EmbeddedAssets assets({{"/empty.txt", empty_stream}});
  // An asset that decodes to nothing is still found: the result holds an empty string, which
  // differs from having no result.
  EXPECT_EQ(assets.get("/empty.txt"), std::string());
}

}  // namespace
}  // namespace korvo
