#pragma once
// The 9-pin digital expansion port of an instrument board: four
// bidirectional pins "d1" to "d4", each a HardDigitalIO on one GPIO channel,
// and the environmental sensor on one of the board's I2C buses. The sensor
// sits in the node tree under that bus, not under the port, but the port owns
// it: deleting the port removes it.

#include "core/Component.h"
#include "devices/BME280.h"
#include "devices/GPIOModule.h"
#include "devices/HardDigitalIO.h"

class DigitalExpansion : public Component {
 public:
  // `bus`: the node under which the sensor is placed (its I2C bus).
  DigitalExpansion(const VTree& tree, GPIOModule::Channel& pin1, GPIOModule::Channel& pin2, GPIOModule::Channel& pin3,
                   GPIOModule::Channel& pin4, Node& bus);
  ~DigitalExpansion() override;

  // Two columns, odd pins left and even pins right; the sensor below.
  HTML& renderContentHTML(HTML& element) const override;

  HardDigitalIO d1;
  HardDigitalIO d2;
  HardDigitalIO d3;
  HardDigitalIO d4;
  BME280 environmental_sensor;
};
