#include "std/command.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>

#include "std/device.h"
#include "std/logging.h"
#include "std/filesystem.h"
#include "std/platform/host_commands.h"
#include "support/CapturedOutput.h"
#include "support/DeviceRoot.h"
#include "support/SimulatedBoard.h"

namespace {

using namespace std::chrono_literals;

class CommandTest : public testing::Test {
 protected:
  void SetUp() override {
    host_commands::set_enabled(false);
    host_commands::clear_recorded();
  }
  void TearDown() override {
    host_commands::set_enabled(false);
    host_commands::clear_recorded();
  }
  test::DeviceRoot root;
};

TEST_F(CommandTest, LinesAreBuiltByChaining) {
  EXPECT_EQ(Command("ls").arg("a b").line(), "ls a b");
  EXPECT_EQ(Command("ls").arg("").line(), "ls ");
  EXPECT_EQ(Command("x").quiet().line(), "x > /dev/null 2>&1");
  EXPECT_EQ(Command("wave").arg("-p").arg("50").quotedArg("my file's.wav").quiet().line(),
            "wave -p 50 'my file'\\''s.wav' > /dev/null 2>&1");
  EXPECT_EQ(Command::quote(""), "''");
  Command copy = Command("a").arg("b");
  copy.arg("c");
  EXPECT_EQ(copy.line(), "a b c");
}

TEST_F(CommandTest, QuotedArgumentIsOneShellWord) {
  // Texts from outside cannot run anything or split into several words.
  std::string marker = root.path("/tmp/marker");
  std::string hostile = "a b; touch " + marker + " $(touch " + marker + ") `touch " + marker + "` ' \" \\";
  std::string out = Command("printf '%s|'").quotedArg(hostile).quotedArg("").output();
  EXPECT_EQ(out, hostile + "||");
  EXPECT_FALSE(filesystem::exists(marker));
}

TEST_F(CommandTest, SystemReturnsTheWaitStatusAndExecuteLogsFailures) {
  EXPECT_EQ(Command("true").system(), 0);
  EXPECT_EQ(Command("sh").arg("-c 'exit 3'").system(), 768);
  {
    test::CapturedOutput out;
    EXPECT_EQ(Command("sh").arg("-c 'exit 3'").execute(), 768);
    auto messages = out.messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].rfind("Error: ", 0), 0u);
    EXPECT_NE(messages[0].find(" Command failed: sh -c 'exit 3'"), std::string::npos) << messages[0];
  }
  {
    test::CapturedOutput out;
    EXPECT_EQ(Command("true").execute(), 0);
    EXPECT_TRUE(out.messages().empty());
  }
}

TEST_F(CommandTest, OutputIsTheWholeStandardOutput) {
  EXPECT_EQ(Command("printf 'one\\ntwo\\n'").output(), "one\ntwo\n");
  EXPECT_EQ(Command("true").output(), "");
  // Larger than any read buffer, and standard error is not captured.
  std::string big = Command("head -c 100000 /dev/zero | tr '\\0' x; echo err >&2").output();
  EXPECT_EQ(big, std::string(100000, 'x'));
}

