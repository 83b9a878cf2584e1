#pragma once
// A bring-up board ("infomap"): the AM335x board with its peripherals'
// power line driven on and a control-point table. It runs the standard start
// passes, so the table starts and every node of the board is marked
// initialised.

#include "core/table/ControlPointTable.h"
#include "devices/AM335X.h"
#include "devices/GPIO.h"

class TestInfoMap : public AM335X {
 public:
  explicit TestInfoMap(const VTree& tree);
  ~TestInfoMap() override;

  GPIO board_power;
  ControlPointTable control_point_table;
};
