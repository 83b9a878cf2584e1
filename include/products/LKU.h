#pragma once
// The room control interface on the AM335x: it coordinates the instruments
// of one treatment room through its controller manager ("map_manager"),
// which reaches the room's other controllers over Qnet, and keeps the
// control-point table that the room's files are uploaded to.
// Its PRU firmware pair ("lku_pru0" and "lku_pru1") and its label are
// defaults that the configuration may replace.

#include "core/table/ControlPointTable.h"
#include "devices/AM335X.h"
#include "products/LKUMapManager.h"

class LKU : public AM335X {
 public:
  explicit LKU(const VTree& tree);
  ~LKU() override;

  LKUMapManager map_manager;
  ControlPointTable control_point_table;
};
