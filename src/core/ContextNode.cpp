#include "core/ContextNode.h"

#include "core/PeriodGuard.h"

namespace {

VTree context_defaults(const VTree& tree) {
  return VTree().set("icon", "calculator").set("hidden", true).merge(tree);
}

}  // namespace

ContextNode::ContextNode(const VTree& tree)
    : Node(context_defaults(tree)),
      enabled(VTree(this)
                  .set("name", "enabled")
                  .set("label", "Enabled")
                  .set("detail", "Start and pause this context from doing work.")
                  .set("value", true)),
      thread_id(VTree(this)
                    .set("name", "thread_id")
                    .set("label", "Thread ID")
                    .set("icon", "tag")
                    .set("detail", "The ID number of the thread this context is using.")
                    .set("readonly", true)),
      thread_priority(VTree(this)
                          .set("name", "thread_priority")
                          .set("label", "Thread Priority")
                          .set("detail", "The scheduling priority of this thread.")
                          .set("value", 10)),
      watchdog_timeout(VTree(this)
                           .set("name", "watchdog_timeout")
                           .set("label", "Reset Timeout")
                           .set("detail",
                                "This context have to feed to context watcher every timeout to prove it alive, "
                                "when timeout happen, context watcher will reset this context, it "
                                "watchdog_timeout < 0, watcher will ignore this context.")
                           .set("units", "ms")
                           .set("value", -1)) {
  enabled.get(EVENT_VALUE_CHANGED).connect([this] { setEnabled(enabled.value.get()); });
  // One write pauses a thread for good, the web server's from the network it
  // serves.
  enabled.requireLogin();
  // 0 or less leaves the context unwatched; a longer time-out than a day is
  // a typing error, not a watch.
  period_guard::keep(
      watchdog_timeout, -1, [](int ms) { return ms <= period_guard::kDayMs; },
      "a time-out must be at most a day (86400000 ms)");
}

ContextNode::~ContextNode() {
  Context::stop();
  join();
}

void ContextNode::init3() {
  Node::init3();
  runContext();
}

void ContextNode::stop0() {
  Node::stop0();
  Context::stop();
}

void ContextNode::stop1() {
  Node::stop1();
  join();
}

void ContextNode::onThreadEnter() {
  Context::onThreadEnter();
  thread_id.value.setAlways(threadId());
  const std::string path = getPath();
  setThreadName(StringView(path).substr(1));
  applyThreadPriority();
  // Once: a thread that replaces a stuck one finds the subscription made.
  if (!prioritySubscribed_.exchange(true))
    thread_priority.get(EVENT_VALUE_CHANGED).connect([this] { applyThreadPriority(); });
  emit(EVENT_CONTEXT_THREAD_ENTERED);
}

void ContextNode::onThreadExit() {
  Context::onThreadExit();
  emit(EVENT_CONTEXT_THREAD_EXITED);
}

void ContextNode::applyThreadPriority() {
  const int wanted = thread_priority.value.get();
  setThreadPriority(wanted);
  const int actual = threadPriority();
  if (!thread_priority.isUnset() && actual == wanted) return;
  // Storing the granted priority calls this again, which then finds it equal.
  thread_priority.value.set(actual);
}
