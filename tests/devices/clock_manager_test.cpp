/*
 * Exercises the clock node's uptime, time zone, tick period and NTP job against a simulated
 * system. Files land below a temporary device root, kernel calls go to a simulated board, and
 * shell commands are recorded so that their exact text and order can be compared. The time sources
 * are static hooks shared by the whole process, so the fixture saves them and puts them back after
 * each test. Under the test root a posted job runs at once on the posting thread; under the real
 * root it waits until the test polls the general context.
 */
#include "devices/ClockManager.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <regex>
#include <thread>
#include <string>
#include <vector>

#include "core/Root.h"
#include "formats/HTML.h"
#include "std/device.h"
#include "std/filesystem.h"
#include "std/platform/host_commands.h"
#include "std/platform/neutrino.h"
#include "std/xtime.h"
#include "support/BareRoot.h"
#include "support/CapturedOutput.h"
#include "support/ClockedTest.h"
#include "support/CommandAnswers.h"
#include "support/DeviceRoot.h"
#include "support/HtmlElements.h"
#include "support/SimulatedBoard.h"
#include "support/TestRoot.h"
#include "support/WaitUntil.h"

namespace {

// Compared as a whole, so the order counts: a running daemon is ended first because ntpdate can't
// use the NTP port while ntpd holds it, then the time is set once, and the daemon is started last.
// The tests that use these lines must configure the servers s1, s2 and s3.
const std::vector<std::string> kNtpLines = {
    "/bin/slay -Q ntpd > /dev/null 2>&1",
    "/usr/sbin/ntpdate -b -p1 s1 s2 s3 > /dev/null 2>&1",
    "/usr/sbin/ntpd -g -c /etc/ntp.conf > /dev/null 2>&1",
};

struct ClockTest : test::ClockedTest {
  test::DeviceRoot device_root;
  test::SimulatedBoard board;
  test::TestRoot root;
  std::string saved_zone = xtime::time_zone();
  // Saved while the fixture is built, before a test body can replace the hook.
  std::function<std::uint64_t()> saved_monotonic = ClockManager::monotonic_ns;
  std::function<std::uint64_t()> saved_rate = ClockManager::cycle_rate;

