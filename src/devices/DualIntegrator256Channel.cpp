/*
 * Describes a channel with two integrator sides that yields one charge and one current. The
 * arithmetic is left to dual_integrator::update_charge, which DualIntegratorChannel calls too;
 * this class supplies the sides, the outputs and the filter it works on.
 */
#include "devices/DualIntegrator256Channel.h"

#include "core/member.h"

namespace {

VTree dual256_value(Vertex* owner, const char* name, const char* units) {
  return member::tree(owner, name).set("format", ".4f").set("units", units);
}

}  // namespace

// The offset is given the addresses of both side offsets, so side_a and side_b have to be declared
// before it.
DualIntegrator256Channel::DualIntegrator256Channel(const VTree& tree)
    : Component(tree),
      side_a(member::tree(this, "side_a").set("charge_raw/label", "Charge Raw A")),
      side_b(member::tree(this, "side_b").set("charge_raw/label", "Charge Raw B")),
      charge(dual256_value(this, "charge", "pC").set("readonly", "true")),
      charge_swap(dual256_value(this, "charge_swap", "pC").set("readonly", "true")),
      current(dual256_value(this, "current", "pA").set("readonly", "true")),
      offset(dual256_value(this, "offset", "pA").set("label", "Offset"), {&side_a.offset, &side_b.offset}),
      filter(member::tree(this, "filter", "Digital Filter")
                 .set("sample_frequency/value", "1000")
                 .set("filter_frequency/value", "60")
                 .set("bandwidth_frequency/value", "1")) {}

DualIntegrator256Channel::~DualIntegrator256Channel() = default;

void DualIntegrator256Channel::updateCharge(double period, std::uint64_t time) {
  dual_integrator::update_charge(side_a, side_b, charge, current, filter, period, time);
}
