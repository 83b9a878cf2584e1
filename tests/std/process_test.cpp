/*
 * Tests what the program learns about its system and about processes: board kind, system texts,
 * abilities, lookup of a pid and process information, followed by the device commands that the
 * last of these relies on. The machine name comes from a simulated board, and the kind derived
 * from it is read once and then kept for that board. DeviceRoot supplies a made-up /proc for the
 * pid search. Failures are injected or provoked, and the tests check errno, the log text and that
 * output blocks stay unchanged.
 */
#include "std/process.h"

#include <gtest/gtest.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <barrier>
#include <thread>

#include "std/devctl.h"
#include "support/CapturedOutput.h"
#include "support/DeviceRoot.h"
#include "support/SimulatedBoard.h"

namespace {

TEST(Process, BoardKindFromTheMachineName) {
  struct Case {
    const char* machine;
    int kind;
    bool am335x, am572x;
  } cases[] = {
      {"AM335X_BeagleBone", 1, true, false},
      {"TI-DRA74X-AM572X-EVM", 2, false, true},
      {"am335x_beaglebone", 4, false, false},
      {"TI-DRA74X-AM572X-EVM ", 4, false, false},
      {"", 4, false, false},
  };
  for (const auto& c : cases) {
    test::SimulatedBoard board(c.machine);
    EXPECT_EQ(process::machine(), c.machine);
    EXPECT_EQ(process::board(), c.kind) << c.machine;
    EXPECT_EQ(process::is_am335x(), c.am335x) << c.machine;
    EXPECT_EQ(process::is_am572x(), c.am572x) << c.machine;
  }
}

TEST(Process, BoardKindIsReadOnceAndKept) {
  test::SimulatedBoard board("TI-DRA74X-AM572X-EVM");
  // This first query fixes the kind, so it has to come before the machine name changes below.
  EXPECT_EQ(process::board(), 2);
  // A machine name that changes later does not change the kind.
  sim::MachineScope other(sim::Profile::for_machine("AM335X_BeagleBone"));
  EXPECT_EQ(process::machine(), "AM335X_BeagleBone");
  EXPECT_EQ(process::board(), 2);
}

TEST(Process, FirstQueriesFromTwoThreadsAgree) {
  for (const char* machine : {"AM335X_BeagleBone", "TI-DRA74X-AM572X-EVM", "other"}) {
    test::SimulatedBoard board(machine);
    // The barrier lets both threads go at the same moment, so that their first queries have a
    // chance to overlap while the kind is still unread.
    std::barrier start(2);
    int kinds[2] = {};
    std::thread a([&] {
      start.arrive_and_wait();
      kinds[0] = process::board();
    });
    std::thread b([&] {
      start.arrive_and_wait();
      // The second thread enters through is_am572x, so the first reading may be started by either
      // function, and both must arrive at the same kind.
      kinds[1] = process::is_am572x() ? 2 : process::board();
    });
    a.join();
    b.join();
    EXPECT_EQ(kinds[0], kinds[1]) << machine;
    EXPECT_EQ(kinds[0], process::board()) << machine;
  }
}

TEST(Process, SystemTexts) {
  struct utsname host;
  ASSERT_EQ(uname(&host), 0);
  EXPECT_EQ(process::os_name(), host.sysname);
  EXPECT_EQ(process::os_version(), host.release);
  EXPECT_EQ(process::architecture(), host.machine);
  // The processor's name depends on the host, so the test can only ask that there is one.
  EXPECT_FALSE(process::cpu_name().empty());
  EXPECT_EQ(process::own_pid(), getpid());
}

TEST(Process, LongMachineNamesAreCutTo255) {
  test::SimulatedBoard board(std::string(300, 'm'));
  // The name is cut, not refused: 255 of the 300 characters remain, and the board counts as
  // unknown.
  EXPECT_EQ(process::machine(), std::string(255, 'm'));
  EXPECT_EQ(process::board(), 4);
}

TEST(Process, SetAbilitiesAsksForEachAbilityInOrder) {
  test::SimulatedBoard board;
  board->kernel().abilityFaults().failNext(1, EPERM);  // a refused ability does not stop the rest
  // The result is 0 despite the refused first ability, because only the last call's status is
  // returned.
  EXPECT_EQ(process::set_abilities(), 0);
  const std::vector<int> expected = {45, 51, 28, 27, 9,  34, 7,  48, 13, 4,  29, 31, 30, 59, 39, 18, 20, 19, 16,
                                     17, 5,  40, 52, 33, 6,  14, 57, 10, 8,  55, 35, 2,  36, 0,  54, 41, 37};
  auto calls = board->kernel().abilityCalls();
  ASSERT_EQ(calls.size(), expected.size());
  for (std::size_t i = 0; i < calls.size(); ++i) {
    EXPECT_EQ(calls[i].pid, 0);
    // The ability is the listed number added to a fixed base: the first, 45, is asked for as
    // 0x1002002D. A change in the order fails here too.
    EXPECT_EQ(calls[i].ability, 0x10020000u + expected[i]) << i;
  }
  EXPECT_EQ(calls[0].error, EPERM);

  // With -1 the fault lasts beyond one call and still applies to the last ability, whose status is
  // the result.
  board->kernel().abilityFaults().failNext(-1, EPERM);
  EXPECT_EQ(process::set_abilities(), EPERM);  // the status of the last call
}

TEST(Process, PidFindsAProcessByItsCommandLine) {
  test::DeviceRoot root;
  using namespace std::string_literals;
  // Arguments in cmdline are separated by zero bytes. The s suffix keeps them in the string; a
  // plain literal converted to std::string would end at the first one.
  root.write("/proc/1/cmdline", "/sbin/init\0splash\0"s);
  root.write("/proc/1234/cmdline", "/root/qva\0--config\0/root/config/system.xml\0"s);
  root.write("/proc/77/status", "no command line here");
  root.write("/proc/self/cmdline", "/bin/only-self\0"s);
  root.write("/proc/99999999999/cmdline", "overflowing\0"s);
  root.write("/proc/-12/cmdline", "negative\0"s);
  root.write("/proc/+13/cmdline", "positive\0"s);

  EXPECT_EQ(process::pid("/root/qva"), 1234);
  // Part of an argument is enough: the text is found inside /root/config/system.xml.
  EXPECT_EQ(process::pid("system.xml"), 1234);  // any argument, not only the program
  EXPECT_EQ(process::pid("splash"), 1);
  EXPECT_EQ(process::pid("not running"), 0);
  EXPECT_EQ(process::pid("only-self"), 0);  // matched, but not a number
  // 99999999999 does not fit an int, so the directory name yields no pid even though the command
  // line matches.
  EXPECT_EQ(process::pid("overflowing"), 0);
  // The directory name is read as a signed number, so a leading minus or plus is accepted.
  EXPECT_EQ(process::pid("negative"), -12);
  EXPECT_EQ(process::pid("positive"), 13);
}

TEST(Process, PidWithoutAProcessList) {
  test::DeviceRoot root;
  test::CapturedOutput out;
  EXPECT_EQ(process::pid("anything"), 0);
  EXPECT_TRUE(out.messages().empty());
}

TEST(Process, InfoOfARunningProcess) {
  test::SimulatedBoard board;
  nto::procfs_info info{};
  // A pid that no process has; it must be replaced here, and in the next test it must survive the
  // failure.
  info.pid = -5;
  process::info(getpid(), info);
  EXPECT_EQ(info.pid, getpid());
  EXPECT_EQ(info.parent, getppid());
  EXPECT_EQ(info.uid, static_cast<int>(getuid()));
  EXPECT_GE(info.num_threads, 1u);
  // The start time is in nanoseconds since the epoch, hence seconds multiplied by 1000000000. A
  // value in seconds or milliseconds would fall far below the bound.
  EXPECT_GT(info.start_time, 1500000000ull * 1000000000ull);
}

TEST(Process, InfoOfAMissingProcessLogsAndLeavesTheBlock) {
  test::SimulatedBoard board;
  nto::procfs_info info{};
  info.pid = -5;
  test::CapturedOutput out;
  process::info(999999999, info);
  EXPECT_EQ(info.pid, -5);
  auto messages = out.messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0], "Error: No such file or directory (2) /proc/999999999/as");
  // The location names the header, since the failing open is logged by the device helper there and
  // not by process::info.
  EXPECT_NE(out.text().find("devctl.h:"), std::string::npos);
}

