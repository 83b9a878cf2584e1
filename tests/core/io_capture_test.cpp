// IO capture: the header and value lines of a capture, its limit and the
// appending of later captures, the modes and the refused presses, the page,
// and a capture driven by its own service thread.

#include "core/IOCapture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "core/AnalogIO.h"
#include "core/DigitalIO.h"
#include "core/StringIO.h"
#include "formats/HTML.h"
#include "std/filesystem.h"
#include "support/ClockedTest.h"
#include "support/DeviceRoot.h"
#include "support/HtmlElements.h"
#include "support/TestRoot.h"
#include "support/WaitUntil.h"

namespace {

using test::named;
using namespace std::chrono_literals;

// Holds the device root, the tree and three subject IOs shared by the tests: one with an alias,
// one below a plain node and one that never gets a value. The members are built in this order, so
// the tree exists before the IOs that attach to it.
class IOCaptureTest : public test::ClockedTest {
 protected:
  // The start passes without the last: the capture service's thread does not
  // run, so the test drives the cycles itself.
  void startWithoutThread(IOCapture& capture) {
    root.init0();
    root.init1();
    root.init2();
    // Turns the names in the subject list into IOs, which has to happen before a press or a cycle
    // can use them.
    capture.subject_io.resolve();
  }
  // The tests that read it leave csv_path at its default, which does not follow the capture's
  // name: captures called "disarmed" or "running" use this path too.
  std::string file() { return device.read("/root/capture.csv"); }

