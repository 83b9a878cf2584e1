#include "products/CalibrationManager.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <vector>

#include "core/AdminManager.h"
#include "core/MeasureIO.h"
#include "core/QNetClient.h"
#include "core/SequenceNode.h"
#include "core/member.h"
#include "devices/AnalogInIO.h"
#include "devices/Device.h"
#include "formats/HTML.h"
#include "products/controls/ControllerBase.h"
#include "std/logging.h"
#include "std/network.h"
#include "std/x2x.h"

namespace {

VTree calibration_manager_defaults(const VTree& tree) {
  return VTree()
      .set("label", "Device Calibration")
      .set("detail", "Manages the automated calibration sequences of the device.")
      .set("icon", "clean")
      .set("hidden", "true")
      .merge(tree);
}

// The reset command of a controller's commanded state.
constexpr unsigned short kResetCommand = 3;

std::string calibration_level_text(double level) {
  std::string text;
  x2x::to_string(level, text);
  return text;
}

// One settling of the source meter: the level that the step commanded and
// the readings the client has taken since. A reading that was in flight when
// the level was commanded was measured at the level before; the one after it
// was asked for after the command and is the first that can show the new
// level.
struct CalibrationSettling {
  static constexpr std::uint64_t kFreshReading = 2;

  std::atomic<double> level{0.0};
  std::shared_ptr<std::atomic<std::uint64_t>> readings = std::make_shared<std::atomic<std::uint64_t>>(0);
  Disconnector subscription;
  bool subscribed = false;

  ~CalibrationSettling() { subscription(); }

  // On the sequence's strand: counts from here, then commands the level.
  void command(Keithley2450& meter, double value) {
    level.store(value);
    readings->store(0);
    if (!subscribed) {
      subscription = meter.measure_readback.value.get(EVENT_VALUE_CHANGED).connect(
          [readings = readings] { readings->fetch_add(1); });
      subscribed = true;
    }
    meter.source_value.value.setAlways(value);
  }
  // A reading taken after the command, within `tolerance` percent of the
  // level commanded. Neither a reading from before the command (one that
  // matches because the level was sourced before, by an earlier run) nor a
  // source value that something else wrote since counts.
  bool settled(const Keithley2450& meter, double tolerance) const {
    if (readings->load() < kFreshReading) return false;
    const double value = level.load();
    return std::fabs(value - meter.measure_readback.value.get()) < std::fabs(tolerance * 0.01 * value);
  }
};

}  // namespace

CalibrationManager::CalibrationManager(const VTree& tree, Device& device)
    : Component(calibration_manager_defaults(tree)),
      device_(device),
      keithley(member::tree(this, "keithley")),
      clear_all_button(member::tree(this, "clear_all_button", "Clear All Calibrations",
                                    "Clears all the calibration data, including the user zero.")
                           .set("icon", "trash")
                           .set("color", "red")
                           .set("confirm/value", "true")),
      measured_input(member::tree(this, "measured_input", "Measured Input", "The measured input voltage from the frontend.")
                         .set("format", "+.4f")
                         .set("units", "V")
                         .set("readonly", "true")) {
  clear_all_button.get(EVENT_IO_PRESSED).connect([this] { post([this] { clearCalibration(); }); });
  get(EVENT_NODE_INITIALIZED).connect([this] { guardSequences(); });
}

CalibrationManager::~CalibrationManager() = default;

VTree CalibrationManager::offsetSequenceTree(Vertex* owner) {
  return member::tree(owner, "offset_sequence", "Offset Sequence",
                      "Sequence to calibrate the leakage currents across all ranges.")
      .set("start_button/label", "Calibrate DC Offsets")
      .set("start_button/detail",
           "Recalibrates all DC offset voltages across all ranges. Ensure nothing is connected to the inputs "
           "before starting.")
      .set("start_button/confirm/value", "true")
      .set("start_button/icon", "alignment-horizontal-center");
}

void CalibrationManager::resetState() {
  AnalogIO& level = keithley.source_value;
  if (!level.value.isUnset() && level.value.get() == 0.0) return;
  level.value.set(0.0);
}

void CalibrationManager::clearCalibration() {}

HTML& CalibrationManager::renderCalibration(HTML& element) const { return element; }

std::string CalibrationManager::downloadName() const {
  std::string serial;
  std::string type;
  Vertex* top = device_.getRoot();
  if (const auto* admin = dynamic_cast<const AdminManager*>(top ? top->findChild("admin") : nullptr)) {
    serial = admin->serial.value.get();
    type = admin->device_type.value.get();
  }
  return serial + "-" + type + "-calibration.json";
}

