#pragma once
// The most recent values of an IO, newest first, each with the time it came:
// the memory behind a log panel. The cache follows its owner's changes; at
// most "size" entries stay (a lowered size is reached again by later
// additions, one removal per addition, not by dropping entries at once).
//
// Until the owner's start passes have given "size" its value it is 0, so
// values that come before then are not kept.
//
// Threads: additions run on whichever thread changed the owner, several at
// once; readings run on page threads. Each addition stores the value its own
// change announced (the owner's `announcedValue`), not the value the owner
// holds by then, which another thread may already have replaced. One mutex
// makes an addition with its removal one step for every reader and keeps a
// reading's whole walk consistent.

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <utility>

#include "core/IO.h"
#include "core/Node.h"
#include "std/xtime.h"

template <typename T>
class IOCache : public Node {
 public:
  struct Entry {
    std::string text;
    std::uint64_t time = 0;
  };

  IOCache(const VTree& tree, T& owner)
      : Node(tree), size(VTree(this).set("name", "size").set("value", "100")), owner_(owner) {
    owner_.get(EVENT_VALUE_CHANGED).connect([this] { add(owner_.announcedValue()); });
  }
  ~IOCache() override = default;

  // Calls `function` with every entry from the newest to the oldest, under
  // the cache's lock: it must not change the owner.
  template <typename F>
  void forEach(F&& function) const {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const Entry& entry : lines_) function(entry);
  }
  std::size_t count() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_.size();
  }

  // Puts `text` at the front, stamped now; drops the oldest entry beyond size.
  void add(std::string text) {
    Entry entry{std::move(text), xtime::cached_ns.load()};
    const unsigned int limit = size.value.get();
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_front(std::move(entry));
    if (lines_.size() > limit) lines_.pop_back();
  }

  IO<unsigned int> size;

 private:
  T& owner_;
  mutable std::mutex mutex_;
  std::deque<Entry> lines_;
};