  test::DeviceRoot device;
  test::TestRoot root;
  AnalogIO a{named(&root, "a").set("alias", "A").set("value", "1.5")};
  Node x{named(&root, "x")};
  DigitalIO b{named(&x, "b").set("value", "true")};
  StringIO never{named(&root, "never")};
};

TEST_F(IOCaptureTest, TheChildrenAndTheirDefaults) {
  IOCapture capture(named(&root, "capture"));
  startWithoutThread(capture);
  std::vector<std::string> names;
  // The list is compared in order, so moving a child within the capture fails here as well.
  for (const Node* child : capture.childNodes()) names.push_back(child->getName());
  EXPECT_EQ(names, (std::vector<std::string>{"state", "capture_service", "subject_io", "auto_trigger", "acquire_mode",
                                             "capture_limit", "captured_samples", "armed", "active",
                                             "trigger_button", "csv_path"}));
  EXPECT_EQ(capture.detail.get(), "Collects and records data to disk.");
  EXPECT_EQ(capture.state.value.get(), "idle");
  EXPECT_EQ(capture.capture_service.rate.value.get(), 1.0);
  EXPECT_EQ(capture.acquire_mode.value.get(), "timeslice");
  EXPECT_EQ(capture.acquire_mode.store.get(), "config");
  EXPECT_EQ(capture.csv_path.value.get(), "/root/capture.csv");
  EXPECT_TRUE(capture.captured_samples.reset_button.hidden.get());
}

TEST_F(IOCaptureTest, ALimitedCaptureWritesTheHeaderAndItsLinesThenAnotherAppends) {
  // The subjects mix an alias, a path, a name that leads nowhere and an IO without a value. The
  // unknown name gets no column, while the IO without a value keeps its column and is written as
  // an empty quoted text.
  IOCapture capture(named(&root, "capture").set("subject_io/value", "A,/x/b,/no/such,/never").set("capture_limit/value", "3"));
  startWithoutThread(capture);
  capture.trigger_button.value.set(true);
  EXPECT_TRUE(capture.isActive());
  // The header is written by the press itself, before the first cycle.
  EXPECT_EQ(file(), "A,/x/b,/never,\n");
  // Two cycles more than the limit: the third line ends the capture, and the last two write
  // nothing.
  for (int i = 0; i < 5; ++i) capture.onCaptureCycle();
  const std::string line = "1.5,true,\"\",\n";
  EXPECT_EQ(file(), "A,/x/b,/never,\n" + line + line + line);
  EXPECT_EQ(capture.captured_samples.value.get(), 3u);
  EXPECT_FALSE(capture.isActive());
  EXPECT_FALSE(capture.active.value.get());

  a.value.set(2.0);
  capture.trigger_button.value.set(true);
  // The second capture again writes three lines, so the press started the count anew. It also
  // repeats the header, since the new lines are appended to the old file.
  for (int i = 0; i < 3; ++i) capture.onCaptureCycle();
  const std::string changed = "2,true,\"\",\n";
  EXPECT_EQ(file(), "A,/x/b,/never,\n" + line + line + line + "A,/x/b,/never,\n" + changed + changed + changed);
}

TEST_F(IOCaptureTest, DataDrivenWritesOnlyTheHeader) {
  IOCapture capture(named(&root, "capture").set("subject_io/value", "A").set("acquire_mode/value", "data_driven"));
  startWithoutThread(capture);
  capture.trigger_button.value.set(true);
  // In this mode a cycle adds no line and does not count, so the capture stays active.
  for (int i = 0; i < 3; ++i) capture.onCaptureCycle();
  EXPECT_EQ(file(), "A,\n");
  EXPECT_TRUE(capture.active.value.get());
  EXPECT_EQ(capture.captured_samples.value.get(), 0u);
}

// Tries a disarmed capture, one without subjects and a press during a running capture. The first
// two live in blocks of their own, so they are destroyed before the next capture is started on the
// same tree.
TEST_F(IOCaptureTest, RefusedPressesWriteNothing) {
  {
    IOCapture disarmed(named(&root, "disarmed").set("subject_io/value", "A").set("armed/value", "false"));
    startWithoutThread(disarmed);
    disarmed.trigger_button.value.set(true);
    disarmed.onCaptureCycle();
    EXPECT_FALSE(disarmed.active.value.get());
    EXPECT_FALSE(filesystem::exists(device.path("/root/capture.csv")));
  }
  {
    IOCapture empty(named(&root, "empty"));
    startWithoutThread(empty);
    empty.trigger_button.value.set(true);
    empty.onCaptureCycle();
    EXPECT_EQ(empty.captured_samples.value.get(), 0u);
    // With no subjects not even a header is written, so the file is never created.
    EXPECT_FALSE(filesystem::exists(device.path("/root/capture.csv")));
  }
  // A press while a capture runs neither restarts it nor resets its count.
  IOCapture running(named(&root, "running").set("subject_io/value", "A"));
  startWithoutThread(running);
  running.trigger_button.value.set(true);
  running.onCaptureCycle();
  running.onCaptureCycle();
  running.trigger_button.value.set(true);
  running.onCaptureCycle();
  // A restart would have left a count of 1 and a second header; instead the three cycles form one
  // capture under one header.
  EXPECT_EQ(running.captured_samples.value.get(), 3u);
  EXPECT_EQ(file(), "A,\n1.5,\n1.5,\n1.5,\n");
}

TEST_F(IOCaptureTest, TheFileStaysInTheDeviceRoot) {
  IOCapture capture(named(&root, "capture").set("subject_io/value", "A"));
  startWithoutThread(capture);
  // Listed before the presses and compared after them, so a file created outside the device root
  // would show up even if the capture reported itself inactive.
  const std::string before = device.listOutside();
  for (const std::string& escape : device.escapes("capture.csv")) {
    capture.csv_path.value.set(escape);
    capture.trigger_button.value.set(true);
    EXPECT_FALSE(capture.isActive()) << escape;
  }
  EXPECT_EQ(device.listOutside(), before);
}

TEST_F(IOCaptureTest, ThePageShowsTheStateTheTriggerAndTheDownload) {
  IOCapture capture(named(&root, "capture"));
  startWithoutThread(capture);
  HTML page;
  capture.renderContentHTML(page);
  const std::vector<const HTML*> links = test::all(page, "x-io-link");
  // Guards the next line, as back() must not be called on an empty vector. The download is
  // expected to be the last link of the page.
  ASSERT_FALSE(links.empty());
  const HTML& link = *links.back();
  EXPECT_EQ(test::attr(link, "download"), "");
  EXPECT_EQ(test::attr(link, "class"), "bp5-button bp5-intent-primary bp5-minimal margin-auto");
  EXPECT_EQ(test::all(page, "br").size(), 1u);
  EXPECT_EQ(test::attr(page.child(0), "class"), "container-inline align-center justify-center");
  EXPECT_EQ(test::attr(page.child(1), "class"), "column gaps");
}

// The service's own thread runs the cycles while the test presses.
TEST_F(IOCaptureTest, ACaptureRunsOnItsServiceThread) {
  // The rate is raised from its default of 1 to 200, so that the cycles of both rounds pass
  // quickly.
  IOCapture capture(named(&root, "capture")
                        .set("subject_io/value", "A,/x/b")
                        .set("capture_limit/value", "5")
                        .set("capture_service/rate/value", "200"));
  root.init();
  for (int round = 1; round <= 2; ++round) {
    // A press is ignored while a capture is active, so the second round must not press before the
    // first has ended.
    ASSERT_TRUE(test::wait_until([&] { return !capture.active.value.get(); }, 10s));
    capture.trigger_button.value.set(true);
    // Both parts are needed. The count alone could still be the 5 of the round before, and the
    // capture is to be over, not just at its limit, before the next press. The press has made it
    // active by the time it returns, so the wait cannot end on the old state.
    ASSERT_TRUE(test::wait_until([&] { return capture.captured_samples.value.get() == 5 && !capture.isActive(); }, 10s));
  }
  // Stops the service before the file is read, so that no cycle runs during the comparison.
  capture.stop();
  const std::string header = "A,/x/b,\n";
  const std::string line = "1.5,true,\n";
  EXPECT_EQ(file(), header + line + line + line + line + line + header + line + line + line + line + line);
}

}  // namespace
