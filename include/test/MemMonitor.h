#pragma once
// A bring-up node that watches the process's heap ("mem_monitor"): every
// second it logs the growth of the memory in use since it was built ("System
// heap memory usage: 12 KBytes"); once initialised it runs a heap test that
// keeps one block of 10,000,000 bytes for the rest of the program's life and
// frees another, reporting each on standard output; at its destruction it
// reports the whole growth. The figures come from std/platform/malloc_stats.h.
//
// Threads: the one-second line runs on the service's thread, the heap test
// on the thread of the start passes.

#include <cstddef>

#include "core/Component.h"
#include "core/Service.h"
#include "test/MallocMonitor.h"

class MemMonitor : public Component {
 public:
  static constexpr std::size_t kTestBlockBytes = 10000000;

  explicit MemMonitor(const VTree& tree);
  // Reports the record "system".
  ~MemMonitor() override;

  // The one-second line.
  void onProcess();
  // The leak and non-leak tests, each reported.
  void heapTest();

  MallocMonitor system;
  Service my_service;
};
