// Remote button: a local press writes "true" then "false" into the remote
// IO's value file under the Qnet folder; an unreachable remote stops after
// the first write and the local press cycle still runs.

#include "core/QNetButtonIO.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "core/QNetClient.h"
#include "std/filesystem.h"
#include "std/xtime.h"
#include "support/CapturedOutput.h"
#include "support/ClockedTest.h"
#include "support/DeviceRoot.h"
#include "support/TestRoot.h"

namespace {

// The button holds on to the client, so the client is declared before it and destroyed after it.
// Both hang under the root, whose init() in each test initialises them.
class QNetButtonIOTest : public test::ClockedTest {
 protected:
  test::DeviceRoot device;
  test::TestRoot root;
  QNetClient client{VTree(&root).set("name", "remote").set("hostname/value", "qva-02")};
  QNetButtonIO button{VTree(&root).set("name", "zero_offset_button").set("client_button_path/value", "/dev/start"),
                      client};
};

TEST_F(QNetButtonIOTest, PressWritesTrueThenFalse) {
  // The target is built from the host name, the fixed io folder and the button path, with
  // value.json inside.
  std::string folder = device.path("/net/qva-02/io/dev/start");
  ASSERT_TRUE(filesystem::create_dir(folder));
  std::string fifo = folder + "/value.json";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
  // The reader must be open before the press. O_NONBLOCK lets this open return without a writer,
  // and the pipe then buffers both writes until the single thread gets round to reading them.
  int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  root.init();
  int released = 0;
  button.get(EVENT_IO_RELEASED).connect([&] { ++released; });
  button.value.set(true);
  char buffer[64] = {};
  ssize_t n = ::read(reader, buffer, sizeof buffer - 1);
  ::close(reader);
  // One read returns both writes in order, with nothing between them. A failed read gives an empty
  // string and fails the comparison.
  EXPECT_EQ(std::string(buffer, n > 0 ? static_cast<std::size_t>(n) : 0), "truefalse");
  EXPECT_FALSE(button.value.get());
  EXPECT_EQ(released, 1);

  // A plain file holds the last value written.
  ASSERT_EQ(::unlink(fifo.c_str()), 0);
  device.write("/net/qva-02/io/dev/start/value.json", "");
  // Drops files the client has open, so the next press opens the plain file now at this path and
  // not the unlinked pipe.
  client.closeFiles();
  button.value.set(true);
  // The second write replaces the first; appended text would read "truefalse" again.
  EXPECT_EQ(device.read("/net/qva-02/io/dev/start/value.json"), "false");
}

TEST_F(QNetButtonIOTest, UnreachableRemoteIsAttemptedOnce) {
  // No folder was created for the remote, so opening its value file fails.
  root.init();
  int pressed = 0, released = 0;
  button.get(EVENT_IO_PRESSED).connect([&] { ++pressed; });
  button.get(EVENT_IO_RELEASED).connect([&] { ++released; });
  test::CapturedOutput out;
  button.value.set(true);
  std::string text = out.text();
  std::size_t opens = 0;
  // Counts the messages by searching on from one character past the last hit.
  for (std::size_t at = text.find("Failed to open file."); at != std::string::npos;
       at = text.find("Failed to open file.", at + 1))
    ++opens;
  // One write by the button, which the client retries once.
  EXPECT_EQ(opens, 2u) << text;
  EXPECT_NE(text.find("/net/qva-02/io/dev/start/value.json"), std::string::npos);
  EXPECT_EQ(pressed, 1);
  EXPECT_EQ(released, 1);
  EXPECT_FALSE(button.value.get());
}

// The button path is a setting: it stays in the remote controller's IO
// folder, whatever ".." or links it holds.
TEST_F(QNetButtonIOTest, PathsLeavingTheRemoteIOFolderAreRefused) {
  // These files sit where the paths below lead, so a write that got through would change their
  // content.
  device.write("/root/config/x/value.json", "kept");
  device.write("/net/qva-02/root/value.json", "kept");
  ASSERT_TRUE(filesystem::create_dir(device.outside() + "/dir"));
  ASSERT_TRUE(filesystem::write_file(device.outside() + "/dir/value.json", "kept"));
  ASSERT_TRUE(filesystem::create_dir(device.path("/net/qva-02/io")));
  ASSERT_EQ(symlink(device.outside().c_str(), device.path("/net/qva-02/io/out").c_str()), 0);
  // The listing is taken after the files are planted and before the first press.
  const std::string outside_before = device.listOutside();
  const std::string outside_name = filesystem::filename(device.outside());
  root.init();
  // The first path climbs to the device root, the second only to the remote's own folder and the
  // third out of the device root altogether. The last has no ".." and leaves through the link.
  for (const std::string& path : {std::string("/../../../root/config/x"), std::string("/../root"),
                                  "/../../../../" + outside_name + "/dir", std::string("/out/dir")}) {
    SCOPED_TRACE(path);
    button.client_button_path.value.set(path);
    test::CapturedOutput out;
    button.value.set(true);
    // The message quotes the path as it was set, before ".." and links are resolved.
    EXPECT_TRUE(out.contains("Error: Path refused, it leaves /net/qva-02/io: '/net/qva-02/io" + path +
                             "/value.json'"))
        << out.text();
    // A refusal still lets the button fall back, so the next path starts with a fresh press.
    EXPECT_FALSE(button.value.get());
  }
  EXPECT_EQ(device.read("/root/config/x/value.json"), "kept");
  EXPECT_EQ(device.read("/net/qva-02/root/value.json"), "kept");
  EXPECT_EQ(device.listOutside(), outside_before);
}

}  // namespace
