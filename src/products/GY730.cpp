#include "products/GY730.h"

#include "core/member.h"

GY730::GY730(const VTree& tree)
    : EY730(tree),
      pixelated(member::tree(this, "pixelated", "Pixelated Image", "The pixelated image from mutiple samples.")
                    .set("width/value", "16")
                    .set("height/value", "16")
                    .set("x_domain_min/value", "-8")
                    .set("x_domain_max/value", "8")
                    .set("y_domain_min/value", "-8")
                    .set("y_domain_max/value", "8")
                    .set("z_domain_min/value", "0")
                    .set("z_domain_max/value", "1e-6")),
      accumulated_charge_enabled(
          member::tree(this, "accumulated_charge_enabled", "Plot Accumulated Charge")),
      target_dose_enabled(member::tree(this, "target_dose_enabled", "Plot Remaining Dose").set("value", "false")),
      vigilo_controller(member::tree(this, "vigilo_controller", "Vigilo Controller").set("icon", "shield"), *admin,
                        control_point_table) {}

GY730::~GY730() = default;
