#pragma once
// A pencil-beam map: a table of beamlets whose columns are the vector IOs
// below, element i of every column belonging to beamlet i. The number of
// beamlets is the length of position_x; the nozzle delivers a beamlet only
// when position_x, position_y and energy all hold it.
//
// It has no node-factory key: its owner (the irradiation step) creates it as
// the child "map" and fills it with generateGrid.

#include <cstddef>

#include "core/AnalogIO.h"
#include "core/Node.h"
#include "core/VectorIO.h"

class ProtonBeamletMap : public Node {
 public:
  explicit ProtonBeamletMap(const VTree& tree);
  ~ProtonBeamletMap() override;

  // The number of beamlets: the length of position_x.
  std::size_t size() const;
  // Fills the map with 14 energy layers of a 15 x 15 spot grid 10 mm apart,
  // centred on the axis, from 162.41 MeV down in steps of 2.07 MeV, the
  // charge falling from 0.1 by 0.04 per layer. Every column is stored and
  // announced, then total_charge takes the sum of the charges.
  void generateGrid();

  AnalogVectorIO position_x;
  AnalogVectorIO position_y;
  AnalogVectorIO sigma_x;
  AnalogVectorIO sigma_y;
  AnalogVectorIO energy;
  AnalogVectorIO current;
  AnalogVectorIO charge;
  AnalogIO total_charge;
};
