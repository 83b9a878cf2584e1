/*
 * Publishes system time and uptime, and applies the time zone, the clock period and the NTP setup
 * to the operating system. A routine refreshes the time values, while work that needs a single
 * start is posted from init3 and runs in firstRun. Changes to the servers or the NTP switch, and
 * the network coming up, all lead to configureNTPSettings, which uses pending_ to keep at most one
 * reconfiguration queued or running. The posted reconfigureNTP then checks the names, writes the
 * configuration and restarts the daemon.
 */
#include "devices/ClockManager.h"

#include <arpa/inet.h>

#include <ctime>

#include "core/NodeFactory.h"
#include "core/Root.h"
#include "core/member.h"
#include "formats/HTML.h"
#include "std/command.h"
#include "std/device.h"
#include "std/filesystem.h"
#include "std/fmx.h"
#include "std/logging.h"
#include "std/network.h"
#include "std/platform/neutrino.h"
#include "std/xtime.h"

namespace {

NodeFactory::Registration<ClockManager> ClockManager_registration("clock_manager");

VTree clock_defaults(const VTree& tree) {
  return VTree()
      .set("icon", "time")
      .set("label", "System Time and Clock")
      .set("detail", "Monitor and control system time and clock configurations.")
      .merge(tree);
}

// The NTP settings share one store and one permission level, so they are saved and protected
// alike.
VTree ntp_setting(Vertex* owner, const char* name, const char* label, const char* detail, const char* value) {
  return member::tree(owner, name, label, detail)
      .set("value", value)
      .set("store", "network")
      .set("permissions", "protected");
}

constexpr const char* kNtpServerDetail = "Points to a NTP server that will tell the system what time of day it is.";

// Joins seconds and nanoseconds into one count: 2 s and 5 ns give 2000000005. The seconds are
// widened to 64 bits before the multiplication so that it does not overflow a narrower type.
std::uint64_t clock_monotonic_ns() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<std::uint64_t>(t.tv_sec) * 1000000000ull + static_cast<std::uint64_t>(t.tv_nsec);
}

}  // namespace

// Both time sources are replaceable functions. The constructor already calls monotonic_ns for its
// first time mark, so a replacement has to be in place before an object is built.
std::function<std::uint64_t()> ClockManager::monotonic_ns = clock_monotonic_ns;
std::function<std::uint64_t()> ClockManager::cycle_rate = [] { return xtime::cycles_per_second(); };

ClockManager::ClockManager(const VTree& tree)
    : Component(clock_defaults(tree)),
      system_time_int(member::tree(this, "system_time_int", "System Time",
                                   "The device time in nano seconds since Jan 1 1970.")
                          .set("readonly", "true")
                          .set("hidden", "true")),
      system_time_string(member::tree(this, "system_time_string", "System Time",
                                      "The device time formatted as a human friendly string.")
                             .set("alias", "system_time")
                             .set("readonly", "true")),
      system_time_zone(
          member::tree(this, "system_time_zone", "Time Zone", "The POSIX time zone configuration string.")
              .set("store", "admin")),
      ntp_enabled(ntp_setting(this, "ntp_enabled", "NTP Client Enabled",
                              "Enables the use of the NTP protocol to set the system time.", "true")),
      ntp_server_1(ntp_setting(this, "ntp_server_1", "NTP Server 1", kNtpServerDetail, kDefaultServer1)),
      ntp_server_2(ntp_setting(this, "ntp_server_2", "NTP Server 2", kNtpServerDetail, kDefaultServer2)),
      ntp_server_3(ntp_setting(this, "ntp_server_3", "NTP Server 3", kNtpServerDetail, kDefaultServer3)),
      uptime_seconds(member::tree(this, "uptime_seconds", "Uptime Seconds",
                                  "The total seconds that the system has been running for.")
                         .set("units", "s")
                         .set("value", "0")
                         .set("readonly", "true")),
      uptime_message(member::tree(this, "uptime_message", "Uptime", "The total time that the system has been running for.")
                         .set("value", "0 Seconds")
                         .set("readonly", "true")),
      rtc_period(member::tree(this, "rtc_period", "RTC Period", "The time duration between OS thread management.")
                     .set("units", "μs")
                     .set("readonly", "true")),
      rtc_select(member::tree(this, "rtc_select", "RTC Period", "The desired user setting for the RTC Period.")
                     .set("value", "1000")),
      rtc_1000([this] {
        // The press handler is connected on the tree before the option is built from it. The
        // parent is rtc_select, so that member has to be constructed before its options.
        VTree option = member::tree(&rtc_select, "1000", "1ms");
        option.events().get(EVENT_IO_PRESSED).connect([this] { setClockPeriod(1000); });
        return option;
      }()),
      rtc_500([this] {
        VTree option = member::tree(&rtc_select, "500", "500μs");
        option.events().get(EVENT_IO_PRESSED).connect([this] { setClockPeriod(500); });
        return option;
      }()),
      rtc_100([this] {
        VTree option = member::tree(&rtc_select, "100", "100μs");
        option.events().get(EVENT_IO_PRESSED).connect([this] { setClockPeriod(100); });
        return option;
      }()),
      cpu_speed(member::tree(this, "cpu_speed", "CPU speed", "Speed of the CPU in cycles per second")
                    .set("units", "MHz")
                    .set("hidden", "true")
                    .set("readonly", "true")),
      cycles_per_second(
          member::tree(this, "cycles_per_second", "Cycles/Second").set("hidden", "true").set("readonly", "true")),
      previousStepNs_(monotonic_ns()) {
  get(EVENT_NODE_INITIALIZED).connect([this] { onInitialized(); });
}

