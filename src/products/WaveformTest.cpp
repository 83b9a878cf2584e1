/*
 * Runs a period counter on an analog input for a set time and fails the test when the counter
 * reports an error. Queueing lays out the whole run in advance: start, a series of one-second
 * steps that each end in an error check, then stop, settle and a last check. A sequence reset
 * stops and clears the counter.
 */
#include "products/WaveformTest.h"

#include "core/member.h"
#include "formats/HTML.h"

namespace {

constexpr std::uint32_t kWaveformCheckTimeoutMs = 100;
constexpr std::uint32_t kWaveformCheckPeriodMs = 50;
constexpr std::uint32_t kWaveformStepMs = 1000;
constexpr std::uint32_t kWaveformSettleMs = 500;

void waveform_zero(IO<std::uint32_t>& io) {
  // Skips the write when the value is already zero, so a reset does not set it again needlessly.
  if (io.value.isUnset() || io.value.get() != 0) io.value.set(0u);
}

}  // namespace

WaveformTest::WaveformTest(const VTree& tree, AnalogInIO& input)
    : Test(tree),
      channel(input),
      period_counter(member::tree(this, "period_counter", "Period Counter"), input),
      test_duration(member::tree(this, "test_duration", "Test Duration")
                        .set("value", "60000")
                        .set("units", "ms")
                        .set("store", "config")),
      elapsed_time(member::tree(this, "elapsed_time", "Elapsed Time")
                       .set("value", "0")
                       .set("readonly", "true")
                       .set("units", "ms")) {
  get(EVENT_NODE_INITIALIZED).connect([this] {
    get(static_cast<Events>(EVENT_SEQUENCE_RESET)).connect([this] { onCleared(); });
  });
}

WaveformTest::~WaveformTest() = default;

void WaveformTest::onCleared() {
  // Stopped before it is cleared, so no further period is counted into the emptied counter.
  period_counter.stopCounter();
  period_counter.clearCounter();
  waveform_zero(elapsed_time);
}

bool WaveformTest::hasNoError() const { return period_counter.error_period_count.value.get() == 0; }

// The line number goes into the failure record and tells a check made during the run from the
// final one.
void WaveformTest::addErrorCheck(std::uint32_t line) {
  addExpect([this] { return hasNoError(); }, {"Period Counter has error", "hasNoError()", kFile, line},
            kWaveformCheckTimeoutMs, kWaveformCheckPeriodMs);
}

void WaveformTest::queueSequence() {
  Test::queueSequence();
  // The duration of the run being queued: a later change waits for the next.
  const std::uint32_t steps = test_duration.value.get() / kWaveformStepMs + 1;
  emplaceBackTask([this] { period_counter.startCounter(); });
  emplaceBackTask([this] { waveform_zero(elapsed_time); });
  for (std::uint32_t i = 0; i < steps; ++i) {
    addWait(kWaveformStepMs);
    // Adds the nominal step, not a measured time, so the figure counts completed waits.
    emplaceBackTask([this] { elapsed_time.value.set(elapsed_time.value.get() + kWaveformStepMs); });
    addErrorCheck(kRunCheckLine);
  }
  emplaceBackTask([this] { period_counter.stopCounter(); });
  // Leaves time after the stop, so an error recorded late is still seen by the final check.
  addWait(kWaveformSettleMs);
  addErrorCheck(kFinalCheckLine);
}

HTML& WaveformTest::renderContentHTML(HTML& element) const {
  Test::renderContentHTML(element);
  return period_counter.renderContentHTML(element);
}
