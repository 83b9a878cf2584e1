#include "core/TimeProfiler.h"

#include "std/xtime.h"

TimeProfiler::TimeProfiler(const VTree& tree) : Node(tree) {}

void TimeProfiler::begin(const Vertex* owner, StringView name) { add(owner, name, xtime::cycles(), "B"); }

void TimeProfiler::end(const Vertex* owner, StringView name) { add(owner, name, xtime::cycles(), "E"); }

void TimeProfiler::add(const Vertex* owner, StringView name, std::uint64_t time, const char* phase) {
  std::lock_guard<std::mutex> lock(mutex_);
  records_.push_back(Record{owner, time, phase, name.str()});
}

std::vector<TimeProfiler::Record> TimeProfiler::records() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return records_;
}
