// The integrator offset calibration on a test board: inputs whose charge per
// conversion is injection + leakage / f from per-channel values the test
// chooses, published at the board's sample frequency.

#include "products/IntegratorOffsetCalibration.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio/post.hpp>
#include <chrono>
#include <cmath>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "devices/PinMappingIO.h"
#include "formats/HTML.h"
#include "std/xtime.h"
#include "support/TestRoot.h"
#include "support/WaitUntil.h"

namespace {

using namespace std::chrono_literals;
using test::wait_until;
using Values = std::vector<double>;

// Coefficient arrays hold this many ranges times K frequency nodes, with node n of range r at n +
// r x K. Two nodes give the 16 elements that most tests expect, and one node gives 8.
constexpr std::size_t kOffsetRanges = 8;

// Test board around one calibration. The test's thread sets frequencies and ranges, a publisher
// thread feeds the inputs as an ADC would, and the calibration sees nothing but the IOs it was
// given. The expected result of a run can therefore be worked out from charge().
template <typename T, std::size_t N>
struct OffsetBoard {
  using Calibration = IntegratorOffsetCalibration<IOArray<T, N>, N, kOffsetRanges>;

  // `nodes` and `maximum` configure the calibration; `hidden` hides range options.
  explicit OffsetBoard(const std::string& nodes = "100,1000", const std::string& maximum = "2000",
                       std::vector<unsigned> hidden = {}) {
    xtime::now(xtime::cached_ns);
    for (unsigned r = 0; r < kOffsetRanges; ++r) {
      VTree tree = VTree(&range).set("name", "range_" + std::to_string(r));
      // A hidden option keeps its position, so hiding range_1 leaves range_2 at index 2. The run
      // over all ranges relies on this when it picks array elements.
      if (std::find(hidden.begin(), hidden.end(), r) != hidden.end()) tree.set("hidden", "true");
      options.push_back(std::make_unique<ButtonIO>(tree));
    }
    calibration = std::make_unique<Calibration>(VTree(&root)
                                                    .set("name", "offset_calibration")
                                                    .set("frequency_nodes/value", nodes)
                                                    .set("frequency_maximum/value", maximum),
                                                integration_frequency, sample_frequency, range, inputs);
    // The whole tree has to stand before this call, the range options and the calibration
    // included.
    root.init();
    // Distinct values per channel show up a mix-up of channels. At 100 Hz channel 0 carries 1 +
    // 500/100 = 6 pC and channel 1 carries 2 + 1000/100 = 12 pC; at 1000 Hz they carry 1.5 and 3
    // pC.
    for (std::size_t c = 0; c < N; ++c) {
      injection[c].store(1.0 + static_cast<double>(c));
      leakage[c].store(500.0 * static_cast<double>(c + 1));
    }
    // Started last, because the thread reads the charges and the initialised nodes from its first
    // pass on.
    publisher = std::thread([this] {
      auto last = std::chrono::steady_clock::now();
      while (!stopping.load()) {
        std::this_thread::sleep_for(2ms);
        const double rate = sample_frequency.value.get();
        const auto now = std::chrono::steady_clock::now();
        // The negated comparison also turns away a rate that is not a number, and it stands before
        // the division so that a rate of 0 never reaches it. At 10 Hz a sample is due 100 ms after
        // the last one; the 2 ms sleep bounds how late it comes.
        if (!publishing.load() || !(rate > 0) || now - last < std::chrono::duration<double>(1.0 / rate)) continue;
        last = now;
        const double f = integration_frequency.value.get();
        // While the frequency stands still a channel repeats the same charge, so a new sample
        // cannot be told by a changed value. The inputs carry floats, which is why expected
        // charges are rounded through float before they are compared.
        for (std::size_t c = 0; c < N; ++c) inputs[c].value.setAlways(static_cast<float>(charge(c, f)));
      }
    });
  }
  // The publisher is joined first so that no sample arrives during the shutdown, and because
  // destroying a joinable std::thread ends the program. The sequences and then the root's
  // asynchronous work are stopped while the nodes they use still exist; the members go after that.
  ~OffsetBoard() {
    stopping.store(true);
    publisher.join();
    calibration->current_range_sequence.stop();
    calibration->all_ranges_sequence.stop();
    root.async.stop();
    root.async.join();
  }

