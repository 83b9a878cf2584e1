#include "products/LKU.h"

#include "core/NodeFactory.h"
#include "core/member.h"

namespace {

NodeFactory::Registration<LKU> LKU_registration("lku");

VTree lku_product_defaults(const VTree& tree) {
  return VTree()
      .set("label", "LKU")
      .set("detail", "LKU Read status devices")
      .set("pruss/pru0/install/value", "lku_pru0")
      .set("pruss/pru1/install/value", "lku_pru1")
      .merge(tree);
}

}  // namespace

LKU::LKU(const VTree& tree)
    : AM335X(lku_product_defaults(tree)),
      map_manager(member::tree(this, "map_manager", "Controller Manager")),
      control_point_table(member::tree(this, "control_point_table", "Control Point Table")) {}

LKU::~LKU() = default;
