/*
 * Runs a test as a queued sequence and keeps its outcome as a state, a message and the code
 * position of the failure. Checks go through expect, which records the first failure and ignores
 * later ones until a reset. A test with enabled child tests starts them first, waits for them and
 * then takes over the record of one that did not pass, before its own steps are queued. Completing
 * the sequence without a failure counts as a pass. The render methods show the same record in
 * several layouts.
 */
#include "test/Test.h"

#include <algorithm>

#include "core/NodeFactory.h"
#include "core/member.h"
#include "formats/HTML.h"

namespace {

NodeFactory::Registration<Test> test_registration("test");

// The given tree is merged last, so a configured value replaces the default of the same path.
VTree test_defaults(const VTree& tree) {
  return VTree()
      .set("detail", "Automated test case.")
      .set("icon", "tick")
      .set("state/value", "untested")
      .set("reset_state/value", "untested")
      .set("reset_state/color", "gray")
      .merge(tree);
}

// Makes a switch that is on by default, is stored with the configuration and has protected
// permissions.
VTree setting(Vertex* parent, const char* name, const char* label, const char* detail) {
  return member::tree(parent, name, label, detail)
      .set("value", "true")
      .set("store", "config")
      .set("permissions", "protected");
}

// Makes a read-only field for the outcome. It is also hidden, which matters to renderContentHTML:
// its loop passes hidden fields over.
VTree record(Vertex* parent, const char* name, const char* detail) {
  return member::tree(parent, name, nullptr, detail).set("readonly", "true").set("hidden", "true");
}

// Keeps what follows the last slash: "src/test/Test.cpp" becomes "Test.cpp", and a path without a
// slash comes back unchanged.
std::string base_name(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

Test::Test(const VTree& tree)
    : SequenceNode(test_defaults(tree)),
      enabled(setting(this, "enabled", "Enabled", "Enable and disable the test from running.")),
      fail_notification(setting(this, "fail_notification", "Push Failure Notification",
                                "Enable or disable the test notification for failures.")),
      requirement(record(this, "requirement", "The requirement this test is associated with.").set("label", "Requirement")),
      message(record(this, "message", "The reason why this test failed.").set("value", "Test has not been run.")),
      code_statement(record(this, "code_statement", "The code statement for this part of the test.")),
      code_file(record(this, "code_file", "The file where this test originates.")),
      code_line(record(this, "code_line", "The line in the file where this test originates.")) {
  get(static_cast<Events>(EVENT_SEQUENCE_RESET)).connect([this] { onReset(); });
  get(static_cast<Events>(EVENT_SEQUENCE_COMPLETE)).connect([this] { onCompleted(); });
}

Test::~Test() = default;

// An unset state is neither failed nor passed, so hasFailed and isPassed can both be false, as
// they also are for "untested".
bool Test::hasFailed() const { return !state.value.isUnset() && state.value.get() == "fail"; }

bool Test::isPassed() const { return !state.value.isUnset() && state.value.get() == "pass"; }

bool Test::expect(const std::function<bool()>& condition, TestFailure failure) {
  // After a failure the condition is not even called, so its side effects do not happen and the
  // first failure's record stays in place.
  if (state.value.isUnset() || hasFailed()) return false;
  const bool held = condition();
  if (!held) fail(std::move(failure));
  return held;
}

// The failure is built only when the condition did not hold, and after it ran, so the text can
// include values the condition has just read.
bool Test::expect(const std::function<bool()>& condition, const std::function<TestFailure()>& failure) {
  if (state.value.isUnset() || hasFailed()) return false;
  const bool held = condition();
  if (!held) fail(failure());
  return held;
}

// The whole record is written before the event goes out, so a listener of EVENT_TEST_FAILED can
// read a complete one. Turning off the notification drops only the log entry; state, record and
// event stay the same.
void Test::fail(TestFailure failure) {
  state.value.set("fail");
  state.color.set("red");
  message.value.set(failure.message);
  code_statement.value.set(failure.statement);
  code_file.value.set(base_name(failure.file));
  code_line.value.set(failure.line);
  const std::string text = "'" + message.value.get() + "' `" + code_statement.value.get() + "` `" +
                           code_file.value.get() + ":" + std::to_string(code_line.value.get()) + "`";
  if (fail_notification.value.get()) logEvent(text, "fault");
  emit(static_cast<Events>(EVENT_TEST_FAILED));
}

void Test::pass() {
  state.value.set("pass");
  state.color.set("green");
  message.value.set("Test passed.");
  emit(static_cast<Events>(EVENT_TEST_PASSED));
}

void Test::addExpect(std::function<bool()> condition, TestFailure failure, const std::uint32_t& timeout_ms,
                     const std::uint32_t& period_ms) {
  addAwait(
      std::move(condition),
      [this, failure = std::move(failure)](bool held) {
        // The awaited result is wrapped as a condition, so that a step which did not hold is
        // recorded by the same path, and under the same first-failure rule, as a direct expect.
        expect([held] { return held; }, failure);
        return 1;
      },
      timeout_ms, period_ms);
}

void Test::addExpectChildPass(Test& child, const std::uint32_t& timeout_ms, const std::uint32_t& period_ms) {
  // The child's record is read when the step is evaluated: at queue time the
  // reset has just emptied it.
  addAwait([&child] { return child.isPassed(); },
           [this, &child](bool held) {
             if (!held)
               expect([] { return false; }, TestFailure{child.message.value.get(), child.code_statement.value.get(),
                                                        child.code_file.value.get(), child.code_line.value.get()});
             return 1;
           },
           timeout_ms, period_ms);
}

// Sorts by node index; equal indices keep the order in which they were visited. Starting,
// resetting and drawing all use this order.
std::vector<Test*> Test::childTests() const {
  std::vector<Test*> tests;
  forEachChildNode<Test>([&tests](Test* test) { tests.push_back(test); });
  std::stable_sort(tests.begin(), tests.end(), [](Test* a, Test* b) { return a->getIndex() < b->getIndex(); });
  return tests;
}

// Queues the children's steps ahead of the test's own, which the base class adds last. Children
// that are disabled, or whose switch is unset, are left out. The tasks run after this method has
// returned, so each one captures its own copy of the list.
void Test::queueSequence() {
  std::vector<Test*> children;
  for (Test* child : childTests())
    if (!child->enabled.value.isUnset() && child->enabled.value.get()) children.push_back(child);
  if (!children.empty()) {
    emplaceBackTask([children] {
      for (Test* child : children) child->start();
    });
    addWait(1000);
    addAwait(
        [children] {
          return std::none_of(children.begin(), children.end(), [](Test* child) { return child->isRunning(); });
        },
        10000, 100);
    // Runs after the common wait, so a timeout of 0 is enough. If two children failed, the parent
    // shows the first one's record, since expect ignores the second.
    for (Test* child : children) addExpectChildPass(*child, 0, 50);
  }
  SequenceNode::queueSequence();
}

// Empties the outcome fields and passes the clear on to the child tests, disabled ones included,
// so no old failure text is left for a parent to copy.
void Test::onReset() {
  message.value.set("");
  code_statement.value.set("");
  code_file.value.set("");
  code_line.value.set(0u);
  for (Test* child : childTests()) child->clear();
}

void Test::onCompleted() {
  // A sequence without any expectation passes too: only a recorded failure or an unset state
  // prevents it.
  if (!state.value.isUnset() && !hasFailed()) pass();
}

HTML& Test::universalButtonOptions(HTML& parent) const { return SequenceNode::universalButtonOptions(parent); }

HTML& Test::renderPreviewHTML(HTML& element) const {
  HTML& row = element.addRow("wrap justify-between align-center");
  if (auto* parent = dynamic_cast<const Node*>(getParent())) {
    HTML& column = row.addDiv("column").setAttribute("style", "margin-right: 0.5rem; width: 11rem;");
    HTML& line = column.addDiv("row gaps align-center");
    line.addLabel("font-size-small", parent->typeName()).setAttribute("style", "margin-left: 0.5rem;");
    parent->renderLinkHTML(line).addClass("overflow-ellipsis");
  }
  HTML& middle = row.addDiv("column grow-1").setAttribute("style", "margin-right: 1rem;");
  HTML& inner = middle.addRow("justify-between align-center");
  renderLinkHTML(inner);
  message.renderInputHTML(inner)
      .addClass("font-size-small")
      .setAttribute("readonly", "true")
      .setAttribute("style", "margin-left: 0.5rem; min-width: 20rem");
  HTML& controls = row.addDiv("row align-center gaps");
  state.renderInlineHTML(controls);
  start_button.renderPreviewHTML(controls);
  reset_button.renderInlineHTML(controls);
  return row;
}

HTML& Test::renderInlineHTML(HTML& element) const {
  // The start button's own element serves as the container, so the label and the state are drawn
  // inside the button.
  HTML& button = start_button.renderInlineHTML(element);
  button.addSpan("").setText(getLabel());
  state.renderInlineHTML(button).setAttribute("style", "width: 5rem;");
  return button;
}

HTML& Test::renderSummaryHTML(HTML& element, StringView label) const {
  HTML& summary = SequenceNode::renderSummaryHTML(element, label);
  summary.addDiv("grow-1");
  state.renderFieldAttributes(summary.addChild("x-state-tag"));
  enabled.renderInputHTML(summary);
  start_button.renderInputHTML(summary).setAttribute("iconic", "true");
  reset_button.renderInputHTML(summary).setAttribute("iconic", "true");
  return summary;
}

HTML& Test::renderSummaryHTML(HTML& element) const { return renderSummaryHTML(element, getLabel()); }

HTML& Test::renderContentHTML(HTML& element) const {
  const std::string text = detail.get();
  if (!text.empty()) element.addChild("p").addClass("bp5-text-small bp5-text-muted").setText(text);
  message.renderInputHTML(element).addClass("bp5-fill");
  forEachChildNode<IOBase>([&](IOBase* io) {
    // State and switch already appear in the summary, and buttons are not listed as values. The
    // message, drawn above, is not repeated because it is hidden.
    if (io == &state || io == &enabled || io->hidden.get() || io->isUnset() || dynamic_cast<ButtonIO*>(io)) return;
    io->renderPreviewHTML(element).addClass("bp5-inline compact");
  });
  for (Test* child : childTests())
    if (!child->hidden.get()) child->renderDetailsHTML(element);
  return element;
}
