// The ion-chamber simulator's offset recalibration on the simulated AM335x
// under the program's root: the readout under test is the simulated peer
// serving its value files in the test's device root, the strips' outputs come
// from the "torva_pru0" model in real time, and the offset sequence runs on
// the root's general context with its real 2 s waits.
#include "products/TORVACalibrationDAC.h"

#include <gtest/gtest.h>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>
#include <vector>

#include "formats/HTML.h"
#include "products/FixtureFiles.h"
#include "products/ProductUnderRoot.h"
#include "products/TORVA.h"
#include "sim/Ey730ReadoutPeer.h"
#include "sim/PruSubsystem.h"
#include "sim/TorvaFirmware.h"
#include "support/CapturedOutput.h"
#include "support/HtmlElements.h"
#include "support/WaitUntil.h"

namespace {

using namespace std::chrono_literals;

struct TorvaCalibrationDac : test::ProductUnderRoot<TORVA> {
  TorvaCalibrationDac() : ProductUnderRoot("torva", {"torva_pru0", "torva_pru1"}) {}

  std::unique_ptr<sim::Ey730ReadoutPeer> peer;
  std::atomic<bool> polling{false};
  std::thread poller;
  std::mutex mutex;

  // The peer, then the product, its sequences and the evaluations that carry
  // offsets to the DAC area, as the root's routine thread does every 10 ms.
  void make(VTree configuration = VTree(), sim::Ey730ReadoutPeer::Options options = {}) {
    peer = std::make_unique<sim::Ey730ReadoutPeer>(simulated->analog(), options);
    peer->start();
    startCountingPeriodChanges(std::move(configuration));
    simulated->startRealTime();
    root->async.runContext();
    polling.store(true);
    poller = std::thread([this] {
      while (polling.load()) {
        product->evaluate();
        product->analog_out.evaluate();
        std::this_thread::sleep_for(5ms);
      }
    });
  }
  void TearDown() override {
    if (product) cal().offset_sequence.stop();
    polling.store(false);
    if (poller.joinable()) poller.join();
    simulated->stopRealTime();
    test::stop_and_destroy(product, &root->async);
    peer.reset();
    ProductUnderRoot::TearDown();
  }

