/*
 * Reads lines from an oxygen sensor's serial port on a poll thread and turns them into smoothed
 * readings. Each pass resolves the port path, reads one line and splits it into alternating tags
 * and values. A good oxygen percentage feeds a watchdog, and the ready state needs both that
 * watchdog and a valid last percentage. The stop flag is shared by the driver wait, the serial
 * read and the destructor, so shutdown need not sit out their time limits.
 */
#include "products/Luminox.h"

#include <cstdlib>

#include "core/member.h"
#include "std/command.h"
#include "std/device.h"
#include "std/filesystem.h"
#include "std/logging.h"

namespace {

constexpr const char* kLuminoxNotReady = "not_ready";
constexpr const char* kLuminoxReady = "ready";

VTree luminox_defaults(const VTree& tree) {
  return VTree()
      .set("label", "Oxygen Sensor")
      .set("icon", "wind")
      .set("detail", "Digital oxygen, temperature, and pressure sensor.")
      .merge(tree);
}

VTree luminox_reading(Vertex* owner, const char* name, const char* label, const char* detail, const char* units,
                      const char* format) {
  return member::tree(owner, name, label, detail).set("units", units).set("format", format).set("readonly", "true");
}

// A decimal number with an optional sign and fraction after optional
// blanks, and nothing else: no exponent, no "inf", no hexadecimal.
bool luminox_number(std::string_view field, double& value) {
  // The whole field must be used up and hold at least one digit: " -20.5" gives -20.5 and "5."
  // gives 5, while "-", "." and "20.9x" are refused. value is written only on success.
  std::size_t i = 0;
  while (i < field.size() && (field[i] == ' ' || field[i] == '\t')) ++i;
  const std::size_t start = i;
  if (i < field.size() && (field[i] == '+' || field[i] == '-')) ++i;
  std::size_t digits = 0;
  while (i < field.size() && field[i] >= '0' && field[i] <= '9') ++i, ++digits;
  if (i < field.size() && field[i] == '.') {
    ++i;
    while (i < field.size() && field[i] >= '0' && field[i] <= '9') ++i, ++digits;
  }
  if (digits == 0 || i != field.size()) return false;
  // strtod needs a terminated string, which a string_view into the middle of a line does not give.
  const std::string text(field.substr(start));
  value = std::strtod(text.c_str(), nullptr);
  return true;
}

}  // namespace

Luminox::Luminox(const VTree& tree)
    : Component(luminox_defaults(tree)),
      poll(member::tree(this, "poll").set("rate/value", "2.0")),
      serial_watchdog_interlock(member::tree(this, "serial_watchdog_interlock", "Serial Watchdog Interlock",
                                             "Watchdog on the incoming serial data stream.")
                                    .set("time_limit/value", "3.0")),
      serial_filename(member::tree(this, "serial_filename", "Serial Filename", "The filepath to the serial driver.")
                          .set("value", "/dev/ser5")
                          .set("readonly", "true")
                          .set("hidden", "true")),
      oxygen_percent_raw(luminox_reading(this, "oxygen_percent_raw", "Oxygen Raw",
                                         "The oxygen percentage read by the sensor without offset", "%", ".2f")
                             .set("hidden", "true")),
      oxygen_percent(luminox_reading(this, "oxygen_percent", "Oxygen Percentage",
                                     "The oxygen percentage read by the sensor.", "%", ".2f")),
      oxygen_offset(member::tree(this, "oxygen_offset", "Oxygen Offset", "The calibration offset for the sensor.")
                        .set("units", "%")
                        .set("store", "config")
                        .set("value", "0"),
                    &oxygen_percent_raw),
      oxygen_ppm(luminox_reading(this, "oxygen_ppm", "Oxygen PPM", "Luminox measured oxygen parts per million.", "PPM",
                                 ".1f")),
      pressure(luminox_reading(this, "pressure", "Pressure", "Luminox measured pressure.", "bar", ".1f")),
      temperature(
          luminox_reading(this, "temperature", "Temperature", "Luminox measured temperature.", "°C", ".1f")) {
  poll.get(EVENT_CONTEXT_THREAD_ENTERED).connect([this] {
    // The flag is cleared on entry so that a thread started again after a stop does not find its
    // waits already ended.
    stop_.clear();
    startDriver();
  });
  poll.get(Service::EVENT_PROCESS).connect([this] { readLine(); });
  // The stop passes end a wait for the port at once.
  poll.get(EVENT_NODE_STOPPING).connect([this] { stop_.raise(); });
  // Smoothing writes the raw percentage, and this handler derives the corrected one from it.
  oxygen_percent_raw.get(EVENT_VALUE_CHANGED).connect([this] { updateOffset(); });
  serial_watchdog_interlock.get(EVENT_VALUE_CHANGED).connect([this] { updateState(); });
  get(EVENT_NODE_INITIALIZED).connect([this] { state.value.set(kLuminoxNotReady); });
}

