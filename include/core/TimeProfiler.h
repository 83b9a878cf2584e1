#pragma once
// The root's child "time_profiler": begin and end events of timed sections of
// code, stamped with the processor's cycle counter, kept in recording order.
// Instrumented code reaches it through Node::profileBegin and
// Node::profileEnd.
//
// Threads: sections may be recorded from any thread; the list is guarded.

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "core/Node.h"

class TimeProfiler : public Node {
 public:
  struct Record {
    const Vertex* owner;  // may be null
    std::uint64_t time;   // cycle counter
    std::string phase;    // "B" or "E"
    std::string name;
  };

  explicit TimeProfiler(const VTree& tree);

  // A "B" or "E" record at the current cycle count.
  void begin(const Vertex* owner, StringView name);
  void end(const Vertex* owner, StringView name);

  // A copy of the records, in recording order.
  std::vector<Record> records() const;

 private:
  void add(const Vertex* owner, StringView name, std::uint64_t time, const char* phase);

  mutable std::mutex mutex_;
  std::vector<Record> records_;
};