  // Charge of one conversion in pC: a leakage in pA divided by a frequency in Hz is pA times
  // seconds. With injection 2 and leakage 1000, 500 Hz gives 2 + 1000/500 = 4 pC. The publisher
  // and the tests share this formula.
  double charge(std::size_t c, double f) const { return injection[c].load() + leakage[c].load() / f; }
  // Returns a copy of the stored array over all ranges, not just the element in use, so a test can
  // compare it before and after a run.
  Values leakageArray(std::size_t c) { return calibration->channel_coefficients[c].leakage.value_array.value.get(); }
  Values injectionArray(std::size_t c) {
    return calibration->channel_coefficients[c].injection.value_array.value.get();
  }
  // Callers pass ranges x nodes elements in both arrays, such as 96 for 12 nodes.
  void setArrays(std::size_t c, const Values& leak, const Values& inject) {
    calibration->channel_coefficients[c].leakage.value_array.value.set(leak);
    calibration->channel_coefficients[c].injection.value_array.value.set(inject);
  }
  // Waits for a sequence to finish, whether it completed, failed or was stopped; callers check the
  // state themselves. False means that a time limit passed first.
  bool ended(SequenceNode& sequence, std::chrono::milliseconds limit = 60s) {
    if (!wait_until([&] { return !sequence.running(); }, limit)) return false;
    std::atomic<bool> done{false};
    // The marker queues behind work already posted to the root's context, so handlers left over
    // from the end of the run get their turn before the test reads the results.
    boost::asio::post(root.async.ioContext(), [&done] { done = true; });
    return wait_until([&done] { return done.load(); });
  }