  void SetUp() override {
    ClockedTest::SetUp();
    // The record is shared between tests, so lines left by an earlier one must go.
    host_commands::clear_recorded();
  }
  void TearDown() override {
    xtime::set_time_zone(saved_zone);
    // A test may leave a lambda here that refers to its own locals; keeping it past the test would
    // leave a dangling reference.
    ClockManager::monotonic_ns = saved_monotonic;
    ClockManager::cycle_rate = saved_rate;
    ClockedTest::TearDown();
  }
  int errorsWith(test::CapturedOutput& output, const std::string& text) {
    int count = 0;
    for (const std::string& message : output.messages())
      if (message.rfind("Error: ", 0) == 0 && message.find(text) != std::string::npos) ++count;
    return count;
  }
};

TEST(ClockUptime, MessageChangesUnitAtItsBounds) {
  struct Case {
    double seconds;
    const char* text;
  };
  // The unit is chosen from the seconds before they are rounded for display. 59.99 is still below
  // 60 and prints as "60.0 seconds", and 86399 / 3600 = 23.9997 prints as "24.0 hours".
  for (const Case& c : std::vector<Case>{{0, "0.0 seconds"},
                                         {59.99, "60.0 seconds"},
                                         {60, "1.0 minutes"},
                                         {150, "2.5 minutes"},
                                         {3600, "1.0 hours"},
                                         {86399, "24.0 hours"},
                                         {86400, "1.0 days"}})
    EXPECT_EQ(ClockManager::uptimeText(c.seconds), c.text) << c.seconds;
}

TEST_F(ClockTest, UpdateCountsUptimeFromConstructionAndFormatsTheTime) {
  std::uint64_t now_ns = 5'000'000'000;
  // Replaced before the clock is built, because the constructor takes the starting point that the
  // uptime is counted from.
  ClockManager::monotonic_ns = [&] { return now_ns; };
  ClockManager clock(test::named(&root, "clock"));
  now_ns += 150'000'000'000;
  clock.update();
  EXPECT_NEAR(clock.uptime_seconds.value.get(), 150.0, 1e-9);
  EXPECT_EQ(clock.uptime_message.value.get(), "2.5 minutes");
  // 150 s + 86250 s = 86400 s, exactly the bound where days begin.
  now_ns += 86'250'000'000'000;
  clock.update();
  EXPECT_EQ(clock.uptime_message.value.get(), "1.0 days");
  EXPECT_TRUE(std::regex_match(clock.system_time_string.value.get(),
                               std::regex(R"(\d\d/\d\d/\d\d \d\d:\d\d:\d\d\.\d{6})")))
      << clock.system_time_string.value.get();
  // The bound tells the unit: the present time since the Unix epoch exceeds it in nanoseconds, but
  // would be about a thousand times too small in microseconds.
  EXPECT_GT(clock.system_time_int.value.get(), 1'600'000'000'000'000'000ull);
}

TEST_F(ClockTest, TimeZoneIsSetOnlyWhenItDiffers) {
  ClockManager clock(test::named(&root, "clock"));
  int sets = 0;
  // The zone the system has, read back the way the clock reads it.
  auto system_zone = [] {
    char buffer[256] = {};
    // confstr counts the terminating null in the length it returns. A result below 2 therefore
    // means no zone or an empty one, and n - 1 drops the null.
    std::size_t n = nto::confstr(nto::CS_TIMEZONE, buffer, sizeof buffer);
    return n < 2 ? std::string() : std::string(buffer, n - 1);
  };
  clock.init();
  // Connected after init, so changes made while starting are not counted.
  clock.system_time_zone.get(EVENT_VALUE_CHANGED).connect([&] { ++sets; });

  clock.system_time_zone.value.set("EST5EDT,M3.2.0,M11.1.0");
  EXPECT_EQ(system_zone(), "EST5EDT,M3.2.0,M11.1.0");
  // Changes the system's zone behind the clock's back. applyTimeZone then has to restore the
  // setting although the setting itself has not changed.
  xtime::set_time_zone("UTC0");
  clock.applyTimeZone();
  EXPECT_EQ(system_zone(), "EST5EDT,M3.2.0,M11.1.0");

  // An empty setting clears the system's zone.
  clock.system_time_zone.value.set("");
  EXPECT_EQ(system_zone(), "");
  EXPECT_EQ(xtime::time_zone(), "");
  // The two writes to the setting; applyTimeZone adds none.
  EXPECT_EQ(sets, 2);
}

TEST_F(ClockTest, ClockPeriodFollowsTheOptionsAndKeepsItsValueOnFailure) {
  ClockManager clock(test::named(&root, "clock"));
  clock.init();
  EXPECT_EQ(clock.rtc_period.value.get(), 1000);  // the first run read it
  clock.rtc_500.value.set(true);
  EXPECT_EQ(clock.rtc_period.value.get(), 500);
  // The option is in microseconds and the kernel's period in nanoseconds: 500 becomes 500000.
  EXPECT_EQ(board->kernel().clockPeriodNs(), 500000u);

  // Arms a single failure with EPERM, whose system text is looked for in the error line below.
  board->kernel().clockPeriodFaults().failNext(1, EPERM);
  test::CapturedOutput output;
  clock.setClockPeriod(100);
  EXPECT_EQ(errorsWith(output, " Failed to set clock"), 1);
  EXPECT_EQ(errorsWith(output, "Operation not permitted"), 1);
  EXPECT_EQ(clock.rtc_period.value.get(), 500);
}

TEST_F(ClockTest, CycleRateShowsItsLowThirtyTwoBits) {
  // The rate needs 33 bits. Its low 32 are 0x80000001, which reads as -2147483647 in the signed
  // field.
  ClockManager::cycle_rate = [] { return 0x1'8000'0001ull; };
  ClockManager clock(test::named(&root, "clock"));
  clock.init();
  EXPECT_EQ(clock.cycles_per_second.value.get(), static_cast<int>(0x80000001u));
  EXPECT_EQ(clock.cpu_speed.value.get(), static_cast<int>(xtime::cpu_speed()));
}

TEST_F(ClockTest, NtpJobWritesTheFileAndRunsTheThreeTools) {
  ClockManager clock(test::named(&root, "clock")
                         .set("ntp_server_1/value", "s1")
                         .set("ntp_server_2/value", "s2")
                         .set("ntp_server_3/value", "s3"));
  clock.init();
  // Starting may already have run the job once; clearing leaves just the lines of the explicit
  // call.
  host_commands::clear_recorded();
  clock.configureNTPSettings();
  EXPECT_EQ(device_root.read("/etc/ntp.conf"), "server s1\nserver s2\nserver s3\n\ndriftfile /etc/ntp.drift\n\n");
  EXPECT_EQ(host_commands::recorded(), kNtpLines);
  EXPECT_FALSE(clock.isPending());
}

TEST_F(ClockTest, NtpDisabledOrNeverSetDoesNothing) {
  for (bool never_set : {false, true}) {
    // A value given while no clock runs counts as never set.
    if (never_set) xtime::cached_ns.store(0);
    ClockManager clock(test::named(&root, "clock").set("ntp_enabled/value", never_set ? "true" : "false"));
    clock.init();
    // Time runs again from here, but the value keeps its state from when it was given. The checks
    // below thus cover a setting that is "true" and still does not count as set.
    xtime::cached_ns.store(5000);
    EXPECT_FALSE(clock.ntp_enabled.isTrue());
    clock.configureNTPSettings();
    clock.ntp_server_1.value.set("other");
    EXPECT_FALSE(filesystem::exists(device_root.path("/etc/ntp.conf")));
    EXPECT_TRUE(host_commands::recorded().empty());
  }
}

TEST_F(ClockTest, SecondTriggerWhileAJobRunsIsDropped) {
  ClockManager clock(test::named(&root, "clock")
                         .set("ntp_server_1/value", "s1")
                         .set("ntp_server_2/value", "s2")
                         .set("ntp_server_3/value", "s3"));
  clock.init();
  auto answers = std::make_unique<test::CommandAnswers>();
  // Holds the job at its first command, so it is still pending when the second trigger comes.
  answers->hold("/bin/slay");
  host_commands::clear_recorded();
  // The test root runs posted jobs at once, on the thread that posts.
  std::thread first([&] { clock.configureNTPSettings(); });
  // Without this wait the second trigger could arrive before the first job has begun.
  ASSERT_TRUE(answers->waitHeld(1));
  EXPECT_TRUE(clock.isPending());
  clock.configureNTPSettings();
  clock.ntp_server_2.value.set("s2");  // equal: no trigger either
  answers->release(0);
  // The job has ended once the thread is joined, so the record can be read without a race.
  first.join();
  answers.reset();
  EXPECT_EQ(host_commands::recorded(), kNtpLines);
  EXPECT_FALSE(clock.isPending());
  // Once the job has ended, a trigger runs it again.
  clock.ntp_server_2.value.set("s2b");
  // Three lines from the first job and three from this one.
  EXPECT_EQ(host_commands::recorded().size(), 6u);
}

TEST_F(ClockTest, ServersThatAreNoNamesAreRefused) {
  // The names end up in a shell command line and in ntp.conf. There a semicolon would end the
  // command, a space would make two arguments, a newline would add a line to the file, and a
  // leading dash would read as an option.
  for (const char* server : {"s1; reboot", "a b", "x\nserver evil", "", "-bad"}) {
    ClockManager clock(test::named(&root, "clock"));
    clock.init();
    host_commands::clear_recorded();
    test::CapturedOutput output;
    clock.ntp_server_2.value.set(server);
    EXPECT_EQ(errorsWith(output, clock.ntp_server_2.getPath()), 1) << server;
    EXPECT_FALSE(filesystem::exists(device_root.path("/etc/ntp.conf"))) << server;
    EXPECT_TRUE(host_commands::recorded().empty()) << server;
    EXPECT_FALSE(clock.isPending());
  }
  for (const char* server : {"pool.ntp.example", "192.0.2.1", "2001:db8::1", "time-1"})
    EXPECT_TRUE(ClockManager::isServerName(server)) << server;
}

TEST_F(ClockTest, PreviewAndContent) {
  ClockManager clock(test::named(&root, "clock"));
  clock.init0();
  HTML element;
  HTML& fieldset = clock.renderPreviewHTML(element);
  EXPECT_EQ(fieldset.tag(), "fieldset");
  ASSERT_EQ(fieldset.childCount(), 2u);
  EXPECT_EQ(fieldset.child(0).tag(), "legend");
  EXPECT_EQ(test::attr(fieldset.child(1), "class"), "column gaps");

  HTML content;
  clock.renderContentHTML(content);
  std::vector<const HTML*> sections = test::all(content, "details");
  ASSERT_EQ(sections.size(), 2u);
}

// The administration node's clock under the real root: the network-up event
// of "net" starts the job on the root's general context.
TEST(ClockUnderRoot, NetworkUpTriggersTheNtpJob) {
  test::DeviceRoot device_root;
  test::SimulatedBoard board;
  xtime::cached_ns.store(1000);
  std::unique_ptr<Root> root = test::bare_root();
  ASSERT_NE(root, nullptr);
  ClockManager& clock = root->admin.clock;
  EXPECT_TRUE(clock.hidden.get());
  clock.ntp_server_1.value.set("s1");
  clock.ntp_server_2.value.set("s2");
  clock.ntp_server_3.value.set("s3");
  clock.init1();
  clock.init2();
  clock.init3();
  // An io_context that has run out of work counts as stopped, and poll would return at once
  // without the restart.
  auto drain = [&] {
    root->async.ioContext().restart();
    root->async.ioContext().poll();
  };
  drain();  // the first run
  host_commands::clear_recorded();
  root->net.emit(NetworkManager::kNetworkUpEvent);
  drain();
  EXPECT_EQ(host_commands::recorded(), kNtpLines);
  EXPECT_EQ(device_root.read("/etc/ntp.conf"), "server s1\nserver s2\nserver s3\n\ndriftfile /etc/ntp.drift\n\n");
  root->net.emit(NetworkManager::kNetworkUpEvent);
  drain();
  // The second event comes after the first job has ended, so it is not dropped: 3 + 3 lines.
  EXPECT_EQ(host_commands::recorded().size(), 6u);
}

}  // namespace
