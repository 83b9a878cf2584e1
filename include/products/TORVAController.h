#pragma once
// The process controller of the ion-chamber simulator: a controller over the
// simulator's register block (TORVAControlPointRegisters.h), built by the
// product as its child "dose_controller" with the board's administration
// node and the product's control-point table. So far it carries the
// template's session over the block; the command table and its page follow.
//
// Threads: as every controller (ControllerBase.h).

#include "products/TORVAControlPointRegisters.h"
#include "products/controls/Controller.h"

class TORVAController : public Controller<TORVAControlPointRegisters> {
 public:
  TORVAController(const VTree& tree, AdminManager& admin, ControlPointTable& table);
  ~TORVAController() override;
};
