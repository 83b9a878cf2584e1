// The reply headers that a file's name decides.

#include "web/content_type.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(ContentType, NameDecidesTypeAndEncoding) {
  struct Case {
    const char* path;
    const char* type;
    const char* encoding;
  };
  const std::vector<Case> cases = {
      {"/root/web/main.js.gz", "text/javascript", "gzip"},
      {"/root/web/sym.main.3f2a.js.gz", "text/javascript", "gzip"},
      {"a.tar.gz", "application/gzip-compressed-tar", "identity"},
      {"a.gz", "application/octet-stream", "identity"},
      {"a.min.js", "application/octet-stream", "identity"},
      {"a.bin.gz", "application/octet-stream", "identity"},
      {"a.css.gz", "text/css", "gzip"},
      {"index.html", "text/html", "identity"},
      {"/io/device.html", "text/html", "identity"},
      {"/io/device/value.json", "application/json", "identity"},
      {"report.csv", "text/csv", "identity"},
      {"favicon.ico", "image/vnd.microsoft.icon", "identity"},
      {"model.x3dvz", "model/x3d+vrml", "identity"},
      {"INDEX.HTML", "application/octet-stream", "identity"},  // exact, case-sensitive
      {"/root/web/README", "application/octet-stream", "identity"},
      {"/root/web.d/README", "application/octet-stream", "identity"},  // the search passes "/"
      {"", "application/octet-stream", "identity"},
      {".gz", "application/octet-stream", "identity"},
  };
  for (const Case& c : cases) {
    // Names the path in a failure, which the two comparisons alone would not show.
    SCOPED_TRACE(c.path);
    EXPECT_EQ(content_type_for(c.path), c.type);
    EXPECT_EQ(content_encoding_for(c.path), c.encoding);
  }
  // Pins the size of the type table, so adding or removing a type means changing this number too.
  EXPECT_EQ(content_type_count(), 115u);
}

}  // namespace