TEST(DeviceControl, RefusedCommandsLeaveTheDevicesError) {
  test::SimulatedBoard board;
  int fd = nto::open("/dev/i2c1", O_RDWR);
  ASSERT_GE(fd, 0);
  // Cleared first, so that ENOTTY can only come from the refused command.
  errno = 0;
  EXPECT_FALSE(device_control::send(fd, 0x12345, nullptr, 0, nullptr));
  EXPECT_EQ(errno, ENOTTY);
  board->i2cBus("/dev/i2c1")->resetFaults().failNext(1, EBUSY);
  // Starts at -1 to show that the successful send below writes the device's value, 0, into it.
  int extra = -1;
  EXPECT_FALSE(device_control::send(fd, nto::kI2CBusReset, nullptr, 0, &extra));
  EXPECT_EQ(errno, EBUSY);
  EXPECT_TRUE(device_control::send(fd, nto::kI2CBusReset, nullptr, 0, &extra));
  EXPECT_EQ(extra, 0);
  nto::close(fd);

  // A failed send names the path, the command in signed decimal and the descriptor.
  test::CapturedOutput out;
  std::uint32_t speed = 0;  // the bus refuses a speed of 0
  EXPECT_FALSE(device_control::query("/dev/i2c1", nto::kI2CSetBusSpeed, speed));
  auto messages = out.messages();
  ASSERT_EQ(messages.size(), 1u);
  // The command 0x80040502 has its top bit set and so prints as the negative -2147220222. Only the
  // beginning is compared, because the descriptor number after it can differ from run to run.
  EXPECT_TRUE(messages[0].starts_with("Error: Invalid argument (22) /dev/i2c1 -2147220222 ")) << messages[0];
}

}  // namespace
