// The calibration manager's steps and the rules of a calibration run, against
// the simulated source meter on 127.0.0.1, with a front end and an input of
// the test's own.

#include "products/CalibrationManager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/post.hpp>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/SequenceNode.h"
#include "core/member.h"
#include "devices/AnalogInIO.h"
#include "devices/Device.h"
#include "formats/HTML.h"
#include "sim/SourceMeter.h"
#include "std/xtime.h"
#include "support/DeviceRoot.h"
#include "support/TestRoot.h"
#include "support/WaitUntil.h"

namespace {

using namespace std::chrono_literals;
using test::wait_until;
using Lines = std::vector<std::string>;
using Points = std::vector<CalibrationPoint>;

// The request the client repeats for as long as it reads the meter. It therefore tells the tests
// two things: its first arrival shows that the read-back is over, and its steady arrival shows
// that time has passed at the meter. settingLines() drops it from the log.
constexpr const char* kCalibrationRead = "print(smu.measure.read())";

// Keeps the notifications that Node::logEvent posts.
class NotedRoot : public test::TestRoot {
 public:
  // Locked because messages may be posted from a sequence's thread while the test reads them. The
  // views are turned into strings, as the entries have to outlast the call.
  void postMessage(StringView message, StringView category) override {
    std::lock_guard<std::mutex> lock(mutex);
    posted.emplace_back(message.str(), category.str());
  }
  // Returns a copy made under the lock, so a caller can walk through it while further messages
  // arrive.
  std::vector<std::pair<std::string, std::string>> notes() {
    std::lock_guard<std::mutex> lock(mutex);
    return posted;
  }
  std::mutex mutex;
  std::vector<std::pair<std::string, std::string>> posted;
};

// A front end whose points the test chooses; it records what its fit gets.
class PointsFrontend : public FrontendIO {
 public:
  // The factor belongs to the "calibration" store and starts at 2.5, a value no step of a run
  // writes. A test can therefore tell the kept calibration (2.5) from the uncalibrated 1 that a
  // run sets.
  PointsFrontend(const VTree& tree, AnalogInIO& input)
      : FrontendIO(tree, input),
        factor(member::tree(this, "factor", "Factor").set("store", "calibration").set("value", "2.5")) {}
  Points calibrationPoints() const override { return points; }
  // Only records: the factor stays as the run left it, and the call count shows whether a run got
  // as far as its fit. The list and the count change under one lock.
  void calibrateFromPoints(const Points& measured) override {
    std::lock_guard<std::mutex> lock(mutex);
    received = measured;
    ++calls;
  }
  int callCount() {
    std::lock_guard<std::mutex> lock(mutex);
    return calls;
  }
  Points receivedPoints() {
    std::lock_guard<std::mutex> lock(mutex);
    return received;
  }

  // Not guarded by the mutex, unlike the two members after it, so a test fills it before it starts
  // a sequence.
  Points points;
  std::mutex mutex;
  Points received;
  int calls = 0;
  AnalogIO factor;
};

// A calibration whose sequence sets the factor to its uncalibrated 1 (as the
// models do before they measure), prepares the meter to source a voltage and
// calibrates the front end.
class FrontendCalibration : public CalibrationManager {
 public:
  // Keeps a reference to the front end, which must outlive this object; the bench declares the
  // front end first for that reason.
  FrontendCalibration(const VTree& tree, Device& device, PointsFrontend& frontend)
      : CalibrationManager(tree, device),
        frontend_(frontend),
        frontend_sequence(member::tree(this, "frontend_sequence", "Frontend Calibration")) {
    // The steps are queued anew at each start, from the handler of the queue event. beginRun comes
    // ahead of the step that overwrites the factor, since a run that fails or is stopped has to
    // give back 2.5 and not 1.
    frontend_sequence.get(static_cast<Events>(EVENT_SEQUENCE_QUEUE)).connect([this] {
      beginRun(frontend_sequence);
      frontend_sequence.emplaceBackTask([this] { frontend_.factor.value.set(1.0); });
      queueKeithleySourceVoltage(frontend_sequence);
      queueFrontendCalibrationPoints(frontend_sequence, frontend_);
      // The callback counts restore steps. The tests expect exactly one for a run, whether it
      // completes, fails or is stopped.
      finishRun(frontend_sequence, [this] { restored.fetch_add(1); });
    });
  }
  // Counts the call and leaves the factor alone, so the test of the clear button can check that
  // nothing else was touched.
  void clearCalibration() override { cleared.fetch_add(1); }

