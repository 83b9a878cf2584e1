// The converters of an SW63 channel: records of the PRU shared RAM turned
// into charge, time and current, the calibrations, the temperature and the
// output voltage.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "Sw63Board.h"
#include "products/SW63IVC.h"
#include "support/CapturedOutput.h"

namespace {

// Feeds converter A1 with the records the PRU would leave in shared RAM and checks what one
// cycle() makes of them. A record is three 32-bit words: voltage change, ticks and injections. The
// selector decides which of two record pairs is read, and the pair read is cleared afterwards. The
// change becomes charge through the polynomial in use, the charge adds up over cycles until
// reset(), and a bucket that has lasted long enough becomes a current, from which the leak and
// gain calibrations correct the preview polynomial.
constexpr std::uint32_t kA1 = SW63::kChannelABlock;

class SW63IVCTest : public test::Sw63Board<> {
 protected:
  void SetUp() override {
    test::Sw63Board<>::SetUp();
    make();
  }
  // One record pair (bucket and run) for the controller's index 1.
  void records(std::int32_t change, std::uint32_t ticks, std::uint32_t injections = 0) {
    // Selector 0 leaves the records at 0 and 24 alone, so those at 12 and 36 are the ones the next
    // cycle reads. They are cleared by it, which is why the tests store them anew before each
    // cycle.
    store<std::uint16_t>(kA1 + SW63IVC::kSelector, 0);
    record(kA1, 12, change, ticks, injections);
    record(kA1, 36, change, ticks, injections);
  }
  void calibrate(bool leak, bool gain) {
    // This switch also puts the preview polynomial into use, so a correction written there acts on
    // the next bucket.
    a().calibrate.value.set(true);
    a().calibrate_leak.value.set(leak);
    a().calibrate_gain.value.set(gain);
  }
};

TEST_F(SW63IVCTest, RecordsBecomeChargeTimeAndCurrent) {
  struct Case {
    const char* what;
    std::uint32_t injections;
    double charge;
  };
  // A change of -32767 counts is 10 V with the sign reversed, and the low range gives 1e-11 C per
  // volt, hence 1e-10 C. Each injection takes off 0.6 pC, so three take off 1.8e-12 C.
  const Case cases[] = {{"no injection", 0, 1e-10}, {"three injections of 0.6 pC", 3, 1e-10 - 1.8e-12}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Charge and time add up over cycles, so without this the second case would start from the
    // first one's totals.
    a().reset();
    EXPECT_EQ(a().charge_injection.value.get(), 0.6);
    EXPECT_EQ(a().bucket_min.value.get(), 0.5);
    records(-32767, 25000, c.injections);
    cycle();
    EXPECT_NEAR(a1().charge.value.get(), c.charge, 1e-24);
    // 25000 ticks of 40 microseconds make 1 s, which is above the 0.5 s of "bucket_min". Over 1 s
    // the current has the same number as the charge.
    EXPECT_DOUBLE_EQ(a1().integrating_time.value.get(), 1.0);
    // The bucket reached "bucket_min" in this cycle: it became a current and emptied.
    EXPECT_NEAR(a1().raw_current.value.get(), c.charge, 1e-24);
    EXPECT_NEAR(a1().current.value.get(), c.charge, 1e-24);
    EXPECT_EQ(a1().bucket_charge.value.get(), 0.0);
    EXPECT_EQ(a1().bucket_time.value.get(), 0.0);
    // The channel's aggregates: sums and the mean of the two converters.
    EXPECT_NEAR(a().charge.value.get(), c.charge, 1e-24);
    EXPECT_DOUBLE_EQ(a().integrating_time.value.get(), 1.0);
    // The second converter received no records and counts as 0 in the mean, which halves the
    // current.
    EXPECT_NEAR(a().current.value.get(), c.charge * 0.5, 1e-24);
  }
}

TEST_F(SW63IVCTest, TheSelectorNamesTheRecordsLeftAlone) {
  for (std::uint16_t selector : {0, 1}) {
    SCOPED_TRACE(selector);
    a().reset();
    // All four records are filled alike, so the charge of 1e-10 C at the end shows that just one
    // pair was counted, not both.
    for (std::uint32_t offset : {0u, 12u, 24u, 36u}) record(kA1, offset, -32767, 25000);
    store<std::uint16_t>(kA1 + SW63IVC::kSelector, selector);
    cycle();
    // Selector 0 means the records at 12 and 36 are read and cleared, selector 1 those at 0 and
    // 24.
    const std::uint32_t read = selector == 0 ? 12 : 0;
    const std::uint32_t left = selector == 0 ? 0 : 12;
    for (std::uint32_t word = 0; word < 12; word += 4) {
      EXPECT_EQ(load<std::uint32_t>(kA1 + read + word), 0u);
      EXPECT_EQ(load<std::uint32_t>(kA1 + 24 + read + word), 0u);
    }
    EXPECT_EQ(load<std::uint32_t>(kA1 + left + 4), 25000u);
    EXPECT_EQ(load<std::uint32_t>(kA1 + 24 + left + 4), 25000u);
    EXPECT_NEAR(a1().charge.value.get(), 1e-10, 1e-24);
  }
}

TEST_F(SW63IVCTest, ARecordWithoutTicksOrAveragingIsSkipped) {
  // Without ticks there is no time to relate a charge to, so both the voltage change and the two
  // injections are dropped.
  records(-32767, 0, 2);
  cycle();
  EXPECT_EQ(a1().charge.value.get(), 0.0);
  EXPECT_EQ(a1().integrating_time.value.get(), 0.0);
  EXPECT_EQ(load<std::uint32_t>(kA1 + 12 + 8), 0u);  // cleared all the same

  // An averaging of 0 that a configuration gave: no division by it.
  {
    test::CapturedOutput output;
    a().averaging.value.set(0.0);
    EXPECT_TRUE(output.contains("Error: /sw63/a/averaging refused 0"));
  }
  EXPECT_EQ(a().averaging.value.get(), 1.0);
}

TEST_F(SW63IVCTest, AveragingDividesTheVoltage) {
  a().averaging.value.set(2.9);
  records(-32767, 25000);
  cycle();
  // The charge is divided by 2.9 as it was set, giving about 3.45e-11 C, and not by the truncated
  // 2 in shared RAM.
  EXPECT_NEAR(a1().charge.value.get(), 1e-10 / 2.9, 1e-24);
  EXPECT_EQ(load<std::int32_t>(kA1 + SW63Channel::kAveraging), 2);
}

TEST_F(SW63IVCTest, LeakAndGainCalibrationsWriteThePreviewPolynomial) {
  // Leak: raw current 2e-13 A with c1 0 makes c1 -2e-13.
  calibrate(true, false);
  // With this slope 10 V make 2e-13 C, and over 1 s a raw current of 2e-13 A. The leak calibration
  // subtracts it from the first coefficient, which counts per second, while the live polynomial
  // stays as it was.
  a1().calibration_preview.v2q_low[1].value.set(2e-14);
  records(-32767, 25000);
  cycle();
  EXPECT_NEAR(a1().raw_current.value.get(), 2e-13, 1e-27);
  EXPECT_NEAR(a1().calibration_preview.v2q_low[0].value.get(), -2e-13, 1e-27);
  EXPECT_EQ(a1().calibration_live.v2q_low[0].value.get(), 0.0);
  // The next bucket reads a raw current near 0.
  records(-32767, 25000);
  cycle();
  EXPECT_NEAR(a1().raw_current.value.get(), 0.0, 1e-27);

  // Gain: expected 25 nA, raw 20 nA and c2 1e-11 make c2 1.25e-11.
  calibrate(false, true);
  // The leak step left -2e-13 here, which would shift the raw current far beyond the 1e-20 allowed
  // below.
  a1().calibration_preview.v2q_low[0].value.set(0.0);
  a1().calibration_preview.v2q_low[1].value.set(1e-11);
  // -6553400 is 200 * -32767, so 2000 V * 1e-11 gives 20 nA. The slope is then multiplied by
  // expected over raw, 25 / 20 = 1.25.
  records(-6553400, 25000);  // 2000 V of change over 1 s
  cycle();
  EXPECT_NEAR(a1().raw_current.value.get(), 2e-8, 1e-20);
  EXPECT_NEAR(a1().calibration_preview.v2q_low[1].value.get(), 1.25e-11, 1e-24);
  EXPECT_EQ(a1().calibration_live.v2q_low[1].value.get(), 1e-11);
}

TEST_F(SW63IVCTest, AGainCalibrationFromAZeroIsSkippedWithOneError) {
  calibrate(false, true);
  // A slope of 0 makes the raw current 0, so there is no ratio of expected to raw current to scale
  // by. The slope keeps its 0.
  a1().calibration_preview.v2q_low[1].value.set(0.0);
  test::CapturedOutput output;
  for (int i = 0; i < 3; ++i) {
    records(-32767, 25000);
    cycle();
  }
  EXPECT_EQ(a1().calibration_preview.v2q_low[1].value.get(), 0.0);
  const auto messages = output.messages();
  // Three cycles meet the same condition, but the error is to be reported once and not with each
  // bucket.
  EXPECT_EQ(std::count_if(messages.begin(), messages.end(),
                          [](const std::string& m) {
                            return m.find("Error: /sw63/a/1 skips the gain calibration") != std::string::npos;
                          }),
            1);
}

TEST_F(SW63IVCTest, TheCalibrationAndRangeInUseFollowTheChannelAndTheCapacitorLine) {
  // The preview slope is made twice the live one, so the charge added by a cycle tells which
  // polynomial was used.
  a1().calibration_preview.v2q_low[1].value.set(2e-11);
  EXPECT_TRUE(product->cap_ab.isTrue());  // the channel starts in the low range
  EXPECT_EQ(&a1().activeCalibration(), &a1().calibration_live);
  EXPECT_EQ(&a1().activePolynomial(), &a1().calibration_live.v2q_low);
  records(-32767, 25000);
  cycle();
  EXPECT_NEAR(a1().charge.value.get(), 1e-10, 1e-24);

  a().calibrate.value.set(true);
  EXPECT_EQ(&a1().activeCalibration(), &a1().calibration_preview);
  records(-32767, 25000);
  cycle();
  // The total grows by 10 V * 2e-11 = 2e-10 C on top of the first 1e-10 C.
  EXPECT_NEAR(a1().charge.value.get(), 3e-10, 1e-24);

  a().calibrate.value.set(false);
  product->cap_ab.value.set(false);
  EXPECT_EQ(&a1().activePolynomial(), &a1().calibration_live.v2q_high);
  records(-32767, 25000);
  cycle();
  // The high range adds 10 V * 1e-10 = 1e-9 C to the 3e-10 C collected so far; changing the range
  // does not clear the total.
  EXPECT_NEAR(a1().charge.value.get(), 1.3e-9, 1e-23);
  // The arguments are volts and seconds. The first coefficient is 0, so the 3 s add nothing and 2
  // V * 1e-10 remain.
  EXPECT_DOUBLE_EQ(a1().voltageToCharge(2.0, 3.0), 2e-10);
}

TEST_F(SW63IVCTest, TemperatureStartsAtTheFirstSampleAndThenSmoothes) {
  store<std::int16_t>(kA1 + SW63IVC::kTemperatureReading, 2949);  // 40 degC
  store<std::int16_t>(kA1 + SW63IVC::kVoltageReading, 16384);
  cycle();
  const double first = 2949 * (1000.0 / 32767.0) - 50.0;
  // The first sample is taken over whole; smoothing up from 0 would show a long false warm-up. The
  // drift is the distance from the 38 degree zero, here about 2.
  EXPECT_DOUBLE_EQ(a1().temperature.value.get(), first);
  EXPECT_DOUBLE_EQ(a1().temperature_drift.value.get(), first - 38.0);
  EXPECT_DOUBLE_EQ(a1().voltage.value.get(), 16384 * 10.0 / 32767.0);
  const std::uint64_t stamp = a1().voltage.value.timestamp();

  store<std::int16_t>(kA1 + SW63IVC::kTemperatureReading, 3277);
  cycle();
  const double second = 3277 * (1000.0 / 32767.0) - 50.0;
  // Later samples count for a tenth: from about 40 towards 50 degrees the value moves to about 41.
  EXPECT_NEAR(a1().temperature.value.get(), first + 0.1 * (second - first), 1e-12);
  EXPECT_GT(a1().voltage.value.timestamp(), stamp);  // published although unchanged
}

TEST_F(SW63IVCTest, TheConverterDefaults) {
  // The three calibrations start alike, so switching between live and preview changes nothing
  // until one is edited. In each, the high range gives ten times the charge per volt of the low
  // one.
  for (const SW63IVC::Calibration* c : {&a1().calibration_live, &a1().calibration_preview, &a1().calibration_factory}) {
    EXPECT_EQ(c->v2q_low[0].value.get(), 0.0);
    EXPECT_EQ(c->v2q_low[1].value.get(), 1e-11);
    EXPECT_EQ(c->v2q_high[0].value.get(), 0.0);
    EXPECT_EQ(c->v2q_high[1].value.get(), 1e-10);
  }
  EXPECT_EQ(a1().getLabel(), "A1");
  EXPECT_EQ(product->b.converter_2.getLabel(), "B2");
  EXPECT_EQ(a1().temperature_zero.value.get(), 38.0);
  EXPECT_EQ(a1().zero.format.get(), ".4s");
  EXPECT_EQ(a1().bucket_time.format.get(), "0.1");
  EXPECT_TRUE(a1().raw_current.readonly.get());
  EXPECT_EQ(a1().temperature.units.get(), "°C");
}

}  // namespace
