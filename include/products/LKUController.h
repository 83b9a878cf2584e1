#pragma once
// The process controller of the room control interface: the common PRU
// controller with the room's control-point table. The room's device map
// manager forwards its start, pause, stop and reset presses to the room's
// other controllers.

#include "products/LKUControllerRegisters.h"
#include "products/controls/Controller.h"

class AdminManager;
class ControlPointTable;
class LKU;

class LKUController : public Controller<LKUControllerRegisters> {
 public:
  LKUController(const VTree& tree, AdminManager& admin, ControlPointTable& table, LKU& lku);
  ~LKUController() override;

  LKU& lku() const { return lku_; }

 private:
  LKU& lku_;
};
