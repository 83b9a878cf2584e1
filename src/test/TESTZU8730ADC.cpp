/*
 * Sets up an AM335X board with firmware defaults for both PRUs, a configurable clock on timer 5
 * and regular reads of four GPIO banks. The constructor only connects handlers: the read routine
 * is added when the node is initialised, and the clock frequency is passed on when the timer
 * reports ready.
 */
#include "test/TESTZU8730ADC.h"

#include "core/NodeFactory.h"
#include "core/member.h"

namespace {

NodeFactory::Registration<TESTZU8730ADC> TESTZU8730ADC_registration("ZU6870");

// Defaults under the configuration: a configured firmware or label wins.
VTree zu8730_defaults(const VTree& tree) {
  return VTree()
      .set("label", "ZU8730")
      .set("pruss/pru0/install/value", "zu8730_pru0")
      .set("pruss/pru1/install/value", "zu8730_pru1")
      .merge(tree);
}

}  // namespace

// The clock starts from 10000000 Hz, which is 10 MHz, and is marked to be stored with the
// configuration.
TESTZU8730ADC::TESTZU8730ADC(const VTree& tree)
    : AM335X(zu8730_defaults(tree)),
      clock_frequency(member::tree(this, "clock_frequency", "Clock Frequency",
                                   "The frequency of the system integrator clock.")
                          .set("units", "Hz")
                          .set("value", "10000000")
                          .set("store", "config")) {
  get(EVENT_NODE_INITIALIZED).connect([this] { onInitialised(); });
  // Before the start passes: the timer's only set-up event comes before the
  // board is initialised.
  timer_5.get(TimerModule::EVENT_READY).connect([this] { applyClockFrequency(); });
}

TESTZU8730ADC::~TESTZU8730ADC() = default;

void TESTZU8730ADC::onInitialised() {
  // The routine captures "this" and runs readGPIOBanks, which reads banks 0 to 3 in that order on
  // each pass.
  addRoutine(kReadPeriodMs, [this] { readGPIOBanks(); }, kReadPriority);
}

void TESTZU8730ADC::readGPIOBanks() {
  for (GPIOModule* bank : {&gpio_0, &gpio_1, &gpio_2, &gpio_3}) bank->readChannels();
}

void TESTZU8730ADC::applyClockFrequency() { timer_5.setFrequency(clock_frequency.value.get()); }

void TESTZU8730ADC::setRunning() { gpio_3[kRunningChannel].output_enable.value.set(true); }

void TESTZU8730ADC::clearRunning() { gpio_3[kRunningChannel].command.value.set(false); }
