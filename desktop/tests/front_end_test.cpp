#include "corvalen/front_end.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvalen {
namespace {

// A table as the generator writes it: sorted by path, each content compressed.
class Table {
 public:
  explicit Table(std::vector<std::pair<std::string, std::string>> files) {
    std::sort(files.begin(), files.end());
    for (auto& [path, text] : files) {
      std::string packed(BrotliEncoderMaxCompressedSize(text.size()) + 16, '\0');
      std::size_t size = packed.size();
      BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                            text.size(), reinterpret_cast<const std::uint8_t*>(text.data()), &size,
                            reinterpret_cast<std::uint8_t*>(packed.data()));
      packed.resize(size);
      paths_.push_back(path);
      packed_.push_back(std::move(packed));
      sizes_.push_back(text.size());
    }
    for (std::size_t i = 0; i < paths_.size(); ++i) {
      files_.push_back(
          {paths_[i],
           {reinterpret_cast<const unsigned char*>(packed_[i].data()), packed_[i].size()},
           sizes_[i]});
    }
  }
  [[nodiscard]] std::span<const front_end::File> files() const { return files_; }

 private:
  std::vector<std::string> paths_;
  std::vector<std::string> packed_;
  std::vector<std::size_t> sizes_;
  std::vector<front_end::File> files_;
};

const Table& table() {
  static const Table t({{"/index.html", "<p>start</p>"},
                        {"/about.html", "about"},
                        {"/guide/index.html", "guide"},
                        {"/app-1f2e.css", "body{}"},
                        {"/corvalen-ui-ab12_bg.wasm", std::string("\0asm\1\0\0\0", 8)},
                        {"/snippets/corvalen-ui-ab12/src/recording/capture.js", "export {}"},
                        {"/a b.txt", "spaced"}});
  return t;
}

TEST(FrontEnd, LooksUpPathsInTheOrderOfTheirFallbacks) {
  const struct {
    std::string_view request;
    std::string_view served;
  } cases[] = {
      {"/", "/index.html"},
      {"", "/index.html"},
      {"/index.html", "/index.html"},
      {"/app-1f2e.css", "/app-1f2e.css"},
      {"/about", "/about.html"},
      {"/about/", "/about.html"},
      {"/guide", "/guide/index.html"},
      {"/guide/", "/guide/index.html"},
      {"/a%20b.txt", "/a b.txt"},
      {"/snippets/corvalen-ui-ab12/src/recording/capture.js",
       "/snippets/corvalen-ui-ab12/src/recording/capture.js"},
      {"/projects/123/timeline", "/index.html"},
      {"/missing.js", "/index.html"},
      {"/%zz", "/index.html"},
  };
  for (const auto& c : cases) {
    const front_end::File* file = front_end::find(table().files(), c.request);
    ASSERT_NE(file, nullptr) << c.request;
    EXPECT_EQ(file->path, c.served) << c.request;
  }
}

TEST(FrontEnd, ContentIsDecompressedWhole) {
  const front_end::File* wasm = front_end::find(table().files(), "/corvalen-ui-ab12_bg.wasm");
  ASSERT_NE(wasm, nullptr);
  EXPECT_EQ(front_end::content(*wasm), std::string("\0asm\1\0\0\0", 8));
  EXPECT_EQ(front_end::content(*front_end::find(table().files(), "/")), "<p>start</p>");
}

TEST(FrontEnd, DamagedContentIsAFailure) {
  const unsigned char junk[] = {1, 2, 3, 4};
  const front_end::File file{"/x.js", junk, 10};
  EXPECT_FALSE(front_end::content(file).has_value());
}

TEST(FrontEnd, MimeTypesByExtension) {
  EXPECT_EQ(front_end::mime_type("/corvalen-ui-ab12_bg.wasm"), "application/wasm");
  EXPECT_EQ(front_end::mime_type("/index.html"), "text/html");
  EXPECT_EQ(front_end::mime_type("/take-worklet.js"), "text/javascript");
  EXPECT_EQ(front_end::mime_type("/app-1.CSS"), "text/css");
  EXPECT_EQ(front_end::mime_type("/logo.png"), "image/png");
  EXPECT_EQ(front_end::mime_type("/LICENSE"), "application/octet-stream");
}

TEST(FrontEnd, PolicyAllowsNoInlineScriptAndOnlyOurOwnSources) {
  const std::string policy = front_end::content_security_policy("");
  EXPECT_EQ(
      policy,
      "default-src 'self'; script-src 'self' 'wasm-unsafe-eval'; style-src 'self' "
      "'unsafe-inline'; img-src 'self' asset: data: blob:; media-src 'self' asset: data: "
      "blob:; font-src 'self'; connect-src 'self' asset:; object-src 'none'; base-uri 'self'; "
      "frame-ancestors 'none'");
  EXPECT_NE(front_end::content_security_policy("http://127.0.0.1:4100")
                .find("media-src 'self' asset: data: blob: http://127.0.0.1:4100; "),
            std::string::npos);
}

}  // namespace
}  // namespace corvalen