  PointsFrontend& frontend_;
  SequenceNode frontend_sequence;
  // Atomic, as the test's thread reads the counters while another thread may be adding to them.
  std::atomic<int> restored{0};
  std::atomic<int> cleared{0};
};

// The meter, a device with its calibration, and an input that publishes
// twice the meter's output voltage every 5 ms while `publishing` is set.
struct CalibrationBench {
  CalibrationBench() {
    xtime::now(xtime::cached_ns);
    // Only the source levels matter here; a run fills in what it measured. With the gain of 2, the
    // levels 0.5 and 1.0 should come back as about 1.0 and 2.0.
    frontend.points = {{0.5, 0.0}, {1.0, 0.0}};
    calibration.measured_input.setObservedIO(&input);
    root.init();
    // Started last, once the nodes it writes to are initialised.
    publisher = std::thread([this] {
      while (!stopping.load()) {
        if (publishing.load()) input.value.setAlways(static_cast<float>(gain.load() * meter.outputVoltage()));
        std::this_thread::sleep_for(5ms);
      }
    });
  }
  // The publisher goes first because it uses both the input and the meter, and a std::thread
  // destroyed while joinable ends the process. The sequence, the meter's client and the root's
  // async threads are then stopped in turn, before the members they use are destroyed.
  ~CalibrationBench() {
    stopping.store(true);
    publisher.join();
    calibration.frontend_sequence.stop();
    calibration.keithley.enabled.value.set(false);
    root.async.stop();
    root.async.join();
  }
  // Enabled and past the read-back; the meter is left as its reset made it
  // (a voltage source with its output off): the calibration drives it
  // through the client alone.
  void readyMeter() {
    calibration.keithley.enabled.value.set(true);
    ASSERT_TRUE(wait_until([&] { return calibration.keithley.replyState() == Keithley2450::reading; }, 10s));
    // The read-back's last lines have reached the meter.
    ASSERT_TRUE(wait_until([&] {
      const Lines lines = meter.lines();
      return std::find(lines.begin(), lines.end(), kCalibrationRead) != lines.end();
    }));
    // Leaves an empty log for the test to compare against. Reading requests go on arriving after
    // this, so a test looks at settingLines() rather than lines().
    meter.clearLines();
  }
  // std::remove keeps the order of the remaining lines, so the result can be compared with a whole
  // expected list, order included.
  Lines settingLines() {
    Lines lines = meter.lines();
    lines.erase(std::remove(lines.begin(), lines.end(), kCalibrationRead), lines.end());
    return lines;
  }
  // Waits for the node to stop running and also for its published state to move on from "running",
  // since the tests read that state next. The drain then lets work the run posted to the async
  // context finish before anything is checked.
  bool ended(SequenceNode& sequence, std::chrono::milliseconds limit = 20s) {
    return wait_until([&] { return !sequence.running() && sequence.state.value.get() != "running"; }, limit) &&
           drain();
  }
  // Posts a marker behind the work already queued on the async context and waits until the marker
  // has run.
  bool drain() {
    std::atomic<bool> done{false};
    boost::asio::post(root.async.ioContext(), [&done] { done = true; });
    return wait_until([&done] { return done.load(); });
  }
  int faults() {
    const auto notes = root.notes();
    return static_cast<int>(std::count_if(notes.begin(), notes.end(), [](const auto& n) { return n.second == "fault"; }));
  }

