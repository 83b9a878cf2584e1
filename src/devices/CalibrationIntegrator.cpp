/*
 * Sets up the calibration terms of an integrator as child nodes with their labels and units; the
 * code here does no calculation with them.
 */
#include "devices/CalibrationIntegrator.h"

#include "core/member.h"

// Injection is a fixed amount in codes while leakage is a rate in codes per second. The gain is
// split into a readonly numerator and denominator.
CalibrationIntegrator::CalibrationIntegrator(const VTree& tree)
    : Component(tree),
      injection(member::tree(this, "injection", "Injection", "The amount of charge injection, in binary codes.")
                    .set("units", "b")),
      leakage(member::tree(this, "leakage", "Leakage", "The amount of current leakage, in binary codes per second.")
                  .set("units", "b/s")),
      gain_numerator(member::tree(this, "gain_numerator").set("readonly", "true")),
      gain_denominator(member::tree(this, "gain_denominator").set("readonly", "true")),
      bit_charge(member::tree(this, "bit_charge", "Bit Charge",
                              "The charge repressented by a single bit. Depends on capacitance and reference voltage.")
                     .set("units", "pC/b")) {}

CalibrationIntegrator::~CalibrationIntegrator() = default;