TEST_F(CommandTest, RunAsyncOutlivesItsCommandAndReportsTheStatus) {
  std::string file = root.path("/tmp/async.txt");
  std::promise<int> status;
  auto done = status.get_future();
  {
    Command("sh").arg("-c").quotedArg("sleep 0.1; printf done > '" + file + "'; exit 2").run_async([&](int s) {
      status.set_value(s);
    });
  }
  ASSERT_EQ(done.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(done.get(), 512);
  EXPECT_EQ(filesystem::read_file(file), "done");
}

TEST_F(CommandTest, StreamHandsOverEachCharacterOnItsOwnThread) {
  std::mutex mutex;
  std::vector<std::string> out;
  std::string err;
  std::promise<void> finished;
  auto done = finished.get_future();
  // The line runs without a shell; the double quotes keep the script one word.
  // Standard error is written first and much more than a pipe holds while
  // standard output stays open: both must be drained together.
  std::string script = "head -c 200000 /dev/zero | tr '\\0' e >&2; printf ab; printf c >&2; printf done >&2";
  Command("sh -c \"" + script + "\"")
      .stream(
          [&](const std::string& text) {
            std::lock_guard<std::mutex> lock(mutex);
            out.push_back(text);
          },
          [&](const std::string& text) {
            std::lock_guard<std::mutex> lock(mutex);
            err += text;
            if (err.size() >= 4 && err.compare(err.size() - 4, 4, "done") == 0) finished.set_value();
          });
  ASSERT_EQ(done.wait_for(20s), std::future_status::ready);
  std::lock_guard<std::mutex> lock(mutex);
  EXPECT_EQ(out, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(err, std::string(200000, 'e') + "cdone");
}

TEST_F(CommandTest, StreamOfAMissingProgramLogsAndEnds) {
  std::promise<std::string> line;
  auto logged = line.get_future();
  std::once_flag once;
  logging::set_record_target([&](const std::string& record) {
    if (record.find("Command failed to start") != std::string::npos)
      std::call_once(once, [&] { line.set_value(record); });
  });
  std::atomic<bool> called{false};
  Command("/nonexistent/qva-program -x").stream([&](const std::string&) { called = true; },
                                                 [&](const std::string&) { called = true; });
  auto ready = logged.wait_for(10s);
  logging::set_record_target({});
  ASSERT_EQ(ready, std::future_status::ready);
  std::string record = logged.get();
  EXPECT_NE(record.find("Error: "), std::string::npos) << record;
  EXPECT_NE(record.find("Command failed to start: /nonexistent/qva-program -x"), std::string::npos) << record;
  EXPECT_FALSE(called);
}

TEST_F(CommandTest, SplitWordsFollowsDoubleQuotes) {
  EXPECT_EQ(Command::split_words("a  b \"c d\" e\\\"f \"\""),
            (std::vector<std::string>{"a", "b", "c d", "e\"f", ""}));
  EXPECT_TRUE(Command::split_words("   ").empty());
}

TEST_F(CommandTest, HostChangingLinesAreRecordedNotRun) {
  test::SimulatedBoard board;
  test::CapturedOutput captured;
  EXPECT_EQ(Command("/sbin/ifconfig").arg("dm0").arg("192.168.100.20").arg("netmask").arg("255.255.255.0").output(),
            "");
  // The simulated board answers the lines it models: its interface is not up
  // yet, so its route tool fails with status 1.
  EXPECT_EQ(Command("route -fq add default 192.168.100.1").quiet().system(), 1 << 8);
  EXPECT_EQ(Command("/proc/boot/shutdown -f").execute(), 0);
  std::promise<int> status;
  auto done = status.get_future();
  Command("/usr/sbin/hamctrl -stop").quiet().run_async([&](int s) { status.set_value(s); });
  ASSERT_EQ(done.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(done.get(), 0);
  EXPECT_EQ(host_commands::take_recorded(),
            (std::vector<std::string>{"/sbin/ifconfig dm0 192.168.100.20 netmask 255.255.255.0",
                                      "route -fq add default 192.168.100.1 > /dev/null 2>&1",
                                      "/proc/boot/shutdown -f", "/usr/sbin/hamctrl -stop > /dev/null 2>&1"}));
  EXPECT_TRUE(host_commands::recorded().empty());
  auto messages = captured.messages();
  ASSERT_EQ(messages.size(), 4u);
  EXPECT_EQ(messages[0], "Host command not run: /sbin/ifconfig dm0 192.168.100.20 netmask 255.255.255.0");
  EXPECT_EQ(messages[2], "Host command not run: /proc/boot/shutdown -f");
}

TEST_F(CommandTest, WhichLinesChangeTheHost) {
  struct Case {
    const char* line;
    bool changes;
  } cases[] = {
      {"ifconfig dm0 up", true},
      {"/sbin/ifconfig dm0 alias 10.0.0.2 netmask 255.0.0.0", true},
      {"route get 10.0.0.1 > /dev/null 2>&1", true},
      {"hostname", false},
      {"hostname > /dev/null", false},
      {"hostname box1", true},
      {"FOO=1 /usr/sbin/ntpd -g -c /etc/ntp.conf", true},
      {"nohup /usr/sbin/ntpdate -b pool", true},
      {"/sbin/io-audio -d mcasp-dm814x_tda19988 mcasp=0", true},
      {"devc-seromap -u5 -e -F -b9600 -c48000000/16 0x481AA000^2,46", true},
      {"/sbin/screen -c /usr/lib/graphics/am335x/graphics.conf", true},
      {"kill -9 $(pidin a | grep io-audio | grep -v grep | awk '{print $1}') > /dev/null 2>&1", true},
      {"ls; reboot", true},
      {"true && /usr/sbin/ham", true},
      {"echo $(route get 1.2.3.4)", true},
      {"echo \"x `slay qva`\"", true},
      {"hogs -i 1", true},
      {"rpcbind", true},
      {"tar -cz -f a.tgz -C d x", false},
      {"cp -r /root/reports /net/ctl2/root/reports", false},
      {"/usr/bin/curl -s http://127.0.0.1/", false},
      {"/usr/bin/ping -c 1 -o -q -w1.500000 -Idm0 192.168.100.1", false},
      {"echo 'reboot'", false},
      {"echo \"a; reboot\"", false},
      {"rm -rf /root/web/sym.main*", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(host_commands::changes_host(c.line), c.changes) << c.line;
}

TEST_F(CommandTest, EnabledHostCommandsRunAndAddedProgramsAreGuarded) {
  std::string script = root.write("/root/bin/qva-test-guarded-touch", "#!/bin/sh\nprintf ran > \"$1\"\n");
  ASSERT_EQ(Command("chmod +x").quotedArg(script).system(), 0);
  host_commands::add_program("qva-test-guarded-*");
  std::string marker = root.path("/tmp/ran.txt");

  EXPECT_EQ(Command(script).quotedArg(marker).system(), 0);
  EXPECT_FALSE(filesystem::exists(marker));
  EXPECT_EQ(host_commands::recorded().size(), 1u);

  host_commands::set_enabled(true);
  EXPECT_EQ(Command(script).quotedArg(marker).system(), 0);
  EXPECT_EQ(filesystem::read_file(marker), "ran");
  EXPECT_EQ(host_commands::recorded().size(), 1u);
}

}  // namespace
