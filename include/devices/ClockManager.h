#pragma once
// Time on the controller: the system time as a number and as text, the POSIX
// time zone of the system, the NTP client (the system's ntpd and ntpdate,
// configured through "/etc/ntp.conf"), the system clock's tick period, the
// CPU speed and cycle-counter rate, and the running time of the program.
// The administration node holds one as its hidden child "clock".
//
// NTP is reconfigured on every network-up event and on every change of the
// NTP settings while enabled; one job at a time, a trigger while one waits or
// runs is dropped. Server texts that are not host names or addresses are
// refused before they reach the file or a command line.
//
// Threads: update runs on the 100 ms routine, the first-run and NTP jobs on the
// root's general context, the triggers and option presses on whichever thread
// fires them; `pending` is an atomic test-and-set.

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "core/AnalogIO.h"
#include "core/ButtonIO.h"
#include "core/Component.h"
#include "core/DigitalIO.h"
#include "core/IO.h"
#include "core/SelectIO.h"
#include "core/StringIO.h"

class ClockManager : public Component {
 public:
  // Public time servers given by address, so that no name lookup is needed.
  static constexpr const char* kDefaultServer1 = "129.6.15.28";
  static constexpr const char* kDefaultServer2 = "129.6.15.29";
  static constexpr const char* kDefaultServer3 = "132.163.97.1";

  explicit ClockManager(const VTree& tree);
  ~ClockManager() override;

  HTML& renderPreviewHTML(HTML& element) const override;
  void init3() override;
  HTML& renderContentHTML(HTML& element) const override;

  // The 100 ms step: system time, its text and the uptime.
  void update();
  // Makes the system's time zone equal to system_time_zone.
  void applyTimeZone();
  void readClockPeriod();
  // Sets the system clock's period in microseconds, then reads it back.
  void setClockPeriod(int microseconds);
  // Queues the NTP job when NTP is on and no job is pending.
  void configureNTPSettings();
  // The NTP job itself (on the general context).
  void reconfigureNTP();
  bool isPending() const { return pending_.load(); }

  // The uptime text of a number of seconds: "60.0 seconds", "2.5 minutes".
  static std::string uptimeText(double seconds);
  // Whether a text may stand as an NTP server: a host name or an address.
  static bool isServerName(const std::string& text);

  // Seams for tests: the monotonic clock of the uptime (nanoseconds) and the
  // cycle-counter rate.
  static std::function<std::uint64_t()> monotonic_ns;
  static std::function<std::uint64_t()> cycle_rate;

  IO<unsigned long long> system_time_int;
  StringIO system_time_string;
  StringIO system_time_zone;
  DigitalIO ntp_enabled;
  StringIO ntp_server_1;
  StringIO ntp_server_2;
  StringIO ntp_server_3;
  AnalogIO uptime_seconds;
  StringIO uptime_message;
  IO<int> rtc_period;
  SelectIO rtc_select;
  ButtonIO rtc_1000;
  ButtonIO rtc_500;
  ButtonIO rtc_100;
  IO<int> cpu_speed;
  IO<int> cycles_per_second;

 private:
  void onInitialized();
  void firstRun();

  std::uint64_t previousStepNs_;  // routine thread after the first run
  std::atomic<bool> pending_{false};
};