Luminox::~Luminox() {
  // The poll thread reads the members: it ends before they go.
  stop_.raise();
  poll.Context::stop();
  poll.join();
}

// Resolves the configured path under the device rules; an empty result means it was refused. The
// refused path is remembered so that the same one seen again on a later pass is passed on with
// first = false. An accepted path clears the memory.
std::string Luminox::confinedPath() {
  const std::string path = serial_filename.value.get();
  const bool first = path != refused_path_;
  std::string host = device::confined(path, "/", first);
  refused_path_ = host.empty() ? path : std::string();
  return host;
}

bool Luminox::serialPathExists() {
  const std::string host = confinedPath();
  return !host.empty() && filesystem::exists(host);
}

// Runs the driver command only when the port is absent, gives it time to create the port, then
// looks again and logs a failure.
void Luminox::startDriver() {
  if (!serialPathExists()) {
    Command(kDriverCommand).system();
    stop_.wait(kDriverStartMs);
  }
  if (!serialPathExists())
    logging::log(0, "src/products/luminox.cpp", 45, "Error: ", "Luminox serial driver failed to start");
}

void Luminox::readLine() {
  // The path is resolved again on each pass, so a port that appears later or a changed setting is
  // picked up without a restart.
  const std::string host = confinedPath();
  if (host.empty() || !filesystem::exists(host)) return;
  std::string line;
  if (serial::read_line(device::device_path(host), line, kLineBuffer - 1, kReadLimitMs, &stop_) == serial::Read::line)
    parseLine(line);
}

// Splits at each space and pairs the tokens: "O 210.5 % 20.9" gives O = 210.5 and % = 20.9. The
// tag state is reset first, so a line cut off after a tag cannot shift the pairs of the next one.
void Luminox::parseLine(std::string_view line) {
  expect_tag_ = true;
  tag_.clear();
  std::size_t start = 0;
  for (;;) {
    const std::size_t space = line.find(' ', start);
    handleToken(line.substr(start, space == std::string_view::npos ? std::string_view::npos : space - start));
    if (space == std::string_view::npos) break;
    start = space + 1;
  }
}

void Luminox::handleToken(std::string_view field) {
  if (expect_tag_) {
    tag_.assign(field.data(), field.size());
    expect_tag_ = false;
    return;
  }
  expect_tag_ = true;
  double value = 0;
  const bool number = luminox_number(field, value);
  if (tag_ == "%") {
    // A value that is no number or no percentage is no reading: the
    // watchdog is not fed and the sensor is not ready until a good one.
    if (!number || !(value >= 0.0 && value <= 100.0)) {
      reading_valid_ = false;
      updateState();
      return;
    }
    // The valid flag is raised before the watchdog is fed, so a state update caused by the
    // interlock already sees the good reading.
    oxygen_percent_raw.smooth(value, kAlpha);
    reading_valid_ = true;
    serial_watchdog_interlock.tickle();
    updateState();
    return;
  }
  // A bad value in the other channels is dropped and leaves the last reading and the ready state
  // as they were.
  if (!number) return;
  // Unknown tags fall through without effect. Pressure is scaled by 0.001 to match its bar units:
  // 1013 becomes 1.013.
  if (tag_ == "O")
    oxygen_ppm.smooth(value, kAlpha);
  else if (tag_ == "T")
    temperature.smooth(value, kAlpha);
  else if (tag_ == "P")
    pressure.smooth(value * 0.001, kAlpha);
}

// The offset is subtracted: a raw 20.9 % with an offset of 0.4 shows 20.5 %.
void Luminox::updateOffset() {
  oxygen_percent.value.setAlways(oxygen_percent_raw.value.get() - oxygen_offset.value.get());
}

// Ready needs a watchdog value that is set and zero, plus a valid last percentage. An unset
// watchdog counts as not ready, and calls before initialization are ignored.
void Luminox::updateState() {
  if (!isInitialized()) return;
  const bool watchdog_ok = !serial_watchdog_interlock.value.isUnset() && serial_watchdog_interlock.value.get() == 0;
  state.value.set(watchdog_ok && reading_valid_.load() ? kLuminoxReady : kLuminoxNotReady);
}
