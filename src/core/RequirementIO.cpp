#include "core/RequirementIO.h"

#include "core/NodeFactory.h"
#include "formats/HTML.h"

namespace {

NodeFactory::Registration<RequirementIO> requirement_io_registration("requirement_io");

// Keys come from configurations and writers: anything but the unreserved
// characters of a URL is percent-encoded, so that a key cannot leave its
// path segment (a "/", "?" or "#") or break the address.
void append_percent_encoded(std::string& out, const std::string& text) {
  static const char digits[] = "0123456789ABCDEF";
  for (unsigned char c : text) {
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                            c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(digits[c >> 4]);
      out.push_back(digits[c & 0x0F]);
    }
  }
}

}  // namespace

RequirementIO::RequirementIO(const VTree& tree) : StringIO(tree) {}

RequirementIO::~RequirementIO() = default;

std::string RequirementIO::requirementURL() const {
  std::string url = std::string(kTrackerURL) + "/browse/";
  append_percent_encoded(url, value.get());
  return url;
}

HTML& RequirementIO::renderPreviewHTML(HTML& element) const {
  HTML& row = element.addDiv("row align-center");
  const std::string key = value.get();
  if (key.empty()) return row;
  // The builder escapes the key where it stands as text.
  row.addChild("a").setAttribute("href", requirementURL()).setAttribute("target", "_").setText(key);
  return row;
}