HTML& CalibrationManager::renderContentHTML(HTML& element) const {
  keithley.renderDetailsHTML(element);
  renderCalibration(element);
  HTML& row = element.addRow("gaps align-center justify-between");
  clear_all_button.renderInputHTML(row).addClass("bp5-minimal");
  addDownloadLink(row, "bp5-button bp5-intent-primary bp5-icon-download");
  return element;
}

HTML& CalibrationManager::addDownloadLink(HTML& parent, const char* classes) const {
  return parent.addChild("a")
      .setAttribute("class", classes)
      .setAttribute("href", "/root/config/calibration.json")
      .setAttribute("download", downloadName())
      .setText("Download Calibration File");
}

// ------------------------------------------------------------------ calibrations and sessions

void CalibrationManager::guardSequences() {
  std::vector<SequenceNode*> sequences;
  // The manager's own sequences, not the measurements' (they run inside a
  // calibration's steps), and the inputs' own calibration sequences.
  forEachChildNodeRecursive<SequenceNode>([&](SequenceNode* sequence) {
    if (!dynamic_cast<const MeasureIO*>(sequence->getParent())) sequences.push_back(sequence);
  });
  device_.forEachChildNodeRecursive<AnalogInIO>(
      [&](AnalogInIO* input) { sequences.push_back(&input->calibrate_input_sequence); });
  for (SequenceNode* sequence : sequences) {
    for (ButtonIO* button : {&sequence->start_button, &sequence->universal_button})
      if (button->permissions.timestamp() == 0) button->permissions.set("protected");
    // Another manager of the device may have guarded an input's sequence
    // already, with the same condition.
    if (!sequence->isStartGuarded()) sequence->guardStart([this] { return startRefusal(); });
  }
  std::lock_guard<std::mutex> lock(runs_mutex_);
  guarded_ = std::move(sequences);
}

std::string CalibrationManager::startRefusal() const {
  std::string refusal;
  // The commanded state, which every start, stop and reset sets and the
  // firmware follows within a cycle: a controller whose firmware block is
  // not there (yet) runs no session either.
  device_.forEachChildNodeRecursive<ControllerBase>([&](ControllerBase* controller) {
    const auto& command = controller->pru_command_state.value;
    if (refusal.empty() && (command.isUnset() || command.get() != kResetCommand))
      refusal = "the controller " + controller->getPath() + " must be reset to calibrate";
  });
  return refusal;
}

const SequenceNode* CalibrationManager::busySequence() const {
  std::lock_guard<std::mutex> lock(runs_mutex_);
  for (const SequenceNode* sequence : guarded_)
    if (sequence->running()) return sequence;
  for (const auto& [sequence, run] : runs_)
    if (run->puttingBack()) return sequence;
  return nullptr;
}

const SequenceNode* CalibrationManager::calibrationBusy(const Node& device) {
  const SequenceNode* busy = nullptr;
  const_cast<Node&>(device).forEachChildNodeRecursive<CalibrationManager>([&](CalibrationManager* manager) {
    if (!busy) busy = manager->busySequence();
  });
  return busy;
}

// ------------------------------------------------------------------ runs

CalibrationRun& CalibrationManager::beginRun(SequenceNode& sequence) {
  CalibrationRun* run = nullptr;
  {
    std::lock_guard<std::mutex> lock(runs_mutex_);
    std::unique_ptr<CalibrationRun>& slot = runs_[&sequence];
    if (!slot) slot = std::make_unique<CalibrationRun>(*this, sequence);
    run = slot.get();
  }
  run->begin();
  return *run;
}

void CalibrationManager::finishRun(SequenceNode& sequence, std::function<void()> restore) {
  auto last = [this, restore = std::move(restore)] {
    resetState();
    if (restore) restore();
  };
  if (CalibrationRun* run = runOf(sequence))
    run->addRestore(std::move(last));
  else
    sequence.emplaceBackTask(std::move(last));
}

CalibrationRun* CalibrationManager::runOf(SequenceNode& sequence) {
  std::lock_guard<std::mutex> lock(runs_mutex_);
  auto found = runs_.find(&sequence);
  return found != runs_.end() && found->second->active() ? found->second.get() : nullptr;
}

void CalibrationManager::addMeterAwait(SequenceNode& sequence, std::function<bool()> condition,
                                       std::uint32_t timeout_ms, std::string what) {
  if (CalibrationRun* run = runOf(sequence))
    run->addAwait(std::move(condition), timeout_ms, kAwaitPeriodMs, std::move(what));
  else
    sequence.addAwait(std::move(condition), timeout_ms, kAwaitPeriodMs);
}

void CalibrationManager::startMeasuredInput() {
  measured_input.collecting.value.set(true);
  measured_input.startMeasurement();
}

