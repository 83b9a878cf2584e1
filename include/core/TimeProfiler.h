#pragma once
// The root's child "time_profiler": begin and end events of timed sections of
// code, stamped with the processor's cycle counter, kept in recording order
// and saved on request as a trace file in the Trace Event Format ("Save"
// writes the file named by trace_data_path, "Clear" empties the list).
// Instrumented code reaches it through Node::profileBegin and
// Node::profileEnd.
//
// A section (a begin and an end time given together) is kept only when it
// lasts longer than minimum_duration, counted in cycles; single begins and
// ends are always kept.
//
// Threads: sections may be recorded, saved and cleared from any thread; the
// list is guarded.

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "core/ButtonIO.h"
#include "core/IO.h"
#include "core/Node.h"
#include "core/StringIO.h"

class TimeProfiler : public Node {
 public:
  struct Record {
    const Vertex* owner;  // may be null
    std::uint64_t time;   // cycle counter
    std::string phase;    // "B" or "E"
    std::string name;
  };

  explicit TimeProfiler(const VTree& tree);
  ~TimeProfiler() override;

  void add(const Vertex* owner, StringView name, std::uint64_t time, StringView phase);
  // Begins and ends: with or without owner, name and time ("now" without).
  void begin(const Vertex* owner, std::uint64_t time);
  void end(const Vertex* owner, std::uint64_t time);
  void begin(const Vertex* owner);
  void end(const Vertex* owner);
  void begin(const Vertex* owner, StringView name, std::uint64_t time);
  void end(const Vertex* owner, StringView name, std::uint64_t time);
  void begin(const Vertex* owner, StringView name);
  void end(const Vertex* owner, StringView name);
  void begin(StringView name, std::uint64_t time);
  void end(StringView name, std::uint64_t time);
  void begin(StringView name);
  void end(StringView name);
  // A begin and an end record, when end - begin (unsigned) exceeds
  // minimum_duration.
  void section(const Vertex* owner, std::uint64_t begin_time, std::uint64_t end_time);
  void section(const Vertex* owner, StringView name, std::uint64_t begin_time, std::uint64_t end_time);
  void section(StringView name, std::uint64_t begin_time, std::uint64_t end_time);

  // Writes the trace file; the list stays.
  void save();
  void clear();
  // A copy of the records, in recording order.
  std::vector<Record> records() const;
  // The trace document of the records.
  std::string traceJSON() const;

  HTML& renderContentHTML(HTML& element) const override;

  IO<unsigned int> minimum_duration;
  StringIO trace_data_path;
  ButtonIO save_button;
  ButtonIO clear_button;

 private:
  mutable std::mutex mutex_;
  std::vector<Record> records_;
};
