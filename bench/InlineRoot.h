#pragma once
// The smallest installable root for benchmarks: posted work and jobs run
// inline, and there are no routines, timers, files watcher or messages.

#include <cstdint>
#include <functional>
#include <string>

#include "core/Component.h"
#include "core/RootServices.h"

namespace bench {

class InlineRoot : public Component, public RootServices {
 public:
  InlineRoot() : Component(VTree().set("name", "root")) {}

  void addRoutine(std::uint16_t, std::function<void()>, int) override {}
  void post(std::function<void()> function) override { function(); }
  void setTimeout(std::uint64_t, std::function<void()>) override {}
  void queueJob(Job job) override { job(); }
  FilesWatcher* filesWatcher() override { return nullptr; }
  TimeProfiler* timeProfiler() override { return nullptr; }
  void postMessage(StringView, StringView) override {}
  void readAllMessages() override {}
  void clearAllMessages() override {}
  bool operationMode(std::string&) const override { return false; }
};

}  // namespace bench
