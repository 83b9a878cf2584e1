// The test suite under a root: which tests it lists and runs, and the PDF
// report it writes once a run has finished, read back with pdftotext and
// pdfinfo.

#include "test/TestSuite.h"

#include <gtest/gtest.h>

#include <boost/asio/post.hpp>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "core/Component.h"
#include "std/device.h"
#include "std/filesystem.h"
#include "std/xtime.h"
#include "support/DeviceRoot.h"
#include "support/TestRoot.h"
#include "support/WaitUntil.h"
#include "test/Test.h"

namespace {

using namespace std::chrono_literals;

// Runs the line in a shell and returns what it wrote to standard output. If the pipe cannot be
// opened the result is empty, and the exit status is not passed on, so callers judge by the text
// alone.
std::string run_tool(const std::string& line) {
  std::string out;
  FILE* pipe = popen(line.c_str(), "r");
  if (!pipe) return out;
  char buffer[4096];
  std::size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  pclose(pipe);
  return out;
}

class TestSuiteTest : public ::testing::Test {
 protected:
  // Reads the clock into its cache before any node is built, since field sets are stamped from it.
  void SetUp() override { xtime::now(xtime::cached_ns); }
  void TearDown() override {
    root.async.stop();
    root.async.join();
  }
  // Queues a marker on the general context and waits until it has run, so that handlers queued
  // earlier have had their turn.
  void drain() {
    std::atomic<bool> done{false};
    boost::asio::post(root.async.ioContext(), [&done] { done = true; });
    test::wait_until([&done] { return done.load(); }, 20s);
  }
  // Lies inside the device root of this test, so each test starts without a report.
  std::string report() const { return device.path(TestSuite::kReportPath); }

