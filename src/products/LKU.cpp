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
      move_input(gpio_2[10]),
      trigger_input(gpio_2[11]),
      run_input(gpio_2[9]),
      gate_input(gpio_2[12]),
      dose_enable_input_1(gpio_2[2]),
      dose_enable_input_2(gpio_0[28]),
      dose_enable_input_3(gpio_2[14]),
      dose_enable_input_4(gpio_1[29]),
      dose_enable_input_5(gpio_1[17]),
      dose_enable_input_6(gpio_2[26]),
      lku_output(gpio_2[8]),
      out_output(gpio_2[13]),
      spare_line_1(gpio_1[16]),
      spare_line_2(gpio_0[16]),
      spare_line_3(gpio_0[15]),
      map_manager(member::tree(this, "map_manager", "Controller Manager")),
      loop(member::tree(this, "loop", "Fiber Loop")),
      tku_vl70(member::tree(&loop, "tku_vl70", "TKU VL70").set("address/value", "1")),
      control_point_table(member::tree(this, "control_point_table", "Control Point Table")),
      lku_controller(member::tree(this, "lku_controller", "LKU Controller"), *admin, control_point_table, *this) {}

LKU::~LKU() = default;
