/*
 * Models the expansion port as four bidirectional pins, each tied to a GPIO channel that the
 * caller passes in, together with an environmental sensor. The sensor is attached to the bus node
 * and not to the port, yet the port's page shows its details below the pins.
 */
#include "devices/DigitalExpansion.h"

#include <string>

#include "formats/HTML.h"

namespace {

VTree digital_expansion_defaults(const VTree& tree) {
  return VTree()
      .set("label", "Digital Expansion Port")
      .set("icon", "many-to-one")
      .set("detail", "Digital expansion and control port.")
      .merge(tree);
}

// One number yields all the names: 3 gives the name and symbol "d3" and the label "D3".
VTree expansion_pin(Vertex* port, int n) {
  const std::string name = "d" + std::to_string(n);
  const std::string detail = "Bidirectional pin " + std::to_string(n) + " of the 9-pin digital expansion port.";
  return VTree(port)
      .set("name", name)
      .set("label", "D" + std::to_string(n))
      .set("detail", detail)
      .set("symbol", name);
}

}  // namespace

DigitalExpansion::DigitalExpansion(const VTree& tree, GPIOModule::Channel& pin1, GPIOModule::Channel& pin2,
                                   GPIOModule::Channel& pin3, GPIOModule::Channel& pin4, Node& bus)
    : Component(digital_expansion_defaults(tree)),
      d1(expansion_pin(this, 1), pin1),
      d2(expansion_pin(this, 2), pin2),
      d3(expansion_pin(this, 3), pin3),
      d4(expansion_pin(this, 4), pin4),
      environmental_sensor(VTree(&bus).set("name", "environmental_sensor").set("label", "Environmental Sensor")) {}

DigitalExpansion::~DigitalExpansion() = default;

HTML& DigitalExpansion::renderContentHTML(HTML& element) const {
  // Odd pins fill the left column and even pins the right one, so the page reads D1, D2 and then
  // D3, D4.
  HTML& row = element.addRow("gaps");
  HTML& odd = row.addColumn("gaps width-half-fill");
  d1.renderDetailsHTML(odd);
  d3.renderDetailsHTML(odd);
  HTML& even = row.addColumn("gaps width-half-fill");
  d2.renderDetailsHTML(even);
  d4.renderDetailsHTML(even);
  environmental_sensor.renderDetailsHTML(element);
  return element;
}
