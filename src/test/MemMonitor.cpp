#include "test/MemMonitor.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "core/NodeFactory.h"
#include "core/member.h"
#include "std/logging.h"

namespace {

NodeFactory::Registration<MemMonitor> MemMonitor_registration("mem_monitor");

// The leak test's blocks stay reachable from here for the rest of the
// program's life: they are kept on purpose, not lost.
void keep_for_ever(char* block) {
  static std::mutex* mutex = new std::mutex;
  static std::vector<char*>* kept = new std::vector<char*>;
  std::lock_guard<std::mutex> lock(*mutex);
  kept->push_back(block);
}

// A block of the test's size, zeroed, with "1" as its first byte; null when
// the heap refuses it.
char* test_block() {
  auto* block = static_cast<char*>(std::malloc(MemMonitor::kTestBlockBytes));
  if (!block) return nullptr;
  std::memset(block, 0, MemMonitor::kTestBlockBytes);
  block[0] = '1';
  // The compiler must not drop the allocation as unused.
  asm volatile("" : : "r"(block) : "memory");
  // The platform counts core activity between samples: one now sees this
  // block's, even when it goes back to the system before the report.
  heap::malloc_stats();
  return block;
}

}  // namespace

MemMonitor::MemMonitor(const VTree& tree)
    : Component(tree),
      my_service(member::hooked(member::tree(this, "my_service").set("rate/value", "1"), Service::EVENT_PROCESS,
                                [this] { onProcess(); })) {
  get(EVENT_NODE_INITIALIZED).connect([this] { heapTest(); });
  system.start("system");
}

MemMonitor::~MemMonitor() { system.report(); }

void MemMonitor::onProcess() {
  system.sample();
  LOG("System heap memory usage: ", system.memoryUsedKBytes(), " KBytes");
}

void MemMonitor::heapTest() {
  LOG("Heap memory test: ");
  MallocMonitor record;
  record.start("leakMemFunc");
  char* kept = test_block();
  if (kept) {
    keep_for_ever(kept);
  } else {
    LOG("Error: ", "no heap block of ", kTestBlockBytes, " bytes for the leak test");
  }
  record.report();
  record.start("nonLeakMemFunc");
  char* freed = test_block();
  if (!freed) LOG("Error: ", "no heap block of ", kTestBlockBytes, " bytes for the non-leak test");
  std::free(freed);
  record.report();
}
