/*
 * Hands the SZ8's converter and a fixed model to the shared DDC112 calibration and writes gains
 * and offsets to the board's channels.
 */
#include "products/SZ8Calibration.h"

#include "products/SZ8.h"

namespace {

const DDC112Calibration<SZ8ADC, AnalogInIO>::Model kSZ8CalibrationModel{
    "100,200,300,400,500,600,700,800,900,1000,1100,1200", 1000, false};

}  // namespace

SZ8Calibration::SZ8Calibration(const VTree& tree, SZ8& product)
    : DDC112Calibration(tree, product, product.sz8_adc, kSZ8CalibrationModel), product_(product) {}

SZ8Calibration::~SZ8Calibration() = default;

// The gain is narrowed to float; channel is not range-checked here.
void SZ8Calibration::setBoardGain(std::size_t channel, double gain) {
  board().channelGain[channel].store(static_cast<float>(gain));
}

void SZ8Calibration::setBoardOffset(std::size_t channel, double offset) {
  board().channelOffset[channel].store(static_cast<float>(offset));
}
