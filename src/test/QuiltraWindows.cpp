/*
 * Registers under "quiltra_windows" a work window whose content is one "workspace" element with a
 * fixed size of 1000 by 1000 pixels.
 */
#include "test/QuiltraWindows.h"

#include "core/NodeFactory.h"

namespace {

NodeFactory::Registration<QuiltraWindows> QuiltraWindows_registration("quiltra_windows");

}  // namespace

QuiltraWindows::QuiltraWindows(const VTree& tree) : WorkWindow(tree) {}

QuiltraWindows::~QuiltraWindows() = default;

HTML& QuiltraWindows::renderContentHTML(HTML& element) const {
  element.addChild("workspace").setAttribute("style", "height: 1000px; width: 1000px");
  return element;
}
