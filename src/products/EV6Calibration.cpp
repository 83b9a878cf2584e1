/*
 * Binds the shared DDC112 calibration to one EV6: the constructor hands the base class the
 * product's converter and a fixed model, and the two setters write a channel's gain or background
 * offset straight into the board's values.
 */
#include "products/EV6Calibration.h"

#include "products/EV6.h"

namespace {

const DDC112Calibration<EV6ADC, DDC112AnalogInIO>::Model kEV6CalibrationModel{
    "100,200,300,400,500,600,700,800,900,1000,1100,1200,1300,1400,1500,1600,1700,1800,1900,2000", 2000, true};

}  // namespace

EV6Calibration::EV6Calibration(const VTree& tree, EV6& product)
    : DDC112Calibration(tree, product, product.adc, kEV6CalibrationModel), product_(product) {}

EV6Calibration::~EV6Calibration() = default;

void EV6Calibration::setBoardGain(std::size_t channel, double gain) {
  board().channel_[channel].gain.value.set(gain);
}

void EV6Calibration::setBoardOffset(std::size_t channel, double offset) {
  board().channel_[channel].background_offset.value.set(offset);
}
