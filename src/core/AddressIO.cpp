/*
 * Extends a text setting with a `pattern` child whose value becomes the input's "pattern"
 * attribute after the base class's attributes.
 */
#include "core/AddressIO.h"

#include "formats/HTML.h"

AddressIO::AddressIO(const VTree& tree)
    : StringIO(tree), pattern(VTree(this).set("name", "pattern").set("value", kPattern)) {}

AddressIO::~AddressIO() = default;

HTML& AddressIO::renderFieldAttributes(HTML& element) const {
  StringIO::renderFieldAttributes(element);
  element.setAttribute("pattern", pattern.value.get());
  return element;
}
