/*
 * Checks the asset table built into the program and the content type chosen for a path. The first
 * test decompresses the entry page and then uses its text as the reference for the rest of the
 * table, so a script or style sheet that the page doesn't name fails. The second needs no table,
 * since the type comes from the path alone.
 */
#include "shell/assets.h"

#include <gtest/gtest.h>

namespace zaltrin::shell {
namespace {

TEST(EmbeddedAssets, TheEntryPageComesFirstAndDecompresses) {
  auto table = embedded_assets();
  ASSERT_FALSE(table.empty());
  EXPECT_EQ(table.front().key, "/index.html");
  auto page = asset_bytes(table, "/index.html");
  // Stops the test here on failure, because the page is dereferenced below and again inside the
  // loop.
  ASSERT_TRUE(page);
  EXPECT_NE(page->find("<html lang=\"ru\">"), std::string::npos);
  EXPECT_NE(page->find("<div id=\"root\"></div>"), std::string::npos);
  EXPECT_NE(page->find("<title>Zaltrin</title>"), std::string::npos);
  // The page's script and style sheet are in the table, and so are the five Geist subsets.
  int fonts = 0;
  for (const auto& record : table) {
    EXPECT_TRUE(record.key.starts_with("/")) << record.key;
    auto bytes = asset_bytes(table, record.key);
    ASSERT_TRUE(bytes) << record.key;
    if (record.key.ends_with(".js") || record.key.ends_with(".css")) {
      EXPECT_NE(page->find(record.key), std::string::npos) << record.key;
    }
    if (record.key.ends_with(".woff2")) ++fonts;
  }
  EXPECT_EQ(fonts, 5);
  EXPECT_FALSE(asset_bytes(table, "/nope.js"));
  // Keys match only with their leading slash, so the entry page's name without it finds nothing.
  EXPECT_FALSE(asset_bytes(table, "index.html"));
}

TEST(EmbeddedAssets, ContentTypesByExtension) {
  EXPECT_EQ(mime_type_for("/index.html"), "text/html");
  EXPECT_EQ(mime_type_for("/assets/index-x.js"), "text/javascript");
  EXPECT_EQ(mime_type_for("/assets/index-x.css"), "text/css");
  EXPECT_EQ(mime_type_for("/assets/geist-latin-wght-normal-x.woff2"), "font/woff2");
  EXPECT_EQ(mime_type_for("/assets/logo-x.png"), "image/png");
  // The extension is matched whatever its case.
  EXPECT_EQ(mime_type_for("/music/Song.MP3"), "audio/mpeg");
  EXPECT_EQ(mime_type_for("/music/a.m4a"), "audio/mp4");
  // A dot in a folder name doesn't start an extension: "dir/noext" must not be looked up as one.
  EXPECT_EQ(mime_type_for("/a.dir/noext"), "application/octet-stream");
  EXPECT_EQ(mime_type_for("/a/b.unknown"), "application/octet-stream");
}

}  // namespace
}  // namespace zaltrin::shell
