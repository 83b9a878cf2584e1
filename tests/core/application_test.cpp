// The application inside the process: its text commands, the firmware
// installation and the stop under its time limit. Tests that end the system
// (reset, reboot, a stop) change the process's flags for good, so each of
// them runs in a child process of its own.

#include "core/Application.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/Root.h"
#include "std/filesystem.h"
#include "std/platform/host_commands.h"
#include "support/BareRoot.h"
#include "support/CapturedOutput.h"
#include "support/ClockedTest.h"
#include "support/DeviceRoot.h"
#include "support/TarArchive.h"
#include "support/WaitUntil.h"
#include "support/SigningKey.h"

namespace {

constexpr const char* kReboot = "/proc/boot/shutdown -f";

// Failures in a child process, where standard output may be captured,
// reach the parent test through standard error.
class FailuresToStderr : public ::testing::EmptyTestEventListener {
  void OnTestPartResult(const ::testing::TestPartResult& result) override {
    if (result.failed())
      std::fprintf(stderr, "%s:%d: %s\n", result.file_name() ? result.file_name() : "?", result.line_number(),
                   result.summary());
  }
};

// Runs the body in a child process and expects it to end without failure.
template <typename Body>
void in_own_process(Body body) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ::testing::UnitTest::GetInstance()->listeners().Append(new FailuresToStderr);
        body();
        std::fflush(nullptr);
        std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

bool contains(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Stops the system whose root is `node` and expects the stop to end in the
// reboot command instead of a normal exit; the log messages of the stop.
std::vector<std::string> stop_expecting_reboot(Node* node) {
  Application::root = node;
  test::CapturedOutput output;
  host_commands::clear_recorded();
  const bool normal = Application::shutdown();
  const auto messages = output.messages();
  EXPECT_FALSE(normal);
  EXPECT_EQ(host_commands::recorded(), std::vector<std::string>{kReboot});
  EXPECT_FALSE(contains(messages, "Exit Normally"));
  return messages;
}

using test::tar_with;

TEST(ApplicationTest, SignalNames) {
  const std::vector<std::pair<int, std::string>> names = {
      {SIGTERM, "SIGTERM - Termination signal"},
      {SIGINT, "SIGINT  - Terminal interrupt signal"},
      {SIGFPE, "SIGFPE  - Floating-point exception"},
      {SIGSEGV, "SIGSEGV - Invalid memory reference"},
      {SIGCHLD, "SIGCHLD - Child process terminated, stopped, or continued"},
      {SIGXFSZ, "SIGXFSZ - File size limit exceeded"},
      {0, "Unknown signal"},
      {999, "Unknown signal"},
  };
  for (const auto& [number, text] : names) EXPECT_EQ(Application::signalName(number), text) << number;
}

TEST(ApplicationTest, CommandsThatRunNothing) {
  // The help option, in any place of the line, only prints the table.
  for (const char* line : {"reset --help", "-h", "reboot now -h"}) {
    test::CapturedOutput output;
    Application::command(line);
    EXPECT_TRUE(output.contains("Basic options")) << line;
    EXPECT_TRUE(output.contains("Command to run")) << line;
    EXPECT_TRUE(Application::isRunning()) << line;
  }
  // Nothing happens and nothing is said for these.
  for (const char* line : {"download_update", "help", "no_such_command", "", "  reset"}) {
    test::CapturedOutput output;
    Application::command(line);
    EXPECT_EQ(output.text(), "") << line;
    EXPECT_TRUE(Application::isRunning()) << line;
    EXPECT_FALSE(Application::isResetRequested()) << line;
  }
}

// A started root of "<root/>" without its threads: what the inbox queued is
// run by `drain`.
class ApplicationRootTest : public test::ClockedTest {
 protected:
  void SetUp() override {
    ClockedTest::SetUp();
    root = test::bare_root();
    ASSERT_NE(root, nullptr);
  }

  void drain() {
    root->async.ioContext().restart();
    root->async.ioContext().poll();
  }

  std::vector<std::string> notifications() {
    drain();
    return root->notifications.message.value.get();
  }
  std::vector<std::string> categories() {
    drain();
    return root->notifications.category.value.get();
  }

  test::DeviceRoot device;
  std::unique_ptr<Root> root;
};

TEST_F(ApplicationRootTest, ResetAndRebootCommandsEndTheSystem) {
  in_own_process([this] {
    Application::command("reset now please");  // the extra words are ignored
    EXPECT_FALSE(Application::isRunning());
    EXPECT_TRUE(Application::isResetRequested());
    EXPECT_EQ(notifications(), std::vector<std::string>{"Device Resetting"});
    EXPECT_EQ(categories(), std::vector<std::string>{"important"});
  });
  in_own_process([this] {
    Application::command("reboot");
    EXPECT_FALSE(Application::isRunning());
    EXPECT_FALSE(Application::isResetRequested());
    EXPECT_EQ(notifications(), std::vector<std::string>{"System Rebooting"});

    // The stop then reboots instead of ending the program.
    const auto messages = stop_expecting_reboot(root.get());
    EXPECT_TRUE(test::in_order(messages, {"System Stopping", "System Stopped", "System Destroyed",
                                          "Shutdown Thread Finished", "Detached from HAM"}));
  });
}

class FirmwareTest : public ApplicationRootTest {
 protected:
  void SetUp() override {
    ApplicationRootTest::SetUp();
    device.write("/root/config/firmware_key.pem", key.publicPem());
    device.write("/root/qva", "old program");
    root->get(static_cast<Events>(51)).connect([this] { ++started; });
    root->get(static_cast<Events>(52)).connect([this] { ++ended; });
  }

  // The archive at "/root/qva.tar.gz", and its signature beside it unless
  // `signer` is null.
  void provide(const std::string& archive, const test::SigningKey* signer) {
    device.write("/root/qva.tar.gz", archive);
    if (signer) device.write("/root/qva.tar.gz.sig", signer->sign(archive));
  }

  std::string firmware(const std::vector<std::pair<std::string, std::string>>& files) {
    for (const auto& [name, content] : files) device.write("/tmp/firmware/" + name, content);
    EXPECT_TRUE(filesystem::compress_directory(device.path("/tmp/firmware"), device.path("/tmp/firmware.tar.gz")));
    return device.read("/tmp/firmware.tar.gz");
  }

  void expectFailed() {
    EXPECT_EQ(notifications(), (std::vector<std::string>{
                                   "Installing Firmware Update: Please wait for installation to complete.",
                                   "Firmware Update Failed: Please confirm the file and try again."}));
    EXPECT_EQ(categories(), (std::vector<std::string>{"important", "fault"}));
    EXPECT_EQ(root->admin.firmware_upload.state.value.get(), "fail");
    EXPECT_EQ(root->admin.firmware_upload.state.color.get(), "red");
    EXPECT_EQ(started, 1);
    EXPECT_EQ(ended, 1);
    EXPECT_TRUE(Application::isRunning());
    EXPECT_FALSE(Application::isInstalling());
    EXPECT_EQ(device.read("/root/qva"), "old program");
  }

  test::SigningKey key;
  int started = 0;
  int ended = 0;
};

TEST_F(FirmwareTest, SignedArchiveIsInstalledAndTheDeviceReboots) {
  in_own_process([this] {
    provide(firmware({{"qva", "new program"}, {"web/index.html", "<html></html>"}}), &key);
    test::CapturedOutput output;
    const bool installed = Application::installUpdate("/root/qva.tar.gz");
    const auto messages = output.messages();
    EXPECT_TRUE(installed);
    EXPECT_EQ(device.read("/root/qva"), "new program");
    EXPECT_EQ(device.read("/root/web/index.html"), "<html></html>");
    EXPECT_FALSE(filesystem::exists(device.path("/root/.firmware_staging")));
    EXPECT_TRUE(contains(messages, "Installing Firmware Update"));
    EXPECT_TRUE(contains(messages, "Firmware Update Successful"));
    EXPECT_EQ(notifications(),
              (std::vector<std::string>{"Installing Firmware Update: Please wait for installation to complete.",
                                        "Firmware Update Successful: Please wait while device reboots.",
                                        "System Rebooting"}));
    EXPECT_EQ(categories(), (std::vector<std::string>{"important", "success", "important"}));
    EXPECT_EQ(root->admin.firmware_upload.state.value.get(), "success");
    EXPECT_EQ(root->admin.firmware_upload.state.color.get(), "blue");
    EXPECT_EQ(started, 1);
    EXPECT_EQ(ended, 1);
    EXPECT_FALSE(Application::isRunning());
    EXPECT_FALSE(Application::isInstalling());
  });
}

TEST_F(FirmwareTest, ArchiveThatCannotBeUnpackedFailsAfterThreeAttempts) {
  const std::string good = firmware({{"qva", "new program"}});
  // A cut-off download, and an archive that would write outside the folder.
  const std::vector<std::string> archives = {good.substr(0, good.size() / 2), tar_with("../outside", "x")};
  for (const std::string& archive : archives) {
    in_own_process([&] {
      provide(archive, &key);
      test::CapturedOutput output;
      const bool installed = Application::installUpdate("");
      const auto messages = output.messages();
      EXPECT_FALSE(installed);
      EXPECT_EQ(std::count(messages.begin(), messages.end(), "Error: Firmware file decompression failed. (2)"), 3);
      expectFailed();
      EXPECT_FALSE(filesystem::exists(device.dir() + "/outside"));
    });
  }
}

TEST_F(FirmwareTest, ArchiveWithoutAValidSignatureIsNotUnpacked) {
  test::SigningKey stranger;
  const std::string archive = firmware({{"qva", "new program"}});
  std::string altered = archive;
  altered[altered.size() / 2] ^= 1;
  struct Case {
    const char* what;
    std::string archive;
    const test::SigningKey* signer;
  };
  const std::vector<Case> cases = {
      {"unsigned", archive, nullptr},
      {"signed by a stranger", archive, &stranger},
      {"altered after signing", altered, &key},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    in_own_process([&] {
      device.write("/root/qva.tar.gz", c.archive);
      if (c.signer) device.write("/root/qva.tar.gz.sig", c.signer->sign(archive));
      test::CapturedOutput output;
      const bool installed = Application::installUpdate("/root/qva.tar.gz");
      const auto messages = output.messages();
      EXPECT_FALSE(installed);
      EXPECT_TRUE(contains(messages, "Error: Firmware signature check failed"));
      EXPECT_FALSE(contains(messages, "Error: Firmware file decompression failed. (2)"));
      expectFailed();
    });
  }
}

// The archive is read once: replacing the uploaded file after the signature
// check changes nothing of what is installed, the checked bytes are.
TEST_F(FirmwareTest, ArchiveReplacedAfterTheCheckIsNotWhatIsInstalled) {
  in_own_process([this] {
    const std::string signed_archive = firmware({{"qva", "new program"}});
    device.write("/tmp/firmware/qva", "unsigned program");
    const std::string unsigned_archive = firmware({{"qva", "unsigned program"}});
    provide(signed_archive, &key);
    device.write("/tmp/swap.tar.gz", unsigned_archive);
    // Once the copy is whole, the uploaded file is swapped while the check or
    // the pause before the unpacking runs.
    std::thread swapper([&] {
      const std::string copy = device.path("/root/.firmware_staging/firmware.tar.gz");
      struct stat info {};
      EXPECT_TRUE(test::wait_until(
          [&] { return ::stat(copy.c_str(), &info) == 0 && info.st_size == off_t(signed_archive.size()); },
          std::chrono::seconds(10)));
      EXPECT_TRUE(filesystem::rename(device.path("/tmp/swap.tar.gz"), device.path("/root/qva.tar.gz")));
    });
    const bool installed = Application::installUpdate("/root/qva.tar.gz");
    swapper.join();
    EXPECT_TRUE(installed);
    EXPECT_EQ(device.read("/root/qva.tar.gz"), unsigned_archive);
    EXPECT_EQ(device.read("/root/qva"), "new program");
  });
}

// All or nothing on a device that runs out of space or inodes half way:
// whether the unpacking or the swapping in fails, every installed file is as
// it was and the failure is reported; with room again, all of it installs.
TEST_F(FirmwareTest, FullDeviceLeavesEveryFileAsItWas) {
  in_own_process([this] {
    device.write("/root/web/index.html", "old page");
    provide(firmware({{"qva", "new program"}, {"web/index.html", "new page"}, {"lib/libx.so", "new library"}}),
            &key);
    const auto listing = [&] {
      std::string text;
      for (const std::string& file : filesystem::read_dir_recursive(device.path("/root") + "/"))
        text += file + "=" + device.read("/root/" + file) + "\n";
      return text;
    };
    const std::string listing_before = listing();
    // 12 or 13 creates make a whole install: the staging folder, its copy
    // and its unpacked folder, 5 entries, then the folders of previous files
    // (1 or 2 calls, by listing order) with 2 second names in them and 1 new
    // folder; so the 6th create is an entry and the 12th is in the swapping.
    std::vector<std::string> messages;
    for (int allowed : {5, 9, 11}) {
      SCOPED_TRACE(allowed);
      filesystem::limit_creates(allowed);
      test::CapturedOutput output;
      EXPECT_FALSE(Application::installUpdate("/root/qva.tar.gz"));
      filesystem::limit_creates(-1);
      const auto these = output.messages();
      messages.insert(messages.end(), these.begin(), these.end());
      EXPECT_EQ(std::count(these.begin(), these.end(), "Error: Firmware file decompression failed. (2)"), 3);
      EXPECT_EQ(listing(), listing_before);
      EXPECT_FALSE(filesystem::exists(device.path("/root/lib")));
      EXPECT_EQ(root->admin.firmware_upload.state.value.get(), "fail");
      EXPECT_TRUE(Application::isRunning());
    }
    // Both the unpacking and the swapping in were hit.
    const auto has = [&](const std::string& part) {
      return std::any_of(messages.begin(), messages.end(),
                         [&](const std::string& m) { return m.find(part) != std::string::npos; });
    };
    EXPECT_TRUE(has("Fail to untar: cannot create"));
    EXPECT_TRUE(has("Failed to link file.") || has("'" + device.path("/root/lib") + "'"));

    EXPECT_TRUE(Application::installUpdate("/root/qva.tar.gz"));
    EXPECT_EQ(device.read("/root/qva"), "new program");
    EXPECT_EQ(device.read("/root/web/index.html"), "new page");
    EXPECT_EQ(device.read("/root/lib/libx.so"), "new library");
    EXPECT_FALSE(filesystem::exists(device.path("/root/.firmware_staging")));
  });
}

// Through the administration page: the archive's upload posts the install,
// which refuses it while no signature stands beside it; once the signature
// upload has put one there, "auto_update" installs the same archive and the
// stop ends in the reboot command.
TEST_F(FirmwareTest, AdministrationUploadsInstallOnlyASignedArchive) {
  in_own_process([this] {
    AdminManager& admin = root->admin;
    const std::string archive = firmware({{"qva", "new program"}});
    const auto press_and_run = [](ButtonIO& button, const char* expected) {
      button.value.set(true);
      std::string command;
      ASSERT_TRUE(Application::takeCommand(command, 5000));
      EXPECT_EQ(command, expected);
      Application::command(command);
    };

    device.write(admin.firmware_upload.target.value.get(), archive);
    press_and_run(admin.firmware_upload, "install_update");
    expectFailed();

    device.write(admin.firmware_signature_upload.target.value.get(), key.sign(archive));
    admin.firmware_signature_upload.value.set(true);
    EXPECT_EQ(Application::pendingCommands(), std::vector<std::string>{}) << "the signature's press installs nothing";
    press_and_run(admin.auto_update_button, "auto_update");
    EXPECT_EQ(device.read("/root/qva"), "new program");
    EXPECT_EQ(notifications(),
              (std::vector<std::string>{"Installing Firmware Update: Please wait for installation to complete.",
                                        "Firmware Update Failed: Please confirm the file and try again.",
                                        "Installing Firmware Update: Please wait for installation to complete.",
                                        "Firmware Update Successful: Please wait while device reboots.",
                                        "System Rebooting"}));
    EXPECT_EQ(admin.firmware_upload.state.value.get(), "success");
    EXPECT_FALSE(Application::isRunning());
    stop_expecting_reboot(root.get());
  });
}

// The whole start and stop inside the process: a command posted by any part
// of the system runs on the thread "application/signals", here a reboot.
TEST(ApplicationMainTest, PostedCommandEndsTheRunningSystem) {
  in_own_process([] {
    test::DeviceRoot device;
    Application::postCommand("reboot");
    std::vector<std::string> arguments = {"qva", "--dir", device.path("/root"), "missing.xml"};
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    test::CapturedOutput output;
    host_commands::clear_recorded();
    const int status = Application::main(static_cast<int>(arguments.size()), argv.data());
    const auto messages = output.messages();
    EXPECT_EQ(status, 1);
    EXPECT_TRUE(Application::pendingCommands().empty());
    // The network manager applies the default host name at start.
    EXPECT_EQ(host_commands::recorded(), (std::vector<std::string>{"hostname vm", kReboot}));
    EXPECT_TRUE(test::in_order(messages, {"System Initialized", "System Stopping", "System Stopped",
                                          "System Destroyed", "Shutdown Thread Finished", "Detached from HAM"}));
    EXPECT_EQ(device.read("/tmp/qva.pid"), std::to_string(::getpid()));
  });
}

// A node whose stop pass hangs until the test lets it go.
class HangingNode : public Node {
 public:
  explicit HangingNode(const VTree& tree) : Node(tree) {}
  void stop0() override {
    while (!released.load()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::atomic<bool> released{false};
};

TEST(ApplicationStopTest, StopThatHangsEndsInAReboot) {
  in_own_process([] {
    test::DeviceRoot device;
    // Left to the stop thread, which still works on it when the test ends.
    auto* node = new HangingNode(VTree().set("name", "stuck"));
    const auto messages = stop_expecting_reboot(node);
    node->released = true;
    EXPECT_TRUE(test::in_order(messages, {"System Stopping", "Shutdown Thread Finished",
                                          "Error: Shutdown Thread Timed Out", "Detached from HAM"}));
    EXPECT_FALSE(contains(messages, "System Stopped"));
  });
}

}  // namespace
