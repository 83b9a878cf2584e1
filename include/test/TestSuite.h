#pragma once
// Every automated test case of the running configuration, run with one
// button, shown on one page and reported in "/root/customer_test_report.pdf"
// whenever a run has finished.
//
// Shortly after start (a job on the root's general context, once the whole
// tree has started) the suite lists every Test whose parent is not a Test, in
// tree order, and subscribes to their completion (event 32). When a listed
// test completes and none is still running, the report is written.
//
// Threads: the list is filled once by that job and then only read. Run All
// runs on the pressing thread; completions on the finishing test's thread.
// Reports are written one at a time.

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "core/ButtonIO.h"
#include "core/Component.h"
#include "core/StringIO.h"
#include "web/WorkWindow.h"

class Test;

class TestSuite : public Component {
 public:
  static constexpr const char* kReportPath = "/root/customer_test_report.pdf";

  explicit TestSuite(const VTree& tree);
  ~TestSuite() override;

  HTML& renderContentHTML(HTML& element) const override;

  // The listed tests; empty until the collection job has run.
  std::vector<Test*> tests() const;
  bool isCollected() const { return collected_.load(std::memory_order_acquire); }
  // The collection job.
  void collect();
  void runAll();
  // Writes the report now; false when it could not be saved.
  bool writeReport();

  StringIO tester;
  ButtonIO run_all_tests_button;
  ReferenceWorkWindow<TestSuite> window;

 private:
  void onTestComplete();

  std::vector<Test*> tests_;
  // The tests may outlive the suite.
  std::vector<Disconnector> subscriptions_;
  std::atomic<bool> collected_{false};
  // Runs of all tests still starting their tests: a test that ends meanwhile
  // must not take the others, not yet running, for finished.
  std::atomic<int> starting_{0};
  std::mutex reportMutex_;
};