  // Declared first and so destroyed last: the nodes below are its children.
  test::TestRoot root;
  // 1000 Hz selects node 1 of the default list 100, 1000, so tests start at the upper node of
  // range 0.
  AnalogIO integration_frequency{
      VTree(&root).set("name", "integration_frequency").set("units", "Hz").set("value", "1000")};
  AnalogIO sample_frequency{VTree(&root).set("name", "sample_frequency").set("units", "Hz").set("value", "10")};
  SelectIO range{VTree(&root).set("name", "range").set("value", "range_0")};
  std::vector<std::unique_ptr<ButtonIO>> options;
  IOArray<T, N> inputs{VTree(&root).set("name", "channel_").set("units", "pC")};
  // Declared after the IOs it works on, so it is destroyed before them.
  std::unique_ptr<Calibration> calibration;
  // Atomic so that a test may change a channel's charge while the publisher is reading it.
  std::array<std::atomic<double>, N> injection{};
  std::array<std::atomic<double>, N> leakage{};
  // Clearing this silences the inputs but keeps the thread alive, which is how a test starves a
  // run of samples; `stopping` ends the thread.
  std::atomic<bool> publishing{true};
  std::atomic<bool> stopping{false};
  std::thread publisher;
};

using TwoChannels = OffsetBoard<DDC112AnalogInIO, 2>;
using FourChannels = OffsetBoard<AnalogInIO, 4>;

TEST(IntegratorOffsetCalibration, ChildrenAndInitialisation) {
  FourChannels board;
  auto& calibration = *board.calibration;
  EXPECT_EQ(calibration.channel_coefficients[0].getName(), std::string("channel_cofficient_1"));
  EXPECT_EQ(calibration.channel_coefficients[3].getName(), std::string("channel_cofficient_4"));
  EXPECT_TRUE(calibration.channel_coefficients[0].hidden.get());
  EXPECT_EQ(calibration.background_offsets[0].getName(), std::string("background_offsets1"));
  EXPECT_EQ(calibration.background_offsets[0].units.get(), "pC");
  EXPECT_EQ(calibration.channel_coefficients[0].leakage.units.get(), "pA");
  EXPECT_EQ(calibration.channel_coefficients[0].injection.value_array.store.get(), "calibration");
  EXPECT_EQ(calibration.channel_coefficients[0].leakage.getLabel(), "Leakage 1");
  EXPECT_EQ(calibration.channel_coefficients[0].injection.getLabel(), "Injection 1");
  EXPECT_EQ(calibration.background_offsets[0].getLabel(), "Offset 1");
  // The measured input observes the last of the four channels, not the first.
  EXPECT_EQ(calibration.measured_input.observedIO(), &board.inputs[3]);
  EXPECT_EQ(calibration.collecting.detail.get(), "Collecing");
  EXPECT_EQ(calibration.frequency_node_index.detail.get(), "Current index of converion_frequency in frequency_nodes");
  EXPECT_EQ(calibration.clear_range_data.detail.get(), "Reset  offset of all channel in current range.");
  EXPECT_EQ(calibration.current_range_sequence.start_button.detail.get(), "Recalibrates Current Range");
  EXPECT_EQ(calibration.all_ranges_sequence.start_button.color.get(), "blue");
  EXPECT_EQ(calibration.all_ranges_sequence.stop_button.color.get(), "red");
  // Arrays of R x K elements; both indexes at node + range x K.
  board.range.value.set("range_3");
  // The range index is the option's position, and 1000 Hz is node 1 of two. The element in use is
  // then 1 + 3 x 2 = 7 of the 16.
  EXPECT_EQ(calibration.adc_range_index.value.get(), 3u);
  EXPECT_EQ(calibration.frequency_node_index.value.get(), 1u);
  for (std::size_t c = 0; c < 4; ++c) {
    EXPECT_EQ(board.leakageArray(c).size(), 16u);
    EXPECT_EQ(calibration.channel_coefficients[c].leakage.index(), 1u + 3u * 2u);
    EXPECT_EQ(calibration.channel_coefficients[c].injection.index(), 1u + 3u * 2u);
  }
}

// The node chosen is the last one that does not lie above the frequency: 500 Hz stays with node 0
// (100 Hz) and 5000 Hz with node 1 (1000 Hz). Below the first node, as at 50 or 99 Hz, index 0 is
// used.
TEST(IntegratorOffsetCalibration, FrequencyNodeSelection) {
  TwoChannels board;
  auto& calibration = *board.calibration;
  struct Row {
    double f;
    unsigned node;
  };
  for (const Row& row : {Row{50, 0}, Row{100, 0}, Row{500, 0}, Row{1000, 1}, Row{5000, 1}, Row{99, 0}}) {
    board.integration_frequency.value.set(row.f);
    EXPECT_EQ(calibration.frequency_node_index.value.get(), row.node) << row.f;
  }
  // Puts the index at 1 first, so that the 0 read after the list is emptied is a real change and
  // not a leftover.
  board.integration_frequency.value.set(5000.0);
  calibration.frequency_nodes.value.set(Values{});
  EXPECT_EQ(calibration.frequency_node_index.value.get(), 0u);
  EXPECT_TRUE(board.leakageArray(0).empty());
}

TEST(IntegratorOffsetCalibration, OffsetsFollowTheCoefficientsAndTheFrequency) {
  TwoChannels board;
  auto& calibration = *board.calibration;
  auto& first = calibration.channel_coefficients[0];
  first.injection.value.set(2.0);
  first.leakage.value.set(1000.0);
  // Injection 2 pC plus 1000 pA / 1000 Hz makes 3 pC. Raising the leakage to 3000 pA makes it 5,
  // and the other channel's offset must not move.
  EXPECT_DOUBLE_EQ(calibration.background_offsets[0].value.get(), 3.0);
  const double second = calibration.background_offsets[1].value.get();
  first.leakage.value.set(3000.0);
  EXPECT_DOUBLE_EQ(calibration.background_offsets[0].value.get(), 5.0);
  EXPECT_EQ(calibration.background_offsets[1].value.get(), second);
  // A frequency within the same node still moves the offset.
  board.integration_frequency.value.set(1500.0);
  EXPECT_DOUBLE_EQ(calibration.background_offsets[0].value.get(), 2.0 + 3000.0 / 1500.0);
  // No offset for a frequency of 0 or not a number: the last one stays.
  for (double f : {0.0, -5.0, std::nan("")}) {
    board.integration_frequency.value.set(f);
    // Called directly so that the calculation is sure to run at the bad frequency. The 4.0 that
    // stays is then its own refusal to divide, not a change event that never came.
    calibration.updateOffsets();
    EXPECT_DOUBLE_EQ(calibration.background_offsets[0].value.get(), 4.0) << f;
  }
}

TEST(IntegratorOffsetCalibration, ResizingKeepsTheFrontAndStoresOnce) {
  TwoChannels board("1,4,8,32,64,300,600,1000,1200,1400,1600,2000");
  auto& calibration = *board.calibration;
  // Twelve nodes times eight ranges. Every element differs, so a shifted copy would be noticed.
  Values leak(96);
  for (std::size_t i = 0; i < leak.size(); ++i) leak[i] = static_cast<double>(i + 1);
  board.setArrays(0, leak, leak);
  int stored = 0;
  // Connected after the arrays are filled, so the count covers the resize alone. One event means
  // that the array is replaced in a single write, not element by element.
  calibration.channel_coefficients[0].leakage.value_array.value.get(EVENT_VALUE_CHANGED).connect([&] { ++stored; });
  Values sixty(60);
  for (std::size_t k = 0; k < sixty.size(); ++k) sixty[k] = static_cast<double>(10 * (k + 1));
  // Going from 12 to 60 nodes grows the arrays to 480. Elements are kept by position, not by range
  // and node: element 12 was node 0 of range 1 and now reads as node 12 of range 0. The added tail
  // is zero.
  calibration.frequency_nodes.value.set(sixty);
  EXPECT_EQ(stored, 1);
  for (std::size_t c = 0; c < 2; ++c) {
    EXPECT_EQ(board.leakageArray(c).size(), 480u);
    EXPECT_EQ(board.injectionArray(c).size(), 480u);
  }
  const Values grown = board.leakageArray(0);
  EXPECT_EQ(Values(grown.begin(), grown.begin() + 96), leak);
  EXPECT_TRUE(std::all_of(grown.begin() + 96, grown.end(), [](double v) { return v == 0.0; }));
  // The indexes follow the new node count.
  const unsigned expected = calibration.frequency_node_index.value.get() + calibration.adc_range_index.value.get() * 60u;
  EXPECT_EQ(calibration.channel_coefficients[1].leakage.index(), expected);
}

TEST(IntegratorOffsetCalibration, ClearButtons) {
  TwoChannels board;
  auto& calibration = *board.calibration;
  const Values ones(16, 1.0);
  board.setArrays(0, ones, ones);
  board.setArrays(1, ones, ones);
  board.range.value.set("range_2");
  calibration.updateOffsets();
  calibration.clear_range_data.value.set(true);
  for (std::size_t c = 0; c < 2; ++c) {
    const Values leak = board.leakageArray(c);
    // With two nodes per range, i / 2 is the range, so elements 4 and 5 are cleared and the other
    // ranges keep their 1.0.
    for (std::size_t i = 0; i < leak.size(); ++i) EXPECT_EQ(leak[i], i / 2 == 2 ? 0.0 : 1.0) << i;
    EXPECT_EQ(board.injectionArray(c), leak);
  }
  calibration.clear_all_ranges.value.set(true);
  for (std::size_t c = 0; c < 2; ++c) {
    EXPECT_EQ(board.leakageArray(c), Values(16, 0.0));
    EXPECT_EQ(board.injectionArray(c), Values(16, 0.0));
    EXPECT_EQ(calibration.background_offsets[c].value.get(), 0.0);
  }
}

TEST(IntegratorOffsetCalibration, ACurrentRangeRunMeasuresEveryNode) {
  TwoChannels board;
  auto& calibration = *board.calibration;
  PinMappingSelectIO mapping(VTree(&board.root).set("name", "pin_mapping").set("value", "ut_mapping"));
  SelectIO units(VTree(&board.root).set("name", "units").set("value", "na"));
  ButtonIO pc(VTree(&units).set("name", "pc"));
  ButtonIO na(VTree(&units).set("name", "na"));
  mapping.init();
  units.init();
  // Both selectors are optional: runs in the other tests complete without them.
  calibration.mapping_select = &mapping;
  calibration.unit_select = &units;
  std::vector<std::string> unit_values;
  units.value.get(EVENT_VALUE_CHANGED).connect([&] { unit_values.push_back(units.value.get()); });
  std::vector<double> progress;
  // Progress changes are raised on the run's thread while the test's thread reads the list.
  std::mutex progress_mutex;
  calibration.current_range_progress.value.get(EVENT_VALUE_CHANGED).connect([&] {
    std::lock_guard<std::mutex> lock(progress_mutex);
    progress.push_back(calibration.current_range_progress.value.get());
  });
  board.range.value.set("range_1");

  SequenceNode plain(VTree(&board.root).set("name", "plain"));
  plain.init();
  calibration.queueCurrentRangeSequence(plain);
  // Queued into a sequence that is never started, just to count the steps: five for each of the
  // two nodes and eight that do not depend on the nodes, 18 in all.
  EXPECT_EQ(plain.size(), 7u + 5u * 2u + 1u);

  calibration.current_range_sequence.start();
  EXPECT_TRUE(wait_until([&] { return calibration.collecting.isTrue(); }));
  ASSERT_TRUE(board.ended(calibration.current_range_sequence));
  EXPECT_EQ(calibration.current_range_sequence.state.value.get(), "complete");
  {
    std::lock_guard<std::mutex> lock(progress_mutex);
    ASSERT_GE(progress.size(), 3u);
    // The baseline and two nodes make three measurements, so progress moves in thirds. The
    // comparison covers the last three entries, which leaves room for an earlier reset.
    EXPECT_EQ(Values(progress.end() - 3, progress.end()), (Values{1.0 / 3.0, 2.0 / 3.0, 1.0}));
  }
  EXPECT_EQ(mapping.value.get(), "default_mapping");
  // The run switches the units to pC and puts the former choice back at its end, whereas the pin
  // mapping is left at the default.
  EXPECT_EQ(unit_values, (std::vector<std::string>{"pc", "na"}));
  EXPECT_FALSE(calibration.collecting.isTrue());
  EXPECT_FALSE(calibration.current_range_collecting.isTrue());
  EXPECT_EQ(board.sample_frequency.value.get(), 10.0);
  // Left at the last node.
  EXPECT_EQ(board.integration_frequency.value.get(), 1000.0);
  // At each node the published offset is the charge measured there.
  for (double f : {100.0, 1000.0}) {
    board.integration_frequency.value.set(f);
    for (std::size_t c = 0; c < 2; ++c) {
      // Channel 0 should show 6 pC at 100 Hz and 1.5 pC at 1000 Hz, the very charges the publisher
      // sends at those nodes.
      const double charge = static_cast<double>(static_cast<float>(board.charge(c, f)));
      EXPECT_NEAR(calibration.background_offsets[c].value.get(), charge, 1e-9) << f << " " << c;
    }
  }
  // Only range 1's elements were written.
  const Values leak = board.leakageArray(1);
  // Range 1 with two nodes owns elements 0 + 1 x 2 and 1 + 1 x 2, that is 2 and 3.
  for (std::size_t i = 0; i < leak.size(); ++i) EXPECT_EQ(leak[i] != 0.0, i == 2 || i == 3) << i;

  // A node above frequency_maximum keeps the baseline as its injection.
  calibration.frequency_maximum.value.set(500.0);
  calibration.current_range_sequence.start();
  ASSERT_TRUE(board.ended(calibration.current_range_sequence));
  for (std::size_t c = 0; c < 2; ++c) {
    // The baseline is taken at frequency_maximum, here 500 Hz: 1 + 500/500 = 2 pC on channel 0 and
    // 4 pC on channel 1. The 1000 Hz node lies above it and gets leakage 0, so its offset is the
    // baseline itself; the 100 Hz node takes the same injection and adds a leakage.
    const double baseline = static_cast<double>(static_cast<float>(board.charge(c, 500.0)));
    EXPECT_NEAR(calibration.baseline[c], baseline, 1e-9);
    EXPECT_EQ(board.leakageArray(c)[3], 0.0);
    EXPECT_NEAR(board.injectionArray(c)[3], baseline, 1e-9);
    EXPECT_NEAR(board.injectionArray(c)[2], baseline, 1e-9);
  }
}

TEST(IntegratorOffsetCalibration, AnEmptyNodeListMeasuresTheBaselineOnly) {
  TwoChannels board("");
  auto& calibration = *board.calibration;
  EXPECT_TRUE(board.leakageArray(0).empty());
  EXPECT_EQ(calibration.frequency_node_index.value.get(), 0u);
  calibration.current_range_sequence.start();
  ASSERT_TRUE(board.ended(calibration.current_range_sequence));
  EXPECT_EQ(calibration.current_range_sequence.state.value.get(), "complete");
  // Without nodes the baseline is the one measurement, so its end alone brings progress to 1.
  EXPECT_EQ(calibration.current_range_progress.value.get(), 1.0);
  EXPECT_TRUE(board.leakageArray(1).empty());
}

TEST(IntegratorOffsetCalibration, AllRangesSkipsHiddenOptions) {
  TwoChannels board("1000", "2000", {1, 3, 4, 5, 6, 7});
  auto& calibration = *board.calibration;
  // A marker that no measurement yields here, so an element still at 7 was not written. With one
  // node per range, the element index equals the range index.
  const Values sevens(8, 7.0);
  board.setArrays(0, sevens, sevens);
  std::vector<double> progress;
  std::mutex progress_mutex;
  calibration.all_ranges_progress.value.get(EVENT_VALUE_CHANGED).connect([&] {
    std::lock_guard<std::mutex> lock(progress_mutex);
    progress.push_back(calibration.all_ranges_progress.value.get());
  });
  std::vector<unsigned> ranges;
  calibration.adc_range_index.value.get(EVENT_VALUE_CHANGED).connect(
      [&] { ranges.push_back(calibration.adc_range_index.value.get()); });
  calibration.all_ranges_sequence.start();
  EXPECT_TRUE(wait_until([&] { return calibration.all_ranges_collecting.isTrue(); }));
  // The flag's change handler sets the summary on the run's thread only after
  // the flag itself: this thread may look in between.
  EXPECT_TRUE(wait_until([&] { return calibration.collecting.isTrue(); }));
  ASSERT_TRUE(board.ended(calibration.all_ranges_sequence, 90s));
  EXPECT_EQ(calibration.all_ranges_sequence.state.value.get(), "complete");
  EXPECT_EQ(ranges, (std::vector<unsigned>{2}));  // range_0 was selected already; range_2 is position 2
  {
    std::lock_guard<std::mutex> lock(progress_mutex);
    // Two ranges are visible, and progress counts those two, not all eight.
    EXPECT_EQ(progress, (Values{0.5, 1.0}));
  }
  EXPECT_FALSE(calibration.all_ranges_collecting.isTrue());
  EXPECT_FALSE(calibration.collecting.isTrue());
  const Values leak = board.leakageArray(0);
  EXPECT_NE(leak[0], 7.0);
  EXPECT_EQ(leak[1], 7.0);  // the hidden range is never measured
  EXPECT_NE(leak[2], 7.0);
  EXPECT_EQ(leak[3], 7.0);
}

TEST(IntegratorOffsetCalibration, AFailedRunKeepsTheRangeAsItWas) {
  TwoChannels board;
  auto& calibration = *board.calibration;
  // Sixteen different values reveal an element that was overwritten or put back in the wrong
  // place.
  const Values before = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  board.setArrays(0, before, before);
  // No samples arrive from here on, so the run has to give up by itself within the time that
  // ended() allows.
  board.publishing.store(false);
  calibration.current_range_sequence.start();
  ASSERT_TRUE(board.ended(calibration.current_range_sequence));
  EXPECT_EQ(calibration.current_range_sequence.state.value.get(), "failed");
  EXPECT_EQ(calibration.current_range_sequence.state.color.get(), "red");
  EXPECT_EQ(board.leakageArray(0), before);
  EXPECT_EQ(board.injectionArray(0), before);
  EXPECT_FALSE(calibration.collecting.isTrue());
  EXPECT_EQ(board.sample_frequency.value.get(), 10.0);
  // The coefficients shown are those of the present node again.
  EXPECT_EQ(calibration.channel_coefficients[0].leakage.value.get(),
            before[calibration.frequency_node_index.value.get()]);
}

TEST(IntegratorOffsetCalibration, AStopPutsTheElementsBack) {
  TwoChannels board;
  auto& calibration = *board.calibration;
  const Values before(16, 4.0);
  board.setArrays(0, before, before);
  board.setArrays(1, before, before);
  calibration.current_range_sequence.start();
  // Above 0.6 means two of three measurements are done (2/3), so the stop lands late in the run
  // with the last node still to come.
  ASSERT_TRUE(wait_until([&] { return calibration.current_range_progress.value.get() > 0.6; }, 30s));
  calibration.current_range_sequence.stop();
  ASSERT_TRUE(board.ended(calibration.current_range_sequence));
  // Waited for and not read once, since the flag may drop a little after the sequence stops
  // running.
  ASSERT_TRUE(wait_until([&] { return !calibration.collecting.isTrue(); }));
  EXPECT_EQ(board.leakageArray(0), before);
  EXPECT_EQ(board.injectionArray(1), before);
  EXPECT_FALSE(calibration.current_range_collecting.isTrue());
  EXPECT_EQ(board.sample_frequency.value.get(), 10.0);
  // A stopped run goes back to "ready", unlike one that ends as "complete" or "failed".
  EXPECT_EQ(calibration.current_range_sequence.state.value.get(), "ready");
}

TEST(IntegratorOffsetCalibration, Rendering) {
  TwoChannels board;
  HTML page;
  board.calibration->renderContentHTML(page);
  std::string out;
  page.write(out, "\"");
  // The angle brackets pin the two range titles as whole element texts. The search checks that the
  // parts are present, not their order.
  for (const char* part : {"> Current Range<", "> All Ranges<", "<hr", "Data",
                           "Channel 1", "Channel 2", "Injection", "Leakage", "Offset"})
    EXPECT_NE(out.find(part), std::string::npos) << part;
}

}  // namespace
