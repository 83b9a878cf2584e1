#include "core/ContextWatcher.h"

#include <algorithm>
#include <atomic>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstdint>

#include "std/logging.h"

struct ContextWatcher::Entry {
  std::atomic<bool> fed{true};
  std::uint32_t misses = 0;  // consecutive unfed checks; the watcher's thread only
};

namespace {

using Timer = boost::asio::steady_timer;

// Runs on the watched context's loop: it only gets there while the loop is
// serving. Each wait has its own timer, released when its completion ends; a
// loop that goes away cancels the chain.
void feed(Context* context, std::shared_ptr<ContextWatcher::Entry> entry) {
  entry->fed.store(true);
  auto timer = std::make_shared<Timer>(context->ioContext(), std::chrono::milliseconds(ContextWatcher::kFeedPeriodMs));
  timer->async_wait([context, entry, timer](const boost::system::error_code& error) {
    if (!error) feed(context, entry);
  });
}

}  // namespace

ContextWatcher::ContextWatcher(const VTree& tree) : ContextNode(tree) {
  get(EVENT_CONTEXT_THREAD_ENTERED).connect([this] { registerTree(); });
}

ContextWatcher::~ContextWatcher() {
  // The checks run on this context's thread and read the table.
  Context::stop();
  join();
}

void ContextWatcher::registerTree() {
  auto* top = dynamic_cast<Node*>(getRoot());
  if (!top) return;
  top->forEachChildNodeRecursive<ContextNode>([this](ContextNode* node) { registerContext(node); });
}

void ContextWatcher::registerContext(ContextNode* node) {
  if (node == this) return;
  const int timeout = node->watchdog_timeout.value.get();
  if (timeout <= 0) return;
  auto entry = std::make_shared<Entry>();
  {
    std::lock_guard<std::mutex> lock(tableMutex_);
    if (!table_.emplace(node, entry).second) return;
  }
  feed(node, entry);
  // A fresh thread (a hard reset, or a first start after the walk) serves a
  // loop that may have been stopped: restart it and feed from it at once.
  node->get(EVENT_CONTEXT_THREAD_ENTERED).connect([node, entry] {
    node->restart();
    auto timer = std::make_shared<Timer>(node->ioContext(), std::chrono::milliseconds(1));
    timer->async_wait([node, entry, timer](const boost::system::error_code& error) {
      if (!error) feed(node, entry);
    });
  });
  check(node, entry, timeout);
}

bool ContextWatcher::isWatching(const ContextNode* node) const {
  std::lock_guard<std::mutex> lock(tableMutex_);
  return table_.count(node) != 0;
}

void ContextWatcher::check(ContextNode* node, std::shared_ptr<Entry> entry, int timeout_ms) {
  timeout_ms = std::max(timeout_ms, kMinCheckPeriodMs);
  if (!entry->fed.load() && node->isRunning() && node->isEnabled()) {
    const std::string name = node->getThreadName();
    LOG("Error: ", "Context: ", name, " soft reset, timeout: ", timeout_ms);
    node->restart();
    if (++entry->misses > 1) {
      LOG("Error: ", "Context: ", name, " hard reset");
      node->detachAndRestart();
    }
  } else {
    entry->misses = 0;
  }
  entry->fed.store(false);
  auto timer = std::make_shared<Timer>(ioContext(), std::chrono::milliseconds(timeout_ms));
  timer->async_wait([this, node, entry, timer, timeout_ms](const boost::system::error_code& error) {
    if (!error) check(node, entry, timeout_ms);
  });
}
