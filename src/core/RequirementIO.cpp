#include "core/RequirementIO.h"

#include "core/NodeFactory.h"
#include "formats/HTML.h"
#include "std/uri.h"

namespace {

NodeFactory::Registration<RequirementIO> requirement_io_registration("requirement_io");

}  // namespace

RequirementIO::RequirementIO(const VTree& tree) : StringIO(tree) {}

RequirementIO::~RequirementIO() = default;

std::string RequirementIO::requirementURL() const {
  // Keys come from configurations and writers: encoded, a key cannot leave
  // its path segment (a "/", "?" or "#") or break the address.
  std::string url = std::string(kTrackerURL) + "/browse/";
  uri::append_percent_encoded(url, value.get());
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
