#pragma once
// The digital oxygen sensor on a serial line: it reports oxygen (partial
// pressure and percent), temperature and pressure as text lines,
//
//   "O 0200.0 T +20.0 P 1000 % 020.00 E 0000"
//
// fields split at single spaces and taken as tag, value, tag, value from the
// first field. "O" goes to oxygen_ppm, "T" to temperature, "P" times 0.001 to
// pressure (mbar to bar), "%" to oxygen_percent_raw and restarts the serial
// watchdog; other tags, a value that is no number (with its tag) and a last
// field without a partner change nothing. Each value is a smoothing step of
// alpha 0.5 on its IO; oxygen_percent follows oxygen_percent_raw less the
// stored oxygen_offset at every change.
//
// A "%" value outside 0 ... 100 is no reading: it is dropped like a value that
// is no number and the sensor counts as not ready until the next good one.
//
// The component's state is "not_ready" from initialisation and "ready" only
// while the serial watchdog is OK and the last "%" value was a reading, so
// that whoever watches the state trips on a sensor that is missing, silent
// or faulty.
//
// The poll service's thread makes sure the serial driver runs when it starts
// (the driver's command goes through the command layer, which only records
// it on a PC) and then reads one line per cycle, opening and closing the port
// each time. A wait for the port gives up after kReadLimitMs and ends at the
// service's stop, so a silent sensor never holds up the stop.
//
// The port's path comes from serial_filename and goes through the device
// root's confinement: a path that leads out of the root counts as missing.
//
// Not registered with the node factory: the remote sensor builds it.
//
// Threads: startDriver, readLine and the IO updates with their listeners run
// on the poll service's thread; the state also follows the watchdog on the
// thread that evaluates it (the control loop).

#include <atomic>
#include <string>
#include <string_view>

#include "core/AnalogIO.h"
#include "core/Component.h"
#include "core/Service.h"
#include "core/StringIO.h"
#include "core/WatchdogInterlockIO.h"
#include "core/ZeroIO.h"
#include "std/serial.h"

class Luminox : public Component {
 public:
  static constexpr const char* kDriverCommand = "devc-seromap -u5 -e -F -b9600 -c48000000/16 0x481AA000^2,46";
  // The line buffer: at most one character less is read.
  static constexpr std::size_t kLineBuffer = 128;
  static constexpr int kReadLimitMs = 1000;
  static constexpr int kDriverStartMs = 500;
  static constexpr double kAlpha = 0.5;

  explicit Luminox(const VTree& tree);
  ~Luminox() override;

  // Once per start of the poll thread: starts the serial driver when the
  // port's path is missing and logs an error when it stays missing.
  void startDriver();
  // One line from the port, parsed; nothing while the path is missing.
  void readLine();
  // The pairs of one line (the parser starts expecting a tag).
  void parseLine(std::string_view line);
  // One field of a line.
  void handleToken(std::string_view field);

  // Whether serial_filename names a device file inside the device root.
  bool serialPathExists();

 private:
  void updateOffset();
  void updateState();
  // The host path of serial_filename, "" when refused; the refusal is logged
  // once per distinct path.
  std::string confinedPath();

  serial::Wakeup stop_;
  bool expect_tag_ = true;
  std::string tag_;
  std::atomic<bool> reading_valid_{false};
  std::string refused_path_;  // poll thread only

 public:
  Service poll;
  WatchdogInterlockIO serial_watchdog_interlock;
  StringIO serial_filename;
  AnalogIO oxygen_percent_raw;
  AnalogIO oxygen_percent;
  ZeroIO oxygen_offset;
  AnalogIO oxygen_ppm;
  AnalogIO pressure;
  AnalogIO temperature;
};