  TORVACalibrationDAC& cal() { return product->torva_calibration_dac; }
  TORVAAnalogChannel& strip(unsigned k) { return product->analog_out.strips[k - 1]; }
  std::int32_t offset(unsigned k) { return strip(k).offset.value.get(); }
  std::string state() { return cal().offset_sequence.state.value.get(); }
  // The current that reads as an error of e codes.
  double nanoamps(double e) {
    return e / (product->analog_out.strip_resistance.value.get() * TORVACalibrationDAC::kCodesPerNanoampOhm);
  }
  sim::TorvaFirmware& firmware() {
    auto* pruss = static_cast<sim::PruSubsystem*>(simulated->memory().block("pruss")->model());
    return *std::static_pointer_cast<sim::TorvaFirmware>(pruss->firmware(0));
  }
  // Offset errors of the DAC chips, by the product's strip number.
  void offsetErrors(const std::vector<std::pair<unsigned, double>>& errors) {
    sim::TorvaDacs::Settings settings;
    for (const auto& [k, codes] : errors) settings.offset_errors[peer->slotOf(k)] = codes;
    firmware().dacs().configure(settings);
  }
  // Every value a strip's offset takes, in order.
  std::shared_ptr<std::vector<std::int32_t>> follow(unsigned k) {
    auto values = std::make_shared<std::vector<std::int32_t>>();
    strip(k).offset.get(EVENT_VALUE_CHANGED).connect([this, values, k] {
      std::lock_guard<std::mutex> lock(mutex);
      values->push_back(offset(k));
    });
    return values;
  }
  std::vector<std::int32_t> seen(const std::shared_ptr<std::vector<std::int32_t>>& values) {
    std::lock_guard<std::mutex> lock(mutex);
    return *values;
  }
  bool runEnds(std::chrono::milliseconds limit = 60s) {
    return test::wait_until([&] { return state() == "complete"; }, limit);
  }
  void expectAllOffsetsZero() {
    for (unsigned k = 1; k <= 128; ++k) ASSERT_EQ(offset(k), 0) << "strip " << k;
  }
};

TEST_F(TorvaCalibrationDac, TheChildrenAndTheirDefaults) {
  make();
  EXPECT_EQ(cal().getLabel(), "TORVA Calibration");
  EXPECT_EQ(cal().qnet_client.getLabel(), "Qnet Client");
  EXPECT_EQ(cal().qnet_client.hostname.value.get(), "ey730");
  EXPECT_EQ(cal().qnet_client.hostname.store.get(), "network");
  EXPECT_EQ(cal().device_path.value.get(), "/ey730");
  const SequenceNode& sequence = cal().offset_sequence;
  EXPECT_EQ(sequence.detail.get(), "Sequence to calibrate.");
  EXPECT_EQ(sequence.start_button.detail.get(), "Recalibrates all DC offset voltages");
  EXPECT_TRUE(sequence.start_button.confirm.value.get());
  EXPECT_EQ(sequence.start_button.color.get(), "blue");
  EXPECT_EQ(sequence.start_button.icon.get(), "alignment-horizontal-center");
  EXPECT_TRUE(sequence.reset_button.confirm.value.get());
  EXPECT_EQ(sequence.stop_button.color.get(), "red");
  EXPECT_EQ(cal().integration_frequency.value.get(), 2000.0);
  EXPECT_EQ(cal().integration_frequency.units.get(), "Hz");
  EXPECT_EQ(cal().integration_frequency.store.get(), "config");
  EXPECT_TRUE(cal().state_connect.readonly.get());
  EXPECT_EQ(std::string(cal().calibrated_channel[0].getName()), "calibrated_channel1");
  EXPECT_EQ(std::string(cal().calibrated_channel[127].getName()), "calibrated_channel128");
  EXPECT_TRUE(cal().calibrated_channel[5].hidden.get());
  EXPECT_EQ(cal().calibrated_channel[5].getLabel(), "Calibrated Channel");
  EXPECT_EQ(cal().calibrated_channels_count.value.get(), 0);
  EXPECT_EQ(cal().max_retries.value.get(), 10);
  EXPECT_EQ(cal().max_retries.store.get(), "config");
  EXPECT_EQ(cal().channelPath(3), "/ey730/adc/channel_3");
  product->ey730_strip.value.set("y");
  EXPECT_EQ(cal().channelPath(3), "/ey730/adc/channel_131");
}

TEST_F(TorvaCalibrationDac, TheIntegrationFrequencyIsLimitedToOneTo2000Hertz) {
  make();
  const std::pair<double, double> cases[] = {
      {5000, 2000}, {0, 1}, {-3, 1}, {750, 750}, {2000, 2000}, {std::nan(""), 2000}, {1, 1}};
  for (const auto& [written, kept] : cases) {
    cal().integration_frequency.value.set(written);
    EXPECT_EQ(cal().integration_frequency.value.get(), kept) << written;
  }
}

TEST_F(TorvaCalibrationDac, AnUnreachableReadoutCompletesAtOnceShowingNotConnected) {
  make();
  peer->setAbsent(true);
  strip(4).offset.value.set(9);
  cal().offset_sequence.start_button.value.set(true);
  ASSERT_TRUE(runEnds(5s)) << state();
  EXPECT_EQ(cal().offset_sequence.size(), 0u);
  EXPECT_EQ(cal().state_connect.value.get(), "not connected");
  EXPECT_EQ(cal().state_connect.color.get(), "red");
  expectAllOffsetsZero();
  EXPECT_TRUE(peer->writes("integration_frequency").empty());
}

TEST_F(TorvaCalibrationDac, ASinglePassWritesTheFrequenciesAndLeavesUnconvergedStripsAtZero) {
  make(VTree().set("torva_calibration_dac/max_retries/value", "0"));
  offsetErrors({{5, 6}});
  // Strip 20's channel holds no number: not measured, not calibrated.
  peer->setText(20, "abc");
  cal().integration_frequency.value.set(1500.0);
  auto strip5 = follow(5);
  cal().offset_sequence.start();
  ASSERT_TRUE(runEnds()) << state();
  EXPECT_EQ(cal().state_connect.value.get(), "connected");
  EXPECT_EQ(cal().state_connect.color.get(), "green");
  EXPECT_TRUE(test::wait_until([&] { return peer->writes("sample_frequency").size() == 1; }, 5s));
  EXPECT_EQ(peer->writes("integration_frequency"), std::vector<std::string>{"1500"});
  EXPECT_EQ(peer->writes("sample_frequency"), std::vector<std::string>{"2"});
  EXPECT_EQ(product->analog_out.beam_voltage_source.value.get(), "manual_mode");
  EXPECT_EQ(product->analog_out.manual_beam_voltage.value.get(), 0.0);
  // The one pass corrects strip 5 and, being the last, puts it back to 0.
  EXPECT_EQ(seen(strip5), (std::vector<std::int32_t>{-6, 0}));
  expectAllOffsetsZero();
  EXPECT_EQ(cal().calibrated_channels_count.value.get(), 126);
  EXPECT_FALSE(cal().calibrated_channel[4].isTrue());
  EXPECT_FALSE(cal().calibrated_channel[19].isTrue());
  EXPECT_TRUE(cal().calibrated_channel[0].isTrue());
  EXPECT_EQ(cal().retries(), 0);
}

TEST_F(TorvaCalibrationDac, EachPassStepsTowardsZeroErrorAndCalibratedStripsAreNotReadAgain) {
  make();
  // Strip 7 reads e = 5, then 2, then -1, then 0; strip 9 reads 0 at once,
  // and an error from pass 2 on, which it never reads.
  peer->setStuck(7, nanoamps(5));
  peer->setStuck(9, nanoamps(0));
  auto strip7 = follow(7);
  auto changes = std::make_shared<int>(0);
  strip(7).offset.get(EVENT_VALUE_CHANGED).connect([this, changes] {
    const double next[] = {2, -1, 0};
    if (*changes < 3) peer->setStuck(7, nanoamps(next[*changes]));
    if (*changes == 1) peer->setStuck(9, nanoamps(5));
    ++*changes;
  });
  cal().offset_sequence.start();
  ASSERT_TRUE(runEnds()) << state();
  EXPECT_EQ(seen(strip7), (std::vector<std::int32_t>{-5, -6, -5}));
  EXPECT_EQ(offset(7), -5);
  EXPECT_EQ(offset(9), 0);
  EXPECT_TRUE(cal().calibrated_channel[6].isTrue());
  EXPECT_TRUE(cal().calibrated_channel[8].isTrue());
  EXPECT_EQ(cal().calibrated_channels_count.value.get(), 128);
  // Four passes, all strips calibrated: the retries were not spent.
  EXPECT_EQ(cal().retries(), 3);
  EXPECT_EQ(cal().offset_sequence.size(), 3u * 4u);
}

TEST_F(TorvaCalibrationDac, ARunMakesAtMostMaxRetriesPlusOnePasses) {
  make(VTree().set("torva_calibration_dac/max_retries/value", "1"));
  // A channel that never follows its strip.
  peer->setStuck(12, nanoamps(3));
  auto strip12 = follow(12);
  const auto started = std::chrono::steady_clock::now();
  cal().offset_sequence.start();
  ASSERT_TRUE(runEnds()) << state();
  // Two passes, each after its 2 s wait.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 4s);
  EXPECT_EQ(seen(strip12), (std::vector<std::int32_t>{-3, -4, 0}));
  EXPECT_EQ(cal().retries(), 1);
  EXPECT_EQ(cal().offset_sequence.size(), 6u);
  EXPECT_EQ(cal().calibrated_channels_count.value.get(), 127);
  EXPECT_FALSE(cal().calibrated_channel[11].isTrue());
}

TEST_F(TorvaCalibrationDac, TheYPlaneClosesTheCachedFilesAndReadsChannels129To256) {
  make(VTree().set("torva_calibration_dac/max_retries/value", "0"));
  ASSERT_TRUE(cal().checkConnection());
  EXPECT_GT(test::open_files_below(peer->folder()), 0);
  product->ey730_strip.value.set("y");
  // The peer's own thread opens the channel files for a moment as it
  // rewrites them; the client's cached descriptors would stay open for good.
  EXPECT_TRUE(test::wait_until([&] { return test::open_files_below(peer->folder()) == 0; }, 5s))
      << test::open_files_below(peer->folder());
  // Strip 3's X channel would give 9 codes; its Y channel gives 4.
  peer->setStuck(3, nanoamps(9));
  peer->setStuck(131, nanoamps(4));
  auto strip3 = follow(3);
  cal().offset_sequence.start();
  ASSERT_TRUE(runEnds()) << state();
  EXPECT_EQ(seen(strip3), (std::vector<std::int32_t>{-4, 0}));
  EXPECT_EQ(cal().calibrated_channels_count.value.get(), 127);
}

TEST_F(TorvaCalibrationDac, AStopClearsARunningCalibrationAndAlwaysZeroesTheManualBeamVoltage) {
  make();
  offsetErrors({{3, 7}});
  peer->setStuck(50, nanoamps(2));  // keeps the run going
  cal().offset_sequence.start();
  ASSERT_TRUE(test::wait_until([&] { return offset(3) == -7 && offset(50) != 0; }, 30s)) << offset(3);
  product->analog_out.manual_beam_voltage.value.set(0.5);
  cal().offset_sequence.stop_button.value.set(true);
  EXPECT_EQ(state(), "ready");
  expectAllOffsetsZero();
  EXPECT_EQ(cal().calibrated_channels_count.value.get(), 0);
  EXPECT_FALSE(cal().calibrated_channel[0].isTrue());
  EXPECT_EQ(product->analog_out.manual_beam_voltage.value.get(), 0.0);
  // Nothing of the stopped run comes back: its 2 s wait was armed on the
  // root's loop before the stop, so it has expired once a later and longer
  // timer of that loop has, and what it led to has run once a job posted
  // after that one has.
  std::atomic<bool> past{false};
  boost::asio::steady_timer later(*root->generalContext(), 2500ms);
  later.async_wait([&](const boost::system::error_code&) {
    boost::asio::post(*root->generalContext(), [&] { past = true; });
  });
  ASSERT_TRUE(test::wait_until([&] { return past.load(); }, 30s));
  expectAllOffsetsZero();

  // Idle: a stop only zeroes the manual beam voltage; reset clears.
  strip(8).offset.value.set(4);
  cal().calibrated_channel[7].value.set(true);
  product->analog_out.manual_beam_voltage.value.set(0.3);
  cal().offset_sequence.stop_button.value.set(true);
  EXPECT_EQ(product->analog_out.manual_beam_voltage.value.get(), 0.0);
  EXPECT_EQ(offset(8), 4);
  cal().offset_sequence.reset_button.value.set(true);
  EXPECT_EQ(offset(8), 0);
  EXPECT_FALSE(cal().calibrated_channel[7].isTrue());
}

TEST_F(TorvaCalibrationDac, ADevicePathLeadingOutOfThePeersFolderReadsAndWritesNothing) {
  make(VTree().set("torva_calibration_dac/device_path/value", "/../../x"));
  const std::string outside = device.listOutside();
  test::CapturedOutput output;
  cal().offset_sequence.start();
  ASSERT_TRUE(runEnds(10s)) << state();
  const std::vector<std::string> messages = output.messages();
  EXPECT_EQ(cal().state_connect.value.get(), "not connected");
  bool error = false;
  for (const std::string& message : messages) error |= message.rfind("Error: ", 0) == 0;
  EXPECT_TRUE(error);
  EXPECT_TRUE(peer->writes("integration_frequency").empty());
  EXPECT_EQ(device.listOutside(), outside);
}

TEST_F(TorvaCalibrationDac, ARunAgainstTheDacModelsOffsetErrorsZeroesEveryChannel) {
  make(VTree(), {.noise_na = 0.02});
  offsetErrors({{3, 7}, {100, -12}, {64, 2}, {65, -1}});
  cal().offset_sequence.start();
  ASSERT_TRUE(runEnds()) << state();
  EXPECT_EQ(cal().calibrated_channels_count.value.get(), 128);
  EXPECT_EQ(offset(3), -7);
  EXPECT_EQ(offset(100), 12);
  EXPECT_EQ(offset(64), -2);
  EXPECT_EQ(offset(65), 1);
  EXPECT_EQ(strip(3).offset_register.value.get(), 32761);
  EXPECT_EQ(strip(100).offset_register.value.get(), 32780);
  EXPECT_TRUE(test::wait_until([&] { return firmware().dacs().offsetRegister(peer->slotOf(100)) == 32780; }, 5s));
  const double half_code = nanoamps(0.5);
  for (unsigned n = 1; n <= 128; ++n) EXPECT_LT(std::abs(peer->current(n)), half_code) << "channel " << n;
}

TEST_F(TorvaCalibrationDac, TheDacTableShowsTheDeviceTheButtonsAndOneFieldsetPerStrip) {
  make();
  HTML page("div");
  cal().renderDacTableHTML(page);
  const std::string html = test::written(page);
  for (const char* part : {"EY730 Device", "series-configuration", "x-state-tag", "Data", "prescription",
                           "max-height: 20rem;", "DAC Channel 1<", "DAC Channel 128<", "bp5-fill",
                           "/torva/torva_calibration_dac/offset_sequence/start_button",
                           "/torva/torva_calibration_dac/offset_sequence/stop_button",
                           "/torva/torva_calibration_dac/offset_sequence/reset_button",
                           "/torva/analog_out/strip_current_128/offset_register",
                           "/torva/torva_calibration_dac/calibrated_channel128",
                           "/torva/torva_calibration_dac/qnet_client/hostname", "/torva/ey730_strip"})
    EXPECT_NE(html.find(part), std::string::npos) << part;
}

}  // namespace
