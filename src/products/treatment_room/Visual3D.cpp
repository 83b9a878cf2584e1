/*
 * Puts a canvas for the 3D view on the page, together with the script that draws it. The script
 * gets its data through the page: each child IO with a value field becomes a div inside the
 * canvas, tied to that field by its path. A camera selector lies over the top right corner.
 */
#include "products/treatment_room/Visual3D.h"

#include <string>

#include "core/FieldBase.h"
#include "core/IOBase.h"
#include "core/NodeFactory.h"
#include "core/member.h"
#include "formats/HTML.h"

NodeFactory::Registration<Visual3D> visual_3d_registration("visual_3d");

namespace {

// Three coordinates or angles.
VTree pose(Vertex* owner, const char* name) {
  return member::tree(owner, name).set("value", "0,0,0").set("readonly", "true");
}

}  // namespace

Visual3D::Visual3D(const VTree& tree)
    : Component(tree),
      camera_view(member::tree(this, "camera_view", "").set("value", "gantry_view")),
      gantry_view(member::tree(&camera_view, "gantry_view", "Patient")),
      nozzle_view(member::tree(&camera_view, "nozzle_view", "Beam")),
      gantry_angle(member::tree(this, "gantry_angle").set("value", "0").set("units", "°").set("readonly", "true")),
      table_position(pose(this, "table_position")),
      table_rotation(pose(this, "table_rotation")),
      beam_position(pose(this, "beam_position")) {}

Visual3D::~Visual3D() = default;

HTML& Visual3D::renderHTML(HTML& element) const {
  // An async script may run before the canvas below it has been parsed.
  element.addChild("script").setAttribute("src", kScript).setAttribute("async", "true");
  HTML& frame = element.addColumn("grow-1");
  // Makes the frame the reference for the selector's absolute position.
  frame.setAttribute("style", "position: relative;");
  HTML& canvas = frame.addChild("canvas");
  canvas.setAttribute("class", "grow-1").setAttribute("style", "width: 100%;");
  // Canvas fallback content: the browser does not show it, the script reads it.
  forEachChild<IOBase>([&](const IOBase* io) {
    const FieldBase* value = io->valueField();
    if (!value) return;
    // The IO's name forms the attribute: table_position starts as data-table_position="0,0,0".
    const std::string attribute = "data-" + std::string(io->getName());
    canvas.addChild("div")
        .setAttribute("data-path", value->getPath())
        .setAttribute("data-attr", attribute)
        .setAttribute(attribute, value->toText());
  });
  HTML& selector = camera_view.renderPreviewHTML(frame);
  selector.addClass("row");
  selector.setAttribute("style", "position: absolute; top: 1.5rem; right: 1.5rem;");
  return element;
}
