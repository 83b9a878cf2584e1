#pragma once
// An automated test case: a sequence node whose run is a check. It starts
// "untested", runs its steps on the root's general context, records the
// first expectation that does not hold (message, tested statement, source
// file name, line) and ends "pass" (green, event 14) or "fail" (red, event
// 15, and a "fault" notification unless fail_notification is false). A
// failure does not stop the run; later expectations record nothing.
//
// Owners add checks on event 13 (run begun) with expect/expectEquals, append
// steps on event 23 or in an override of queueSequence, or give the test
// child tests: a test first runs its enabled child tests and passes only when
// each of them passed.

#include <cstdint>
#include <functional>
#include <string>

#include "core/DigitalIO.h"
#include "core/IO.h"
#include "core/RequirementIO.h"
#include "core/SequenceNode.h"
#include "core/StringIO.h"
#include "std/x2x.h"

enum TestEvents : std::uint16_t {
  EVENT_TEST_PASSED = 14,
  EVENT_TEST_FAILED = 15,
};

class Test : public SequenceNode {
 public:
  struct TestFailure {
    std::string message;
    std::string statement;
    std::string file;
    std::uint32_t line = 0;
  };

  explicit Test(const VTree& tree);
  ~Test() override;

  HTML& renderPreviewHTML(HTML& element) const override;
  HTML& renderContentHTML(HTML& element) const override;
  HTML& renderSummaryHTML(HTML& element, StringView label) const override;
  HTML& renderSummaryHTML(HTML& element) const override;
  HTML& renderInlineHTML(HTML& element) const override;
  void queueSequence() override;
  HTML& universalButtonOptions(HTML& parent) const override;
  // The state has been set and reads "pass".
  virtual bool isPassed() const;

  // Checks at once on the calling thread; false without calling the condition
  // once the test failed or before its state was ever set.
  bool expect(const std::function<bool()>& condition, TestFailure failure);
  // The same, with the failure made only when the condition does not hold,
  // so that its message can name what the condition found.
  bool expect(const std::function<bool()>& condition, const std::function<TestFailure()>& failure);
  // actual == expected (exact, also for floating point); the failure's message
  // is extended by " <actual> != <expected>" in JSON text form.
  template <typename A, typename E>
  bool expectEquals(A actual, E expected, TestFailure failure) {
    const bool equal = actual == expected;
    std::string a, e;
    x2x::to_json(actual, a);
    x2x::to_json(expected, e);
    failure.message += " " + a + " != " + e;
    return expect([equal] { return equal; }, std::move(failure));
  }
  // An await step: the condition is polled; when it did not hold by the
  // time-out, the test fails. The run goes on either way.
  void addExpect(std::function<bool()> condition, TestFailure failure, const std::uint32_t& timeout_ms,
                 const std::uint32_t& period_ms);
  // The child passed; its failure record is read when the step is evaluated.
  void addExpectChildPass(Test& child, const std::uint32_t& timeout_ms, const std::uint32_t& period_ms);
  void fail(TestFailure failure);
  void pass();

  DigitalIO enabled;
  DigitalIO fail_notification;
  RequirementIO requirement;
  StringIO message;
  StringIO code_statement;
  StringIO code_file;
  IO<unsigned int> code_line;

 private:
  void onReset();
  void onCompleted();
  bool hasFailed() const;
  std::vector<Test*> childTests() const;
  bool expectFailure(bool held, const std::function<TestFailure()>& failure);
};
