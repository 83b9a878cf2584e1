/*
 * Checks how AudioDriver runs its shell commands in the background and keeps its state in step
 * with them. The fixture's answers object stands between the driver and the shell: it can hold a
 * command until the test releases it, or give it an exit status. Holding lets a test look at the
 * state while a command is still running. State changes arrive from another thread, so the tests
 * poll for them with a time limit, and they compare the exact command lines that were recorded.
 */
#include "devices/AudioDriver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "std/logging.h"
#include "std/platform/host_commands.h"
#include "support/CapturedOutput.h"
#include "support/ClockedTest.h"
#include "support/CommandAnswers.h"
#include "support/DeviceRoot.h"
#include "support/TestRoot.h"
#include "support/WaitUntil.h"

namespace {

const std::string kDriverLine = std::string(AudioDriver::kDriverCommand) + " > /dev/null 2>&1";

struct AudioTest : test::ClockedTest {
  test::DeviceRoot device_root;
  test::TestRoot root;
  test::CommandAnswers answers;
  // The record of commands outlives a single test, so it is emptied here; otherwise the counts
  // would include commands of earlier tests.
  void SetUp() override {
    ClockedTest::SetUp();
    host_commands::clear_recorded();
  }
  // Counts messages that begin with "Error: " and contain the text. It reads the capture anew on
  // each call, so it can be used as a polling condition.
  int errors(test::CapturedOutput& output, const std::string& text) {
    int count = 0;
    for (const std::string& message : output.messages())
      if (message.rfind("Error: ", 0) == 0 && message.find(text) != std::string::npos) ++count;
    return count;
  }
};

TEST_F(AudioTest, DriverStartsInTheBackgroundAndStops) {
  AudioDriver audio(test::named(&root, "audio"));
  audio.init0();
  EXPECT_EQ(audio.getLabel(), "Audio Driver");
  answers.hold("/sbin/io-audio");
  audio.startAudioDriver();
  // Waiting for the held command proves that it was issued but has not finished, so isStarted()
  // must still be false.
  ASSERT_TRUE(answers.waitHeld(1));
  EXPECT_EQ(answers.held(), std::vector<std::string>{kDriverLine});
  EXPECT_FALSE(audio.isStarted());
  answers.release(0);
  EXPECT_TRUE(test::wait_until([&] { return audio.isStarted(); }));
  // Started: a second start runs nothing.
  audio.startAudioDriver();
  EXPECT_EQ(host_commands::recorded(), std::vector<std::string>{kDriverLine});

  audio.stopAudioDriver();
  EXPECT_FALSE(audio.isStarted());
  EXPECT_EQ(host_commands::recorded().back(),
            "kill -9 $(pidin a | grep io-audio | grep -v grep | awk '{print $1}') > /dev/null 2>&1");
}

TEST_F(AudioTest, FailedDriverStartIsLoggedAndLeavesItStopped) {
  AudioDriver audio(test::named(&root, "audio"));
  answers.answer("/sbin/io-audio", 1);
  // The failure is logged on the command's thread: the log lines are
  // followed as they come.
  auto lines = std::make_shared<std::pair<std::mutex, std::vector<std::string>>>();
  // The target shares ownership of the list and its mutex, so a thread still logging through it
  // has valid storage even after the target is replaced.
  logging::set_record_target([lines](const std::string& record) {
    std::lock_guard<std::mutex> lock(lines->first);
    lines->second.push_back(record);
  });
  auto logged = [&] {
    std::lock_guard<std::mutex> lock(lines->first);
    return std::count_if(lines->second.begin(), lines->second.end(), [](const std::string& line) {
      return line.find("Error: ") != std::string::npos &&
             line.find(" Failed to initialize McASP audio driver") != std::string::npos;
    });
  };
  audio.startAudioDriver();
  const bool seen = test::wait_until([&] { return logged() == 1; });
  // The target is removed before the result is checked, so it is gone whether or not the line was
  // seen.
  logging::set_record_target({});
  EXPECT_TRUE(seen);
  EXPECT_FALSE(audio.isStarted());
}

TEST_F(AudioTest, AtMostFivePlaybacksAtATime) {
  AudioDriver audio(test::named(&root, "audio"));
  answers.hold("wave ");
  for (int i = 0; i < 5; ++i) audio.playAudioFile("/root/audio/beep.wav", 100);
  ASSERT_TRUE(answers.waitHeld(5));
  EXPECT_EQ(audio.playing(), 5);
  EXPECT_EQ(answers.held().front(), "wave -p 100 /root/audio/beep.wav > /dev/null 2>&1");

  test::CapturedOutput output;
  // The sixth call is refused at once: it logs an error and never becomes a command, so the record
  // stays at five.
  audio.playAudioFile("/root/audio/beep.wav", 100);
  EXPECT_EQ(errors(output, "Too many audio files are playing"), 1);
  EXPECT_EQ(host_commands::recorded().size(), 5u);

  ASSERT_TRUE(answers.release(0));
  EXPECT_TRUE(test::wait_until([&] { return audio.playing() == 4; }));
  audio.playAudioFile("/root/audio/beep.wav", 50.5);
  // Four playbacks are still held and the new one makes five again, which shows that a finished
  // one frees its place.
  ASSERT_TRUE(answers.waitHeld(5));
  EXPECT_EQ(answers.held().back(), "wave -p 50.5 /root/audio/beep.wav > /dev/null 2>&1");
  while (answers.release(0)) {
  }
  EXPECT_TRUE(test::wait_until([&] { return audio.playing() == 0; }));
}

TEST_F(AudioTest, PlaybackArgumentsStayOneWordAndFailuresStillCount) {
  AudioDriver audio(test::named(&root, "audio"));
  answers.answer("wave ", 2);
  test::CapturedOutput output;
  audio.playAudioFile("/root/audio/a b;rm x.wav", 100);
  EXPECT_TRUE(test::wait_until([&] { return audio.playing() == 0; }));
  // The space and the semicolon would split the path in the shell, so it is put in single quotes;
  // plain paths in the other tests go without. The log shows the path unquoted.
  EXPECT_EQ(host_commands::recorded(),
            std::vector<std::string>{"wave -p 100 '/root/audio/a b;rm x.wav' > /dev/null 2>&1"});
  EXPECT_TRUE(test::wait_until(
      [&] { return errors(output, " Failed to play audio file: /root/audio/a b;rm x.wav") == 1; }));

  // An empty path plays nothing.
  audio.playAudioFile("", 100);
  EXPECT_EQ(host_commands::recorded().size(), 1u);
}

TEST_F(AudioTest, PlayButtonPlaysTheConfiguredFile) {
  AudioDriver audio(test::named(&root, "audio").set("play_audio_file/value", "/root/audio/ding.wav"));
  audio.init();
  audio.play_button.value.set(true);
  EXPECT_TRUE(test::wait_until([&] { return host_commands::recorded().size() == 1; }));
  EXPECT_EQ(host_commands::recorded()[0], "wave -p 100 /root/audio/ding.wav > /dev/null 2>&1");
  // Waits for the background command to finish before audio is destroyed at the end of the test.
  EXPECT_TRUE(test::wait_until([&] { return audio.playing() == 0; }));
}

}  // namespace