  // The order of these members matters. The calibration's configuration asks the meter for its
  // port, and the nodes need the root, the device and the input to exist already. Destruction runs
  // the other way, so the calibration goes before the things it refers to.
  sim::SourceMeter meter;
  test::DeviceRoot files;
  NotedRoot root;
  Device device{VTree(&root).set("name", "device")};
  AnalogInIO input{VTree(&root).set("name", "input").set("units", "V")};
  PointsFrontend frontend{VTree(&root).set("name", "frontend"), input};
  FrontendCalibration calibration{VTree(&device)
                                      .set("name", "calibration")
                                      .set("keithley/ip/value", "127.0.0.1")
                                      .set("keithley/port/value", std::to_string(meter.port()))
                                      .set("measured_input/measurement_duration/value", "0.5")
                                      .set("measured_input/sample_count/value", "3"),
                                  device, frontend};
  // Changed by the tests while the publisher runs: a gain of 0 makes the measured value 0, and
  // clearing `publishing` leaves the input without new values.
  std::atomic<double> gain{2.0};
  std::atomic<bool> publishing{true};
  std::atomic<bool> stopping{false};
  std::thread publisher;
};

// The bench configures only the name, the meter's address and port, and two measurement settings,
// so the texts, icons and flags checked here are the class's own defaults.
TEST(CalibrationManager, DefaultsAndMembers) {
  CalibrationBench bench;
  CalibrationManager& manager = bench.calibration;
  EXPECT_EQ(manager.getLabel(), "Device Calibration");
  EXPECT_EQ(manager.detail.get(), "Manages the automated calibration sequences of the device.");
  EXPECT_EQ(manager.icon.get(), "clean");
  EXPECT_TRUE(manager.hidden.get());
  EXPECT_EQ(manager.keithley.getName(), std::string("keithley"));
  EXPECT_EQ(manager.clear_all_button.getLabel(), "Clear All Calibrations");
  EXPECT_EQ(manager.clear_all_button.detail.get(), "Clears all the calibration data, including the user zero.");
  EXPECT_EQ(manager.clear_all_button.icon.get(), "trash");
  EXPECT_EQ(manager.clear_all_button.color.get(), "red");
  EXPECT_TRUE(manager.clear_all_button.confirm.isTrue());
  EXPECT_EQ(manager.measured_input.getLabel(), "Measured Input");
  EXPECT_EQ(manager.measured_input.detail.get(), "The measured input voltage from the frontend.");
  EXPECT_EQ(manager.measured_input.format.get(), "+.4f");
  EXPECT_EQ(manager.measured_input.units.get(), "V");
  EXPECT_TRUE(manager.measured_input.readonly.get());
}

// Only the queue's length is checked for the ranged front end, whose steps are never run: 7 points
// of 6 entries each, and one entry for the fit, make 43.
TEST(CalibrationManager, FrontendPointsAppendSixEntriesPerPointAndOne) {
  CalibrationBench bench;
  SequenceNode plain(VTree(&bench.root).set("name", "plain"));
  plain.init();
  INTFrontendIO range(VTree(&bench.root).set("name", "range_1").set("max_current/value", "1000"), bench.input);
  range.init();
  ASSERT_EQ(range.calibrationPoints().size(), 7u);
  bench.calibration.queueFrontendCalibrationPoints(plain, range);
  EXPECT_EQ(plain.size(), 43u);
  plain.clear();
  // An empty list queues the fit alone, which then receives the empty list.
  bench.frontend.points.clear();
  // Connected only after the direct call above has been counted and cleared, since start() fills
  // the queue through this event.
  plain.get(static_cast<Events>(EVENT_SEQUENCE_QUEUE))
      .connect([&] { bench.calibration.queueFrontendCalibrationPoints(plain, bench.frontend); });
  plain.start();
  ASSERT_TRUE(bench.ended(plain));
  EXPECT_EQ(plain.state.value.get(), "complete");
  EXPECT_EQ(bench.frontend.callCount(), 1);
  EXPECT_TRUE(bench.frontend.receivedPoints().empty());
}

TEST(CalibrationManager, PreparationStepsSendEverySettingAndTurnTheOutputOn) {
  CalibrationBench bench;
  bench.readyMeter();
  SequenceNode prepare(VTree(&bench.calibration).set("name", "prepare"));
  prepare.init();
  bool current = false;
  // One handler serves both rows. It reads `current` at each start, and the flag changes only
  // while the sequence is idle.
  prepare.get(static_cast<Events>(EVENT_SEQUENCE_QUEUE)).connect([&] {
    if (current)
      bench.calibration.queueKeithleySourceCurrent(prepare);
    else
      bench.calibration.queueKeithleySourceVoltage(prepare);
  });
  using Function = sim::SourceMeter::Function;
  struct Row {
    bool current;
    Lines lines;
    Function function;
  };
  // Every setting is sent, the meter's present ones included (the second
  // row finds the output on already).
  for (const Row& row :
       {Row{false,
            {"smu.source.func = smu.FUNC_DC_VOLTAGE", "smu.source.highc = smu.OFF", "smu.source.ilimit.level = 0.100000",
             "smu.source.level = 0.0000000000000000", "smu.measure.func = smu.FUNC_DC_VOLTAGE",
             "smu.source.output = smu.ON"},
            Function::voltage},
        Row{true,
            {"smu.measure.func = smu.FUNC_DC_CURRENT", "smu.source.func = smu.FUNC_DC_CURRENT",
             "smu.source.highc = smu.ON", "smu.source.vlimit.level = 5.000000", "smu.source.level = 0.0000000000000000",
             "smu.source.output = smu.ON"},
            Function::current}}) {
    SCOPED_TRACE(row.current ? "current" : "voltage");
    current = row.current;
    bench.meter.clearLines();
    prepare.start();
    ASSERT_TRUE(bench.ended(prepare));
    EXPECT_EQ(prepare.state.value.get(), "complete");
    // Written by the client; give the meter the time to read them, and more.
    ASSERT_TRUE(wait_until([&] { return bench.settingLines().size() >= row.lines.size(); }));
    // More than three further lines, which can only be reading requests if all is well, must
    // arrive before the comparison. A surplus setting would have reached the log by then and would
    // make the lists differ.
    const std::size_t before = bench.meter.lines().size();
    ASSERT_TRUE(wait_until([&] { return bench.meter.lines().size() > before + 3; }));
    EXPECT_EQ(bench.settingLines(), row.lines);
    const sim::SourceMeter::State state = bench.meter.state();
    EXPECT_EQ(state.source_function, row.function);
    EXPECT_EQ(state.measure_function, row.function);
    EXPECT_TRUE(state.output);
  }
  // The client's own values must agree with the meter after the last row, the one for current.
  EXPECT_EQ(bench.calibration.keithley.output.value.get(), "output_on");
  EXPECT_EQ(bench.calibration.keithley.measure_mode.value.get(), "measure_current");
}

TEST(CalibrationManager, ResetStateSendsTheZeroLevelOnce) {
  CalibrationBench bench;
  bench.readyMeter();
  bench.calibration.keithley.source_value.value.set(0.5);
  // Waits until the level has arrived before the log is cleared; otherwise it could land
  // afterwards and be taken for a line sent by resetState().
  ASSERT_TRUE(wait_until([&] { return bench.settingLines() == Lines{"smu.source.level = 0.5000000000000000"}; }));
  bench.meter.clearLines();
  bench.calibration.resetState();
  // The second call finds the level at 0 already and must send nothing, unlike the preparation
  // steps, which send even unchanged settings.
  bench.calibration.resetState();
  const std::size_t before = bench.meter.lines().size();
  ASSERT_TRUE(wait_until([&] { return bench.meter.lines().size() > before + 3; }));
  EXPECT_EQ(bench.settingLines(), Lines{"smu.source.level = 0.0000000000000000"});
}

TEST(CalibrationManager, ClearAllPostsTheClearOnly) {
  CalibrationBench bench;
  bench.calibration.clear_all_button.value.set(true);
  // Checked without waiting: the clear must have been carried out by the time set() returns.
  EXPECT_EQ(bench.calibration.cleared.load(), 1);
  // The base clears nothing.
  CalibrationManager plain(VTree(&bench.device).set("name", "plain_calibration"), bench.device);
  plain.init();
  plain.clear_all_button.value.set(true);
  EXPECT_EQ(bench.frontend.factor.value.get(), 2.5);
  EXPECT_EQ(bench.calibration.cleared.load(), 1);
}

TEST(CalibrationManager, DownloadNameAndPage) {
  CalibrationBench bench;
  bench.root.admin.device_type.value.set("SZ8");
  struct Row {
    const char* serial;
    const char* attribute;
  };
  // An empty serial number keeps the leading dash. A quotation mark stays as it is in
  // downloadName() and is escaped only in the page's attribute, where it would otherwise end the
  // value early.
  for (const Row& row : {Row{"SN1", "download=\"SN1-SZ8-calibration.json\""},
                         Row{"", "download=\"-SZ8-calibration.json\""},
                         Row{"S\"N", "download=\"S&quot;N-SZ8-calibration.json\""}}) {
    bench.root.admin.serial.value.set(row.serial);
    EXPECT_EQ(bench.calibration.downloadName(), std::string(row.serial) + "-SZ8-calibration.json");
    HTML page;
    bench.calibration.renderContentHTML(page);
    std::string out;
    page.write(out, "\"");
    EXPECT_NE(out.find(row.attribute), std::string::npos) << out;
  }
  HTML page;
  bench.calibration.renderContentHTML(page);
  ASSERT_EQ(page.childCount(), 2u);
  EXPECT_EQ(page.child(0).tag(), "details");  // the meter's
  const HTML& row = page.child(1);
  EXPECT_EQ(*row.attribute("class"), "row gaps align-center justify-between");
  ASSERT_EQ(row.childCount(), 2u);
  EXPECT_NE(row.child(0).attribute("class")->find("bp5-minimal"), std::string::npos);
  const HTML& link = row.child(1);
  EXPECT_EQ(link.tag(), "a");
  EXPECT_EQ(*link.attribute("class"), "bp5-button bp5-intent-primary bp5-icon-download");
  EXPECT_EQ(*link.attribute("href"), "/root/config/calibration.json");
  EXPECT_EQ(link.text(), "Download Calibration File");
}

TEST(CalibrationManager, ARunRecordsEachPointAndFitsTheFrontEnd) {
  CalibrationBench bench;
  bench.readyMeter();
  bench.calibration.frontend_sequence.start();
  ASSERT_TRUE(bench.ended(bench.calibration.frontend_sequence, 30s));
  EXPECT_EQ(bench.calibration.frontend_sequence.state.value.get(), "complete");
  ASSERT_EQ(bench.frontend.callCount(), 1);
  const Points points = bench.frontend.receivedPoints();
  ASSERT_EQ(points.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    const double level = i == 0 ? 0.5 : 1.0;
    // The tolerances are relative: for the level 0.5 the readback may be off by 0.00005, and the
    // measured value, expected at 1.0, by 0.001.
    EXPECT_NEAR(points[i].source, level, level * 1e-4);
    EXPECT_NEAR(points[i].measured, 2.0 * level, 2.0 * level * 1e-3);
  }
  EXPECT_EQ(bench.faults(), 0);
  EXPECT_EQ(bench.calibration.restored.load(), 1);
  // The restore step put the level back to 0.
  EXPECT_EQ(bench.calibration.keithley.source_value.value.get(), 0.0);
}

TEST(CalibrationManager, FailedRunsKeepTheCalibrationAndSayWhere) {
  struct Row {
    const char* name;
    std::function<void(CalibrationBench&)> arrange;
    const char* where;
  };
  // Each row breaks the run at a later stage than the connection or at the connection itself, and
  // names the text the fault must give for that place. The first two rows skip readyMeter(), so
  // the run has to bring the meter up itself.
  const std::vector<Row> rows = {
      {"nothing listening", [](CalibrationBench& b) { b.calibration.keithley.port.value.set(1); }, "the connection to the source meter"},
      // Connected, but never past the read-back.
      {"a meter that never answers", [](CalibrationBench& b) { b.meter.setSilent(true); }, "the connection to the source meter"},
      {"readings stuck",
       [](CalibrationBench& b) {
         b.readyMeter();
         // Every reading is now 0.123, which never comes near the requested 0.5, so the level
         // cannot settle.
         b.meter.stickReadings(0.123);
       },
       "the settling of the source level 0.5"},
      {"a measurement that never finishes",
       [](CalibrationBench& b) {
         b.readyMeter();
         b.publishing.store(false);
       },
       "the measurement of the point 0.5"},
      {"a measured value of 0",
       [](CalibrationBench& b) {
         b.readyMeter();
         // The level still settles, because the meter itself works; only the input's value is 0,
         // and a point with a source level other than 0 is refused for it.
         b.gain.store(0.0);
       },
       "the point 0.5 (readback"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A fresh bench for each row, so that neither the disturbed meter nor the earlier fault
    // carries over into the next count.
    CalibrationBench bench;
    row.arrange(bench);
    SequenceNode& sequence = bench.calibration.frontend_sequence;
    sequence.start();
    ASSERT_TRUE(bench.ended(sequence, 60s));
    EXPECT_EQ(sequence.state.value.get(), "failed");
    EXPECT_EQ(sequence.state.color.get(), "red");
    EXPECT_EQ(bench.faults(), 1);
    const auto notes = bench.root.notes();
    ASSERT_FALSE(notes.empty());
    EXPECT_NE(notes.back().first.find("Frontend Calibration failed at " + std::string(row.where)), std::string::npos)
        << notes.back().first;
    // The run had set the factor to 1; the snapshot is back.
    EXPECT_EQ(bench.frontend.factor.value.get(), 2.5);
    // The fit must not be reached, while the restore step must run in spite of the failure.
    EXPECT_EQ(bench.frontend.callCount(), 0);
    EXPECT_EQ(bench.calibration.restored.load(), 1);
  }
}

// A loaded machine or a busy meter may take longer over the read-back than a
// meter is given to connect: while the meter keeps answering, the run waits.
TEST(CalibrationManager, AMeterThatReadsBackSlowlyIsWaitedFor) {
  CalibrationBench bench;
  // Each of the two configuration answers comes 3 s after its first byte.
  bench.meter.splitAnswers(1, 3000ms);
  const auto begun = std::chrono::steady_clock::now();
  SequenceNode& sequence = bench.calibration.frontend_sequence;
  sequence.start();
  ASSERT_TRUE(wait_until([&] { return bench.calibration.keithley.replyState() == Keithley2450::reading; }, 30s));
  // Proves that the delay really outlasted the connection timeout; without this check the test
  // could pass on a run that never had to wait.
  EXPECT_GE(std::chrono::steady_clock::now() - begun, std::chrono::milliseconds(CalibrationManager::kMeterTimeoutMs));
  // Lifts the delay before the measurements, whose readings would otherwise each take 3 s as well.
  bench.meter.splitAnswers(0, 0ms);
  ASSERT_TRUE(bench.ended(sequence, 60s));
  EXPECT_EQ(sequence.state.value.get(), "complete");
  EXPECT_EQ(bench.faults(), 0);
  EXPECT_EQ(bench.frontend.callCount(), 1);
}

TEST(CalibrationManager, AStopPutsTheCalibrationBackAndRunsTheRestoreStep) {
  CalibrationBench bench;
  bench.readyMeter();
  SequenceNode& sequence = bench.calibration.frontend_sequence;
  sequence.start();
  // The level 1.0 belongs to the second point, so the stop falls in the middle of a run that has
  // already changed both the factor and the source level.
  ASSERT_TRUE(wait_until([&] { return bench.calibration.keithley.source_value.value.get() == 1.0; }, 20s));
  EXPECT_EQ(bench.frontend.factor.value.get(), 1.0);
  sequence.stop();
  // The restore step may run after stop() has returned, so it is waited for, and the drain follows
  // before the restored values are read.
  ASSERT_TRUE(wait_until([&] { return bench.calibration.restored.load() == 1; }));
  ASSERT_TRUE(bench.drain());
  EXPECT_EQ(bench.frontend.factor.value.get(), 2.5);
  EXPECT_EQ(bench.calibration.keithley.source_value.value.get(), 0.0);
  // A stop is not a failure: the state returns to "ready" and no fault is posted.
  EXPECT_EQ(sequence.state.value.get(), "ready");
  EXPECT_EQ(bench.frontend.callCount(), 0);
  EXPECT_EQ(bench.faults(), 0);
}

TEST(CalibrationManager, AZeroLevelWaitsItsFiveSecondsAndTheRunGoesOn) {
  CalibrationBench bench;
  bench.frontend.points = {{0.0, 0.0}, {0.5, 0.0}};
  bench.readyMeter();
  // Taken after the meter is ready, so that connecting does not count towards the five seconds.
  const auto begin = std::chrono::steady_clock::now();
  bench.calibration.frontend_sequence.start();
  ASSERT_TRUE(bench.ended(bench.calibration.frontend_sequence, 30s));
  EXPECT_GE(std::chrono::steady_clock::now() - begin, 5s);
  EXPECT_EQ(bench.calibration.frontend_sequence.state.value.get(), "complete");
  ASSERT_EQ(bench.frontend.callCount(), 1);
  // Both points reach the fit. At the level 0 the input publishes 2 x 0 = 0, which is accepted
  // here although the same measured value fails a run at the level 0.5.
  EXPECT_EQ(bench.frontend.receivedPoints().size(), 2u);
  EXPECT_EQ(bench.faults(), 0);
}

}  // namespace