// ------------------------------------------------------------------ steps

void CalibrationManager::queueKeithleyConnect(SequenceNode& sequence) {
  sequence.emplaceBackTask([this] {
    if (keithley.enabled.isTrue()) return;
    try {
      keithley.enabled.value.set(true);
    } catch (const std::exception& error) {
      // An ip that is no address: the connection await runs out.
      LOG("Error: ", error.what(), " ", keithley.ip.value.get(), " ", getPath());
    }
  });
  // Connected, then past the read-back: the reset that the meter's greeting
  // brings would undo the settings the next steps send before it. The
  // read-back is a dozen exchanges, which a loaded machine may take seconds
  // over: it is bounded by the meter's silence, not by its length, so that a
  // meter that answers slowly is waited for and one that says nothing fails
  // as soon as at the connection.
  const std::string what =
      "the connection to the source meter " + keithley.ip.value.get() + ":" + std::to_string(keithley.port.value.get());
  addMeterAwait(sequence, [this] { return keithley.socket.connected.isTrue(); }, kMeterTimeoutMs, what);
  // Read back, or lost, or silent; the step after tells which.
  sequence.addAwait(
      [this] {
        if (!keithley.socket.connected.isTrue() || keithley.replyState() == Keithley2450::reading) return true;
        return std::chrono::steady_clock::now() - keithley.socket.lastActivity() >=
               std::chrono::milliseconds(kMeterTimeoutMs);
      },
      kMeterReadBackTimeoutMs, kAwaitPeriodMs);
  sequence.emplaceBackTask([this, &sequence, what](Sequence::Continuation next) {
    const bool ready = keithley.socket.connected.isTrue() && keithley.replyState() == Keithley2450::reading;
    CalibrationRun* run = ready ? nullptr : runOf(sequence);
    next(run ? run->fail(what) : 1);
  });
}

void CalibrationManager::queueKeithleyCommandWait(SequenceNode& sequence) {
  addMeterAwait(
      sequence, [this] { return keithley.socket.isWriteQueueEmpty(); }, kMeterTimeoutMs,
      "the commands to the source meter");
}

void CalibrationManager::queueKeithleySourceToleranceWait(SequenceNode& sequence, double level, double tolerance) {
  auto settling = std::make_shared<CalibrationSettling>();
  sequence.emplaceBackTask([this, settling, level] { settling->command(keithley, level); });
  queueKeithleyCommandWait(sequence);
  auto settled = [this, settling, tolerance] { return settling->settled(keithley, tolerance); };
  // A level of 0 can never settle within a tolerance of 0: the wait runs its
  // time and the run goes on.
  if (level == 0.0)
    sequence.addAwait(std::move(settled), kMeterTimeoutMs, kAwaitPeriodMs);
  else
    addMeterAwait(sequence, std::move(settled), kMeterTimeoutMs,
                  "the settling of the source level " + calibration_level_text(level));
}

void CalibrationManager::queueKeithleySourceToleranceWait(SequenceNode& sequence, std::function<double()> level,
                                                          double tolerance, std::string level_name) {
  auto settling = std::make_shared<CalibrationSettling>();
  sequence.emplaceBackTask(
      [this, settling, level = std::move(level)] { settling->command(keithley, level()); });
  queueKeithleyCommandWait(sequence);
  addMeterAwait(
      sequence, [this, settling, tolerance] { return settling->settled(keithley, tolerance); }, kMeterTimeoutMs,
      "the settling of the source level " + level_name);
}

void CalibrationManager::queueKeithleySourceVoltage(SequenceNode& sequence) {
  queueKeithleyConnect(sequence);
  sequence.emplaceBackTask([this] {
    keithley.source_mode.value.setAlways("source_voltage");
    keithley.high_capacitance.value.setAlways(false);
    keithley.source_limit.value.setAlways(0.1);
    keithley.source_value.value.setAlways(0.0);
  });
  queueKeithleyCommandWait(sequence);
  sequence.emplaceBackTask([this] { keithley.measure_mode.value.setAlways("measure_voltage"); });
  queueKeithleyCommandWait(sequence);
  sequence.emplaceBackTask([this] { keithley.output.value.setAlways("output_on"); });
  queueKeithleyCommandWait(sequence);
}

void CalibrationManager::queueKeithleySourceCurrent(SequenceNode& sequence) {
  queueKeithleyConnect(sequence);
  sequence.emplaceBackTask([this] {
    keithley.measure_mode.value.setAlways("measure_current");
    keithley.source_mode.value.setAlways("source_current");
    keithley.high_capacitance.value.setAlways(true);
    keithley.source_limit.value.setAlways(5.0);
    keithley.source_value.value.setAlways(0.0);
  });
  queueKeithleyCommandWait(sequence);
  sequence.emplaceBackTask([this] { keithley.output.value.setAlways("output_on"); });
  queueKeithleyCommandWait(sequence);
}

