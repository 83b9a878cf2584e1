#include "core/StringIO.h"

#include "core/NodeFactory.h"
#include "formats/HTML.h"
#include "graphics/LVO.h"
#include "std/ascii.h"
#include "std/fmx.h"

namespace {

NodeFactory::Registration<StringIO> string_io_registration("string_io");

VTree string_defaults(const VTree& tree) { return VTree().set("icon", "citation").merge(tree); }

}  // namespace

StringIO::StringIO(const VTree& tree) : IO<std::string>(string_defaults(tree)) {}

StringIO::~StringIO() = default;

// --- renderings ---------------------------------------------------------------------

HTML& StringIO::renderLink(HTML& element) const {
  HTML& link = element.addChild("x-io-link");
  renderFieldAttributes(link);
  link.setAttribute("target", "__blank");
  return link;
}

HTML& StringIO::renderDownloadButton(HTML& element) const {
  return renderLink(element).setAttribute("download", "").setAttribute("button", "true");
}

LVO& StringIO::renderValueLabelLVO(LVO& parent) const {
  LVO& label = parent.label(value.get());
  // The display's thread runs the binding; the IO outlives the screen.
  const StringIO* self = this;
  label.bind(const_cast<StringIO*>(this)->value, [self](LVO& target) { target.text(self->value.get()); });
  return label;
}

// --- text operations ----------------------------------------------------------------

bool StringIO::isEmpty() const {
  return isUnset() || value.read([](const std::string& text) { return text.empty(); });
}

std::string StringIO::lowerCase() const {
  std::string text = value.get();
  for (char& c : text) c = ascii::lower(c);
  return text;
}

bool StringIO::equalsIgnoreCase(StringView other) const {
  return value.read([&](const std::string& text) { return ascii::equals_ignore_case(text, other); });
}

void StringIO::setRandomUUID() { value.set(random_uuid()); }
