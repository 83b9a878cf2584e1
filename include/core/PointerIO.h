#pragma once
// A text IO whose value is the path of another node of the tree, kept
// resolved to that node: resolved when it starts, again on every change of
// the text, and, while the path names no node of class T yet, when a node of
// exactly that path finishes its start (Node::NewNodeEvent). A newly found
// target fires event 30 on this IO, a lost one event 31.
//
// Threads: the target is an atomic pointer, read from any thread; resolving
// runs on the thread that changed the text or started the node.

#include <atomic>
#include <string>

#include "core/Event.h"
#include "core/StringIO.h"

template <typename T>
class PointerIO : public StringIO {
 public:
  static constexpr Events EVENT_POINTER_FOUND = static_cast<Events>(30);
  static constexpr Events EVENT_POINTER_LOST = static_cast<Events>(31);

  explicit PointerIO(const VTree& tree) : StringIO(tree) {}
  ~PointerIO() override { waiting_(); }

  // The node the path names, or null.
  T* target() const { return target_.load(); }

  // Looks the path up from the root; fires 30 or 31 when the target changed.
  void resolve() {
    waiting_();
    waiting_ = Disconnector();
    const std::string path = value.get();
    T* found = path.empty() ? nullptr : dynamic_cast<T*>(getRoot()->findPath(path));
    T* previous = target_.exchange(found);
    if (found == nullptr && !path.empty()) {
      waiting_ = Node::NewNodeEvent.connect([this, path](StringView started) {
        if (started == StringView(path)) resolve();
      });
    }
    if (found == previous) return;
    emit(found != nullptr ? EVENT_POINTER_FOUND : EVENT_POINTER_LOST);
  }

 protected:
  void started() override {
    StringIO::started();
    get(EVENT_VALUE_CHANGED).connect([this] { resolve(); });
    resolve();
  }

 private:
  std::atomic<T*> target_{nullptr};
  Disconnector waiting_;
};