void CalibrationManager::queueFrontendCalibrationPoints(SequenceNode& sequence, FrontendIO& frontend) {
  CalibrationRun* run = runOf(sequence);
  if (run) run->keepCalibrationOf(frontend);
  auto points = std::make_shared<std::vector<CalibrationPoint>>(frontend.calibrationPoints());
  const double duration = measured_input.measurement_duration.value.get();
  // A point is given twice its duration of the input's sample time, which
  // moves only as the input's samples arrive: a machine that drains them late
  // makes the point slower, not failed. The program's clock bounds only an
  // input that delivers nothing.
  const auto limit_ns = x2x::saturate<std::uint64_t>(duration > 0 ? duration * 2e9 : 0.0);
  const auto stall_ms = x2x::saturate<std::uint32_t>(kMeasurementStallMs + (duration > 0 ? duration * 2000.0 : 0.0));
  for (std::size_t i = 0; i < points->size(); ++i) {
    const double reference = (*points)[i].source;
    const std::string level = calibration_level_text(reference);
    queueKeithleySourceToleranceWait(sequence, reference, 0.01);
    sequence.emplaceBackTask([this] { startMeasuredInput(); });
    // Done, or out of sample time; the step after tells which.
    addMeterAwait(
        sequence,
        [this, limit_ns] { return !measured_input.collecting.value.get() || measured_input.sampledSpanNs() >= limit_ns; },
        stall_ms, "the measurement of the point " + level);
    sequence.emplaceBackTask([this, &sequence, points, i, reference, level](Sequence::Continuation next) {
      // Still collecting, or ended short of its samples: no measurement.
      const std::uint32_t wanted = measured_input.sampleLimit();
      if (measured_input.collecting.value.get() || measured_input.sampleCount() < wanted) {
        if (CalibrationRun* open = runOf(sequence)) {
          next(open->fail("the measurement of the point " + level));
          return;
        }
      }
      CalibrationPoint& point = (*points)[i];
      point.source = keithley.measure_readback.value.get();
      point.measured = measured_input.value.get();
      const bool unusable = !std::isfinite(point.source) ||
                            (reference != 0.0 && (point.measured == 0.0 || !std::isfinite(point.measured)));
      CalibrationRun* open = unusable ? runOf(sequence) : nullptr;
      if (!open) {
        next(1);
        return;
      }
      std::string readback;
      std::string measured;
      x2x::to_string(point.source, readback);
      x2x::to_string(point.measured, measured);
      next(open->fail("the point " + level + " (readback " + readback + ", measured " + measured + ")"));
    });
  }
  sequence.emplaceBackTask([points, &frontend] { frontend.calibrateFromPoints(*points); });
}

std::string CalibrationManager::fixtureFilePath(const QNetClient& client, const StringIO& device_path,
                                                const char* suffix) const {
  const std::string host = client.hostname.value.get();
  if (!network::is_valid_host_name(host)) {
    LOG("Error: ", "Invalid universal test host name '", host, "' ", getPath());
    return {};
  }
  const std::string base = device_path.value.get();
  if (!qnet::is_io_path(base)) {
    LOG("Error: ", "Invalid universal test device path '", base, "' ", getPath());
    return {};
  }
  return base + suffix;
}

void CalibrationManager::showFixtureLink(QNetClient& client, StateIO<std::string>& state, bool ok, const char* down) {
  if (!ok) client.closeFiles();
  const char* text = ok ? "connected" : down;
  const char* color = ok ? "green" : "red";
  if (state.value.isUnset() || state.value.get() != text) state.value.set(text);
  if (state.color.isUnset() || state.color.get() != color) state.color.set(color);
}

std::function<bool()> CalibrationManager::doneOrStalled(std::function<bool()> done,
                                                        std::function<std::uint64_t()> board_ns) {
  struct Seen {
    bool started = false;
    std::uint64_t board = 0;
    std::chrono::steady_clock::time_point moved;
  };
  auto seen = std::make_shared<Seen>();
  return [done = std::move(done), board_ns = std::move(board_ns), seen] {
    const std::uint64_t board = board_ns();
    const auto now = std::chrono::steady_clock::now();
    if (!seen->started || board != seen->board) {
      seen->started = true;
      seen->board = board;
      seen->moved = now;
    }
    return done() || now - seen->moved >= std::chrono::milliseconds(kMeasurementStallMs);
  };
}