ClockManager::~ClockManager() = default;

void ClockManager::init3() {
  // Posted rather than called, so firstRun is left to the node queue instead of running inside
  // init3.
  Node::post([this] { firstRun(); });
  // Under a root of another type the cast gives null, and the network event is simply not
  // connected.
  if (auto* root = dynamic_cast<Root*>(getRoot()))
    root->net.get(NetworkManager::kNetworkUpEvent).connect([this] { configureNTPSettings(); });
  Component::init3();
}

// Any server change requests the whole NTP setup again, since the three names are written and used
// together.
void ClockManager::onInitialized() {
  addRoutine(100, [this] { update(); }, 5);
  for (StringIO* server : {&ntp_server_1, &ntp_server_2, &ntp_server_3})
    server->get(EVENT_VALUE_CHANGED).connect([this] { configureNTPSettings(); });
  ntp_enabled.get(EVENT_VALUE_CHANGED).connect([this] { configureNTPSettings(); });
}

void ClockManager::firstRun() {
  readClockPeriod();
  cpu_speed.value.set(static_cast<int>(xtime::cpu_speed()));
  // Only the low 32 bits fit the IO; a faster counter shows wrapped.
  cycles_per_second.value.set(static_cast<int>(static_cast<std::uint32_t>(cycle_rate())));
  applyTimeZone();
  update();
  // Connected last because the start value has just been applied directly; from here on, only
  // changes need the handler.
  system_time_zone.get(EVENT_VALUE_CHANGED).connect([this] { applyTimeZone(); });
}

// Picks the largest unit that has been reached: 59 gives "59.0 seconds", 90 gives "1.5 minutes"
// and exactly 3600 gives "1.0 hours". The choice is made before rounding, so 59.96 still reads
// "60.0 seconds".
std::string ClockManager::uptimeText(double seconds) {
  std::string out;
  if (seconds < 60) fmx::format(out, "{0:.1f} seconds", seconds);
  else if (seconds < 3600) fmx::format(out, "{0:.1f} minutes", seconds / 60);
  else if (seconds < 86400) fmx::format(out, "{0:.1f} hours", seconds / 3600);
  else fmx::format(out, "{0:.1f} days", seconds / 86400);
  return out;
}

void ClockManager::update() {
  system_time_int.value.set(xtime::now_ns());
  system_time_string.value.set(xtime::log_timestamp());
  const std::uint64_t now = monotonic_ns();
  // Uptime is accumulated from steps of the monotonic source, so setting the system time does not
  // make it jump. The factor turns nanoseconds into seconds: a step of 100000000 adds 0.1.
  uptime_seconds.add(static_cast<double>(now - previousStepNs_) * 1e-9);
  previousStepNs_ = monotonic_ns();
  uptime_message.value.set(uptimeText(uptime_seconds.value.get()));
}

void ClockManager::applyTimeZone() {
  char buffer[256] = {};
  const std::size_t length = nto::confstr(nto::CS_TIMEZONE, buffer, sizeof buffer);
  // confstr counts the terminating null, so a four-character zone returns 5 and keeps 4. A length
  // of 0 or 1 means failure or an empty zone, and the min holds a longer zone to what fits the
  // buffer.
  const std::string current = length < 2 ? std::string() : std::string(buffer, std::min(length - 1, sizeof buffer - 1));
  const std::string wanted = system_time_zone.value.get();
  // Writing is skipped when the system already has the wanted zone.
  if (current == wanted) return;
  // The copy provides a writable character pointer for the call below; wanted is const.
  std::string value = wanted;
  nto::confstr(nto::CS_SET | nto::CS_TIMEZONE, value.data(), 0);
}