  // Declared before root, so the directory is there before the nodes are built and is destroyed
  // after them.
  test::DeviceRoot device;
  test::TestRoot root;
};

TEST_F(TestSuiteTest, WithoutTestsNothingRunsAndNoReportIsWritten) {
  TestSuite& suite = root.admin.test;
  root.init();
  ASSERT_TRUE(suite.isCollected());
  EXPECT_TRUE(suite.tests().empty());
  // Run All starts nothing, so nothing completes: no report.
  suite.run_all_tests_button.value.set(true);
  EXPECT_FALSE(filesystem::exists(report()));
}

TEST_F(TestSuiteTest, ListsTopTestsRunsThemAndReportsOnceAllFinished) {
  Component module(VTree(&root).set("name", "module").set("label", "Pump Module"));
  ::Test first(VTree(&module).set("name", "first").set("label", "First Check").set("detail", "Checks the pump."));
  ::Test nested(VTree(&first).set("name", "nested"));
  // A plain component between two tests: deep has tests further up, but its direct parent is none,
  // so the suite lists it, while nested, directly under first, is left out.
  Component holder(VTree(&nested).set("name", "holder").set("label", "Holder"));
  ::Test deep(VTree(&holder).set("name", "deep").set("label", "Deep Check").set("hidden", "true"));
  ::Test off(VTree(&module).set("name", "off").set("label", "Disabled Check").set("enabled/value", "false"));
  // The administration node's suite, as in the running system.
  TestSuite& suite = root.admin.test;
  root.init();
  ASSERT_TRUE(suite.isCollected());
  // Being hidden (deep) or disabled (off) does not keep a test off this list.
  ASSERT_EQ(suite.tests(), (std::vector<::Test*>{&first, &deep, &off}))
      << "a test under a test is not listed; one whose parent is not a test is";

  suite.run_all_tests_button.value.set(true);
  ASSERT_TRUE(test::wait_until([&] { return filesystem::exists(report()); }, 20s));
  // The report may appear before running() has turned false, so both are awaited, and drain()
  // follows before the states are read.
  ASSERT_TRUE(test::wait_until([&] { return !first.running() && !deep.running(); }, 20s));
  drain();
  EXPECT_EQ(first.state.value.get(), "pass");
  EXPECT_EQ(deep.state.value.get(), "pass");
  EXPECT_EQ(off.state.value.get(), "untested") << "a disabled test keeps its result";

  // The quotes keep the path one word for the shell.
  const std::string info = run_tool("pdfinfo '" + report() + "'");
  EXPECT_NE(info.find("A4"), std::string::npos) << info;
  // The -layout option keeps a table row on one line, and the final "-" sends the text to standard
  // output.
  const std::string text = run_tool("pdftotext -layout '" + report() + "' -");
  for (const char* part : {"Test Report", "Device", "Serial", "MAC", "Version", "Date", "Tester", "Automated", "Tests",
                           "Module", "Test", "Result", "Pump Module", "First Check", "PASS", "Holder", "Deep Check",
                           "Disabled Check", "N/A", "Checks the pump."})
    EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;

  // A test finished by its own start rewrites the report.
  std::remove(report().c_str());
  first.start();
  ASSERT_TRUE(test::wait_until([&] { return filesystem::exists(report()); }, 20s));
  ASSERT_TRUE(test::wait_until([&] { return !first.running(); }, 20s));
  drain();

  HTML page;
  suite.renderContentHTML(page);
  std::string html;
  page.write(html, "'");
  EXPECT_NE(html.find("First Check"), std::string::npos);
  // The page leaves out the hidden test, although the report above contains it.
  EXPECT_EQ(html.find("Deep Check"), std::string::npos) << "hidden tests are not shown";
  EXPECT_NE(html.find("customer_test_report"), std::string::npos);
}

// The report waits for the last running test; a disabled test that failed
// before is reported with that failure.
TEST_F(TestSuiteTest, ReportWaitsForTheLastRunningTest) {
  Component module(VTree(&root).set("name", "module").set("label", "Valve Module"));
  ::Test quick(VTree(&module).set("name", "quick").set("label", "Quick Check"));
  ::Test slow(VTree(&module).set("name", "slow").set("label", "Slow Check"));
  ::Test broken(VTree(&module).set("name", "broken").set("label", "Broken Check"));
  // Holds the slow test in its run until the body sets it, which makes the moment of the last
  // completion controllable.
  std::atomic<bool> release{false};
  slow.get(static_cast<Events>(23)).connect([&] {
    // Polled every 10 ms for up to 20000 ms, so the release is noticed soon after it is set.
    slow.addExpect([&] { return release.load(); }, {"never released", "release", "suite.cpp", 1}, 20000, 10);
  });
  broken.get(static_cast<Events>(13)).connect([&] {
    broken.expect([] { return false; }, ::Test::TestFailure{"broken", "false", "suite.cpp", 2});
  });
  TestSuite& suite = root.admin.test;
  root.init();
  ASSERT_TRUE(suite.isCollected());

  // Run alone first, so that it carries a failure into the later run of the suite.
  broken.start();
  ASSERT_TRUE(test::wait_until([&] { return filesystem::exists(report()); }, 20s));
  ASSERT_TRUE(test::wait_until([&] { return !broken.running(); }, 20s));
  drain();
  ASSERT_EQ(broken.state.value.get(), "fail");
  std::remove(report().c_str());
  // Disabled only after it has failed: Run All then skips it and its old result stays.
  broken.enabled.value.set(false);

  suite.run_all_tests_button.value.set(true);
  // The press may reach the suite on another thread: once the slow test runs,
  // the quick one, started before it, has started too.
  ASSERT_TRUE(test::wait_until([&] { return slow.running(); }, 20s));
  ASSERT_TRUE(test::wait_until([&] { return !quick.running(); }, 20s));
  drain();
  EXPECT_EQ(quick.state.value.get(), "pass");
  EXPECT_TRUE(slow.running());
  // The quick test has completed and its handlers have run, so a report written on each single
  // completion would exist by now.
  EXPECT_FALSE(filesystem::exists(report())) << "written while a test still ran";

  release = true;
  ASSERT_TRUE(test::wait_until([&] { return filesystem::exists(report()); }, 20s));
  ASSERT_TRUE(test::wait_until([&] { return !slow.running(); }, 20s));
  drain();
  EXPECT_EQ(slow.state.value.get(), "pass");
  EXPECT_EQ(broken.state.value.get(), "fail") << "not run while disabled";
  const std::string text = run_tool("pdftotext -layout '" + report() + "' -");
  for (const char* row : {"Quick Check", "Slow Check"}) {
    const std::size_t at = text.find(row);
    ASSERT_NE(at, std::string::npos) << row << "\n" << text;
    // Cuts the text from the label to the end of its line, so a PASS in another row cannot satisfy
    // the check.
    EXPECT_NE(text.substr(at, text.find('\n', at) - at).find("PASS"), std::string::npos) << row;
  }
  const std::size_t broken_at = text.find("Broken Check");
  ASSERT_NE(broken_at, std::string::npos) << text;
  // The failure of the earlier run is reported, not N/A, although the test took no part in this
  // one.
  EXPECT_NE(text.substr(broken_at, text.find('\n', broken_at) - broken_at).find("FAIL"), std::string::npos);

  // Completions at the same moment on several threads: each write is whole
  // and leaves no temporary file behind.
  std::vector<std::thread> writers;
  for (int i = 0; i < 4; ++i)
    writers.emplace_back([&] {
      // Four threads with three writes each make twelve writes to the same path.
      for (int j = 0; j < 3; ++j) EXPECT_TRUE(suite.writeReport());
    });
  for (std::thread& writer : writers) writer.join();
  // pdfinfo prints a page count only for a file it can read as a PDF, so a torn write would show
  // here.
  EXPECT_NE(run_tool("pdfinfo '" + report() + "'").find("Pages:"), std::string::npos);
  for (const std::string& name : filesystem::read_dir(device.path("/root")))
    EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
}

TEST_F(TestSuiteTest, ALongListGoesOnOnANewPage) {
  Component module(VTree(&root).set("name", "module"));
  // Held by pointer, so the nodes keep their addresses while the vector grows; declared after
  // module, so they are destroyed before their parent.
  std::vector<std::unique_ptr<::Test>> tests;
  for (int i = 0; i < 40; ++i)
    tests.push_back(std::make_unique<::Test>(VTree(&module).set("name", "t" + std::to_string(i))));
  TestSuite& suite = root.admin.test;
  root.init();
  // Written directly, without any run: a report needs no finished test.
  ASSERT_TRUE(suite.writeReport());
  const std::string info = run_tool("pdfinfo '" + report() + "'");
  // The line end belongs to the pattern, so it matches a count of exactly one page.
  EXPECT_EQ(info.find("Pages:          1\n"), std::string::npos) << info;
  const std::string text = run_tool("pdftotext -layout '" + report() + "' -");
  // The last of t0 to t39; its label is the name with a capital letter.
  EXPECT_NE(text.find("T39"), std::string::npos) << "no row is lost";
}

}  // namespace