void ClockManager::readClockPeriod() {
  nto::clockperiod old{};
  // With no new period given, the call only queries the current one. A failure is logged and
  // leaves rtc_period at its previous value.
  if (nto::ClockPeriod(CLOCK_REALTIME, nullptr, &old, 0) == -1) {
    LOG("Error: ", logging::errno_text(), " Failed to get clock");
    return;
  }
  // Nanoseconds become whole microseconds by integer division, so 999847 shows as 999.
  rtc_period.value.set(static_cast<int>(old.nsec / 1000));
}

// Takes microseconds and hands over nanoseconds, 500 becoming 500000. After a success the period
// is read back, so rtc_period shows what the system reports and not just what was asked for.
void ClockManager::setClockPeriod(int microseconds) {
  const nto::clockperiod period{static_cast<std::uint32_t>(microseconds) * 1000u, 0};
  if (nto::ClockPeriod(CLOCK_REALTIME, &period, nullptr, 0) == -1) {
    LOG("Error: ", logging::errno_text(), " Failed to set clock");
    return;
  }
  readClockPeriod();
}

void ClockManager::configureNTPSettings() {
  if (!ntp_enabled.isTrue()) return;
  // The exchange lets only the first request through until the flag is cleared. Several servers
  // changed in a row therefore cause one run, which reads the names when it starts.
  if (pending_.exchange(true)) return;
  Node::post([this] { reconfigureNTP(); });
}

// IPv6 text gets a check of its own through inet_pton, which returns 1 only for a well-formed
// address.
bool ClockManager::isServerName(const std::string& text) {
  if (network::is_valid_host_name(text)) return true;
  in6_addr address{};
  return inet_pton(AF_INET6, text.c_str(), &address) == 1;
}

void ClockManager::reconfigureNTP() {
  const StringIO* servers[] = {&ntp_server_1, &ntp_server_2, &ntp_server_3};
  std::string names[3];
  // All three names are checked before anything is written or stopped, so one bad entry leaves the
  // current file and daemon untouched.
  for (int i = 0; i < 3; ++i) {
    names[i] = servers[i]->value.get();
    // The servers go into a configuration file and a shell line unquoted, as
    // the tools read them: anything but a name or an address is refused.
    if (!isServerName(names[i])) {
      LOG("Error: ", servers[i]->getPath(), " is no host name or address; NTP is not configured");
      // The flag has to be cleared on this exit as well, or later requests would be dropped in
      // configureNTPSettings.
      pending_.store(false);
      return;
    }
  }
  filesystem::write_file(device::path("/etc/ntp.conf"), "server " + names[0] + "\nserver " + names[1] + "\nserver " +
                                                             names[2] + "\n\ndriftfile /etc/ntp.drift\n\n",
                         true);
  xtime::sleep_ms(100);
  // The daemon is stopped before ntpdate runs, because both use the NTP port and ntpdate cannot
  // bind it while ntpd holds it.
  Command("/bin/slay").arg("-Q").arg("ntpd").quiet().execute();
  xtime::sleep_ms(100);
  // Steps the clock at once (-b) from a single sample per server (-p1), so the daemon started next
  // begins close to the right time.
  Command("/usr/sbin/ntpdate").arg("-b").arg("-p1").arg(names[0]).arg(names[1]).arg(names[2]).quiet().execute();
  xtime::sleep_ms(100);
  Command("/usr/sbin/ntpd").arg("-g").arg("-c /etc/ntp.conf").quiet().execute();
  pending_.store(false);
}

HTML& ClockManager::renderContentHTML(HTML& element) const {
  element.addPreviews(HTML::NodeClasses{{&system_time_string, "bp5-inline bp5-fill"}, {&system_time_zone, "bp5-inline"}});
  element.addSection("", "NTP Settings", "globe")
      .addPreviews(HTML::NodeClasses{{&ntp_enabled, "bp5-inline"},
                                     {&ntp_server_1, "bp5-inline"},
                                     {&ntp_server_2, "bp5-inline"},
                                     {&ntp_server_3, "bp5-inline"}});
  element.addSection("", "Real-time Clock", "stopwatch")
      .addPreviews(HTML::NodeClasses{
          {&rtc_select, "bp5-inline"}, {&rtc_period, "bp5-inline compact"}, {&cpu_speed, "bp5-inline compact"}});
  return element;
}

// Returns the new fieldset and not element, so classes added by the caller land on the preview
// itself.
HTML& ClockManager::renderPreviewHTML(HTML& element) const {
  HTML& fieldset = element.addChild("fieldset");
  renderLinkHTML(fieldset.addChild("legend"));
  fieldset.addDiv("column gaps").addPreview(system_time_string);
  return fieldset;
}
